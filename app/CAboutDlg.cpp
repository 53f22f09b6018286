/*
 * Builds the About box once in its constructor: translated title and button, version line and
 * notice, with OK closing it.
 */
#include "app/CAboutDlg.h"

#include <QIcon>
#include <QPushButton>

#include "app/ProgramVersion.h"
#include "config/TextNumbers.h"
#include "ui/Texts.h"
#include "ui_CAboutDlg.h"

namespace halden {

namespace {

constexpr int kTextAbout = 59;
constexpr int kLinePixels = 18;

}  // namespace

CAboutDlg::CAboutDlg(std::int32_t langId, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::CAboutDlg>()) {
    m_ui->setupUi(this);
    setWindowTitle(ui::Text(langId, kTextAbout));
    ui::SetFont(this, 10, QFont::Normal);
    m_ui->icon->setPixmap(QIcon(QStringLiteral(":/icons/app.svg")).pixmap(64, 64));
    m_ui->version->setText(QString::fromStdString(VersionLine()));
    m_ui->legalNotice->setText(QString::fromUtf8(kLegalNotice));
    for (QLabel* line : {m_ui->version, m_ui->legalNotice}) {
        // Working on a copy keeps family and weight; the pixel size replaces the point size.
        QFont font = line->font();
        font.setPixelSize(kLinePixels);
        line->setFont(font);
    }
    QPushButton* ok = m_ui->buttons->button(QDialogButtonBox::Ok);
    ok->setText(ui::Text(langId, texts::kYesButton));
    // An empty icon removes the one a style may give standard buttons.
    ok->setIcon(QIcon());
    connect(m_ui->buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

CAboutDlg::~CAboutDlg() = default;

}  // namespace halden
