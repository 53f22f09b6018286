// The proxy page on the offscreen platform: its controls and their rules, Save, and the saved choice
// carrying the next exchange through a real proxy (tinyproxy) on loopback, and no longer once it is off.
#include <cpprest/json.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QValidator>
#include <memory>
#include <optional>
#include <string>

#include "gui/GuiTestSupport.h"
#include "service/CallService.h"
#include "service/ChannelCredential.h"
#include "service/ServiceSession.h"
#include "settings/gui/CSetProxy.h"
#include "support/LocalServiceClient.h"
#include "support/Tinyproxy.h"

namespace halden {
namespace {

using test::Child;
using test::MessageBoxScript;

// Drives the proxy page through its named widgets and checks what reaches the configuration file
// and, in the last test, the log of a running proxy. The fixture keeps the page in a tab widget,
// so a test hides and shows it by switching tabs. The controls are read back as one short string,
// which lets a test compare a whole state after each click. Save writes the record to the
// context's file, and a later Load from the same context hands it to the check or to the exchange,
// so Save has to come first.
class ProxyPageTest : public test::GuiTest {
  protected:
    QCheckBox& Box(const char* name) { return Child<QCheckBox>(m_page, name); }
    QLineEdit& Edit(const char* name) { return Child<QLineEdit>(m_page, name); }
    QPushButton& Button(const char* name) { return Child<QPushButton>(m_page, name); }

    // The empty tab in front gives a test somewhere to go, so that it can leave the page and come
    // back to it.
    void ShowOnTab() {
        m_tabs.addTab(new QWidget, QStringLiteral("service"));
        m_tabs.addTab(&m_page, QStringLiteral("proxy"));
        m_tabs.setCurrentIndex(1);
        m_tabs.show();
    }

    // {use proxy checked, enabled}, {detection checked, enabled}, address and port enabled.
    std::string Controls() {
        // An unchecked but usable box reads "-", a checked box that is disabled reads "x(off)".
        const auto state = [](QWidget& widget, bool checked) {
            return std::string(checked ? "x" : "-") + (widget.isEnabled() ? "" : "(off)");
        };
        // One disabled field is enough for "no edits", so the string does not tell one disabled
        // field from two.
        return state(Box("useProxy"), Box("useProxy").isChecked()) + " " +
               state(Box("autoDetect"), Box("autoDetect").isChecked()) + " " +
               (Edit("host").isEnabled() && Edit("port").isEnabled() ? "edits" : "no edits");
    }

    void TearDown() override {
        m_tabs.hide();
        GuiTest::TearDown();
    }

