#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "config/ConfigRecord.h"
#include "service/ServiceReply.h"
#include "session/Context.h"

namespace pplx {
class cancellation_token;
}

namespace halden {

class CallWaiter;
struct CallSettings;
class UserInterface;
struct ServiceSession;

// What the password prompt came back with.
enum class PasswordChoice {
    kCancelled,       // closed without an answer
    kForgotPassword,  // the user asked to reset the password
    kGiven,           // a password; empty when "Login by ZAMET" was pressed
};

struct PasswordAnswer {
    PasswordChoice choice = PasswordChoice::kCancelled;
    std::string password;
};

// How an approval wait ended; the numbers are those the approval window reports.
enum class ApprovalStatus {
    kReplied = 0,    // the service answered; the reply is parsed
    kNoReply = 1,    // transport failure, HTTP-layer exception or no JSON reply
    kCancelled = 2,  // any other exception, the user's cancellation included
};

struct ApprovalWaitResult {
    ApprovalStatus status = ApprovalStatus::kNoReply;
    ServiceReply reply;
};

// The approval request itself, run by the approval window on its worker; it ends early when `cancel` is
// cancelled.
using ApprovalExchange = std::function<ApprovalWaitResult(const pplx::cancellation_token& cancel)>;

// The windows of the sign-in that belong to the login dialog: the password prompt and the approval window.
// The GUI implements them next to the dialog; tests script them. Both may block until the user is done.
class LoginPrompts {
  public:
    virtual ~LoginPrompts() = default;

    // Runs the password prompt modally. Its own checks (empty, 6 to 32 characters) happen inside it.
    virtual PasswordAnswer AskPassword() = 0;

    // Shows the approval window with the application's name and the verification code, runs `exchange`
    // off the window's thread with a token that the window's Cancel cancels, and returns once the window
    // has closed.
    virtual ApprovalWaitResult RunApprovalWait(const std::string& appName,
                                               const std::string& verificationCode,
                                               const ApprovalExchange& exchange) = 0;
};

// The user types of the login dialog's list, in list order: the text shown and the code sent.
struct UserTypeItem {
    int textNumber;
    const char* code;
};
inline constexpr UserTypeItem kUserTypeItems[] = {
    {126, "USERNAME"},    {127, "PERSONAL-ID"}, {128, "PASSPORT-ID"}, {129, "CITIZEN-IDENTITY-CARD"},
    {130, "BUDGET-CODE"}, {131, "TAX-CODE"},    {180, "EMAIL"},       {181, "PHONE"},
};
// The code sent when the chosen text matches none of the items.
inline constexpr char kDefaultUserType[] = "USERNAME";

// The password rule of the prompt and the sign-in: 6 to 32 characters.
bool PasswordLengthAccepted(const std::string& password);
// Text 239 with the two bounds, for a password that breaks the rule.
std::string PasswordLengthMessage(std::int32_t langId);

// What the login dialog does once a password-mode attempt is over.
enum class LoginOutcome {
    kSignedIn,       // stored and saved: end the dialog with OK
    kStay,           // something was reported; the dialog stays for another attempt
    kCancelled,      // the user gave up (prompt or approval window); nothing was shown
    kResetPassword,  // the user asked to reset the password: start the reset flow
};

// The password-mode sign-in of the login dialog, from the user name to the stored sign-in. Runs its steps
// in order on the calling thread, which must not be the GUI thread; every service call runs in `waiter`
// (the please-wait window) when there is one.
class LoginFlow {
  public:
    // `record` is the dialog's copy, used for the pre-login; later steps reload the file.
    LoginFlow(const Context& context, ConfigRecord record, UserInterface& ui, LoginPrompts& prompts,
              CallWaiter* waiter);

    // One attempt with the user name as typed and the service's user-type code ("USERNAME", "EMAIL", ...).
    LoginOutcome Run(const std::string& userName, const std::string& userType);

    // The record as the flow left it: after kSignedIn, the one that was saved.
    const ConfigRecord& record() const { return m_record; }

  private:
    // The pre-login, or with `discovery` the two-factor discovery, and the branch its method picks.
    LoginOutcome Ask(const char* label, bool discovery);
    LoginOutcome AskAndSignIn(bool approvalRequired);
    LoginOutcome SignInWithPassword(const std::string& password);
    LoginOutcome SignInWithApproval(const std::string& password);
    ServiceSession Session(const std::string& password) const;
    void ReloadRecord();

    Context m_context;
    ConfigRecord m_record;
    UserInterface& m_ui;
    LoginPrompts& m_prompts;
    CallWaiter* m_waiter;
    std::string m_userName;
    std::string m_userType;
};

// The approval sign-in's "auth/login" with the approval body, cancellable through `cancel`: status 0 with
// the parsed reply, 1 for no reply or an HTTP-layer failure, 2 for anything else (a cancel included).
ApprovalWaitResult SendApprovalSignIn(const ConfigRecord& record, const ServiceSession& session,
                                      const pplx::cancellation_token& cancel);

// Whether a sign-in reply with error 0 holds a sign-in: without an access token (a reply that is not an
// object has none) there is nothing to store, and it counts as no reply. Logs the refusal.
bool CarriesSignIn(const ServiceReply& reply);

// Writes a successful sign-in reply into `record` (tokens, lifetime, the context's time as the sign-in
// time, the owner) and saves it to the context's store. The user name and password are not stored. False
// when the save failed, which the sign-in does not report.
[[nodiscard]] bool StoreSignIn(const Context& context, ConfigRecord& record, const ServiceReply& reply);

// The common report of a refused sign-in: wrong password with the attempts left, lock-out, or the
// service's own message.
void ShowSignInError(UserInterface& ui, const ServiceReply& reply, std::int32_t langId);

}  // namespace halden
