// The language change: the question, what is stored, and the relaunch in the order the user sees it.
#include <gtest/gtest.h>
#include <pplx/pplxtasks.h>

#include <functional>
#include <string>
#include <vector>

#include "config/ConfigRecord.h"
#include "config/LanguageTable.h"
#include "service/CallService.h"
#include "session/LanguageChange.h"
#include "session/Reports.h"
#include "support/ScriptedUserInterface.h"
#include "support/TestContext.h"
#include "support/TestSupport.h"

namespace halden {
namespace {

// The please-wait window as the flow sees it: notes what it showed and which of the user's calls came
// while it was up.
class RecordingWaiter : public CallWaiter {
  public:
    // Keeps only a reference, so the user interface has to outlive the waiter; the tests declare
    // it first.
    explicit RecordingWaiter(const test::ScriptedUserInterface& ui) : m_ui(ui) {}

    // Runs the exchange at once in the calling thread, with a token that never cancels, so all its
    // calls have been noted when it returns.
    void Run(const WaitTexts& texts,
             const std::function<void(const pplx::cancellation_token&)>& exchange) override {
        shown.push_back(texts.caption + "|" + texts.text);
        const std::size_t before = m_ui.calls().size();
        exchange(pplx::cancellation_token::none());
        const std::vector<std::string> calls = m_ui.calls();
        // Takes the calls added since the count above: with none before and three after, all
        // three. Both iterators come from the one local copy. A further Run replaces this list,
        // whereas shown keeps growing.
        underWindow.assign(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end());
    }

    std::vector<std::string> shown;
    std::vector<std::string> underWindow;

  private:
    const test::ScriptedUserInterface& m_ui;
};

// A data folder of its own and the real language files of the source tree.
class LanguageChangeTest : public ::testing::Test {
  protected:
    // The order of the members counts: data first, since settings and context use its path. The
    // table is reset once settings are in force, so that texts come from the source tree.
    LanguageChangeTest() : settings({{"PathData", data.path()}, {"Path", HALDEN_SOURCE_DIR "/resources"}}) {
        ResetLanguageTable();
    }
    ~LanguageChangeTest() override { ResetLanguageTable(); }

    static std::string Text(int number) { return LookupText(kLangIdEnglish, number); }

    test::TempDir data;
    test::MachineSettingsScope settings;
    test::TestContext context{data.path()};
};

TEST_F(LanguageChangeTest, StoresTheLanguageOnlyWhenTheUserAgrees) {
    for (const MessageResult answer : {MessageResult::kNo, MessageResult::kYes}) {
        const bool agreed = answer == MessageResult::kYes;
        SCOPED_TRACE(agreed ? "yes" : "no");
        ConfigRecord stored;
        stored.language.langId = kLangIdEnglish;
        stored.restAPI.service_url = "https://signing.example/v1";
        ASSERT_TRUE(context.Save(stored));
        ConfigRecord record = stored;
        // The window's copy now differs from the file in one field, which shows later which of the
        // two the change was built on.
        record.restAPI.username = "changed in the window, not in the file";

        test::ScriptedUserInterface asked(context.store());
        RecordingWaiter unused(asked);
        asked.QueueAnswer(answer);
        // The return value tells whether the user agreed.
        EXPECT_EQ(LanguageChange(context.store(), asked, unused).ConfirmAndStore(record, kLangIdVietnamese),
                  agreed);

        ASSERT_EQ(asked.messages().size(), 1u);
        EXPECT_EQ(asked.messages()[0].message, MessageBoxHtml(Text(259)));
        EXPECT_EQ(asked.messages()[0].caption, Text(90));
        EXPECT_EQ(asked.messages()[0].icon, MessageIcon::kQuestion);
        EXPECT_EQ(asked.messages()[0].buttons, MessageButtons::kYesNo);
        // Asking and storing need no please-wait window.
        EXPECT_TRUE(unused.shown.empty());

        ConfigRecord expected = stored;
        if (agreed) {
            expected.language.langId =
                kLangIdVietnamese;  // on top of the file as it was, not the window's copy
        } else {
            // After "no" the record keeps the window's edit. After "yes" it is the file's content
            // with the new language, so the edit is gone.
            expected.restAPI.username = record.restAPI.username;
        }
        EXPECT_EQ(record, expected);
        ConfigRecord onDisk;
        ASSERT_TRUE(context.store().Load(onDisk));
        // The edit never reaches the file, whatever the answer, so the saved name is put back
        // before comparing. After "yes" this changes nothing.
        expected.restAPI.username = stored.restAPI.username;
        EXPECT_EQ(onDisk, expected);
    }
}

TEST_F(LanguageChangeTest, RelaunchEndsTheWindowUnderThePleaseWaitWindowThenStartsAgain) {
    for (const bool started : {true, false}) {
        SCOPED_TRACE(started ? "relaunched" : "relaunch failed");
        test::ScriptedUserInterface user(context.store());
        RecordingWaiter window(user);
        // Sets whether the relaunch succeeds; the steps before it must be the same in both rounds.
        user.QueueRelaunch(started);

        LanguageChange(context.store(), user, window).Relaunch(kLangIdEnglish);

        EXPECT_EQ(window.shown, (std::vector<std::string>{Text(1) + "|" + Text(260)}));
        // All three steps happen while the please-wait window is up, with the wait last.
        EXPECT_EQ(window.underWindow,
                  (std::vector<std::string>{"CloseWindow", "PostQuit(0)", "Wait(1000ms)"}));
        // Built on the steps just checked, so the full list also proves that nothing came before
        // the window and that Relaunch came only after it had closed.
        std::vector<std::string> calls = window.underWindow;
        calls.push_back("Relaunch");
        using SystemMessage = test::ScriptedUserInterface::SystemMessage;
        std::vector<SystemMessage> told;
        if (!started) {
            calls.push_back("ShowSystemMessage");
            told.push_back({Text(261), Text(91), MessageIcon::kWarning});
        }
        EXPECT_EQ(user.calls(), calls);
        EXPECT_EQ(user.systemMessages(), told);
        // A failed relaunch is told through a system message, not an ordinary message box, since
        // the program's own window has been closed by then.
        EXPECT_TRUE(user.messages().empty());
    }
}

}  // namespace
}  // namespace halden
