#pragma once

#include <memory>

#include "session/Context.h"
#include "settings/ProxySettings.h"
#include "ui/CTabCtrlSSL.h"

namespace Ui {
class CSetProxy;
}

namespace halden {

// The proxy page of the settings window: no proxy, the session's proxy (automatic detection), or an
// address and port typed by hand. Save stores the four choices; showing the page or Cancel puts back
// what was read from the file last. The effect reaches the service client through the file: every
// exchange reads it first.
class CSetProxy : public ui::CTabPageSSL {
    Q_OBJECT

  public:
    explicit CSetProxy(const Context& context, QWidget* parent = nullptr);
    ~CSetProxy() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void Fill();
    void ApplyControlRules();
    void OnSave();

    std::unique_ptr<Ui::CSetProxy> m_ui;
    Context m_context;
    ProxySettings m_settings;
};

}  // namespace halden
