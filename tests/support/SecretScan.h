#pragma once

#include <string>
#include <vector>

namespace halden::test {

// A secret of a test run (a password, a token, a channel secret) and the name a finding calls it by.
struct Secret {
    std::string name;
    std::string value;
};

// A text that must not hold any secret: a log file, what a program printed.
struct ScannedText {
    std::string name;
    std::string text;
};

// Where secrets turned up, one line each ("<secret> (<form>) in <text> at byte <n>"); empty when none did.
// Each secret is looked for as it is and base64-encoded, in the standard and the URL-safe alphabet, at the
// three alignments it can have inside a longer encoded text (trimmed of the characters it shares with its
// neighbours there). A form longer than kScannedPiece is also found by any piece of that length, as a log
// line that cuts a long text short would leave it.
std::vector<std::string> FindSecrets(const std::vector<Secret>& secrets,
                                     const std::vector<ScannedText>& texts);

inline constexpr std::size_t kScannedPiece = 32;

// The forms FindSecrets looks for, named: "as is", "base64 at 1", "base64url at 2", …
struct SecretForm {
    std::string name;
    std::string text;
};
std::vector<SecretForm> FormsOf(const std::string& secret);

}  // namespace halden::test
