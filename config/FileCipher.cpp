/*
 * Encrypts and decrypts whole blocks in place through OpenSSL, both directions sharing RunCipher.
 * Padding is a separate step: it has to be appended before EncryptBlocks, and DecryptBlocks leaves
 * the padding bytes at the end of the text.
 */
#include "config/FileCipher.h"

#include <openssl/evp.h>

#include <climits>
#include <memory>

#include "FileKey.h"

namespace halden {
namespace {

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

bool RunCipher(std::string& bytes, std::string_view key, bool encrypt) {
    // EVP_CipherUpdate takes its length as an int, so a size above INT_MAX would not survive the
    // cast below.
    if (key.size() != kCipherKeySize || bytes.size() % kCipherBlockSize != 0 || bytes.size() > INT_MAX) {
        return false;
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    // OpenSSL pads by default, and on encryption the extra block would be written past the end of
    // `bytes`; with padding off the output is exactly as long as the input.
    if (!context ||
        EVP_CipherInit_ex(context.get(), EVP_des_ede_ecb(), nullptr,
                          reinterpret_cast<const unsigned char*>(key.data()), nullptr,
                          encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(context.get(), 0) != 1) {
        return false;
    }
    auto* data = reinterpret_cast<unsigned char*>(bytes.data());
    int written = 0;
    int finalWritten = 0;
    if (EVP_CipherUpdate(context.get(), data, &written, data, static_cast<int>(bytes.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), data + written, &finalWritten) != 1) {
        return false;
    }
    return static_cast<std::size_t>(written) + static_cast<std::size_t>(finalWritten) == bytes.size();
}

}  // namespace

std::string_view ConfigFileKey() {
    static_assert(sizeof(generated::kConfigFileKey) - 1 == kCipherKeySize, "the file key is 16 characters");
    return {generated::kConfigFileKey, kCipherKeySize};
}

void AppendBlockPadding(std::string& bytes) {
    // 13 bytes get 3 bytes of value 3; 16 bytes get a full block of 8, so the last byte gives the
    // count at every length.
    const std::size_t count = kCipherBlockSize - bytes.size() % kCipherBlockSize;
    bytes.append(count, static_cast<char>(count));
}

bool EncryptBlocks(std::string& bytes, std::string_view key) {
    return RunCipher(bytes, key, true);
}
bool DecryptBlocks(std::string& bytes, std::string_view key) {
    return RunCipher(bytes, key, false);
}

}  // namespace halden
