// Registration of credential certificates in the stores, CA filing, removal and the sweeps.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "credentials/Certificate.h"
#include "credentials/CertificateStores.h"
#include "credentials/CredentialTestSupport.h"
#include "support/ScriptedUserInterface.h"

namespace halden {
namespace {

using test::StoreScope;
using test::TestCertificates;

// The container name computed apart from the program: the OpenSSL command line prints the public key's
// BIT STRING, whose contents (after the unused-bits octet) are hashed with SHA-1.
std::string ContainerNameByCommandLine(const std::string& der, const test::TempDir& folder) {
    // Works from the encoded certificate through files in folder, overwriting those of an earlier
    // call, so one scratch folder can serve several certificates in turn.
    test::WriteFileBytes(folder.file("cert.der"), der);
    const std::string spki = folder.file("spki.der");
    // The first command extracts the public key as PEM, and the second turns it into the DER
    // structure that is cut up below.
    EXPECT_EQ(test::RunCommand("openssl x509 -inform DER -in " + folder.file("cert.der") +
                               " -noout -pubkey | openssl pkey -pubin -outform DER -out " + spki),
              0);
    std::string listing;
    EXPECT_EQ(test::RunCommand("openssl asn1parse -inform DER -in " + spki, &listing), 0);
    // "   19:d=1  hl=4 l= 271 prim: BIT STRING": offset, header length, content length.
    const std::regex bitString(R"((\d+):d=1\s+hl=(\d+)\s+l=\s*(\d+)\s+prim:\s+BIT STRING)");
    std::smatch match;
    EXPECT_TRUE(std::regex_search(listing, match, bitString)) << listing;
    // For the sample line above, the key starts at 19 + 4 + 1 = 24 and is 271 - 1 = 270 bytes
    // long.
    const std::size_t start = std::stoul(match[1]) + std::stoul(match[2]) + 1;  // past the unused-bits octet
    const std::size_t length = std::stoul(match[3]) - 1;
    test::WriteFileBytes(folder.file("key.bin"), test::ReadFileBytes(spki).substr(start, length));
    std::string digest;
    EXPECT_EQ(test::RunCommand("openssl dgst -sha1 -r " + folder.file("key.bin"), &digest), 0);
    // With -r the digest comes first on the line, so the first 40 characters are the SHA-1 in hex
    // and the file name after it is dropped.
    std::string hex = digest.substr(0, 40);
    for (char& c : hex) {
        c = static_cast<char>(std::toupper(c));
    }
    // Groups of 8, 4, 4, 4 and 20 digits use up all 40, and four dashes bring the name to 44
    // characters.
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) +
           "-" + hex.substr(20);
}

TEST(CertificateStoresTest, RegistrationBindsRsaToTheCspAndEcToTheKsp) {
    StoreScope stores;
    test::ScriptedUserInterface user;
    test::TempDir scratch;
    struct Case {
        const localsvc::IssuedCertificate& issued;
        const char* provider;
        std::uint32_t type;
        std::uint32_t keySpec;
        const char* logged;
    };
    const auto& certificates = TestCertificates::Get();
    // The numbers are the provider type and then the key spec expected in the stored key provider
    // record; the last text must appear in the log.
    const Case cases[] = {
        {certificates.rsa, kCspProviderName, 1, 2, "RSA"},
        {certificates.ec, kKspProviderName, 16, 0xFFFFFFFF, "ECC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.provider);
        std::string container;
        ASSERT_TRUE(RegisterCertificate(TestCertificates::Base64(c.issued.der), container, user));
        // The name is checked against an independent computation, and the pattern below then pins
        // its shape: upper-case hex in five groups.
        EXPECT_EQ(container, ContainerNameByCommandLine(c.issued.der, scratch));
        EXPECT_TRUE(std::regex_match(
            container, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{20}")));

        const auto entries = stores.UserStore("My")->Entries();
        // The entry is found by its certificate bytes, not by position, because the store already
        // holds the RSA entry when the EC one is looked up.
        const auto entry = std::find_if(entries.begin(), entries.end(), [&](const platform::StoreEntry& e) {
            return std::string(e.der.begin(), e.der.end()) == c.issued.der;
        });
        // These two checks must be fatal, since the lines below dereference the iterator and the
        // optional.
        ASSERT_NE(entry, entries.end());
        ASSERT_TRUE(entry->properties.keyProvider);
        EXPECT_EQ(*entry->properties.keyProvider,
                  (platform::KeyProviderInfo{container, c.provider, c.type, 0, c.keySpec}));
        EXPECT_EQ(entry->properties.friendlyName, Certificate::FromDer(c.issued.der)->SubjectCommonName());
        EXPECT_NE(stores.Logs().find(c.logged), std::string::npos);
    }
    // Again: the second add replaces the first.
    std::string container;
    ASSERT_TRUE(RegisterCertificate(TestCertificates::Base64(certificates.rsa.der), container, user));
    // Two entries are the RSA and the EC certificate; a third would mean that the repeated
    // registration added a duplicate.
    EXPECT_EQ(stores.UserStore("My")->Entries().size(), 2u);
    EXPECT_TRUE(user.calls().empty()) << "registration shows nothing";
}

TEST(CertificateStoresTest, TheMachineStoreIsOptional) {
    test::ScriptedUserInterface user;
    std::string container;
    {
        // The inner block ends this scope before the writable one is made, so the two set-ups do
        // not overlap.
        StoreScope refused;  // an ordinary user cannot write the machine's store
        EXPECT_TRUE(
            RegisterCertificate(TestCertificates::Base64(TestCertificates::Get().ec.der), container, user));
        // The log text is matched literally, so a change to the message has to be made here too.
        // Registration still returns true when the machine store is refused.
        EXPECT_NE(refused.Logs().find("Access denie. Can not open system store as LOCAL_MACHINE"),
                  std::string::npos);
    }
    StoreScope writable(true);
    EXPECT_TRUE(
        RegisterCertificate(TestCertificates::Base64(TestCertificates::Get().ec.der), container, user));
    EXPECT_EQ(writable.MachineStore()->Entries().size(), 1u);
}

TEST(CertificateStoresTest, AMissingProviderFailsOnlyTheFirstRegistration) {
    // The second argument leaves the provider out; the first leaves the machine store unwritable,
    // as in the default set-up.
    StoreScope stores(false, false);
    test::ScriptedUserInterface user;
    const std::string base64 = TestCertificates::Base64(TestCertificates::Get().rsa.der);
    std::string container;
    // The same call is made twice with nothing installed in between. The first fails and is logged
    // without showing anything to the user, and the second succeeds.
    EXPECT_FALSE(RegisterCertificate(base64, container, user));
    EXPECT_EQ(container.size(), 44u) << "the container name comes before the check";
    EXPECT_NE(stores.Logs().find("CryptAcquireContext failed. ErrorCode: "), std::string::npos);
    EXPECT_TRUE(user.calls().empty());
    EXPECT_TRUE(RegisterCertificate(base64, container, user));
}

TEST(CertificateStoresTest, ARefusedProviderSignatureIsShownWithTheUpdatePage) {
    StoreScope stores;
    // The provider description has to be in place before registration, which is when the rejected
    // signature is noticed.
    stores.WriteProvider("Type=1\nSignature=rejected\n");
    test::ScriptedUserInterface user;
    std::string container;
    EXPECT_FALSE(
        RegisterCertificate(TestCertificates::Base64(TestCertificates::Get().rsa.der), container, user));
    ASSERT_EQ(user.messages().size(), 1u);
    EXPECT_EQ(user.messages()[0].caption, LookupText(1033, 91));
    // back() checks that opening the page is the last call the user interface received.
    EXPECT_EQ(user.calls().back(), "OpenWebPage(https://update.example/provider)");
}

TEST(CertificateStoresTest, CaCertificatesAreFiledByWhetherTheyIssuedThemselves) {
    StoreScope stores;
    const auto& certificates = TestCertificates::Get();
    // IsCACert does more than answer: a certificate it accepts is also filed in a store, which the
    // entry counts below rely on.
    EXPECT_TRUE(IsCACert(TestCertificates::Base64(certificates.authority.rootDer())));
    EXPECT_TRUE(IsCACert(TestCertificates::Base64(certificates.authority.intermediateDer())));
    EXPECT_FALSE(IsCACert(TestCertificates::Base64(certificates.rsa.der)));  // CA:FALSE
    // Text that cannot be decoded gives false, like an ordinary certificate, and differs only in
    // the log line checked at the end.
    EXPECT_FALSE(IsCACert("not base64 at all!"));
    // The root issued itself and goes to "ROOT"; the intermediate was issued by the root and goes
    // to "CA". The end-user certificate is written nowhere, so "My" stays empty.
    EXPECT_EQ(stores.UserStore("ROOT")->Entries().size(), 1u);
    EXPECT_EQ(stores.UserStore("CA")->Entries().size(), 1u);
    EXPECT_TRUE(stores.UserStore("My")->Entries().empty());
    EXPECT_NE(stores.Logs().find("DEREncode is Invalid {Can not base64 decode}"), std::string::npos);
}

TEST(CertificateStoresTest, RemovalAndSweepsTakeOnlyWhatIsOurs) {
    StoreScope stores;
    test::ScriptedUserInterface user;
    const auto& certificates = TestCertificates::Get();
    const std::string rsa = TestCertificates::Base64(certificates.rsa.der);
    const std::string ec = TestCertificates::Base64(certificates.ec.der);
    std::string container;
    ASSERT_TRUE(RegisterCertificate(rsa, container, user));
    ASSERT_TRUE(RegisterCertificate(ec, container, user));
    // Somebody else's certificate, bound to no provider of ours.
    const std::string otherDer = certificates.authority.rootDer();
    // Added straight to the store with empty properties, so it has no key provider. Both sweeps
    // and the removal have to leave it alone.
    ASSERT_EQ(stores.UserStore("My")->Add({otherDer.begin(), otherDer.end()}, {},
                                          platform::AddDisposition::kReplaceExistingInheritProperties),
              platform::AddResult::kAdded);

    ConfigRecord record;
    record.certStorage.resize(1);
    record.certStorage[0].derEncode = ec;
    // The record lists what to keep. Three entries go in, and the EC credential and the foreign
    // certificate remain.
    SweepStaleCertificates(record);  // keeps the EC credential, drops the RSA one
    EXPECT_EQ(stores.UserStore("My")->Entries().size(), 2u);

    // The stored text with line breaks is not the plain encoding: that entry counts as stale.
    record.certStorage[0].derEncode = ec.substr(0, 10) + "\r\n" + ec.substr(10);
    SweepStaleCertificates(record);
    ASSERT_EQ(stores.UserStore("My")->Entries().size(), 1u);
    // The count alone could hide the wrong survivor, so the bytes confirm that the foreign
    // certificate is the one left.
    EXPECT_EQ(stores.UserStore("My")->Entries()[0].der,
              std::vector<std::uint8_t>(otherDer.begin(), otherDer.end()));

    ASSERT_TRUE(RegisterCertificate(rsa, container, user));
    // Unlike the sweep, removal accepts the text with a line break. The store goes from two
    // entries back to one.
    RemoveCertificate(rsa.substr(0, 20) + "\n" + rsa.substr(20));  // line breaks do not matter here
    EXPECT_EQ(stores.UserStore("My")->Entries().size(), 1u);
}

// Every store as a filing leaves it: certificate and properties by store name and location.
using StoreContents = std::map<std::string, std::map<std::string, platform::CertProperties>>;

// Keyed by certificate bytes, so the order of entries does not affect a comparison. A store
// without entries gets no key at all, which makes the size of the outer map the number of stores
// in use.
StoreContents ContentsOf(const StoreScope& stores) {
    StoreContents contents;
    for (const char* name : {"My", "CA", "ROOT"}) {
        for (const platform::StoreEntry& entry : stores.UserStore(name)->Entries()) {
            contents[std::string("user ") + name][std::string(entry.der.begin(), entry.der.end())] =
                entry.properties;
        }
    }
    for (const platform::StoreEntry& entry : stores.MachineStore()->Entries()) {
        contents["machine My"][std::string(entry.der.begin(), entry.der.end())] = entry.properties;
    }
    return contents;
}

// The chains of a synchronisation filed in one batch leave the stores as filing each certificate on its
// own does: the CA certificates once each, every credential's own with its key provider, in both "My"
// stores, and nothing written for text that is no certificate.
TEST(CertificateStoresTest, AFilingLeavesTheStoresAsOneCertificateAtATime) {
    const auto& certificates = TestCertificates::Get();
    const std::string root = TestCertificates::Base64(certificates.authority.rootDer());
    const std::string intermediate = TestCertificates::Base64(certificates.authority.intermediateDer());
    // The two real chains share their CA certificates, the third is not a certificate at all, and
    // the last repeats the first. Together they cover duplicates within a batch and a failure in
    // the middle of one.
    const std::vector<std::vector<std::string>> chains = {
        {TestCertificates::Base64(certificates.rsa.der), intermediate, root},
        {TestCertificates::Base64(certificates.ec.der), intermediate, root},
        {"not base64 at all!"},
        {TestCertificates::Base64(certificates.rsa.der), intermediate, root},  // the first one again
    };
    test::ScriptedUserInterface user;
    StoreContents oneByOne;
    std::vector<std::string> containers;
    std::vector<bool> registered;
    {
        // The block ends this set of stores before the batch gets its own, so the second run
        // starts from empty stores.
        StoreScope stores(true);
        for (const auto& chain : chains) {
            for (const std::string& certificate : chain) {
                // The call files a CA certificate as a side effect and returns true. Everything
                // else, the undecodable text included, goes on to registration, giving four
                // results in chain order.
                if (!IsCACert(certificate)) {
                    std::string container;
                    registered.push_back(RegisterCertificate(certificate, container, user));
                    containers.push_back(container);
                }
            }
        }
        oneByOne = ContentsOf(stores);
    }
    // The four are the user's "My", "CA" and "ROOT" and the machine's "My". This comes before the
    // lookups below because operator[] would insert a missing store and change the map that is
    // compared later.
    ASSERT_EQ(oneByOne.size(), 4u);
    // The RSA credential was registered twice but is held once, next to the EC one.
    EXPECT_EQ(oneByOne["user My"].size(), 2u);
    EXPECT_EQ(oneByOne["user CA"].size(), 1u);

    StoreScope stores(true);
    std::vector<std::string> batchContainers;
    std::vector<bool> batchRegistered;
    {
        // The block matters: the filing has to be destroyed before the last comparison of the
        // stores, which checks what its end has written.
        CertificateFiling filing;
        for (const auto& chain : chains) {
            for (const std::string& certificate : chain) {
                std::string container;
                const CertificateFiling::Filed filed =
                    filing.FileChainCertificate(certificate, container, user);
                // Skipping authorities here mirrors the IsCACert branch above, so the results of
                // both runs line up index by index.
                if (filed != CertificateFiling::Filed::kAuthority) {
                    batchRegistered.push_back(filed == CertificateFiling::Filed::kRegistered);
                    batchContainers.push_back(container);
                }
            }
        }
        // Filing only collects: the store must still be empty after every chain has been handed
        // over, and Commit does the writing.
        EXPECT_TRUE(stores.UserStore("My")->Entries().empty()) << "written before the commit";
        EXPECT_TRUE(filing.Commit());
        EXPECT_EQ(ContentsOf(stores), oneByOne);
        // Registers the EC certificate once more after the commit, leaving work for the filing's
        // end. Index 1 is the EC result because authorities were skipped, and the name written
        // there must equal the earlier one for the comparison of containers below to hold.
        EXPECT_TRUE(filing.Register(TestCertificates::Base64(certificates.ec.der), batchContainers[1], user));
    }
    EXPECT_EQ(ContentsOf(stores), oneByOne) << "the filing's end commits what is left";
    // Compares success and container name for each certificate that is no authority, so the
    // undecodable text has to give the same outcome in both ways of filing.
    EXPECT_EQ(batchRegistered, registered);
    EXPECT_EQ(batchContainers, containers);
    EXPECT_TRUE(user.calls().empty());
}

}  // namespace
}  // namespace halden
