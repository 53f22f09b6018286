// The approval window with a stand-in exchange: how it closes, how it cancels, what it shows.
#include <pplx/pplxtasks.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "gui/GuiTestSupport.h"
#include "signin/ManualTicker.h"
#include "signin/gui/CZAMETPooling.h"

namespace halden {
namespace {

using test::Child;
using test::DialogEnding;
using test::WaitUntil;

constexpr char kApp[] = "Halden Manager";
constexpr char kCode[] = "AB12-CD34";

// An exchange that holds the request open until the window cancels it, as the service holds an approval.
struct HeldExchange {
    std::atomic<bool> started{false};
    std::atomic<bool> sawCancel{false};

    ApprovalExchange exchange() {
        return [this](const pplx::cancellation_token& cancel) {
            started = true;
            auto cancelled = std::make_shared<std::promise<void>>();
            const auto registration = cancel.register_callback([cancelled] { cancelled->set_value(); });
            cancelled->get_future().wait();
            cancel.deregister_callback(registration);
            sawCancel = cancel.is_canceled();
            return ApprovalWaitResult{ApprovalStatus::kCancelled, {}};
        };
    }
};

class ApprovalWindowTest : public test::GuiTest {};

TEST_F(ApprovalWindowTest, TheExchangeEndingClosesTheWindowWithItsResult) {
    ServiceReply signedIn;
    signedIn.accessToken = "access-1";
    ServiceReply rejected;
    rejected.error = 3039;
    rejected.errorDescription = "rejected on the app";
    const ApprovalWaitResult results[] = {
        {ApprovalStatus::kReplied, signedIn},
        {ApprovalStatus::kReplied, rejected},
        {ApprovalStatus::kNoReply, {}},
    };
    for (const ApprovalWaitResult& given : results) {
        SCOPED_TRACE(static_cast<int>(given.status));
        CZAMETPooling window(kLangIdEnglish, kApp, kCode,
                             [given](const pplx::cancellation_token&) { return given; });
        const DialogEnding ending(window);
        window.open();
        ASSERT_TRUE(WaitUntil([&] { return ending.ended(); }));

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
        EXPECT_TRUE(held.sawCancel);
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(window.result().status, ApprovalStatus::kCancelled);
    }
}

TEST_F(ApprovalWindowTest, WhileWaitingItShowsTheRequestAndMovesTheBar) {
    HeldExchange held;
    auto ticker = std::make_unique<test::ManualTicker>();
    test::ManualTicker& ticks = *ticker;
    CZAMETPooling window(kLangIdEnglish, kApp, kCode, held.exchange(), std::move(ticker));
    const DialogEnding ending(window);
    auto& bar = Child<QProgressBar>(window, "progress");
    std::vector<int> values;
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
    ASSERT_TRUE(WaitUntil([&] {
        ticks.Fire();
        return ending.ended();
    }));
    EXPECT_EQ(bar.value(), 100);
}

}  // namespace
}  // namespace halden
