#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>
#include <string>

#include "session/Ticker.h"
#include "signin/ApprovalWait.h"

namespace Ui {
class CZAMETPooling;
}

namespace halden {

// The approval window: shows who asks and the verification code while the approval wait runs, and
// displays what the wait reports: the moving progress bar, and the end, on which it closes with OK. Its
// Cancel, Escape and close box cancel the wait.
class CZAMETPooling : public QDialog, private ApprovalWaitView {
    Q_OBJECT

  public:
    // The wait ticks on a 500 ms timer of the window. `langId`: the language of the opener.
    CZAMETPooling(std::int32_t langId, const std::string& appName, const std::string& verificationCode,
                  ApprovalExchange exchange, QWidget* parent = nullptr);
    // The wait ticks on `ticker`.
    CZAMETPooling(std::int32_t langId, const std::string& appName, const std::string& verificationCode,
                  ApprovalExchange exchange, std::unique_ptr<Ticker> ticker, QWidget* parent = nullptr);
    ~CZAMETPooling() override;

    // How the wait ended; read once the window has closed.
    ApprovalWaitResult result() const { return m_wait.result().value_or(ApprovalWaitResult{}); }

    // Escape and the close box cancel like the Cancel button; the window stays until the request ends.
    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void ShowProgress(int percent) override;
    void Close() override;

    std::unique_ptr<Ui::CZAMETPooling> m_ui;
    ApprovalWait m_wait;
};

// The address that the two "get the app" pictures open: the machine setting "ProviderWebPage", or the
// service provider's public page.
std::string ProviderWebPage();

}  // namespace halden
