// The certificate viewer, on chains made by the local service's authority.
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>
#include <ctime>
#include <string>
#include <vector>

#include "credentials/CertificateFields.h"
#include "credentials/gui/CCertificateViewer.h"
#include "gui/GuiTestSupport.h"
#include "tools/localsvc/Pki.h"

namespace halden {
namespace {

using localsvc::CertificateAuthority;
using localsvc::KeyKind;
using test::Child;

// Length of a day in seconds. The tests write validity dates as offsets from the current time, so
// 30 * kDay is 2,592,000 seconds.
constexpr std::time_t kDay = 24 * 60 * 60;
// Subject of the leaf certificates issued here. The tests look for its CN alone on the General tab
// and in the path tree, and for all three attributes, one to a line in this order, in the text
// boxes.
const std::string kSubject = "CN=Test Signer,O=Halden,C=VN";

// Copies by iterator range, not as a C string, so zero bytes inside the DER are kept.
CertificateDer Bytes(const std::string& der) {
    return {der.begin(), der.end()};
}

// Whether every letter of `font` takes the same width, whatever the family says about itself.
bool FixedWidth(const QFont& font) {
    // Eight letters are measured instead of one because the widths come back as whole pixels: the
    // repeat makes a small difference between narrow and wide letters large enough to see.
    const QFontMetrics metrics(font);
    return metrics.horizontalAdvance(QStringLiteral("iiiiiiii")) ==
           metrics.horizontalAdvance(QStringLiteral("WWWWWWWW"));
}

// Searches column 0 of the top-level rows. A missing name and a name listed twice both give null,
// so a caller's check against null also proves that the row is unique.
QTreeWidgetItem* Row(QTreeWidget& list, const QString& name) {
    const QList<QTreeWidgetItem*> found = list.findItems(name, Qt::MatchExactly, 0);
    return found.size() == 1 ? found.front() : nullptr;
}

// The names down the only branch of the path tree, root first.
QStringList PathNames(QTreeWidget& tree) {
    QStringList names;
    // A tree with no root, or with several, gives an empty list, which then fails the caller's
    // comparison.
    QTreeWidgetItem* item = tree.topLevelItemCount() == 1 ? tree.topLevelItem(0) : nullptr;
    while (item != nullptr) {
        names << item->text(0);
        // A fork is reported but does not abort the walk; the next line ends it there, so the
        // returned list stops at the item that forks.
        EXPECT_LE(item->childCount(), 1);
        item = item->childCount() == 1 ? item->child(0) : nullptr;
    }
    return names;
}

// The suite shares two authorities. The leaves come from s_authority, and s_lookAlike only lends
// its intermediate, to show that a matching name is not enough to be taken as issuer. Each test
// issues its own leaves and builds its own viewers.
class CertificateViewerTest : public test::GuiTest {
  protected:
    static void SetUpTestSuite() {
        // GoogleTest runs this once before the first test of the suite, so the keys are generated
        // once and not for each test.
        s_authority = new CertificateAuthority(CertificateAuthority::Create(KeyKind::kEcP256));
        s_lookAlike = new CertificateAuthority(CertificateAuthority::Create(KeyKind::kEcP256));
    }
    static void TearDownTestSuite() {
        delete s_authority;
        delete s_lookAlike;
    }

