/*
 * Tests how a text is found by its number in a UTF-16 language file, from the separate steps up to
 * the shared lookup. The first tests give FindText, DecodeUtf16File and LanguageFilePath their
 * input directly. The fixture tests call LookupText, which finds the installation folder through
 * the machine settings and keeps the language it loaded first. That state outlives a test, so the
 * fixture resets it before and after.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "config/LanguageTable.h"
#include "support/TestSupport.h"

namespace halden {
namespace {

std::string Utf16Le(std::u16string_view text, bool bom = true) {
    std::string bytes = bom ? "\xFF\xFE" : "";
    for (const char16_t unit : text) {
        // Low byte first: U+1ED7 is stored as D7 1E, where Utf16Be stores 1E D7.
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

std::string Utf16Be(std::u16string_view text, bool bom) {
    std::string bytes = bom ? "\xFE\xFF" : "";
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit >> 8);
        bytes += static_cast<char>(unit & 0xFF);
    }
    return bytes;
}

TEST(LanguageTableTest, FindsTheFirstLineThatStartsWithTheKey) {
    // "11=" stands ahead of "1=", so a search that also matched inside a line would answer
    // "eleven" for "1=".
    const std::u16string content =
        u"; a comment\r\n"
        u"11=eleven\r\n"
        u"1=one\r\n"
        u" 2=indented\r\n"
        u"5=   word   \r\n"
        u"7=a = b\r\n"
        u"7=second seven\r\n"
        u"8=\u0110\u0103ng nh\u1EADp\r\n"
        u"9=last line without break";
    struct Case {
        const char16_t* key;
        const char16_t* text;
    };
    // An indented key is not found, blanks around a text are trimmed, a later '=' belongs to the
    // text, and the first of two equal keys wins.
    const Case cases[] = {
        {u"1=", u"one"},
        {u"11=", u"eleven"},
        {u"2=", u""},
        {u"5=", u"word"},
        {u"7=", u"a = b"},
        {u"8=", u"\u0110\u0103ng nh\u1EADp"},
        {u"9=", u"last line without break"},
        {u"3=", u""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FindText(content, c.key), c.text);
    }
}

TEST(LanguageTableTest, ByteOrderMarkChoosesTheByteOrder) {
    const std::u16string text = u"91=L\u1ED7i";
    EXPECT_EQ(DecodeUtf16File(Utf16Le(text)), text);
    EXPECT_EQ(DecodeUtf16File(Utf16Be(text, true)), text);
    EXPECT_EQ(DecodeUtf16File(Utf16Be(text, false)), text);
    // Little-endian without a mark reads as big-endian: nothing matches.
    EXPECT_EQ(FindText(DecodeUtf16File(Utf16Le(text, false)), u"91="), u"");
}

TEST(LanguageTableTest, FileChoiceFollowsTheLanguageId) {
    EXPECT_EQ(LanguageFilePath("/opt/halden", 1066), "/opt/halden/lang/haldenmgr_VI.lng");
    for (const int langId : {1033, 0, 1049}) {
        EXPECT_EQ(LanguageFilePath("/opt/halden", langId), "/opt/halden/lang/haldenmgr_EN.lng");
    }
    // An empty folder gives a relative path, not one that starts at the root.
    EXPECT_EQ(LanguageFilePath("", 1033), "lang/haldenmgr_EN.lng");
}

// An installation folder of our own with both language files.
class LanguageLookupTest : public ::testing::Test {
  protected:
    LanguageLookupTest() {
        std::filesystem::create_directories(m_install.file("lang"));
        test::WriteFileBytes(m_install.file("lang/haldenmgr_EN.lng"),
                             Utf16Le(u"91=Error\r\n92=Information\r\n"));
        // This file has no 92, which lets a test show that a missing number gives an empty text
        // and does not fall back to English.
        test::WriteFileBytes(m_install.file("lang/haldenmgr_VI.lng"), Utf16Le(u"91=L\u1ED7i\r\n"));
        ResetLanguageTable();
    }
    ~LanguageLookupTest() override { ResetLanguageTable(); }

    test::TempDir m_install;
    // Declared after m_install because it needs that path, and therefore undone before the folder
    // goes.
    test::MachineSettingsScope m_settings{{{"Path", m_install.path()}}};
};

TEST_F(LanguageLookupTest, LanguageIsFixedByTheFirstLookup) {
    EXPECT_EQ(LookupText(1066, "91="), "L\xE1\xBB\x97i");
    EXPECT_EQ(LookupText(1033, "91="), "L\xE1\xBB\x97i") << "a later langId does not switch files";
    EXPECT_EQ(LookupText(1066, 92), "") << "missing number";
}

TEST_F(LanguageLookupTest, EveryOtherLanguageIdReadsEnglish) {
    for (const int langId : {1033, 0, 1049}) {
        // Without the reset, the ids after the first would be answered from the file already
        // loaded.
        ResetLanguageTable();
        EXPECT_EQ(LookupText(langId, 91), "Error") << langId;
    }
}

TEST_F(LanguageLookupTest, MissingFileGivesEmptyTextsAndIsTriedAgain) {
    // Once the file is back, the second lookup succeeds without a reset, so a failed load must not
    // be remembered.
    std::filesystem::rename(m_install.file("lang/haldenmgr_EN.lng"), m_install.file("lang/away"));
    EXPECT_EQ(LookupText(1033, 91), "");
    std::filesystem::rename(m_install.file("lang/away"), m_install.file("lang/haldenmgr_EN.lng"));
    EXPECT_EQ(LookupText(1033, 91), "Error");
}

TEST_F(LanguageLookupTest, ThreadsLookUpTogether) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    // The fixture has just reset the table, so the threads also compete for the first load, not
    // only for later reads.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&wrong] {
            for (int i = 0; i < 200; ++i) {
                if (LookupText(1033, 92) != "Information") {
                    ++wrong;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace halden
