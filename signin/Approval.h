#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace halden {

struct ServiceSession;

// How many numbers a challenge holds: half the challenge length of 32, plus one.
inline constexpr int kChallengeNumbers = 32 / 2 + 1;

// The challenge as the original kept it: a zero-filled buffer of 64 wide characters.
using ChallengeBuffer = std::array<char16_t, 64>;
using ChallengeDigest = std::array<std::uint8_t, 32>;

// A random order of the numbers 0 to kChallengeNumbers - 1, drawn with MT19937 seeded from the system's
// random device.
std::vector<int> DrawChallengeOrder();

// The numbers written "%02x" one after the other from the start of a zero-filled buffer; numbers that
// would not fit are left out.
ChallengeBuffer WriteChallenge(const std::vector<int>& order);

// SHA-256 of the buffer's first 16 characters as UTF-16 little-endian, the 32 bytes the app hashes too.
ChallengeDigest DigestChallenge(const ChallengeBuffer& challenge);

// "%02X%02X-%02X%02X" of digest bytes 0, 1, 30 and 31: the code the app shows beside the request.
std::string VerificationCode(const ChallengeDigest& digest);

// Draws a new challenge and fills the approval fields of `session` (hash algorithm, base64 digest, the
// notification texts in the language `langId`). Returns the verification code.
std::string PrepareApproval(ServiceSession& session, std::int32_t langId);

}  // namespace halden
