/*
 * Checks the three texts of the reset dialog and returns the message for the first problem, or
 * nothing when they pass. CheckResetInput picks one of two check sequences by mode, and each
 * returns at its first failure, so the order of the tests decides which message the user sees.
 * Nothing is stored between calls.
 */
#include "session/ResetPrompt.h"

#include "base/TextFormat.h"
#include "base/Utf8.h"
#include "config/LanguageTable.h"

namespace halden {

namespace {

constexpr int kTextPassphraseLength = 207;
constexpr int kTextCodeLength = 221;
constexpr int kTextConfirmationDiffers = 228;
constexpr int kTextNewMissing = 229;
constexpr int kTextConfirmationMissing = 230;
constexpr int kTextSecretLength = 247;
constexpr int kTextNewSecretMissing = 249;
constexpr int kTextConfirmSecretMissing = 250;
constexpr int kTextSecretsDiffer = 251;
constexpr int kTextCodeMissing = 267;
constexpr int kTextCurrentMissing = 292;
constexpr int kTextSameAsCurrent = 295;

bool LengthWithin(const std::string& text, int low, int high) {
    // Counts UTF-16 units, not bytes, and both bounds are allowed: 6 and 32 units pass for a
    // secret, 5 and 33 fail. The bounds must not be negative, as the casts would turn them into
    // huge values.
    const std::size_t length = platform::Utf16Length(text);
    return length >= static_cast<std::size_t>(low) && length <= static_cast<std::size_t>(high);
}

std::string Bounds(std::int32_t langId, int number, int low, int high) {
    return FormatText(LookupText(langId, number), {low, high});
}

std::optional<std::string> CheckSecretMode(const ResetPromptAnswer& input, std::int32_t langId) {
    // Prepared up front because the current and the new passphrase share this text and these
    // bounds.
    const std::string lengthText = Bounds(langId, kTextPassphraseLength, kMinSecretLength, kMaxSecretLength);
    // An empty text would fail the length test too; asking first gives the user the more specific
    // message.
    if (input.first.empty()) {
        return LookupText(langId, kTextCurrentMissing);
    }
    if (!LengthWithin(input.first, kMinSecretLength, kMaxSecretLength)) {
        return lengthText;
    }
    if (input.newSecret.empty()) {
        return LookupText(langId, kTextNewMissing);
    }
    // Before the confirmation is looked at: the new one must differ whatever the confirmation holds.
    if (input.newSecret == input.first) {
        return LookupText(langId, kTextSameAsCurrent);
    }
    if (input.confirmation.empty()) {
        return LookupText(langId, kTextConfirmationMissing);
    }
    if (input.confirmation != input.newSecret) {
        return LookupText(langId, kTextConfirmationDiffers);
    }
    // Comes last, so a mismatch is reported before a bad length: "abc" confirmed as "abd" gets the
    // text about the difference, "abc" confirmed as "abc" the one about the length.
    if (!LengthWithin(input.newSecret, kMinSecretLength, kMaxSecretLength)) {
        return lengthText;
    }
    return std::nullopt;
}

// Same order as the other mode, but without comparing the new secret with the first field, which
// holds a one-time code here. Code and secret have their own bounds and length texts.
std::optional<std::string> CheckCodeMode(const ResetPromptAnswer& input, std::int32_t langId) {
    if (input.first.empty()) {
        return LookupText(langId, kTextCodeMissing);
    }
    if (!LengthWithin(input.first, kMinCodeLength, kMaxCodeLength)) {
        return Bounds(langId, kTextCodeLength, kMinCodeLength, kMaxCodeLength);
    }
    if (input.newSecret.empty()) {
        return LookupText(langId, kTextNewSecretMissing);
    }
    if (input.confirmation.empty()) {
        return LookupText(langId, kTextConfirmSecretMissing);
    }
    if (input.confirmation != input.newSecret) {
        return LookupText(langId, kTextSecretsDiffer);
    }
    if (!LengthWithin(input.newSecret, kMinSecretLength, kMaxSecretLength)) {
        return Bounds(langId, kTextSecretLength, kMinSecretLength, kMaxSecretLength);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> CheckResetInput(ResetPromptMode mode, const ResetPromptAnswer& input,
                                           std::int32_t langId) {
    return mode == ResetPromptMode::kSecret ? CheckSecretMode(input, langId) : CheckCodeMode(input, langId);
}

}  // namespace halden
