// credentials/*: the signing credentials of the signed-in user.
#include <openssl/evp.h>

#include <algorithm>

#include "base/Base64.h"
#include "base/Hex.h"
#include "tools/localsvc/ServiceState.h"

namespace halden::localsvc {
namespace {

using web::json::value;

// Hashes the bytes in one call. The buffer has OpenSSL's largest digest size, and `length` reports
// how much of it was filled: 20 bytes for SHA-1, so 40 hex digits.
std::string Sha1Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr);
    return EncodeHex(digest, length);
}

// One element of the list reply. It joins what the scenario or later changes set on the credential
// with what its issued certificate says. It does no filtering: List has already checked owner,
// purpose and status.
value ListEntry(const Credential& credential) {
    const CredentialSettings& s = credential.settings;
    const IssuedCertificate& c = credential.certificate;
    value entry = value::object();
    entry["credentialID"] = value::string(s.credentialID);
    entry["version"] = value::number(s.version);
    entry["remainingSigningCounter"] = value::number(s.remainingSigningCounter);
    entry["multisign"] = value::number(s.multisign);
    entry["subjectDN"] = value::string(c.subjectDN);
    entry["issuerDN"] = value::string(c.issuerDN);
    entry["serialNumber"] = value::string(c.serialNumberHex);
    entry["validFrom"] = value::string(FormatServiceTime(c.notBefore));
    entry["validTo"] = value::string(FormatServiceTime(c.notAfter));
    entry["purpose"] = value::string(s.purpose);
    return entry;
}

// The find() results below are used without a test against end(), so the body must already hold
// searchConditions with both of its members when this runs.
Reply List(OperationContext& context, const std::string& user) {
    const value& conditions = context.body.as_object().find("searchConditions")->second;
    const std::string purpose = conditions.as_object().find("certificatePurpose")->second.as_string();
    const std::string status = conditions.as_object().find("certificateStatus")->second.as_string();
    value certs = value::array();
    std::vector<const Credential*> mine;
    // A credential must match on owner, purpose and status together. Collecting pointers lets the
    // sort below reorder them without copying credentials; they stay good because nothing here
    // adds to or removes from the state.
    for (const auto& [id, credential] : context.state.credentials) {
        if (credential.owner == user && credential.settings.purpose == purpose &&
            credential.settings.status == status) {
            mine.push_back(&credential);
        }
    }
    // In the order the scenario lists them, not by identifier.
    std::sort(mine.begin(), mine.end(),
              [](const Credential* a, const Credential* b) { return a->order < b->order; });
    for (const Credential* credential : mine) {
        // Writing at the index equal to the size makes the JSON array grow by one. With no match
        // the loop does not run and the client gets an empty "certs" array, not a missing member.
        certs[certs.size()] = ListEntry(*credential);
    }
    value reply = value::object();
    reply["certs"] = certs;
    return Success(reply);
}

