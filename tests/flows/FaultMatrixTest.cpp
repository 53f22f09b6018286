// Every operation the manager sends, run through its own flow with a scripted user against the local
// service while that operation's request meets each fault the service can play: an error status, a
// reply that is not JSON or not whole, members of the wrong type, an answer later than the (shortened)
// timeout, a dropped connection. Each cell checks that the flow comes back, says what it should, and
// leaves the configuration file alone unless the operation stores something on that outcome.
#include <cpprest/json.h>
#include <gtest/gtest.h>
#include <pplx/pplxtasks.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "account/EmailChange.h"
#include "account/OwnerInfo.h"
#include "account/PasswordChange.h"
#include "base/TextFormat.h"
#include "config/ConfigRecord.h"
#include "config/LanguageTable.h"
#include "credentials/CertificateStores.h"
#include "credentials/ContactChange.h"
#include "credentials/CredentialSync.h"
#include "credentials/PassphraseOperations.h"
#include "session/Reports.h"
#include "session/SessionFlows.h"
#include "settings/ChannelSettings.h"
#include "settings/ChannelTest.h"
#include "signin/LoginFlow.h"
#include "signin/ManualTicker.h"
#include "signin/PasswordReset.h"
#include "signin/QrLogin.h"
#include "support/LocalServiceClient.h"
#include "support/ScriptedResetPrompt.h"
#include "support/ScriptedUserInterface.h"
#include "support/SignedInSession.h"
#include "support/TestContext.h"
#include "support/TestSupport.h"

namespace halden {
namespace {

using namespace std::chrono_literals;
using web::json::value;

// Short enough to keep the matrix quick, long enough for any answer on time over loopback.
constexpr char kTimeoutMs[] = "1000";
// An answer this late never comes while the cell runs; the service answers it when it stops.
constexpr int kLateMs = 60000;
// A guard against a hang, not a measure: every exchange of a cell ends within the timeout.
constexpr auto kHangBound = 60s;

constexpr char kRsa[] = "a1f0c2d4-0001-4a5b-9c6d-7e8f90a1b2c3";
constexpr char kEc[] = "a1f0c2d4-0002-4a5b-9c6d-7e8f90a1b2c3";
constexpr char kRsaEmail[] = "an.nguyen@example.vn";
constexpr char kEcPhone[] = "0901234567";
constexpr char kPassphrase[] = "An#123456";
constexpr char kNewSecret[] = "Fresh#2027";

enum class FaultKind {
    kStatus500,
    kStatus401,
    kStatus404,
    kContentType,
    kHtml,
    kTruncated,
    kRetyped,
    kLate,
    kDrop
};

struct FaultCase {
    FaultKind kind;
    const char* name;
};

constexpr FaultCase kFaults[] = {
    {FaultKind::kStatus500, "status 500"},
    {FaultKind::kStatus401, "status 401"},
    {FaultKind::kStatus404, "status 404"},
    {FaultKind::kContentType, "JSON as text/plain"},
    {FaultKind::kHtml, "HTML body"},
    {FaultKind::kTruncated, "truncated JSON"},
    {FaultKind::kRetyped, "members of the wrong type"},
    {FaultKind::kLate, "answer past the timeout"},
    {FaultKind::kDrop, "dropped connection"},
};

value FaultRequest(const std::string& operation, FaultKind kind) {
    value fault = value::object();
    fault["operation"] = value::string(operation);
    switch (kind) {
        case FaultKind::kStatus500:
            fault["status"] = value::number(500);
            fault["body"] = value::string(R"({"error":500,"errorDescription":"Internal Server Error"})");
            break;
        case FaultKind::kStatus401:
            fault["status"] = value::number(401);
            fault["body"] = value::string(R"({"error":401,"errorDescription":"Unauthorized"})");
            break;
        case FaultKind::kStatus404:
            fault["status"] = value::number(404);
            fault["contentType"] = value::string("text/html");
            fault["body"] = value::string("<html><body>Not Found</body></html>");
            break;
        case FaultKind::kContentType:
            fault["contentType"] = value::string("text/plain");
            fault["body"] = value::string(R"({"error":0,"errorDescription":"Success"})");
            break;
        case FaultKind::kHtml:
            // A gateway's page under the JSON type.
            fault["body"] = value::string("<html><body><h1>502 Bad Gateway</h1></body></html>");
            break;
        case FaultKind::kTruncated:
            fault["truncate"] = value::boolean(true);
            break;
        case FaultKind::kRetyped:
            fault["retype"] = value::boolean(true);
            break;
        case FaultKind::kLate:
            fault["delayMs"] = value::number(kLateMs);
            break;
        case FaultKind::kDrop:
            fault["drop"] = value::boolean(true);
            break;
    }
    return fault;
}

// The password prompt and the approval window. The prompt is the moment before the sign-in request, so
// it arms the fault meant for that request; the approval window approves on the phone whatever the service
// holds, so that a bent answer comes back at all.
class MatrixPrompts : public LoginPrompts {
  public:
    MatrixPrompts(test::LocalServiceClient& service, std::function<void()> beforeSignIn, std::string password)
        : m_service(service), m_beforeSignIn(std::move(beforeSignIn)), m_password(std::move(password)) {}

