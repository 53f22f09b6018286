#pragma once

#include <QDialog>
#include <memory>

#include "config/ConfigRecord.h"
#include "session/Context.h"
#include "session/Ticker.h"
#include "signin/LoginFlow.h"
#include "ui/GuiWorker.h"

namespace Ui {
class CLoginv2;
}

namespace halden {

class QrLoginPanel;

// The login dialog. Results: Accepted once a sign-in is stored and saved, Rejected when the user closes
// it, kLanguageChanged after a confirmed change of language (the caller relaunches the program).
class CLoginv2 : public QDialog, private LoginPrompts {
    Q_OBJECT

  public:
    static constexpr int kLanguageChanged = 4;

    explicit CLoginv2(const Context& context, QWidget* parent = nullptr);
    // The QR polls tick on `qrTicker`; none gives a Qt timer.
    CLoginv2(const Context& context, std::unique_ptr<Ticker> qrTicker, QWidget* parent = nullptr);
    ~CLoginv2() override;

    // The dialog cannot be closed while a sign-in attempt runs; its own windows are up then.
    void reject() override;

  signals:
    // The settings button: whoever runs the dialog opens the settings window over it, and the dialog
    // reads the file again once the signal returns (a page may have saved the service or proxy).
    void settingsRequested();

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void SetTexts();
    void OnOk();
    void OnAttemptOver(LoginOutcome outcome);
    void StartPasswordReset();
    void OnLanguageChanged(int index);
    void OnMethodChanged(int index);
    void OnSettings();
    std::string SelectedUserType() const;

    // LoginPrompts: the flow's worker asks the GUI thread for these windows.
    PasswordAnswer AskPassword() override;
    ApprovalWaitResult RunApprovalWait(const std::string& appName, const std::string& verificationCode,
                                       const ApprovalExchange& exchange) override;

    std::unique_ptr<Ui::CLoginv2> m_ui;
    Context m_context;
    ConfigRecord m_record;
    std::unique_ptr<QrLoginPanel> m_qr;
    ui::GuiWorker m_attempt;
    bool m_busy = false;  // an attempt runs or its end is not handled yet
};

}  // namespace halden
