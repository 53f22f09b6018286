// The QR-code sign-in against the local stand-in service: the test's hand on the ticks, the phone played
// through the control interface, the dialog's thread played by the test's own.
#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/LocalTime.h"
#include "base/TextFormat.h"
#include "config/ConfigRecord.h"
#include "config/LanguageTable.h"
#include "session/Reports.h"
#include "signin/ManualTicker.h"
#include "signin/QrLogin.h"
#include "support/LocalServiceClient.h"
#include "support/ScriptedUserInterface.h"
#include "support/TestContext.h"
#include "support/TestSupport.h"

namespace halden {
namespace {

using namespace std::chrono_literals;
using web::json::value;
using State = QrLogin::State;

// Full paths, as they stand in the service's request list. Faults name the same operations without
// the prefix, as in "qrCode/getResult".
constexpr char kSend[] = "/pellin/v1/qrCode/sendRequest";
constexpr char kPoll[] = "/pellin/v1/qrCode/getResult";

// What the dialog would have shown, in order, and the queue of its thread.
class RecordingView : public QrLoginView {
  public:
    void ShowPlaceholder() override { shown.push_back("placeholder"); }
    bool ShowCode(const std::string& png) override {
        // The dialog's decoder is the GUI tests' business; here a PNG is what starts with its signature.
        const bool decodes = png.rfind("\x89PNG\r\n\x1a\n", 0) == 0;
        shown.push_back(decodes ? "code" : "undecodable");
        return decodes;
    }
    void ShowExpired() override { shown.push_back("expired"); }
    void SignedIn() override { shown.push_back("signed in"); }
    // May be called from a poll worker. The step is just stored here and runs later, in RunPosted,
    // on the test's thread.
    void Post(std::function<void()> step) override {
        const std::lock_guard lock(m_mutex);
        m_posted.push_back(std::move(step));
        m_changed.notify_all();
    }

    // Runs the next step a poll worker hands back, once it has.
    void RunPosted() {
        // A failed wait returns from this function without running a step, and the test that
        // called it goes on.
        std::unique_lock lock(m_mutex);
        // A guard against a hang, not a measure: the step comes as soon as the exchange is over.
        ASSERT_TRUE(m_changed.wait_for(lock, 60s, [this] { return !m_posted.empty(); })) << "nothing posted";
        // The step is taken out of the queue and the lock released before it runs. The mutex isn't
        // recursive, so a step that posts another one would otherwise block on itself.
        const std::function<void()> step = std::move(m_posted.front());
        m_posted.pop_front();
        lock.unlock();
        step();
    }

    // Not covered by m_mutex, so the Show functions and SignedIn have to run on the test's thread:
    // directly from Enter and Renew, or from a posted step.
    std::vector<std::string> shown;

  private:
    // Guards m_posted, the one member that a worker and the test both touch.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_posted;
};

// The flow runs for real against the local service, while time and threads are in the test's
// hands: Enter fetches a code, Fire starts a poll, and RunPosted applies its answer. Nothing in
// the flow's state changes through a poll until that last step has run.
class QrLoginTest : public ::testing::Test {
  protected:
    QrLoginTest() {
        ResetLanguageTable();
        ConfigRecord record;
        record.restAPI.service_url = m_service.service().serviceUrl();
        record.proxy.enabled = false;
        record.cache.owner_timeCache = 15;
        EXPECT_TRUE(m_context.Save(record));
    }
    ~QrLoginTest() override { ResetLanguageTable(); }

    // The requests of `path` the service received, bodies parsed.
    std::vector<value> Requests(const std::string& path) {
        std::vector<value> found;
        const value log = m_service.Control("GET", "/requests").json.at("requests");
        for (std::size_t i = 0; i < log.size(); ++i) {
            if (log.at(i).at("path").as_string() == path) {
                value request = log.at(i);
                request["body"] = value::parse(request.at("body").as_string());
                found.push_back(request);
            }
        }
        return found;
    }

    // The code on display at the service (one at a time in these tests).
    std::string OpenCode() {
        const value codes = m_service.Control("GET", "/qr").json.at("qrCodes");
        EXPECT_EQ(codes.size(), 1u);
        return codes.size() == 0 ? std::string() : codes.at(0).at("qrCodeUUID").as_string();
    }

