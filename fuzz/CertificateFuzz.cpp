// Certificates as the service sends them (base64 in a reply) and as stores hold them (DER), with what
// the stores and the credentials page read from them. The first byte picks the form: even, DER; odd,
// base64 text.
#include <cstdint>
#include <optional>
#include <string>

#include "FuzzSupport.h"
#include "base/Base64.h"
#include "base/Utf8.h"
#include "credentials/Certificate.h"

namespace {

bool IsUpperHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

void Check(const halden::Certificate& certificate) {
    const std::string container = halden::MakeContainerName(certificate);
    FUZZ_CHECK(container.size() == 44);
    for (std::size_t i = 0; i < container.size(); ++i) {
        FUZZ_CHECK((i == 8 || i == 13 || i == 18 || i == 23) ? container[i] == '-'
                                                             : IsUpperHex(container[i]));
    }
    const std::string oid = certificate.KeyAlgorithmOid();
    FUZZ_CHECK(oid.find_first_not_of("0123456789.") == std::string::npos);
    FUZZ_CHECK(halden::platform::IsValidUtf8(certificate.SubjectCommonName()));
    FUZZ_CHECK(halden::platform::IsValidUtf8(certificate.IssuerCommonName()));
    (void)certificate.NotAfter();
    (void)certificate.BasicConstraints();
    (void)certificate.SelfIssued();
    FUZZ_CHECK(certificate.PublicKeyBits().size() < certificate.der().size());

    // A certificate travels between the forms without change.
    const std::optional<halden::Certificate> copy =
        halden::Certificate::FromBase64(halden::EncodeBase64(certificate.der()));
    FUZZ_CHECK(copy && copy->der() == certificate.der());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view input = halden::fuzz::Bytes(data + 1, size - 1);
    std::optional<halden::Certificate> certificate;
    if ((data[0] & 1) == 0) {
        certificate = halden::Certificate::FromDer(std::string(input));
        FUZZ_CHECK(!certificate || certificate->der() == input);
    } else {
        const std::optional<std::string> der = halden::DecodeCertificateBase64(input);
        certificate = halden::Certificate::FromBase64(input);
        FUZZ_CHECK(!certificate || (der && certificate->der() == *der));
        if (der) {
            FUZZ_CHECK(!der->empty() && der->size() <= input.size() / 4 * 3);
        }
    }
    if (certificate) {
        Check(*certificate);
    }
    return 0;
}