    PasswordAnswer AskPassword() override {
        m_beforeSignIn();
        return {PasswordChoice::kGiven, m_password};
    }

    ApprovalWaitResult RunApprovalWait(const std::string&, const std::string&,
                                       const ApprovalExchange& exchange) override {
        pplx::cancellation_token_source cancel;
        auto pending = std::async(std::launch::async, [&] { return exchange(cancel.get_token()); });
        while (pending.wait_for(0s) != std::future_status::ready) {
            const value approvals = m_service.Control("GET", "/approvals").json.at("approvals");
            if (approvals.size() > 0) {
                m_service.Control("POST", "/approvals/" + approvals.at(0).at("id").as_string() + "/approve");
            }
            std::this_thread::yield();
        }
        return pending.get();
    }

  private:
    test::LocalServiceClient& m_service;
    std::function<void()> m_beforeSignIn;
    std::string m_password;
};

class RecordingQrView : public QrLoginView {
  public:
    void ShowPlaceholder() override {}
    bool ShowCode(const std::string&) override { return true; }
    void ShowExpired() override {}
    void SignedIn() override { signedIn = true; }
    void Post(std::function<void()> step) override {
        const std::lock_guard lock(m_mutex);
        m_posted.push_back(std::move(step));
        m_changed.notify_all();
    }
    // Runs the step the poll worker hands back once it has.
    bool RunPosted() {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, kHangBound, [this] { return !m_posted.empty(); })) {
            return false;
        }
        const std::function<void()> step = std::move(m_posted.front());
        m_posted.pop_front();
        lock.unlock();
        step();
        return true;
    }
    bool signedIn = false;

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_posted;
};

// The contact dialog: each step arms the fault meant for the request that follows it when asked to.
class MatrixContactPrompts : public ContactPrompts {
  public:
    std::function<ContactDialogAnswer(ContactStep)> answer;
    ContactDialogAnswer AskContact(ContactKind, ContactStep step, const std::string&, std::int32_t) override {
        return answer(step);
    }
};

