#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace halden {

// Standard alphabet with "=" padding, one line.
std::string EncodeBase64(std::string_view bytes);

// The configuration file's decoder: characters are taken in groups of four, and decoding stops at the
// first "=" or at the first character outside the alphabet (so a line break ends the data). A final
// group of two or three characters gives one or two bytes; a lone final character gives nothing.
std::string DecodeBase64UntilStop(std::string_view text);

// Accepts exactly what EncodeBase64 writes: whole groups of four, "=" only as the final padding, no stray
// bits in the last group. Peers that must write standard base64 go through this, so that their mistakes
// show instead of being decoded into something close.
std::optional<std::string> DecodeBase64Strict(std::string_view text);

// The certificates' decoder: characters outside the alphabet and "=" are skipped (line breaks and spaces
// are harmless), what remains must be a non-empty multiple of four, and the first group with padding
// ("xxx=" or "xx==") is the last one read. Padding anywhere else fails.
std::optional<std::string> DecodeCertificateBase64(std::string_view text);

}  // namespace halden
