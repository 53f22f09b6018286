/*
 * Checks what the user sees and what the log keeps when an exchange with the service fails:
 * message boxes, lock-out and attempt texts, refusals told apart by operation and code, and the
 * forced sign-out. The code under test talks to a scripted user interface that records boxes,
 * system messages and calls, so a test queues an answer where one matters, makes the call and
 * reads the record back. Many expected texts are looked up in the language table the code itself
 * uses. That table outlives a test and keeps the first language read, so the fixture resets it
 * before and after each of its tests.
 */
#include <cpprest/http_msg.h>
#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/TextFormat.h"
#include "config/ConfigRecord.h"
#include "config/LanguageTable.h"
#include "service/ServiceReply.h"
#include "session/Reports.h"
#include "support/ScriptedUserInterface.h"
#include "support/TestContext.h"
#include "support/TestSupport.h"

namespace halden {
namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kEnglish = kLangIdEnglish;

// A data folder of its own and the real language files of the source tree.
class ReportsTest : public ::testing::Test {
  protected:
    // The settings must be in place before a text is looked up. The reset drops a language that an
    // earlier test may have left in the table.
    ReportsTest() : settings({{"PathData", data.path()}, {"Path", HALDEN_SOURCE_DIR "/resources"}}) {
        ResetLanguageTable();
    }
    // A destructor's body runs before the members go, so the table is reset while the settings and
    // the data folder still exist.
    ~ReportsTest() override { ResetLanguageTable(); }

    // Everything the log files of the data folder hold.
    std::string Log() const { return test::ReadLogs(data.path()); }

    // Tests name texts by number, so rewording a language file breaks only the few tests that
    // spell the words out.
    static std::string Text(int number) { return LookupText(kEnglish, number); }
    static std::string Text(int number, int argument) { return FormatText(Text(number), {argument}); }

    // The one box shown so far.
    MessageBoxRequest OnlyBox() const {
        // EXPECT_EQ records a failure but does not return, so an empty list still reaches the next
        // line; the default box stands in there because front() on an empty vector is undefined.
        const auto boxes = ui.messages();
        EXPECT_EQ(boxes.size(), 1u);
        return boxes.empty() ? MessageBoxRequest{} : boxes.front();
    }

