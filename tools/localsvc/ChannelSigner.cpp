#include "tools/localsvc/ChannelSigner.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "base/Base64.h"
#include "base/OpenSslPtr.h"

namespace halden::localsvc {
namespace {

constexpr std::size_t kSignatureLineLength = 72;

// Containers made with older algorithms need "legacy"; loading it alone would switch "default" off, so
// "default" goes first. A system without the legacy module still opens modern containers. The handles are
// kept for the life of the process, in storage the optimizer may not drop: OpenSSL's exit handler lets go
// of its own references first, and what the providers hold must not be lost memory then.
[[gnu::used]] OSSL_PROVIDER* g_providers[2] = {};

void LoadProviders() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_providers[0] = OSSL_PROVIDER_load(nullptr, "default");
        g_providers[1] = OSSL_PROVIDER_load(nullptr, "legacy");
        ERR_clear_error();
    });
}

PkeyPtr OpenContainerKey(const std::string& p12Base64, const std::string& p12Password) {
    LoadProviders();
    const std::string der = DecodeBase64UntilStop(p12Base64);
    if (der.empty() || der.size() > LONG_MAX) {
        throw std::runtime_error("channel container is empty");
    }
    const auto* in = reinterpret_cast<const unsigned char*>(der.data());
    const Pkcs12Ptr container(d2i_PKCS12(nullptr, &in, static_cast<long>(der.size())));
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* authorities = nullptr;
    const bool parsed = container && PKCS12_parse(container.get(), p12Password.c_str(), &key, &certificate,
                                                  &authorities) == 1;
    PkeyPtr ownedKey(key);
    const X509Ptr ownedCertificate(certificate);
    const CertificateStackPtr ownedAuthorities(authorities);
    ERR_clear_error();
    if (!parsed || !ownedKey) {
        throw std::runtime_error("channel container does not open with its password");
    }
    return ownedKey;
}

std::string SignSha1(EVP_PKEY* key, const std::string& data) {
    const DigestContextPtr context(EVP_MD_CTX_new());
    std::size_t size = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(data.data());
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha1(), nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &size, in, data.size()) != 1) {
        ERR_clear_error();
        throw std::runtime_error("channel key cannot sign");
    }
    std::string signature(size, '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, in,
                       data.size()) != 1) {
        ERR_clear_error();
        throw std::runtime_error("channel key cannot sign");
    }
    signature.resize(size);  // an ECDSA signature may come out shorter than the maximum
    return signature;
}

std::string WrapLines(const std::string& base64) {
    std::string out;
    for (std::size_t position = 0; position < base64.size(); position += kSignatureLineLength) {
        out.append(base64, position, kSignatureLineLength);
        out += '\n';
    }
    return out;
}

}  // namespace

std::string BuildTestChannelCredential(const ChannelAccount& channel, const std::string& p12Base64,
                                       const std::string& p12Password, std::time_t now) {
    const PkeyPtr key = OpenContainerKey(p12Base64, p12Password);
    // Whole seconds as a signed 32-bit number, then the three zeros of the missing milliseconds.
    const std::string timestamp = std::to_string(static_cast<std::int32_t>(now)) + "000";
    const std::string signedData = channel.username + channel.userpw + channel.sig + timestamp;
    const std::string signatureText = WrapLines(EncodeBase64(SignSha1(key.get(), signedData)));
    return EncodeBase64(channel.username + ":" + channel.userpw + ":" + channel.sig + ":" + timestamp + ":" +
                        signatureText);
}

}  // namespace halden::localsvc