    // Declared ahead of the page, so it is set up before the page is built and undone only after
    // the page is gone.
    test::EnvironmentScope m_noSessionProxy{test::kProxyVariables, {}};
    QTabWidget m_tabs;
    // Must stay below m_tabs. addTab makes the page a child of the tab widget, and members are
    // destroyed in reverse order, so the page dies first and takes itself off its parent; the
    // other way round the tab widget would delete a member.
    CSetProxy m_page{m_context};
};

TEST_F(ProxyPageTest, TheChecksDecideWhichControlsTakeInput) {
    ShowOnTab();
    EXPECT_EQ(Controls(), "x x no edits") << "the defaults: the session's proxy";
    EXPECT_EQ(Edit("port").text().toStdString(), "80");
    EXPECT_EQ(Box("useProxy").text().toStdString(), Text(167));

    Box("useProxy").click();
    EXPECT_EQ(Controls(), "- x(off) no edits") << "detection keeps its mark, and the edits follow the mark";
    Box("useProxy").click();
    Box("autoDetect").click();
    EXPECT_EQ(Controls(), "x - edits");
    Box("useProxy").click();
    EXPECT_EQ(Controls(), "- -(off) edits") << "typed by hand but not used";

    // Unsaved changes go when the page shows again, and with Cancel.
    Edit("host").setText(QStringLiteral("typed.example"));
    // Leaving the tab hides the page and returning shows it again. Nothing was saved, so both
    // checks and the empty host come back as the defaults.
    m_tabs.setCurrentIndex(0);
    m_tabs.setCurrentIndex(1);
    EXPECT_EQ(Controls(), "x x no edits");
    EXPECT_EQ(Edit("host").text().toStdString(), "");
    Box("useProxy").click();
    Button("cancel").click();
    EXPECT_EQ(Controls(), "x x no edits");
    EXPECT_FALSE(test::FileExists(m_context.configPath())) << "nothing saved";
}

TEST_F(ProxyPageTest, SaveTakesThePortRulesAndKeepsTheProxyCredentials) {
    ConfigRecord stored;
    stored.proxy.proxy_userid = "proxy-user";
    stored.proxy.proxy_passwd = "proxy-secret";
    ASSERT_TRUE(m_context.Save(stored));
    // A local page, destroyed at the end of the test body and so out of m_tabs before the tab
    // widget goes. It is used instead of m_page, which stays outside the tabs here.
    CSetProxy page(m_context);
    m_tabs.addTab(&page, QStringLiteral("proxy"));
    m_tabs.show();
    MessageBoxScript boxes;
    // An empty port is stored as 80 and a leading zero is dropped, so "08080" becomes 8080.
    const struct {
        const char* port;
        std::int32_t saved;
    } cases[] = {{"", 80}, {"08080", 8080}, {"3128", 3128}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        // click() toggles, so each round relies on detection being on when it starts; the second
        // click below restores that.
        Child<QCheckBox>(page, "autoDetect").click();
        Child<QLineEdit>(page, "host").setText(QStringLiteral("proxy.example"));
        Child<QLineEdit>(page, "port").setText(QString::fromLatin1(c.port));
        Child<QPushButton>(page, "save").click();

        // Starting from the stored section puts the user and password into the comparison. A Save
        // that built the section from the visible fields alone would fail here.
        ProxySection expected = stored.proxy;
        expected.auto_detect = false;
        expected.proxy_host = "proxy.example";
        expected.proxy_port = c.saved;
        EXPECT_EQ(m_context.Load().proxy, expected);
        Child<QCheckBox>(page, "autoDetect").click();  // back to detection for the next round
        Child<QPushButton>(page, "save").click();
    }
    EXPECT_EQ(boxes.count(), 0u);
    // The field takes digits only.
    const QValidator* digits = Child<QLineEdit>(page, "port").validator();
    ASSERT_NE(digits, nullptr);
    // The validator is asked directly because setText does not apply it. Invalid, unlike
    // Intermediate, means that the text cannot be typed at all.
    for (const char* typed : {"8a0", "-1", "80 80", ":8080"}) {
        QString text = QString::fromLatin1(typed);
        int position = 0;
        EXPECT_EQ(digits->validate(text, position), QValidator::Invalid) << typed;
    }
}

// One exchange as every flow makes it: the record read from the file, the proxy of its settings.
void PreLogin(const ConfigRecord& record) {
    // Each call builds its own session, so nothing but the record carries over from one exchange
    // to the next.
    ServiceSession session;
    session.channelCredential = BuildChannelCredential(record);
    session.user = "an.nguyen";
    const std::optional<web::json::value> reply = CallService(
        record, session, session.preLoginPath, session.PreLoginBody(), {AuthorizationKind::kChannel}, {});
    // A failed ASSERT leaves only this helper; the calling test goes on to its own checks.
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->at("error").as_integer(), 0) << reply->serialize();
}

TEST_F(ProxyPageTest, ASavedProxyCarriesTheNextExchangeUntilItIsSwitchedOff) {
    const std::optional<std::string> binary = test::FindTinyproxy();
    if (!binary) {
        GTEST_SKIP() << "tinyproxy is not installed (scripts/install-deps.sh installs it)";
    }
    const test::Tinyproxy proxy(*binary);
    ASSERT_NE(proxy.port(), 0) << "tinyproxy did not start: " << proxy.output();
    test::LocalServiceClient service;
    ConfigRecord record;
    record.restAPI.service_url = service.service().serviceUrl();
    ASSERT_TRUE(m_context.Save(record));
    // A client sends a proxy the full URL in the request line, but sends a server just the path.
    // Finding this text in the proxy's log therefore shows that the request went through it.
    const std::string request = "POST " + service.service().serviceUrl() + "/auth/preLogin";
    const auto throughProxy = [&] {
        std::size_t count = 0;
        const std::string log = proxy.log();
        // Each search starts one character after the last match, so repeated requests are counted
        // one by one.
        for (std::size_t at = log.find(request); at != std::string::npos; at = log.find(request, at + 1)) {
            ++count;
        }
        return count;
    };

    ShowOnTab();
    Box("autoDetect").click();
    Edit("host").setText(QStringLiteral("127.0.0.1"));
    Edit("port").setText(QString::number(proxy.port()));
    Button("save").click();
    PreLogin(m_context.Load());
    ASSERT_TRUE(proxy.LogShows(request)) << proxy.log();
    EXPECT_EQ(throughProxy(), 1u);

    // Only this mark changes between the two exchanges. Detection stays off and the host and port
    // stay filled in, so they alone must not bring the proxy into use.
    Box("useProxy").click();
    Button("save").click();
    PreLogin(m_context.Load());
    // Both counts are needed: an unchanged proxy log would also fit a second request that was
    // never sent, and the service's total of 2 rules that out.
    const web::json::value requests = service.Control("GET", "/requests").json.at("requests");
    EXPECT_EQ(requests.size(), 2u) << "both reached the service";
    EXPECT_EQ(throughProxy(), 1u) << "the second went direct: " << proxy.log();
}

}  // namespace
}  // namespace halden
