/*
 * Makes test certificates once per process and gives each credential test its own world of
 * temporary folders. The scope's constructor puts the folders' paths into machine settings; stores
 * are then opened by location and name alone, so open them while the scope lives. Cached provider
 * and language state is reset at both ends.
 */
#include "credentials/CredentialTestSupport.h"

#include <filesystem>

namespace halden::test {

const TestCertificates& TestCertificates::Get() {
    static const TestCertificates certificates = [] {
        TestCertificates made;
        const std::time_t now = std::time(nullptr);
        // Validity starts a day (86400 seconds) back, so the certificate is already valid now;
        // this one ends in 365 days, the other in 30.
        made.rsa = made.authority.Issue(localsvc::KeyKind::kRsa2048,
                                        "CN=Nguy\xe1\xbb\x85n V\xc4\x83n An,O=Halden,C=VN", now - 86400,
                                        now + 365 * 86400);
        made.ec = made.authority.Issue(localsvc::KeyKind::kEcP256,
                                       "CN=Tr\xe1\xba\xa7n Th\xe1\xbb\x8b B\xc3\xacnh,C=VN", now - 86400,
                                       now + 30 * 86400);
        return made;
    }();
    return certificates;
}

StoreScope::StoreScope(bool writableMachine, bool providerInstalled) {
    const std::string machineRoot =
        writableMachine ? m_stores.file("machine") : m_stores.file("machine-root-is-a-file");
    if (!writableMachine) {
        // With a plain file as its root, no store folder can be created below it.
        WriteFileBytes(machineRoot, "not a folder");
    }
    m_settings = std::make_unique<MachineSettingsScope>(std::map<std::string, std::string>{
        {"PathData", m_data.path()},
        {"Path", HALDEN_SOURCE_DIR "/resources"},
        {"CertStoreUserRoot", m_stores.file("user")},
        {"CertStoreMachineRoot", machineRoot},
        {"ProviderRegistry", m_providers.path()},
        {"ProviderUpdatePage", "https://update.example/provider"},
    });
    if (providerInstalled) {
        WriteProvider("Type=1\n");
    }
    // Reset last, once settings and provider file are in place, so later lookups meet this scope's
    // state.
    ResetProviderCheck();
    ResetLanguageTable();
}

StoreScope::~StoreScope() {
    ResetProviderCheck();
    ResetLanguageTable();
}

void StoreScope::WriteProvider(const std::string& content) const {
    WriteFileBytes(m_providers.file(std::string(kCspProviderName) + ".provider"), content);
}

std::unique_ptr<platform::CertStore> StoreScope::UserStore(const std::string& name) const {
    return platform::CertStore::Open(platform::StoreLocation::kCurrentUser, name);
}

std::unique_ptr<platform::CertStore> StoreScope::MachineStore() const {
    return platform::CertStore::Open(platform::StoreLocation::kLocalMachine, "My");
}

}  // namespace halden::test
