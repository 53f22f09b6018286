#pragma once

namespace halden::ui {

// The X window roles of the windows that share the program's title: the main window before the sign-in
// and the login dialog carry the same caption, and whoever looks for one of them on the screen (the
// desktop's window rules, our own tests) tells them apart by the role.
inline constexpr char kMainWindowRole[] = "main-window";
inline constexpr char kLoginRole[] = "login";

}  // namespace halden::ui
