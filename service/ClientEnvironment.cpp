/*
 * Gathers the system name, the computer name and one network adapter's hardware address from the
 * platform layer and serializes them as one JSON text. Failures stay inside: a missing adapter
 * list only leaves the MAC value empty, while an exception in any step empties the whole text.
 */
#include "service/ClientEnvironment.h"

#include <cpprest/json.h>

#include <exception>
#include <optional>
#include <utility>

#include "base/Hex.h"
#include "config/Log.h"
#include "config/Vietnamese.h"
#include "platform/SystemInfo.h"

namespace halden {

std::string GetOsName() {
    return platform::OperatingSystemName();
}

std::string GetComputerNameText() {
    return SanitizedComputerName(platform::ComputerName());
}

std::string GetMacAddressText() {
    int error = 0;
    const std::optional<std::vector<AdapterInfo>> adapters = platform::GatewayAdapters(error);
    // Only a missing list is logged; a list that is present but empty passes on and gives an empty
    // text silently.
    if (!adapters) {
        WriteLog("Error for GetAdaptersInfo: %d\n", error);
        return "";
    }
    return ChooseAdapterMac(*adapters);
}

std::string SanitizedComputerName(std::string name) {
    return FoldToAscii(std::move(name));
}

std::string ChooseAdapterMac(const std::vector<AdapterInfo>& adapters) {
    for (const AdapterInfo& adapter : adapters) {
        // An adapter without a gateway reports 0.0.0.0; the test has always been this first character.
        if (adapter.firstGateway.starts_with('0')) {
            continue;
        }
        return EncodeHex(adapter.address.data(), 6);
    }
    return "";
}

std::string BuildUserAgentText(const std::string& osName, const std::string& computerName,
                               const std::string& macText) {
    web::json::value agent = web::json::value::object();
    agent["OS"] = web::json::value::string(osName);
    agent["COMPUTER NAME"] = web::json::value::string(computerName);
    agent["MAC"] = web::json::value::string(macText);
    return agent.serialize();
}

std::string BuildUserAgent() {
    try {
        return BuildUserAgentText(GetOsName(), GetComputerNameText(), GetMacAddressText());
    } catch (const std::exception& error) {
        WriteLog("exception: %s\n", error.what());
    } catch (...) {
        // Reached when what was thrown does not derive from std::exception, so there is no what()
        // to log.
        WriteLog("exception: %s\n", "unknown exception");
    }
    return "";
}

}  // namespace halden
