#include "session/LanguageChange.h"

#include <chrono>

#include "config/ConfigStore.h"
#include "config/LanguageTable.h"
#include "config/TextNumbers.h"
#include "service/CallService.h"
#include "session/Reports.h"
#include "session/UserInterface.h"

namespace halden {

namespace {

constexpr int kTextLanguageQuestion = 259;
constexpr int kTextRestarting = 260;
constexpr int kTextRestartFailed = 261;
constexpr std::chrono::milliseconds kRelaunchPause{1000};

}  // namespace

bool LanguageChange::ConfirmAndStore(ConfigRecord& record, std::int32_t chosen) {
    const std::int32_t langId = record.language.langId;
    const MessageResult answer = ShowMessageBox(m_ui, LookupText(langId, kTextLanguageQuestion),
                                                LookupText(langId, texts::kQuestionCaption),
                                                MessageIcon::kQuestion, MessageButtons::kYesNo);
    if (answer != MessageResult::kYes) {
        return false;
    }
    // A file that cannot be read leaves the defaults, which are then saved with the new language.
    static_cast<void>(m_config.Load(record));
    record.language.langId = chosen;
    // A failed save is not reported: the program still relaunches, in the old language.
    static_cast<void>(m_config.Save(record));
    return true;
}

void LanguageChange::Relaunch(std::int32_t langId) {
    // Nothing to cancel here: the window only covers the pause before the relaunch.
    m_waiter.Run({LookupText(langId, texts::kProgramTitle), LookupText(langId, kTextRestarting), {}},
                 [this](const pplx::cancellation_token&) {
                     m_ui.CloseWindow();
                     m_ui.PostQuit(0);
                     m_ui.Wait(kRelaunchPause);
                 });
    if (!m_ui.Relaunch()) {
        m_ui.ShowSystemMessage(LookupText(langId, kTextRestartFailed),
                               LookupText(langId, texts::kErrorCaption), MessageIcon::kWarning);
    }
}

}  // namespace halden
