#pragma once

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/x509.h>

#include <string>

namespace halden {

// An ASN.1 string of any of its encodings (BMP, Universal, Printable, UTF-8...) as UTF-8; empty when it
// cannot be converted.
std::string Asn1StringUtf8(const ASN1_STRING* text);

// The DER bytes of a distinguished name, the form in which two names are compared; empty when it cannot
// be encoded.
std::string NameDer(const X509_NAME* name);

// Whatever has been written to a memory BIO.
std::string MemoryBioText(BIO* bio);

}  // namespace halden
