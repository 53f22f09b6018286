#pragma once

#include <functional>

class QWidget;

#include "session/UserInterface.h"

namespace halden::ui {

// The program's message box: rich text (the request's message is already escaped), caption, icon and
// the buttons with the captions of the current language; topmost. Runs on the GUI thread.
//
// It belongs to the window of `owner` and is centred on it; while that window is hidden (in the tray) it
// belongs to none and is centred on the screen. Without an owner it belongs to the active window.
MessageResult RunMessageBox(const MessageBoxRequest& request, QWidget* owner);
// A box that belongs to no window: the program's windows are gone.
MessageResult RunUnownedMessageBox(const MessageBoxRequest& request);

// For tests of windows: while set, every box is answered by `answer` instead of being shown.
using MessageBoxAnswer = std::function<MessageResult(const MessageBoxRequest&)>;
void SetMessageBoxAnswer(MessageBoxAnswer answer);

}  // namespace halden::ui
