/*
 * Lists the stored certificates of a configuration record, shows the fields of the selected one
 * and starts the work asked for on them. A record arrives through SetRecord or at the end of a
 * refresh, and both end in ShowRows, which replaces m_record and m_rows together. List item i
 * stands for m_rows[i], whose storageIndex leads on to the entry in certStorage, so the two
 * numbers must not be mixed up. Menu choices leave as the credentialCommand signal, which has two
 * queued receivers, one for the passphrase commands and one for the contact commands, each
 * ignoring the other's.
 */
#include "credentials/gui/CListCertView.h"

#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMetaObject>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "config/Log.h"
#include "credentials/Certificate.h"
#include "credentials/CertificateStores.h"
#include "credentials/CredentialsPageFlow.h"
#include "credentials/gui/CCertificateViewer.h"
#include "credentials/gui/ContactCommand.h"
#include "credentials/gui/PassphraseCommands.h"
#include "platform/CertStore.h"
#include "session/Notices.h"
#include "ui/DialogCallWaiter.h"
#include "ui/FitColumns.h"
#include "ui/Texts.h"
#include "ui_CListCertView.h"

namespace halden {

namespace {

constexpr int kTextResetPassphrase = 41;
constexpr int kTextChangePassphrase = 42;
constexpr int kTextIssuedTo = 53;
constexpr int kTextIssuedBy = 54;
constexpr int kTextExpiration = 55;
constexpr int kTextRefresh = 80;
constexpr int kTextAuthorizationMode = 114;
constexpr int kTextChangeAuthorizationEmail = 122;
constexpr int kTextChangeAuthorizationPhone = 123;
constexpr int kTextField = 142;
constexpr int kTextValue = 143;
constexpr int kTextShowDetail = 144;
constexpr int kTextHideDetail = 145;
constexpr int kTextNoCredentials = 1004;

// The CA certificates the viewer may build the path from.
std::vector<std::vector<std::uint8_t>> IssuerCandidates() {
    std::vector<std::vector<std::uint8_t>> candidates;
    for (const char* name : {"CA", "ROOT"}) {
        // A store that does not open is passed over, so the path is then built from fewer
        // candidates, or from none.
        if (auto store = platform::CertStore::Open(platform::StoreLocation::kCurrentUser, name)) {
            for (platform::StoreEntry& entry : store->Entries()) {
                // The entry is a non-const reference so that its bytes are moved out instead of
                // copied; nothing reads entry.der afterwards.
                candidates.push_back(std::move(entry.der));
            }
        }
    }
    return candidates;
}

}  // namespace

CListCertView::CListCertView(const Context& context, std::int32_t langId, QWidget* parent)
    : CTabPageSSL(parent), m_ui(std::make_unique<Ui::CListCertView>()), m_context(context) {
    m_ui->setupUi(this);
    // Until the first record arrives, the Show/Hide caption takes its language from here; ShowRows
    // later overwrites the whole record, language included.
    m_record.language.langId = langId;
    m_ui->refresh->setText(ui::Text(langId, kTextRefresh));
    m_ui->toggleDetail->setText(ui::Text(langId, kTextHideDetail));
    m_ui->certificates->setHeaderLabels({ui::Text(langId, kTextIssuedTo), ui::Text(langId, kTextIssuedBy),
                                         ui::Text(langId, kTextExpiration),
                                         ui::Text(langId, kTextAuthorizationMode)});
    m_ui->details->setHeaderLabels({ui::Text(langId, kTextField), ui::Text(langId, kTextValue)});
    // Over the empty list once a synchronisation has found nothing; not before, while the list is only
    // waiting for the first one.
    m_noCredentials = new QLabel(ui::Text(langId, kTextNoCredentials), m_ui->certificates->viewport());
    m_noCredentials->setObjectName(QStringLiteral("noCredentials"));
    m_noCredentials->setAlignment(Qt::AlignCenter);
    m_noCredentials->setWordWrap(true);
    m_noCredentials->setEnabled(false);  // drawn greyed, as a list's placeholder
    // The layout keeps the label as large as the viewport, so the centred text follows every
    // resize of the list.
    auto* placeholder = new QVBoxLayout(m_ui->certificates->viewport());
    placeholder->addWidget(m_noCredentials);
    m_noCredentials->hide();
    // Every column as wide as what it holds and the lists as wide as the window: the credentials' columns
    // share the room, the values of the details take it.
    m_fitColumns = new ui::FitColumns(*m_ui->certificates);
    m_fitDetails = new ui::FitColumns(*m_ui->details, ui::FitColumns::Room::kLast);
    for (QTreeWidget* list : {m_ui->certificates, m_ui->details}) {
        QFont headerFont = list->header()->font();
        headerFont.setPointSize(10);
        headerFont.setBold(true);
        list->header()->setFont(headerFont);
        ui::SetFont(list, 10, QFont::Normal);
    }
    ui::SetFont(m_ui->refresh, 10, QFont::Normal);
    ui::SetFont(m_ui->toggleDetail, 10, QFont::Normal);

    connect(m_ui->refresh, &QPushButton::clicked, this, &CListCertView::OnRefresh);
    connect(m_ui->toggleDetail, &QPushButton::clicked, this, &CListCertView::OnToggleDetail);
    connect(m_ui->certificates, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        ShowCredentialDetail(m_ui->certificates->indexOfTopLevelItem(item));
    });
    connect(m_ui->certificates, &QTreeWidget::itemDoubleClicked, this, &CListCertView::OnDoubleClick);
    // Qt emits this signal only under the Qt::CustomContextMenu policy, so the menu depends on the
    // list having it.
    connect(m_ui->certificates, &QTreeWidget::customContextMenuRequested, this,
            &CListCertView::OnContextMenu);

