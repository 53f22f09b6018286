#include "support/SecretScan.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "base/Base64.h"

namespace halden::test {

namespace {

// Shorter forms would turn up by chance in any text.
constexpr std::size_t kShortestForm = 8;

std::string UrlSafe(std::string encoded) {
    std::replace(encoded.begin(), encoded.end(), '+', '-');
    std::replace(encoded.begin(), encoded.end(), '/', '_');
    return encoded;
}

// The characters of the encoding that depend on the secret's bits alone, when it follows `offset` bytes of
// something else: a character holds six bits, so those that straddle its edges are left out.
std::string AlignedBase64(const std::string& secret, std::size_t offset) {
    const std::string encoded = EncodeBase64(std::string(offset, '\0') + secret);
    const std::size_t first = (8 * offset + 5) / 6;
    const std::size_t end = 8 * (offset + secret.size()) / 6;
    return end > first ? encoded.substr(first, end - first) : std::string();
}

// Every piece of kScannedPiece bytes of a text, with where it starts.
using Pieces = std::unordered_multimap<std::string_view, std::size_t>;

Pieces PiecesOf(std::string_view text) {
    Pieces pieces;
    for (std::size_t at = 0; at + kScannedPiece <= text.size(); ++at) {
        pieces.emplace(text.substr(at, kScannedPiece), at);
    }
    return pieces;
}

}  // namespace

std::vector<SecretForm> FormsOf(const std::string& secret) {
    std::vector<SecretForm> forms = {{"as is", secret}};
    for (std::size_t offset = 0; offset < 3; ++offset) {
        const std::string encoded = AlignedBase64(secret, offset);
        forms.push_back({"base64 at " + std::to_string(offset), encoded});
        forms.push_back({"base64url at " + std::to_string(offset), UrlSafe(encoded)});
    }
    std::erase_if(forms, [](const SecretForm& form) { return form.text.size() < kShortestForm; });
    return forms;
}

std::vector<std::string> FindSecrets(const std::vector<Secret>& secrets,
                                     const std::vector<ScannedText>& texts) {
    std::vector<std::string> findings;
    for (const ScannedText& text : texts) {
        const Pieces pieces = PiecesOf(text.text);
        for (const Secret& secret : secrets) {
            for (const SecretForm& form : FormsOf(secret.value)) {
                const auto found = [&](std::size_t at, const char* how) {
                    findings.push_back(secret.name + " (" + how + form.name + ") in " + text.name +
                                       " at byte " + std::to_string(at));
                };
                if (const std::size_t at = text.text.find(form.text); at != std::string::npos) {
                    found(at, "");
                    continue;
                }
                if (form.text.size() <= kScannedPiece) {
                    continue;
                }
                for (std::size_t start = 0; start + kScannedPiece <= form.text.size(); ++start) {
                    const auto piece = pieces.find(std::string_view(form.text).substr(start, kScannedPiece));
                    if (piece != pieces.end()) {
                        found(piece->second, "in part, ");
                        break;
                    }
                }
            }
        }
    }
    return findings;
}

}  // namespace halden::test
