/*
 * The helpers that turn OpenSSL objects into C++ strings are checked on objects built in memory:
 * ASN.1 strings, an X.509 name and a memory BIO. Smart pointers free these objects even when an
 * ASSERT leaves the test early.
 */
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "base/OpenSslPtr.h"
#include "base/OpenSslText.h"

namespace halden {
namespace {

using Asn1StringPtr = std::unique_ptr<ASN1_STRING, OpenSslFree<ASN1_STRING_free>>;
using NamePtr = std::unique_ptr<X509_NAME, OpenSslFree<X509_NAME_free>>;

TEST(OpenSslTextTest, ConvertsEveryStringEncodingToUtf8) {
    struct Case {
        int type;
        std::string bytes;
        std::string utf8;
    };
    const Case cases[] = {
        {V_ASN1_UTF8STRING, "Tr\xE1\xBA\xA7n", "Tr\xE1\xBA\xA7n"},
        {V_ASN1_BMPSTRING, std::string("\x00T\x1E\xA7", 4), "T\xE1\xBA\xA7"},
        {V_ASN1_PRINTABLESTRING, "VN", "VN"},
        {V_ASN1_BMPSTRING, std::string("\x00", 1), ""},  // an odd length is no BMP text
    };
    for (const auto& c : cases) {
        Asn1StringPtr text(ASN1_STRING_type_new(c.type));
        // The length is passed because BMP text holds zero bytes: "T" is 00 54.
        ASSERT_EQ(ASN1_STRING_set(text.get(), c.bytes.data(), static_cast<int>(c.bytes.size())), 1);
        EXPECT_EQ(Asn1StringUtf8(text.get()), c.utf8) << c.type;
    }
}

TEST(OpenSslTextTest, NameDerReadsBackAsTheSameName) {
    NamePtr name(X509_NAME_new());
    // The two -1 values let OpenSSL measure the text and append the entry at the end.
    ASSERT_EQ(X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>("Halden"), -1, -1, 0),
              1);
    const std::string der = NameDer(name.get());
    ASSERT_FALSE(der.empty());
    // d2i_X509_NAME moves this pointer past what it read, so it is kept apart from the string's
    // own data.
    const auto* next = reinterpret_cast<const unsigned char*>(der.data());
    NamePtr back(d2i_X509_NAME(nullptr, &next, static_cast<long>(der.size())));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(X509_NAME_cmp(back.get(), name.get()), 0);
}

TEST(OpenSslTextTest, MemoryBioTextIsWhatWasWritten) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    EXPECT_EQ(MemoryBioText(bio.get()), "");
    // BIO_puts returns the bytes written: 8 + 1 + 8 = 17.
    ASSERT_EQ(BIO_puts(bio.get(), "line one\nline two"), 17);
    EXPECT_EQ(MemoryBioText(bio.get()), "line one\nline two");
}

}  // namespace
}  // namespace halden
