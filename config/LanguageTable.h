#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace halden {

// Numbered user-visible texts from the language files "lang/haldenmgr_EN.lng" and
// "lang/haldenmgr_VI.lng" in the installation folder (machine setting "Path"). The first file read in the
// process is kept for its whole life, so the language is fixed by the first lookup; a change of langId
// takes effect after a relaunch.

// The text whose line starts with `key` (the number followed by "=", e.g. "91="), trimmed, as UTF-8.
// Empty when no file can be read or the number is missing. langId 1066 reads the Vietnamese file, every
// other value the English one. Safe to call from any thread.
std::string LookupText(std::int32_t langId, std::string_view key);
std::string LookupText(std::int32_t langId, int number);

// Path of the language file for `langId` below `installFolder` (relative when the folder is empty).
std::string LanguageFilePath(std::string_view installFolder, std::int32_t langId);

// UTF-16 file content to text: FF FE marks little-endian, FE FF big-endian, no mark means big-endian.
std::u16string DecodeUtf16File(std::string_view bytes);

// The trimmed text after `key` on the first line of `content` that begins with it; empty when none does.
std::u16string FindText(std::u16string_view content, std::u16string_view key);

// Empties the process's language table. For tests.
void ResetLanguageTable();

}  // namespace halden
