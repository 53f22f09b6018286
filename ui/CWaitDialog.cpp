#include "ui/CWaitDialog.h"

#include <QCloseEvent>
#include <QCoreApplication>

#include "ui_CWaitDialog.h"

namespace halden::ui {

CWaitDialog::CWaitDialog(const std::string& caption, const std::string& text, QWidget* parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::CWaitDialog>()) {
    m_ui->setupUi(this);
    setWindowTitle(QString::fromStdString(caption));
    m_ui->message->setText(QString::fromStdString(text));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowModality(Qt::ApplicationModal);
}

CWaitDialog::~CWaitDialog() = default;

void CWaitDialog::ShowNow() {
    show();
    raise();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void CWaitDialog::closeEvent(QCloseEvent* event) {
    event->ignore();
}

}  // namespace halden::ui
