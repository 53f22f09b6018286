/*
 * Checks a writer of QR code PNGs and a reader of PNG headers by taking the written bytes apart
 * again. ChunksOf splits a file, IdatDataOf joins its compressed data, Inflate unpacks that, and
 * DecodeGray combines them into an image of one byte per pixel. The drawing test measures the
 * black area of that image and compares it, module by module, with the matrix that qrencode gives
 * for the same text. The remaining tests pass unusable sizes and texts to the writer and damaged
 * files to the header reader.
 */
#include <gtest/gtest.h>
#include <qrencode.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/localsvc/QrPng.h"

namespace halden::localsvc {
namespace {

const std::string kSignature("\x89PNG\r\n\x1A\n", 8);
// 36 characters. In 8-bit mode at level M a code of 25 modules a side holds 26 bytes and one of 29
// modules holds 42, so this text needs 29.
const std::string kUuid = "3f2b8c1e-6a4d-4e9b-9c7a-1d2e3f4a5b6c";
constexpr unsigned char kBlack = 0;
constexpr unsigned char kWhite = 255;

// The cast to unsigned char keeps bytes above 0x7F from being sign-extended into the higher bits.
// Bytes 00 00 00 DC give 220. Fewer than four bytes after the offset make at() throw, which fails
// the test.
std::uint32_t BigEndian32(const std::string& bytes, std::size_t offset) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<unsigned char>(bytes.at(offset + i));
    }
    return value;
}

// Length and CRC are not kept, because ChunksOf has compared them with the file by the time a
// chunk is stored.
struct Chunk {
    std::string type;
    std::string data;
};

// Splits the file after the signature into chunks, checking each chunk's length and CRC on the way.
std::vector<Chunk> ChunksOf(const std::string& png) {
    std::vector<Chunk> chunks;
    std::size_t offset = kSignature.size();
    while (offset < png.size()) {
        const std::uint32_t length = BigEndian32(png, offset);
        // Beside its data a chunk has 4 bytes of length, 4 of type and 4 of CRC, 12 in all. IHDR
        // starts at 8 and has 13 data bytes, so the next chunk starts at 8 + 12 + 13 = 33. The
        // length comes from the file, so it is checked before anything is read with it.
        if (offset + 12 + length > png.size()) {
            ADD_FAILURE() << "chunk runs past the end of the file at " << offset;
            break;
        }
        const std::string typeAndData = png.substr(offset + 4, 4 + length);
        // The CRC covers type and data but not the length field. The inner call with a null buffer
        // returns zlib's starting value.
        const uLong crc = crc32(crc32(0L, nullptr, 0), reinterpret_cast<const Bytef*>(typeAndData.data()),
                                static_cast<uInt>(typeAndData.size()));
        EXPECT_EQ(BigEndian32(png, offset + 8 + length), static_cast<std::uint32_t>(crc))
            << "CRC of " << typeAndData.substr(0, 4);
        chunks.push_back({typeAndData.substr(0, 4), typeAndData.substr(4)});
        offset += 12 + length;
    }
    return chunks;
}

// PNG may spread one zlib stream over several IDAT chunks, so the pieces must be joined in file
// order before they can be inflated.
std::string IdatDataOf(const std::vector<Chunk>& chunks) {
    std::string data;
    for (const auto& chunk : chunks) {
        if (chunk.type == "IDAT") {
            data += chunk.data;
        }
    }
    return data;
}

// The inflated scanlines; their size must come out exactly as expected.
std::string Inflate(const std::string& compressed, std::size_t expectedSize) {
    std::string raw(expectedSize + 1, '\0');  // one spare byte shows an overlong stream
    // Goes in as the room available and comes out as the number of bytes written. A stream one
    // byte too long fills the spare byte and shows in the size, which the callers compare; a
    // longer one makes uncompress return an error.
    uLongf size = static_cast<uLongf>(raw.size());
    const int result =
        uncompress(reinterpret_cast<Bytef*>(raw.data()), &size,
                   reinterpret_cast<const Bytef*>(compressed.data()), static_cast<uLong>(compressed.size()));
    EXPECT_EQ(result, Z_OK);
    raw.resize(size);
    return raw;
}

// Pixels lie row by row from the top, without filter bytes: in an image 220 wide, x = 3 and y = 2
// is index 443. The caller of at() keeps x and y inside the image.
struct Gray {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;

