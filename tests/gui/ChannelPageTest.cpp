// The service and channel page on the offscreen platform: what it shows and when, Save, Browse through
// the real file dialog, and TEST against the local service behind the please-wait window.
#include <cpprest/json.h>

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <functional>
#include <string>
#include <utility>

#include "gui/GuiTestSupport.h"
#include "session/Notices.h"
#include "settings/gui/CSetHandShakes.h"
#include "support/ChannelContainers.h"
#include "support/LocalServiceClient.h"
#include "ui/CWaitDialog.h"

namespace halden {
namespace {

using test::ChannelContainers;
using test::Child;
using test::MessageBoxScript;
using test::OnWindow;
using test::WaitUntil;

// Counts the windows of type W shown while it lives, and runs `onShow` as each one shows: an event filter
// sees even a window that is shown and closed between two turns of a test's polling.
template <typename W>
class ShownWindows : public QObject {
  public:
    // Installed on the application object, the filter sees events for the objects of the GUI
    // thread, so the window need not exist yet when the counter is made.
    explicit ShownWindows(std::function<void()> onShow) : m_onShow(std::move(onShow)) {
        qApp->installEventFilter(this);
    }
    // The filter is removed while the members still exist, so no event can reach a callback that
    // is already destroyed.
    ~ShownWindows() override { qApp->removeEventFilter(this); }
    int count() const { return m_count; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The cast also accepts classes derived from W, and skips the show events of other
        // widgets.
        if (event->type() == QEvent::Show && qobject_cast<W*>(watched) != nullptr) {
            ++m_count;
            // Runs inside the delivery of the show event, so the callback sees the state of the
            // page at the moment the window appears.
            m_onShow();
        }
        // False lets the event go on to its target; true would swallow it and change what is being
        // tested.
        return false;
    }

  private:
    std::function<void()> m_onShow;
    int m_count = 0;
};

// Holds one page built on the test's own context. Tests drive it through its child widgets, found
// by object name, and compare the fields with the configuration file, or with its absence where
// nothing may be saved.
class ChannelPageTest : public test::GuiTest {
  protected:
    QLineEdit& Edit(const char* name) { return Child<QLineEdit>(m_page, name); }
    QPushButton& Button(const char* name) { return Child<QPushButton>(m_page, name); }

    // The page shown on the first of two tabs, as in the settings window.
    void ShowOnTab() {
        m_tabs.addTab(&m_page, QStringLiteral("service"));
        // The second tab gives the tests somewhere to go: leaving the first tab hides the page,
        // and coming back shows it again.
        m_tabs.addTab(new QWidget, QStringLiteral("proxy"));
        m_tabs.show();
    }

    void TearDown() override {
        m_tabs.hide();
        GuiTest::TearDown();
    }