// Two inputs steer the reply: `certificates` chooses how many certificates are sent, and
// `certInfo` asks for the descriptive part. The passphrase and the attempt counters are not part
// of the answer.
Reply Info(OperationContext& context, const Credential& credential) {
    const CredentialSettings& s = credential.settings;
    const IssuedCertificate& c = credential.certificate;
    const auto& body = context.body.as_object();
    const std::string chain = context.text("certificates");
    // An unknown value is refused before anything is built, so the code below can treat everything
    // but "chain" and "none" as "single".
    if (chain != "chain" && chain != "single" && chain != "none") {
        return ErrorReply(codes::kInvalidRequest, "certificates must be chain, single or none");
    }
    value reply = value::object();
    reply["authMode"] = value::string(s.authMode);
    reply["authModes"] = value::array({value::string(s.authMode)});
    reply["SCAL"] = value::number(s.SCAL);
    reply["multisign"] = value::number(s.multisign);
    reply["remainingSigningCounter"] = value::number(s.remainingSigningCounter);
    reply["authorizationEmail"] = value::string(s.authorizationEmail);
    reply["authorizationPhone"] = value::string(s.authorizationPhone);
    reply["sharedMode"] = value::string("PRIVATE");
    reply["createdRP"] = value::string(context.scenario.channel.code);
    // Optional: left out, it counts as false. A member that is not a boolean makes as_bool()
    // throw.
    const auto certInfo = body.find("certInfo");
    const bool withCertInfo = certInfo != body.end() && certInfo->second.as_bool();
    // "none" without certInfo gives no "cert" at all; "none" with certInfo gives "cert" without
    // "certificates"; "single" and "chain" give the whole block even when certInfo is false.
    if (withCertInfo || chain != "none") {
        value cert = value::object();
        value profile = value::object();
        profile["name"] = value::string(s.profileName);
        profile["description"] = value::string(s.profileDescription);
        cert["certificateProfile"] = profile;
        if (chain != "none") {
            // The credential's own certificate comes first, then its issuer, then the root: one
            // entry for "single", three for "chain". Assigning to index 1 and then 2 extends the
            // array, so the order of the two lines matters.
            value certificates = value::array({value::string(EncodeBase64(c.der))});
            if (chain == "chain") {
                certificates[1] = value::string(EncodeBase64(context.authority.intermediateDer()));
                certificates[2] = value::string(EncodeBase64(context.authority.rootDer()));
            }
            cert["certificates"] = certificates;
        }
        cert["issuerDN"] = value::string(c.issuerDN);
        cert["subjectDN"] = value::string(c.subjectDN);
        cert["serialNumber"] = value::string(c.serialNumberHex);
        cert["validFrom"] = value::string(FormatServiceTime(c.notBefore));
        cert["validTo"] = value::string(FormatServiceTime(c.notAfter));
        cert["purpose"] = value::string(s.purpose);
        cert["status"] = value::string(s.status);
        // Taken over the same DER bytes that are sent as the first certificate, so a client can
        // recompute it.
        cert["thumbprint"] = value::string(Sha1Hex(c.der));
        // A constant, not the "version" of the list reply, which comes from the settings and rises
        // with each contact change.
        cert["version"] = value::number(3);
        reply["cert"] = cert;
    }
    return Success(reply);
}

// The lock is tested before the old passphrase, so while it lasts even the right one is refused.
// Only a wrong old passphrase counts as a failure; an unacceptable new one does not.
Reply ChangePassphrase(OperationContext& context, Credential& credential) {
    if (auto locked = CheckLocked(credential.passphraseAttempts, context, codes::kCredentialLocked)) {
        return *locked;
    }
    if (context.text("oldPassphrase") != credential.settings.passphrase) {
        return CountFailure(credential.passphraseAttempts, context, codes::kWrongCredentialsCode,
                            codes::kCredentialLocked, "The passphrase");
    }
    // The right old passphrase clears earlier failures even if the new one is refused next: after
    // two wrong tries and one right try with a bad new passphrase, the count is back at its start.
    credential.passphraseAttempts = {};
    const std::string newPassphrase = context.text("newPassphrase");
    if (!AcceptableSecret(newPassphrase) || newPassphrase == credential.settings.passphrase) {
        return ErrorReply(
            codes::kPassphraseRefused,
            "The new passphrase must be 6 to 32 characters, differ from the current one and not "
            "repeat one character");
    }
    credential.settings.passphrase = newPassphrase;
    return Success();
}

// Where a credential's codes go when it has no contact of that kind: the owner's.
std::string ContactOrOwner(const std::string& contact, const std::string& ownerContact) {
    return contact.empty() ? ownerContact : contact;
}

// Counts a wrong code of a credential's request; the request ends with the lock.
Reply WrongCredentialCode(OperationContext& context, AttemptCounter& counter) {
    Reply reply = CountFailure(counter, context, codes::kWrongCredentialsCode, codes::kCredentialLocked,
                               "The verification code");
    // Once the failure has led to a lock, the pending change goes too, so its codes are of no use
    // when the lock ends and a new request is needed. Callers still hold the pointer FindChange
    // gave them and must return without using it.
    if (counter.lockedUntil > context.now()) {
        context.state.changes.erase(context.text("requestID"));
    }
    return reply;
}