    unsigned char at(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
};

// Decodes what EncodeQrPng writes (8-bit gray, filter "None" on every row); fails the test otherwise.
Gray DecodeGray(const std::string& png) {
    const PngInfo info = ReadPngHeader(png);
    EXPECT_TRUE(info.valid);
    const auto chunks = ChunksOf(png);
    EXPECT_EQ(chunks.front().type, "IHDR");
    const std::string& ihdr = chunks.front().data;
    // The first 8 bytes of IHDR are width and height. The string is built with an explicit length
    // of 5 because it contains zero bytes, at which a plain literal would end.
    EXPECT_EQ(ihdr.substr(8), std::string("\x08\x00\x00\x00\x00", 5)) << "8-bit gray, no interlace";
    // Each row is preceded by one filter byte, so 220 pixels take 221 bytes and a 220 by 220 image
    // inflates to 48620.
    const std::size_t stride = 1 + static_cast<std::size_t>(info.width);
    const std::string raw = Inflate(IdatDataOf(chunks), static_cast<std::size_t>(info.height) * stride);
    EXPECT_EQ(raw.size(), static_cast<std::size_t>(info.height) * stride);

    Gray image{info.width, info.height, {}};
    for (std::size_t row = 0; row * stride < raw.size(); ++row) {
        EXPECT_EQ(raw[row * stride], '\0') << "filter byte of row " << row;
        // The + 1 steps over the row's filter byte, so only pixels are copied.
        image.pixels.insert(image.pixels.end(), raw.begin() + static_cast<std::ptrdiff_t>(row * stride + 1),
                            raw.begin() + static_cast<std::ptrdiff_t>((row + 1) * stride));
    }
    return image;
}

// qrencode allocates the code together with its matrix, and QRcode_free releases both.
struct QrCodeDeleter {
    void operator()(QRcode* code) const { QRcode_free(code); }
};

std::unique_ptr<QRcode, QrCodeDeleter> ReferenceCode(const std::string& text) {
    // Version 0 lets qrencode pick the smallest code that holds the text. Mode and level must be
    // the same as the writer's, or the matrices would differ for the same text. Throwing on
    // failure spares the caller a null check and still fails the test.
    std::unique_ptr<QRcode, QrCodeDeleter> code(QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M));
    if (!code) {
        throw std::runtime_error("reference encoding failed");
    }
    return code;
}

TEST(QrPngTest, Writes220By220GrayPngWithUnfilteredRows) {
    const std::string png = EncodeQrPng(kUuid, 220, 220);

    EXPECT_EQ(png.substr(0, 8), kSignature);
    const PngInfo info = ReadPngHeader(png);
    EXPECT_TRUE(info.valid);
    EXPECT_EQ(info.width, 220);
    EXPECT_EQ(info.height, 220);

    const auto chunks = ChunksOf(png);
    // IHDR, at least one IDAT and IEND. The loop below then requires everything between the first
    // and the last chunk to be IDAT, so no other kind of chunk may appear.
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks.front().type, "IHDR");
    EXPECT_EQ(chunks.back().type, "IEND");
    EXPECT_TRUE(chunks.back().data.empty());
    for (std::size_t i = 1; i + 1 < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].type, "IDAT");
    }

    constexpr std::size_t kRowBytes = 1 + 220;
    const std::string raw = Inflate(IdatDataOf(chunks), 220 * kRowBytes);
    ASSERT_EQ(raw.size(), 220 * kRowBytes);
    for (std::size_t row = 0; row < 220; ++row) {
        EXPECT_EQ(raw[row * kRowBytes], '\0') << "filter byte of row " << row;
    }
}

// The expected sides differ from the requested ones only where a side is shorter than the code
// with its quiet zone.
struct DrawCase {
    std::string text;
    int width;
    int height;
    int expectedWidth;
    int expectedHeight;
    int expectedModulePixels;
};

