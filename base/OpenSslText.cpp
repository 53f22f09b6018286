/*
 * Copies results that OpenSSL hands out as raw buffers into std::string, freeing those it
 * allocated for the call.
 */
#include "base/OpenSslText.h"

#include <openssl/crypto.h>

#include <cstddef>

namespace halden {

std::string Asn1StringUtf8(const ASN1_STRING* text) {
    unsigned char* utf8 = nullptr;
    const int size = ASN1_STRING_to_UTF8(&utf8, text);
    if (size < 0) {
        return {};
    }
    std::string out(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(size));
    OPENSSL_free(utf8);
    return out;
}

std::string NameDer(const X509_NAME* name) {
    unsigned char* bytes = nullptr;
    // A null `bytes` makes OpenSSL allocate the buffer; a non-null one would be written into and
    // advanced.
    const int length = i2d_X509_NAME(name, &bytes);
    if (length <= 0) {
        return {};
    }
    std::string der(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    OPENSSL_free(bytes);
    return der;
}

std::string MemoryBioText(BIO* bio) {
    char* data = nullptr;
    // `data` points into the BIO's own buffer, so it is copied and not freed.
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

}  // namespace halden