    // Declared first, so it is in force before the page is built and ends after the page is gone.
    test::EnvironmentScope m_noSessionProxy{test::kProxyVariables, {}};
    // Has to stay above m_page. addTab() makes the tab widget the parent of the page, and a parent
    // deletes its remaining children. Members are destroyed in reverse order, so the page goes
    // first and takes itself out of the tabs; the other way round, the tabs would delete an object
    // that is not on the heap.
    QTabWidget m_tabs;
    CSetHandShakes m_page{m_context};
};

TEST_F(ChannelPageTest, ShowsTheStoredFieldsAndPutsThemBackOnShowingAndCancel) {
    ShowOnTab();
    // Nothing has been saved in this test, so the page is expected to show the values of a default
    // record.
    const ChannelFields stored = ChannelFieldsOf(ConfigRecord{});
    EXPECT_EQ(Edit("serviceUrl").text().toStdString(), stored.serviceUrl);
    EXPECT_EQ(Edit("p12Data").text().toStdString(), stored.p12Data);
    EXPECT_EQ(Edit("channelUserpw").echoMode(), QLineEdit::Password);
    EXPECT_EQ(Edit("p12Password").echoMode(), QLineEdit::Password);
    EXPECT_EQ(Child<QLabel>(m_page, "serviceUrlLabel").text().toStdString(), Text(20));
    EXPECT_EQ(Button("test").text().toStdString(), Text(15));

    // Both ways of dropping an edit are tried on the same page; each pass types again, so the
    // second does not rest on the first.
    for (const bool byCancel : {false, true}) {
        SCOPED_TRACE(byCancel ? "Cancel" : "the other tab and back");
        Edit("serviceUrl").setText(QStringLiteral("http://typed.example"));
        Edit("p12Password").setText(QStringLiteral("typed"));
        if (byCancel) {
            Button("cancel").click();
        } else {
            m_tabs.setCurrentIndex(1);
            m_tabs.setCurrentIndex(0);
        }
        EXPECT_EQ(Edit("serviceUrl").text().toStdString(), stored.serviceUrl);
        EXPECT_EQ(Edit("p12Password").text().toStdString(), stored.p12Password);
    }
    EXPECT_FALSE(test::FileExists(m_context.configPath())) << "nothing saved";
}

TEST_F(ChannelPageTest, SaveWritesWhatWasTypedWithANoticeAndNoBox) {
    ShowOnTab();
    MessageBoxScript boxes;
    Edit("serviceUrl").setText(QStringLiteral("https://signing.example/pellin/v1"));
    // The two escaped bytes are one UTF-8 letter, so this checks that text outside ASCII survives
    // the way from the field to the file.
    Edit("channelCode").setText(QString::fromUtf8("K\xc3\xaanh"));
    // An emptied password has to be saved as empty, not replaced by the default.
    Edit("p12Password").setText(QString());

    Button("save").click();

    const ConfigRecord saved = m_context.Load();
    EXPECT_EQ(saved.restAPI.service_url, "https://signing.example/pellin/v1");
    EXPECT_EQ(saved.restAPI.channel_code, "K\xc3\xaanh");
    EXPECT_EQ(saved.restAPI.channel_p12_pw, "");
    // This field was not touched, so saving must leave its value alone.
    EXPECT_EQ(saved.restAPI.channel_p12_data, ConfigRecord{}.restAPI.channel_p12_data);
    EXPECT_EQ(boxes.count(), 0u);
    // One file in the notices folder and no message box: success is told by the notice alone.
    EXPECT_EQ(test::NamesIn(NoticesFolder(m_data.path())).size(), 1u);

    // Showing the page again reloads the fields, which now has to bring the saved address and not
    // the default one.
    m_tabs.setCurrentIndex(1);
    m_tabs.setCurrentIndex(0);
    EXPECT_EQ(Edit("serviceUrl").text().toStdString(), "https://signing.example/pellin/v1")
        << "the saved value";
}

TEST_F(ChannelPageTest, BrowseTakesAContainerAndRefusesAnyOtherFile) {
    ShowOnTab();
    const ChannelContainers containers;
    // The name ends in .p12, so it passes the dialog's filter, but ten digits are no container:
    // the refusal has to come from the content.
    test::WriteFileBytes(containers.demoFile() + ".txt.p12", "0123456789");
    const std::string before = Edit("p12Data").text().toStdString();
    struct Case {
        std::string file;
        std::string p12Data;  // what the field shows after
        std::size_t boxes;
    };
    // The cases run in order on one page. The second file is refused, so the field must still show
    // the container of the first case; the third shows that a good file is taken after a refusal.
    const Case cases[] = {
        {containers.legacyFile(), ChannelContainers::Base64Of(containers.legacyFile()), 0},
        {containers.demoFile() + ".txt.p12", ChannelContainers::Base64Of(containers.legacyFile()), 1},
        {containers.strangerFile(), ChannelContainers::Base64Of(containers.strangerFile()), 0},
    };
    // If the field already held the first container, the first case would pass without Browse
    // doing anything.
    ASSERT_NE(cases[0].p12Data, before);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        MessageBoxScript boxes;
        QString filter;
        // Prepared before the click, because the file dialog is opened, answered and closed before
        // click() returns.
        OnWindow<QFileDialog> choose([&](QFileDialog& dialog) {
            filter = dialog.nameFilters().join(QStringLiteral(";;"));
            dialog.selectFile(QString::fromStdString(c.file));
            // QFileDialog makes accept() protected while QDialog has it public; the call is
            // virtual, so it still reaches the file dialog's version.
            static_cast<QDialog&>(dialog).accept();  // the file dialog's own accept checks the choice
        });
        Button("browse").click();
        EXPECT_EQ(choose.handled(), 1);
        EXPECT_TRUE(filter.contains(QStringLiteral("*.p12")) && filter.contains(QStringLiteral("*.pfx")))
            << filter.toStdString();
        EXPECT_EQ(Edit("p12Data").text().toStdString(), c.p12Data);
        ASSERT_EQ(boxes.count(), c.boxes);
        if (c.boxes == 1) {
            test::ExpectBox(boxes.boxes()[0], Text(1023), MessageIcon::kError);
        }
    }
    EXPECT_FALSE(test::FileExists(m_context.configPath())) << "Browse saves nothing";
}

TEST_F(ChannelPageTest, TestRunsBehindThePleaseWaitWindowAndSaysHowItWent) {
    test::LocalServiceClient service;
    ShowOnTab();
    // The address is only typed, not saved, so TEST has to work with what the fields hold now.
    Edit("serviceUrl").setText(QString::fromStdString(service.service().serviceUrl()));
    struct Case {
        const char* p12Password;
        std::string message;
        MessageIcon icon;
        int waitWindows;
    };
    // A null password leaves the field as it is, and the test succeeds. The wrong password is
    // expected to fail without a please-wait window.
    const Case cases[] = {
        {nullptr, Text(288), MessageIcon::kInformation, 1},
        {"not-the-password", Text(290), MessageIcon::kError, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        if (c.p12Password != nullptr) {
            Edit("p12Password").setText(QString::fromLatin1(c.p12Password));
        }
        MessageBoxScript boxes;
        // Stays false when no window shows, which is what the second case expects.
        bool testDisabledWhileWaiting = false;
        const ShownWindows<ui::CWaitDialog> waiting(
            [&] { testDisabledWhileWaiting = !Button("test").isEnabled(); });

        Button("test").click();

        // Waits for the button as well as the box, so the next case does not click TEST while it
        // is still disabled.
        ASSERT_TRUE(WaitUntil([&] { return boxes.count() == 1 && Button("test").isEnabled(); }));
        test::ExpectBox(boxes.boxes()[0], c.message, c.icon);
        EXPECT_EQ(waiting.count(), c.waitWindows);
        // With one window the flag has to be true; with none, both sides are false.
        EXPECT_EQ(testDisabledWhileWaiting, c.waitWindows == 1);
    }
    EXPECT_FALSE(test::FileExists(m_context.configPath())) << "the test saves nothing";
}

}  // namespace
}  // namespace halden
