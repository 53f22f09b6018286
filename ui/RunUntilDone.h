#pragma once

#include <QDialog>

namespace halden::ui {

enum class FirstShowing { kShown, kHidden };

// Shows `window` (unless kHidden: it stays hidden until someone shows it) and runs the event loop until
// done() ends it; returns its result. Unlike QDialog::exec(), hiding the window (into the tray) does not
// end the run.
int RunUntilDone(QDialog& window, FirstShowing first = FirstShowing::kShown);

}  // namespace halden::ui
