/*
 * Checks the credential a client presents for a channel and reports the first thing wrong with it.
 * The credential is base64 of five fields joined by colons: user, userpw, sig, timestamp and a
 * signature text. VerifyChannelCredential decodes and splits it, verifies the signature over the
 * first four fields, compares the two secrets and looks at the age last. Nothing is kept between
 * calls.
 */
#include "tools/localsvc/ChannelAuth.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/Base64.h"
#include "base/OpenSslPtr.h"

namespace halden::localsvc {
namespace {

constexpr std::size_t kSignatureLineLength = 72;
constexpr std::string_view kMillisecondZeros = "000";
constexpr std::size_t kMaxSecondsDigits = 10;  // the client writes a signed 32-bit number

// Lines of exactly 72 characters, a last line of 1 to 72, each ended by a line feed.
std::optional<std::string> DecodeSignatureText(std::string_view text) {
    // With the final line feed assured here, each find in the loop below succeeds. A 256-byte
    // signature has 344 base64 characters and so arrives as four lines of 72 and one of 56.
    if (text.empty() || text.back() != '\n') {
        return std::nullopt;
    }
    std::string joined;
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t lineFeed = text.find('\n', position);
        const std::size_t length = lineFeed - position;
        const bool lastLine = lineFeed + 1 == text.size();
        if (length == 0 || length > kSignatureLineLength || (!lastLine && length != kSignatureLineLength)) {
            return std::nullopt;
        }
        joined.append(text.substr(position, length));
        position = lineFeed + 1;
    }
    return DecodeBase64Strict(joined);
}

// Takes milliseconds that end in 000 and returns seconds: "1700000000000" gives 1700000000, while
// "1700000000123" gives nothing. The 10 digits left at most cannot overflow the result.
std::optional<std::int64_t> TimestampSeconds(std::string_view timestamp) {
    if (timestamp.size() <= kMillisecondZeros.size() ||
        timestamp.size() > kMaxSecondsDigits + kMillisecondZeros.size() ||
        !timestamp.ends_with(kMillisecondZeros) ||
        !std::all_of(timestamp.begin(), timestamp.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const std::string_view seconds = timestamp.substr(0, timestamp.size() - kMillisecondZeros.size());
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), value);
    if (error != std::errc() || end != seconds.data() + seconds.size()) {
        return std::nullopt;
    }
    return value;
}

// These are views into the decoded text and must not outlive it.
struct CredentialFields {
    std::string_view user;
    std::string_view userpw;
    std::string_view sig;
    std::string_view timestamp;
    std::string_view signatureText;
};

// The user ends at the first colon and the last three fields are found from the right, so userpw
// may hold colons: "u:p:q:s:1000:x" gives userpw "p:q" and sig "s".
std::optional<CredentialFields> SplitCredential(std::string_view text) {
    const std::size_t firstColon = text.find(':');
    const std::size_t lastColon = text.rfind(':');
    // A colon at 0 is refused before 1 is subtracted from its position; the wrapped value would
    // make rfind search the whole text again.
    if (firstColon == std::string_view::npos || lastColon == 0) {
        return std::nullopt;
    }
    const std::size_t timestampColon = text.rfind(':', lastColon - 1);
    if (timestampColon == std::string_view::npos || timestampColon == 0) {
        return std::nullopt;
    }
    const std::size_t sigColon = text.rfind(':', timestampColon - 1);
    // At least four colons are needed. In "a:b:c:d" the colon found here is the first one, at 1,
    // so nothing is left for userpw.
    if (sigColon == std::string_view::npos || sigColon <= firstColon) {
        return std::nullopt;
    }
    CredentialFields fields;
    fields.user = text.substr(0, firstColon);
    fields.userpw = text.substr(firstColon + 1, sigColon - firstColon - 1);
    fields.sig = text.substr(sigColon + 1, timestampColon - sigColon - 1);
    fields.timestamp = text.substr(timestampColon + 1, lastColon - timestampColon - 1);
    fields.signatureText = text.substr(lastColon + 1);
    return fields;
}

// Compares secrets in time that does not depend on where they differ.
bool SameSecret(std::string_view given, std::string_view expected) {
    // CRYPTO_memcmp reads the same number of bytes from both sides, so the sizes have to match
    // first.
    return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// A channel whose certificate cannot be read verifies nothing.
bool SignatureVerifies(const std::string& certificatePem, std::string_view data, std::string_view signature) {
    if (certificatePem.size() > INT_MAX) {
        return false;
    }
    // The BIO reads the PEM text in place rather than copying it, so certificatePem has to outlive
    // it.
    BioPtr bio(BIO_new_mem_buf(certificatePem.data(), static_cast<int>(certificatePem.size())));
    const X509Ptr certificate(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // Borrowed from the certificate, which owns the key; it must not be freed here.
    EVP_PKEY* key = certificate ? X509_get0_pubkey(certificate.get()) : nullptr;
    const DigestContextPtr context(EVP_MD_CTX_new());
    // OpenSSL reports a mismatch as 0 and may report other errors as negative values, so each
    // result is compared with 1 rather than tested for non-zero.
    const bool verified =
        key != nullptr && context &&
        EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha1(), nullptr, key) == 1 &&
        EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                         signature.size(), reinterpret_cast<const unsigned char*>(data.data()),
                         data.size()) == 1;
    // A failed parse or verification leaves entries in the thread's OpenSSL error queue, which
    // later calls could take for their own.
    ERR_clear_error();
    return verified;
}

}  // namespace