    // Members are built in this order and destroyed in reverse: the settings and the context need
    // the folder's path, and the user interface needs the context's store.
    test::TempDir data;
    test::MachineSettingsScope settings;
    test::TestContext context{data.path()};
    test::ScriptedUserInterface ui{context.store()};
};

// --- The message box ---

std::string Repeat(std::string_view piece, int count) {
    std::string text;
    // Whole pieces are appended, so a letter of several bytes stays intact and the count is one of
    // letters, not bytes.
    for (int i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

// A message gets at most one break, placed right after the first space whose index is 70 or more;
// the space itself stays. With 70 letters and then "a b c d", the letter "a" has index 70 and the
// space 71, so the break lands before "b" and the later spaces are left alone.
TEST(MessageBoxHtmlTest, BreaksLongMessagesOnceAfterTheFirstSpaceFromIndex70) {
    const std::string a69(69, 'a');
    const std::string a70(70, 'a');
    struct Case {
        const char* name;
        std::string message;
        std::string expected;
    } const cases[] = {
        {"69 characters", std::string(40, 'a') + " " + std::string(28, 'b'),
         std::string(40, 'a') + " " + std::string(28, 'b')},
        {"a space at index 69 is too early", a69 + " bbbbb", a69 + " bbbbb"},
        {"a space at index 70 counts", a70 + " bbbbb", a70 + " <br>bbbbb"},
        {"75 characters, first space from 70 at index 72",
         std::string(30, 'a') + " " + std::string(41, 'a') + " bb",
         std::string(30, 'a') + " " + std::string(41, 'a') + " <br>bb"},
        {"only the first space breaks", a70 + "a b c d", a70 + "a <br>b c d"},
        {"no space from index 70 on", std::string(30, 'a') + " " + std::string(60, 'a'),
         std::string(30, 'a') + " " + std::string(60, 'a')},
        // UTF-16 code units count: not bytes ("ệ" has three), not code points (an emoji is two units).
        {"69 units of three-byte letters", Repeat("ệ", 69) + " x", Repeat("ệ", 69) + " x"},
        {"35 emoji are 70 units", Repeat("😀", 35) + " x", Repeat("😀", 35) + " <br>x"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MessageBoxHtml(c.message), c.expected) << c.name;
    }
    // The 75-character case, counted out.
    const std::string html = MessageBoxHtml(cases[3].message);
    // The parts are 30 + 1 + 41 + 3 = 75 characters. The second space has index 72, so the break
    // starts at 73. The case is picked by its position in the table, so a row inserted above it
    // would shift this index.
    EXPECT_EQ(cases[3].message.size(), 75u);
    EXPECT_EQ(html.find("<br>"), 73u);
}

TEST(MessageBoxHtmlTest, EscapesTheTextAndPlacesTheBreakByTheOriginal) {
    // At 22 characters this message is too short to break, so escaping is seen alone. Both kinds
    // of quote are escaped as well as the angle brackets and the ampersand.
    EXPECT_EQ(MessageBoxHtml(R"(<b>"Tom" & 'Jerry'</b>)"),
              "&lt;b&gt;&quot;Tom&quot; &amp; &#39;Jerry&#39;&lt;/b&gt;");
    // The space at index 67 would sit at 70 once "<" became "&lt;"; the break belongs after the space at 78.
    const std::string message = "<" + std::string(66, 'a') + " " + std::string(10, 'b') + " tail";
    EXPECT_EQ(MessageBoxHtml(message),
              "&lt;" + std::string(66, 'a') + " " + std::string(10, 'b') + " <br>tail");
}

TEST_F(ReportsTest, ButtonCaptionsFollowTheLanguageOfTheFile) {
    // No configuration file: the defaults, English.
    ui.QueueAnswer(MessageResult::kNo);
    // The call returns the answer queued above, which shows that the user's choice is passed
    // through to the caller.
    EXPECT_EQ(ShowMessageBox(ui, "Delete?", "Confirmation", MessageIcon::kQuestion, MessageButtons::kYesNo),
              MessageResult::kNo);
    const MessageBoxRequest english = OnlyBox();
    // All four captions are filled in whichever buttons are asked for: this yes/no box also
    // carries "Close", the caption of a lone OK button.
    EXPECT_EQ(english, (MessageBoxRequest{"Delete?", "Confirmation", MessageIcon::kQuestion,
                                          MessageButtons::kYesNo, "Close", "Cancel", "OK", "Cancel"}));

    ConfigRecord record;
    record.language.langId = kLangIdVietnamese;
    ASSERT_TRUE(context.Save(record));
    ResetLanguageTable();  // the table keeps the first language read
    ShowMessageBox(ui, "Xong", "Thông báo", MessageIcon::kInformation);
    // Two boxes have been recorded by now, so OnlyBox() would fail here; the newest one is last.
    const MessageBoxRequest vietnamese = ui.messages().back();
    EXPECT_EQ(vietnamese.buttons, MessageButtons::kOk);
    EXPECT_EQ(vietnamese.okText, "Đóng");
    EXPECT_EQ(vietnamese.cancelText, "Hủy");
    EXPECT_EQ(vietnamese.yesText, "Đồng ý");
    EXPECT_EQ(vietnamese.noText, "Hủy");
}

// --- Reports of failed exchanges ---

TEST_F(ReportsTest, ServiceErrorIsLoggedAsReceivedAndShownEscaped) {
    ServiceReply reply;
    reply.error = 3001;
    reply.errorDescription = "Service <b>down</b> & out";
    ReportServiceError(ui, reply, kEnglish);

    // The log gets the description raw while the box gets it escaped, so markup sent by the
    // service is displayed as text and the log still shows what was received.
    EXPECT_NE(Log().find("Error: 3001. Message: Service <b>down</b> & out\r\n"), std::string::npos) << Log();
    const MessageBoxRequest box = OnlyBox();
    EXPECT_EQ(box.message, "Service &lt;b&gt;down&lt;/b&gt; &amp; out");
    EXPECT_EQ(box.caption, Text(91));
    EXPECT_EQ(box.icon, MessageIcon::kError);
    EXPECT_EQ(box.buttons, MessageButtons::kOk);
}

TEST_F(ReportsTest, NoReplyShowsText226) {
    ReportNoReply(ui, kEnglish);
    const MessageBoxRequest box = OnlyBox();
    // The expected text goes through MessageBoxHtml too, since a long text gains a break and
    // special characters are escaped on the way to the box.
    EXPECT_EQ(box.message, MessageBoxHtml(Text(226)));
    EXPECT_EQ(box.caption, "Error");
    EXPECT_EQ(box.icon, MessageIcon::kError);
}

// The user sees the same text 226 whatever was thrown; only the log line tells the causes apart.
// An error code is added for the TLS case, while the errno case must end right after its message.
TEST_F(ReportsTest, CallExceptionsAreLoggedByTheirLayer) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        std::string logLine;
    } const cases[] = {
        {"transport", [] { throw web::http::http_exception("Failed to connect to any resolved endpoint"); },
         "http_exception: Failed to connect to any resolved endpoint\r\n"},
        // OpenSSL's packed code says which check failed; the text alone does not.
        {"TLS", [] { throw web::http::http_exception(0x0A000086, "Error in SSL handshake"); },
         "http_exception: Error in SSL handshake (error:0A000086:"},
        {"plain errno", [] { throw web::http::http_exception(111, "Connection refused"); },
         "http_exception: Connection refused\r\n"},
        {"JSON",
         [] { throw web::json::json_exception("\"authModes\" holds an element that is not a string"); },
         "exception: \"authModes\" holds an element that is not a string\r\n"},
        {"other", [] { throw std::invalid_argument("URI must contain a hostname."); },
         "exception: URI must contain a hostname.\r\n"},
    };
    for (const Case& c : cases) {
        try {
            c.raise();
        } catch (const std::exception& error) {
            // Caught by reference, the exception keeps its real type, which the report needs to
            // tell an http_exception from the rest.
            ReportCallException(ui, kEnglish, error);
        }
        // The log grows from case to case, so each case looks for its own line instead of
        // comparing the whole log.
        EXPECT_NE(Log().find(c.logLine), std::string::npos) << c.name << "\n" << Log();
    }
    const auto boxes = ui.messages();
    ASSERT_EQ(boxes.size(), std::size(cases));
    for (const MessageBoxRequest& box : boxes) {
        EXPECT_EQ(box.message, MessageBoxHtml(Text(226)));
        EXPECT_EQ(box.icon, MessageIcon::kError);
    }
}

// --- Lock-out and remaining attempts ---

TEST_F(ReportsTest, LockoutMessageSkipsZeroHoursAndMinutesButNeverSeconds) {
    // The total is split into hours, minutes and seconds: 3725 = 1 * 3600 + 2 * 60 + 5. Zero hours
    // or minutes drop out, but 3600 still shows "0" seconds. Hours are not turned into days, so
    // 90061 gives 25 hours, 1 minute and 1 second.
    struct Case {
        std::int32_t duration;
        std::vector<std::string> parts;
    } const cases[] = {
        {3725, {Text(302, 3725), Text(303, 1), Text(304, 2), Text(305, 5), Text(306)}},
        {45, {Text(302, 45), Text(305, 45), Text(306)}},
        {3600, {Text(302, 3600), Text(303, 1), Text(305, 0), Text(306)}},
        {60, {Text(302, 60), Text(304, 1), Text(305, 0), Text(306)}},
        {90061, {Text(302, 90061), Text(303, 25), Text(304, 1), Text(305, 1), Text(306)}},
    };
    for (const Case& c : cases) {
        ServiceReply reply;
        reply.tempLockoutDuration = c.duration;
        std::string expected;
        for (const std::string& part : c.parts) {
            // One space goes between parts and none before the first, so a skipped part leaves no
            // double space.
            expected += (expected.empty() ? "" : " ") + part;
        }
        EXPECT_EQ(LockoutMessage(reply, kEnglish), expected) << c.duration;
    }
    ServiceReply reply;
    reply.tempLockoutDuration = 3725;
    // The loop above builds its expectation from the same language table; this sentence is spelled
    // out so that the words, their order and the spacing are checked as well.
    EXPECT_EQ(
        LockoutMessage(reply, kEnglish),
        "Too many failed attempts. Access is temporarily locked for 3725 seconds. Time left: 1 h 2 min 5 s. "
        "Please try again later.");
}

TEST_F(ReportsTest, RemainingAttemptsFormatTheCounter) {
    ServiceReply reply;
    reply.remainingCounter = 2;
    EXPECT_EQ(RemainingAttemptsMessage(264, reply, kEnglish),
              "The verification code is incorrect. Attempts remaining: 2.");
}

// --- Special codes by operation ---

struct RefusalCase {
    const char* operation;
    std::int32_t error;
    // A plain function pointer: the named helpers below fit it, and so do lambdas that capture
    // nothing.
    std::string (*message)(const ServiceReply&);  // the box's text before escaping
    MessageIcon icon;
    bool logged;  // "Error: %i. Message: %s"
};

std::string Attempts(int text, const ServiceReply& reply) {
    return RemainingAttemptsMessage(text, reply, kEnglish);
}
std::string Lockout(const ServiceReply& reply) {
    return LockoutMessage(reply, kEnglish);
}
std::string AsReceived(const ServiceReply& reply) {
    return reply.errorDescription;
}

// GoogleTest finds this by the argument's type, so it must stay in the namespace of RefusalCase;
// failures then name the operation and code instead of dumping bytes.
void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.operation << " " << c.error;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class RefusalTest : public ReportsTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, ReportsTheCodeAsTheOperationWants) {
    const RefusalCase& c = GetParam();
    // Description, counter and duration are all set in every case, so the box shows which of them
    // the report chose. The 125 seconds come out as 2 minutes 5 seconds.
    ServiceReply reply;
    reply.error = c.error;
    reply.errorDescription = "The service's own words";
    reply.remainingCounter = 3;
    reply.tempLockoutDuration = 125;
    ReportRefusal(ui, c.operation, reply, kEnglish);

    const MessageBoxRequest box = OnlyBox();
    EXPECT_EQ(box.message, MessageBoxHtml(c.message(reply)));
    EXPECT_EQ(box.caption, Text(91));
    EXPECT_EQ(box.icon, c.icon);
    // Compared in both directions: where a row says false, the line must be absent from the log.
    const bool logged = Log().find("Error: " + std::to_string(c.error) +
                                   ". Message: The service's own words") != std::string::npos;
    EXPECT_EQ(logged, c.logged);
}

