/*
 * Turns text into a QR code picture and packs it as a PNG, with libqrencode for the modules and
 * zlib for compression and checksums. EncodeQrPng checks the requested size, then passes the data
 * through EncodeQr, RenderCode and WritePng, each stage taking the finished result of the one
 * before. The stages share no mutable state, and failures travel up as std::runtime_error.
 * ReadPngHeader goes the other way and reports bad input through its result instead of throwing;
 * it uses the same signature, header size and CRC helper as the writer.
 */
#include "tools/localsvc/QrPng.h"

#include <qrencode.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

namespace halden::localsvc {
namespace {

// Bounds the pixel buffer too: two sides of 2000 make 4,000,000 bytes, one per pixel.
constexpr int kMaxSide = 2000;
constexpr int kQuietZoneModules = 4;
constexpr unsigned char kBlack = 0;
constexpr unsigned char kWhite = 255;

// The hexadecimal escape ends at "P", which is not a hexadecimal digit, so the letters need no
// separate literal.
constexpr std::string_view kPngSignature("\x89PNG\r\n\x1A\n", 8);
constexpr std::size_t kIhdrDataSize = 13;
constexpr unsigned char kBitDepth8 = 8;
constexpr unsigned char kColourTypeGray = 0;
constexpr char kFilterNone = 0;

struct QrCodeDeleter {
    void operator()(QRcode* code) const { QRcode_free(code); }
};
using QrCodePtr = std::unique_ptr<QRcode, QrCodeDeleter>;

QrCodePtr EncodeQr(std::string_view text) {
    // The encoder takes a C string: a NUL would silently cut the text short.
    if (text.find('\0') != std::string_view::npos) {
        throw std::runtime_error("QR text holds a NUL byte");
    }
    const std::string terminated(text);
    // A successful call need not clear errno, so an ERANGE left by earlier code could make another
    // failure read as "too long".
    errno = 0;
    // Version 0 lets the library pick the smallest symbol that holds the text at this correction
    // level.
    QrCodePtr code(QRcode_encodeString8bit(terminated.c_str(), 0, QR_ECLEVEL_M));
    if (!code) {
        throw std::runtime_error(errno == ERANGE ? "QR text is too long" : "QR encoding failed");
    }
    return code;
}

// 8-bit gray pixels, row after row.
struct GrayImage {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;

    // Widening to ptrdiff_t before multiplying keeps the offset out of int arithmetic. There is no
    // bounds check: callers keep x and y inside the image.
    auto pixelAt(int x, int y) { return pixels.begin() + (std::ptrdiff_t{y} * width + x); }
    auto pixelAt(int x, int y) const { return pixels.begin() + (std::ptrdiff_t{y} * width + x); }
};

GrayImage RenderCode(const QRcode& code, int width, int height) {
    const int modules = code.width + 2 * kQuietZoneModules;
    // A 21-module code has 29 modules with its quiet zone. At 300 x 200 that gives 200 / 29 = 6
    // pixels per module, so the drawn square is 174 pixels wide.
    const int modulePixels = std::max(1, std::min(width, height) / modules);
    // A side grows only when the scale was raised from 0 to 1. For those 29 modules, 20 x 300
    // becomes 29 x 300.
    GrayImage image{std::max(width, modules), std::max(height, modules), {}};
    image.pixels.assign(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height),
                        kWhite);

    // In the 300 x 200 example the left edge is (300 - 174) / 2 + 4 * 6 = 87 and the top edge 13 +
    // 24 = 37. An odd remainder puts the spare pixel on the right or at the bottom.
    const int codeLeft = (image.width - modules * modulePixels) / 2 + kQuietZoneModules * modulePixels;
    const int codeTop = (image.height - modules * modulePixels) / 2 + kQuietZoneModules * modulePixels;
    for (int row = 0; row < code.width; ++row) {
        for (int column = 0; column < code.width; ++column) {
            if ((code.data[row * code.width + column] & 1) == 0) {  // bit 0 is the module's colour
                continue;
            }
            for (int y = 0; y < modulePixels; ++y) {
                const int pixelRow = codeTop + row * modulePixels + y;
                const auto first = image.pixelAt(codeLeft + column * modulePixels, pixelRow);
                std::fill(first, first + modulePixels, kBlack);
            }
        }
    }
    return image;
}

void AppendBigEndian32(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value >> 24);
    out += static_cast<char>((value >> 16) & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
    out += static_cast<char>(value & 0xFF);
}

// The caller must make sure that four bytes exist at `offset`.
std::uint32_t ReadBigEndian32(std::string_view bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        // Without the unsigned cast, a byte of 0x80 or more could be sign-extended and overwrite
        // the higher bits.
        value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
    }
    return value;
}

