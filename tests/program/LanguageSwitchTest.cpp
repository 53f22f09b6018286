// The language switch of the settings page on the real program, pressed through its keys as a person
// would: the choice is saved, the program starts again, and the new instance speaks the new language.
#include <cpprest/json.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "config/ConfigFile.h"
#include "config/ConfigRecord.h"
#include "config/ConfigStore.h"
#include "config/LanguageTable.h"
#include "config/TextNumbers.h"
#include "program/ProgramSupport.h"
#include "support/LocalServiceClient.h"
#include "support/SignedInSession.h"
#include "support/TestSupport.h"
#include "ui/WindowRoles.h"

namespace halden {
namespace {

using test::Eventually;
using test::InstanceReaper;
using web::json::value;

TEST(LanguageSwitchTest, TheSettingsPageSwitchesTheLanguageAndTheProgramStartsAgainInIt) {
    if (!test::HasProgram("Xvfb") || !test::HasProgram("xdotool") || !test::HasProgram("xprop")) {
        GTEST_SKIP() << "needs Xvfb, xdotool and xprop (scripts/install-deps.sh installs them)";
    }
    test::TempDir runtime;
    test::TempDir data;
    test::TempDir home;
    std::filesystem::create_directories(home.file("share"));
    const test::MachineSettingsScope settings{{{"PathData", data.path()},
                                               {"Path", HALDEN_SOURCE_DIR "/resources"},
                                               {"CertStoreMachineRoot", home.file("machine-certstores")}}};
    test::VirtualDisplay screen;
    ASSERT_FALSE(screen.display().empty()) << "Xvfb did not start";
    test::SignedInSession session;
    const FileConfigStore file(data.path());
    const std::string instanceLock = runtime.file(test::kInstanceLock);
    const InstanceReaper reaper(instanceLock);

    test::ManagerProcess manager({}, test::SessionEnvironment(runtime.path(), home.path(), screen.display()),
                                 home.file("output.txt"));
    // The first synchronisation ends by saving what it found; until then its please-wait window may take
    // the keys meant for the main window.
    ASSERT_TRUE(Eventually([&] {
        ConfigRecord saved;
        return !manager.Running() || (file.Load(saved) && !saved.certStorage.empty());
    })) << manager.Describe();
    std::string mainWindow;
    ASSERT_TRUE(
        Eventually([&] { return !(mainWindow = screen.FindWindowWithRole(ui::kMainWindowRole)).empty(); }));

    // The next instance meets a service that breaks off: its error box tells which language it speaks.
    value fault = value::object();
    fault["operation"] = value::string("credentials/list");
    fault["drop"] = value::boolean(true);
    fault["count"] = value::number(10);
    ASSERT_EQ(session.service().Control("POST", "/faults", fault).status, 200);

    // From the credentials list through the owner page to the settings tab, where the tree takes the focus;
    // its second item; the management tabs, the last of which is the language page; its list, Vietnamese, and
    // Apply. The owner page asks the service at its first showing, behind a please-wait window that would
    // take the next keys: they wait until the answer is saved and the window has gone.
    ResetLanguageTable();
    const std::string pleaseWait = LookupText(kLangIdEnglish, texts::kPleaseWait);
    screen.Xdotool("windowfocus --sync " + mainWindow);
    screen.Xdotool("key ctrl+Tab");
    ASSERT_TRUE(Eventually([&] {
        ConfigRecord saved;
        return file.Load(saved) && !saved.restAPI.owner_id.empty() &&
               screen.FindWindow("^" + pleaseWait + "$").empty();
    })) << "the owner page did not fetch its owner\n"
        << manager.Describe();
    screen.Xdotool("windowfocus --sync " + mainWindow);
    screen.Xdotool("key --delay 80 ctrl+Tab Down Tab Right Right Right Tab Down Tab space");
    // The table of texts holds one language at a time.
    ResetLanguageTable();
    const std::string questionCaption = LookupText(kLangIdEnglish, texts::kQuestionCaption);
    const std::string englishError = LookupText(kLangIdEnglish, texts::kErrorCaption);
    ResetLanguageTable();
    const std::string vietnameseError = LookupText(kLangIdVietnamese, texts::kErrorCaption);
    ResetLanguageTable();
    ASSERT_NE(vietnameseError, englishError);
    std::string question;
    ASSERT_TRUE(Eventually([&] {
        return !(question = screen.FindWindow("^" + questionCaption + "$")).empty();
    })) << "no question about the language\n"
        << manager.Describe();
    screen.Xdotool("windowfocus --sync " + question);
    screen.Xdotool("key Return");  // Yes is the default button

    ASSERT_TRUE(manager.WaitForEnd()) << manager.Describe();
    EXPECT_TRUE(manager.ExitedWithZero()) << manager.Describe();
    ConfigRecord saved;
    ASSERT_TRUE(file.Load(saved));
    EXPECT_EQ(saved.language.langId, kLangIdVietnamese);

    EXPECT_TRUE(Eventually([&] { return !screen.FindWindow("^" + vietnameseError + "$").empty(); }))
        << "the new instance does not speak Vietnamese\ninstance lock held by "
        << test::LockHolders(instanceLock).size() << " process(es); windows on the screen:\n"
        << screen.Xdotool("search --onlyvisible --name . getwindowname %@") << "its log:\n"
        << test::ReadLogs(data.path()) << "its output:\n"
        << test::ReadFileBytes(home.file("output.txt"));
    for (const pid_t pid : test::LockHolders(instanceLock)) {
        ::kill(pid, SIGTERM);
    }
    EXPECT_TRUE(Eventually([&] { return test::IsFree(instanceLock); })) << "the new instance did not end";
}

}  // namespace
}  // namespace halden