    static CertificateAuthority* s_authority;
    static CertificateAuthority* s_lookAlike;  // the same names, other keys
};

CertificateAuthority* CertificateViewerTest::s_authority = nullptr;
CertificateAuthority* CertificateViewerTest::s_lookAlike = nullptr;

TEST_F(CertificateViewerTest, ShowsTheCertificateOnThreeTabs) {
    const std::time_t now = std::time(nullptr);
    // The dates lie on both sides of now, which the "within its validity period" text below
    // depends on.
    const localsvc::IssuedCertificate issued =
        s_authority->Issue(KeyKind::kEcP256, kSubject, now - 30 * kDay, now + 300 * kDay);
    // The candidates are given as intermediate, then root, while the tree is expected to start at
    // the root. The order shown therefore has to come from the viewer and not from this list.
    CCertificateViewer viewer(Bytes(issued.der),
                              {Bytes(s_authority->intermediateDer()), Bytes(s_authority->rootDer())});
    const test::DialogEnding ending(viewer);
    // open() returns at once, unlike exec(), so the checks run while the dialog is up. Visibility
    // has to be read after it, because the children of an unshown dialog all report that they are
    // not visible.
    viewer.open();

    EXPECT_EQ(viewer.windowTitle(), "Certificate");
    EXPECT_TRUE(viewer.isModal());
    EXPECT_FALSE(Child<QLabel>(viewer, "error").isVisible());
    auto& tabs = Child<QTabWidget>(viewer, "tabs");
    // A wrong count ends the test here, since the steps below choose tabs by index.
    ASSERT_EQ(tabs.count(), 3);
    EXPECT_EQ(tabs.tabText(0), "General");
    EXPECT_EQ(tabs.tabText(1), "Details");
    EXPECT_EQ(tabs.tabText(2), "Certification Path");

    EXPECT_EQ(Child<QLabel>(viewer, "issuedTo").text(), "Test Signer");
    EXPECT_EQ(Child<QLabel>(viewer, "issuedBy").text(), "Halden Local Service Signing CA");
    // Both dates are expected as local time, built from the issued certificate itself, so the
    // check does not depend on the time zone of the machine.
    EXPECT_EQ(Child<QLabel>(viewer, "validFrom").text().toStdString(), ReadableLocalTime(issued.notBefore));
    EXPECT_EQ(Child<QLabel>(viewer, "validTo").text().toStdString(), ReadableLocalTime(issued.notAfter));
    EXPECT_EQ(Child<QLabel>(viewer, "validity").text(), "This certificate is within its validity period.");

    // Details: the list holds the short value, the box below the whole one; hex in a fixed-width font.
    tabs.setCurrentIndex(1);
    auto& list = Child<QTreeWidget>(viewer, "detailsList");
    auto& value = Child<QPlainTextEdit>(viewer, "detailValue");
    QTreeWidgetItem* serial = Row(list, "Serial number");
    ASSERT_NE(serial, nullptr);
    EXPECT_EQ(serial->text(1).toStdString(), issued.serialNumberHex);
    QTreeWidgetItem* key = Row(list, "Public key");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->text(1), "EC (prime256v1)");
    QTreeWidgetItem* subject = Row(list, "Subject");
    ASSERT_NE(subject, nullptr);
    // Making a row current is what fills the box. The same box is checked for a text row and then
    // for a hex row, so its font has to change with the selection.
    list.setCurrentItem(subject);
    EXPECT_EQ(value.toPlainText(), "CN = Test Signer\nO = Halden\nC = VN");
    EXPECT_FALSE(FixedWidth(value.font()));
    QTreeWidgetItem* thumbprint = Row(list, "SHA-1 thumbprint");
    ASSERT_NE(thumbprint, nullptr);
    list.setCurrentItem(thumbprint);
    EXPECT_EQ(value.toPlainText(), thumbprint->text(1));
    // SHA-1 gives 20 bytes, so 40 characters means two hex digits for each byte and no separators.
    EXPECT_EQ(value.toPlainText().size(), 40);
    EXPECT_TRUE(FixedWidth(value.font()));

    // The path, root down to the certificate, which is selected.
    tabs.setCurrentIndex(2);
    auto& tree = Child<QTreeWidget>(viewer, "pathTree");
    auto& pathSubject = Child<QPlainTextEdit>(viewer, "pathSubject");
    EXPECT_EQ(PathNames(tree), (QStringList{"Halden Local Service Root CA", "Halden Local Service Signing CA",
                                            "Test Signer"}));
    EXPECT_EQ(tree.currentItem()->text(0), "Test Signer");
    EXPECT_EQ(pathSubject.toPlainText(), "CN = Test Signer\nO = Halden\nC = VN");
    // The subject box has to follow the selection in the tree too: it showed the leaf, and now has
    // to show the root.
    tree.setCurrentItem(tree.topLevelItem(0));
    EXPECT_EQ(pathSubject.toPlainText(),
              "CN = Halden Local Service Root CA\nO = Halden Local Service\nC = VN");
    // Both messages for a broken path contain this phrase, so its absence tells that the chain was
    // followed to the root.
    EXPECT_FALSE(Child<QLabel>(viewer, "pathStatus").text().contains("could not be found"));

