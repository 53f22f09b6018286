#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>

namespace Ui {
class CSettingDlgv3;
}

namespace halden {

namespace ui {
class CTabPageSSL;
}  // namespace ui

// The settings window of the login dialog: the service and channel page and the proxy page on two tabs.
// The window saves nothing itself: each page saves with its own button. Results: Accepted from the close
// button, Rejected from the close box or Escape.
class CSettingDlgv3 : public QDialog {
    Q_OBJECT

  public:
    enum Tab : int { kServiceAndChannelTab = 0, kProxyTab = 1 };

    // `langId` is the language of the window's own texts (caption, tab titles, close button); the pages
    // speak whatever language they are built in.
    explicit CSettingDlgv3(std::int32_t langId, QWidget* parent = nullptr);
    ~CSettingDlgv3() override;

    // Shows `page` on `tab` in place of what the tab held; the window owns it from then on.
    void SetPage(Tab tab, ui::CTabPageSSL* page);

  private:
    std::unique_ptr<Ui::CSettingDlgv3> m_ui;
    std::int32_t m_langId;
};

}  // namespace halden