// The world of one cell: its own data folder, certificate stores and provider registry, the shortened
// timeout, the service as the scenario starts, and the demo user signed in.
class Cell {
  public:
    explicit Cell(test::LocalServiceClient& service, std::time_t signedInAt = std::time(nullptr))
        : m_service(service) {
        test::WriteFileBytes(m_providers.file(std::string(kCspProviderName) + ".provider"), "Type=1\n");
        m_settings = std::make_unique<test::MachineSettingsScope>(std::map<std::string, std::string>{
            {"PathData", m_context.dataFolder()},
            {"Path", HALDEN_SOURCE_DIR "/resources"},
            {"CertStoreUserRoot", m_stores.file("user")},
            {"CertStoreMachineRoot", m_stores.file("machine")},
            {"ProviderRegistry", m_providers.path()},
            {"ServiceTimeoutMs", kTimeoutMs},
        });
        ResetProviderCheck();
        ResetLanguageTable();
        EXPECT_EQ(m_service.Control("POST", "/reset").status, 200);
        m_session = std::make_unique<test::SignedInSession>(m_service, m_context.store(), signedInAt);
        m_session->record().language.langId = kLangIdEnglish;
        // The credentials as a synchronisation leaves them, for the operations of the credential menu.
        CredentialEntry rsa;
        rsa.agreementUUID = kRsa;
        rsa.authorizationEmail = kRsaEmail;
        CredentialEntry ec;
        ec.agreementUUID = kEc;
        ec.authorizationPhone = kEcPhone;
        m_session->record().certStorage = {rsa, ec};
        EXPECT_TRUE(m_session->Save());
    }
    ~Cell() {
        ResetProviderCheck();
        ResetLanguageTable();
    }

    // The fault on the next request of `operation`.
    void Arm(const std::string& operation, FaultKind kind) {
        EXPECT_EQ(m_service.Control("POST", "/faults", FaultRequest(operation, kind)).status, 200);
    }

    const Context context() const { return m_context.context(); }
    ConfigRecord Load() const { return m_context.Load(); }
    std::string File() const { return test::ReadFileBytes(m_context.configPath()); }
    test::ScriptedUserInterface& ui() { return m_ui; }
    test::LocalServiceClient& service() { return m_service; }
    std::string Logs() const { return test::ReadLogs(m_context.dataFolder()); }

  private:
    test::LocalServiceClient& m_service;
    test::TempDir m_stores;
    test::TempDir m_providers;
    test::TestContext m_context;
    std::unique_ptr<test::MachineSettingsScope> m_settings;
    std::unique_ptr<test::SignedInSession> m_session;
    test::ScriptedUserInterface m_ui{m_context.store()};
};

// One message box: a numbered text, formatted with `argument` when there is one; text 0 shows the
// argument as it stands (the service's own words).
struct Box {
    int text;
    const char* argument = nullptr;
};

// What the user is told and what becomes of the file, for one kind of outcome.
struct Expected {
    std::vector<Box> boxes;    // in order
    bool fileChanges = false;  // the flow saves on this outcome
};

// One operation: the request it sends, how its flow is run, and its outcomes.
struct Operation {
    const char* name;
    const char* path;
    // Runs the flow with the fault armed at the right moment through `arm`.
    std::function<void(Cell& cell, const std::function<void()>& arm)> run;
    Expected noReply;              // a status other than 200
    Expected broken;               // no usable reply: not JSON, not whole, too late, cut off
    Expected retyped;              // a reply whose members all have the wrong type
    bool signedInLongAgo = false;  // the access token is due for a refresh
    // What the cell needs in the file before it starts, for operations that only run on such a record.
    std::function<void(Cell& cell)> prepare = {};
};

const Expected k226{{{226}}};
const Expected kNothingShown{};

// Two-step changes: the first step's success box, then the second step's outcome.
Expected After(int firstStep, Expected second) {
    second.boxes.insert(second.boxes.begin(), Box{firstStep});
    return second;
}

// --- how each flow is run ------------------------------------------------------------------------------

void RunLogin(Cell& cell, const std::function<void()>& arm, const std::string& user, bool armAtPrompt,
              const std::string& password) {
    if (!armAtPrompt) {
        arm();
    }
    MatrixPrompts prompts(
        cell.service(), armAtPrompt ? arm : [] {}, password);
    LoginFlow flow(cell.context(), cell.Load(), cell.ui(), prompts, nullptr);
    flow.Run(user, "USERNAME");
}

void RunQr(Cell& cell, const std::function<void()>& arm, bool armPoll) {
    RecordingQrView view;
    auto ticker = std::make_unique<test::ManualTicker>();
    test::ManualTicker& ticks = *ticker;
    QrLogin qr(cell.context(), cell.ui(), view, std::move(ticker), nullptr);
    if (!armPoll) {
        arm();
    }
    qr.Enter();
    if (armPoll) {
        arm();
        if (ticks.Fire()) {
            EXPECT_TRUE(view.RunPosted()) << "the poll did not come back";
        }
    }
}

