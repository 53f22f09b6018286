/*
 * Turns the outcome of a service exchange into a log line, a message box or a local sign-out.
 * CallAndRead runs the call and deals with a missing reply, a cancellation or an exception itself;
 * a parsed reply goes back to the caller, which can pass a non-zero error to ReportRefusal. That
 * function looks the operation up in a fixed table, builds the text of the first rule that lists
 * the code, and uses the generic report when none does. The boxes go through ShowMessageBox, which
 * escapes and wraps the text; only the notice of a failed relaunch takes another way. The lasting
 * state here is constant lookup data.
 */
#include "session/Reports.h"

#include <cpprest/http_msg.h>
#include <cpprest/json.h>
#include <openssl/err.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/LogExcerpt.h"
#include "base/TextFormat.h"
#include "config/ConfigRecord.h"
#include "config/ConfigStore.h"
#include "config/LanguageTable.h"
#include "config/Log.h"
#include "config/TextNumbers.h"
#include "service/CallService.h"
#include "service/ServiceReply.h"

namespace halden {
namespace {

constexpr int kTextRestartFailed = 261;
constexpr int kTextLockout = 302;
constexpr int kTextLockoutHours = 303;
constexpr int kTextLockoutMinutes = 304;
constexpr int kTextLockoutSeconds = 305;
constexpr int kTextLockoutEnd = 306;

// The box wraps a long message once, after the first space from this UTF-16 index on.
constexpr std::size_t kLineBreakIndex = 70;

constexpr std::chrono::milliseconds kRelaunchPause{1000};

std::string Text(std::int32_t langId, int number) {
    return LookupText(langId, number);
}

std::string Text(std::int32_t langId, int number, std::int32_t argument) {
    return FormatText(LookupText(langId, number), {argument});
}

// Works byte by byte in one pass, so the ampersands it writes are not escaped again, while an
// entity already in the text is escaped and shown literally. The five special characters are
// ASCII, so the bytes of longer UTF-8 characters pass through the default case unchanged.
void AppendEscaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
}

// Byte offset just past the first space at or after UTF-16 index kLineBreakIndex; npos when none.
std::size_t LineBreakOffset(std::string_view text) {
    // UTF-16 units that come before the character at byte i, so at a space it is the index of that
    // space.
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte & 0xC0) == 0x80) {
            continue;  // inside a character
        }
        // Tested before the space itself is counted: after 70 ASCII letters the space has index 70
        // and the result is 71, while a space at index 69 is passed over. After 35 four-byte
        // characters units is also 70, but the result is 141, because the offset is in bytes.
        if (byte == ' ' && units >= kLineBreakIndex) {
            // The space stays at the end of the first part. When it is the last byte, the result
            // equals text.size(), which substr still accepts and answers with an empty second
            // part.
            return i + 1;
        }
        units += byte >= 0xF0 ? 2 : 1;  // four-byte characters are surrogate pairs in UTF-16
    }
    return std::string_view::npos;
}

// The transport's message; for a TLS failure the code is OpenSSL's packed error behind a fixed text such
// as "Error in SSL handshake", and only the code tells which check failed.
std::string HttpFailureMessage(const web::http::http_exception& error) {
    std::string message = error.what();
    const int code = error.error_code().value();
    // A packed OpenSSL error carries a library number in its upper bits. A small system code such
    // as 110 has none, so its message stays as what() gave it; the sign test keeps negative codes
    // out of the unsigned conversion.
    if (code > 0 && ERR_GET_LIB(static_cast<unsigned long>(code)) != 0) {
        std::array<char, 256> reason{};
        // Cuts the text to the buffer and always terminates it, so it can be appended as a C
        // string.
        ERR_error_string_n(static_cast<unsigned long>(code), reason.data(), reason.size());
        message += " (";
        message += reason.data();
        message += ")";
    }
    return message;
}

void LogServiceError(const ServiceReply& reply) {
    // The result of LogExcerpt lives until the whole statement ends, so the pointer from c_str()
    // is valid throughout the WriteLog call.
    WriteLog("Error: %i. Message: %s\n", reply.error, LogExcerpt(reply.errorDescription).c_str());
}

using Codes = std::vector<std::int32_t>;

// Initialised when the program starts, not at compile time, and copied into the table by the first
// call of Rules(). A call from another file's static initialiser could come too early and copy
// empty lists.
const Codes kWrongSecret = {1004, 3000, 3073};
const Codes kLocked = {1005, 3002, 3011};

RefusalRule Attempts(Codes codes, int textNumber, MessageIcon icon = MessageIcon::kWarning) {
    return {std::move(codes), RefusalKind::kRemainingAttempts, textNumber, icon, false};
}

// The text number is 0 because ReportRefusal does not read it for this kind: LockoutMessage picks
// its own texts.
RefusalRule Lockout(Codes codes, MessageIcon icon = MessageIcon::kWarning) {
    return {std::move(codes), RefusalKind::kLockout, 0, icon, false};
}

using RuleTable = std::vector<std::pair<std::string_view, std::vector<RefusalRule>>>;

