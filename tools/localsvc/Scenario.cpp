/*
 * Fills a Scenario from JSON on top of the defaults that its structs declare, so a member missing
 * from the JSON leaves its default in place. ParseScenario() hands each user to ParseUser(), which
 * hands each credential to ParseCredential(). Each level wraps its JSON object in a Reader and
 * passes down a path such as scenario.users[0].credentials[1], which error messages start with.
 * The first bad member throws, so a caller gets a complete Scenario or none. Members with unknown
 * names are ignored.
 */
#include "tools/localsvc/Scenario.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace halden::localsvc {
namespace {

using web::json::value;

// Reads member `key` of `object` into `out` when present; a member of another type is an error.
class Reader {
  public:
    Reader(const value& object, std::string where) : m_object(object), m_where(std::move(where)) {
        // Checked before any lookup, because find() calls as_object(), which throws the JSON
        // library's own exception on other types and would lose the path in m_where.
        if (!object.is_object()) {
            throw std::runtime_error(m_where + " must be an object");
        }
    }

    // A missing member leaves `out` alone, but a present empty string replaces the default, and
    // null is an error here, unlike in optionalText().
    void text(const char* key, std::string& out) const {
        if (const value* member = find(key)) {
            if (!member->is_string()) {
                fail(key, "a string");
            }
            out = member->as_string();
        }
    }

    void number(const char* key, int& out) const {
        if (const value* member = find(key)) {
            // The type test comes first because as_number() throws on a value that is not a
            // number. 1.5 fails is_integer(), and 3000000000 is an integer but fails is_int32(),
            // so as_integer() below cannot truncate.
            if (!member->is_integer() || !member->as_number().is_int32()) {
                fail(key, "an integer");
            }
            out = member->as_integer();
        }
    }

    void optionalText(const char* key, std::optional<std::string>& out) const {
        // Null counts as absent, so a scenario can write the member out and still leave the
        // optional empty.
        if (const value* member = find(key); member != nullptr && !member->is_null()) {
            if (!member->is_string()) {
                fail(key, "a string or null");
            }
            out = member->as_string();
        }
    }

    // The returned pointer refers into the JSON value itself and is valid only as long as that
    // value is; nullptr means the member is missing.
    const value* find(const char* key) const {
        const auto& object = m_object.as_object();
        const auto it = object.find(key);
        return it == object.end() ? nullptr : &it->second;
    }

    const std::string& where() const { return m_where; }

  private:
    // Builds messages such as "scenario.users[0].phone must be a string".
    [[noreturn]] void fail(const char* key, const char* kind) const {
        throw std::runtime_error(m_where + "." + key + " must be " + kind);
    }

