// The credentials page on its own: rows and details, expiry notices, the detail toggle, the credential
// menu, Refresh against the local service, and the certificate viewer.
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTreeWidget>
#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/LocalTime.h"
#include "base/TextFormat.h"
#include "credentials/CredentialTestSupport.h"
#include "credentials/gui/CCertificateViewer.h"
#include "credentials/gui/CListCertView.h"
#include "gui/GuiTestSupport.h"
#include "platform/CertStore.h"
#include "session/Notices.h"
#include "support/LocalServiceClient.h"
#include "support/SignedInSession.h"
#include "ui/CChangeAuthInfo.h"

namespace halden {
namespace {

using test::Child;
using test::Click;
using test::MenuScript;
using test::TestCertificates;
using test::WaitUntil;

// The names are spelled as UTF-8 bytes, which QString decodes when it is built from a char array.
// A hex escape swallows every hex digit after it, so a letter from a to f directly behind one
// would need a split literal; here an "n" or a space follows.
constexpr char kRsaName[] = "Nguy\xe1\xbb\x85n V\xc4\x83n An";
constexpr char kEcName[] = "Tr\xe1\xba\xa7n Th\xe1\xbb\x8b B\xc3\xacnh";
constexpr char kIssuerName[] = "Halden Local Service Signing CA";

// Each test builds a ConfigRecord, usually from ThreeEntries, and hands it to ShowPage, then finds
// the page's widgets by object name. The data folder, the stores and m_context come from GuiTest
// and are new for every test, but are shared by all the cases a test loops over.
class CredentialsPageTest : public test::GuiTest {
  protected:
    // An RSA certificate, an entry that is no certificate, and an EC certificate with both contacts.
    static ConfigRecord ThreeEntries() {
        const TestCertificates& certificates = TestCertificates::Get();
        CredentialEntry rsa;
        rsa.derEncode = TestCertificates::Base64(certificates.rsa.der);
        rsa.agreementUUID = "rsa";
        rsa.authMode = "EXPLICIT/PIN";
        rsa.serialNumber = certificates.rsa.serialNumberHex;
        rsa.validFrom = FormatLocalTime(certificates.rsa.notBefore);
        rsa.validTo = FormatLocalTime(certificates.rsa.notAfter);
        // These two values are shown as words, not numbers: for both the -1 counter and the 0
        // limit the details test expects Text(152).
        rsa.MaxAllow = 0;
        rsa.remainingSigningCounter = -1;
        rsa.SCAL = 2;
        CredentialEntry broken;
        // This is well-formed Base64 around bytes that are no certificate, so the entry can only
        // drop out when its content is read as one.
        broken.derEncode = TestCertificates::Base64("not a certificate");
        broken.agreementUUID = "broken";
        broken.authMode = "EXPLICIT/PIN";
        CredentialEntry ec;
        ec.derEncode = TestCertificates::Base64(certificates.ec.der);
        ec.agreementUUID = "ec";
        ec.authMode = "EXPLICIT/OTP-SMS";
        // validFrom and validTo stay unset for this entry, yet the list must show its expiry date,
        // so that column has to come from the certificate itself.
        ec.serialNumber = certificates.ec.serialNumberHex;
        ec.remainingSigningCounter = 200;
        ec.MaxAllow = 10;
        // Each contact adds one row to the details: 12 rows for this entry against 10 for the RSA
        // one, which has none.
        ec.authorizationEmail = "binh.tran@example.vn";
        ec.authorizationPhone = "0912345678";
        ConfigRecord record;
        // The broken entry stands in the middle so that rows and storage indexes part: row 0 is
        // index 0, but row 1 is index 2. With it at the end, a page that mixed up the two numbers
        // would still pass.
        record.certStorage = {rsa, broken, ec};
        return record;
    }

