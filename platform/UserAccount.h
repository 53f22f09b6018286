#pragma once

#include <string>

namespace halden::platform {

// Name of the account the program runs under (GetUserNameW on Windows), UTF-8; empty when unknown.
std::string CurrentUserName();

}  // namespace halden::platform
