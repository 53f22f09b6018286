#pragma once

#include <cstdint>
#include <memory>

#include "config/ConfigRecord.h"
#include "session/Context.h"
#include "ui/CTabCtrlSSL.h"
#include "ui/GuiWorker.h"
#include "ui/WidgetUserInterface.h"

namespace Ui {
class COwnerInfo;
}

namespace halden {

// The owner page: who is signed in. The first showing reads the stored owner, or fetches it from the
// service (FetchOwner on a worker) while none is stored; later showings show what the page holds.
class COwnerInfo : public ui::CTabPageSSL {
    Q_OBJECT

  public:
    COwnerInfo(Context context, std::int32_t langId, QWidget* parent = nullptr);
    ~COwnerInfo() override;

    // How the page's fetch reaches the main window: a refused fetch ends the program.
    void SetWindowActions(ui::WidgetUserInterface::WindowActions actions) { m_actions = std::move(actions); }

    // Lets a fetch under way end; the window that holds the page calls it before it goes.
    void FinishWork() { m_fetch.Finish(); }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void ShowRows();
    void StartFetch();

    std::unique_ptr<Ui::COwnerInfo> m_ui;
    Context m_context;
    std::int32_t m_langId;
    ConfigRecord m_record;
    bool m_loaded = false;
    ui::WidgetUserInterface::WindowActions m_actions;
    ui::GuiWorker m_fetch;
};

}  // namespace halden
