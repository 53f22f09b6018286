#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/ConfigRecord.h"
#include "platform/SystemProxy.h"

// Kept out of this header: the cpprest client header is slow to compile. Callers of MakeClientConfig
// include <cpprest/http_client.h> themselves.
namespace web::http::client {
class http_client_config;
}

namespace halden {

// Every client that talks to the signing service waits this long for an answer, unless the machine
// setting "ServiceTimeoutMs" names another time.
inline constexpr std::chrono::seconds kServiceTimeout{360};

// The time a client waits for the service: "ServiceTimeoutMs" when it holds a whole number of
// milliseconds from 1 to 999999999, else kServiceTimeout. Tests shorten it; an approval sign-in needs
// more than its validity of 300 s.
std::chrono::milliseconds ServiceTimeout();

// Stands in the log for a proxy password; the password itself never reaches the log.
inline constexpr char kProxyPasswordMask[] = "********";

struct ProxyAddress {
    std::string host;
    int port = 0;

    bool operator==(const ProxyAddress&) const = default;
};

// A proxy list of the user's Internet settings read the way the manager always has: every "http://" and
// "https://" removed, then host = the text before the first ":" and port = the leading decimal digits
// after it (0 without any; values past the int range stop at its maximum). A list without ":" gives an
// empty host and port 0. A per-scheme list ("http=p1:8080;https=p2:8443") gives the host "http=p1" and
// the port 8080, an address that then fails in the HTTP layer, as it did on Windows.
ProxyAddress ParseProxyList(std::string_view proxyList);

using ProxySettingsQuery = std::function<std::optional<platform::SystemProxySettings>()>;

// The proxy address for the `proxy` section ("http://host:port"), or nothing for the HTTP library's
// default behaviour, with the decision written to the log. `querySettings` is
// asked for the user's settings only with automatic detection.
std::optional<std::string> ResolveProxyAddress(const ProxySection& proxy,
                                               const ProxySettingsQuery& querySettings);

// The client configuration for one exchange with the signing service: the proxy of ResolveProxyAddress
// (never with credentials), the timeout ServiceTimeout(), no redirects followed, and the library's defaults
// for everything else, TLS certificate checks included. A host that is not a valid URI host is set
// percent-encoded, so that the exchange fails in the HTTP layer rather than going out without the proxy the
// user asked for.
web::http::client::http_client_config MakeClientConfig(
    const ConfigRecord& record, const ProxySettingsQuery& querySettings = platform::QueryUserProxySettings);

}  // namespace halden
