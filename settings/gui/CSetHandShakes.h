#pragma once

#include <memory>

#include "session/Context.h"
#include "settings/ChannelSettings.h"
#include "ui/CTabCtrlSSL.h"
#include "ui/GuiWorker.h"

namespace Ui {
class CSetHandShakes;
}

namespace halden {

// The service and channel page of the settings window: the service address and the relying-party
// channel with its PKCS #12 container. Save stores the fields as typed; Browse fills the container from a
// file; TEST tries the fields as typed with a relying-party sign-in on a worker (TestChannel). Showing
// the page or Cancel puts back what was read from the file last.
class CSetHandShakes : public ui::CTabPageSSL {
    Q_OBJECT

  public:
    explicit CSetHandShakes(const Context& context, QWidget* parent = nullptr);
    ~CSetHandShakes() override;

    // Lets a test under way end; the window that holds the page calls it before it goes.
    void FinishWork() { m_test.Finish(); }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    ChannelFields Typed() const;
    void Fill();
    void OnSave();
    void OnBrowse();
    void OnTest();

    std::unique_ptr<Ui::CSetHandShakes> m_ui;
    Context m_context;
    ChannelSettings m_settings;
    ui::GuiWorker m_test;
};

}  // namespace halden