    // Queued: the command runs once the menu is gone.
    m_passphrase = new PassphraseCommands(m_context, this, m_record, m_rows, m_actions);
    // The object behind m_passphrase refers to m_record, m_rows and m_actions by reference, so it
    // sees each new record and also actions set after construction.
    connect(this, &CListCertView::credentialCommand, m_passphrase, &PassphraseCommands::Run,
            Qt::QueuedConnection);
    connect(
        this, &CListCertView::credentialCommand, this,
        [this](int command, int storageIndex) {
            // The row is read when the queued call runs, while storageIndex was fixed as the menu
            // opened; RunContactCommand finds the entry by storageIndex alone.
            const int row = m_ui->certificates->indexOfTopLevelItem(m_ui->certificates->currentItem());
            RunContactCommand(m_context, m_actions, m_record, command, storageIndex, row, this);
        },
        Qt::QueuedConnection);
}

// Defined here because the header only forward-declares Ui::CListCertView, and unique_ptr needs
// the complete type to delete it.
CListCertView::~CListCertView() = default;

void CListCertView::SetRecord(const ConfigRecord& record) {
    ShowRows(record, BuildCredentialRows(record));
}

// Record and rows change together because a row's storageIndex has meaning only in the record it
// was built from. Setting one without the other would show or change the wrong credential.
void CListCertView::ShowRows(const ConfigRecord& record, std::vector<CredentialRow> rows) {
    m_record = record;
    m_rows = std::move(rows);
    m_ui->certificates->clear();
    for (const CredentialRow& row : m_rows) {
        // Passing the list as parent appends the item, which keeps items in the order of m_rows;
        // sorting the list would break the row lookups.
        auto* item = new QTreeWidgetItem(m_ui->certificates);
        item->setText(0, QString::fromStdString(row.commonName));
        item->setText(1, QString::fromStdString(row.issuerName));
        item->setText(2, QString::fromStdString(row.expiry));
        item->setText(3, QString::fromStdString(row.authMode));
    }
    m_fitColumns->Fit();
    for (const std::string& notice :
         ExpiryNotices(m_rows, m_record.certExpiredIn, m_record.language.langId)) {
        WriteNoticeTo(m_context.config.DataFolder(), notice);
    }
    m_noCredentials->setVisible(m_rows.empty());
    // ShowCredentialDetail returns early when there are no rows, so the details of the previous
    // record have to be cleared here.
    if (m_rows.empty()) {
        m_ui->details->clear();
        return;
    }
    m_ui->certificates->setFocus();
    ShowCredentialDetail(0);
}

// Qt gives row -1 when there is no current item, and that becomes -1 here. If the second row has
// storageIndex 2, selecting it returns 2, not its row number 1.
int CListCertView::SelectedStorageIndex() const {
    const int row = m_ui->certificates->indexOfTopLevelItem(m_ui->certificates->currentItem());
    return row >= 0 && static_cast<std::size_t>(row) < m_rows.size()
               ? static_cast<int>(m_rows[row].storageIndex)
               : -1;
}

