// The base64 decoders and the UTF-8 and UTF-16 helpers that every file and reply reader goes through.
#include <cstdint>
#include <optional>
#include <string>

#include "FuzzSupport.h"
#include "base/Base64.h"
#include "base/Utf8.h"

namespace {

// The UTF-16 units of valid UTF-8.
std::u16string ToUtf16(std::string_view utf8) {
    std::u16string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length; ++k) {
            code = (code << 6) | (static_cast<unsigned char>(utf8[i + static_cast<std::size_t>(k)]) & 0x3F);
        }
        if (code >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
        i += static_cast<std::size_t>(length);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = halden::fuzz::Bytes(data, size);

    // Whatever is encoded comes back through every decoder.
    const std::string encoded = halden::EncodeBase64(input);
    FUZZ_CHECK(encoded.size() == (size + 2) / 3 * 4);
    FUZZ_CHECK(halden::DecodeBase64Strict(encoded) == input);
    FUZZ_CHECK(halden::DecodeBase64UntilStop(encoded) == input);
    FUZZ_CHECK(size == 0 || halden::DecodeCertificateBase64(encoded) == input);

    // The strict decoder accepts only what the encoder writes.
    if (const std::optional<std::string> strict = halden::DecodeBase64Strict(input)) {
        FUZZ_CHECK(halden::EncodeBase64(*strict) == input);
    }
    FUZZ_CHECK(halden::DecodeBase64UntilStop(input).size() <= size / 4 * 3 + 2);
    if (const std::optional<std::string> lenient = halden::DecodeCertificateBase64(input)) {
        FUZZ_CHECK(!lenient->empty() && lenient->size() <= size / 4 * 3);
    }

    // Valid UTF-8 survives the trip through UTF-16, and its length there is what the limits count.
    if (halden::platform::IsValidUtf8(input)) {
        const std::u16string utf16 = ToUtf16(input);
        FUZZ_CHECK(halden::platform::Utf16Length(input) == utf16.size());
        FUZZ_CHECK(halden::platform::Utf16ToUtf8(utf16) == input);
    }
    // Text from outside made valid is valid, and valid text is left alone.
    const std::string repaired = halden::platform::ValidUtf8(std::string(input));
    FUZZ_CHECK(halden::platform::IsValidUtf8(repaired));
    FUZZ_CHECK(repaired.size() <= 3 * size);
    FUZZ_CHECK(!halden::platform::IsValidUtf8(input) || repaired == input);
    // Any UTF-16, paired surrogates or not, gives valid UTF-8.
    std::u16string units(size / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    }
    FUZZ_CHECK(halden::platform::IsValidUtf8(halden::platform::Utf16ToUtf8(units)));
    return 0;
}
