/*
 * Fills a two-column list with the rows that OwnerRows makes from m_record. A showing either draws
 * them at once or starts a worker, whose continuation stores the fetched record and then draws.
 */
#include "account/gui/COwnerInfo.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <utility>

#include "account/OwnerInfo.h"
#include "ui/DialogCallWaiter.h"
#include "ui/Texts.h"
#include "ui_COwnerInfo.h"

namespace halden {

namespace {

constexpr int kTextField = 142;
constexpr int kTextValue = 143;

}  // namespace

COwnerInfo::COwnerInfo(Context context, std::int32_t langId, QWidget* parent)
    : CTabPageSSL(parent), m_ui(std::make_unique<Ui::COwnerInfo>()), m_context(context), m_langId(langId) {
    m_ui->setupUi(this);
    QTreeWidget* list = m_ui->owner;
    list->setHeaderLabels({ui::Text(langId, kTextField), ui::Text(langId, kTextValue)});
    list->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    QFont headerFont = list->header()->font();
    headerFont.setPointSize(10);
    headerFont.setBold(true);
    list->header()->setFont(headerFont);
    ui::SetFont(list, 10, QFont::Normal);
    ui::SetFont(this, 10, QFont::Normal);
}

// Defined here, where ui_COwnerInfo.h completes the type that unique_ptr must delete.
COwnerInfo::~COwnerInfo() = default;

void COwnerInfo::showEvent(QShowEvent* event) {
    CTabPageSSL::showEvent(event);
    // Read at the first showing, not when the page is built: by then the sign-in has settled.
    if (!m_loaded) {
        m_context.config.Load(m_record);
        m_loaded = true;
    }
    // Tested at every showing: a fetch that stored nothing leaves m_record unchanged, so the next
    // showing tries again.
    if (OwnerNeedsFetch(m_record)) {
        StartFetch();
        return;
    }
    ShowRows();
}

void COwnerInfo::StartFetch() {
    m_fetch.Start(this, [this]() -> ui::GuiWorker::Continuation {
        ui::WidgetUserInterface user(m_context.config, this, m_actions);
        ui::DialogCallWaiter waiter(this);
        OwnerFetchResult result = FetchOwner(m_context, user, &waiter);
        // The result moves into the continuation because this local ends with the worker function;
        // m_record and the list change only there, as Qt widgets belong to the GUI thread.
        return [this, result = std::move(result)] {
            if (result.outcome == OwnerFetchOutcome::kStored) {
                m_record = result.record;
                ShowRows();
            }
        };
    });
}

void COwnerInfo::ShowRows() {
    QTreeWidget* list = m_ui->owner;
    // Deletes the old items, so repeated showings don't double the rows.
    list->clear();
    for (const OwnerRow& row : OwnerRows(m_record, m_langId)) {
        // The list as parent appends the item and owns it.
        auto* item = new QTreeWidgetItem(list);
        item->setText(0, QString::fromStdString(row.name));
        item->setText(1, QString::fromStdString(row.value));
    }
}

}  // namespace halden
