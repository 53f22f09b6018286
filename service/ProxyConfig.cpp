#include "service/ProxyConfig.h"

#include <cpprest/http_client.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/Text.h"
#include "config/Log.h"
#include "platform/MachineSettings.h"

namespace halden {
namespace {

void RemoveAll(std::string& text, std::string_view pattern) {
    std::string kept;
    kept.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, from)) {
        kept.append(text, from, at - from);
        from = at + pattern.size();
    }
    kept.append(text, from, std::string::npos);
    text = std::move(kept);
}

int LeadingDigitsValue(std::string_view text) {
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        value = std::min<long long>(value * 10 + (c - '0'), INT_MAX);
    }
    return static_cast<int>(value);
}

// The host and port from the user's Internet settings. Only the proxy list is used; the script
// address is logged for diagnosis, and the detection flag and the bypass list are ignored.
ProxyAddress AutomaticProxy(const ProxySettingsQuery& querySettings) {
    const std::optional<platform::SystemProxySettings> settings =
        querySettings ? querySettings() : std::nullopt;
    if (!settings) {
        return {};
    }
    if (settings->autoConfigUrl) {
        WriteLog("AutoConfigURL (MyProxyConfig.lpszAutoConfigUrl) is: %s\n",
                 settings->autoConfigUrl->c_str());
    }
    if (!settings->proxyList) {
        return {};
    }
    WriteLog("AutoConfigURL (MyProxyConfig.lpszProxy) is: %s\n", settings->proxyList->c_str());
    return ParseProxyList(*settings->proxyList);
}

// The URI of "http://<host>:<port>" as ResolveProxyAddress writes it. web::uri refuses some texts a user
// may type as a host (a space, a non-ASCII letter, "[") and reads others as more than a host: "#", "?",
// "/" and "@" start another part of a URI, so that "proxy#1" would lose its port. Such a host is set
// percent-encoded, every delimiter with it, so that the connection fails instead of going without the
// proxy or to another one than the user gave.
web::uri ProxyUri(const std::string& address) {
    constexpr std::string_view kScheme = "http://";
    const std::size_t colon = address.rfind(':');
    const std::string host = address.substr(kScheme.size(), colon - kScheme.size());
    const std::string port = address.substr(colon + 1);
    try {
        web::uri uri(address);
        if (EqualsIgnoringCase(uri.host(), host) && std::to_string(uri.port()) == port) {
            return uri;
        }
    } catch (const web::uri_exception&) {
    }
    return web::uri(std::string(kScheme) + web::uri::encode_data_string(host) + ":" + port);
}

}  // namespace

ProxyAddress ParseProxyList(std::string_view proxyList) {
    std::string list(proxyList);
    RemoveAll(list, "http://");
    RemoveAll(list, "https://");
    const std::size_t colon = list.find(':');
    if (colon == std::string::npos) {
        return {};
    }
    return {list.substr(0, colon), LeadingDigitsValue(std::string_view(list).substr(colon + 1))};
}

std::optional<std::string> ResolveProxyAddress(const ProxySection& proxy,
                                               const ProxySettingsQuery& querySettings) {
    if (!proxy.enabled) {
        WriteLog("Do not connect through proxy\n");
        return std::nullopt;
    }
    WriteLog("connect through proxy\n");

    ProxyAddress address;
    std::string user;
    bool hasPassword = false;
    if (proxy.auto_detect) {
        WriteLog("auto detect proxy\n");
        address = AutomaticProxy(querySettings);
    } else {
        WriteLog("manual setting proxy\n");
        address = {proxy.proxy_host, proxy.proxy_port};
        user = proxy.proxy_userid;
        hasPassword = !proxy.proxy_passwd.empty();
    }
    WriteLog("Current proxy setting: IPAddr: %s, Port: %i, User: %s, Password: %s\n", address.host.c_str(),
             address.port, user.c_str(), hasPassword ? kProxyPasswordMask : "");

    if (address.host.empty()) {
        WriteLog("Invalid IPAddr: %s. Do not use proxy\n", address.host.c_str());
        return std::nullopt;
    }
    std::string url = "http://" + address.host + ":" + std::to_string(address.port);
    WriteLog("url: %s\n", url.c_str());
    return url;
}

std::chrono::milliseconds ServiceTimeout() {
    const std::optional<std::string> setting = platform::ReadMachineSetting("ServiceTimeoutMs");
    if (!setting || setting->empty() || setting->size() > 9 ||
        !std::all_of(setting->begin(), setting->end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return kServiceTimeout;
    }
    const std::chrono::milliseconds timeout(std::stol(*setting));
    return timeout.count() == 0 ? std::chrono::milliseconds(kServiceTimeout) : timeout;
}

web::http::client::http_client_config MakeClientConfig(const ConfigRecord& record,
                                                       const ProxySettingsQuery& querySettings) {
    web::http::client::http_client_config config;
    if (const std::optional<std::string> address = ResolveProxyAddress(record.proxy, querySettings)) {
        config.set_proxy(web::web_proxy(ProxyUri(*address)));
    }
    config.set_timeout(ServiceTimeout());
    // The service's API never redirects. Following one would repeat the request, with its Authorization
    // header (passwords, the channel credential, tokens), to whatever host the answer names.
    config.set_max_redirects(0);
    return config;
}

}  // namespace halden
