#include "settings/gui/CSettingDlgv3.h"

#include <QIcon>

#include "config/TextNumbers.h"
#include "ui/CTabCtrlSSL.h"
#include "ui/Texts.h"
#include "ui_CSettingDlgv3.h"

namespace halden {

namespace {

constexpr int kTextCaption = 6;
constexpr int kTextServiceAndChannel = 3;
constexpr int kTextProxy = 5;

int TitleOf(CSettingDlgv3::Tab tab) {
    return tab == CSettingDlgv3::kProxyTab ? kTextProxy : kTextServiceAndChannel;
}

}  // namespace

CSettingDlgv3::CSettingDlgv3(std::int32_t langId, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::CSettingDlgv3>()), m_langId(langId) {
    m_ui->setupUi(this);
    setWindowIcon(QIcon(QStringLiteral(":/icons/app.svg")));
    setWindowTitle(ui::Text(langId, kTextCaption));
    // Each tab shows an empty page until the program hands in the real one.
    for (const Tab tab : {kServiceAndChannelTab, kProxyTab}) {
        m_ui->tabs->AddSSLPage(ui::Text(langId, TitleOf(tab)), tab, new ui::CTabPageSSL(m_ui->tabs));
    }
    m_ui->close->setText(ui::Text(langId, texts::kOkButton));

    ui::SetFont(this, 10, QFont::Normal);
    ui::SetFont(m_ui->tabs, 10, QFont::Bold);
    ui::SetFont(m_ui->close, 10, QFont::Bold);

    connect(m_ui->close, &QPushButton::clicked, this, &QDialog::accept);
}

CSettingDlgv3::~CSettingDlgv3() = default;

void CSettingDlgv3::SetPage(Tab tab, ui::CTabPageSSL* page) {
    QWidget* before = m_ui->tabs->widget(tab);
    m_ui->tabs->removeTab(tab);
    delete before;
    // The page keeps its own fonts; the tab's bold title must not spill over into it.
    ui::SetFont(page, 10, QFont::Normal);
    m_ui->tabs->AddSSLPage(ui::Text(m_langId, TitleOf(tab)), tab, page);
    m_ui->tabs->setCurrentIndex(kServiceAndChannelTab);
}

}  // namespace halden
