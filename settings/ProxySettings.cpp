/*
 * Converts the proxy section to and from what the page's controls hold, the port being text on the
 * page and a number in the record. Save overlays the four fields on a newly loaded record and
 * adopts it as m_record only after it was written.
 */
#include "settings/ProxySettings.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "settings/SettingsSave.h"

namespace halden {

namespace {

constexpr std::int32_t kPortOfEmptyField = 80;

}  // namespace

ProxyFields ProxyFieldsOf(const ProxySection& proxy) {
    return {proxy.enabled, proxy.auto_detect, proxy.proxy_host, std::to_string(proxy.proxy_port)};
}

std::int32_t ProxyPortOf(std::string_view text) {
    if (text.empty()) {
        return kPortOfEmptyField;
    }
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            break;
        }
        // Capping after each digit keeps the value at 2147483647 or less, so the next
        // multiplication by ten fits in 64 bits however long the text is. "8080x" gives 8080, and
        // "x80" stops at once and gives 0.
        value = std::min<std::int64_t>(value * 10 + (c - '0'), std::numeric_limits<std::int32_t>::max());
    }
    return static_cast<std::int32_t>(value);
}

ProxyControls ProxyControlsFor(bool useProxy, bool autoDetect) {
    return {useProxy, !autoDetect};
}

ProxySettings::ProxySettings(const Context& context) : m_context(context) {
    m_context.config.Load(m_record);
}

bool ProxySettings::Save(const ProxyFields& fields, UserInterface& ui) {
    ConfigRecord record;
    m_context.config.Load(record);
    record.proxy.proxy_host = fields.host;
    record.proxy.proxy_port = ProxyPortOf(fields.port);
    record.proxy.auto_detect = fields.autoDetect;
    record.proxy.enabled = fields.useProxy;
    if (!SaveSettingsPage(m_context, record, ui)) {
        return false;
    }
    m_record = std::move(record);
    return true;
}

}  // namespace halden