// The CRC of a chunk covers its type and its data, not its length.
std::uint32_t ChunkCrc(std::string_view typeAndData) {
    const uLong crc = crc32(crc32(0L, nullptr, 0), reinterpret_cast<const Bytef*>(typeAndData.data()),
                            static_cast<uInt>(typeAndData.size()));
    return static_cast<std::uint32_t>(crc);
}

void AppendChunk(std::string& png, std::string_view type, std::string_view data) {
    AppendBigEndian32(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t typeStart = png.size();
    png += type;
    png += data;
    // The checksum is computed from the bytes just appended, before the append that may reallocate
    // `png`, so the view is no longer needed by then.
    AppendBigEndian32(png, ChunkCrc(std::string_view(png).substr(typeStart)));
}

// PNG wants a filter byte before each row, so a 29 x 29 image yields 29 * 30 = 870 bytes.
std::string ScanlinesOf(const GrayImage& image) {
    std::string scanlines;
    scanlines.reserve(static_cast<std::size_t>(image.height) * (1 + static_cast<std::size_t>(image.width)));
    for (int row = 0; row < image.height; ++row) {
        scanlines += kFilterNone;
        const auto first = image.pixelAt(0, row);
        scanlines.append(first, first + image.width);
    }
    return scanlines;
}

std::string Deflate(std::string_view raw) {
    // `size` goes in as the capacity and comes back as the length written, hence the resize after
    // the call.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string compressed(size, '\0');
    const int result = compress2(reinterpret_cast<Bytef*>(compressed.data()), &size,
                                 reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                                 Z_BEST_COMPRESSION);
    if (result != Z_OK) {
        throw std::runtime_error("PNG compression failed");
    }
    compressed.resize(size);
    return compressed;
}

std::string WritePng(const GrayImage& image) {
    std::string header;
    AppendBigEndian32(header, static_cast<std::uint32_t>(image.width));
    AppendBigEndian32(header, static_cast<std::uint32_t>(image.height));
    header += static_cast<char>(kBitDepth8);
    header += static_cast<char>(kColourTypeGray);
    header += '\0';  // compression: deflate
    header += '\0';  // filter method: adaptive, every row here uses "None"
    header += '\0';  // no interlace

    std::string png(kPngSignature);
    AppendChunk(png, "IHDR", header);
    AppendChunk(png, "IDAT", Deflate(ScanlinesOf(image)));
    // The empty end chunk still carries a length of zero and a CRC, taken over its type alone.
    AppendChunk(png, "IEND", {});
    return png;
}

}  // namespace

std::string EncodeQrPng(std::string_view text, int width, int height) {
    if (width < 1 || width > kMaxSide || height < 1 || height > kMaxSide) {
        throw std::runtime_error("QR image size out of range");
    }
    const QrCodePtr code = EncodeQr(text);
    return WritePng(RenderCode(*code, width, height));
}

PngInfo ReadPngHeader(std::string_view png) {
    constexpr std::size_t kLengthOffset = kPngSignature.size();
    constexpr std::size_t kTypeOffset = kLengthOffset + 4;
    constexpr std::size_t kDataOffset = kTypeOffset + 4;
    constexpr std::size_t kCrcOffset = kDataOffset + kIhdrDataSize;
    // The size test must come first: the offsets are 8, 12, 16 and 29, so 33 bytes are needed
    // before the later reads stay in range.
    if (png.size() < kCrcOffset + 4 || png.substr(0, kPngSignature.size()) != kPngSignature ||
        ReadBigEndian32(png, kLengthOffset) != kIhdrDataSize || png.substr(kTypeOffset, 4) != "IHDR" ||
        ReadBigEndian32(png, kCrcOffset) != ChunkCrc(png.substr(kTypeOffset, 4 + kIhdrDataSize))) {
        return {};
    }
    const std::uint32_t width = ReadBigEndian32(png, kDataOffset);
    const std::uint32_t height = ReadBigEndian32(png, kDataOffset + 4);
    // PNG limits a side to 2^31 - 1, which also lets both values fit the int fields.
    constexpr auto kMaxPngSide = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    if (width == 0 || height == 0 || width > kMaxPngSide || height > kMaxPngSide) {
        return {};
    }
    return {true, static_cast<int>(width), static_cast<int>(height)};
}

}  // namespace halden::localsvc
