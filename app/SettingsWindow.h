#pragma once

#include "session/Context.h"

class QWidget;

namespace halden {

class CLoginv2;

// Runs the settings window modally over `owner` with the pages of its tabs; returns its result.
int RunSettingsWindow(const Context& context, QWidget* owner);

// Lets the settings button of `login` open the settings window over it.
void OfferSettingsWindow(CLoginv2& login, const Context& context);

}  // namespace halden
