#pragma once

#include <QWidget>

#include "config/ConfigRecord.h"
#include "session/Context.h"
#include "ui/WidgetUserInterface.h"

namespace halden {

// The credential menu's authorization e-mail and phone commands, for the credentials page. Runs the
// contact change of the entry at `storageIndex` of `pageRecord` (the page's row `row`) on the GUI thread:
// the contact dialogs are owned by `owner`, every exchange runs behind the please-wait window. After a
// change `pageRecord` holds the new contact too, so that the details show it at the next click. False,
// with nothing done, for any other command.
bool RunContactCommand(const Context& context, const ui::WidgetUserInterface::WindowActions& actions,
                       ConfigRecord& pageRecord, int command, int storageIndex, int row, QWidget* owner);

}  // namespace halden
