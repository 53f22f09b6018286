/*
 * Creates the main window's pages and later ends their work. The settings page must exist before
 * the password and e-mail pages, because these two are added to the management view it holds.
 */
#include "app/MainWindowPages.h"

#include "account/gui/CChangeEmail.h"
#include "account/gui/CChangePW.h"
#include "account/gui/COwnerInfo.h"
#include "credentials/gui/CListCertView.h"
#include "settings/gui/CManage.h"
#include "settings/gui/CSettings.h"
#include "ui/CTabCtrlSSL.h"
#include "ui/Texts.h"

namespace halden {

namespace {

constexpr int kTextPasswordTab = 62;
constexpr int kTextEmailTab = 63;

}  // namespace

// Needs the credentials and owner pages to be set, as they are after BuildMainWindowPages; the
// password and e-mail pages may be null.
void MainWindowPages::FinishWork() const {
    credentials->FinishWork();
    owner->FinishWork();
    if (password != nullptr) {
        password->FinishWork();
    }
    if (email != nullptr) {
        email->FinishWork();
    }
}

MainWindowPages BuildMainWindowPages(const Context& context, std::int32_t langId, QWidget* parent) {
    MainWindowPages pages;
    pages.credentials = new CListCertView(context, langId, parent);
    pages.owner = new COwnerInfo(context, langId, parent);
    pages.settings = new CSettings(context, langId, parent);
    // The account's pages join the settings page's management view, beside its language page.
    CManage& manage = pages.settings->Manage();
    // Unlike the three tab pages above, this page gets no parent here; it reaches the management
    // view through AddPage.
    pages.password = new CChangePW(context, langId);
    manage.AddPage(CManage::kPasswordTab, ui::Text(langId, kTextPasswordTab), pages.password);
    pages.email = new CChangeEmail(context, langId);
    manage.AddPage(CManage::kEmailTab, ui::Text(langId, kTextEmailTab), pages.email);
    return pages;
}

}  // namespace halden