// The modules read back from the pixels are qrencode's own matrix, drawn centred with a quiet zone of
// at least four modules and the largest whole module size that fits.
TEST(QrPngTest, DrawsTheEncodersMatrixCentredAtTheLargestModuleSize) {
    // The module size is the shorter side divided by the modules plus 8, rounded down, and at
    // least 1: 150 / 29 gives 5 and 2000 / 29 gives 68. At 100 by 10 only the height is too short,
    // so it alone grows to 29.
    const DrawCase cases[] = {
        {"hello", 220, 220, 220, 220, 7},                // 21 modules + quiet zone = 29; 220 / 29 = 7
        {kUuid, 220, 220, 220, 220, 5},                  // 29 + 8 = 37
        {std::string(300, 'x'), 220, 220, 220, 220, 2},  // 73 + 8 = 81
        {"hello", 300, 150, 300, 150, 5},                // the shorter side decides
        {"hello", 150, 300, 150, 300, 5},
        {"hello", 29, 29, 29, 29, 1},  // exactly one pixel per module
        {"hello", 2000, 2000, 2000, 2000, 68},
        {"hello", 20, 20, 29, 29, 1},  // too small: each short side grows to the code
        {"hello", 100, 10, 100, 29, 1},
        {"hello", 1, 1, 29, 29, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 12) + " at " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        const Gray image = DecodeGray(EncodeQrPng(c.text, c.width, c.height));
        ASSERT_EQ(image.width, c.expectedWidth);
        ASSERT_EQ(image.height, c.expectedHeight);

        // The finder patterns put black pixels in three corners of the code, so the bounding box of the
        // black pixels is the code without its quiet zone.
        int left = image.width;
        // These starting values lie outside the image, so the first black pixel sets all four
        // edges. With no black pixel the extent comes out negative and the size check fails.
        int right = -1;
        int top = image.height;
        int bottom = -1;
        std::size_t blackPixels = 0;
        for (int y = 0; y < image.height; ++y) {
            for (int x = 0; x < image.width; ++x) {
                const unsigned char pixel = image.at(x, y);
                ASSERT_TRUE(pixel == kBlack || pixel == kWhite) << "pixel " << x << "," << y;
                if (pixel == kBlack) {
                    ++blackPixels;
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        }

        const auto code = ReferenceCode(c.text);
        const int modules = code->width;
        const int size = c.expectedModulePixels;
        ASSERT_EQ(right - left + 1, modules * size);
        ASSERT_EQ(bottom - top + 1, modules * size);
        const int rightMargin = image.width - 1 - right;
        const int bottomMargin = image.height - 1 - bottom;
        // "hello" at 220 is 21 * 7 = 147 pixels wide and leaves 73, which can only be split into
        // 36 and 37; hence the tolerance of one pixel. Both exceed the 4 * 7 = 28 pixels of the
        // quiet zone.
        EXPECT_LE(std::abs(left - rightMargin), 1);
        EXPECT_LE(std::abs(top - bottomMargin), 1);
        EXPECT_GE(std::min({left, rightMargin, top, bottomMargin}), 4 * size) << "quiet zone";

        std::size_t darkModules = 0;
        for (int row = 0; row < modules; ++row) {
            for (int column = 0; column < modules; ++column) {
                // In qrencode's matrix only the lowest bit of a byte says whether the module is
                // dark; the other bits describe its role in the code.
                const bool dark = (code->data[row * modules + column] & 1) != 0;
                darkModules += dark ? 1 : 0;
                // Samples the middle of the module, counted from the edges found above: the offset
                // is 3 for 7-pixel modules and 0 for 1-pixel ones.
                const unsigned char centre =
                    image.at(left + column * size + size / 2, top + row * size + size / 2);
                ASSERT_EQ(centre, dark ? kBlack : kWhite) << "module " << column << "," << row;
            }
        }
        // Every black pixel belongs to a whole dark module: no stray or missing pixels at the edges.
        EXPECT_EQ(blackPixels, darkModules * static_cast<std::size_t>(size * size));
    }
}

TEST(QrPngTest, RefusesSizesOutOfRangeAndTextsItCannotEncode) {
    struct Case {
        std::string text;
        int width;
        int height;
    };
    // The size limits sit right beside accepted values: the drawing test passes 1 and 2000, here 0
    // and 2001 are refused. An 8-bit code at level M holds at most 2331 bytes, so 3000 cannot fit.
    // The last text is built with its length so that the NUL stays inside it.
    const Case cases[] = {
        {"hello", 0, 220},
        {"hello", 220, 0},
        {"hello", -1, 220},
        {"hello", 2001, 220},
        {"hello", 220, 2001},
        {std::string(3000, 'x'), 220, 220},
        {std::string("a\0b", 3), 220, 220},
    };
    for (const auto& c : cases) {
        EXPECT_THROW(EncodeQrPng(c.text, c.width, c.height), std::runtime_error)
            << c.text.size() << " bytes at " << c.width << "x" << c.height;
    }
}

TEST(QrPngTest, HeaderReaderRejectsDamagedFiles) {
    const std::string png = EncodeQrPng("hello", 64, 48);
    const PngInfo info = ReadPngHeader(png);
    EXPECT_TRUE(info.valid);
    EXPECT_EQ(info.width, 64);
    EXPECT_EQ(info.height, 48);

    struct Case {
        const char* what;
        std::string bytes;
    };
    // Works on a copy, so each damaged file differs from the good one in a single byte.
    auto withByte = [&png](std::size_t offset, char value) {
        std::string copy = png;
        copy[offset] = value;
        return copy;
    };
    // The offsets follow the layout: signature 0 to 7, IHDR length 8 to 11, type 12 to 15, width
    // 16 to 19, height 20 to 23, five format bytes, then the CRC from 29 to 32. Offset 11 is thus
    // the low byte of the length 13, and offset 19 that of the width 64. A cut at 30 leaves one
    // byte of the CRC, and flipping a bit with ^ 1 changes the byte whatever it was.
    const Case cases[] = {
        {"empty", ""},
        {"signature only", png.substr(0, 8)},
        {"cut inside IHDR", png.substr(0, 30)},
        {"signature damaged", withByte(1, 'Q')},
        {"IHDR length changed", withByte(11, 14)},
        {"first chunk not IHDR", withByte(12, 'i')},
        {"width changed, CRC not", withByte(19, 65)},
        {"CRC damaged", withByte(29, static_cast<char>(png[29] ^ 1))},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ReadPngHeader(c.bytes).valid) << c.what;
    }
}

}  // namespace
}  // namespace halden::localsvc