// Built once, on the first call, and constant from then on, so references into it stay valid while
// the program runs. Within each operation no code stands in two rules; if one is added twice, the
// earlier rule wins.
const RuleTable& Rules() {
    static const RuleTable table = [] {
        const std::vector<RefusalRule> signIn = {Attempts(kWrongSecret, 254), Lockout(kLocked)};
        const std::vector<RefusalRule> lockoutOnly = {Lockout(kLocked)};
        // Shows the service's own words as the generic report does, but with a warning icon and
        // without a log line.
        const RefusalRule contactRefused = {
            {1006}, RefusalKind::kServiceMessage, 0, MessageIcon::kWarning, false};
        return RuleTable{
            {"preLoginBody", signIn},
            {"getTwoFactorMethod", signIn},
            {"Login", signIn},
            {"loginQR_sendRequest", signIn},
            {"getResultBody", signIn},
            {"genLoginBody", signIn},
            // 3011 is not a lock-out here: it gets the generic report.
            {"changePw", {Attempts(kWrongSecret, 256), Lockout({1005, 3002})}},
            {"ChangeEmail_Step1", lockoutOnly},
            {"ChangeEmail_Step2", {Attempts(kWrongSecret, 264), Lockout(kLocked)}},
            // Text 13 says the credential is locked and takes no number.
            {"Change Passphrase",
             {Attempts({1004}, 262, MessageIcon::kError),
              {{1005}, RefusalKind::kText, 13, MessageIcon::kError, false}}},
            {"ResetPP_Step1", lockoutOnly},
            {"ResetPP_Step2",
             {Attempts({1004}, 264, MessageIcon::kError), Lockout(kLocked, MessageIcon::kError)}},
            {"ChangeAuthEmail_Step1", lockoutOnly},
            {"ChangeAuthPhone_Step1", lockoutOnly},
            {"ChangeAuthEmail_Step2", {Attempts({1004}, 264), Lockout(kLocked), contactRefused}},
            {"ChangeAuthPhone_Step2", {Attempts({1004}, 263), Lockout(kLocked), contactRefused}},
            {"resetPw request", lockoutOnly},
            {"resetPw step2",
             {{{1004}, RefusalKind::kRemainingAttempts, 264, MessageIcon::kError, true},
              Attempts({3000, 3073}, 256),
              Lockout(kLocked)}},
        };
    }();
    return table;
}

}  // namespace

std::string MessageBoxHtml(std::string_view message) {
    std::string html;
    // The spare bytes cover the line break and a few escapes; a message with more of them only
    // costs a reallocation.
    html.reserve(message.size() + 16);
    // Split the original text, then escape: the break goes where the user's text has it, not where the
    // entities would move it.
    const std::size_t split = LineBreakOffset(message);
    if (split == std::string_view::npos) {
        AppendEscaped(html, message);
        return html;
    }
    AppendEscaped(html, message.substr(0, split));
    html += "<br>";
    AppendEscaped(html, message.substr(split));
    return html;
}

MessageResult ShowMessageBox(UserInterface& ui, std::string_view message, std::string_view caption,
                             MessageIcon icon, MessageButtons buttons) {
    const std::int32_t langId = ui.SavedLanguage();

    MessageBoxRequest request;
    request.message = MessageBoxHtml(message);
    request.caption = caption;
    request.icon = icon;
    request.buttons = buttons;
    request.okText = Text(langId, texts::kOkButton);
    request.cancelText = Text(langId, texts::kCancelButton);
    request.yesText = Text(langId, texts::kYesButton);
    request.noText = Text(langId, texts::kCancelButton);
    return ui.ShowMessage(request);
}

void ReportNoReply(UserInterface& ui, std::int32_t langId) {
    ShowMessageBox(ui, Text(langId, texts::kNoReply), Text(langId, texts::kErrorCaption),
                   MessageIcon::kError);
}

void ReportServiceError(UserInterface& ui, const ServiceReply& reply, std::int32_t langId) {
    // The log gets the text as LogExcerpt returns it, the box the whole description.
    LogServiceError(reply);
    ShowMessageBox(ui, reply.errorDescription, Text(langId, texts::kErrorCaption), MessageIcon::kError);
}

std::string LockoutMessage(const ServiceReply& reply, std::int32_t langId) {
    const std::int32_t duration = reply.tempLockoutDuration;
    // Splits the duration into parts: 3725 seconds give 1 hour, then 3725 % 3600 = 125 and 125 /
    // 60 = 2 minutes, then 3725 % 60 = 5 seconds.
    const std::int32_t hours = duration / 3600;
    const std::int32_t minutes = duration % 3600 / 60;
    const std::int32_t seconds = duration % 60;

    // The opening text takes the whole duration in seconds; the parts that follow spell out the
    // same number.
    std::string message = Text(langId, kTextLockout, duration);
    if (hours != 0) {
        message += " " + Text(langId, kTextLockoutHours, hours);
    }
    if (minutes != 0) {
        message += " " + Text(langId, kTextLockoutMinutes, minutes);
    }
    // Added even when it is zero, unlike hours and minutes, so the message always names a time:
    // 3600 seconds read as 1 hour and 0 seconds.
    message += " " + Text(langId, kTextLockoutSeconds, seconds);
    message += " " + Text(langId, kTextLockoutEnd);
    return message;
}

