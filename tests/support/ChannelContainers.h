#pragma once

#include <string>

#include "support/TestSupport.h"

namespace halden::test {

// PKCS #12 containers for the channel, written into a folder of their own. The demo container is the
// built-in default of the record, which the demo scenario's channel accepts.
class ChannelContainers {
  public:
    ChannelContainers();
    ChannelContainers(const ChannelContainers&) = delete;
    ChannelContainers& operator=(const ChannelContainers&) = delete;

    // The built-in container as a file.
    std::string demoFile() const { return m_dir.file("demo.p12"); }
    // The same key and certificate in the legacy format (RC2 and triple DES, a SHA-1 MAC), made by the
    // openssl command, which the default provider alone cannot open.
    std::string legacyFile() const { return m_dir.file("legacy.p12"); }
    // A key and certificate of their own, which no channel of the service has.
    std::string strangerFile() const { return m_dir.file("stranger.p12"); }

    // The password of all three, which is the built-in one.
    static std::string Password();
    // The demo container's base64, as the record holds it.
    static std::string DemoBase64();
    // A file's bytes as standard base64.
    static std::string Base64Of(const std::string& path);

  private:
    TempDir m_dir;
};

}  // namespace halden::test
