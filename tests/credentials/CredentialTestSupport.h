#pragma once

#include <map>
#include <memory>
#include <string>

#include "base/Base64.h"
#include "config/LanguageTable.h"
#include "credentials/CertificateStores.h"
#include "platform/CertStore.h"
#include "support/TestSupport.h"
#include "tools/localsvc/Pki.h"

namespace halden::test {

// Certificates made once for all tests of the process: a root, an intermediate and two signers.
struct TestCertificates {
    localsvc::CertificateAuthority authority = localsvc::CertificateAuthority::Create();
    localsvc::IssuedCertificate rsa;
    localsvc::IssuedCertificate ec;

    static const TestCertificates& Get();
    static std::string Base64(const std::string& der) { return EncodeBase64(der); }
};

// A data folder, the user's certificate stores in a folder of their own, a machine store this user may
// not write (its root is a file), and the provider registered. `machineRoot` gives a writable machine
// store instead.
class StoreScope {
  public:
    explicit StoreScope(bool writableMachine = false, bool providerInstalled = true);
    ~StoreScope();

    std::string data() const { return m_data.path(); }
    std::unique_ptr<platform::CertStore> UserStore(const std::string& name) const;
    std::unique_ptr<platform::CertStore> MachineStore() const;
    std::string Logs() const { return ReadLogs(m_data.path()); }
    void WriteProvider(const std::string& content) const;

  private:
    TempDir m_data;
    TempDir m_stores;
    TempDir m_providers;
    std::unique_ptr<MachineSettingsScope> m_settings;
};

}  // namespace halden::test
