/*
 * Builds a tab view whose pages keep the order of their Tab values. The constructor inserts the
 * language page, and AddPage sends later pages through the same InsertPage. That method tags each
 * page with its Tab value and finds the place by reading the tags of the pages already there.
 */
#include "settings/gui/CManage.h"

#include "settings/gui/CAppearance.h"
#include "ui/Texts.h"
#include "ui_CManage.h"

namespace halden {

namespace {

constexpr int kTextLanguage = 110;
constexpr char kTabProperty[] = "manageTab";

}  // namespace

CManage::CManage(const Context& context, std::int32_t langId, QWidget* parent)
    : ui::CTabPageSSL(parent), m_ui(std::make_unique<Ui::CManage>()) {
    m_ui->setupUi(this);
    ui::SetFont(this, 10, QFont::Normal);
    ui::SetFont(m_ui->tabs, 10, QFont::Normal);
    m_appearance = new CAppearance(context, langId, m_ui->tabs);
    InsertPage(kLanguageTab, ui::Text(langId, kTextLanguage), m_appearance);
}

CManage::~CManage() = default;

void CManage::AddPage(Tab tab, const QString& title, ui::CTabPageSSL* page) {
    InsertPage(tab, title, page);
}

void CManage::InsertPage(Tab tab, const QString& title, ui::CTabPageSSL* page) {
    int position = 0;
    // With only kLanguageTab (2) present, kPasswordTab (0) stops at position 0; kEmailTab (1) then
    // passes it and lands at 1.
    while (position < m_ui->tabs->count() &&
           m_ui->tabs->widget(position)->property(kTabProperty).toInt() < tab) {
        ++position;
    }
    page->setProperty(kTabProperty, static_cast<int>(tab));
    ui::SetFont(page, 10, QFont::Normal);
    m_ui->tabs->AddSSLPage(title, position, page);
    m_ui->tabs->setCurrentIndex(0);
}

}  // namespace halden
