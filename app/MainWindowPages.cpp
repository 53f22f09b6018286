#include "app/MainWindowPages.h"

#include "credentials/gui/CListCertView.h"
#include "settings/gui/CSettings.h"
#include "ui/CTabCtrlSSL.h"

namespace halden {

MainWindowPages BuildMainWindowPages(const Context& context, std::int32_t langId, QWidget* parent) {
    MainWindowPages pages;
    pages.credentials = new CListCertView(context, langId, parent);
    pages.owner = new ui::CTabPageSSL(parent);
    // The password and e-mail pages join the settings page's management view here.
    pages.settings = new CSettings(context, langId, parent);
    return pages;
}

}  // namespace halden