    // Plays one action on the open code, such as "scan", "confirm", "reject" or "expire". It
    // relies on OpenCode, so exactly one code may be open when it is called.
    void Phone(const std::string& action) {
        value user = value::object();
        user["user"] = value::string("an.nguyen");
        ASSERT_EQ(m_service.Control("POST", "/qr/" + OpenCode() + "/" + action, user).status, 200);
    }

    // Taken by value because the operation is added to it; callers pass just the effect, such as a
    // status, a drop or a delay.
    void Fault(const std::string& operation, value fault) {
        fault["operation"] = value::string(operation);
        ASSERT_EQ(m_service.Control("POST", "/faults", fault).status, 200);
    }
    void AnswerWith(const std::string& operation, const std::string& body) {
        value fault = value::object();
        fault["body"] = value::string(body);
        Fault(operation, fault);
    }

    // One tick and the answer of its poll.
    void PollOnce() {
        // Needs a running ticker and no poll in flight. A tick during an open poll sends nothing,
        // and RunPosted would then wait for the older poll.
        ASSERT_TRUE(m_ticker->Fire());
        m_view.RunPosted();
    }

    // Waits, without a fixed sleep, until the service holds `count` polls.
    void WaitForPolls(std::size_t count) {
        // Each turn asks the service again, and the number of turns is bounded so that a missing
        // poll ends in a failure rather than a hang.
        for (int i = 0; i < 20000 && Requests(kPoll).size() < count; ++i) {
            std::this_thread::yield();
        }
        ASSERT_EQ(Requests(kPoll).size(), count);
    }

    static std::string Text(int number) { return LookupText(kLangIdEnglish, number); }

    test::TempDir m_data;
    test::MachineSettingsScope m_settings{
        {{"PathData", m_data.path()}, {"Path", HALDEN_SOURCE_DIR "/resources"}}};
    test::TestContext m_context{m_data.path()};
    test::LocalServiceClient m_service;
    test::ScriptedUserInterface m_ui{m_context.store()};
    RecordingView m_view;
    // Ownership passes to the unique_ptr handed to m_flow below; this pointer is kept to fire
    // ticks and is usable only while the flow keeps its ticker. It has to be declared before
    // m_flow, whose initializer reads it.
    test::ManualTicker* m_ticker = new test::ManualTicker;
    // Declared last, so it is destroyed first, while the context, the user interface and the view
    // it refers to still exist.
    QrLogin m_flow{m_context, m_ui, m_view, std::unique_ptr<Ticker>(m_ticker), nullptr};
};

TEST_F(QrLoginTest, ACodeConfirmedOnThePhoneSignsIn) {
    // The clock stands still from here, so the stored sign-in time can be compared exactly at the
    // end.
    m_context.clock().StopAt(std::time(nullptr));
    m_flow.Enter();

    ASSERT_EQ(m_flow.state(), State::kShowing);
    EXPECT_EQ(m_view.shown, (std::vector<std::string>{"placeholder", "code"}));
    EXPECT_TRUE(m_ticker->running());
    EXPECT_EQ(m_ticker->period(), 5000ms);
    const std::vector<value> sent = Requests(kSend);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at("headers").at("Authorization").as_string(), "SSL2 ***");
    EXPECT_EQ(sent[0].at("body").at("width").as_integer(), 220);
    EXPECT_EQ(sent[0].at("body").at("height").as_integer(), 220);

    // Not scanned, no usable answer, scanned: each keeps the code on display and the ticks going.
    PollOnce();
    // An answer with a failing status is passed over and polling goes on. A dropped connection is
    // treated differently: it ends the polls, as the next test shows.
    Fault("qrCode/getResult", value::parse(R"({"status": 502})"));
    PollOnce();
    Phone("scan");
    PollOnce();
    EXPECT_EQ(m_flow.state(), State::kShowing);
    EXPECT_TRUE(m_ticker->running());
    EXPECT_TRUE(m_ui.messages().empty());

    // Read before the confirmation, while the service is sure to list the code as open.
    const std::string uuid = OpenCode();
    Phone("confirm");
    PollOnce();
    EXPECT_EQ(m_flow.state(), State::kSignedIn);
    EXPECT_FALSE(m_ticker->running());
    EXPECT_EQ(m_view.shown.back(), "signed in");
    EXPECT_TRUE(m_ui.messages().empty());

