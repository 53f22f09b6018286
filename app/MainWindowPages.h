#pragma once

#include <QWidget>
#include <cstdint>

#include "session/Context.h"

namespace halden {

class CChangeEmail;
class CChangePW;
class CListCertView;
class COwnerInfo;
class CSettings;

namespace ui {
class CTabPageSSL;
}  // namespace ui

// The three tab pages of the main window, each from its own subsystem. The app builds them here, so that
// the main window needs to know no subsystem's windows but the credentials page it feeds.
struct MainWindowPages {
    CListCertView* credentials = nullptr;
    COwnerInfo* owner = nullptr;
    CSettings* settings = nullptr;
    // The password and e-mail pages, in the settings page's management view.
    CChangePW* password = nullptr;
    CChangeEmail* email = nullptr;

    // Lets every page's worker end; the main window calls it first thing as it goes.
    void FinishWork() const;
};

// Builds the pages as children of `parent` (the tab control), in the window's language `langId`.
MainWindowPages BuildMainWindowPages(const Context& context, std::int32_t langId, QWidget* parent);

}  // namespace halden