    // The page as the main window shows it, with `record` saved as the synchronisation leaves it.
    std::unique_ptr<CListCertView> ShowPage(const ConfigRecord& record) {
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so does
        // not compile in a function that returns one.
        EXPECT_TRUE(m_context.Save(record));
        auto page = std::make_unique<CListCertView>(m_context, record.language.langId);
        // The page is shown first because isVisible() is false for every child of a hidden window.
        // SetRecord then fills it before returning; the tests read rows and notices straight
        // afterwards, without running the event loop.
        page->show();
        page->SetRecord(record);
        return page;
    }

    // Collects the columns the item itself holds, so comparing the result with a list also catches
    // a missing or an extra column.
    static QStringList Texts(const QTreeWidgetItem& item) {
        QStringList texts;
        for (int column = 0; column < item.columnCount(); ++column) {
            texts << item.text(column);
        }
        return texts;
    }

    static QString Q(const std::string& text) { return QString::fromStdString(text); }

    // Counts the files ending in .tmp in the notices folder. With the error_code overload a folder
    // that does not exist yet gives an empty range, and so 0, instead of an exception.
    int NoticeCount() const {
        std::error_code error;
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(NoticesFolder(m_data.path()), error)) {
            count += entry.path().extension() == ".tmp" ? 1 : 0;
        }
        return count;
    }
};

TEST_F(CredentialsPageTest, RowsStayWithTheirEntriesPastOneThatIsNoCertificate) {
    const TestCertificates& certificates = TestCertificates::Get();
    const auto page = ShowPage(ThreeEntries());
    auto& list = Child<QTreeWidget>(*page, "certificates");
    auto& details = Child<QTreeWidget>(*page, "details");

    // Fatal, because topLevelItem(1) is null when there are fewer rows and is dereferenced below.
    ASSERT_EQ(list.topLevelItemCount(), 2);
    EXPECT_EQ(
        Texts(*list.topLevelItem(0)),
        (QStringList{kRsaName, kIssuerName, Q(FormatLongDate(certificates.rsa.notAfter)), "EXPLICIT/PIN"}));
    EXPECT_EQ(
        Texts(*list.topLevelItem(1)),
        (QStringList{kEcName, kIssuerName, Q(FormatLongDate(certificates.ec.notAfter)), "EXPLICIT/OTP-SMS"}));

    // The first row is selected and detailed.
    EXPECT_EQ(list.currentItem(), list.topLevelItem(0));
    EXPECT_EQ(page->SelectedStorageIndex(), 0);
    ASSERT_EQ(details.topLevelItemCount(), 10);
    // The expected label and value of rows 0 to 6. Rows 7 to 9 are covered only by the count of 10
    // above.
    const QStringList rsaDetails[] = {
        {Q(Text(53)), kRsaName},
        {Q(Text(153)), Q(certificates.rsa.serialNumberHex)},
        {Q(Text(149)), Q(FormatLocalTime(certificates.rsa.notBefore))},
        {Q(Text(150)), Q(FormatLocalTime(certificates.rsa.notAfter))},
        {Q(Text(146)), Q(Text(152))},
        {Q(Text(151)), Q(Text(152))},
        {Q(Text(157)), "2"},
    };
    for (int row = 0; row < static_cast<int>(std::size(rsaDetails)); ++row) {
        EXPECT_EQ(Texts(*details.topLevelItem(row)), rsaDetails[row]) << "row " << row;
    }

    // The second row is the third entry.
    auto& viewport = *list.viewport();
    // visualItemRect answers in viewport coordinates, so the click has to go to the viewport and
    // not to the list widget around it.
    Click(viewport, list.visualItemRect(list.topLevelItem(1)).center(), Qt::LeftButton);
    EXPECT_EQ(page->SelectedStorageIndex(), 2);
    ASSERT_EQ(details.topLevelItemCount(), 12);
    EXPECT_EQ(Texts(*details.topLevelItem(0)), (QStringList{Q(Text(53)), kEcName}));
    EXPECT_EQ(Texts(*details.topLevelItem(1)),
              (QStringList{Q(Text(153)), Q(certificates.ec.serialNumberHex)}));
    // Real numbers appear as they are: remainingSigningCounter 200 in row 4 and MaxAllow 10 in row
    // 5, the two rows that held Text(152) for the RSA entry.
    EXPECT_EQ(Texts(*details.topLevelItem(4)), (QStringList{Q(Text(146)), "200"}));
    EXPECT_EQ(Texts(*details.topLevelItem(5)), (QStringList{Q(Text(151)), "10"}));
    EXPECT_EQ(Texts(*details.topLevelItem(10)), (QStringList{Q(Text(155)), "binh.tran@example.vn"}));
    EXPECT_EQ(Texts(*details.topLevelItem(11)), (QStringList{Q(Text(156)), "0912345678"}));
}

// An empty list says that there is nothing, in the page's language, once a synchronisation has found
// nothing; before the first one it says nothing, and rows take its place.
TEST_F(CredentialsPageTest, AnEmptyListSaysThatThereAreNoCredentials) {
    for (const std::int32_t langId : {kLangIdEnglish, kLangIdVietnamese}) {
        SCOPED_TRACE(langId);
        ConfigRecord none;
        none.language.langId = langId;
        EXPECT_TRUE(m_context.Save(none));
        CListCertView page(m_context, langId);
        page.show();
        auto& list = Child<QTreeWidget>(page, "certificates");
        auto& empty = Child<QLabel>(page, "noCredentials");
        EXPECT_FALSE(empty.isVisible()) << "before the first synchronisation";

        // The record has no entries, so the rows do not change; being given a record at all is
        // what makes the text appear.
        page.SetRecord(none);
        EXPECT_TRUE(empty.isVisible());
        EXPECT_EQ(empty.text().toStdString(), LookupText(langId, 1004));

        // ThreeEntries sets no language, so it is set here to keep the page in the language of
        // this pass.
        ConfigRecord some = ThreeEntries();
        some.language.langId = langId;
        page.SetRecord(some);
        EXPECT_EQ(list.topLevelItemCount(), 2);
        EXPECT_FALSE(empty.isVisible()) << "over the rows";

        page.SetRecord(none);
        EXPECT_EQ(list.topLevelItemCount(), 0);
        EXPECT_TRUE(empty.isVisible()) << "the rows went, the text did not come back";
        ResetLanguageTable();  // the table holds one language at a time
    }
}

// Whatever the window's width, no column is cut below what it holds; the room left over widens every
// column of the list, not one of them, and both lists reach their right edge.
TEST_F(CredentialsPageTest, TheColumnsShareTheWidthOfTheWindow) {
    const auto page = ShowPage(ThreeEntries());
    auto& list = Child<QTreeWidget>(*page, "certificates");
    auto& details = Child<QTreeWidget>(*page, "details");
    // The least width a column needs: the wider of its contents and its header. The reference to
    // the base class is needed because QTreeView makes sizeHintForColumn protected, while
    // QAbstractItemView has it public.
    const auto wanted = [](QTreeWidget& tree, int column) {
        const QAbstractItemView& items = tree;
        return std::max(items.sizeHintForColumn(column), tree.header()->sectionSizeHint(column));
    };
    for (const int width : {1400, 900, 700, 360}) {
        SCOPED_TRACE(width);
        page->resize(width, 380);
        // Fails as well when the page refuses a width, for instance because its minimum width is
        // above 360.
        ASSERT_TRUE(WaitUntil([&] { return page->width() == width; }));
        QApplication::processEvents();

        for (QTreeWidget* tree : {&list, &details}) {
            SCOPED_TRACE(tree->objectName().toStdString());
            int sum = 0;
            // What is left of the viewport once each column has the width it needs. With 900
            // pixels and columns needing 300, 250, 150 and 100, room is 100 and the columns must
            // add up to 900. If they needed 1000, room would be -100, and only the lower bound on
            // each column applies.
            int room = tree->viewport()->width();
            for (int column = 0; column < tree->columnCount(); ++column) {
                const int shown = tree->header()->sectionSize(column);
                EXPECT_GE(shown, wanted(*tree, column)) << "column " << column << " is cut";
                sum += shown;
                room -= wanted(*tree, column);
            }
            if (room > 0) {
                EXPECT_EQ(sum, tree->viewport()->width()) << "the columns end before the list's edge";
            }
        }
        // Only the widest window is taken to have room to share, and only the certificate list has
        // to give a part of it to every column.
        if (width == 1400) {
            for (int column = 0; column < list.columnCount(); ++column) {
                EXPECT_GT(list.header()->sectionSize(column), wanted(list, column))
                    << "column " << column << " has no share of the room";
            }
        }
    }
}

TEST_F(CredentialsPageTest, ExpiryNoticesFollowTheWarningTime) {
    // The RSA certificate expires in a year, the EC one in 30 days.
    const struct {
        std::int32_t warnDays;
        // With -1 both certificates are announced whatever their dates. 400 days takes in both,
        // 100 only the EC one with its 30 days left, and 10 neither.
        int notices;
    } cases[] = {{-1, 2}, {400, 2}, {100, 1}, {10, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warnDays);
        ConfigRecord record = ThreeEntries();
        record.certExpiredIn = c.warnDays;
        // The cases write to the same data folder, so each one counts only what it adds to the
        // notices already there.
        const int before = NoticeCount();
        const auto page = ShowPage(record);
        EXPECT_EQ(NoticeCount() - before, c.notices);
    }
}

TEST_F(CredentialsPageTest, TheToggleHidesAndShowsTheDetails) {
    const auto page = ShowPage(ThreeEntries());
    auto& details = Child<QTreeWidget>(*page, "details");
    auto& toggle = Child<QPushButton>(*page, "toggleDetail");
    ASSERT_TRUE(details.isVisible());
    EXPECT_EQ(toggle.text().toStdString(), Text(145));

    toggle.click();
    EXPECT_FALSE(details.isVisible());
    EXPECT_EQ(toggle.text().toStdString(), Text(144));

    toggle.click();
    EXPECT_TRUE(details.isVisible());
    EXPECT_EQ(toggle.text().toStdString(), Text(145));
}

TEST_F(CredentialsPageTest, TheMenuSendsItsCommandForTheSelectedCredential) {
    const auto page = ShowPage(ThreeEntries());
    // The commands open their dialogs: the user closes them at once.
    const test::OnWindow<ui::CChangeAuthInfo> close([](ui::CChangeAuthInfo& dialog) { dialog.reject(); });
    auto& list = Child<QTreeWidget>(*page, "certificates");
    auto& viewport = *list.viewport();
    // Each signal as a pair of command and storage index; the index is that of the entry in
    // certStorage, not the row.
    std::vector<std::pair<int, int>> sent;
    QObject::connect(page.get(), &CListCertView::credentialCommand,
                     [&](int command, int storageIndex) { sent.emplace_back(command, storageIndex); });
    // The passphrase commands ask first; the answer is no.
    const test::MessageBoxScript boxes(MessageResult::kNo);

    // The whole menu in order, with "-" for a separator, whichever entry is chosen.
    const QStringList entries{Q(Text(42)), "-", Q(Text(41)), "-", Q(Text(122)), "-", Q(Text(123))};
    const struct {
        int text;
        int command;
        int question;  // 0: none of this page's own
    } cases[] = {{42, kCommandChangePassphrase, 244},
                 {41, kCommandResetPassphrase, 268},
                 {122, kCommandChangeAuthorizationEmail, 0},
                 {123, kCommandChangeAuthorizationPhone, 0}};
    const QPoint second = list.visualItemRect(list.topLevelItem(1)).center();
    // Below the rows the menu is that of the row selected.
    const QPoint empty(5, viewport.height() - 5);
    // Makes sure that the point really lies below the last row; otherwise the second round would
    // only repeat the first on a row.
    ASSERT_EQ(list.itemAt(empty), nullptr);
    for (const QPoint& where : {second, empty}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.command);
            sent.clear();
            // The script keeps the boxes of all cases, so a case is judged by the one box it adds.
            const std::size_t boxesBefore = boxes.count();
            Click(viewport, second, Qt::LeftButton);
            // Must exist before the signal is emitted: the menu opens and closes inside the emit,
            // and only the script's timer, firing meanwhile, can answer it.
            const MenuScript menu(Q(Text(c.text)));
            emit list.customContextMenuRequested(where);
            EXPECT_TRUE(menu.shown());
            EXPECT_EQ(menu.entries(), entries);
            // Exactly one signal, with index 2 for the EC entry, both over its row and below the
            // rows.
            EXPECT_EQ(sent, (std::vector<std::pair<int, int>>{{c.command, 2}}));
            // Gives the event loop a turn before the boxes are counted, so a question asked only
            // after the menu has closed is counted too.
            QApplication::processEvents();
            if (c.question != 0) {
                ASSERT_EQ(boxes.count(), boxesBefore + 1);
                test::ExpectBox(boxes.boxes().back(), FormatText(Text(c.question), {kEcName}),
                                MessageIcon::kQuestion, MessageButtons::kYesNo);
            }
        }
    }
}

