#pragma once

#include <cpprest/json.h>

#include <optional>
#include <string>
#include <string_view>

namespace halden::localsvc {

inline constexpr char kProtocolProfile[] = "vifaoc-564.903-o5.5";

// Checks a request body against the body the manager must send for `operation` (the path below the
// service URL, e.g. "auth/login"): exactly the members of that body, each of its JSON type, with the
// fixed values (profile, lang, requestType) it must carry. Returns what is wrong, or nothing.
std::optional<std::string> CheckBody(std::string_view operation, const web::json::value& body);

// True for the operations the service knows.
bool IsKnownOperation(std::string_view operation);

}  // namespace halden::localsvc