void CListCertView::ShowCredentialDetail(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= m_rows.size()) {
        return;
    }
    // Selects the row for calls that do not come from a click, such as the one in ShowRows; the
    // menu and the double click both work from the current item.
    m_ui->certificates->setCurrentItem(m_ui->certificates->topLevelItem(row));
    const std::size_t index = m_rows[row].storageIndex;
    // With three stored entries, index 3 is logged and refused. The row stays selected and the
    // details keep their earlier content.
    if (index >= m_record.certStorage.size()) {
        WriteLog("Certificate not found: %i\n", row);
        return;
    }
    m_ui->details->clear();
    for (const auto& [name, value] :
         CredentialDetail(m_record.certStorage[index], m_rows[row].commonName, m_record.language.langId)) {
        auto* item = new QTreeWidgetItem(m_ui->details);
        item->setText(0, QString::fromStdString(name));
        item->setText(1, QString::fromStdString(value));
    }
    m_fitDetails->Fit();
}

void CListCertView::OnRefresh() {
    if (m_synchronisation.running()) {
        return;
    }
    m_ui->refresh->setEnabled(false);
    // The outer function does the exchange, and the button and the list change only in the
    // continuation it returns, which owns the result. The button comes back on whatever the
    // outcome, but the rows are replaced only after a successful synchronisation; otherwise the
    // old ones stay.
    m_synchronisation.Start(this, [this]() -> ui::GuiWorker::Continuation {
        ui::WidgetUserInterface user(m_context.config, this, m_actions);
        ui::DialogCallWaiter waiter(this);
        PageRefreshResult result = RefreshAndSynchronize(m_context, user, &waiter);
        return [this, result = std::move(result)] {
            m_ui->refresh->setEnabled(true);
            if (result.outcome == PageRefreshOutcome::kSynchronized) {
                ShowRows(result.record, result.rows);
            }
        };
    });
}

// The caption names what the next click will do, so it is chosen after the flag has flipped.
// Details are filled even while hidden, so they are current when shown again.
void CListCertView::OnToggleDetail() {
    m_detailShown = !m_detailShown;
    m_ui->details->setVisible(m_detailShown);
    m_ui->toggleDetail->setText(
        ui::Text(m_record.language.langId, m_detailShown ? kTextHideDetail : kTextShowDetail));
}

void CListCertView::OnContextMenu(const QPoint& position) {
    // Anywhere inside the list, on the row that is selected; nothing before a row has been selected.
    const int storageIndex = SelectedStorageIndex();
    if (storageIndex < 0 || !m_ui->certificates->viewport()->rect().contains(position)) {
        return;
    }
    const std::int32_t langId = m_record.language.langId;
    QMenu menu(this);
    const struct {
        int text;
        int command;
    } items[] = {{kTextChangePassphrase, kCommandChangePassphrase},
                 {kTextResetPassphrase, kCommandResetPassphrase},
                 {kTextChangeAuthorizationEmail, kCommandChangeAuthorizationEmail},
                 {kTextChangeAuthorizationPhone, kCommandChangeAuthorizationPhone}};
    for (const auto& item : items) {
        if (!menu.actions().isEmpty()) {
            menu.addSeparator();
        }
        QAction* action = menu.addAction(ui::Text(langId, item.text));
        // Both numbers are copied, so the command keeps the index selected when the menu opened,
        // even if the selection changes before the queued receivers run.
        connect(action, &QAction::triggered, this, [this, command = item.command, storageIndex] {
            emit credentialCommand(command, storageIndex);
        });
    }
    menu.exec(m_ui->certificates->viewport()->mapToGlobal(position));
}

void CListCertView::OnDoubleClick() {
    const int row = m_ui->certificates->indexOfTopLevelItem(m_ui->certificates->currentItem());
    if (row < 0 || static_cast<std::size_t>(row) >= m_rows.size()) {
        return;
    }
    const std::size_t index = m_rows[row].storageIndex;
    if (index >= m_record.certStorage.size()) {
        return;
    }
    // The entry holds its certificate as base64 text; if that does not decode, no viewer opens.
    const auto certificate = Certificate::FromBase64(m_record.certStorage[index].derEncode);
    if (!certificate) {
        return;
    }
    // The stores are read again for each viewer, so certificates added to them since the last one
    // can appear in the path.
    CCertificateViewer viewer(certificate->derBytes(), IssuerCandidates(), this);
    viewer.exec();
}

}  // namespace halden