// A code has meaning only together with its operation: 1005 is a lock-out for "resetPw request",
// text 13 for "Change Passphrase" and an ordinary error for "OwnerInfo". Icon and logging do not
// follow from the message either: "resetPw step2" with 1004 shows the attempts left and is logged,
// while "ChangeAuthEmail_Step2" with 1006 shows the service's words and is not.
INSTANTIATE_TEST_SUITE_P(
    Operations, RefusalTest,
    ::testing::Values(
        RefusalCase{"Login", 3000, [](const ServiceReply& r) { return Attempts(254, r); },
                    MessageIcon::kWarning, false},
        RefusalCase{"getResultBody", 3011, Lockout, MessageIcon::kWarning, false},
        RefusalCase{"Login", 3039, AsReceived, MessageIcon::kError, true},
        // 3011 is no lock-out for a password change.
        RefusalCase{"changePw", 3002, Lockout, MessageIcon::kWarning, false},
        RefusalCase{"changePw", 3011, AsReceived, MessageIcon::kError, true},
        RefusalCase{"changePw", 3073, [](const ServiceReply& r) { return Attempts(256, r); },
                    MessageIcon::kWarning, false},
        RefusalCase{"Change Passphrase", 1004, [](const ServiceReply& r) { return Attempts(262, r); },
                    MessageIcon::kError, false},
        RefusalCase{"Change Passphrase", 1005, [](const ServiceReply&) { return LookupText(kEnglish, 13); },
                    MessageIcon::kError, false},
        RefusalCase{"Change Passphrase", 3002, AsReceived, MessageIcon::kError, true},
        RefusalCase{"ResetPP_Step2", 3011, Lockout, MessageIcon::kError, false},
        RefusalCase{"ChangeAuthPhone_Step2", 1004, [](const ServiceReply& r) { return Attempts(263, r); },
                    MessageIcon::kWarning, false},
        RefusalCase{"ChangeAuthEmail_Step2", 1006, AsReceived, MessageIcon::kWarning, false},
        RefusalCase{"ChangeAuthEmail_Step2", 3000, AsReceived, MessageIcon::kError, true},
        RefusalCase{"resetPw step2", 1004, [](const ServiceReply& r) { return Attempts(264, r); },
                    MessageIcon::kError, true},
        RefusalCase{"resetPw step2", 3073, [](const ServiceReply& r) { return Attempts(256, r); },
                    MessageIcon::kWarning, false},
        RefusalCase{"resetPw request", 1005, Lockout, MessageIcon::kWarning, false},
        RefusalCase{"OwnerInfo", 1005, AsReceived, MessageIcon::kError, true}));

