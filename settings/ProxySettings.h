#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/ConfigRecord.h"
#include "session/Context.h"

namespace halden {

class UserInterface;

// The proxy page's controls: "Use proxy", "Automatically detect settings", and the address and port typed
// by hand.
struct ProxyFields {
    bool useProxy = false;
    bool autoDetect = false;
    std::string host;
    std::string port;  // decimal text

    bool operator==(const ProxyFields&) const = default;
};

ProxyFields ProxyFieldsOf(const ProxySection& proxy);

// The port of the port field: its leading decimal digits (0 when there are none, the int32 maximum past
// it), 80 for an empty field. No range check: the HTTP layer refuses what it cannot use.
std::int32_t ProxyPortOf(std::string_view text);

// Which controls take input. Automatic detection is offered only with a proxy; the address and port are
// for input whenever automatic detection is not checked, whether or not a proxy is used (they are then
// kept but unused).
struct ProxyControls {
    bool autoDetectEnabled = false;
    bool addressEnabled = false;

    bool operator==(const ProxyControls&) const = default;
};
ProxyControls ProxyControlsFor(bool useProxy, bool autoDetect);

// The proxy page's record: read when the page is built and again at each Save; Cancel and every showing
// of the page return to it.
class ProxySettings {
  public:
    explicit ProxySettings(const Context& context);

    ProxyFields Stored() const { return ProxyFieldsOf(m_record.proxy); }
    std::int32_t langId() const { return m_record.language.langId; }

    // Reads the file again, so that every other member, the proxy user and password among them, stays as
    // the file holds it; stores the four fields and saves (SaveSettingsPage tells the user). True when the
    // file holds them; after a failed save the page keeps the record it had.
    bool Save(const ProxyFields& fields, UserInterface& ui);

  private:
    Context m_context;
    ConfigRecord m_record;
};

}  // namespace halden