// First half of the reset: sends a code and leaves a pending change for ResetPassphraseConfirm.
// The old passphrase is not asked for, and nothing on the credential changes yet.
Reply ResetPassphraseRequest(OperationContext& context, const Credential& credential, const Account& owner) {
    // One counter per credential, shared by the passphrase reset and both contact changes: wrong
    // codes in a phone change also bring the reset nearer to its lock. It is separate from
    // passphraseAttempts, and a new request does not clear it.
    AttemptCounter& counter = context.state.credentialCodeAttempts[credential.settings.credentialID];
    if (auto locked = CheckLocked(counter, context, codes::kCredentialLocked)) {
        return *locked;
    }
    const CredentialSettings& s = credential.settings;
    // The credential's e-mail comes first, then its phone, then the owner's e-mail. With no e-mail
    // but a phone set, the code goes to the phone; with neither, to the owner's e-mail. The
    // owner's phone is not tried.
    const std::string recipient = !s.authorizationEmail.empty()
                                      ? s.authorizationEmail
                                      : ContactOrOwner(s.authorizationPhone, owner.settings.email);
    PendingChange change;
    change.operation = "credentials/resetPassphrase";
    change.user = owner.settings.user;
    change.credentialID = s.credentialID;
    change.codes["code"] = SendCode(context, recipient, "passphrase reset");
    return StartChange(context, std::move(change));
}

// Second half of the reset. The operation name passed to FindChange must be the one the request
// half stored, and the "code" key must match as well.
Reply ResetPassphraseConfirm(OperationContext& context, Credential& credential) {
    PendingChange* change = FindChange(context, "credentials/resetPassphrase", credential.owner,
                                       credential.settings.credentialID);
    if (change == nullptr) {
        return ErrorReply(codes::kUnknownRequest, "The passphrase reset request is unknown or has expired");
    }
    AttemptCounter& counter = context.state.credentialCodeAttempts[credential.settings.credentialID];
    if (auto locked = CheckLocked(counter, context, codes::kCredentialLocked)) {
        return *locked;
    }
    if (context.text("authorizeCode") != change->codes["code"]) {
        return WrongCredentialCode(context, counter);
    }
    const std::string newPassphrase = context.text("newPassphrase");
    // A refused passphrase leaves both the pending change and the counter as they were, so the
    // client can try again with the same code.
    if (!AcceptableSecret(newPassphrase)) {
        return ErrorReply(codes::kPassphraseRefused,
                          "The new passphrase must be 6 to 32 characters and not repeat one character");
    }
    counter = {};
    credential.settings.passphrase = newPassphrase;
    // Also lifts a lock earned by wrong old passphrases, so the new passphrase can be used at
    // once.
    credential.passphraseAttempts = {};
    // The code works once. `change` must not be used after this.
    context.state.changes.erase(context.text("requestID"));
    return Success();
}

// Digits and spaces only, 4 to 20 characters, starting with a digit: "012 345" passes, "+12 345"
// and "123" do not. The length test comes first, which keeps phone[0] off an empty string.
bool ValidPhone(const std::string& phone) {
    const auto digits =
        std::count_if(phone.begin(), phone.end(), [](char c) { return c >= '0' && c <= '9'; });
    return phone.size() >= 4 && phone.size() <= 20 && phone[0] >= '0' && phone[0] <= '9' &&
           phone.find_first_not_of("0123456789 ") == std::string::npos && digits > 0;
}

bool ValidEmail(const std::string& address) {
    const auto at = address.find('@');
    const auto dot = at == std::string::npos ? at : address.find('.', at + 1);
    return at != std::string::npos && at > 0 && dot != std::string::npos && dot + 1 < address.size();
}

// Starts a phone or e-mail change, chosen by `phone`. The new contact is checked for form before
// any code is sent; whether the scenario refuses it comes out only in ChangeContactConfirm.
Reply ChangeContactRequest(OperationContext& context, const Credential& credential, const Account& owner,
                           bool phone) {
    AttemptCounter& counter = context.state.credentialCodeAttempts[credential.settings.credentialID];
    if (auto locked = CheckLocked(counter, context, codes::kCredentialLocked)) {
        return *locked;
    }
    const std::string newContact = context.text(phone ? "newPhone" : "newEmail");
    if (phone ? !ValidPhone(newContact) : !ValidEmail(newContact)) {
        return ErrorReply(codes::kInvalidRequest,
                          phone ? "The phone number is not valid" : "The e-mail address is not valid");
    }
    const CredentialSettings& s = credential.settings;
    PendingChange change;
    change.operation = phone ? "credentials/changePhone" : "credentials/changeEmail";
    change.user = owner.settings.user;
    change.credentialID = s.credentialID;
    // Kept as typed, spaces included; the confirm half strips them from a phone number.
    change.newValue = newContact;
    const std::string current = phone ? ContactOrOwner(s.authorizationPhone, owner.settings.phone)
                                      : ContactOrOwner(s.authorizationEmail, owner.settings.email);
    const char* what = phone ? "authorization phone change" : "authorization e-mail change";
    // Two different contacts get a code each, so the change needs access to the current one as
    // well as the new one.
    change.codes["old"] = SendCode(context, current, std::string(what) + " (current contact)");
    change.codes["new"] = SendCode(context, newContact, std::string(what) + " (new contact)");
    return StartChange(context, std::move(change));
}

