#include "app/MainWindowPages.h"

#include "account/gui/CChangePW.h"
#include "account/gui/COwnerInfo.h"
#include "credentials/gui/CListCertView.h"
#include "ui/CTabCtrlSSL.h"

namespace halden {

void MainWindowPages::FinishWork() const {
    credentials->FinishWork();
    owner->FinishWork();
    if (password != nullptr) {
        password->FinishWork();
    }
}

MainWindowPages BuildMainWindowPages(const Context& context, std::int32_t langId, QWidget* parent) {
    MainWindowPages pages;
    pages.credentials = new CListCertView(context, langId, parent);
    pages.owner = new COwnerInfo(context, langId, parent);
    pages.settings = new ui::CTabPageSSL(parent);
    return pages;
}

}  // namespace halden