    const std::vector<value> polls = Requests(kPoll);
    // Not scanned, status 502, scanned, confirmed: the poll answered by the fault is in the list
    // as well.
    ASSERT_EQ(polls.size(), 4u);
    for (const value& poll : polls) {
        EXPECT_EQ(poll.at("headers").at("Authorization").as_string(), "SSL2 ***");
        EXPECT_EQ(poll.at("body").at("qrCodeUUID").as_string(), uuid);
        EXPECT_FALSE(poll.at("body").at("requestID").as_string().empty());
    }

    const ConfigRecord saved = m_context.Load();
    EXPECT_EQ(saved.restAPI.loginedTime, FormatLocalTime(m_context.clock().Now()));
    // The accented letters are written as UTF-8 bytes, so the comparison doesn't depend on the
    // encoding of the source.
    EXPECT_EQ(saved.restAPI.owner_fullname, "Nguy\xe1\xbb\x85n V\xc4\x83n An");
    EXPECT_FALSE(saved.cache.requireLogin);
    // Uses the token against the service instead of just checking that it isn't empty.
    const auto owner = m_service.Post("owner/info", test::bodies::OwnerInfo(),
                                      test::LocalServiceClient::Bearer(saved.restAPI.accessToken));
    EXPECT_EQ(owner.error(), 0) << "the stored access token is one the service issued";
}

TEST_F(QrLoginTest, FinalRefusalsAreReportedAndStopThePolls) {
    // The answer is a function because it has to run after Enter: rejecting on the phone needs a
    // code that is already on display.
    struct Case {
        const char* name;
        std::function<void()> answer;
        std::string message;
        MessageIcon icon;
    };
    // Filled with the same 59 seconds as the body of the "locked" row, so both lead to the same
    // lockout text.
    const ServiceReply lockout = [] {
        ServiceReply reply;
        reply.tempLockoutDuration = 59;
        return reply;
    }();
    // Known errors get a text of the table with the number from the reply, for example 2 attempts
    // in text 254. Other errors show the service's own description, whose angle brackets must go
    // through MessageBoxHtml. A dropped connection and a success without a token both show text
    // 226.
    const std::vector<Case> cases = {
        {"rejected on the phone", [this] { Phone("reject"); }, "The sign-in was rejected on the ZAMET app",
         MessageIcon::kError},
        {"wrong secret", [this] { AnswerWith("qrCode/getResult", R"({"error":3000,"remainingCounter":2})"); },
         FormatText(Text(254), {2}), MessageIcon::kWarning},
        {"locked", [this] { AnswerWith("qrCode/getResult", R"({"error":1005,"tempLockoutDuration":59})"); },
         LockoutMessage(lockout, kLangIdEnglish), MessageIcon::kWarning},
        {"other refusal",
         [this] { AnswerWith("qrCode/getResult", R"({"error":9999,"errorDescription":"Try <later>"})"); },
         "Try <later>", MessageIcon::kError},
        {"transport failure", [this] { Fault("qrCode/getResult", value::parse(R"({"drop": true})")); },
         Text(226), MessageIcon::kError},
        {"signed in without a token", [this] { AnswerWith("qrCode/getResult", R"({"error":0})"); }, Text(226),
         MessageIcon::kError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedUserInterface ui{m_context.store()};
        RecordingView view;
        auto* ticker = new test::ManualTicker;
        // A flow of its own for each row, so the view and the message boxes start out empty.
        QrLogin flow(m_context, ui, view, std::unique_ptr<Ticker>(ticker), nullptr);
        flow.Enter();
        c.answer();
        ASSERT_TRUE(ticker->Fire());
        view.RunPosted();

        EXPECT_EQ(flow.state(), State::kStopped);
        EXPECT_FALSE(ticker->running());
        EXPECT_FALSE(flow.Renew()) << "only an expired code is renewed by a click";
        // The code stays the last thing shown: a refusal is reported in a box and doesn't mark the
        // code as expired.
        EXPECT_EQ(view.shown, (std::vector<std::string>{"placeholder", "code"}));
        const auto boxes = ui.messages();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].message, MessageBoxHtml(c.message));
        EXPECT_EQ(boxes[0].caption, Text(91));
        EXPECT_EQ(boxes[0].icon, c.icon);
        flow.Leave();
        // Removes the code of this round; the next Phone call expects to find a single one.
        ASSERT_EQ(m_service.Control("POST", "/reset").status, 200);
    }
    EXPECT_TRUE(m_context.Load().restAPI.accessToken.empty());
}

