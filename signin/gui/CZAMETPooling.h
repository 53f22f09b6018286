#pragma once

#include <pplx/pplxtasks.h>

#include <QDialog>
#include <QTimer>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "config/ConfigRecord.h"
#include "signin/LoginFlow.h"

namespace Ui {
class CZAMETPooling;
}

namespace halden {

// The approval window: shows who asks and the verification code while the approval request waits on
// the service, keeps its progress bar moving, and cancels the request on Cancel. It closes on the timer
// tick after the request has ended, however it ended.
class CZAMETPooling : public QDialog {
    Q_OBJECT

  public:
    CZAMETPooling(const std::string& appName, const std::string& verificationCode, ApprovalExchange exchange,
                  QWidget* parent = nullptr);
    ~CZAMETPooling() override;

    // How the wait ended; read once the window has closed.
    ApprovalWaitResult result() const { return m_result; }

    // Escape and the close box cancel like the Cancel button; the window stays until the request ends.
    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void OnTick();

    std::unique_ptr<Ui::CZAMETPooling> m_ui;
    ConfigRecord m_record;  // for the language
    ApprovalExchange m_exchange;
    pplx::cancellation_token_source m_cancel;
    QTimer m_timer;
    bool m_start = true;
    std::atomic<bool> m_done{false};
    ApprovalWaitResult m_result;  // written by the worker before it sets m_done
    std::thread m_worker;
};

// The address that the two "get the app" pictures open: the machine setting "ProviderWebPage", or the
// service provider's public page.
std::string ProviderWebPage();

}  // namespace halden
