#pragma once

#include <string>
#include <vector>

#include "platform/SystemInfo.h"

namespace halden {

// The description of this machine that every request to the signing service carries. Each
// routine asks the system anew on every call; nothing is cached.

// The operating system's name and version (platform::OperatingSystemName).
std::string GetOsName();

// The fully qualified name of the computer (platform::ComputerName), made plain ASCII
// (SanitizedComputerName); empty when unknown.
std::string GetComputerNameText();

// Twelve upper-case hexadecimal digits of the chosen adapter's hardware address (ChooseAdapterMac of
// platform::GatewayAdapters), or empty; the log says why when the adapter list is not available.
std::string GetMacAddressText();

// The "User-Agent" value: BuildUserAgentText of the three above. When anything throws, the log gets
// "exception: %s\n" and the result is empty.
std::string BuildUserAgent();

// The pieces, apart so that they can be tested without the machine's own values.

// Compact JSON {"COMPUTER NAME":…,"MAC":…,"OS":…}: the keys in this order, the library's sorted order.
std::string BuildUserAgentText(const std::string& osName, const std::string& computerName,
                               const std::string& macText);

// Vietnamese letters folded, and whatever is still not ASCII dropped: "Máy-Tính" gives "May-Tinh".
std::string SanitizedComputerName(std::string name);

using AdapterInfo = platform::NetworkAdapter;

// The hardware address of the first adapter whose gateway text does not begin with "0" (an empty text
// counts as a gateway), as "%02X" of its first six bytes; empty when no adapter qualifies.
std::string ChooseAdapterMac(const std::vector<AdapterInfo>& adapters);

}  // namespace halden
