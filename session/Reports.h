#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/ServiceReply.h"
#include "session/UserInterface.h"

namespace halden {

class ConfigStore;
struct ConfigRecord;
struct ServiceReply;

// How the service client tells the user about an exchange. Every box goes through ShowMessageBox; the
// numbered texts come from the language files.

// The program's one message box. The button captions follow the language the configuration file holds now
// (UserInterface::SavedLanguage). The message is escaped for the HTML-capable box: the
// service's texts and ours are shown as written, never rendered.
MessageResult ShowMessageBox(UserInterface& ui, std::string_view message, std::string_view caption,
                             MessageIcon icon, MessageButtons buttons = MessageButtons::kOk);

// The message as the box gets it: HTML-escaped, and for a long one a "<br>" right after the first space
// at or after UTF-16 index 70 of the text, so that the box wraps it once where the original did.
std::string MessageBoxHtml(std::string_view message);

// The service gave no usable reply: text 226 in an error box.
void ReportNoReply(UserInterface& ui, std::int32_t langId);

// A non-zero `error` with no special meaning for the operation: logs the code and the service's message,
// and shows that message as received in an error box.
void ReportServiceError(UserInterface& ui, const ServiceReply& reply, std::int32_t langId);

// "Locked for d seconds. Time left: h m s. Try later." from texts 302 to 306, for tempLockoutDuration.
std::string LockoutMessage(const ServiceReply& reply, std::int32_t langId);

// Text `textNumber` formatted with remainingCounter.
std::string RemainingAttemptsMessage(int textNumber, const ServiceReply& reply, std::int32_t langId);

// The forced return to the sign-in when the stored sign-in no longer works: asks for a sign-in, forgets
// the credentials, saves `record`, ends this instance and starts a new one. `mainWindow` tells whether
// the caller is the main window, which takes the tray icon with it.
void SignOutLocally(const ConfigStore& config, ConfigRecord& record, UserInterface& ui, bool mainWindow,
                    std::int32_t langId);

// The common handling of an exception from an exchange: logs "http_exception: %s" for a transport failure
// of the HTTP layer, "exception: %s" for anything else, and shows text 226 in an error box. Ending the
// caller's dialog is the caller's part.
void ReportCallException(UserInterface& ui, std::int32_t langId, const std::exception& error);

// The log line of ReportCallException alone, for callers that tell the user in their own words.
void LogCallException(const std::exception& error);

// Runs one exchange (a CallService call) and reads its reply: a missing reply is reported with
// ReportNoReply, a failure of the exchange or of reading the reply with ReportCallException; both give
// nothing. A cancelled call (CallCancelled) gives nothing and shows nothing. A reply with a non-zero error is
// returned for the caller to report as its operation does.
std::optional<ServiceReply> CallAndRead(UserInterface& ui, std::int32_t langId,
                                        const std::function<std::optional<web::json::value>()>& call);

// --- Special error codes by operation ---
//
// Most operations give some error codes a report of their own (wrong password with the attempts left,
// lock-out) and every other code the generic ReportServiceError. The table keeps those choices in one
// place; the flows call ReportRefusal with their operation's name.

enum class RefusalKind {
    kRemainingAttempts,  // text `textNumber` formatted with remainingCounter
    kLockout,            // LockoutMessage
    kText,               // text `textNumber` as it stands
    kServiceMessage,     // errorDescription as received, with no log line
};

struct RefusalRule {
    std::vector<std::int32_t> codes;
    RefusalKind kind = RefusalKind::kServiceMessage;
    int textNumber = 0;
    MessageIcon icon = MessageIcon::kWarning;
    bool logFirst = false;  // write ReportServiceError's log line before the box
};

// The special codes of the operation named `operation`: the label of its "RESTful return" log line, or
// "resetPw request" for the reset-password request, which logs a status line instead. "Login" is the
// password sign-in; the first step of a password reset, which shares the label, has no special codes and
// calls ReportServiceError. Empty for operations without special codes and for unknown names.
//
// Codes that only steer a flow (the QR poll's 3035, 3037, 3253 and 3254, the approval's 3039) are not
// here: the flow handles them before it calls ReportRefusal.
const std::vector<RefusalRule>& RefusalRules(std::string_view operation);

// Reports the non-zero `error` of `reply` to `operation`: by the first of its rules that lists the code,
// else with ReportServiceError. Every box has caption text 91.
void ReportRefusal(UserInterface& ui, std::string_view operation, const ServiceReply& reply,
                   std::int32_t langId);

}  // namespace halden
