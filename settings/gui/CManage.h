#pragma once

#include <QString>
#include <cstdint>
#include <memory>

#include "session/Context.h"
#include "ui/CTabCtrlSSL.h"

namespace Ui {
class CManage;
}

namespace halden {

class CAppearance;

// The management view of the settings page: the password, e-mail and language tabs. The language page is
// the settings' own; the account pages come from the program, which builds them.
class CManage : public ui::CTabPageSSL {
    Q_OBJECT

  public:
    enum Tab : int { kPasswordTab = 0, kEmailTab = 1, kLanguageTab = 2 };

    // `langId` is the language of the view's texts and of its language page.
    CManage(const Context& context, std::int32_t langId, QWidget* parent = nullptr);
    ~CManage() override;

    // Adds `page` with `title` as the tab `tab`, in the order of the tabs whatever the order of the calls;
    // the view owns it from then on, and the first tab stays in front.
    void AddPage(Tab tab, const QString& title, ui::CTabPageSSL* page);

    CAppearance& Appearance() { return *m_appearance; }

  private:
    void InsertPage(Tab tab, const QString& title, ui::CTabPageSSL* page);

    std::unique_ptr<Ui::CManage> m_ui;
    CAppearance* m_appearance;
};

}  // namespace halden
