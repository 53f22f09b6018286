#include "service/ChannelCredential.h"

#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "base/Base64.h"
#include "base/OpenSslPtr.h"
#include "config/ConfigRecord.h"
#include "config/Log.h"

namespace halden {
namespace {

// Containers made with older tools need the legacy algorithms. Loading "legacy" alone would switch the
// default provider off, so "default" is loaded beside it; once is enough for the process. "base" is not
// loaded: "default" holds all it has, and a second set of the same decoders doubles what every parse of a
// certificate or key costs in the process (the system's CA file: 27 ms with it left out, 56 ms with it).
// The handles are kept, in storage the optimizer may not drop: OpenSSL's exit handler lets go of its own
// references first, and what the providers hold must not be lost memory then.
[[gnu::used]] OSSL_PROVIDER* g_providers[2] = {};

void LoadProviders() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_providers[0] = OSSL_PROVIDER_load(nullptr, "default");
        g_providers[1] = OSSL_PROVIDER_load(nullptr, "legacy");
    });
}

PkeyPtr OpenChannelKey(const std::string& p12Base64, const std::string& password) {
    const std::string der = DecodeBase64UntilStop(p12Base64);
    const auto* data = reinterpret_cast<const unsigned char*>(der.data());
    Pkcs12Ptr p12(d2i_PKCS12(nullptr, &data, static_cast<long>(der.size())));
    if (!p12) {
        return nullptr;
    }
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    STACK_OF(X509)* chain = nullptr;
    if (PKCS12_parse(p12.get(), password.c_str(), &key, &certificate, &chain) != 1) {
        return nullptr;
    }
    const X509Ptr keepCertificate(certificate);
    const CertificateStackPtr keepChain(chain);
    return PkeyPtr(key);
}

// Opening the container runs its key derivation (thousands of hash rounds), which would cost every
// exchange milliseconds. The key is kept for the life of the process, per container text and password;
// the cache is keyed by a digest of the two, so a changed container or password opens anew at the next
// exchange. An opened key is only read afterwards, which OpenSSL allows from several threads at once.
class ChannelKeyCache {
  public:
    std::shared_ptr<EVP_PKEY> Key(const std::string& p12Base64, const std::string& password) {
        const std::string id = Digest(p12Base64, password);
        {
            std::lock_guard lock(m_mutex);
            for (const Entry& entry : m_entries) {
                if (entry.id == id) {
                    return entry.key;
                }
            }
        }
        PkeyPtr opened = OpenChannelKey(p12Base64, password);
        if (!opened) {
            return nullptr;
        }
        std::shared_ptr<EVP_PKEY> key(opened.release(), EVP_PKEY_free);
        std::lock_guard lock(m_mutex);
        if (m_entries.size() >= kMaxEntries) {
            m_entries.erase(m_entries.begin());
        }
        m_entries.push_back({id, key});
        return key;
    }

  private:
    static constexpr std::size_t kMaxEntries = 4;

    struct Entry {
        std::string id;
        std::shared_ptr<EVP_PKEY> key;
    };

    static std::string Digest(const std::string& p12Base64, const std::string& password) {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        DigestContextPtr context(EVP_MD_CTX_new());
        const std::uint64_t dataSize = p12Base64.size();
        if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1 ||
            EVP_DigestUpdate(context.get(), &dataSize, sizeof dataSize) != 1 ||
            EVP_DigestUpdate(context.get(), p12Base64.data(), p12Base64.size()) != 1 ||
            EVP_DigestUpdate(context.get(), password.data(), password.size()) != 1 ||
            EVP_DigestFinal_ex(context.get(), digest, &length) != 1) {
            throw std::runtime_error("SHA-256 is not available");
        }
        return std::string(reinterpret_cast<const char*>(digest), length);
    }

    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

ChannelKeyCache& KeyCache() {
    static ChannelKeyCache cache;
    return cache;
}

std::string SignSha1(EVP_PKEY* key, std::string_view data) {
    DigestContextPtr context(EVP_MD_CTX_new());
    std::size_t length = 0;
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha1(), nullptr, key) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size()) != 1) {
        return {};
    }
    std::string signature(length, '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
        return {};
    }
    signature.resize(length);
    return signature;
}

// Base64 in lines of 72 characters, each line ending in a line feed, the last one too.
std::string Base64Lines(std::string_view bytes) {
    const std::string text = EncodeBase64(bytes);
    std::string lines;
    for (std::size_t i = 0; i < text.size(); i += 72) {
        lines += text.substr(i, 72);
        lines += '\n';
    }
    return lines;
}

}  // namespace

std::string BuildChannelCredential(const ConfigRecord& record, std::time_t now) {
    try {
        const RestApiSection& api = record.restAPI;
        // Whole seconds as a 64-bit number: a signed 32-bit one would turn negative in January 2038.
        const std::string timestamp = std::to_string(static_cast<std::int64_t>(now)) + "000";
        LoadProviders();
        const std::shared_ptr<EVP_PKEY> key = KeyCache().Key(api.channel_p12_data, api.channel_p12_pw);
        if (!key) {
            WriteLog("Error parsing PKCS#12 file\n");
            return {};
        }
        const std::string signature =
            SignSha1(key.get(), api.channel_username + api.channel_userpw + api.channel_sig + timestamp);
        if (signature.empty()) {
            return {};
        }
        return EncodeBase64(api.channel_username + ":" + api.channel_userpw + ":" + api.channel_sig + ":" +
                            timestamp + ":" + Base64Lines(signature));
    } catch (...) {
        return {};
    }
}

}  // namespace halden