const char* ChannelCheckName(ChannelCheck check) {
    switch (check) {
        case ChannelCheck::kOk:
            return "ok";
        case ChannelCheck::kMissing:
            return "missing";
        case ChannelCheck::kMalformed:
            return "malformed";
        case ChannelCheck::kUnknownUser:
            return "unknown user";
        case ChannelCheck::kWrongPassword:
            return "wrong password";
        case ChannelCheck::kWrongSignatureValue:
            return "wrong signature value";
        case ChannelCheck::kStale:
            return "stale";
        case ChannelCheck::kBadSignature:
            return "bad signature";
    }
    return "?";
}

ChannelCheck VerifyChannelCredential(std::string_view credential, const ChannelAccount& channel,
                                     std::time_t now, std::chrono::seconds window) {
    if (credential.empty()) {
        return ChannelCheck::kMissing;
    }
    const std::optional<std::string> text = DecodeBase64Strict(credential);
    const std::optional<CredentialFields> fields = text ? SplitCredential(*text) : std::nullopt;
    if (!fields) {
        return ChannelCheck::kMalformed;
    }
    const std::optional<std::int64_t> timestamp = TimestampSeconds(fields->timestamp);
    const std::optional<std::string> signature = DecodeSignatureText(fields->signatureText);
    if (!timestamp || !signature) {
        return ChannelCheck::kMalformed;
    }
    if (fields->user != channel.username) {
        return ChannelCheck::kUnknownUser;
    }
    std::string signedData;
    signedData.reserve(text->size());
    // The signature covers these four fields in this order with no colons between them; the client
    // has to sign the same bytes.
    signedData.append(fields->user).append(fields->userpw).append(fields->sig).append(fields->timestamp);
    // Comes before the secrets are compared, so a wrong password or signature value is reported
    // only for a credential signed with the channel's key.
    if (!SignatureVerifies(channel.certificatePem, signedData, *signature)) {
        return ChannelCheck::kBadSignature;
    }
    if (!SameSecret(fields->userpw, channel.userpw)) {
        return ChannelCheck::kWrongPassword;
    }
    if (!SameSecret(fields->sig, channel.sig)) {
        return ChannelCheck::kWrongSignatureValue;
    }
    // The window is in seconds, applies in both directions and includes its ends: with 300, a
    // timestamp 300 seconds early or late passes and 301 is stale.
    const std::int64_t distance = *timestamp - static_cast<std::int64_t>(now);
    if (distance > window.count() || distance < -window.count()) {
        return ChannelCheck::kStale;
    }
    return ChannelCheck::kOk;
}

}  // namespace halden::localsvc
