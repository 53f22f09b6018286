#pragma once

#include <functional>

#include "session/UserInterface.h"

namespace halden::ui {

// The program's message box: rich text (the request's message is already escaped), caption, icon and
// the buttons with the captions of the current language; topmost, owned by the active window. Runs on
// the GUI thread.
enum class BoxOwner { kActiveWindow, kNone };
MessageResult RunMessageBox(const MessageBoxRequest& request, BoxOwner owner = BoxOwner::kActiveWindow);

// For tests of windows: while set, every box is answered by `answer` instead of being shown.
using MessageBoxAnswer = std::function<MessageResult(const MessageBoxRequest&)>;
void SetMessageBoxAnswer(MessageBoxAnswer answer);

}  // namespace halden::ui
