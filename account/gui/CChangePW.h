#pragma once

#include <cstdint>
#include <memory>

#include "account/LoginCache.h"
#include "config/ConfigRecord.h"
#include "session/Context.h"
#include "ui/CTabCtrlSSL.h"
#include "ui/GuiWorker.h"
#include "ui/WidgetUserInterface.h"

namespace Ui {
class CChangePW;
}

namespace halden {

struct LoginCacheChoice;

// The password page: the account password change (ChangePassword on a worker) and the login cache, whose
// every choice is saved at once (LoginCache).
class CChangePW : public ui::CTabPageSSL {
    Q_OBJECT

  public:
    CChangePW(Context context, std::int32_t langId, QWidget* parent = nullptr);
    ~CChangePW() override;

    // How the page's flows reach the main window: a refused token refresh ends the program.
    void SetWindowActions(ui::WidgetUserInterface::WindowActions actions) { m_actions = std::move(actions); }

    // Whether Submit may be pressed (PasswordSubmitEnabled of the record); a change under way keeps it off
    // until it ends.
    void SetSubmitEnabled(bool enabled);

    // Lets a change under way end; the window that holds the page calls it before it goes.
    void FinishWork() { m_change.Finish(); }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void ShowCacheChoice(const LoginCacheChoice& choice);
    void OnSubmit();
    void OnClear();
    void OnKeepSignIn();
    void OnAlwaysAsk();
    void OnPeriodChosen(int index);

    std::unique_ptr<Ui::CChangePW> m_ui;
    Context m_context;
    std::int32_t m_langId;
    ConfigRecord m_record;
    LoginCache m_cache;
    bool m_submitAllowed = true;
    ui::WidgetUserInterface::WindowActions m_actions;
    ui::GuiWorker m_change;
};

}  // namespace halden