TEST_F(CredentialsPageTest, NoMenuWithoutASelectedRow) {
    const auto page = ShowPage(ThreeEntries());
    auto& list = Child<QTreeWidget>(*page, "certificates");
    // Takes the selection away while the rows stay, so the first request below points at a row
    // that is not selected.
    list.setCurrentItem(nullptr);
    ASSERT_EQ(page->SelectedStorageIndex(), -1);
    // Without a choice the script closes any menu with Escape, so a menu that wrongly opens fails
    // the test instead of blocking it.
    const MenuScript menu;
    emit list.customContextMenuRequested(list.visualItemRect(list.topLevelItem(0)).center());
    emit list.customContextMenuRequested(QPoint(5, list.viewport()->height() - 5));
    EXPECT_FALSE(menu.shown());

    const auto empty = ShowPage(ConfigRecord());
    auto& emptyList = Child<QTreeWidget>(*empty, "certificates");
    emit emptyList.customContextMenuRequested(QPoint(5, 5));
    EXPECT_FALSE(menu.shown());
}

// The page shows the record it was given: a file changed behind its back (here emptied, and in another
// language) changes neither the details of a clicked row nor the language of the menu.
TEST_F(CredentialsPageTest, RowClicksAndTheMenuReadThePageRecordNotTheFile) {
    const auto page = ShowPage(ThreeEntries());
    ConfigRecord elsewhere;
    elsewhere.language.langId = 1066;
    // From here on the file holds no entries, so the 12 detail rows expected after the click can
    // only come from the record given to the page.
    ASSERT_TRUE(m_context.Save(elsewhere));
    auto& list = Child<QTreeWidget>(*page, "certificates");
    auto& details = Child<QTreeWidget>(*page, "details");
    auto& viewport = *list.viewport();
    const QPoint second = list.visualItemRect(list.topLevelItem(1)).center();

    Click(viewport, second, Qt::LeftButton);
    ASSERT_EQ(details.topLevelItemCount(), 12);
    EXPECT_EQ(Texts(*details.topLevelItem(0)), (QStringList{Q(Text(53)), kEcName}));

    Click(viewport, second, Qt::RightButton);
    const MenuScript menu;
    // Click sends only mouse button events, from which no context menu request arises, so the
    // signal is emitted by hand.
    emit list.customContextMenuRequested(second);
    EXPECT_TRUE(menu.shown());
    ASSERT_FALSE(menu.entries().isEmpty());
    EXPECT_EQ(menu.entries().front(), Q(Text(42)));
}

