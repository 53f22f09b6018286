// The account pages on the offscreen platform: the owner page in the main window, fetched once and then
// read from the file, and the password page with its checks, the change and the login cache.
#include <cpprest/json.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <memory>
#include <string>
#include <vector>

#include "account/gui/CChangePW.h"
#include "account/gui/COwnerInfo.h"
#include "app/CHaldenManagerDlg.h"
#include "gui/GuiTestSupport.h"
#include "support/LocalServiceClient.h"
#include "support/SignedInSession.h"

namespace halden {
namespace {

using test::Child;
using test::MessageBoxScript;
using test::WaitUntil;

// Drives the real pages and main window against a local test service, checking what the user sees,
// what lands in the configuration file and which requests were sent. The base fixture holds the
// service client and a signed-in session, and counts requests from the service's own log. The
// derived fixture saves a record and then shows a password page, because the page takes its state
// from the file on each showing. Tests share the file through the context, so a later window or
// showing sees what an earlier one stored.
class AccountPagesTest : public test::GuiTest {
  protected:
    // The members are built before this body runs, so clearing here also drops whatever the
    // session setup logged, and counts start from zero.
    AccountPagesTest() { m_service.Control("POST", "/requests/clear"); }

    // How often the service was asked for `operation` since the last call.
    int Requests(const std::string& operation) {
        // Reading empties the whole log, not just the entries for this operation. To compare two
        // operations over the same stretch, read the log once; a second call would find nothing
        // left from before the first.
        int count = 0;
        const web::json::value requests = m_service.Control("GET", "/requests").json.at("requests");
        for (const web::json::value& request : requests.as_array()) {
            count += request.at("path").as_string() == "/pellin/v1/" + operation ? 1 : 0;
        }
        m_service.Control("POST", "/requests/clear");
        return count;
    }

    static QStringList Rows(QTreeWidget& list) {
        QStringList rows;
        for (int index = 0; index < list.topLevelItemCount(); ++index) {
            rows << list.topLevelItem(index)->text(0) + " = " + list.topLevelItem(index)->text(1);
        }
        return rows;
    }

    test::LocalServiceClient m_service;
    // Declaration order matters: the session is built from the client above it, and the record
    // below is a reference into the session.
    test::SignedInSession m_session{m_service, m_context.store()};
    ConfigRecord& m_record = m_session.record();
};

TEST_F(AccountPagesTest, OwnerPageAsksTheServiceOnceAndThenReadsTheFile) {
    // The name is spelled as UTF-8 bytes so the source encoding cannot alter it. A hex escape runs
    // on while hex digits follow; the letter n after each sequence ends it.
    const QStringList expected = {
        QString::fromStdString(Text(182)) + " = " + QString::fromUtf8("Nguy\xe1\xbb\x85n V\xc4\x83n An"),
        QString::fromStdString(Text(188)) + " = PERSONAL",
        QString::fromStdString(Text(184)) + " = 001099012345",
        QString::fromStdString(Text(63)) + " = an.nguyen@example.vn",
        QString::fromStdString(Text(183)) + " = 0901234567",
    };
    // Both rounds use the same context, so the file written in round 1 is what round 2 starts
    // from.
    for (const int start : {1, 2}) {
        SCOPED_TRACE(start == 1 ? "first start: nothing stored" : "next start: stored");
        CHaldenManagerDlg window(m_context);
        window.open();
        auto& tabs = Child<QTabWidget>(window, "tabs");
        auto* page = qobject_cast<COwnerInfo*>(tabs.widget(1));
        ASSERT_NE(page, nullptr) << "the second tab is the owner page";
        auto& owner = Child<QTreeWidget>(*page, "owner");
        // The certificate list filling shows that the window's start-up loading has come through,
        // so an owner list still empty after it means the page was not filled early.
        ASSERT_TRUE(
            WaitUntil([&] { return Child<QTreeWidget>(window, "certificates").topLevelItemCount() == 2; }));
        EXPECT_EQ(owner.topLevelItemCount(), 0) << "nothing is shown before the page is";
        // Called for its side effect: the log is emptied so that the count below covers the two
        // showings alone.
        Requests("owner/info");

        // Leaving the tab and coming back gives a second showing in the same window. With one
        // request expected on the first start and none on the next, neither a repeat showing nor a
        // restart may ask again.
        for (int showing = 1; showing <= 2; ++showing) {
            tabs.setCurrentIndex(1);
            ASSERT_TRUE(WaitUntil([&] { return owner.topLevelItemCount() == 5; }));
            EXPECT_EQ(Rows(owner), expected);
            tabs.setCurrentIndex(0);
        }
        EXPECT_EQ(Requests("owner/info"), start == 1 ? 1 : 0);
        // The number shown in the third row must also have reached the file, since the next start
        // has to fill the page without a request.
        EXPECT_EQ(m_context.Load().restAPI.owner_id, "001099012345");
        window.done(QDialog::Rejected);
    }
}

class PasswordPageTest : public AccountPagesTest {
  protected:
    // The record is saved before the page is built and shown, as showing reads the file. The save
    // is checked with EXPECT because ASSERT returns without a value and does not compile in a
    // function that returns one.
    std::unique_ptr<CChangePW> ShowPage(const ConfigRecord& record) {
        EXPECT_TRUE(m_context.Save(record));
        auto page = std::make_unique<CChangePW>(m_context, kLangIdEnglish);
        page->show();
        return page;
    }

    static void Type(CChangePW& page, const char* oldPassword, const char* newPassword,
                     const char* confirmation) {
        Child<QLineEdit>(page, "oldPassword").setText(QString::fromUtf8(oldPassword));
        Child<QLineEdit>(page, "newPassword").setText(QString::fromUtf8(newPassword));
        Child<QLineEdit>(page, "confirmation").setText(QString::fromUtf8(confirmation));
    }

