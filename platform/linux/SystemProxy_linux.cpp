#include <cstdlib>
#include <initializer_list>
#include <string_view>

#include "platform/SystemProxy.h"

namespace halden::platform {
namespace {

// The first of `names` that is set to something; an empty value counts as unset, as it does for curl.
std::optional<std::string> FirstSet(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return std::string(value);
        }
    }
    return std::nullopt;
}

// "http://bob:secret@proxy:3128/" → "http://proxy:3128/"; a value without user information is kept whole.
std::string WithoutUserInfo(std::string_view proxyUrl) {
    const std::size_t scheme = proxyUrl.find("://");
    const std::size_t authorityStart = scheme == std::string_view::npos ? 0 : scheme + 3;
    const std::size_t authorityEnd = proxyUrl.find('/', authorityStart);
    const std::string_view authority = proxyUrl.substr(authorityStart, authorityEnd == std::string_view::npos
                                                                           ? std::string_view::npos
                                                                           : authorityEnd - authorityStart);
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) {
        return std::string(proxyUrl);
    }
    std::string list(proxyUrl.substr(0, authorityStart));
    list += proxyUrl.substr(authorityStart + at + 1);
    return list;
}

}  // namespace

std::optional<SystemProxySettings> QueryUserProxySettings() {
    SystemProxySettings settings;
    if (auto value = FirstSet({"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"})) {
        settings.proxyList = WithoutUserInfo(*value);
    }
    settings.bypassList = FirstSet({"no_proxy", "NO_PROXY"});
    return settings;
}

}  // namespace halden::platform