TEST_F(CredentialsPageTest, DoubleClickOpensTheViewerOfThatCertificate) {
    const auto page = ShowPage(ThreeEntries());
    auto& list = Child<QTreeWidget>(*page, "certificates");
    QString title;
    QString issuedTo;
    // The texts are copied while the window is open, and then it is rejected so that the double
    // click can return. The viewer's whole life falls within that Click call, which is why
    // handled() is checked right after it.
    const test::OnWindow<CCertificateViewer> viewer([&](CCertificateViewer& window) {
        title = window.windowTitle();
        issuedTo = Child<QLabel>(window, "issuedTo").text();
        window.reject();
    });
    Click(*list.viewport(), list.visualItemRect(list.topLevelItem(1)).center(), Qt::LeftButton, true);
    EXPECT_EQ(viewer.handled(), 1);
    EXPECT_EQ(title, "Certificate");
    EXPECT_EQ(issuedTo, kEcName);
}

TEST_F(CredentialsPageTest, RefreshBringsTheCredentialsOfTheService) {
    test::LocalServiceClient service;
    test::SignedInSession session(service, m_context.store());
    const test::MessageBoxScript boxes;
    const auto page = ShowPage(session.record());
    auto& list = Child<QTreeWidget>(*page, "certificates");
    auto& refresh = Child<QPushButton>(*page, "refresh");
    // Starting from no rows shows that the two found later were brought by Refresh.
    ASSERT_EQ(list.topLevelItemCount(), 0);

    refresh.click();
    // The refresh goes on after click() returns. Waiting for the button as well as the rows keeps
    // the test from going on while the work is still under way.
    ASSERT_TRUE(WaitUntil([&] { return list.topLevelItemCount() == 2 && refresh.isEnabled(); }));
    EXPECT_EQ(list.topLevelItem(0)->text(0), kRsaName);
    EXPECT_EQ(list.topLevelItem(0)->text(3), "EXPLICIT/PIN");
    EXPECT_EQ(list.topLevelItem(1)->text(0), QString(kRsaName) + " (EC)");
    EXPECT_EQ(list.topLevelItem(1)->text(3), "EXPLICIT/OTP-SMS");
    EXPECT_EQ(page->SelectedStorageIndex(), 0);
    // Refresh also puts both certificates into the user's store, which the fixture's settings
    // place in the test's own folder.
    EXPECT_EQ(platform::CertStore::Open(platform::StoreLocation::kCurrentUser, "My")->Entries().size(), 2u);
    EXPECT_EQ(boxes.count(), 0u);
}