    static bool EditsEmpty(CChangePW& page) {
        return Child<QLineEdit>(page, "oldPassword").text().isEmpty() &&
               Child<QLineEdit>(page, "newPassword").text().isEmpty() &&
               Child<QLineEdit>(page, "confirmation").text().isEmpty();
    }

    ConfigRecord Saved() const { return m_context.Load(); }
};

TEST_F(PasswordPageTest, ChangesThePasswordAndKeepsTheEditsAfterARefusal) {
    MessageBoxScript boxes;
    auto page = ShowPage(m_record);
    auto& submit = Child<QPushButton>(*page, "submit");
    ASSERT_TRUE(submit.isEnabled());

    // Refused before anything is sent: the edits stay for the user to mend.
    Type(*page, test::kDemoPassword, test::kDemoPassword, test::kDemoPassword);
    submit.click();
    // Waiting for the button as well as the box makes sure the refused attempt is fully over
    // before the next click.
    ASSERT_TRUE(WaitUntil([&] { return boxes.count() == 1 && submit.isEnabled(); }));
    test::ExpectBox(boxes.boxes()[0], Text(294), MessageIcon::kError);
    EXPECT_FALSE(EditsEmpty(*page));
    EXPECT_EQ(Requests("owner/changePassword"), 0);

    Type(*page, test::kDemoPassword, "Halden#2027", "Halden#2027");
    submit.click();
    // Checked straight after the click, before the event loop is run again to deliver the outcome.
    EXPECT_FALSE(submit.isEnabled()) << "one change at a time";
    // The box count is cumulative, so the second attempt is awaited as 2 and its box is at index
    // 1.
    ASSERT_TRUE(WaitUntil([&] { return boxes.count() == 2 && submit.isEnabled(); }));
    test::ExpectBox(boxes.boxes()[1], Text(252), MessageIcon::kInformation);
    EXPECT_TRUE(EditsEmpty(*page));
    EXPECT_EQ(Requests("owner/changePassword"), 1);
    // Signing in with the new password proves that the service took the change, which the message
    // box alone would not.
    EXPECT_EQ(m_service.SignIn(test::kDemoUser, "Halden#2027").error(), 0);

    Type(*page, "a", "b", "c");
    Child<QPushButton>(*page, "clear").click();
    EXPECT_TRUE(EditsEmpty(*page));
}

TEST_F(PasswordPageTest, SubmitFollowsSingleSignOnAtEveryShowing) {
    ConfigRecord sso = m_record;
    sso.restAPI.ssoEnabled = true;
    auto page = ShowPage(sso);
    auto& submit = Child<QPushButton>(*page, "submit");
    EXPECT_FALSE(submit.isEnabled());
    page->SetSubmitEnabled(true);  // as the main window's first showing may
    EXPECT_TRUE(submit.isEnabled());
    // Hiding and showing again makes a new showing, which must override the state set by hand
    // above.
    page->hide();
    page->show();
    EXPECT_FALSE(submit.isEnabled()) << "each showing reads the file again";

    // Saving the plain record turns single sign-on off in the file; the page picks that up at its
    // next showing.
    ASSERT_TRUE(m_context.Save(m_record));
    page->hide();
    page->show();
    EXPECT_TRUE(submit.isEnabled());
}

TEST_F(PasswordPageTest, ShowsTheStoredCacheChoiceAndSavesEveryChange) {
    ConfigRecord stored = m_record;
    stored.cache.owner_cacheEnable = false;
    stored.cache.owner_timeCache = 60;  // not offered: shows as the first period
    auto page = ShowPage(stored);
    auto& keep = Child<QRadioButton>(*page, "keepSignIn");
    auto& always = Child<QRadioButton>(*page, "alwaysAsk");
    auto& periods = Child<QComboBox>(*page, "periods");
    ASSERT_EQ(periods.count(), 8);
    EXPECT_EQ(periods.itemText(7).toStdString(), Text(108));
    EXPECT_EQ(periods.currentIndex(), 0);
    EXPECT_TRUE(always.isChecked());
    EXPECT_FALSE(keep.isChecked());
    EXPECT_FALSE(periods.isEnabled());
    // The whole record is compared, so the unlisted 60 must survive in the file even though the
    // box displays the first period.
    EXPECT_TRUE(Saved() == stored) << "showing the choice saves nothing";

    keep.click();
    EXPECT_TRUE(periods.isEnabled());
    // The choice is stored as two opposite flags: keeping the sign-in clears requireLogin and sets
    // owner_cacheEnable, and asking each time does the reverse. Both are checked after each click.
    EXPECT_FALSE(Saved().cache.requireLogin);
    EXPECT_TRUE(Saved().cache.owner_cacheEnable);

    periods.setFocus();
    // End jumps to the last of the 8 entries, index 7, whose stored period is -1 rather than a
    // positive length.
    test::PressKey(periods, Qt::Key_End);
    EXPECT_EQ(periods.currentIndex(), 7);
    EXPECT_EQ(Saved().cache.owner_timeCache, -1);
    EXPECT_FALSE(Saved().cache.requireLogin);

    always.click();
    EXPECT_FALSE(keep.isChecked());
    EXPECT_FALSE(periods.isEnabled());
    const ConfigRecord saved = Saved();
    EXPECT_TRUE(saved.cache.requireLogin);
    EXPECT_FALSE(saved.cache.owner_cacheEnable);
    // The token stands for the rest of the record: a page that saved a freshly made record instead
    // of the loaded one would lose the sign-in here.
    EXPECT_EQ(saved.restAPI.accessToken, m_record.restAPI.accessToken) << "only the cache changes";
}

}  // namespace
}  // namespace halden
