// The system files whose text reaches the service as the client's environment: os-release(5) for the
// system's name, and the kernel's route table for the adapters' gateways. The first byte picks which.
#include <cstdint>
#include <map>
#include <string>

#include "FuzzSupport.h"
#include "platform/SystemInfo.h"

namespace {

bool IsDottedQuad(const std::string& text) {
    int parts = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('.', start), text.size());
        const std::string part = text.substr(start, end - start);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(part) > 255) {
            return false;
        }
        ++parts;
        start = end + 1;
    }
    return parts == 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view text = halden::fuzz::Bytes(data + 1, size - 1);
    if ((data[0] & 1) == 0) {
        const std::string name = halden::platform::OsNameFromOsRelease(text);
        FUZZ_CHECK(name.starts_with("Linux "));
        for (const char c : name) {
            FUZZ_CHECK(c >= 0x20 && c < 0x7F);
        }
    } else {
        for (const auto& [adapter, gateway] : halden::platform::DefaultGatewaysFromRouteTable(text)) {
            FUZZ_CHECK(!adapter.empty());
            FUZZ_CHECK(IsDottedQuad(gateway));
        }
    }
    return 0;
}