// A box that Refresh's worker asks for belongs to the window that holds the page, not to whichever
// window of the program is active.
TEST_F(CredentialsPageTest, RefreshReportsOverTheWindowThatHoldsThePage) {
    test::LocalServiceClient service;
    test::SignedInSession session(service, m_context.store());
    ASSERT_TRUE(m_context.Save(session.record()));
    QWidget window;
    window.setGeometry(50, 50, 800, 500);
    // The window is the page's parent and deletes it, so there is no smart pointer here.
    auto* page = new CListCertView(m_context, kLangIdEnglish, &window);
    page->setGeometry(0, 0, 800, 500);
    window.show();
    page->SetRecord(session.record());
    QWidget elsewhere;
    elsewhere.setGeometry(900, 600, 200, 100);
    elsewhere.show();
    elsewhere.activateWindow();
    // The other window must really be active before Refresh starts; otherwise a box placed over
    // the active window could pass unnoticed.
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == &elsewhere; }));

    web::json::value fault = web::json::value::object();
    fault["operation"] = web::json::value::string("credentials/list");
    // Makes the service drop the request for the credentials list, so that Refresh fails and has
    // something to report.
    fault["drop"] = web::json::value::boolean(true);
    ASSERT_EQ(service.Control("POST", "/faults", fault).status, 200);
    // Starts as the wrong window, so the final comparison fails unless the callback has stored the
    // box's real parent.
    QWidget* parent = &elsewhere;
    std::string message;
    // A MessageBoxScript would answer the request without opening a window. This test needs the
    // real QMessageBox, since only that has a parent to look at.
    const test::OnWindow<QMessageBox> answer([&](QMessageBox& box) {
        parent = box.parentWidget();
        message = box.text().toStdString();
        if (QAbstractButton* ok = box.escapeButton()) {
            ok->click();
        }
    });
    auto& refresh = Child<QPushButton>(*page, "refresh");
    refresh.click();
    ASSERT_TRUE(WaitUntil([&] { return answer.handled() == 1 && refresh.isEnabled(); })) << message;
    EXPECT_EQ(parent, &window) << message;
}

}  // namespace
}  // namespace halden