    Child<QDialogButtonBox>(viewer, "buttons").button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(ending.result(), QDialog::Accepted);
}

TEST_F(CertificateViewerTest, PathStopsWhereNoIssuerSignedTheCertificate) {
    const std::time_t now = std::time(nullptr);
    const CertificateDer leaf = Bytes(s_authority->Issue(KeyKind::kEcP256, kSubject, now, now + kDay).der);
    const CertificateDer root = Bytes(s_authority->rootDer());
    const CertificateDer intermediate = Bytes(s_authority->intermediateDer());
    // Each case takes a different link out of the chain. The look-alike intermediate carries the
    // expected issuer name but another key, so the path has to stop at the leaf even with the real
    // root at hand. When the leaf has no issuer the status says "this certificate"; further up it
    // names the certificate where the path stopped.
    const struct {
        const char* name;
        std::vector<CertificateDer> candidates;
        QStringList path;
        QString status;
    } cases[] = {
        {"no candidates", {}, {"Test Signer"}, "The issuer of this certificate could not be found."},
        {"intermediate missing",
         {root},
         {"Test Signer"},
         "The issuer of this certificate could not be found."},
        {"look-alike intermediate",
         {Bytes(s_lookAlike->intermediateDer()), root},
         {"Test Signer"},
         "The issuer of this certificate could not be found."},
        {"root missing",
         {intermediate},
         {"Halden Local Service Signing CA", "Test Signer"},
         "The issuer of \u201cHalden Local Service Signing CA\u201d could not be found, so the path does not "
         "reach a root certificate."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The viewer is not shown in this test, so the tree and the status have to be filled by
        // the constructor.
        CCertificateViewer viewer(leaf, c.candidates);
        auto& tree = Child<QTreeWidget>(viewer, "pathTree");
        EXPECT_EQ(PathNames(tree), c.path);
        EXPECT_EQ(Child<QLabel>(viewer, "pathStatus").text(), c.status);
    }
}

TEST_F(CertificateViewerTest, GeneralTabSaysWhetherTheCertificateIsWithinItsDates) {
    const std::time_t now = std::time(nullptr);
    // The dates stay at least a day away from now, so the time the test takes cannot move a case
    // into another state. An expired certificate is expected to name its end date, and one not yet
    // valid its start date.
    const struct {
        std::time_t from;
        std::time_t to;
        QString validity;
    } cases[] = {
        {now - kDay, now + kDay, "This certificate is within its validity period."},
        {now - 20 * kDay, now - 10 * kDay,
         QString("This certificate has expired: its validity ended on %1.")
             .arg(QString::fromStdString(ReadableLocalTime(now - 10 * kDay)))},
        {now + 10 * kDay, now + 20 * kDay,
         QString("This certificate is not valid yet: its validity starts on %1.")
             .arg(QString::fromStdString(ReadableLocalTime(now + 10 * kDay)))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.validity.toStdString());
        // No candidates are passed: the validity text has to come from the certificate's own
        // dates, whether or not an issuer is found.
        CCertificateViewer viewer(Bytes(s_authority->Issue(KeyKind::kEcP256, kSubject, c.from, c.to).der),
                                  {});
        EXPECT_EQ(Child<QLabel>(viewer, "validity").text(), c.validity);
    }
}

TEST_F(CertificateViewerTest, ACertificateThatCannotBeReadShowsTheErrorLine) {
    const std::string leaf = s_authority->Issue(KeyKind::kEcP256, kSubject, 0, 1).der;
    // Three ways to be unreadable: no bytes, bytes that are not DER, and a real certificate cut in
    // half, which begins correctly but ends before its declared length.
    const std::vector<CertificateDer> broken = {
        {},
        {'n', 'o', 't', ' ', 'D', 'E', 'R'},
        CertificateDer(leaf.begin(), leaf.begin() + static_cast<std::ptrdiff_t>(leaf.size() / 2)),
    };
    for (const CertificateDer& der : broken) {
        SCOPED_TRACE(std::to_string(der.size()) + " bytes");
        // The intermediate is readable, so the error can only be about the certificate itself.
        CCertificateViewer viewer(der, {Bytes(s_authority->intermediateDer())});
        const test::DialogEnding ending(viewer);
        viewer.open();
        EXPECT_TRUE(Child<QLabel>(viewer, "error").isVisible());
        EXPECT_EQ(Child<QLabel>(viewer, "error").text(), "This certificate cannot be read.");
        EXPECT_FALSE(Child<QTabWidget>(viewer, "tabs").isVisible());
        // Ok has to close the dialog as accepted here too, although there was nothing to show.
        Child<QDialogButtonBox>(viewer, "buttons").button(QDialogButtonBox::Ok)->click();
        EXPECT_EQ(ending.result(), QDialog::Accepted);
    }
}

}  // namespace
}  // namespace halden
