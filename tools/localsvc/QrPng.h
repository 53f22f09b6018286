#pragma once

#include <string>
#include <string_view>

namespace halden::localsvc {

// The QR code of `text` (8-bit mode, error correction M) as an 8-bit grayscale PNG: black modules on
// white, a quiet zone of four modules, the code centred with the largest whole number of pixels per
// module that fits `width` x `height`. The image is exactly `width` x `height` unless the code with its
// quiet zone does not fit even at one pixel per module; then it is drawn at one pixel per module and
// each too small side grows to the code's size, because a cropped code would not scan.
// Throws std::runtime_error when a size is outside 1..2000, when `text` holds a NUL byte or is too
// long for a QR code, or when encoding or compression fails.
std::string EncodeQrPng(std::string_view text, int width, int height);

struct PngInfo {
    bool valid = false;
    int width = 0;
    int height = 0;
};

// Reads the signature and the IHDR chunk (its CRC included); `valid` is false for anything else.
PngInfo ReadPngHeader(std::string_view png);

}  // namespace halden::localsvc
