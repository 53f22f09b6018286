#include "app/SettingsWindow.h"

#include "config/ConfigRecord.h"
#include "settings/gui/CSettingDlgv3.h"
#include "signin/gui/CLoginv2.h"

namespace halden {

int RunSettingsWindow(const Context& context, QWidget* owner) {
    static_cast<void>(context);  // the pages of the two tabs take it
    // The window's own texts come in the default language whatever the file holds; its pages speak the
    // configured one.
    CSettingDlgv3 window(ConfigRecord{}.language.langId, owner);
    return window.exec();
}

void OfferSettingsWindow(CLoginv2& login, const Context& context) {
    QObject::connect(&login, &CLoginv2::settingsRequested, &login,
                     [&login, context] { RunSettingsWindow(context, &login); });
}

}  // namespace halden