std::string RemainingAttemptsMessage(int textNumber, const ServiceReply& reply, std::int32_t langId) {
    return Text(langId, textNumber, reply.remainingCounter);
}

void SignOutLocally(const ConfigStore& config, ConfigRecord& record, UserInterface& ui, bool mainWindow,
                    std::int32_t langId) {
    // DecideSignIn tests this flag first, so once it is saved the next start goes to the login
    // dialog whatever the age of the sign-in. Both changes must be made before the save below,
    // which has to precede the relaunch for the new instance to find them.
    record.cache.requireLogin = true;
    record.certStorage.clear();
    // The relaunch follows either way: unsaved, the next start meets the refused sign-in again.
    static_cast<void>(config.Save(record));

    if (mainWindow) {
        ui.RemoveTrayIcon();
    }
    ui.CloseWindow();
    ui.PostQuit(0);
    ui.Wait(kRelaunchPause);
    // Tried only after the window was closed, the quit posted and the pause waited out. On failure
    // the user is told through ShowSystemMessage, since this program's window is already gone.
    if (!ui.Relaunch()) {
        ui.ShowSystemMessage(Text(langId, kTextRestartFailed), Text(langId, texts::kErrorCaption),
                             MessageIcon::kWarning);
    }
}

void LogCallException(const std::exception& error) {
    // The pointer form of the cast gives null for other exception types instead of throwing. It
    // depends on the handler having caught by reference: a copy made as std::exception would have
    // lost the HTTP type and its error code.
    if (const auto* httpError = dynamic_cast<const web::http::http_exception*>(&error)) {
        WriteLog("http_exception: %s\n", HttpFailureMessage(*httpError).c_str());
    } else {
        WriteLog("exception: %s\n", error.what());
    }
}

void ReportCallException(UserInterface& ui, std::int32_t langId, const std::exception& error) {
    LogCallException(error);
    ReportNoReply(ui, langId);
}

const std::vector<RefusalRule>& RefusalRules(std::string_view operation) {
    // Static because the function returns a reference, which must outlive the call for unknown
    // names too.
    static const std::vector<RefusalRule> kNone;
    const RuleTable& table = Rules();
    // The name must match exactly, including case and spaces; a misspelt one gets the empty list,
    // and its codes then quietly receive the generic report.
    const auto it = std::find_if(table.begin(), table.end(),
                                 [operation](const auto& entry) { return entry.first == operation; });
    return it == table.end() ? kNone : it->second;
}

void ReportRefusal(UserInterface& ui, std::string_view operation, const ServiceReply& reply,
                   std::int32_t langId) {
    const std::vector<RefusalRule>& rules = RefusalRules(operation);
    // Example: "Login" with error 3073 and remainingCounter 2 matches the first rule and shows
    // text 254 formatted with 2. "changePw" with 3011 matches none and falls to
    // ReportServiceError.
    const auto rule = std::find_if(rules.begin(), rules.end(), [&reply](const RefusalRule& candidate) {
        return std::find(candidate.codes.begin(), candidate.codes.end(), reply.error) !=
               candidate.codes.end();
    });
    if (rule == rules.end()) {
        ReportServiceError(ui, reply, langId);
        return;
    }
    // Set in the table only for code 1004 of "resetPw step2"; the other special codes leave no log
    // line here.
    if (rule->logFirst) {
        LogServiceError(reply);
    }
    std::string message;
    // There is no default case, so a new RefusalKind needs a branch here, or its box would come up
    // with an empty message.
    switch (rule->kind) {
        case RefusalKind::kRemainingAttempts:
            message = RemainingAttemptsMessage(rule->textNumber, reply, langId);
            break;
        case RefusalKind::kLockout:
            message = LockoutMessage(reply, langId);
            break;
        case RefusalKind::kText:
            message = Text(langId, rule->textNumber);
            break;
        case RefusalKind::kServiceMessage:
            message = reply.errorDescription;
            break;
    }
    ShowMessageBox(ui, message, Text(langId, texts::kErrorCaption), rule->icon);
}

std::optional<ServiceReply> CallAndRead(UserInterface& ui, std::int32_t langId,
                                        const std::function<std::optional<web::json::value>()>& call) {
    // Reading the reply is inside the try as well, so a reply that cannot be parsed ends like a
    // failed call. The CallCancelled handler must stay ahead of the general one, which would
    // otherwise catch the cancellation and show a box.
    try {
        const std::optional<web::json::value> json = call();
        if (!json) {
            ReportNoReply(ui, langId);
            return std::nullopt;
        }
        ServiceReply reply;
        ParseReply(reply, *json);
        return reply;
    } catch (const CallCancelled& cancelled) {
        // Only the user or the program's end cancels a call: neither wants to hear about it.
        LogCallException(cancelled);
        return std::nullopt;
    } catch (const std::exception& error) {
        ReportCallException(ui, langId, error);
        return std::nullopt;
    }
}

}  // namespace halden
