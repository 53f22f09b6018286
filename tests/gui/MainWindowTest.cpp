// The main window with a sign-in that needs no login: caption, pages, Quit, closing, notices, Logout.

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "app/CHaldenManagerDlg.h"
#include "base/Base64.h"
#include "base/LocalTime.h"
#include "gui/GuiTestSupport.h"
#include "session/Notices.h"
#include "support/LocalServiceClient.h"
#include "support/SignedInSession.h"
#include "ui/RunUntilDone.h"

namespace halden {
namespace {

using test::Child;
using test::DialogEnding;
using test::MessageBoxScript;
using test::WaitUntil;

constexpr char kOwner[] = "Nguy\xe1\xbb\x85n V\xc4\x83n An";

class MainWindowTest : public test::GuiTest {
  protected:
    MainWindowTest() {
        m_record.restAPI.owner_fullname = kOwner;
        EXPECT_TRUE(m_session.Save());
    }

    // Shows the window as the program does, and lets its first showing settle the sign-in and fetch the
    // two credentials of the demo user.
    static void Run(CHaldenManagerDlg& window) {
        window.open();
        ASSERT_TRUE(WaitUntil([&] { return window.isVisible(); }));
        auto& certificates = Child<QTreeWidget>(window, "certificates");
        ASSERT_TRUE(WaitUntil([&] { return certificates.topLevelItemCount() == 2; }));
    }

    // Ends a window that a test left running. Not with EndFromOutside: that ends the application's event
    // loops for good, and the tests after this one need theirs.
    static void End(CHaldenManagerDlg& window, const DialogEnding& ending) {
        if (!ending.ended()) {
            window.done(QDialog::Rejected);
        }
    }

    std::string NoticesFolderPath() const { return NoticesFolder(m_data.path()); }

    int NoticeCount() const {
        std::error_code error;
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(NoticesFolderPath(), error)) {
            count += entry.is_regular_file() ? 1 : 0;
        }
        return count;
    }

    // The running window's notice passes read the folder: a notice that can never be shown (its text is
    // not UTF-8) is deleted by the next pass. Shown notices wait for a tray, which the tests lack.
    bool NoticePassesRun() {
        const std::string path = NoticesFolderPath() + "/ff.tmp";
        test::WriteFileBytes(path, EncodeBase64("\xFF"));
        return WaitUntil([&] { return !test::FileExists(path); });
    }

    static QAction* MenuAction(CHaldenManagerDlg& window, int command) {
        for (QAction* action : window.findChildren<QAction*>()) {
            if (action->data().toInt() == command) {
                return action;
            }
        }
        return nullptr;
    }

    test::LocalServiceClient m_service;
    test::SignedInSession m_session{m_service, m_context.store()};
    ConfigRecord& m_record = m_session.record();
};

TEST_F(MainWindowTest, CaptionNamesTheOwnerAndThePagesHaveTheirTitles) {
    struct Case {
        std::string owner;
        std::string caption;
    };
    const Case cases[] = {{kOwner, Text(1) + " | " + kOwner}, {"", Text(1)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        m_record.restAPI.owner_fullname = c.owner;
        ASSERT_TRUE(m_context.Save(m_record));
        CHaldenManagerDlg window(m_context);
        const DialogEnding ending(window);
        Run(window);

        EXPECT_EQ(window.windowTitle().toStdString(), c.caption);
        auto& tabs = Child<QTabWidget>(window, "tabs");
        ASSERT_EQ(tabs.count(), 3);
        EXPECT_EQ(tabs.tabText(0).toStdString(), Text(56));
        EXPECT_EQ(tabs.tabText(1).toStdString(), Text(182));
        EXPECT_EQ(tabs.tabText(2).toStdString(), Text(57));
        End(window, ending);
    }
}

// A question of the main window belongs to it and comes up over its middle, whichever window of the
// program the user was in; while the window is in the tray the question belongs to none.
TEST_F(MainWindowTest, ItsQuestionsBelongToIt) {
    CHaldenManagerDlg window(m_context);
    const DialogEnding ending(window);
    Run(window);
    window.setGeometry(100, 100, 800, 500);
    QWidget elsewhere;  // another window of the program, which the user works in
    elsewhere.setGeometry(900, 600, 200, 100);
    for (const bool inTray : {false, true}) {
        SCOPED_TRACE(inTray ? "in the tray" : "on the screen");
        if (inTray) {
            window.hide();
        }
        elsewhere.show();
        elsewhere.activateWindow();
        ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == &elsewhere; }));
        QWidget* parent = &elsewhere;
        QPoint centre;
        const test::OnWindow<QMessageBox> answer([&](QMessageBox& box) {
            parent = box.parentWidget();
            centre = box.geometry().center();
            if (QAbstractButton* no = box.escapeButton()) {
                no->click();
            }
        });
        QAction* quit = MenuAction(window, kCommandQuit);
        ASSERT_NE(quit, nullptr);
        quit->trigger();

