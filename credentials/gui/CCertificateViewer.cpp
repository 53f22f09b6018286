/*
 * Shows one certificate in a dialog with its general data, a list of its fields and its path of
 * issuers. The constructor decodes the DER bytes once and fills the three parts from the result,
 * or shows only an error when they cannot be decoded. The detail list and the path tree keep in
 * their items what the two selection slots need to fill the text boxes below. The slots are
 * connected before the filling, so the selections made while filling already show their text.
 */
#include "credentials/gui/CCertificateViewer.h"

#include <QFontDatabase>
#include <QHeaderView>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidgetItem>
#include <utility>

#include "ui_CCertificateViewer.h"

namespace halden {

namespace {

constexpr int kIconPixels = 32;
constexpr int kStatusIconPixels = 16;
// This role and the next have the same value but do not clash: one is used on the items of the
// detail list, the other on those of the path tree.
constexpr int kDetailIndexRole = Qt::UserRole;
constexpr int kSubjectRole = Qt::UserRole;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

QString ValidityText(const CertificateFields& fields, std::time_t now) {
    switch (fields.ValidityAt(now)) {
        case CertificateValidity::kNotYetValid:
            return QStringLiteral("This certificate is not valid yet: its validity starts on %1.")
                .arg(Q(ReadableLocalTime(fields.notBefore)));
        case CertificateValidity::kExpired:
            return QStringLiteral("This certificate has expired: its validity ended on %1.")
                .arg(Q(ReadableLocalTime(fields.notAfter)));
        case CertificateValidity::kValid:
            break;
    }
    return QStringLiteral("This certificate is within its validity period.");
}

// Takes the icon from the label's own style, so it matches the look of the running desktop.
void SetStatusIcon(QLabel* label, QStyle::StandardPixmap icon, int pixels) {
    label->setPixmap(label->style()->standardIcon(icon, nullptr, label).pixmap(pixels, pixels));
}

void MakeBold(QWidget* widget) {
    QFont font = widget->font();
    font.setBold(true);
    widget->setFont(font);
}

}  // namespace

CCertificateViewer::CCertificateViewer(std::vector<std::uint8_t> der,
                                       std::vector<std::vector<std::uint8_t>> issuerCandidates,
                                       QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::CCertificateViewer>()) {
    m_ui->setupUi(this);
    // Kept before any detail is shown, because OnDetailSelected switches the box to a fixed-width
    // font for hex values and needs this one to switch back.
    m_textFont = m_ui->detailValue->font();
    QPushButton* ok = m_ui->buttons->button(QDialogButtonBox::Ok);
    // Removes the icon that some styles put on a standard button.
    ok->setIcon(QIcon());
    connect(m_ui->buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_ui->detailsList, &QTreeWidget::currentItemChanged, this, &CCertificateViewer::OnDetailSelected);
    connect(m_ui->pathTree, &QTreeWidget::currentItemChanged, this, &CCertificateViewer::OnPathNodeSelected);

    const std::optional<CertificateFields> fields = ReadCertificateFields(der);
    if (!fields) {
        ShowUnreadable();
        return;
    }
    // The time is read once and passed down, so the validity icon and the sentence beside it
    // cannot disagree when a limit passes in between.
    FillGeneral(*fields, std::time(nullptr));
    FillDetails(*fields);
    FillPath(BuildCertificateChain(der, issuerCandidates));
}

CCertificateViewer::~CCertificateViewer() = default;

// The height is taken from the size hint after the tabs are hidden, so the dialog shrinks to the
// error text; the width stays.
void CCertificateViewer::ShowUnreadable() {
    m_ui->tabs->hide();
    m_ui->error->show();
    resize(width(), sizeHint().height());
}

void CCertificateViewer::FillGeneral(const CertificateFields& fields, std::time_t now) {
    m_ui->headingIcon->setPixmap(style()
                                     ->standardIcon(QStyle::SP_FileDialogDetailedView, nullptr, this)
                                     .pixmap(kIconPixels, kIconPixels));
    QFont heading = m_ui->heading->font();
    // Scales the font that is set, so a 10 point heading becomes 13 points.
    heading.setPointSizeF(heading.pointSizeF() * 1.3);
    heading.setBold(true);
    m_ui->heading->setFont(heading);
    for (QLabel* caption :
         {m_ui->issuedToCaption, m_ui->issuedByCaption, m_ui->validFromCaption, m_ui->validToCaption}) {
        MakeBold(caption);
    }

    const bool valid = fields.ValidityAt(now) == CertificateValidity::kValid;
    SetStatusIcon(m_ui->validityIcon, valid ? QStyle::SP_MessageBoxInformation : QStyle::SP_MessageBoxWarning,
                  kStatusIconPixels);
    m_ui->validity->setText(ValidityText(fields, now));
    m_ui->issuedTo->setText(Q(fields.issuedTo));
    m_ui->issuedBy->setText(Q(fields.issuedBy));
    m_ui->validFrom->setText(Q(ReadableLocalTime(fields.notBefore)));
    m_ui->validTo->setText(Q(ReadableLocalTime(fields.notAfter)));
}

void CCertificateViewer::FillDetails(const CertificateFields& fields) {
    // Must be stored before an item is selected, since OnDetailSelected reads the full value from
    // m_details.
    m_details = fields.details;
    QTreeWidget* list = m_ui->detailsList;
    for (std::size_t i = 0; i < m_details.size(); ++i) {
        auto* item = new QTreeWidgetItem(list, {Q(m_details[i].name), Q(m_details[i].summary)});
        // The item carries its index into m_details, so the slot does not depend on the item's
        // position in the list.
        item->setData(0, kDetailIndexRole, static_cast<int>(i));
        item->setToolTip(1, Q(m_details[i].summary));
    }
    list->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    list->header()->setStretchLastSection(true);
    // Triggers OnDetailSelected for the first field; with no details the item is null and nothing
    // is selected.
    list->setCurrentItem(list->topLevelItem(0));
}

// Builds one branch, each certificate below its issuer. The chain starts with the certificate on
// view, so it is walked backwards: for leaf, intermediate, root, the root becomes the top item and
// the leaf ends up in `parent` after the loop.
void CCertificateViewer::FillPath(const CertificateChain& chain) {
    QTreeWidget* tree = m_ui->pathTree;
    QTreeWidgetItem* parent = nullptr;
    QTreeWidgetItem* top = nullptr;
    QString topName;
    for (auto it = chain.certificates.rbegin(); it != chain.certificates.rend(); ++it) {
        const std::optional<CertificateFields> fields = ReadCertificateFields(*it);
        // Points into `fields`, so it is used only within this round of the loop. An unreadable
        // certificate still gets an item, with an empty subject.
        const CertificateDetail* subject = fields ? fields->Find("Subject") : nullptr;
        const QString name = fields ? Q(fields->issuedTo) : QStringLiteral("(unreadable certificate)");
        auto* item =
            parent != nullptr ? new QTreeWidgetItem(parent, {name}) : new QTreeWidgetItem(tree, {name});
        item->setData(0, kSubjectRole, subject != nullptr ? Q(subject->value) : QString());
        if (top == nullptr) {
            top = item;
            topName = name;
        }
        parent = item;
    }
    tree->expandAll();
    if (parent != nullptr) {  // the certificate on view, at the bottom
        QFont font = parent->font(0);
        font.setBold(true);
        parent->setFont(0, font);
        tree->setCurrentItem(parent);
    }

    if (chain.endsAtSelfSigned) {
        SetStatusIcon(m_ui->pathStatusIcon, QStyle::SP_MessageBoxInformation, kStatusIconPixels);
        m_ui->pathStatus->setText(
            QStringLiteral("The path ends at the self-signed root certificate \u201c%1\u201d.").arg(topName));
        return;
    }
    // Marks the topmost certificate found, the one whose issuer is missing.
    if (top != nullptr) {
        top->setIcon(0, style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, tree));
    }
    SetStatusIcon(m_ui->pathStatusIcon, QStyle::SP_MessageBoxWarning, kStatusIconPixels);
    m_ui->pathStatus->setText(
        chain.certificates.size() <= 1
            ? QStringLiteral("The issuer of this certificate could not be found.")
            : QStringLiteral(
                  "The issuer of \u201c%1\u201d could not be found, so the path does not reach a root "
                  "certificate.")
                  .arg(topName));
}

// The item is null when the list has no current item, and the box is then emptied.
void CCertificateViewer::OnDetailSelected(QTreeWidgetItem* item) {
    if (item == nullptr) {
        m_ui->detailValue->clear();
        return;
    }
    const CertificateDetail& detail =
        m_details.at(static_cast<std::size_t>(item->data(0, kDetailIndexRole).toInt()));
    // Set on every selection, so a text value after a hex value gets its normal font back.
    m_ui->detailValue->setFont(detail.hex ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : m_textFont);
    m_ui->detailValue->setPlainText(Q(detail.value));
}

void CCertificateViewer::OnPathNodeSelected(QTreeWidgetItem* item) {
    m_ui->pathSubject->setPlainText(item != nullptr ? item->data(0, kSubjectRole).toString() : QString());
}

}  // namespace halden
