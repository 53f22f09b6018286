#pragma once

#include <cstdint>

#include "session/Context.h"
#include "ui/WidgetUserInterface.h"

namespace halden {

class CChangePW;
class CListCertView;
class COwnerInfo;

namespace ui {
class CTabCtrlSSL;
class CTabPageSSL;
}  // namespace ui

// The pages of the main window's tabs, owned by the tab control.
struct MainWindowPages {
    CListCertView* credentials = nullptr;
    COwnerInfo* owner = nullptr;
    ui::CTabPageSSL* settings = nullptr;
    // The password page, once the settings page hosts it; until then the first showing has none to set.
    CChangePW* password = nullptr;

    // Lets every page's worker end; the main window calls it first thing as it goes.
    void FinishWork() const;
};

// Builds the pages in the language `langId` and adds them to `tabs` in their order: credentials, owner,
// settings. `actions` are the main window's: a page's lost sign-in ends it.
MainWindowPages BuildMainWindowPages(ui::CTabCtrlSSL& tabs, Context context, std::int32_t langId,
                                     const ui::WidgetUserInterface::WindowActions& actions);

}  // namespace halden
