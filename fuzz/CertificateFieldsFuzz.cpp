// The certificate viewer's fields, and the certification path it shows, of any DER bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "base/Utf8.h"
#include "credentials/Certificate.h"
#include "credentials/CertificateFields.h"

namespace {

bool IsUpperHex(const std::string& text) {
    return text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// Extension texts keep the bytes the certificate has (an IA5String with bytes past ASCII, say), which the
// window shows with replacement characters; only the names are converted to UTF-8.
void CheckRow(const halden::CertificateDetail& row) {
    FUZZ_CHECK(!row.name.empty());
    FUZZ_CHECK(row.summary.find('\n') == std::string::npos);
}

void CheckHex(const halden::CertificateFields& fields, const char* name, std::size_t length) {
    const halden::CertificateDetail* row = fields.Find(name);
    FUZZ_CHECK(row != nullptr && row->hex && IsUpperHex(row->summary));
    FUZZ_CHECK(length == 0 || row->summary.size() == length);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const halden::CertificateDer der(data, data + size);
    const std::optional<halden::CertificateFields> fields = halden::ReadCertificateFields(der);
    const halden::CertificateChain chain = halden::BuildCertificateChain(der, {der, der});
    if (!fields) {
        return 0;
    }
    // Fields are read only of what the rest of the program takes for a certificate.
    FUZZ_CHECK(halden::Certificate::FromDer(std::string(der.begin(), der.end())));
    FUZZ_CHECK(!chain.certificates.empty() && chain.certificates.front() == der);
    FUZZ_CHECK(chain.certificates.size() <= 3);

    FUZZ_CHECK(halden::platform::IsValidUtf8(fields->issuedTo));
    FUZZ_CHECK(halden::platform::IsValidUtf8(fields->issuedBy));
    FUZZ_CHECK(fields->details.size() >= 10);
    FUZZ_CHECK(fields->details.front().name == "Version");
    for (const halden::CertificateDetail& row : fields->details) {
        CheckRow(row);
    }
    CheckHex(*fields, "Serial number", 0);
    CheckHex(*fields, "SHA-1 thumbprint", 40);
    CheckHex(*fields, "SHA-256 thumbprint", 64);
    (void)fields->ValidityAt(0);
    return 0;
}