void RunPasswordReset(Cell& cell, const std::function<void()>& arm, int armAt) {
    test::ScriptedResetPrompt prompt;
    prompt.Queue([&] {
        if (armAt == 2) {
            arm();
        }
        return ResetPromptAnswer{cell.service().LastCode(), kNewSecret, kNewSecret};
    });
    if (armAt != 2) {
        arm();
    }
    PasswordReset(cell.context(), cell.Load(), cell.ui(), prompt, nullptr).Run(test::kDemoUser, "USERNAME");
}

void RunPassphrase(Cell& cell, const std::function<void()>& arm, PassphraseOperation operation,
                   bool armAtPrompt) {
    test::ScriptedResetPrompt prompt;
    prompt.Queue([&] {
        if (armAtPrompt) {
            arm();
        }
        const std::string first =
            operation == PassphraseOperation::kChange ? std::string(kPassphrase) : cell.service().LastCode();
        return std::optional<ResetPromptAnswer>(ResetPromptAnswer{first, kNewSecret, kNewSecret});
    });
    if (!armAtPrompt) {
        arm();
    }
    cell.ui().QueueAnswer(MessageResult::kYes);
    const ConfigRecord page = cell.Load();
    RunPassphraseOperation(cell.context(), cell.ui(), prompt, nullptr, operation, {page, 0, "An"});
}

void RunContact(Cell& cell, const std::function<void()>& arm, ContactKind kind, ContactStep armAt,
                bool forgetContact) {
    const std::string credential = kind == ContactKind::kEmail ? kRsa : kEc;
    const std::string oldContact = kind == ContactKind::kEmail ? kRsaEmail : kEcPhone;
    const std::string newContact = kind == ContactKind::kEmail ? "an.moi@example.vn" : "0912345678";
    if (forgetContact) {
        arm();
    }
    MatrixContactPrompts prompts;
    int asked = 0;
    prompts.answer = [&](ContactStep step) {
        // Each dialog once: a second round after a failed step is the user's to leave.
        if (++asked > 2) {
            return ContactDialogAnswer{ContactDialogResult::kCancel, {}};
        }
        if (step == armAt && !forgetContact) {
            arm();
        }
        if (step == ContactStep::kContact) {
            return ContactDialogAnswer{ContactDialogResult::kOk, {"", newContact}};
        }
        return ContactDialogAnswer{
            ContactDialogResult::kOk,
            {cell.service().LastCode(oldContact), cell.service().LastCode(newContact)}};
    };
    ChangeCredentialContact(cell.context(), cell.ui(), prompts, nullptr, kind, credential, 0);
}

// The stored entry of the RSA credential knows no authorization e-mail: the change asks the service.
void ForgetContact(Cell& cell) {
    ConfigRecord record = cell.Load();
    record.certStorage[0].authorizationEmail.clear();
    EXPECT_TRUE(cell.context().config.Save(record));
}

void RunEmailChange(Cell& cell, const std::function<void()>& arm, bool armConfirm) {
    EmailChange change(cell.context());
    if (!armConfirm) {
        arm();
    }
    if (change.Request(cell.ui(), nullptr, "an.moi@example.vn") != EmailStepOutcome::kDone || !armConfirm) {
        return;
    }
    const std::string oldCode = cell.service().LastCode(kRsaEmail);
    const std::string newCode = cell.service().LastCode("an.moi@example.vn");
    arm();
    change.Confirm(cell.ui(), nullptr, oldCode, newCode);
}