        ASSERT_EQ(answer.handled(), 1);
        EXPECT_FALSE(ending.ended()) << "No keeps the program running";
        if (inTray) {
            EXPECT_EQ(parent, nullptr);
        } else {
            EXPECT_EQ(parent, &window);
            EXPECT_LE((centre - window.geometry().center()).manhattanLength(), 40)
                << "the box is not over the window";
        }
    }
    End(window, ending);
}

TEST_F(MainWindowTest, QuitAsksFirst) {
    for (const MessageResult answer : {MessageResult::kNo, MessageResult::kYes}) {
        const bool quits = answer == MessageResult::kYes;
        SCOPED_TRACE(quits ? "yes" : "no");
        MessageBoxScript boxes(answer);
        CHaldenManagerDlg window(m_context);
        const DialogEnding ending(window);
        Run(window);
        QAction* quit = MenuAction(window, kCommandQuit);
        ASSERT_NE(quit, nullptr);
        quit->trigger();

        ASSERT_EQ(boxes.count(), 1u);
        test::ExpectBox(boxes.boxes()[0], Text(200), MessageIcon::kQuestion, MessageButtons::kYesNo);
        if (quits) {
            EXPECT_EQ(ending.result(), QDialog::Rejected);
            EXPECT_FALSE(window.isVisible());
        } else {
            EXPECT_FALSE(ending.ended());
            EXPECT_TRUE(window.isVisible());
            EXPECT_TRUE(NoticePassesRun()) << "the notices go on after No";
        }
        End(window, ending);
    }
}

TEST_F(MainWindowTest, ClosingOnlyPutsTheWindowAway) {
    struct Way {
        const char* name;
        std::function<void(CHaldenManagerDlg&)> close;
    };
    const Way ways[] = {
        {"close box", [](CHaldenManagerDlg& window) { window.close(); }},
        {"Escape", [](CHaldenManagerDlg& window) { test::PressKey(window, Qt::Key_Escape); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        CHaldenManagerDlg window(m_context);
        const DialogEnding ending(window);
        Run(window);
        way.close(window);
        QApplication::processEvents();

        EXPECT_FALSE(ending.ended());
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            EXPECT_FALSE(window.isVisible());
        } else {
            // Without a tray the task bar is the way back.
            EXPECT_TRUE(window.isMinimized());
        }
        EXPECT_TRUE(NoticePassesRun()) << "the window still runs";
        End(window, ending);
    }
}

TEST_F(MainWindowTest, NoticesOfAnEarlierRunAreDiscardedNewOnesWaitForTheTray) {
    WriteNoticeTo(m_data.path(), "from an earlier run");
    ASSERT_EQ(NoticeCount(), 1);
    CHaldenManagerDlg window(m_context);
    const DialogEnding ending(window);
    EXPECT_EQ(NoticeCount(), 0) << "gone before the window has run at all";

    WriteNoticeTo(m_data.path(), "hello");
    ASSERT_EQ(NoticeCount(), 1);
    Run(window);
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        EXPECT_TRUE(WaitUntil([&] { return NoticeCount() == 0; }));
    } else {
        // Read, but kept until a tray shows it.
        EXPECT_TRUE(NoticePassesRun());
        bool kept = false;
        for (const auto& entry : std::filesystem::directory_iterator(NoticesFolderPath())) {
            kept = kept || test::ReadFileBytes(entry.path().string()) == EncodeBase64("hello");
        }
        EXPECT_TRUE(kept);
    }
    End(window, ending);
}

TEST_F(MainWindowTest, LogoutWithoutTheServiceKeepsTheSignIn) {
    MessageBoxScript boxes(MessageResult::kYes);
    CHaldenManagerDlg window(m_context);
    const DialogEnding ending(window);
    Run(window);
    web::json::value fault = web::json::value::object();
    fault["operation"] = web::json::value::string("auth/revoke");
    fault["status"] = web::json::value::number(503);
    ASSERT_EQ(m_service.Control("POST", "/faults", fault).status, 200);
    const std::string before = test::ReadFileBytes(m_context.configPath());
    Child<QPushButton>(window, "logout").click();

    const auto shown = boxes.boxes();
    ASSERT_EQ(shown.size(), 2u);
    test::ExpectBox(shown[0], Text(258), MessageIcon::kQuestion, MessageButtons::kYesNo);
    test::ExpectBox(shown[1], Text(257), MessageIcon::kError);
    EXPECT_EQ(test::ReadFileBytes(m_context.configPath()), before);
    EXPECT_FALSE(ending.ended());
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(NoticePassesRun()) << "the window still runs";
    End(window, ending);
}

TEST_F(MainWindowTest, HidingTheWindowIntoTheTrayDoesNotEndTheProgram) {
    // The program runs the window until done() ends it; hiding it (as the tray does) must not.
    CHaldenManagerDlg window(m_context);
    bool runningAfterHide = false;
    QTimer::singleShot(0, &window, [&] {
        window.hide();
        QTimer::singleShot(0, &window, [&] {
            runningAfterHide = true;
            window.done(QDialog::Rejected);
        });
    });
    EXPECT_EQ(ui::RunUntilDone(window), QDialog::Rejected);
    EXPECT_TRUE(runningAfterHide);
}

}  // namespace
}  // namespace halden
