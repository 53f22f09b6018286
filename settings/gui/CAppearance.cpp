/*
 * Shows the language list with its apply and revert buttons and leaves the decision to m_choice,
 * which remembers the language the page was opened with. Applying hands over the selected row;
 * agreement emits languageChanged, anything else puts the list back.
 */
#include "settings/gui/CAppearance.h"

#include "config/TextNumbers.h"
#include "ui/DialogCallWaiter.h"
#include "ui/Texts.h"
#include "ui/WidgetUserInterface.h"
#include "ui_CAppearance.h"

namespace halden {

namespace {

constexpr int kTextEnglish = 111;
constexpr int kTextVietnamese = 112;
constexpr int kTextLanguage = 113;
constexpr int kTextApply = 49;

}  // namespace

CAppearance::CAppearance(const Context& context, std::int32_t langId, QWidget* parent)
    : ui::CTabPageSSL(parent),
      m_ui(std::make_unique<Ui::CAppearance>()),
      m_context(context),
      m_choice(context) {
    m_ui->setupUi(this);
    // The row index is later passed to m_choice as the item, so rows must keep these positions:
    // row 1 has to stay Vietnamese.
    m_ui->languages->insertItem(kEnglishItem, ui::Text(langId, kTextEnglish));
    m_ui->languages->insertItem(kVietnameseItem, ui::Text(langId, kTextVietnamese));
    m_ui->languages->setCurrentIndex(m_choice.OpenedItem());
    m_ui->languageGroup->setTitle(ui::Text(langId, kTextLanguage));
    m_ui->apply->setText(ui::Text(langId, kTextApply));
    m_ui->revert->setText(ui::Text(langId, texts::kCancelButton));

    ui::SetFont(this, 10, QFont::Normal);
    ui::SetFont(m_ui->languageGroup, 10, QFont::Bold);
    // Qt widgets take over their parent's font unless they have their own, so these are set to
    // normal after the group has turned bold.
    for (QWidget* widget : std::initializer_list<QWidget*>{m_ui->languages, m_ui->apply, m_ui->revert}) {
        ui::SetFont(widget, 10, QFont::Normal);
    }

    connect(m_ui->apply, &QPushButton::clicked, this, &CAppearance::OnApply);
    connect(m_ui->revert, &QPushButton::clicked, this, &CAppearance::OnRevert);
}

// Defined here because the unique_ptr can delete Ui::CAppearance only where ui_CAppearance.h has
// made the type complete.
CAppearance::~CAppearance() = default;

void CAppearance::OnApply() {
    ui::WidgetUserInterface user(m_context.config, this);
    ui::DialogCallWaiter waiter(this);
    if (!m_choice.ConfirmAndStore(m_ui->languages->currentIndex(), user, waiter)) {
        OnRevert();
        return;
    }
    // Reached only once the file holds the new language, so whoever handles the signal can restart
    // from it.
    emit languageChanged();
}

void CAppearance::OnRevert() {
    m_ui->languages->setCurrentIndex(m_choice.OpenedItem());
}

}  // namespace halden
