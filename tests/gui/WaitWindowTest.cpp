// The please-wait window's Cancel ends a slow exchange at once, from the GUI thread and from a worker: the
// flow takes it as a failed exchange, logs that the user cancelled, and says once that there was no reply.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>

#include "config/TextNumbers.h"
#include "gui/GuiTestSupport.h"
#include "service/CallService.h"
#include "service/ServiceReply.h"
#include "service/ServiceSession.h"
#include "session/Reports.h"
#include "support/LocalServiceClient.h"
#include "support/ScriptedUserInterface.h"
#include "support/TestSupport.h"
#include "ui/CWaitDialog.h"
#include "ui/DialogCallWaiter.h"

namespace halden {
namespace {

using test::Child;
using test::OnWindow;
using test::WaitUntil;

class WaitWindowTest : public test::GuiTest {
  protected:
    WaitWindowTest() {
        m_record.restAPI.service_url = m_service.service().serviceUrl();
        m_record.proxy.enabled = false;
    }

    // The next pre-login is answered after two minutes, far longer than any test waits: only the Cancel
    // can end it in time.
    bool SlowPreLogin() {
        web::json::value slow = web::json::value::object();
        slow["operation"] = web::json::value::string("auth/preLogin");
        slow["count"] = web::json::value::number(1);
        slow["delayMs"] = web::json::value::number(120'000);
        return m_service.Control("POST", "/faults", slow).status == 200;
    }

    // The pre-login as a flow sends it, under the wait window of `waiter`.
    std::optional<ServiceReply> PreLogin(CallWaiter& waiter) {
        ServiceSession session;
        session.user = "an.nguyen";
        return CallAndRead(m_ui, kLangIdEnglish, [&] {
            return CallService(m_record, session, session.preLoginPath, session.PreLoginBody(), {},
                               WaitingCall("preLoginBody", &waiter, kLangIdEnglish));
        });
    }

    test::LocalServiceClient m_service;
    ConfigRecord m_record;
    test::ScriptedUserInterface m_ui{m_context.store()};
};

TEST_F(WaitWindowTest, CancelEndsASlowExchangeAsAFailedOne) {
    for (const bool fromWorker : {false, true}) {
        SCOPED_TRACE(fromWorker ? "from a worker" : "from the GUI thread");
        ASSERT_TRUE(SlowPreLogin());
        std::string cancelText;
        const OnWindow<ui::CWaitDialog> user([&](ui::CWaitDialog& window) {
            auto& cancel = Child<QPushButton>(window, "cancel");
            cancelText = cancel.text().toStdString();
            cancel.click();
        });
        ui::DialogCallWaiter waiter;
        const auto start = std::chrono::steady_clock::now();
        std::optional<ServiceReply> reply;
        if (fromWorker) {
            auto call = std::async(std::launch::async, [&] { return PreLogin(waiter); });
            ASSERT_TRUE(WaitUntil(
                [&] { return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
            reply = call.get();
        } else {
            reply = PreLogin(waiter);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60))
            << "the Cancel did not end it";
        EXPECT_FALSE(reply.has_value());
        EXPECT_EQ(cancelText, Text(texts::kCancelButton));
    }
    const auto messages = m_ui.messages();
    ASSERT_EQ(messages.size(), 2u) << "one message per cancelled exchange";
    for (const MessageBoxRequest& box : messages) {
        test::ExpectBox(box, Text(226), MessageIcon::kError);
    }
    const std::string logs = test::ReadLogs(m_data.path());
    EXPECT_NE(logs.find("RESTful request cancelled by the user"), std::string::npos) << logs;
}

// Counts the wait windows that come up.
class WaitWindowsShown : public QObject {
  public:
    WaitWindowsShown() { qApp->installEventFilter(this); }
    ~WaitWindowsShown() override { qApp->removeEventFilter(this); }
    int count() const { return m_count; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && qobject_cast<ui::CWaitDialog*>(watched) != nullptr) {
            ++m_count;
        }
        return false;
    }

  private:
    int m_count = 0;
};

// A window in the tray (started into it at the start of the session) has its exchanges run without a wait
// window popping up on its own; a window on the screen, or none, has one.
TEST_F(WaitWindowTest, AnOwnerInTheTrayHasNoWaitWindow) {
    struct Case {
        const char* name;
        bool owner;
        bool ownerShown;
        bool fromWorker;
        int waitWindows;
    };
    const Case cases[] = {
        {"hidden owner, GUI thread", true, false, false, 0}, {"hidden owner, worker", true, false, true, 0},
        {"shown owner, GUI thread", true, true, false, 1},   {"shown owner, worker", true, true, true, 1},
        {"no owner, worker", false, false, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget owner;
        owner.resize(200, 100);
        if (c.ownerShown) {
            owner.show();
        }
        ui::DialogCallWaiter waiter(c.owner ? &owner : nullptr);
        const WaitWindowsShown shown;
        std::atomic<bool> ran{false};
        const auto run = [&] {
            waiter.Run({"Please wait", "Please wait", "Cancel"},
                       [&](const pplx::cancellation_token&) { ran = true; });
        };
        if (c.fromWorker) {
            auto call = std::async(std::launch::async, run);
            ASSERT_TRUE(WaitUntil(
                [&] { return call.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
            call.get();
        } else {
            run();
        }
        EXPECT_TRUE(ran) << "the exchange did not run";
        EXPECT_EQ(shown.count(), c.waitWindows);
    }
}

// Without a Cancel caption (a wait that is no exchange), the window has no button and Escape and the close
// box do nothing.
TEST_F(WaitWindowTest, AWindowWithoutCancelCannotBeEnded) {
    ui::CWaitDialog window("Halden Manager", "Restarting", {});
    bool asked = false;
    QObject::connect(&window, &ui::CWaitDialog::cancelRequested, [&] { asked = true; });
    window.ShowNow();
    EXPECT_TRUE(Child<QPushButton>(window, "cancel").isHidden());
    window.reject();
    window.close();
    QApplication::processEvents();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(asked);

    ui::CWaitDialog cancellable("Please wait", "Please wait", "Cancel");
    int requests = 0;
    QObject::connect(&cancellable, &ui::CWaitDialog::cancelRequested, [&] { ++requests; });
    cancellable.ShowNow();
    cancellable.close();  // the close box asks for the cancel, once; the window stays until the call ends
    cancellable.reject();
    Child<QPushButton>(cancellable, "cancel").click();
    QApplication::processEvents();
    EXPECT_EQ(requests, 1);
    EXPECT_TRUE(cancellable.isVisible());
}

}  // namespace
}  // namespace halden