Reply ChangeContactConfirm(OperationContext& context, Credential& credential, bool phone) {
    const std::string operation = phone ? "credentials/changePhone" : "credentials/changeEmail";
    PendingChange* change =
        FindChange(context, operation, credential.owner, credential.settings.credentialID);
    if (change == nullptr) {
        return ErrorReply(codes::kUnknownRequest, "The change request is unknown or has expired");
    }
    AttemptCounter& counter = context.state.credentialCodeAttempts[credential.settings.credentialID];
    if (auto locked = CheckLocked(counter, context, codes::kCredentialLocked)) {
        return *locked;
    }
    // Both codes must match. One wrong or two wrong count as a single failure, and the answer does
    // not tell which it was.
    if (context.text(phone ? "otpOldPhone" : "otpOldEmail") != change->codes["old"] ||
        context.text(phone ? "otpNewPhone" : "otpNewEmail") != change->codes["new"]) {
        return WrongCredentialCode(context, counter);
    }
    counter = {};
    // A copy, because the pending change is erased below while the value is still needed.
    std::string newContact = change->newValue;
    if (phone) {
        // "012 345" becomes "012345", so the comparisons below and the stored number do not depend
        // on how it was spaced.
        std::erase(newContact, ' ');
    }
    std::string& contact =
        phone ? credential.settings.authorizationPhone : credential.settings.authorizationEmail;
    const auto& refused = context.scenario.refusedContacts;
    // Erased before the contact is judged: a refused contact uses up the request, and another try
    // needs new codes. A refused passphrase in the reset, by contrast, keeps its request.
    context.state.changes.erase(context.text("requestID"));
    if (newContact == contact || std::find(refused.begin(), refused.end(), newContact) != refused.end()) {
        return ErrorReply(codes::kContactChangeRefused,
                          phone ? "This phone number cannot be used for authorization"
                                : "This e-mail address cannot be used for authorization");
    }
    contact = newContact;
    // Clients see this number in the list reply. Only a completed contact change raises it here;
    // passphrase changes leave it alone.
    ++credential.settings.version;
    return Success();
}

}  // namespace

// Entry point for the credentials operations. The access token is checked first and names the
// user; the list needs no more, while the others go on to look up one credential and its owner's
// account and pass both to their handler.
Reply HandleCredentials(const std::string& operation, OperationContext& context) {
    const AccessCheck access = CheckAccessToken(context);
    if (access.refusal) {
        return *access.refusal;
    }
    const std::string user = access.token->user;
    if (operation == "credentials/list") {
        return List(context, user);
    }
    const auto it = context.state.credentials.find(context.text("credentialID"));
    // Another user's credential gets the same answer as one that does not exist, so the reply does
    // not reveal which identifiers are in use.
    if (it == context.state.credentials.end() || it->second.owner != user) {
        return ErrorReply(codes::kUnknownCredential, "The credential is unknown");
    }
    Credential& credential = it->second;
    const Account& owner = context.state.accounts.at(user);
    const auto& body = context.body.as_object();
    // Without requestType, or with any value but "confirm", the two-step operations take their
    // request half. The presence test comes first so that text() is not asked for an absent
    // member.
    const bool confirm = body.find("requestType") != body.end() && context.text("requestType") == "confirm";
    if (operation == "credentials/info") {
        return Info(context, credential);
    }
    if (operation == "credentials/changePassphrase") {
        return ChangePassphrase(context, credential);
    }
    if (operation == "credentials/resetPassphrase") {
        return confirm ? ResetPassphraseConfirm(context, credential)
                       : ResetPassphraseRequest(context, credential, owner);
    }
    // Whatever was not matched above is a contact change, and any name but changePhone is handled
    // as the e-mail one. A new operation therefore needs its own branch above this line.
    const bool phone = operation == "credentials/changePhone";
    return confirm ? ChangeContactConfirm(context, credential, phone)
                   : ChangeContactRequest(context, credential, owner, phone);
}

}  // namespace halden::localsvc
