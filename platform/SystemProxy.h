#pragma once

#include <optional>
#include <string>

namespace halden::platform {

// The current user's Internet proxy settings, as WinHttpGetIEProxyConfigForCurrentUser reports them on
// Windows. Absent texts are "not configured".
struct SystemProxySettings {
    bool autoDetect = false;
    std::optional<std::string> autoConfigUrl;  // address of a proxy auto-configuration script
    std::optional<std::string> proxyList;      // "host:port", or "scheme=host:port;..." on Windows
    std::optional<std::string> bypassList;
};

// Reads the settings anew on every call; nothing means the query failed.
//
// Linux: the session's environment stands in. The proxy list is the first non-empty value of https_proxy,
// HTTPS_PROXY, http_proxy, HTTP_PROXY, in that order, with any "user:password@" taken out (Windows never
// puts credentials in the list, and the list is written to the log); the bypass list is no_proxy or
// NO_PROXY. There is no automatic detection, and no configuration-script address: the environment has no
// such thing, and only a desktop that publishes one could fill it. The query itself never fails here.
std::optional<SystemProxySettings> QueryUserProxySettings();

}  // namespace halden::platform
