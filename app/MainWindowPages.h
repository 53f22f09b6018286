#pragma once

#include <cstdint>

#include "session/Context.h"

class QWidget;

namespace halden {

class CSettings;

// The settings page of the main window's third tab, with the pages that other subsystems give its
// management view.
CSettings* BuildSettingsPage(Context context, std::int32_t langId, QWidget* parent);

// The configuration store and clock of the machine, for a main window built without a context of its
// own.
Context MachineContext();

}  // namespace halden
