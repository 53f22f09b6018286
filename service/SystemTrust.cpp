#include "service/SystemTrust.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/OpenSslPtr.h"
#include "base/SafeFile.h"
#include "base/SettledFile.h"

namespace halden {
namespace {

// Far above any system bundle (Debian's is 220 KB), so that a file without end cannot fill the memory.
constexpr std::size_t kMaxCaFileSize = std::size_t{64} * 1024 * 1024;

struct InfoStackFree {
    void operator()(STACK_OF(X509_INFO) * stack) const { sk_X509_INFO_pop_free(stack, X509_INFO_free); }
};
using InfoStackPtr = std::unique_ptr<STACK_OF(X509_INFO), InfoStackFree>;

// One parse of the CA file. Its certificates and lists are handed to many stores, each of which holds a
// reference of its own; none is changed after the parse.
struct ParsedCaFile {
    std::string path;
    std::optional<FileVersion> version;  // nullopt: parsed, but not to be kept (it was changing)
    InfoStackPtr items;
};

struct KeptCaFile {
    std::mutex mutex;
    std::shared_ptr<const ParsedCaFile> parsed;
};

// Never destroyed: the HTTP library may open a connection on one of its threads while the process ends.
KeptCaFile& Kept() {
    static KeptCaFile* const kept = new KeptCaFile;
    return *kept;
}

std::atomic<std::size_t> g_parses{0};

// The file the default lookup of OpenSSL reads, by OpenSSL's own rule: SSL_CERT_FILE unless the process
// runs with raised rights.
std::string SystemCaFile() {
    const char* named = ::secure_getenv(X509_get_default_cert_file_env());
    return named != nullptr ? named : X509_get_default_cert_file();
}

// The PEM items of the file, as OpenSSL's file lookup reads them: certificates and revocation lists, an
// empty passphrase for anything encrypted. Empty when the file cannot be read or does not parse.
InfoStackPtr ParseCaFile(const std::string& path) {
    g_parses.fetch_add(1, std::memory_order_relaxed);
    const FileContent content = ReadRegularFile(path, kMaxCaFileSize);
    if (!content.read() || content.bytes.empty()) {
        return nullptr;
    }
    const BioPtr bio(BIO_new_mem_buf(content.bytes.data(), static_cast<int>(content.bytes.size())));
    if (!bio) {
        return nullptr;
    }
    char noPassphrase[] = "";
    return InfoStackPtr(
        PEM_X509_INFO_read_bio_ex(bio.get(), nullptr, nullptr, noPassphrase, nullptr, nullptr));
}

std::shared_ptr<const ParsedCaFile> CaFileAt(const timespec& now) {
    const std::string path = SystemCaFile();
    const std::optional<FileVersion> version = FileVersion::Of(path);
    KeptCaFile& kept = Kept();
    std::lock_guard lock(kept.mutex);
    if (kept.parsed && version && kept.parsed->path == path && kept.parsed->version == version) {
        return kept.parsed;
    }
    // Parsed under the lock: connections that open at once wait for one parse rather than make their own.
    auto parsed = std::make_shared<ParsedCaFile>();
    parsed->path = path;
    parsed->items = ParseCaFile(path);
    // The version from before the read: should the file change meanwhile, the next stat shows a new one.
    if (version && version->SettledAt(now)) {
        parsed->version = version;
        kept.parsed = parsed;
    } else {
        kept.parsed.reset();
    }
    return parsed;
}

}  // namespace

int SetSystemTrustAt(X509_STORE* store, const timespec& now) {
    const std::shared_ptr<const ParsedCaFile> caFile = CaFileAt(now);
    if (caFile->items) {
        for (int i = 0; i < sk_X509_INFO_num(caFile->items.get()); ++i) {
            const X509_INFO* item = sk_X509_INFO_value(caFile->items.get(), i);
            if (item->x509 != nullptr) {
                X509_STORE_add_cert(store, item->x509);
            }
            if (item->crl != nullptr) {
                X509_STORE_add_crl(store, item->crl);
            }
        }
    }
    X509_LOOKUP* folder = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    if (folder == nullptr) {
        return 0;
    }
    X509_LOOKUP_add_dir(folder, nullptr, X509_FILETYPE_DEFAULT);
    X509_LOOKUP* defaultStore = X509_STORE_add_lookup(store, X509_LOOKUP_store());
    if (defaultStore == nullptr) {
        return 0;
    }
    X509_LOOKUP_add_store_ex(defaultStore, nullptr, nullptr, nullptr);
    // As OpenSSL's: a missing file or folder is no error of the caller's.
    ERR_clear_error();
    return 1;
}

int SetSystemTrust(X509_STORE* store) {
    return SetSystemTrustAt(store, FileClockNow());
}

std::size_t SystemTrustParses() {
    return g_parses.load(std::memory_order_relaxed);
}

}  // namespace halden
