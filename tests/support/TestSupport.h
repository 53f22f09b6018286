#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halden::test {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(std::string_view name) const { return m_path + "/" + std::string(name); }

  private:
    std::string m_path;
};

// Points $XDG_CONFIG_DIRS at a private folder holding halden-manager/machine.conf with `values`, and
// forgets the cached data folder; restores both at the end.
class MachineSettingsScope {
  public:
    using Values = std::initializer_list<std::pair<std::string, std::string>>;
    explicit MachineSettingsScope(Values values = {});
    explicit MachineSettingsScope(const std::map<std::string, std::string>& values);
    ~MachineSettingsScope();
    MachineSettingsScope(const MachineSettingsScope&) = delete;
    MachineSettingsScope& operator=(const MachineSettingsScope&) = delete;

  private:
    TempDir m_dir;
    std::string m_previous;
    bool m_hadPrevious = false;
};

// Sets and unsets environment variables for one test and puts every one back as it was at the end.
class EnvironmentScope {
  public:
    EnvironmentScope(std::initializer_list<const char*> cleared,
                     const std::map<std::string, std::string>& set);
    ~EnvironmentScope();
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;

  private:
    void Change(const std::string& name, const std::optional<std::string>& value);

    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// Every variable the session's proxy lookup reads; a test clears them all so that the developer's own
// proxy does not leak in.
inline const std::initializer_list<const char*> kProxyVariables = {"https_proxy", "HTTPS_PROXY", "http_proxy",
                                                                   "HTTP_PROXY",  "no_proxy",    "NO_PROXY"};

// Whole file as bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, std::string_view bytes);
bool FileExists(const std::string& path);
// The names of what `folder` holds, in name order.
std::vector<std::string> NamesIn(const std::string& folder);

// Every "*.log" file below `folder`, in name order (a test that runs over midnight writes two days).
std::string ReadLogs(const std::string& folder);

// Runs a shell command; returns its exit status and fills `output` with its standard output.
int RunCommand(const std::string& command, std::string* output = nullptr);

// A PKCS #12 container of a fresh RSA key with a throw-away self-signed certificate named `commonName`:
// the container in base64, as the record holds it, and the certificate in PEM.
struct ThrowAwayContainer {
    std::string p12Base64;
    std::string certificatePem;
};
ThrowAwayContainer MakeThrowAwayContainer(const std::string& password, const std::string& commonName);

}  // namespace halden::test
