// Writes the seeds made of certificates: certificates of the local service's authority in the forms that
// the readers meet (DER, base64 in a reply, store entries), so that the fuzzers start from the real thing.
// Usage: fuzz_make_seeds <fuzz/seeds folder>. The keys are new at every run; the committed seeds are one
// such run.
#include <cpprest/json.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/Base64.h"
#include "platform/CertStoreEntry.h"
#include "tools/localsvc/Pki.h"

namespace {

using halden::localsvc::CertificateAuthority;
using halden::localsvc::KeyKind;
using web::json::value;

constexpr std::time_t kFrom = 1'735'689'600;  // 2025-01-01
constexpr std::time_t kTo = 1'830'297'600;    // 2028-01-01

std::filesystem::path g_root;

void Write(const std::string& target, const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(g_root / target);
    std::ofstream(g_root / target / name, std::ios::binary) << bytes;
}

// DER of the first certificate of PEM text.
std::string FirstDer(const std::string& pem) {
    const std::string begin = "-----BEGIN CERTIFICATE-----";
    const std::size_t start = pem.find(begin) + begin.size();
    return halden::DecodeCertificateBase64(pem.substr(start, pem.find("-----END", start) - start)).value();
}

// Base64 in lines of 64 characters, the way certificates are often pasted.
std::string PemBody(const std::string& der) {
    const std::string text = halden::EncodeBase64(der);
    std::string lines;
    for (std::size_t i = 0; i < text.size(); i += 64) {
        lines += text.substr(i, 64) + "\r\n";
    }
    return lines;
}

std::string Entry(const std::string& der, const halden::platform::CertProperties& properties) {
    return halden::platform::certstore::EncodeEntry({der.begin(), der.end()}, properties);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seeds folder>\n", argv[0]);
        return 2;
    }
    g_root = argv[1];
    const CertificateAuthority authority = CertificateAuthority::Create(KeyKind::kEcP256);
    const std::string ec =
        authority.Issue(KeyKind::kEcP256, "CN=Nguyễn Văn An,O=Halden,C=VN", kFrom, kTo).der;
    const std::string rsa =
        authority.Issue(KeyKind::kRsa2048, "CN=Signer,emailAddress=a@b.vn,C=VN", kFrom, kTo).der;
    const std::string server = FirstDer(
        authority.IssueServerCertificate({"localhost"}, {"127.0.0.1"}, kFrom, kTo).certificateChainPem);

    Write("certificate", "ee-ec.der", '\0' + ec);
    Write("certificate", "root.der", '\0' + authority.rootDer());
    Write("certificate", "ee-rsa.b64", '\1' + PemBody(rsa));
    Write("certificate", "intermediate.b64", '\1' + halden::EncodeBase64(authority.intermediateDer()));

    Write("certificate_fields", "ee-ec.der", ec);
    Write("certificate_fields", "ee-rsa.der", rsa);
    Write("certificate_fields", "root.der", authority.rootDer());
    Write("certificate_fields", "server.der", server);

    halden::platform::CertProperties properties;
    properties.keyProvider = halden::platform::KeyProviderInfo{"0A1B2C3D-0A1B-0A1B-0A1B-0A1B2C3D4E5F6A7B8C9D",
                                                               "Halden Provider", 1, 0, 2};
    properties.friendlyName = "Chữ ký số";
    Write("cert_store_entry", "with-properties.json", Entry(ec, properties));
    Write("cert_store_entry", "bare.json", Entry(authority.rootDer(), {}));
    Write("cert_store_entry", "friendly-name.json", Entry(rsa, {std::nullopt, std::string("Signer")}));

    // A credential's info as the service sends it: the chain in base64, one certificate an element.
    value cert = value::object();
    cert["certificates"] = value::array({value::string(halden::EncodeBase64(ec)),
                                         value::string(halden::EncodeBase64(authority.intermediateDer())),
                                         value::string(halden::EncodeBase64(authority.rootDer()))});
    cert["certificateProfile"] = value::object();
    cert["certificateProfile"]["name"] = value::string("PERS.1D");
    cert["certificateProfile"]["description"] = value::string("Personal, one day");
    cert["status"] = value::string("OPERATED");
    cert["subjectDN"] = value::string("CN=Nguyễn Văn An,O=Halden,C=VN");
    cert["version"] = value::number(3);
    value reply = value::object();
    reply["error"] = value::number(0);
    reply["errorDescription"] = value::string("Successfully");
    reply["responseID"] = value::string("6f1c2b9e");
    reply["cert"] = cert;
    reply["authMode"] = value::string("EXPLICIT/PIN");
    reply["authModes"] = value::array({value::string("EXPLICIT/PIN"), value::string("EXPLICIT/OTP-SMS")});
    reply["multisign"] = value::number(1);
    reply["remainingSigningCounter"] = value::number(100);
    reply["SCAL"] = value::number(2);
    Write("service_reply", "credential-info.json", reply.serialize());
    return 0;
}
