#pragma once

#include "config/ConfigRecord.h"
#include "session/Context.h"

namespace halden {

class UserInterface;

// Texts of the settings pages' saves.
inline constexpr int kTextSettingsSaved = 201;
inline constexpr int kTextSettingsNotSaved = 1020;

// Saves a settings page's whole record and tells the user how it went, in the record's language: a tray
// notice once the file holds it, an error box when it could not be written. A save that failed must not
// be announced as done: the next exchange would still use the old settings.
bool SaveSettingsPage(const Context& context, const ConfigRecord& record, UserInterface& ui);

}  // namespace halden
