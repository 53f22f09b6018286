/*
 * Shows a message while a call runs and turns the button, Escape and the close box into one
 * cancelRequested signal. None of the three closes the window; its owner does that by destroying
 * it.
 */
#include "ui/CWaitDialog.h"

#include <QCloseEvent>
#include <QCoreApplication>

#include "ui_CWaitDialog.h"

namespace halden::ui {

CWaitDialog::CWaitDialog(const std::string& caption, const std::string& text, const std::string& cancel,
                         QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::CWaitDialog>()) {
    m_ui->setupUi(this);
    setWindowTitle(QString::fromStdString(caption));
    m_ui->message->setText(QString::fromStdString(text));
    m_ui->cancel->setText(QString::fromStdString(cancel));
    m_ui->cancel->setVisible(!cancel.empty());
    connect(m_ui->cancel, &QPushButton::clicked, this, &CWaitDialog::Cancel);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowModality(Qt::ApplicationModal);
}

CWaitDialog::~CWaitDialog() = default;

void CWaitDialog::ShowNow() {
    show();
    raise();
    // Paints the window now, before the caller goes on; user input stays queued meanwhile.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void CWaitDialog::reject() {
    Cancel();
}

void CWaitDialog::closeEvent(QCloseEvent* event) {
    event->ignore();  // the window goes when the call is over
    Cancel();
}

void CWaitDialog::Cancel() {
    // isHidden() reports the button's own hidden state, set when the caption was empty, whether or
    // not the window itself is showing.
    if (m_ui->cancel->isHidden() || !m_ui->cancel->isEnabled()) {
        return;
    }
    m_ui->cancel->setEnabled(false);  // asked once; the window stays until the call has ended
    emit cancelRequested();
}

}  // namespace halden::ui
