#pragma once

#include <string>
#include <string_view>

namespace halden {

// Two-key triple DES (encrypt K1, decrypt K2, encrypt K1) in ECB mode: each 8-byte block on its own, no
// IV. This is the cipher of HaldenManager.cfg, fixed by the provider module that reads the same file.

inline constexpr std::size_t kCipherBlockSize = 8;
inline constexpr std::size_t kCipherKeySize = 16;

// The build's file key (HALDEN_CONFIG_FILE_KEY): 16 ASCII characters, K1 then K2.
std::string_view ConfigFileKey();

// Appends PKCS #7 padding for 8-byte blocks: n bytes of value n, 1 <= n <= 8.
void AppendBlockPadding(std::string& bytes);

// Encrypts or decrypts whole blocks in place; the length must be a multiple of 8 and the key 16 bytes.
// Returns false when the cipher cannot run (wrong length or key, OpenSSL failure).
bool EncryptBlocks(std::string& bytes, std::string_view key);
bool DecryptBlocks(std::string& bytes, std::string_view key);

}  // namespace halden
