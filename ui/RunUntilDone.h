#pragma once

#include <QDialog>

namespace halden::ui {

// Shows `window` and runs the event loop until done() ends it; returns its result. Unlike
// QDialog::exec(), hiding the window (into the tray) does not end the run.
int RunUntilDone(QDialog& window);

}  // namespace halden::ui
