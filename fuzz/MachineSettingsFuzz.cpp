// The machine settings file (and the provider descriptors, which share its reader): "Name=Value" lines.
#include <cstdint>
#include <optional>
#include <string>

#include "FuzzSupport.h"
#include "base/Utf8.h"
#include "platform/MachineSettings.h"

namespace {

bool IsAsciiSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

void CheckValue(const std::optional<std::string>& value) {
    if (!value) {
        return;
    }
    FUZZ_CHECK(value->find('\n') == std::string::npos);
    FUZZ_CHECK(value->empty() || (!IsAsciiSpace(value->front()) && !IsAsciiSpace(value->back())));
    // What the registry's buffer would hold, with its terminating null.
    FUZZ_CHECK(halden::platform::Utf16Length(*value) < 1024);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view content = halden::fuzz::Bytes(data, size);
    // The name of the input's first setting, so that the search has something to find.
    const std::string_view firstLine = content.substr(0, content.find('\n'));
    const std::string ownName(firstLine.substr(0, firstLine.find('=')));
    for (const std::string& name :
         {std::string("PathData"), std::string("Path"), std::string("Type"), ownName}) {
        const std::optional<std::string> value = halden::platform::FindMachineSetting(content, name);
        CheckValue(value);

        // The last line that sets a name wins, whatever comes before it.
        if (!name.empty() && name.find_first_of("\n=#;[") == std::string::npos &&
            !IsAsciiSpace(name.front()) && !IsAsciiSpace(name.back())) {
            const std::string appended = std::string(content) + "\n" + name + " = last\n";
            FUZZ_CHECK(halden::platform::FindMachineSetting(appended, name) == "last");
        }
    }
    return 0;
}