// --- Forced sign-out ---

struct SignOutCase {
    // The first two members are inputs: whether the main window is the caller and whether the
    // scripted relaunch succeeds. The calls are the expected trace, in order.
    bool mainWindow;
    bool relaunched;
    std::vector<std::string> calls;
};

void PrintTo(const SignOutCase& c, std::ostream* out) {
    *out << (c.mainWindow ? "main window" : "page") << (c.relaunched ? ", relaunched" : ", relaunch failed");
}

class SignOutTest : public ReportsTest, public ::testing::WithParamInterface<SignOutCase> {};

TEST_P(SignOutTest, SavesTheSignOutThenEndsAndRelaunches) {
    const SignOutCase& c = GetParam();
    ConfigRecord record;
    record.cache.requireLogin = false;
    record.restAPI.accessToken = "access";
    record.restAPI.refreshToken = "refresh";
    record.restAPI.username = "user1";
    record.certStorage.resize(2);
    record.certStorage[0].container = "A";
    record.certStorage[1].container = "B";
    ASSERT_TRUE(context.Save(record));

    // Copied before the call because SignOutLocally changes the record it is given. The tokens and
    // the user name stay as they were; only the login flag and the stored certificates differ.
    ConfigRecord expected = record;
    expected.cache.requireLogin = true;
    expected.certStorage.clear();

    ui.QueueRelaunch(c.relaunched);
    SignOutLocally(context.store(), record, ui, c.mainWindow, kEnglish);

    EXPECT_EQ(record, expected);
    // Read back from the store, since the relaunched program can know of the sign-out only through
    // what was saved.
    ConfigRecord onDisk;
    ASSERT_TRUE(context.store().Load(onDisk));
    EXPECT_EQ(onDisk, expected);  // only the two members changed

    EXPECT_EQ(ui.calls(), c.calls);
    EXPECT_TRUE(ui.messages().empty());
    using SystemMessage = test::ScriptedUserInterface::SystemMessage;
    // Only a failed relaunch is told to the user, and by a system message rather than a message
    // box, as the window has already been closed by then.
    const std::vector<SystemMessage> told =
        c.relaunched ? std::vector<SystemMessage>{}
                     : std::vector<SystemMessage>{{Text(261), Text(91), MessageIcon::kWarning}};
    EXPECT_EQ(ui.systemMessages(), told);
}

// The tray icon is removed only when the main window signs out. In each row the quit is posted and
// the wait is over before the relaunch is tried, and the system message can only come after it.
INSTANTIATE_TEST_SUITE_P(
    Callers, SignOutTest,
    ::testing::Values(
        SignOutCase{true, true, {"RemoveTrayIcon", "CloseWindow", "PostQuit(0)", "Wait(1000ms)", "Relaunch"}},
        SignOutCase{false, true, {"CloseWindow", "PostQuit(0)", "Wait(1000ms)", "Relaunch"}},
        SignOutCase{true,
                    false,
                    {"RemoveTrayIcon", "CloseWindow", "PostQuit(0)", "Wait(1000ms)", "Relaunch",
                     "ShowSystemMessage"}}));

}  // namespace
}  // namespace halden