// A retyped reply reads as {"error":0} with nothing else in it (every member is skipped), so it takes
// the success path: where the service did what was asked, the user is told so and what the operation
// stores is stored; where the reply must carry something to go on, the flow says there was no reply.
std::vector<Operation> Operations() {
    const auto armAtStart = [](auto flow) {
        return [flow](Cell& cell, const std::function<void()>& arm) {
            arm();
            flow(cell);
        };
    };
    const Expected signedIn{{}, true};
    return {
        // No method in the reply: the sign-in asks for it separately and goes on.
        {"pre-login", "auth/preLogin",
         [](Cell& c, const auto& arm) { RunLogin(c, arm, test::kDemoUser, false, test::kDemoPassword); },
         k226, k226, signedIn},
        // An empty method is one this client does not know.
        {"two-factor method",
         "auth/getTwoFactorMethod",
         [](Cell& c, const auto& arm) { RunLogin(c, arm, "cuong.le", false, "Cuong#2026"); },
         k226,
         k226,
         {{{296, ""}}}},
        // A sign-in reply without an access token holds no sign-in.
        {"password sign-in", "auth/login",
         [](Cell& c, const auto& arm) { RunLogin(c, arm, test::kDemoUser, true, test::kDemoPassword); }, k226,
         k226, k226},
        // The approval window closes without a word when its request failed ("Waiting dialog cancelled").
        {"approval sign-in", "auth/login",
         [](Cell& c, const auto& arm) { RunLogin(c, arm, test::kDemoUser, true, ""); }, kNothingShown,
         kNothingShown, k226},
        {"QR send", "qrCode/sendRequest", [](Cell& c, const auto& arm) { RunQr(c, arm, false); }, k226, k226,
         kNothingShown},
        // A poll that gets no reply is sent again at the next tick.
        {"QR poll", "qrCode/getResult", [](Cell& c, const auto& arm) { RunQr(c, arm, true); }, kNothingShown,
         k226, k226},
        {"password reset: relying-party login", "auth/login",
         [](Cell& c, const auto& arm) { RunPasswordReset(c, arm, 0); }, k226, k226, k226},
        // The code was sent, but the request id is lost: the confirmation is turned away.
        {"password reset: request",
         "owner/resetPassword",
         [](Cell& c, const auto& arm) { RunPasswordReset(c, arm, 1); },
         k226,
         k226,
         {{{266}, {0, "The password reset request is unknown or has expired"}}}},
        {"password reset: confirm", "owner/resetPassword",
         [](Cell& c, const auto& arm) { RunPasswordReset(c, arm, 2); }, After(266, k226), After(266, k226),
         After(266, {{{252}}})},
        // The main window's refresh says so in its own words and keeps the file.
        {"token refresh (main window)",
         "auth/login",
         armAtStart([](Cell& c) {
             ConfigRecord record = c.Load();
             RefreshForMainWindow(c.context(), record, c.ui(), nullptr, true);
         }),
         {{{253}}},
         {{{253}}},
         {{{253}}}},
        {"token refresh (page)",
         "auth/login",
         armAtStart([](Cell& c) {
             ConfigRecord record = c.Load();
             RefreshForPage(c.context(), record, c.ui(), nullptr);
         }),
         {{{253}}},
         {{{253}}},
         {{{253}}},
         true},
        // The logout stays signed in when the revoke gets no answer; an answer signs out.
        {"revoke (logout)",
         "auth/revoke",
         armAtStart([](Cell& c) {
             ConfigRecord record = c.Load();
             RunLogout(c.context(), record, c.ui(), nullptr, [] {});
         }),
         {{{257}}},
         {{{257}}},
         signedIn},
        {"credentials list", "credentials/list", armAtStart([](Cell& c) {
             SynchronizeCredentials(c.context(), SyncRun::kMainWindow, c.ui(), nullptr);
         }),
         k226, k226, k226},
        // One credential's failure is reported; the others are stored and the list saved.
        {"credential info",
         "credentials/info",
         armAtStart(
             [](Cell& c) { SynchronizeCredentials(c.context(), SyncRun::kMainWindow, c.ui(), nullptr); }),
         {{{226}}, true},
         {{{226}}, true},
         {{{226}}, true}},
        {"credential authorization info", "credentials/info",
         [](Cell& c, const auto& arm) {
             RunContact(c, arm, ContactKind::kEmail, ContactStep::kContact, true);
         },
         k226, k226, k226, false, ForgetContact},
        {"passphrase change",
         "credentials/changePassphrase",
         [](Cell& c, const auto& arm) { RunPassphrase(c, arm, PassphraseOperation::kChange, true); },
         k226,
         k226,
         {{{231}}}},
        {"passphrase reset: request",
         "credentials/resetPassphrase",
         [](Cell& c, const auto& arm) { RunPassphrase(c, arm, PassphraseOperation::kReset, false); },
         k226,
         k226,
         {{{266}, {0, "The passphrase reset request is unknown or has expired"}}}},
        {"passphrase reset: confirm", "credentials/resetPassphrase",
         [](Cell& c, const auto& arm) { RunPassphrase(c, arm, PassphraseOperation::kReset, true); },
         After(266, k226), After(266, k226), After(266, {{{276}}})},
        {"authorization e-mail: request",
         "credentials/changeEmail",
         [](Cell& c, const auto& arm) {
             RunContact(c, arm, ContactKind::kEmail, ContactStep::kContact, false);
         },
         k226,
         k226,
         {{{266}, {0, "The change request is unknown or has expired"}}}},
        {"authorization e-mail: confirm", "credentials/changeEmail",
         [](Cell& c, const auto& arm) {
             RunContact(c, arm, ContactKind::kEmail, ContactStep::kCodes, false);
         },
         After(266, k226), After(266, k226), After(266, {{{277}}, true})},
        {"authorization phone: request",
         "credentials/changePhone",
         [](Cell& c, const auto& arm) {
             RunContact(c, arm, ContactKind::kPhone, ContactStep::kContact, false);
         },
         k226,
         k226,
         {{{279}, {0, "The change request is unknown or has expired"}}}},
        {"authorization phone: confirm", "credentials/changePhone",
         [](Cell& c, const auto& arm) {
             RunContact(c, arm, ContactKind::kPhone, ContactStep::kCodes, false);
         },
         After(279, k226), After(279, k226), After(279, {{{278}}, true})},
        // Nothing in the reply: the owner stays unknown, as it was, and is asked for at the next showing.
        {"owner info", "owner/info", armAtStart([](Cell& c) { FetchOwner(c.context(), c.ui(), nullptr); }),
         k226, k226, kNothingShown},
        {"password change",
         "owner/changePassword",
         armAtStart([](Cell& c) {
             ChangePassword(c.context(), c.ui(), nullptr, {test::kDemoPassword, kNewSecret, kNewSecret});
         }),
         k226,
         k226,
         {{{252}}}},
        {"e-mail change: request",
         "owner/changeEmail",
         [](Cell& c, const auto& arm) { RunEmailChange(c, arm, false); },
         k226,
         k226,
         {{{273}}}},
        {"e-mail change: confirm", "owner/changeEmail",
         [](Cell& c, const auto& arm) { RunEmailChange(c, arm, true); }, After(273, k226), After(273, k226),
         After(273, {{{274}}, true})},
        {"channel test",
         "auth/login",
         armAtStart([](Cell& c) {
             ChannelFields fields = ChannelFieldsOf(ConfigRecord{});
             fields.serviceUrl = c.service().service().serviceUrl();
             TestChannel(c.context(), c.ui(), nullptr, fields, kLangIdEnglish);
         }),
         k226,
         k226,
         {{{288}}}},
    };
}