TEST_F(QrLoginTest, AnExpiredCodeIsRenewedByAClick) {
    // Expiry reaches the flow in two ways, as a result of the poll or as error 3253. Both must end
    // in the same state.
    const char* const expiries[] = {"expired on the phone", "unknown to the service"};
    for (const char* expiry : expiries) {
        SCOPED_TRACE(expiry);
        // The view and the flow serve both rounds, so the record of the previous one has to go
        // first.
        m_view.shown.clear();
        ASSERT_EQ(m_service.Control("POST", "/reset").status, 200);
        m_flow.Enter();
        const std::string first = OpenCode();
        // Compared as a std::string, since comparing the two char pointers would compare
        // addresses.
        if (std::string(expiry) == "expired on the phone") {
            Phone("expire");
        } else {
            AnswerWith("qrCode/getResult", R"({"error":3253,"errorDescription":"unknown"})");
        }
        PollOnce();
        EXPECT_EQ(m_flow.state(), State::kExpired);
        EXPECT_FALSE(m_ticker->running());
        EXPECT_EQ(m_view.shown, (std::vector<std::string>{"placeholder", "code", "expired"}));
        // An expired code is shown in the view alone, without a message box.
        EXPECT_TRUE(m_ui.messages().empty());

        ASSERT_TRUE(m_flow.Renew());
        EXPECT_EQ(m_flow.state(), State::kShowing);
        EXPECT_TRUE(m_ticker->running());
        EXPECT_EQ(m_view.shown,
                  (std::vector<std::string>{"placeholder", "code", "expired", "placeholder", "code"}));
        // One send from Enter and one from Renew. The count holds in the second round too because
        // the reset at its start clears the request list.
        EXPECT_EQ(Requests(kSend).size(), 2u);
        PollOnce();
        EXPECT_EQ(m_flow.state(), State::kShowing);
        EXPECT_NE(Requests(kPoll).back().at("body").at("qrCodeUUID").as_string(), first)
            << "the new code is polled";
        // Ends the polling of this round, so that the next Enter starts from a stopped ticker.
        m_flow.Leave();
    }

    // The renewed code signs in.
    ASSERT_EQ(m_service.Control("POST", "/reset").status, 200);
    m_flow.Enter();
    Phone("expire");
    PollOnce();
    ASSERT_TRUE(m_flow.Renew());
    Phone("confirm");
    PollOnce();
    EXPECT_EQ(m_flow.state(), State::kSignedIn);
    EXPECT_FALSE(m_context.Load().restAPI.accessToken.empty());
}

TEST_F(QrLoginTest, LeavingQrModeCancelsThePollQuietly) {
    m_flow.Enter();
    // Ten minutes is far longer than the 60 seconds RunPosted waits, so the step can arrive in
    // time only if Leave really cancels the request.
    Fault("qrCode/getResult", value::parse(R"({"delayMs": 600000})"));
    ASSERT_TRUE(m_ticker->Fire());
    // The poll must have reached the service before Leave is called, otherwise the test wouldn't
    // cancel an exchange in progress.
    WaitForPolls(1);
    // Fire still returns true, as the ticker is running. That no request went out is settled by
    // the count of two polls at the end.
    ASSERT_TRUE(m_ticker->Fire());  // one poll at a time: this tick sends nothing
    EXPECT_TRUE(m_flow.pollInFlight());

    m_flow.Leave();
    EXPECT_FALSE(m_ticker->running());
    Phone("expire");  // so that the service lists only the next code
    m_flow.Enter();   // back to QR mode before the cancelled poll has come back
    const std::string second = OpenCode();
    // The step of the cancelled poll runs while the second code is on display. It must leave the
    // state, the view and the message boxes alone.
    m_view.RunPosted();

    EXPECT_TRUE(m_ui.messages().empty());
    EXPECT_EQ(m_view.shown, (std::vector<std::string>{"placeholder", "code", "placeholder", "code"}));
    EXPECT_EQ(m_flow.state(), State::kShowing);
    // The user sees nothing of the cancellation, but the log keeps a trace of it.
    EXPECT_NE(test::ReadLogs(m_data.path()).find("exception: the request was cancelled"), std::string::npos);

    // The code now shown is polled as before.
    Phone("confirm");
    PollOnce();
    EXPECT_EQ(m_flow.state(), State::kSignedIn);
    const std::vector<value> polls = Requests(kPoll);
    // The cancelled poll and the one that signed in.
    ASSERT_EQ(polls.size(), 2u);
    EXPECT_EQ(polls[1].at("body").at("qrCodeUUID").as_string(), second);
}

