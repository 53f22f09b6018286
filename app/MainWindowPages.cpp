#include "app/MainWindowPages.h"

#include <initializer_list>

#include "account/gui/CChangePW.h"
#include "account/gui/COwnerInfo.h"
#include "credentials/gui/CListCertView.h"
#include "ui/CTabCtrlSSL.h"
#include "ui/Texts.h"

namespace halden {

namespace {

constexpr int kTextCredentials = 56;
constexpr int kTextSettings = 57;
constexpr int kTextOwner = 182;

}  // namespace

void MainWindowPages::FinishWork() const {
    credentials->FinishWork();
    owner->FinishWork();
    if (password != nullptr) {
        password->FinishWork();
    }
}

MainWindowPages BuildMainWindowPages(ui::CTabCtrlSSL& tabs, Context context, std::int32_t langId,
                                     const ui::WidgetUserInterface::WindowActions& actions) {
    MainWindowPages pages;
    pages.credentials = new CListCertView(&tabs);
    pages.credentials->SetWindowActions(actions);
    pages.owner = new COwnerInfo(context, langId, &tabs);
    pages.owner->SetWindowActions(actions);
    pages.settings = new ui::CTabPageSSL(&tabs);
    tabs.AddSSLPage(ui::Text(langId, kTextCredentials), 0, pages.credentials);
    tabs.AddSSLPage(ui::Text(langId, kTextOwner), 1, pages.owner);
    tabs.AddSSLPage(ui::Text(langId, kTextSettings), 2, pages.settings);
    for (QWidget* page : std::initializer_list<QWidget*>{pages.credentials, pages.owner, pages.settings}) {
        ui::SetFont(page, 10, QFont::Normal);
    }
    return pages;
}

}  // namespace halden