    // A reference, not a copy: the JSON value must outlive the Reader.
    const value& m_object;
    std::string m_where;
};

CredentialSettings ParseCredential(const value& json, const std::string& where) {
    const Reader in(json, where);
    CredentialSettings c;
    in.text("credentialID", c.credentialID);
    in.text("keyKind", c.keyKind);
    in.text("subjectDN", c.subjectDN);
    in.number("validDays", c.validDays);
    in.number("ageDays", c.ageDays);
    in.text("passphrase", c.passphrase);
    in.number("remainingSigningCounter", c.remainingSigningCounter);
    in.number("multisign", c.multisign);
    in.number("SCAL", c.SCAL);
    in.text("authMode", c.authMode);
    in.text("profileName", c.profileName);
    in.text("profileDescription", c.profileDescription);
    in.text("authorizationEmail", c.authorizationEmail);
    in.text("authorizationPhone", c.authorizationPhone);
    in.text("status", c.status);
    in.text("purpose", c.purpose);
    in.number("version", c.version);
    // Tested after reading, since neither member has a default: a missing one and an empty one are
    // refused alike.
    if (c.credentialID.empty() || c.subjectDN.empty()) {
        throw std::runtime_error(where + " needs a credentialID and a subjectDN");
    }
    // The comparison is exact, so "rsa" is refused. ServiceLogic treats every kind other than "EC"
    // as RSA, so without this check a misspelt kind would quietly give an RSA key.
    if (c.keyKind != "RSA" && c.keyKind != "EC") {
        throw std::runtime_error(where + ".keyKind must be \"RSA\" or \"EC\"");
    }
    return c;
}

UserSettings ParseUser(const value& json, const std::string& where) {
    const Reader in(json, where);
    UserSettings u;
    in.text("userType", u.userType);
    in.text("user", u.user);
    in.text("password", u.password);
    in.optionalText("twoFactorMethod", u.twoFactorMethod);
    in.text("fullname", u.fullname);
    in.text("email", u.email);
    in.text("phone", u.phone);
    in.text("identification", u.identification);
    in.text("identificationType", u.identificationType);
    in.text("type", u.type);
    if (u.user.empty()) {
        throw std::runtime_error(where + " needs a user");
    }
    // Credentials are optional; a user without the member ends up with an empty list.
    if (const value* credentials = in.find("credentials")) {
        if (!credentials->is_array()) {
            throw std::runtime_error(where + ".credentials must be an array");
        }
        for (std::size_t i = 0; i < credentials->size(); ++i) {
            u.credentials.push_back(
                ParseCredential(credentials->at(i), where + ".credentials[" + std::to_string(i) + "]"));
        }
    }
    return u;
}

}  // namespace

// Also used by ServiceLogic::Control(), which wraps a single credential in a small scenario to
// have it checked by the same rules.
Scenario ParseScenario(const value& json) {
    const Reader in(json, "scenario");
    Scenario s;
    if (const value* channel = in.find("channel")) {
        const Reader c(*channel, "scenario.channel");
        c.text("code", s.channel.code);
        c.text("username", s.channel.username);
        c.text("userpw", s.channel.userpw);
        c.text("sig", s.channel.sig);
        c.text("certificatePem", s.channel.certificatePem);
        c.number("timestampWindowSeconds", s.channel.timestampWindowSeconds);
    }
    in.number("accessTokenSeconds", s.accessTokenSeconds);
    in.number("refreshTokenSeconds", s.refreshTokenSeconds);
    in.number("maxAttempts", s.maxAttempts);
    in.number("lockoutSeconds", s.lockoutSeconds);
    in.number("codeSeconds", s.codeSeconds);
    in.number("codeLength", s.codeLength);
    in.number("qrSeconds", s.qrSeconds);
    if (const value* refused = in.find("refusedContacts")) {
        if (!refused->is_array()) {
            throw std::runtime_error("scenario.refusedContacts must be an array of strings");
        }
        for (const value& contact : refused->as_array()) {
            if (!contact.is_string()) {
                throw std::runtime_error("scenario.refusedContacts must be an array of strings");
            }
            s.refusedContacts.push_back(contact.as_string());
        }
    }
    if (const value* users = in.find("users")) {
        if (!users->is_array()) {
            throw std::runtime_error("scenario.users must be an array");
        }
        for (std::size_t i = 0; i < users->size(); ++i) {
            s.users.push_back(ParseUser(users->at(i), "scenario.users[" + std::to_string(i) + "]"));
        }
    }
    // Checked once everything is read, so it covers the default of 6 as well as a given value.
    // SendCode() passes this length to RandomDigits().
    if (s.codeLength < 4 || s.codeLength > 16) {
        throw std::runtime_error("scenario.codeLength must be 4 to 16");
    }
    return s;
}

Scenario LoadScenarioFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read the scenario file " + path);
    }
    std::ostringstream text;
    text << in.rdbuf();
    try {
        return ParseScenario(value::parse(text.str()));
    } catch (const web::json::json_exception& e) {
        throw std::runtime_error("the scenario file " + path + " is not JSON: " + e.what());
    }
}

}  // namespace halden::localsvc