const Expected& ExpectedFor(const Operation& operation, FaultKind kind) {
    switch (kind) {
        case FaultKind::kStatus500:
        case FaultKind::kStatus401:
        case FaultKind::kStatus404:
            return operation.noReply;
        case FaultKind::kRetyped:
            return operation.retyped;
        default:
            return operation.broken;
    }
}

// The boxes by their text numbers where they are numbered texts, else as shown.
std::string Describe(const std::vector<std::string>& boxes) {
    std::string text;
    for (const std::string& box : boxes) {
        std::string name = "\"" + box + "\"";
        for (int number = 1; number < 1100; ++number) {
            if (box == MessageBoxHtml(LookupText(kLangIdEnglish, number))) {
                name = std::to_string(number);
                break;
            }
        }
        text += (text.empty() ? "" : ", ") + name;
    }
    return "{" + text + "}";
}

class FaultMatrixTest : public ::testing::TestWithParam<std::size_t> {
  protected:
    test::EnvironmentScope m_noProxy{test::kProxyVariables, {}};
    test::LocalServiceClient m_service;
};

TEST_P(FaultMatrixTest, EachFaultOfTheOperationsRequestIsReportedAndKeepsTheFile) {
    const Operation operation = Operations().at(GetParam());
    for (const FaultCase& fault : kFaults) {
        SCOPED_TRACE(std::string(operation.name) + " / " + fault.name);
        const std::time_t signedInAt = std::time(nullptr) - (operation.signedInLongAgo ? 7200 : 0);
        Cell cell(m_service, signedInAt);
        if (operation.prepare) {
            operation.prepare(cell);
        }
        const std::string before = cell.File();
        const ConfigRecord signedIn = cell.Load();
        bool armed = false;
        const auto arm = [&] {
            armed = true;
            m_service.Control("POST", "/requests/clear");
            cell.Arm(operation.path, fault.kind);
        };

        auto done = std::async(std::launch::async, [&] { operation.run(cell, arm); });
        if (done.wait_for(kHangBound) != std::future_status::ready) {
            ADD_FAILURE() << "the flow has not come back";
        }
        done.get();

        ASSERT_TRUE(armed) << "the flow never reached the request";
        const Expected& expected = ExpectedFor(operation, fault.kind);
        std::vector<std::string> wanted;
        for (const Box& box : expected.boxes) {
            if (box.text == 0) {
                wanted.push_back(MessageBoxHtml(box.argument));
            } else if (box.argument != nullptr) {
                wanted.push_back(
                    MessageBoxHtml(FormatText(LookupText(kLangIdEnglish, box.text), {box.argument})));
            } else {
                wanted.push_back(MessageBoxHtml(LookupText(kLangIdEnglish, box.text)));
            }
        }
        std::vector<std::string> shown;
        for (const MessageBoxRequest& box : cell.ui().messages()) {
            shown.push_back(box.message);
        }
        // The passphrase operations ask first; that question is not the outcome.
        if (!shown.empty() && cell.ui().messages().front().buttons == MessageButtons::kYesNo) {
            shown.erase(shown.begin());
        }
        // A request that failed is not sent again behind the user's back.
        const value log = m_service.Control("GET", "/requests").json.at("requests");
        for (std::size_t i = 1; i < log.size(); ++i) {
            EXPECT_FALSE(log.at(i).at("path") == log.at(i - 1).at("path") &&
                         log.at(i).at("body") == log.at(i - 1).at("body"))
                << "sent twice: " << log.at(i).at("path").as_string();
        }
        // Failed exchanges are logged; the secrets of the exchange are not.
        const std::string logs = cell.Logs();
        EXPECT_FALSE(logs.empty()) << "the exchange is not in the cell's log";
        const ConfigRecord after = cell.Load();
        for (const std::string& secret :
             {std::string(test::kDemoPassword), std::string(kNewSecret), std::string(kPassphrase),
              signedIn.restAPI.accessToken, signedIn.restAPI.refreshToken, after.restAPI.accessToken}) {
            EXPECT_TRUE(secret.empty() || logs.find(secret) == std::string::npos) << "a secret in the log";
        }
        const bool changed = cell.File() != before;
        EXPECT_TRUE(shown == wanted && changed == expected.fileChanges)
            << "shown " << Describe(shown) << ", wanted " << Describe(wanted) << "; the file "
            << (changed ? "changed" : "stayed") << ", wanted it "
            << (expected.fileChanges ? "changed" : "kept");
    }
}

std::string OperationName(const ::testing::TestParamInfo<std::size_t>& info) {
    std::string name;
    for (const char c : std::string(Operations().at(info.param).name)) {
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, FaultMatrixTest,
                         ::testing::Range<std::size_t>(0, Operations().size()), OperationName);

}  // namespace
}  // namespace halden
