/*
 * Does its work in the constructor: the record's default container is decoded into the folder,
 * then openssl derives the other two from PEM files kept beside them. The files therefore exist as
 * soon as the object does, and a failing openssl command throws out of the constructor with its
 * output in the message. The stranger's key is generated anew for each object, so nothing may
 * depend on its exact bytes.
 */
#include "support/ChannelContainers.h"

#include <stdexcept>

#include "base/Base64.h"
#include "config/ConfigRecord.h"

namespace halden::test {

namespace {

void Run(const std::string& command) {
    std::string output;
    if (RunCommand(command + " 2>&1", &output) != 0) {
        throw std::runtime_error("failed: " + command + "\n" + output);
    }
}

}  // namespace

ChannelContainers::ChannelContainers() {
    // openssl takes the second line of a file named for both passwords: two files then.
    const std::string passwordIn = m_dir.file("password-in");
    const std::string passwordOut = m_dir.file("password-out");
    WriteFileBytes(passwordIn, Password());
    WriteFileBytes(passwordOut, Password());
    WriteFileBytes(demoFile(), DecodeBase64UntilStop(DemoBase64()));
    const std::string pass = " -passin file:" + passwordIn + " -passout file:" + passwordOut;

    const std::string plain = m_dir.file("demo.pem");
    // Two steps, because pkcs12 either unpacks a container to PEM or, with -export, packs one from
    // PEM; -nodes leaves the key unencrypted in between.
    Run("openssl pkcs12 -in " + demoFile() + " -nodes -out " + plain + pass);
    Run("openssl pkcs12 -export -legacy -in " + plain + " -out " + legacyFile() + pass);

    const std::string key = m_dir.file("stranger-key.pem");
    const std::string certificate = m_dir.file("stranger.pem");
    Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=Stranger -keyout " + key + " -out " +
        certificate);
    Run("openssl pkcs12 -export -inkey " + key + " -in " + certificate + " -out " + strangerFile() + pass);
}

std::string ChannelContainers::Password() {
    return ConfigRecord{}.restAPI.channel_p12_pw;
}

std::string ChannelContainers::DemoBase64() {
    return ConfigRecord{}.restAPI.channel_p12_data;
}

std::string ChannelContainers::Base64Of(const std::string& path) {
    return EncodeBase64(ReadFileBytes(path));
}

}  // namespace halden::test
