#pragma once

#include <cstdint>

#include "config/ConfigRecord.h"

namespace halden {

class CallWaiter;
class ConfigStore;
class UserInterface;

// A change of the interface language. Windows take their texts when they are built, so a new language
// takes effect only in a new instance: the window that offers the choice asks and stores it, and the
// program then ends and starts again.
class LanguageChange {
  public:
    // `waiter` shows the please-wait window of the relaunch.
    LanguageChange(const ConfigStore& config, UserInterface& ui, CallWaiter& waiter)
        : m_config(config), m_ui(ui), m_waiter(waiter) {}

    // Asks (text 259, in the language of `record`) whether to change to `chosen`. Yes: reloads `record`
    // from the file, sets the language and saves it, and returns true. No: returns false with nothing
    // changed. The question comes even when `chosen` is the current language.
    [[nodiscard]] bool ConfirmAndStore(ConfigRecord& record, std::int32_t chosen);

    // Ends this instance and starts the next one. Under the please-wait window (text 260) the window that
    // started it closes, the quit is posted and a second passes so that this instance can let go of what
    // the next one claims; then the relaunch, with text 261 in a box of its own when it could not start.
    // `langId` is the language of the texts, the one this instance runs in.
    void Relaunch(std::int32_t langId);

  private:
    const ConfigStore& m_config;
    UserInterface& m_ui;
    CallWaiter& m_waiter;
};

}  // namespace halden
