// Loading a channel container from a file: what is taken, what is refused and what the user is told.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "base/TextFormat.h"
#include "config/LanguageTable.h"
#include "session/Reports.h"
#include "settings/ContainerFile.h"
#include "support/ChannelContainers.h"
#include "support/ScriptedUserInterface.h"
#include "support/TestContext.h"
#include "support/TestSupport.h"

namespace halden {
namespace {

using test::ChannelContainers;

// Looks the number up in English, the language that the loads below are also asked to use, so the
// expected and the shown text come from the same table.
std::string Text(int number) {
    return LookupText(kLangIdEnglish, number);
}

// Runs one table of files through both entry points. The three containers must load. The others
// must give their own status, no content and one error box, so a new reason for refusal needs a
// status, a text number and a row here.
TEST(ContainerFileTest, TakesWholeContainersAndRefusesEverythingElseWithItsReason) {
    test::TempDir data;
    // The settings come before the table reset, so that texts looked up afterwards are found with
    // this resources folder.
    const test::MachineSettingsScope settings{
        {{"PathData", data.path()}, {"Path", HALDEN_SOURCE_DIR "/resources"}}};
    ResetLanguageTable();
    const test::TestContext context(data.path());
    const ChannelContainers containers;
    const test::TempDir files;
    const std::string demo = test::ReadFileBytes(containers.demoFile());
    test::WriteFileBytes(files.file("ten-bytes.p12"), "0123456789");
    test::WriteFileBytes(files.file("empty.p12"), "");
    // A complete container followed by one extra byte. It must be refused, so the check has to
    // cover the file to its last byte and not stop where the container ends.
    test::WriteFileBytes(files.file("trailing.p12"), demo + "x");
    test::WriteFileBytes(files.file("pem.p12"),
                         "-----BEGIN CERTIFICATE-----\n" + ChannelContainers::DemoBase64());
    // This file and the next one fix the limit as inclusive. With exactly kMaxContainerFileBytes
    // the content is still judged and found not to be PKCS#12; with one byte more the answer is
    // kTooLarge, whatever the bytes are.
    test::WriteFileBytes(files.file("at-limit.p12"), std::string(kMaxContainerFileBytes, '\0'));
    test::WriteFileBytes(files.file("over-limit.p12"), std::string(kMaxContainerFileBytes + 1, '\x30'));
    ::mkdir(files.file("folder.p12").c_str(), 0700);

    const std::string unreadable = Text(1021);
    // Text 1022 has a placeholder for the limit, and 64 is the number the user must see there.
    const std::string tooLarge = FormatText(Text(1022), {64});
    const std::string notPkcs12 = Text(1023);
    struct Case {
        std::string path;
        ContainerFileStatus status;
        std::string message;  // empty: loaded
    };
    const std::vector<Case> cases = {
        {containers.demoFile(), ContainerFileStatus::kLoaded, ""},
        {containers.legacyFile(), ContainerFileStatus::kLoaded, ""},
        {containers.strangerFile(), ContainerFileStatus::kLoaded, ""},
        {files.file("ten-bytes.p12"), ContainerFileStatus::kNotPkcs12, notPkcs12},
        {files.file("empty.p12"), ContainerFileStatus::kNotPkcs12, notPkcs12},
        {files.file("trailing.p12"), ContainerFileStatus::kNotPkcs12, notPkcs12},
        {files.file("pem.p12"), ContainerFileStatus::kNotPkcs12, notPkcs12},
        {files.file("at-limit.p12"), ContainerFileStatus::kNotPkcs12, notPkcs12},
        {files.file("over-limit.p12"), ContainerFileStatus::kTooLarge, tooLarge},
        {files.file("missing.p12"), ContainerFileStatus::kUnreadable, unreadable},
        {files.file("folder.p12"), ContainerFileStatus::kUnreadable, unreadable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        test::ScriptedUserInterface user(context.store());

        // The first call yields the status and the content without a user interface. The second
        // takes one and returns just the text or nullopt. Both must agree on the same path.
        const ContainerFile file = ReadContainerFile(c.path);
        const std::optional<std::string> loaded = LoadContainerFile(c.path, user, kLangIdEnglish);

        EXPECT_EQ(file.status, c.status);
        // An empty message marks a row that loads: the text equals the Base64 of the file's bytes
        // and no box appears. The continue keeps such rows away from the checks for refusals.
        if (c.message.empty()) {
            EXPECT_EQ(file.base64, ChannelContainers::Base64Of(c.path));
            EXPECT_EQ(loaded, file.base64);
            EXPECT_TRUE(user.messages().empty());
            continue;
        }
        EXPECT_TRUE(file.base64.empty());
        EXPECT_EQ(loaded, std::nullopt);
        // An ASSERT, because the next lines index the first message.
        ASSERT_EQ(user.messages().size(), 1u);
        EXPECT_EQ(user.messages()[0].message, MessageBoxHtml(c.message));
        EXPECT_EQ(user.messages()[0].caption, Text(91));
        EXPECT_EQ(user.messages()[0].icon, MessageIcon::kError);
    }
    // The built-in container read from its file gives back the record's text exactly.
    EXPECT_EQ(ReadContainerFile(containers.demoFile()).base64, ChannelContainers::DemoBase64());
    // The log must name the path together with the reason.
    const std::string logs = test::ReadLogs(data.path());
    EXPECT_NE(logs.find("P12 file " + files.file("ten-bytes.p12") + " not read: not a PKCS#12 file"),
              std::string::npos)
        << logs;
    ResetLanguageTable();
}

TEST(ContainerFileTest, AFileWithoutReadPermissionIsUnreadable) {
    // Mode 0 does not stop root from opening a file, so the refusal expected below could not
    // happen.
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads every file";
    }
    const ChannelContainers containers;
    ::chmod(containers.demoFile().c_str(), 0);
    EXPECT_EQ(ReadContainerFile(containers.demoFile()).status, ContainerFileStatus::kUnreadable);
}

}  // namespace
}  // namespace halden
