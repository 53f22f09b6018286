// The settings window of the login dialog: opened by the program from the dialog's settings button, its
// texts, its pages, and the dialog reading the file again when it closes.
#include <cpprest/json.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <string>

#include "app/SettingsWindow.h"
#include "gui/GuiTestSupport.h"
#include "settings/gui/CSetHandShakes.h"
#include "settings/gui/CSetProxy.h"
#include "settings/gui/CSettingDlgv3.h"
#include "signin/gui/CLoginv2.h"
#include "support/LocalServiceClient.h"
#include "ui/CTabCtrlSSL.h"

namespace halden {
namespace {

using test::Child;
using test::MessageBoxScript;
using test::OnWindow;
using test::WaitUntil;

using SettingsWindowTest = test::GuiTest;

// Opens the settings window the way the program does and works it from a handler that runs while
// the window is up. The handler must be set before the window opens and must close it, because
// control returns to the test body only afterwards. The first test saves a new service address
// from inside the window and then signs in, so the service's request log shows whether the login
// dialog read the file again. The second checks which pages the program puts into the tabs, and
// the last builds the window alone and hands it pages.
TEST_F(SettingsWindowTest, OpensFromTheLoginDialogInEnglishAndTheDialogReadsTheFileAfterIt) {
    struct Case {
        const char* name;
        bool closeButton;
        int result;
    };
    // The close button and Escape end the window with different results, and the dialog must read
    // the file again after either.
    const Case cases[] = {{"close button", true, QDialog::Accepted}, {"Escape", false, QDialog::Rejected}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new service for each case starts with an empty request log, so the single request
        // expected below belongs to this round.
        test::LocalServiceClient service;
        // Vietnamese chosen, and a service the dialog cannot reach until a page of the window saves the
        // right one.
        ConfigRecord record;
        record.language.langId = kLangIdVietnamese;
        record.proxy.enabled = false;
        record.restAPI.service_url = "http://127.0.0.1:9/pellin/v1";
        ASSERT_TRUE(m_context.Save(record));

        MessageBoxScript boxes;
        CLoginv2 login(m_context);
        OfferSettingsWindow(login, m_context);
        login.open();
        // Neither Accepted nor Rejected has the value -1, so a window that never finished cannot
        // pass for one that did.
        int result = -1;
        bool modal = false;
        OnWindow<CSettingDlgv3> inside([&](CSettingDlgv3& window) {
            // Noted here and checked later, because the window is the active modal one only while
            // it is open.
            modal = QApplication::activeModalWidget() == &window;
            EXPECT_EQ(window.parentWidget(), &login);
            // The window's own texts stay English; the tabs wait for their pages.
            EXPECT_EQ(window.windowTitle().toStdString(), Text(6));
            auto& tabs = Child<QTabWidget>(window, "tabs");
            ASSERT_EQ(tabs.count(), 2);
            EXPECT_EQ(tabs.tabText(0).toStdString(), Text(3));
            EXPECT_EQ(tabs.tabText(1).toStdString(), Text(5));
            EXPECT_EQ(Child<QPushButton>(window, "close").text().toStdString(), Text(84));

            // Only the address differs from the first record. The file changes while the login
            // dialog is already open, so the dialog cannot have the new address from its start.
            ConfigRecord saved = record;
            saved.restAPI.service_url = service.service().serviceUrl();
            EXPECT_TRUE(m_context.Save(saved));  // as the service page's Save button does
            // Connected before the window is closed, or the signal would be missed.
            QObject::connect(&window, &QDialog::finished, [&](int code) { result = code; });
            if (c.closeButton) {
                Child<QPushButton>(window, "close").click();
            } else {
                test::PressKey(window, Qt::Key_Escape);
            }
        });
        Child<QToolButton>(login, "settings").click();
        ASSERT_EQ(inside.handled(), 1);
        EXPECT_TRUE(modal);
        EXPECT_EQ(result, c.result);
        EXPECT_TRUE(login.isVisible());

        // The next attempt goes to the service the window saved.
        Child<QLineEdit>(login, "userName").setText("nobody.here");
        Child<QPushButton>(login, "ok").click();
        // Waits for the box and for the button to be usable again, so the attempt is over before
        // the request log is read.
        ASSERT_TRUE(
            WaitUntil([&] { return boxes.count() == 1 && Child<QPushButton>(login, "ok").isEnabled(); }));
        const web::json::value requests = service.Control("GET", "/requests").json.at("requests");
        // The first address leads elsewhere, so one request in this log proves that the saved
        // address was used.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests.at(0).at("path").as_string(), "/pellin/v1/auth/preLogin");
        login.reject();
    }
}

TEST_F(SettingsWindowTest, HostsTheChannelAndProxyPagesInTheConfiguredLanguage) {
    ConfigRecord record;
    record.language.langId = kLangIdVietnamese;
    ASSERT_TRUE(m_context.Save(record));
    // A plain widget as owner shows that the window can be run without a login dialog.
    QWidget owner;
    bool seen = false;
    OnWindow<CSettingDlgv3> inside([&](CSettingDlgv3& window) {
        seen = true;
        auto& tabs = Child<QTabWidget>(window, "tabs");
        ASSERT_EQ(tabs.count(), 2);
        // The cast gives null for a widget of another class, so a tab that still held its empty
        // page would fail here.
        auto* channel = qobject_cast<CSetHandShakes*>(tabs.widget(CSettingDlgv3::kServiceAndChannelTab));
        auto* proxy = qobject_cast<CSetProxy*>(tabs.widget(CSettingDlgv3::kProxyTab));
        ASSERT_NE(channel, nullptr);
        ASSERT_NE(proxy, nullptr);
        EXPECT_EQ(tabs.currentIndex(), 0);
        EXPECT_EQ(tabs.tabText(0).toStdString(), Text(3)) << "the window's own texts stay English";
        // The pages follow the language of the record while the window around them stays English,
        // so both languages are on screen at once.
        EXPECT_EQ(Child<QPushButton>(*channel, "test").text().toStdString(),
                  LookupText(kLangIdVietnamese, 15));
        EXPECT_EQ(Child<QCheckBox>(*proxy, "useProxy").text().toStdString(),
                  LookupText(kLangIdVietnamese, 167));
        Child<QPushButton>(window, "close").click();
    });
    // Returns only once the handler has pressed the close button, and passes on the window's
    // result.
    EXPECT_EQ(RunSettingsWindow(m_context, &owner), QDialog::Accepted);
    EXPECT_TRUE(seen);
}

TEST_F(SettingsWindowTest, PagesHandedInTakeTheirTabsAndTitles) {
    // Built directly, the window takes its own texts from the language it is given, which is why
    // the tab titles are expected in Vietnamese here.
    CSettingDlgv3 window(kLangIdVietnamese);
    auto& tabs = Child<QTabWidget>(window, "tabs");
    // The pointer turns null when the widget is deleted, which lets the test look at it after the
    // exchange.
    const QPointer<QWidget> placeholder = tabs.widget(CSettingDlgv3::kProxyTab);
    auto* proxy = new ui::CTabPageSSL;
    auto* service = new ui::CTabPageSSL;
    // The second tab is filled before the first, so the positions must come from the constants and
    // not from the order of the calls.
    window.SetPage(CSettingDlgv3::kProxyTab, proxy);
    window.SetPage(CSettingDlgv3::kServiceAndChannelTab, service);

    ASSERT_EQ(tabs.count(), 2);
    EXPECT_EQ(tabs.widget(0), service);
    EXPECT_EQ(tabs.widget(1), proxy);
    EXPECT_EQ(tabs.tabText(0).toStdString(), LookupText(kLangIdVietnamese, 3));
    EXPECT_EQ(tabs.tabText(1).toStdString(), LookupText(kLangIdVietnamese, 5));
    // Replacing both pages must not leave the window on the second tab.
    EXPECT_EQ(tabs.currentIndex(), 0);
    EXPECT_TRUE(placeholder.isNull()) << "the empty page it replaced is gone";
    EXPECT_EQ(window.windowTitle().toStdString(), LookupText(kLangIdVietnamese, 6));
}

}  // namespace
}  // namespace halden
