#include "app/MainWindowPages.h"

#include "credentials/gui/CListCertView.h"
#include "ui/CTabCtrlSSL.h"

namespace halden {

MainWindowPages BuildMainWindowPages(const Context& context, std::int32_t langId, QWidget* parent) {
    MainWindowPages pages;
    pages.credentials = new CListCertView(context, langId, parent);
    pages.owner = new ui::CTabPageSSL(parent);
    pages.settings = new ui::CTabPageSSL(parent);
    return pages;
}

}  // namespace halden
