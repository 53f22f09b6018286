#include "settings/gui/CSettings.h"

#include <QGridLayout>
#include <QPointer>
#include <QTimer>
#include <QTreeWidgetItem>

#include "settings/SettingsTree.h"
#include "settings/gui/CAppearance.h"
#include "settings/gui/CHomeView.h"
#include "settings/gui/CManage.h"
#include "ui/Texts.h"
#include "ui_CSettings.h"

namespace halden {

CSettings::CSettings(const Context& context, std::int32_t langId, QWidget* parent)
    : ui::CTabPageSSL(parent), m_ui(std::make_unique<Ui::CSettings>()), m_langId(langId) {
    m_ui->setupUi(this);
    ui::SetFont(this, 10, QFont::Normal);

    // Both views lie over the same area; the selected item's view is the one visible.
    auto* area = new QGridLayout(m_ui->area);
    area->setContentsMargins(0, 0, 0, 0);
    m_home = new CHomeView(m_ui->area);
    m_manage = new CManage(context, langId, m_ui->area);
    for (QWidget* view : std::initializer_list<QWidget*>{m_home, m_manage}) {
        view->hide();
        area->addWidget(view, 0, 0);
    }
    connect(&m_manage->Appearance(), &CAppearance::languageChanged, this, &CSettings::languageChanged);

    ui::SetFont(m_ui->tree, 10, QFont::Bold);
    m_ui->tree->clear();
    for (const int text : {kTextHomeItem, kTextManagementItem}) {
        m_ui->tree->addTopLevelItem(new QTreeWidgetItem(QStringList{ui::Text(langId, text)}));
    }
    connect(m_ui->tree, &QTreeWidget::currentItemChanged, this, &CSettings::OnSelectionChanged);
    m_ui->tree->setCurrentItem(m_ui->tree->topLevelItem(0));
}

CSettings::~CSettings() = default;

void CSettings::OnSelectionChanged(QTreeWidgetItem* current) {
    const SettingsView view =
        current == nullptr ? SettingsView::kNone : ViewOfTreeItem(m_langId, current->text(0).toStdString());
    // An item of neither view leaves the one shown where it is: the page never goes blank.
    if (view == SettingsView::kNone) {
        return;
    }
    m_home->setVisible(view == SettingsView::kHome);
    m_manage->setVisible(view == SettingsView::kManagement);
}

void CSettings::showEvent(QShowEvent* event) {
    ui::CTabPageSSL::showEvent(event);
    // A switch of the main window's tabs can leave the window without a focus widget, or with one on the
    // page being hidden: the keyboard then reaches nothing until the user clicks. A focus elsewhere that
    // the user has stays where it is. The page being hidden is still visible while this one shows, so
    // the look is repeated once the switch is over.
    const QWidget* before = window()->focusWidget();
    if (before == nullptr || !before->isVisible()) {
        m_ui->tree->setFocus();
        return;
    }
    QTimer::singleShot(0, this, [this, before = QPointer<const QWidget>(before)] {
        const QWidget* focus = window()->focusWidget();
        if (isVisible() && (focus == nullptr || !focus->isVisible() || focus != before.data())) {
            m_ui->tree->setFocus();
        }
    });
}

}  // namespace halden
