#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "account/EmailChange.h"
#include "config/ConfigRecord.h"
#include "session/Context.h"
#include "ui/CTabCtrlSSL.h"
#include "ui/GuiWorker.h"

class QLineEdit;

namespace Ui {
class CChangeEmail;
}

namespace halden {

// The e-mail page: the account's e-mail change in two steps on one page. The upper group names the new
// address (Submit, or "Resend" for new codes), the lower group takes the codes sent to the current and
// the new address (Confirm). Each step runs on a worker (EmailChange); one at a time.
class CChangeEmail : public ui::CTabPageSSL {
    Q_OBJECT

  public:
    CChangeEmail(Context context, std::int32_t langId, QWidget* parent = nullptr);
    ~CChangeEmail() override;

    // Lets a step under way end; the window that holds the page calls it before it goes.
    void FinishWork() { m_step.Finish(); }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void OnRequest();
    void OnConfirm();
    // Shows a refusal of the page's own checks, then empties `field` and gives it the focus.
    void Refuse(const std::string& message, QLineEdit* field);
    void UpdateButtons();

    std::unique_ptr<Ui::CChangeEmail> m_ui;
    Context m_context;
    std::int32_t m_langId;
    ConfigRecord m_record;
    EmailChange m_change;
    ui::GuiWorker m_step;
};

}  // namespace halden
