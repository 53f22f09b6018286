/*
 * Exercises a certificate store kept as a folder with one JSON file per certificate, named by its
 * thumbprint, beside a .lock file. Certificates are made on the spot and go in through Add or
 * AddAll; the outcome is then checked in the returned results, in Entries, often read through a
 * second instance, and in the file names left in the folder. The store roots come from machine
 * settings, so these must be in force before a store is opened. Later tests make writes fail, kill
 * a writer or run several processes at once, to show that entries stay whole and that one issuer
 * and serial number keeps one entry.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/x509.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <future>
#include <map>
#include <random>
#include <thread>

#include "base/Base64.h"
#include "base/OpenSslPtr.h"
#include "platform/CertStore.h"
#include "support/SmallDisk.h"
#include "support/TestSupport.h"

namespace halden::platform {
namespace {

constexpr std::time_t kDay = 24 * 60 * 60;
// 2024-01-01 00:00:00 UTC, the start date from which tests shift by kDay to get an earlier or a
// later certificate.
constexpr std::time_t kJanuary2024 = 1704067200;

const KeyProviderInfo kRsaKey{"0123ABCD-4567-89AB-CDEF-0123456789ABCDEF0123", "TARNWELL PELLIN CSP v2.0", 1,
                              0, 2};
// Differs from kRsaKey in container, provider, type and keySpec, so an inherited key can't be
// mistaken for a new one. Its keySpec is the largest 32-bit value, which a signed or narrower
// field would not carry through the file.
const KeyProviderInfo kEcKey{"FEDC0123-4567-89AB-CDEF-0123456789ABCDEF0123", "TARNWELL PELLIN KSP v2.0", 16,
                             0, 0xFFFFFFFF};

// Tests name just the fields they care about. Designated initializers must follow the declaration
// order, so a new field's place here limits how it can be written in the calls.
struct CertificateFields {
    long serial = 1;
    std::time_t notBefore = kJanuary2024;
    std::string subject = "Signer";
    std::string issuer = "Halden Test CA";
};

void SetCommonName(X509_NAME* name, const std::string& commonName) {
    // The first -1 lets OpenSSL measure the string, the second appends the entry at the end of the
    // name, and the 0 puts it in a component of its own.
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
}

// Every certificate is signed by one EC key. ECDSA signatures are randomised, so the same fields made twice
// gives two different certificates with the same issuer and serial number: a re-issue.
std::vector<std::uint8_t> MakeCertificate(const CertificateFields& fields = {}) {
    // Made on the first call and kept for the whole process. The issuer is just a name written
    // into the certificate: nothing here is signed by a key that belongs to that issuer.
    static const PkeyPtr key(EVP_EC_gen("P-256"));
    X509Ptr certificate(X509_new());
    X509_set_version(certificate.get(), X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), fields.serial);
    SetCommonName(X509_get_subject_name(certificate.get()), fields.subject);
    SetCommonName(X509_get_issuer_name(certificate.get()), fields.issuer);
    ASN1_TIME_set(X509_getm_notBefore(certificate.get()), fields.notBefore);
    // The end moves with the start, so a certificate with a later notBefore also has a later
    // notAfter. "Newer" in the tests below is true of both dates.
    ASN1_TIME_set(X509_getm_notAfter(certificate.get()), fields.notBefore + 365 * kDay);
    X509_set_pubkey(certificate.get(), key.get());
    EXPECT_GT(X509_sign(certificate.get(), key.get(), EVP_sha256()), 0);
    unsigned char* bytes = nullptr;
    // Given a null pointer, i2d_X509 allocates the buffer itself, and it has to be released with
    // OPENSSL_free. On failure the length is negative; max turns that into an empty vector.
    const int length = i2d_X509(certificate.get(), &bytes);
    std::vector<std::uint8_t> der(bytes, bytes + std::max(length, 0));
    OPENSSL_free(bytes);
    return der;
}

// Keeps the order of the entries. Tests compare the result with a sorted list, so they also check
// that Entries comes in thumbprint order.
std::vector<std::string> Thumbprints(const std::vector<StoreEntry>& entries) {
    std::vector<std::string> thumbprints;
    for (const StoreEntry& entry : entries) {
        thumbprints.push_back(entry.thumbprint);
    }
    return thumbprints;
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

std::string EntryFile(const std::vector<std::uint8_t>& der) {
    return Thumbprint(der) + ".json";
}

// 07777 keeps the set-user-ID, set-group-ID and sticky bits beside the permissions, so a stray one
// fails the comparison. When stat fails, the zeroed struct gives mode 0.
mode_t ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Both roots in a temporary folder, through the machine settings as an installation would set them.
class CertStoreTest : public ::testing::Test {
  protected:
    std::unique_ptr<CertStore> Open(const std::string& name = "My",
                                    StoreLocation location = StoreLocation::kCurrentUser) {
        int error = 0;
        auto store = CertStore::Open(location, name, &error);
        // ASSERT macros return from the function without a value and can't be used in one that
        // returns a pointer. A failure is recorded here and the null pointer still goes back to
        // the caller.
        EXPECT_NE(store, nullptr) << "errno " << error;
        return store;
    }

    // Must stay declared before m_settings, whose initializer builds both roots from this folder.
    test::TempDir m_dir;
    test::MachineSettingsScope m_settings{std::map<std::string, std::string>{
        {"CertStoreUserRoot", m_dir.file("user")}, {"CertStoreMachineRoot", m_dir.file("machine")}}};
};

// Covers one entry with both properties, including a friendly name beyond ASCII, and one with
// none. The store is empty of matches each time, so both dispositions simply add.
TEST_F(CertStoreTest, AddedCertificatesReadBackWithTheirProperties) {
    const auto authority = MakeCertificate({.serial = 1, .subject = "Halden Test CA"});
    const auto signer = MakeCertificate({.serial = 2});
    const CertProperties properties{kRsaKey, "Nguyễn Văn An"};
    {
        auto store = Open();
        ASSERT_EQ(store->Add(signer, properties, AddDisposition::kReplaceExistingInheritProperties),
                  AddResult::kAdded);
        ASSERT_EQ(store->Add(authority, {}, AddDisposition::kAddNewerInheritProperties), AddResult::kAdded);
        EXPECT_EQ(test::NamesIn(store->folder()), Sorted({".lock", EntryFile(authority), EntryFile(signer)}));
    }

    const auto entries = Open()->Entries();  // another instance, as another process would see them
    // The left side is not sorted here, so this also pins the order in which Entries returns what
    // it read.
    ASSERT_EQ(Thumbprints(entries), Sorted({Thumbprint(authority), Thumbprint(signer)}));
    for (const StoreEntry& entry : entries) {
        const bool isSigner = entry.thumbprint == Thumbprint(signer);
        EXPECT_EQ(entry.der, isSigner ? signer : authority);
        EXPECT_EQ(entry.properties, isSigner ? properties : CertProperties{});
    }
}

TEST_F(CertStoreTest, ThumbprintIsTheUpperCaseSha1OfTheBytes) {
    // The published SHA-1 values for empty input and for "abc". They fix the thumbprint to the raw
    // bytes, with no need for these to be a certificate.
    EXPECT_EQ(Thumbprint({}), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
    EXPECT_EQ(Thumbprint({'a', 'b', 'c'}), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

// Inheritance works per property, not per entry. The second add brings a key and no name, so
// "Signing key" stays; the third brings a name and no key, so kEcKey stays. The size stays 1
// because it is the same certificate each time.
TEST_F(CertStoreTest, ReplacingKeepsThePropertiesTheNewAddDoesNotSet) {
    const auto certificate = MakeCertificate();
    auto store = Open();
    constexpr auto kReplace = AddDisposition::kReplaceExistingInheritProperties;

    ASSERT_EQ(store->Add(certificate, {std::nullopt, "Signing key"}, kReplace), AddResult::kAdded);
    ASSERT_EQ(store->Add(certificate, {kEcKey, std::nullopt}, kReplace), AddResult::kAdded);
    auto entries = store->Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].properties, (CertProperties{kEcKey, "Signing key"}));

    ASSERT_EQ(store->Add(certificate, {std::nullopt, "Renamed"}, kReplace), AddResult::kAdded);
    entries = store->Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].properties, (CertProperties{kEcKey, "Renamed"}));
}

TEST_F(CertStoreTest, AddNewerReplacesOnlyALaterCertificate) {
    struct Case {
        const char* name;
        std::time_t shift;
        AddResult expected;
    };
    // Equal dates count as not newer, so the comparison is strict. The shift is added to
    // notBefore, and MakeCertificate moves notAfter along with it.
    const Case cases[] = {
        {"Older", -kDay, AddResult::kNotNewer},
        {"Equal", 0, AddResult::kNotNewer},
        {"Newer", kDay, AddResult::kAdded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto existing = MakeCertificate({.serial = 5});
        const auto renewed =
            MakeCertificate({.serial = 5, .notBefore = kJanuary2024 + c.shift, .subject = "Renewed"});
        // A store named after the case starts empty, so no case sees the entry of the one before.
        auto store = Open(c.name);
        ASSERT_EQ(store->Add(existing, {std::nullopt, "old"}, AddDisposition::kAddNewerInheritProperties),
                  AddResult::kAdded);

        EXPECT_EQ(store->Add(renewed, {kRsaKey, std::nullopt}, AddDisposition::kAddNewerInheritProperties),
                  c.expected);
        const auto entries = store->Entries();
        ASSERT_EQ(entries.size(), 1u);
        if (c.expected == AddResult::kAdded) {
            EXPECT_EQ(entries[0].der, renewed);
            EXPECT_EQ(entries[0].properties, (CertProperties{kRsaKey, "old"}));
        } else {
            // A refused add changes nothing. The key it brought is not merged into the stored
            // entry, which still has its name and no key.
            EXPECT_EQ(entries[0].der, existing);
            EXPECT_EQ(entries[0].properties, (CertProperties{std::nullopt, "old"}));
        }
    }
}

// A certificate added once is not parsed again: what its next adds match must be the same as on its first.
TEST_F(CertStoreTest, ACertificateSeenBeforeMatchesAsOnItsFirstAdd) {
    const auto older = MakeCertificate({.serial = 9, .notBefore = kJanuary2024 - kDay});
    const auto renewed = MakeCertificate({.serial = 9, .subject = "Renewed"});
    const auto newer = MakeCertificate({.serial = 9, .notBefore = kJanuary2024 + kDay});
    constexpr auto kNewer = AddDisposition::kAddNewerInheritProperties;
    // Adding `renewed` to an unrelated store first is what makes the two adds below repeats. They
    // must still find the entry with serial 9 and compare dates properly: against one a day older
    // it wins and inherits "old", against one a day newer it loses.
    ASSERT_EQ(Open("first")->Add(renewed, {}, kNewer), AddResult::kAdded);

    auto replaced = Open("holds an older one");
    ASSERT_EQ(replaced->Add(older, {std::nullopt, "old"}, kNewer), AddResult::kAdded);
    EXPECT_EQ(replaced->Add(renewed, {}, kNewer), AddResult::kAdded);
    ASSERT_EQ(replaced->Entries().size(), 1u);
    EXPECT_EQ(replaced->Entries()[0].der, renewed);
    EXPECT_EQ(replaced->Entries()[0].properties.friendlyName, "old");

    auto kept = Open("holds a newer one");
    ASSERT_EQ(kept->Add(newer, {}, kNewer), AddResult::kAdded);
    EXPECT_EQ(kept->Add(renewed, {}, kNewer), AddResult::kNotNewer);
    ASSERT_EQ(kept->Entries().size(), 1u);
    EXPECT_EQ(kept->Entries()[0].der, newer);
}

TEST_F(CertStoreTest, ReissuedCertificateTakesThePlaceOfTheOldOne) {
    const auto original = MakeCertificate({.serial = 7});
    const auto reissued = MakeCertificate({.serial = 7, .subject = "Signer, re-issued"});
    const auto otherSerial = MakeCertificate({.serial = 8});
    const auto otherIssuer = MakeCertificate({.serial = 7, .issuer = "Another CA"});
    // Different thumbprints mean different file names, so the old file has to be removed and not
    // just overwritten.
    ASSERT_NE(Thumbprint(original), Thumbprint(reissued));
    auto store = Open();
    constexpr auto kReplace = AddDisposition::kReplaceExistingInheritProperties;
    ASSERT_EQ(store->Add(original, {kRsaKey, "Signing key"}, kReplace), AddResult::kAdded);
    // Each of these two shares one half of the identity with the original, the issuer or the
    // serial number. Both must survive the re-issue, because a match needs both halves.
    ASSERT_EQ(store->Add(otherSerial, {}, kReplace), AddResult::kAdded);
    ASSERT_EQ(store->Add(otherIssuer, {}, kReplace), AddResult::kAdded);

    // The re-issue brings no properties, so the key and the name checked below can have come from
    // the replaced entry alone.
    ASSERT_EQ(store->Add(reissued, {}, kReplace), AddResult::kAdded);

    EXPECT_EQ(test::NamesIn(store->folder()),
              Sorted({".lock", EntryFile(reissued), EntryFile(otherSerial), EntryFile(otherIssuer)}));
    for (const StoreEntry& entry : store->Entries()) {
        if (entry.thumbprint == Thumbprint(reissued)) {
            EXPECT_EQ(entry.properties, (CertProperties{kRsaKey, "Signing key"}));
        }
    }
}

// Subject and validity play no part in the comparison; a change in either the issuer or the serial
// number is enough to tell two certificates apart.
TEST_F(CertStoreTest, SameIssuerAndSerialComparesIssuerNameAndSerialNumber) {
    const auto certificate = MakeCertificate({.serial = 3});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> other;
        bool same;
    };
    const Case cases[] = {
        {"itself", certificate, true},
        {"re-issued with another subject and validity",
         MakeCertificate({.serial = 3, .notBefore = kJanuary2024 + kDay, .subject = "Other"}), true},
        {"another serial number", MakeCertificate({.serial = 4}), false},
        {"another issuer", MakeCertificate({.serial = 3, .issuer = "Another CA"}), false},
        {"not a certificate", {0x30, 0x03, 0x02, 0x01, 0x03}, false},
    };
    for (const Case& c : cases) {
        // Asked in both orders, so that bytes which are not a certificate give false on either
        // side.
        EXPECT_EQ(SameIssuerAndSerial(certificate, c.other), c.same) << c.name;
        EXPECT_EQ(SameIssuerAndSerial(c.other, certificate), c.same) << c.name;
    }
}

TEST_F(CertStoreTest, InvalidCertificatesAreRefused) {
    // One byte too few and one byte too many: the certificate has to fill the given bytes exactly.
    // A parser that stops at the end of the structure would accept the second.
    auto truncated = MakeCertificate();
    truncated.pop_back();
    auto trailing = MakeCertificate();
    trailing.push_back(0);
    const std::vector<std::uint8_t> cases[] = {{}, {'n', 'o', 't', ' ', 'D', 'E', 'R'}, truncated, trailing};
    auto store = Open();
    for (const auto& der : cases) {
        EXPECT_EQ(store->Add(der, {std::nullopt, "x"}, AddDisposition::kReplaceExistingInheritProperties),
                  AddResult::kInvalidCertificate)
            << der.size() << " bytes";
    }
    // Refused input leaves no file behind, not even a temporary one.
    EXPECT_EQ(test::NamesIn(store->folder()), std::vector<std::string>{".lock"});
}

TEST_F(CertStoreTest, DeleteRemovesTheEntryFile) {
    const auto kept = MakeCertificate({.serial = 1});
    const auto deleted = MakeCertificate({.serial = 2});
    auto store = Open();
    ASSERT_EQ(store->Add(kept, {}, AddDisposition::kReplaceExistingInheritProperties), AddResult::kAdded);
    ASSERT_EQ(store->Add(deleted, {}, AddDisposition::kReplaceExistingInheritProperties), AddResult::kAdded);
    // File names use upper-case digits. Deleting by the lower-case form has to reach the same file
    // on a case-sensitive file system.
    std::string lowerCase = Thumbprint(deleted);
    std::transform(lowerCase.begin(), lowerCase.end(), lowerCase.begin(), ::tolower);

    EXPECT_TRUE(store->Delete(lowerCase));
    EXPECT_TRUE(store->Delete(Thumbprint(deleted))) << "a missing entry is deleted already";
    // A well-formed thumbprint without an entry counts as deleted, but a string that is no
    // thumbprint gives false. The first of these would otherwise lead out of the store's folder.
    for (const std::string& notAThumbprint :
         {std::string("../../.lock"), std::string("ABC"), std::string()}) {
        EXPECT_FALSE(store->Delete(notAThumbprint)) << notAThumbprint;
    }
    EXPECT_EQ(test::NamesIn(store->folder()), Sorted({".lock", EntryFile(kept)}));
}

TEST_F(CertStoreTest, UnreadableEntryFilesAreSkippedAndUnknownMembersIgnored) {
    struct Case {
        const char* name;
        std::string content;  // "$" stands for the base64 of the file's own certificate
        bool wrongFileName = false;
    };
    // Left open after keySpec, so that each use adds its own number and closing braces. 4294967296
    // is one more than 32 bits can hold and spoils the entry; 4294967295, used for the good entry
    // further down, is the largest that fits.
    const std::string keyProvider =
        R"("keyProvider":{"containerName":"C","providerName":"P","providerType":1,"flags":0,"keySpec":)";
    const Case cases[] = {
        {"empty", ""},
        {"cut short", R"({"version":1,"certificate":"$")"},
        {"not an object", R"(["$"])"},
        {"no version", R"({"certificate":"$"})"},
        {"unknown version", R"({"version":2,"certificate":"$"})"},
        {"certificate not base64", R"({"version":1,"certificate":"$!"})"},
        {"certificate not DER", R"({"version":1,"certificate":"AAAA"})"},
        {"key provider incomplete", R"({"version":1,"certificate":"$","keyProvider":{"containerName":"C"}})"},
        {"keySpec beyond 32 bits", R"({"version":1,"certificate":"$",)" + keyProvider + "4294967296}}"},
        {"friendly name not text", R"({"version":1,"certificate":"$","friendlyName":5})"},
        // The JSON library throws std::range_error, not json_exception, for a surrogate escape without its
        // pair: it used to leave every reader of the store.
        {"unpaired surrogate escape", R"({"version":1,"certificate":"$","friendlyName":"\ud800\ud800"})"},
        {"under another certificate's thumbprint", R"({"version":1,"certificate":"$"})", true},
    };
    auto store = Open();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Serial numbers from 100 up keep the broken entries from matching each other or the good
        // one, so each is skipped for its own fault.
        const auto der = MakeCertificate({.serial = static_cast<long>(100 + i)});
        std::string content = cases[i].content;
        // Puts in the real certificate where the case asks for one. "$!" thus becomes valid base64
        // followed by a character that is not, while a case without the sign is written as it
        // stands.
        if (const auto dollar = content.find('$'); dollar != std::string::npos) {
            content.replace(dollar, 1, EncodeBase64(std::string(der.begin(), der.end())));
        }
        // The name normally fits the certificate, so a wrong name can't be why the entry is
        // skipped. In the last case the content is fine and the name alone is wrong.
        const auto name = cases[i].wrongFileName ? EntryFile(MakeCertificate()) : EntryFile(der);
        test::WriteFileBytes(store->folder() + "/" + name, content);
    }
    const auto good = MakeCertificate({.serial = 1});
    // Has a member that the expected properties know nothing of at each level, "addedBy" in the
    // entry and "storage" in the key provider. Both are ignored, and everything else must read
    // back.
    test::WriteFileBytes(store->folder() + "/" + EntryFile(good),
                         R"({"version":1,"certificate":")" +
                             EncodeBase64(std::string(good.begin(), good.end())) +
                             R"(","addedBy":"a later manager","friendlyName":"Kept",)" + keyProvider +
                             R"(4294967295,"storage":"hardware"}})");
    test::WriteFileBytes(store->folder() + "/notes.txt", "not an entry");

    const auto entries = store->Entries();
    ASSERT_EQ(Thumbprints(entries), std::vector<std::string>{Thumbprint(good)});
    EXPECT_EQ(entries[0].properties, (CertProperties{KeyProviderInfo{"C", "P", 1, 0, 0xFFFFFFFF}, "Kept"}));

    // A writer looks for matches among the same files, so it too must get past the broken ones.
    const auto added = MakeCertificate({.serial = 2});
    EXPECT_EQ(store->Add(added, {}, AddDisposition::kAddNewerInheritProperties), AddResult::kAdded);
    EXPECT_EQ(store->Entries().size(), 2u);
}

TEST_F(CertStoreTest, AFifoAmongTheEntriesBlocksNeitherReadersNorWriters) {
    auto store = Open();
    const auto kept = MakeCertificate({.serial = 1});
    ASSERT_EQ(store->Add(kept, {kRsaKey, "Kept"}, AddDisposition::kAddNewerInheritProperties),
              AddResult::kAdded);
    // The name is that of a proper entry, so the store can't pass the FIFO over by its name as it
    // does notes.txt.
    const auto fifoName = EntryFile(MakeCertificate({.serial = 2}));
    ASSERT_EQ(mkfifo((store->folder() + "/" + fifoName).c_str(), 0600), 0);

    // Each step would wait for a writer to open the FIFO if the entry were opened as a file is.
    auto steps = std::async(std::launch::async, [&] {
        EXPECT_EQ(Thumbprints(store->Entries()), std::vector<std::string>{Thumbprint(kept)});
        const auto added = MakeCertificate({.serial = 3});
        EXPECT_EQ(store->Add(added, {}, AddDisposition::kAddNewerInheritProperties), AddResult::kAdded);
        EXPECT_EQ(Thumbprints(store->Entries()), Sorted({Thumbprint(kept), Thumbprint(added)}));
    });
    // Taken before the loop below starts to free blocked opens, so a store that finished just
    // through that help still fails the test.
    const bool finished = steps.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    // Writers that come and leave let each blocked open go, so that a failing test still ends.
    while (steps.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        // A non-blocking open for writing succeeds while a reader is waiting and fails with ENXIO
        // when none is. In the second case close gets -1, which merely returns an error.
        close(open((store->folder() + "/" + fifoName).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    }
    steps.get();
    EXPECT_TRUE(finished) << "the store blocked on the FIFO";
}

TEST_F(CertStoreTest, WritesCutShortAreClearedByTheNextWriter) {
    auto store = Open();
    const std::string entry = EntryFile(MakeCertificate({.serial = 1}));
    // The three shapes of leftover that a writer clears: the entry name with a six-character
    // suffix, with .staged, and with both. The entry itself is not in the store, so a leftover
    // needs no finished file beside it to be recognised.
    const std::vector<std::string> stale = {entry + ".a1B2c3", entry + ".staged", entry + ".staged.Zz9Yy8"};
    for (const std::string& name : stale) {
        test::WriteFileBytes(store->folder() + "/" + name, "half an entry");
    }
    // Near misses that must stay: a base name that is no entry, a suffix of five characters, a
    // base name too short for a thumbprint, and a suffix that is neither six characters long nor
    // .staged.
    const std::vector<std::string> others = {"notes.txt.a1B2c3", entry + ".a1B2c", "ABC.json.a1B2c3",
                                             entry + ".old"};
    for (const std::string& name : others) {
        test::WriteFileBytes(store->folder() + "/" + name, "not ours to remove");
    }

    const auto added = MakeCertificate({.serial = 2});
    // The cleaning is seen through an ordinary Add; nothing else is called to trigger it.
    ASSERT_EQ(store->Add(added, {}, AddDisposition::kAddNewerInheritProperties), AddResult::kAdded);
    std::vector<std::string> expected = others;
    expected.push_back(".lock");
    expected.push_back(EntryFile(added));
    EXPECT_EQ(test::NamesIn(store->folder()), Sorted(expected));
}

TEST(CertStoreLocationTest, StoresLiveUnderTheDataHomeOrWhereTheMachineSettingsSay) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> settings;
        std::map<std::string, std::string> environment;
        StoreLocation location;
        std::string store;
        std::string folder;
    };
    const std::map<std::string, std::string> home{{"HOME", "/home/an"}};
    // A root setting is followed directly by the store name, while the data home gets
    // halden-manager/certstores in between. "my" is turned into "My" because it names a system
    // store, so both spellings share one folder; "Trust" keeps the case it was given in.
    const Case cases[] = {
        {"data home",
         {},
         {{"XDG_DATA_HOME", "/data"}},
         StoreLocation::kCurrentUser,
         "My",
         "/data/halden-manager/certstores/My"},
        {"no data home",
         {},
         home,
         StoreLocation::kCurrentUser,
         "CA",
         "/home/an/.local/share/halden-manager/certstores/CA"},
        {"relative data home is ignored",
         {},
         {{"HOME", "/home/an"}, {"XDG_DATA_HOME", "data"}},
         StoreLocation::kCurrentUser,
         "ROOT",
         "/home/an/.local/share/halden-manager/certstores/ROOT"},
        {"user root setting",
         {{"CertStoreUserRoot", "/srv/user"}},
         home,
         StoreLocation::kCurrentUser,
         "My",
         "/srv/user/My"},
        {"machine default",
         {},
         home,
         StoreLocation::kLocalMachine,
         "ROOT",
         "/var/lib/halden-manager/certstores/ROOT"},
        {"machine root setting",
         {{"CertStoreMachineRoot", "/srv/machine"}},
         home,
         StoreLocation::kLocalMachine,
         "CA",
         "/srv/machine/CA"},
        {"system store names in any case",
         {},
         home,
         StoreLocation::kLocalMachine,
         "my",
         "/var/lib/halden-manager/certstores/My"},
        {"other names as given",
         {},
         home,
         StoreLocation::kLocalMachine,
         "Trust",
         "/var/lib/halden-manager/certstores/Trust"},
    };
    for (const Case& c : cases) {
        test::MachineSettingsScope settings(c.settings);
        // XDG_DATA_HOME is named apart from the case's own values because the cases without it
        // must not depend on the one the tests are run with.
        test::EnvironmentScope environment({"XDG_DATA_HOME"}, c.environment);
        EXPECT_EQ(CertStore::Folder(c.location, c.store), c.folder) << c.name;
    }
    // A store name becomes one path component, so an empty name, a dot name or one with a slash is
    // refused. Folder says so with an empty string, Open with a null store and EINVAL.
    for (const char* refused : {"", ".", "..", "../My", "My/..", "a/b"}) {
        EXPECT_EQ(CertStore::Folder(StoreLocation::kCurrentUser, refused), "") << refused;
        int error = 0;
        EXPECT_EQ(CertStore::Open(StoreLocation::kCurrentUser, refused, &error), nullptr) << refused;
        EXPECT_EQ(error, EINVAL) << refused;
    }
}

TEST_F(CertStoreTest, FilesAreOnlyAsOpenAsTheLocationNeeds) {
    struct Case {
        StoreLocation location;
        const char* root;
        mode_t folderMode;
        mode_t fileMode;
    };
    // A user's store is closed to everyone else. The machine store can be read by every account
    // but written by its owner alone.
    const Case cases[] = {
        {StoreLocation::kCurrentUser, "user", 0700, 0600},
        {StoreLocation::kLocalMachine, "machine", 0755, 0644},
    };
    // Under this mask 0755 passed to mkdir would give 0700, and 0644 passed to open would give
    // 0600. The machine case therefore passes only if the store sets the modes itself.
    const mode_t previousMask = umask(077);  // the modes must not depend on the umask
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        const auto certificate = MakeCertificate();
        auto store = Open("My", c.location);
        ASSERT_NE(store, nullptr);
        ASSERT_EQ(store->Add(certificate, {}, AddDisposition::kReplaceExistingInheritProperties),
                  AddResult::kAdded);
        EXPECT_EQ(store->folder(), m_dir.file(c.root) + "/My");
        // Opening a store makes its root as well as its own folder, and both must get the mode of
        // the location.
        EXPECT_EQ(ModeOf(m_dir.file(c.root)), c.folderMode);
        EXPECT_EQ(ModeOf(store->folder()), c.folderMode);
        EXPECT_EQ(ModeOf(store->folder() + "/.lock"), c.fileMode);
        EXPECT_EQ(ModeOf(store->folder() + "/" + EntryFile(certificate)), c.fileMode);
        EXPECT_EQ(test::NamesIn(store->folder()), Sorted({".lock", EntryFile(certificate)}));
    }
    // The umask belongs to the whole process, so the tests that run after this one need the old
    // value back.
    umask(previousMask);
}

TEST(CertStoreOpenTest, NoStoreWhereItsFolderCannotBeMade) {
    test::TempDir dir;
    test::WriteFileBytes(dir.file("file"), "a file, not a folder");
    // The two cases fail at different levels. For the machine store the root itself is a file; for
    // the user store the root is fine, but a file sits where the CA folder should be.
    test::MachineSettingsScope settings(
        {{"CertStoreUserRoot", dir.path()}, {"CertStoreMachineRoot", dir.file("file")}});
    test::WriteFileBytes(dir.file("CA"), "a file where the store folder would be");

    for (const auto& [location, name] :
         {std::pair{StoreLocation::kLocalMachine, "My"}, std::pair{StoreLocation::kCurrentUser, "CA"}}) {
        int error = 0;
        EXPECT_EQ(CertStore::Open(location, name, &error), nullptr) << name;
        // mkdir on a path taken by a file reports EEXIST, so the store has to find out what is
        // there to answer ENOTDIR in the second case.
        EXPECT_EQ(error, ENOTDIR) << name;
    }
}

TEST_F(CertStoreTest, AFailedWriteLeavesThePreviousEntry) {
    for (const StoreLocation location : {StoreLocation::kCurrentUser, StoreLocation::kLocalMachine}) {
        const auto previous = MakeCertificate({.serial = 9});
        const auto reissued = MakeCertificate({.serial = 9, .subject = "Re-issued"});
        auto store = Open("My", location);
        ASSERT_EQ(
            store->Add(previous, {std::nullopt, "old"}, AddDisposition::kReplaceExistingInheritProperties),
            AddResult::kAdded);
        const std::string previousFile = store->folder() + "/" + EntryFile(previous);
        const std::string before = test::ReadFileBytes(previousFile);

        // A file-size limit makes the write fail the way a full disk does.
        rlimit original{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &original), 0);
        // By default SIGXFSZ ends the process that writes past the limit. When it is ignored, the
        // write fails with EFBIG and the store can report it.
        const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
        rlimit small = original;
        // Lowers the soft limit and leaves the hard one, so that the process may raise it again
        // afterwards. The name of 8000 characters alone is longer than the 4096 bytes allowed.
        small.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const AddResult result = store->Add(reissued, {std::nullopt, std::string(8000, 'n')},
                                            AddDisposition::kReplaceExistingInheritProperties);
        // Put back before any check, since the limit holds for every file the process writes, a
        // log of the test run included.
        setrlimit(RLIMIT_FSIZE, &original);
        signal(SIGXFSZ, oldHandler);

        EXPECT_EQ(result, AddResult::kWriteFailed);
        EXPECT_EQ(test::ReadFileBytes(previousFile), before);
        EXPECT_EQ(Thumbprints(store->Entries()), std::vector<std::string>{Thumbprint(previous)});
        // The list has neither the new entry nor a partly written temporary file.
        EXPECT_EQ(test::NamesIn(store->folder()), Sorted({".lock", EntryFile(previous)}));
        // The store is still usable after the failure: an ordinary delete goes through.
        ASSERT_TRUE(store->Delete(Thumbprint(previous)));
    }
}

// The same on a real full disk: the failure is reported, the previous entry stays as it was, nothing is
// left beside it, and with room again the add goes through.
TEST(CertStoreFullDiskTest, AFailedAddLeavesThePreviousEntry) {
    // A small file system of its own lets the test run out of space without filling the machine's
    // disk. Where none can be had, the test is skipped with the reason.
    test::SmallDisk disk(256 * 1024);
    if (!disk.available()) {
        GTEST_SKIP() << disk.reason();
    }
    const test::MachineSettingsScope settings(
        {{"CertStoreUserRoot", disk.file("user")}, {"CertStoreMachineRoot", disk.file("machine")}});
    const auto previous = MakeCertificate({.serial = 9});
    const auto reissued = MakeCertificate({.serial = 9, .subject = "Re-issued"});
    int error = 0;
    auto store = CertStore::Open(StoreLocation::kCurrentUser, "My", &error);
    ASSERT_NE(store, nullptr) << "errno " << error;
    ASSERT_EQ(store->Add(previous, {std::nullopt, "old"}, AddDisposition::kReplaceExistingInheritProperties),
              AddResult::kAdded);
    const std::string previousFile = store->folder() + "/" + EntryFile(previous);
    const std::string before = test::ReadFileBytes(previousFile);
    ASSERT_TRUE(disk.Fill(4096));

    // Far larger than the previous entry, and more than the filled disk can take. The same
    // properties are used for the add that succeeds at the end, so free space is the sole
    // difference between the two.
    const CertProperties large{std::nullopt, std::string(16000, 'n')};
    EXPECT_EQ(store->Add(reissued, large, AddDisposition::kReplaceExistingInheritProperties),
              AddResult::kWriteFailed);
    EXPECT_EQ(test::ReadFileBytes(previousFile), before);
    EXPECT_EQ(Thumbprints(store->Entries()), std::vector<std::string>{Thumbprint(previous)});
    EXPECT_EQ(test::NamesIn(store->folder()), Sorted({".lock", EntryFile(previous)}));

    // Removing the filler gives the space back. The same store instance is used on, so the failed
    // add must not have left it holding the lock or in a broken state.
    std::filesystem::remove(disk.file(".filler"));
    EXPECT_EQ(store->Add(reissued, large, AddDisposition::kReplaceExistingInheritProperties),
              AddResult::kAdded);
    EXPECT_EQ(Thumbprints(store->Entries()), std::vector<std::string>{Thumbprint(reissued)});
}

TEST_F(CertStoreTest, WritersInSeveralProcessesLoseNothing) {
    // Every writer adds a certificate of its own and its own re-issue of each shared serial number. Without
    // the store lock two writers could both find no match and both add: two entries for one serial.
    constexpr int kWriters = 4;
    constexpr int kSharedSerials = 8;
    // Indexed by writer, then by certificate: place 0 is the writer's own, places 1 to 8 are its
    // re-issues of the shared serial numbers. All are made before the fork, so the parent can
    // compare with what the children added.
    std::vector<std::vector<std::vector<std::uint8_t>>> certificates(kWriters);
    for (int writer = 0; writer < kWriters; ++writer) {
        const std::string subject = "Writer " + std::to_string(writer);
        certificates[writer].push_back(MakeCertificate({.serial = 100 + writer, .subject = subject}));
        for (int serial = 0; serial < kSharedSerials; ++serial) {
            certificates[writer].push_back(MakeCertificate({.serial = 200 + serial, .subject = subject}));
        }
    }
    // Opening the store once makes its folder before the children start, so they compete for the
    // entries and not for the folder.
    const std::string folder = Open()->folder();

    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> children;
    for (int writer = 0; writer < kWriters; ++writer) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A read on the pipe ends once every copy of the write end is closed. Each child must
            // therefore drop its inherited copy, or it would wait for itself.
            close(start[1]);
            char byte = 0;
            (void)!read(start[0], &byte, 1);  // all start together when the parent closes the pipe
            auto store = CertStore::Open(StoreLocation::kCurrentUser, "My");
            bool allAdded = store != nullptr;
            for (const auto& der : certificates[writer]) {
                // After a failure the remaining adds are skipped, and a store that did not open is
                // never used. The exit code carries the outcome, since the parent can't see a
                // check that fails in the child.
                allAdded = allAdded &&
                           store->Add(der, {std::nullopt, "w"},
                                      AddDisposition::kReplaceExistingInheritProperties) == AddResult::kAdded;
            }
            // _exit runs no destructors and no exit handlers. A normal return would let the child
            // carry on as a second test run and clean up the temporary folder the others are
            // using.
            _exit(allAdded ? 0 : 1);
        }
        children.push_back(child);
    }
    close(start[0]);
    // Closing the parent's write end is the starting signal.
    close(start[1]);
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    const auto entries = Open()->Entries();
    // Four own certificates and eight shared serial numbers make 12 entries, out of 36 adds.
    EXPECT_EQ(entries.size(), static_cast<std::size_t>(kWriters + kSharedSerials));
    for (int writer = 0; writer < kWriters; ++writer) {
        EXPECT_TRUE(
            std::any_of(entries.begin(), entries.end(),
                        [&](const StoreEntry& entry) { return entry.der == certificates[writer][0]; }))
            << "writer " << writer;
    }
    for (int serial = 1; serial <= kSharedSerials; ++serial) {
        EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                                [&](const StoreEntry& entry) {
                                    // Which writer came last is left to chance. Writer 0's
                                    // certificate stands for its serial number here, and any
                                    // writer's re-issue matches it.
                                    return SameIssuerAndSerial(entry.der, certificates[0][serial]);
                                }),
                  1)
            << "shared serial " << serial;
    }
    // The one extra name is .lock; a higher count would mean a leftover temporary file.
    EXPECT_EQ(test::NamesIn(folder).size(), entries.size() + 1) << "only the entries and the lock file";
}

// A batch answers and leaves the store as the same adds one after the other would, also when
// certificates of the batch match each other or an entry already there.
TEST_F(CertStoreTest, ABatchActsAsItsAddsInTurn) {
    constexpr auto kReplace = AddDisposition::kReplaceExistingInheritProperties;
    constexpr auto kNewer = AddDisposition::kAddNewerInheritProperties;
    // The first four certificates share serial number 40, so each can replace another. `reissue`
    // has the same dates as `stored`; the other two start one and two days later.
    const auto stored = MakeCertificate({.serial = 40});
    const auto reissue = MakeCertificate({.serial = 40, .subject = "Re-issued"});
    const auto newer = MakeCertificate({.serial = 40, .notBefore = kJanuary2024 + kDay});
    const auto newest = MakeCertificate({.serial = 40, .notBefore = kJanuary2024 + 2 * kDay});
    const auto other = MakeCertificate({.serial = 41});
    const std::vector<std::uint8_t> invalid = {'n', 'o'};
    struct Case {
        const char* name;
        std::vector<StoreAddition> batch;
        std::vector<AddResult> results;
        // What the store holds after it, by certificate; every other certificate is gone.
        std::vector<std::pair<std::vector<std::uint8_t>, CertProperties>> entries;
    };
    // Each case starts with `stored`, named "stored". In the second, `reissue` brings kEcKey and
    // inherits that name, then `newer` inherits the key and sets the name "newer". The result has
    // a property from an entry that was never the final one, so inheritance must follow the batch
    // step by step and not just look at the folder.
    const Case cases[] = {
        {"a re-issue replaces the stored one and inherits its name",
         {{reissue, {kEcKey, std::nullopt}, kReplace}},
         {AddResult::kAdded},
         {{reissue, {kEcKey, "stored"}}}},
        {"two matching each other: the second replaces the first, which had replaced the stored one",
         {{reissue, {kEcKey, std::nullopt}, kReplace}, {newer, {std::nullopt, "newer"}, kReplace}},
         {AddResult::kAdded, AddResult::kAdded},
         {{newer, {kEcKey, "newer"}}}},
        {"newer only: the second is measured against the first of the batch",
         {{newest, {}, kNewer}, {newer, {}, kNewer}},
         {AddResult::kAdded, AddResult::kNotNewer},
         {{newest, {std::nullopt, "stored"}}}},
        {"newer only, in rising order: each replaces the one before",
         {{newer, {}, kNewer}, {newest, {kRsaKey, std::nullopt}, kNewer}},
         {AddResult::kAdded, AddResult::kAdded},
         {{newest, {kRsaKey, "stored"}}}},
        {"the same certificate twice with newer only: the second is not newer",
         {{other, {}, kNewer}, {other, {std::nullopt, "again"}, kNewer}},
         {AddResult::kAdded, AddResult::kNotNewer},
         {{stored, {std::nullopt, "stored"}}, {other, {}}}},
        {"the stored one again: unchanged, a later re-issue still inherits",
         {{stored, {}, kReplace}, {invalid, {}, kReplace}, {reissue, {}, kReplace}},
         {AddResult::kAdded, AddResult::kInvalidCertificate, AddResult::kAdded},
         {{reissue, {std::nullopt, "stored"}}}},
        {"an add replaced within the batch is never written, one that replaces it back is",
         {{reissue, {}, kReplace}, {stored, {kRsaKey, std::nullopt}, kReplace}},
         {AddResult::kAdded, AddResult::kAdded},
         {{stored, {kRsaKey, "stored"}}}},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The number gives each case a store of its own; the case text would not do as a folder
        // name in the same handy way.
        auto store = Open("batch " + std::to_string(++number));
        ASSERT_EQ(store->Add(stored, {std::nullopt, "stored"}, kReplace), AddResult::kAdded);

        EXPECT_EQ(store->AddAll(c.batch), c.results);

        std::vector<std::string> expectedNames = {".lock"};
        // Keyed by thumbprint, so a case may list its entries in any order. Comparing whole maps
        // also catches an entry that should be gone.
        std::map<std::string, CertProperties> expected;
        for (const auto& [der, properties] : c.entries) {
            expected[Thumbprint(der)] = properties;
            expectedNames.push_back(EntryFile(der));
        }
        std::map<std::string, CertProperties> actual;
        // Opened anew under the last part of its path, so the entries come from the files and not
        // from anything the first instance may hold.
        for (const StoreEntry& entry :
             Open(store->folder().substr(store->folder().rfind('/') + 1))->Entries()) {
            actual[entry.thumbprint] = entry.properties;
        }
        EXPECT_EQ(actual, expected);
        EXPECT_EQ(test::NamesIn(store->folder()), Sorted(expectedNames)) << "no file of the batch left over";
    }
}

TEST_F(CertStoreTest, ABatchThatCannotBeWrittenLosesNothing) {
    const auto previous = MakeCertificate({.serial = 12});
    const auto reissued = MakeCertificate({.serial = 12, .subject = "Re-issued"});
    const auto fresh = MakeCertificate({.serial = 13});
    auto store = Open("My", StoreLocation::kLocalMachine);
    ASSERT_EQ(store->Add(previous, {std::nullopt, "old"}, AddDisposition::kReplaceExistingInheritProperties),
              AddResult::kAdded);
    const std::string before = test::ReadFileBytes(store->folder() + "/" + EntryFile(previous));

    // The second entry is too large for the file-size limit, as a full disk would refuse it.
    rlimit original{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &original), 0);
    const auto oldHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit small = original;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The first two additions leave the disposition to its default. The third has the same dates
    // as the re-issue ahead of it, so it is not newer, whichever of the two it is measured
    // against.
    const auto results = store->AddAll({{reissued, {kRsaKey, std::nullopt}},
                                        {fresh, {std::nullopt, std::string(8000, 'n')}},
                                        {previous, {}, AddDisposition::kAddNewerInheritProperties}});
    setrlimit(RLIMIT_FSIZE, &original);
    signal(SIGXFSZ, oldHandler);

    // The re-issue fails along with the oversized entry, although it is not the one that is too
    // large: a batch is written as a whole or not at all. kNotNewer needs no write and stays as it
    // is.
    EXPECT_EQ(results, (std::vector{AddResult::kWriteFailed, AddResult::kWriteFailed, AddResult::kNotNewer}));
    EXPECT_EQ(test::ReadFileBytes(store->folder() + "/" + EntryFile(previous)), before);
    EXPECT_EQ(test::NamesIn(store->folder()), Sorted({".lock", EntryFile(previous)}));
}

// A writer killed in the middle of a batch leaves every entry file whole, and every serial number that
// had an entry still has one: the new entries are in place before the ones they replace go.
TEST_F(CertStoreTest, AWriterKilledInABatchLeavesEveryEntryWholeOrAbsent) {
    constexpr int kSerials = 24;
    // generations[g][s] is the certificate of generation g for serial number 300 + s. The two for
    // one serial number replace each other.
    std::vector<std::vector<std::uint8_t>> generations[2];
    for (int serial = 0; serial < kSerials; ++serial) {
        for (int generation = 0; generation < 2; ++generation) {
            generations[generation].push_back(MakeCertificate(
                {.serial = 300 + serial, .subject = "Generation " + std::to_string(generation)}));
        }
    }
    // An exact comparison of bytes with everything the test made. An entry pieced together from
    // two writes would match none of them.
    const auto known = [&](const std::vector<std::uint8_t>& der) {
        return std::count(generations[0].begin(), generations[0].end(), der) +
                   std::count(generations[1].begin(), generations[1].end(), der) ==
               1;
    };
    // Seeded differently on each run, so that over many runs the kill falls at many points of a
    // batch.
    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::string name = "killed " + std::to_string(round);
        const std::string folder = Open(name, StoreLocation::kLocalMachine)->folder();
        int progress[2];
        ASSERT_EQ(pipe(progress), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(progress[0]);
            // Each batch replaces every entry by the other generation's, until the parent kills it.
            auto store = CertStore::Open(StoreLocation::kLocalMachine, name);
            // Batch 0 writes generation 0, batch 1 generation 1, and so on in turn, so every batch
            // after the first replaces all 24 entries. If the store did not open, the loop is
            // passed over and the child exits.
            for (int batch = 0; store != nullptr; ++batch) {
                std::vector<StoreAddition> additions;
                for (const auto& der : generations[batch % 2]) {
                    additions.push_back({der, {kRsaKey, "batch " + std::to_string(batch)}});
                }
                store->AddAll(additions);
                (void)!write(progress[1], "b", 1);
            }
            _exit(1);
        }
        // With the parent's copy closed, a child that dies early makes the read below return 0,
        // where it would otherwise wait for ever.
        close(progress[1]);
        char byte = 0;
        // Waits until one batch is complete. From then on every serial number has an entry, which
        // is what allows the check that none is lost.
        ASSERT_EQ(read(progress[0], &byte, 1), 1) << "the first batch did not end";
        // Somewhere in one of the next batches.
        std::this_thread::sleep_for(std::chrono::microseconds(
            std::uniform_int_distribution<int>(0, 40000)(random)));  // NOLINT: picks the kill point
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Kept open until the child is gone, because its writes to a pipe without a reader would
        // end it by SIGPIPE and not at the chosen moment.
        close(progress[0]);

        const auto names = test::NamesIn(folder);
        const auto entryFiles = std::count_if(names.begin(), names.end(), [](const std::string& file) {
            // 40 hexadecimal digits and ".json" make 45 characters. Temporary files carry a
            // further suffix and are not counted.
            return file.size() == 45 && file.ends_with(".json");
        });
        const auto entries = Open(name, StoreLocation::kLocalMachine)->Entries();
        // Entries skips a file it can't read, so equal counts mean that each entry file is whole.
        // The number itself may exceed 24, when the kill came after new entries were in place and
        // before the old ones went.
        EXPECT_EQ(static_cast<std::size_t>(entryFiles), entries.size()) << "an entry file is not whole";
        for (int serial = 0; serial < kSerials; ++serial) {
            // Asks for at least one entry, not exactly one, since both generations of a serial
            // number may be there at this point.
            EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                                    [&](const StoreEntry& entry) {
                                        return SameIssuerAndSerial(entry.der, generations[0][serial]);
                                    }))
                << "serial " << serial << " lost";
        }
        for (const StoreEntry& entry : entries) {
            EXPECT_TRUE(known(entry.der));
            EXPECT_EQ(entry.properties.keyProvider, kRsaKey);
        }

        // The next writer clears what the killed one left, and leaves one entry per serial number.
        std::vector<StoreAddition> additions;
        for (const auto& der : generations[0]) {
            additions.push_back({der, {}});
        }
        // Every add answers kAdded, also where this very certificate is already stored. Where both
        // generations were left, the add brings them down to one, so the folder ends with 24
        // entries and .lock.
        const auto results = Open(name, StoreLocation::kLocalMachine)->AddAll(additions);
        EXPECT_EQ(results, std::vector<AddResult>(kSerials, AddResult::kAdded));
        EXPECT_EQ(test::NamesIn(folder).size(), static_cast<std::size_t>(kSerials + 1))
            << "only the entries and the lock file";
    }
}

// Batches of several processes, and single adds among them, honour each other's lock: every shared
// serial number ends with one entry.
TEST_F(CertStoreTest, BatchesInSeveralProcessesLoseNothing) {
    constexpr int kWriters = 4;
    constexpr int kSharedSerials = 12;
    std::vector<std::vector<std::uint8_t>> certificates[kWriters];
    for (int writer = 0; writer < kWriters; ++writer) {
        const std::string subject = "Batch writer " + std::to_string(writer);
        for (int serial = 0; serial < kSharedSerials; ++serial) {
            certificates[writer].push_back(MakeCertificate({.serial = 500 + serial, .subject = subject}));
        }
        // Each writer's own certificate comes last, after the shared ones at places 0 to 11, so
        // the check at the end can index the shared ones from 0.
        certificates[writer].push_back(MakeCertificate({.serial = 600 + writer, .subject = subject}));
    }
    const std::string folder = Open()->folder();
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> children;
    for (int writer = 0; writer < kWriters; ++writer) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(start[1]);
            char byte = 0;
            (void)!read(start[0], &byte, 1);  // all start together when the parent closes the pipe
            auto store = CertStore::Open(StoreLocation::kCurrentUser, "My");
            bool allAdded = store != nullptr;
            // Even writers add everything in one batch, odd ones take the lock anew for each add.
            // A store that failed to open also goes to the second branch, where the short-circuit
            // keeps it from being used.
            if (allAdded && writer % 2 == 0) {
                std::vector<StoreAddition> additions;
                for (const auto& der : certificates[writer]) {
                    additions.push_back({der, {std::nullopt, "w"}});
                }
                const auto results = store->AddAll(additions);
                allAdded = std::all_of(results.begin(), results.end(),
                                       [](AddResult result) { return result == AddResult::kAdded; });
            } else {
                for (const auto& der : certificates[writer]) {
                    allAdded = allAdded && store->Add(der, {std::nullopt, "w"},
                                                      AddDisposition::kReplaceExistingInheritProperties) ==
                                               AddResult::kAdded;
                }
            }
            _exit(allAdded ? 0 : 1);
        }
        children.push_back(child);
    }
    close(start[0]);
    close(start[1]);
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto entries = Open()->Entries();
    // Twelve shared serial numbers and four own certificates make 16 entries, out of 52 adds.
    EXPECT_EQ(entries.size(), static_cast<std::size_t>(kWriters + kSharedSerials));
    for (int serial = 0; serial < kSharedSerials; ++serial) {
        EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                                [&](const StoreEntry& entry) {
                                    // Writer 0's certificate serves as the pattern for its serial
                                    // number; the entry found may be any writer's.
                                    return SameIssuerAndSerial(entry.der, certificates[0][serial]);
                                }),
                  1)
            << "shared serial " << serial;
    }
    EXPECT_EQ(test::NamesIn(folder).size(), entries.size() + 1) << "only the entries and the lock file";
}

}  // namespace
}  // namespace halden::platform
