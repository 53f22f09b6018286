// Language files: the UTF-16 decoding, the search for a numbered line and its text as UTF-8, both on the
// bytes directly and through a real file in the installation folder, as LookupText reads it.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "FuzzSupport.h"
#include "base/Utf8.h"
#include "config/LanguageTable.h"

namespace {

bool IsAsciiSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string InstallFolder() {
    return halden::fuzz::SetUpWorld();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::filesystem::create_directories(InstallFolder() + "/lang");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = halden::fuzz::Bytes(data, size);
    const std::u16string content = halden::DecodeUtf16File(bytes);
    const bool marked =
        size >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF));
    FUZZ_CHECK(content.size() == (size - (marked ? 2 : 0)) / 2);

    // The keys the program asks for look like "91="; the input's own first key is one it certainly has.
    std::u16string ownKey = content.substr(0, content.find(u'='));
    if (ownKey.size() < content.size()) {
        ownKey += u'=';
    }
    for (const std::u16string& key : {std::u16string(u"91="), std::u16string(u"1="), ownKey}) {
        const std::u16string found = halden::FindText(content, key);
        FUZZ_CHECK(found.size() <= content.size());
        FUZZ_CHECK(found.find(u'\n') == std::u16string::npos);
        const std::string utf8 = halden::platform::Utf16ToUtf8(found);
        FUZZ_CHECK(halden::platform::IsValidUtf8(utf8));
        FUZZ_CHECK(utf8.empty() || (!IsAsciiSpace(utf8.front()) && !IsAsciiSpace(utf8.back())));
    }

    // The same through the file, as the program reads it after a start.
    const std::string path = InstallFolder() + "/" + halden::LanguageFilePath("", 0);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(size));
    halden::ResetLanguageTable();
    const std::string looked = halden::LookupText(0, "91=");
    FUZZ_CHECK(looked == halden::platform::Utf16ToUtf8(halden::FindText(content, u"91=")));
    return 0;
}
