#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace halden {

// The three-field dialog of the password reset and of the passphrase change and reset: a first field (a
// secret the user knows, or the one-time code the service sent), a new secret and its confirmation.
enum class ResetPromptMode {
    kCode = 0,    // the first field is a one-time code, shown as typed
    kSecret = 1,  // the first field is the current passphrase, hidden
};

// How the dialog is shown. An empty caption or label keeps the dialog's own text (captions 120, labels
// 118, 66 and 67).
struct ResetPromptRequest {
    ResetPromptMode mode = ResetPromptMode::kCode;
    std::string caption;
    std::string firstLabel;
    std::string newLabel;
    std::string confirmationLabel;
};

// What the dialog came back with: nothing when the user cancelled, else the three texts that passed its
// checks.
struct ResetPromptAnswer {
    std::string first;
    std::string newSecret;
    std::string confirmation;
};

// The flows ask for the dialog through this; the GUI runs the real one, tests script it. It blocks until
// the user is done; the dialog's own checks (CheckResetInput) have passed when it returns an answer.
class ResetPrompt {
  public:
    virtual ~ResetPrompt() = default;
    virtual std::optional<ResetPromptAnswer> Ask(const ResetPromptRequest& request) = 0;
};

// The bounds of the dialog's checks, in UTF-16 code units.
inline constexpr int kMinSecretLength = 6;
inline constexpr int kMaxSecretLength = 32;
inline constexpr int kMinCodeLength = 4;
inline constexpr int kMaxCodeLength = 16;

// The message of the first check of `mode` that the three texts fail, in the language `langId`; nothing
// when they pass. Nothing is trimmed.
std::optional<std::string> CheckResetInput(ResetPromptMode mode, const ResetPromptAnswer& input,
                                           std::int32_t langId);

}  // namespace halden
