#include "config/LanguageTable.h"

#include <memory>
#include <mutex>

#include "base/SafeFile.h"
#include "base/Utf8.h"
#include "config/ConfigRecord.h"
#include "config/Log.h"
#include "platform/MachineSettings.h"

namespace halden {
namespace {

// Each file is some 16 KB; a larger one is not a language file.
constexpr std::size_t kMaxLanguageFileSize = std::size_t{1} * 1024 * 1024;

std::mutex g_tableMutex;
// Filled once and never changed after; readers keep their own reference while they scan.
std::shared_ptr<const std::u16string> g_table;

// What the C library's iswspace counts as white space.
bool IsWideSpace(char16_t c) {
    return c == u' ' || (c >= u'\t' && c <= u'\r') || c == 0x85 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x2006) || (c >= 0x2008 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x205F || c == 0x3000;
}

std::u16string_view Trim(std::u16string_view text) {
    while (!text.empty() && IsWideSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsWideSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

std::u16string ToUtf16(std::string_view ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

// The table, read from the file on first use; null while no file could be read.
std::shared_ptr<const std::u16string> Table(std::int32_t langId) {
    std::string refusedPath;
    std::string reason;
    std::shared_ptr<const std::u16string> table;
    {
        std::lock_guard lock(g_tableMutex);
        if (!g_table) {
            // A symbolic link is followed: a distribution may keep the files elsewhere.
            const std::string path =
                LanguageFilePath(platform::ReadMachineSetting("Path").value_or(""), langId);
            const FileContent file = ReadRegularFile(path, kMaxLanguageFileSize);
            if (file.read()) {
                auto content = std::make_shared<const std::u16string>(DecodeUtf16File(file.bytes));
                if (!content->empty()) {
                    g_table = std::move(content);
                }
            } else {
                refusedPath = path;
                reason = RefusalReason(file, kMaxLanguageFileSize);
            }
        }
        table = g_table;
    }
    // Logged outside the lock: the log's own work must not wait on the language table.
    if (!reason.empty()) {
        ReportRefusedFile("Language file", refusedPath, reason);
    }
    return table;
}

}  // namespace

std::string LanguageFilePath(std::string_view installFolder, std::int32_t langId) {
    const std::string name = langId == kLangIdVietnamese ? "lang/haldenmgr_VI.lng" : "lang/haldenmgr_EN.lng";
    return installFolder.empty() ? name : std::string(installFolder) + "/" + name;
}

std::u16string DecodeUtf16File(std::string_view bytes) {
    bool bigEndian = true;
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xFE) {
        bigEndian = false;
        bytes.remove_prefix(2);
    } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
               static_cast<unsigned char>(bytes[1]) == 0xFF) {
        bytes.remove_prefix(2);
    }
    std::u16string text;
    text.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto first = static_cast<unsigned char>(bytes[i]);
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        text += static_cast<char16_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
    }
    return text;
}

std::u16string FindText(std::u16string_view content, std::u16string_view key) {
    while (!content.empty()) {
        const auto end = content.find(u'\n');
        const std::u16string_view line = content.substr(0, end);
        if (line.starts_with(key)) {
            return std::u16string(Trim(line.substr(key.size())));
        }
        content = end == std::u16string_view::npos ? std::u16string_view{} : content.substr(end + 1);
    }
    return {};
}

std::string LookupText(std::int32_t langId, std::string_view key) {
    const auto table = Table(langId);
    return table ? platform::Utf16ToUtf8(FindText(*table, ToUtf16(key))) : std::string();
}

std::string LookupText(std::int32_t langId, int number) {
    return LookupText(langId, std::to_string(number) + "=");
}

void ResetLanguageTable() {
    std::lock_guard lock(g_tableMutex);
    g_table.reset();
}

}  // namespace halden
