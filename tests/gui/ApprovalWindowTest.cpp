// The approval window with a stand-in exchange: how it closes, how it cancels, what it shows.
#include <pplx/pplxtasks.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gui/GuiTestSupport.h"
#include "signin/ManualTicker.h"
#include "signin/gui/CZAMETPooling.h"

namespace halden {
namespace {

using test::Child;
using test::DialogEnding;
using test::WaitUntil;

// Runs the approval window with exchanges supplied by the test, so no service is needed. One kind
// of exchange returns a ready result at once; the other blocks until its cancellation token fires.
// The tests open the window, wait for the exchange to start or the dialog to end, and then check
// the result, the drawn labels or the progress bar. A hand-fired ticker replaces the timer where
// bar movement must be exact.
constexpr char kApp[] = "Halden Manager";
constexpr char kCode[] = "AB12-CD34";

// An exchange that holds the request open until the window cancels it, as the service holds an approval.
struct HeldExchange {
    // Atomic because the exchange blocks in its own thread while the test polls these flags from
    // the GUI thread.
    std::atomic<bool> started{false};
    std::atomic<bool> sawCancel{false};

    ApprovalExchange exchange() {
        // The function captures this object by pointer, so a HeldExchange must be declared before
        // its window and thereby outlive it.
        return [this](const pplx::cancellation_token& cancel) {
            started = true;
            // The promise is shared with the callback, so it stays alive for as long as either
            // side still holds it.
            auto cancelled = std::make_shared<std::promise<void>>();
            // If the token is already cancelled, registering runs the callback at once, so a
            // cancel that comes early still ends the wait below.
            const auto registration = cancel.register_callback([cancelled] { cancelled->set_value(); });
            cancelled->get_future().wait();
            cancel.deregister_callback(registration);
            // Set just before returning. A true value means that the exchange was released by a
            // cancel, not yet that the window has closed.
            sawCancel = cancel.is_canceled();
            return ApprovalWaitResult{ApprovalStatus::kCancelled, {}};
        };
    }
};

class ApprovalWindowTest : public test::GuiTest {};

// Where the value's text starts in a label of ":<tab>value", as drawn: the first inked column after the
// gap that follows the colon. -1 when the label shows no such thing.
int ValueStartDrawn(QLabel& label) {
    const QImage image = label.grab().toImage();
    const QColor background = label.palette().color(label.backgroundRole());
    // A column counts as inked when at least one pixel differs from the background by more than 60
    // in lightness, on a scale of 0 to 255. Against a background of 240, a faint edge at 185 is
    // ignored and a stroke at 170 counts.
    const auto inked = [&](int x) {
        for (int y = 0; y < image.height(); ++y) {
            const QColor pixel = image.pixelColor(x, y);
            if (std::abs(pixel.lightness() - background.lightness()) > 60) {
                return true;
            }
        }
        return false;
    };
    // A run is a stretch of neighbouring inked columns. The colon is the first and the value's
    // first letter begins the second: with ink in columns 2 to 3 and from 40 on, run 1 opens at 2,
    // column 4 closes it, and 40 is returned.
    int runs = 0;
    bool inRun = false;
    for (int x = 0; x < image.width(); ++x) {
        const bool ink = inked(x);
        if (ink && !inRun) {
            if (++runs == 2) {
                return x;
            }
        }
        inRun = ink;
    }
    return -1;
}

// The two values stand in one column beside their labels, whatever their lengths.
TEST_F(ApprovalWindowTest, TheValuesStandInOneColumnBesideTheirLabels) {
    // The lengths are mixed on purpose, with a short name beside a long code and the reverse, so a
    // column placed by the width of either value would show up as a difference.
    const std::pair<std::string, std::string> cases[] = {
        {kApp, kCode}, {"Word", "AB12-CD34-EF56-7890"}, {"A signing application with a long name", "X"}};
    for (const auto& [app, code] : cases) {
        SCOPED_TRACE(app + " / " + code);
        HeldExchange held;
        CZAMETPooling window(kLangIdEnglish, app, code, held.exchange(),
                             std::make_unique<test::ManualTicker>());
        window.open();
        ASSERT_TRUE(WaitUntil([&] { return held.started.load(); }));
        // Lets pending layout and paint events finish, so that the grabbed images and geometries
        // are the final ones.
        QApplication::processEvents();
        auto& name = Child<QLabel>(window, "applicationName");
        auto& verification = Child<QLabel>(window, "verificationCode");
        const int nameStart = ValueStartDrawn(name);
        const int codeStart = ValueStartDrawn(verification);
        // A result of -1 would make the comparison below meaningless, as two failed searches would
        // agree with each other.
        ASSERT_GE(nameStart, 0);
        ASSERT_GE(codeStart, 0);
        // Within a glyph's side bearing: the letters differ.
        EXPECT_NEAR(name.mapTo(&window, QPoint(nameStart, 0)).x(),
                    verification.mapTo(&window, QPoint(codeStart, 0)).x(), 3)
            << "the values do not start in one column";
        // Each caption must share a row with its value, judged by vertical centres, and end to the
        // left of it.
        for (const auto& [label, value] : {std::pair<const char*, QLabel*>{"applicationLabel", &name},
                                           std::pair<const char*, QLabel*>{"codeLabel", &verification}}) {
            const QRect labelBox = Child<QLabel>(window, label).geometry();
            EXPECT_EQ(labelBox.center().y(), value->geometry().center().y()) << label << " and its value";
            EXPECT_LT(labelBox.right(), value->geometry().left()) << label;
        }
        // The exchange is still blocked at this point; cancelling releases it before the window
        // and the flags go out of scope.
        Child<QPushButton>(window, "cancel").click();
        ASSERT_TRUE(WaitUntil([&] { return held.sawCancel.load(); }));
    }
}

TEST_F(ApprovalWindowTest, TheExchangeEndingClosesTheWindowWithItsResult) {
    ServiceReply signedIn;
    signedIn.accessToken = "access-1";
    ServiceReply rejected;
    rejected.error = 3039;
    rejected.errorDescription = "rejected on the app";
    // One success, one refusal carried in a reply, and one exchange that got no reply at all.
    const ApprovalWaitResult results[] = {
        {ApprovalStatus::kReplied, signedIn},
        {ApprovalStatus::kReplied, rejected},
        {ApprovalStatus::kNoReply, {}},
    };
    for (const ApprovalWaitResult& given : results) {
        SCOPED_TRACE(static_cast<int>(given.status));
        CZAMETPooling window(kLangIdEnglish, kApp, kCode,
                             [given](const pplx::cancellation_token&) { return given; });
        // Created before the window opens, because this exchange returns immediately and the
        // ending must not be missed.
        const DialogEnding ending(window);
        window.open();
        ASSERT_TRUE(WaitUntil([&] { return ending.ended(); }));

        // The dialog code is Accepted even for the refusal and the missing reply. It tells only
        // that the exchange ended by itself; callers have to look at the status and the reply's
        // error for the outcome.
        EXPECT_EQ(ending.result(), QDialog::Accepted);
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(window.result().status, given.status);
        EXPECT_EQ(window.result().reply.accessToken, given.reply.accessToken);
        EXPECT_EQ(window.result().reply.error, given.reply.error);
        EXPECT_EQ(window.result().reply.errorDescription, given.reply.errorDescription);
    }
}

TEST_F(ApprovalWindowTest, CancelEndsTheHeldExchangeAndThenTheWindow) {
    struct Way {
        const char* name;
        std::function<void(CZAMETPooling&)> cancel;
    };
    // All three ways must go through the same cancel path, so none may close the window while
    // leaving the exchange blocked.
    const Way ways[] = {
        {"Cancel button", [](CZAMETPooling& window) { Child<QPushButton>(window, "cancel").click(); }},
        {"close box", [](CZAMETPooling& window) { window.close(); }},
        {"Escape", [](CZAMETPooling& window) { test::PressKey(window, Qt::Key_Escape); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        HeldExchange held;
        CZAMETPooling window(kLangIdEnglish, kApp, kCode, held.exchange());
        const DialogEnding ending(window);
        window.open();
        ASSERT_TRUE(WaitUntil([&] { return held.started.load(); }));
        EXPECT_FALSE(ending.ended());

        way.cancel(window);
        ASSERT_TRUE(WaitUntil([&] { return ending.ended(); }));
        // Read without waiting: once the window has ended, the exchange must already have seen the
        // cancel.
        EXPECT_TRUE(held.sawCancel);
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(window.result().status, ApprovalStatus::kCancelled);
    }
}

TEST_F(ApprovalWindowTest, WhileWaitingItShowsTheRequestAndMovesTheBar) {
    HeldExchange held;
    auto ticker = std::make_unique<test::ManualTicker>();
    // The reference is taken before the pointer is moved into the window, which then owns the
    // ticker. It is usable only while the window lives.
    test::ManualTicker& ticks = *ticker;
    CZAMETPooling window(kLangIdEnglish, kApp, kCode, held.exchange(), std::move(ticker));
    const DialogEnding ending(window);
    auto& bar = Child<QProgressBar>(window, "progress");
    std::vector<int> values;
    // Connected before opening so that no early change is missed. The signal fires on changes of
    // value only, so the list holds one entry per movement.
    QObject::connect(&bar, &QProgressBar::valueChanged, [&values](int value) { values.push_back(value); });
    window.open();

    EXPECT_EQ(Child<QLabel>(window, "applicationName").text(), QStringLiteral(":\tHalden Manager"));
    EXPECT_EQ(Child<QLabel>(window, "verificationCode").text(), QStringLiteral(":\tAB12-CD34"));
    ASSERT_TRUE(WaitUntil([&] { return held.started.load(); }));

    // Ten more on each tick from an empty bar, and back to empty on the tick after a full one.
    for (int tick = 0; tick < 11; ++tick) {
        ASSERT_TRUE(ticks.Fire());
    }
    EXPECT_EQ(values, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 0}));
    EXPECT_FALSE(ending.ended());

    Child<QPushButton>(window, "cancel").click();
    ASSERT_TRUE(WaitUntil([&] { return held.sawCancel.load(); }));
    // With a manual ticker no time passes by itself, so ticks are fired while waiting for the end.
    // Fire's result is left unchecked here, unlike above, as the number of ticks needed is not
    // fixed.
    ASSERT_TRUE(WaitUntil([&] {
        ticks.Fire();
        return ending.ended();
    }));
    // The bar stood at 0 when Cancel was clicked, so a full bar shows that the window completes it
    // before ending.
    EXPECT_EQ(bar.value(), 100);
}

}  // namespace
}  // namespace halden
