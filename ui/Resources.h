#pragma once

namespace halden::ui {

// Registers the icons and pictures compiled into the GUI library. A static library's resources are
// only linked in when something refers to them, so the program and the GUI tests call this first.
void InitResources();

}  // namespace halden::ui