TEST_F(QrLoginTest, ASendThatFailsShowsNoCodeAndStartsNoPolls) {
    struct Case {
        const char* name;
        const char* fault;
        std::string message;
    };
    // In the last row the body is JSON inside a JSON string. The raw literal keeps the backslashes
    // for the outer parse, which turns them into the quotes of the inner reply.
    const Case cases[] = {
        {"refused with a status", R"({"status": 500, "body": "<html>down</html>"})", Text(226)},
        {"connection broken", R"({"drop": true})", Text(226)},
        {"refused by the service", R"({"body": "{\"error\":3003,\"errorDescription\":\"No channel\"}"})",
         "No channel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedUserInterface ui{m_context.store()};
        RecordingView view;
        auto* ticker = new test::ManualTicker;
        QrLogin flow(m_context, ui, view, std::unique_ptr<Ticker>(ticker), nullptr);
        // Set before Enter, because Enter itself sends the request for the code.
        Fault("qrCode/sendRequest", value::parse(c.fault));
        flow.Enter();

        EXPECT_EQ(flow.state(), State::kStopped);
        EXPECT_FALSE(ticker->running());
        // The placeholder is shown before the request is sent and stays when no code arrives.
        EXPECT_EQ(view.shown, (std::vector<std::string>{"placeholder"}));
        const auto boxes = ui.messages();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].message, MessageBoxHtml(c.message));
        EXPECT_EQ(boxes[0].icon, MessageIcon::kError);
    }
    // Covers all rows together: none of the failed sends led to a poll.
    EXPECT_TRUE(Requests(kPoll).empty());
}

TEST_F(QrLoginTest, ACodeWhosePictureCannotBeShownIsStillPolled) {
    // Valid base64 that isn't a PNG, text that isn't base64, and no picture at all.
    const char* const pictures[] = {"bm90IGEgcG5n" /* "not a png" */, "%%% not base64 %%%", ""};
    for (const char* picture : pictures) {
        SCOPED_TRACE(picture);
        m_view.shown.clear();
        value reply = value::object();
        reply["error"] = value::number(0);
        reply["qrCode"] = value::string(picture);
        reply["qrCodeUUID"] = value::string("uuid-1");
        reply["responseID"] = value::string("response-1");
        // This replaces the service's own reply, so "uuid-1" is a code the service never issued.
        // The poll below isn't faulted and therefore comes back as expired.
        AnswerWith("qrCode/sendRequest", reply.serialize());
        m_flow.Enter();

        // If the view was given the picture and turned it down, the placeholder must have been
        // shown again afterwards, or "undecodable" would be the last entry.
        EXPECT_EQ(m_view.shown.back(), "placeholder");
        EXPECT_EQ(m_flow.state(), State::kShowing);
        PollOnce();
        const value poll = Requests(kPoll).back();
        EXPECT_EQ(poll.at("body").at("qrCodeUUID").as_string(), "uuid-1");
        // The responseID of the send reply returns as the requestID of the poll, which ties the
        // two exchanges together.
        EXPECT_EQ(poll.at("body").at("requestID").as_string(), "response-1");
        EXPECT_EQ(m_flow.state(), State::kExpired) << "the service knows no such code";
        m_flow.Leave();
    }
    EXPECT_TRUE(m_ui.messages().empty());
}

}  // namespace
}  // namespace halden
