/*
 * Helpers that tests share: scopes that change the environment or the disk and undo it in their
 * destructors, small file and command functions, and a maker of throw-away certificates. The
 * scopes save the old state before they change it, so nested ones must end in reverse order. The
 * environment belongs to the whole process, so no other thread should be reading it while a scope
 * begins or ends.
 */
#include "support/TestSupport.h"

#include <openssl/pem.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "base/Base64.h"
#include "base/OpenSslPtr.h"
#include "config/ConfigFile.h"

namespace halden::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "halden-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the pattern has to be a writable string, and
    // afterwards it holds the real path.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    m_path = pattern;
}

TempDir::~TempDir() {
    // With an error code remove_all reports failures there and does not throw a filesystem error
    // out of the destructor.
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

MachineSettingsScope::MachineSettingsScope(Values values)
    : MachineSettingsScope(std::map<std::string, std::string>(values.begin(), values.end())) {}

MachineSettingsScope::MachineSettingsScope(const std::map<std::string, std::string>& values) {
    if (const char* previous = std::getenv("XDG_CONFIG_DIRS")) {
        // Copied at once, because a later setenv may invalidate the pointer from getenv. The flag
        // tells a variable that was set but empty from one that was not set.
        m_previous = previous;
        m_hadPrevious = true;
    }
    fs::create_directories(m_dir.file("halden-manager"));
    std::ostringstream conf;
    conf << "# written by a test\n";
    for (const auto& [name, value] : values) {
        conf << name << "=" << value << "\n";
    }
    WriteFileBytes(m_dir.file("halden-manager/machine.conf"), conf.str());
    setenv("XDG_CONFIG_DIRS", m_dir.path().c_str(), 1);
    // Comes last, so that the next lookup of the data folder starts from the new file and
    // variable.
    ResetDataFolderCache();
}

MachineSettingsScope::~MachineSettingsScope() {
    // This body runs before m_dir is destroyed, so the variable no longer names the private folder
    // when that is removed.
    if (m_hadPrevious) {
        setenv("XDG_CONFIG_DIRS", m_previous.c_str(), 1);
    } else {
        unsetenv("XDG_CONFIG_DIRS");
    }
    ResetDataFolderCache();
}

EnvironmentScope::EnvironmentScope(std::initializer_list<const char*> cleared,
                                   const std::map<std::string, std::string>& set) {
    // Clearing comes first, so a name that is in both lists ends up with its value from `set`.
    for (const char* name : cleared) {
        Change(name, std::nullopt);
    }
    for (const auto& [name, value] : set) {
        Change(name, value);
    }
}

// Backwards, so that a variable changed twice ends with the value it had before the first change.
EnvironmentScope::~EnvironmentScope() {
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
        if (it->second) {
            setenv(it->first.c_str(), it->second->c_str(), 1);
        } else {
            unsetenv(it->first.c_str());
        }
    }
}

void EnvironmentScope::Change(const std::string& name, const std::optional<std::string>& value) {
    const char* previous = std::getenv(name.c_str());
    // An empty optional records that the variable did not exist, and the destructor then unsets
    // it.
    m_saved.emplace_back(name, previous != nullptr ? std::optional<std::string>(previous) : std::nullopt);
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    // If the file could not be opened, nothing is inserted and the result stays empty.
    content << in.rdbuf();
    return content.str();
}

void WriteFileBytes(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

bool FileExists(const std::string& path) {
    return fs::exists(path);
}

std::vector<std::string> NamesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // The directory iterator gives no fixed order; sorting makes the result comparable. A missing
    // folder makes the iterator throw.
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadLogs(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().extension() == ".log") {
            names.push_back(entry.path().string());
        }
    }
    // Whole paths are sorted, so files in different subfolders are ordered by folder before name.
    std::sort(names.begin(), names.end());
    std::string logs;
    for (const auto& name : names) {
        logs += ReadFileBytes(name);
    }
    return logs;
}

int RunCommand(const std::string& command, std::string* output) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    char buffer[4096];
    std::size_t read = 0;
    // Read to the end even when nobody wants the output, so that the command never blocks on a
    // full pipe. Output is appended to what the string already holds.
    while ((read = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        if (output != nullptr) {
            output->append(buffer, read);
        }
    }
    const int status = pclose(pipe);
    // A command ended by a signal has no exit status and gives -1, the same as a failed popen.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

ThrowAwayContainer MakeThrowAwayContainer(const std::string& password, const std::string& commonName) {
    PkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", std::size_t{2048}));
    X509Ptr certificate(X509_new());
    X509_set_version(certificate.get(), X509_VERSION_3);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate.get()), "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    // Issuer and subject are the same, which makes the certificate self-signed. The signature
    // covers all the fields, so they must be filled in before X509_sign.
    X509_set_issuer_name(certificate.get(), X509_get_subject_name(certificate.get()));
    X509_set_pubkey(certificate.get(), key.get());
    X509_sign(certificate.get(), key.get(), EVP_sha256());
    Pkcs12Ptr container(PKCS12_create(password.c_str(), commonName.c_str(), key.get(), certificate.get(),
                                      nullptr, 0, 0, 0, 0, 0));
    // A null pointer makes i2d_PKCS12 allocate the buffer itself; it is copied into `bytes` and
    // then released with OPENSSL_free.
    unsigned char* der = nullptr;
    const int size = i2d_PKCS12(container.get(), &der);
    if (size <= 0) {
        throw std::runtime_error("cannot write a PKCS #12 container");
    }
    const std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
    OPENSSL_free(der);
    BioPtr pem(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(pem.get(), certificate.get());
    char* text = nullptr;
    // `text` points into the BIO's own memory, so it is copied into the result before `pem` is
    // freed.
    const long length = BIO_get_mem_data(pem.get(), &text);
    return {EncodeBase64(bytes), std::string(text, static_cast<std::size_t>(length))};
}

}  // namespace halden::test
