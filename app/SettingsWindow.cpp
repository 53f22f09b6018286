#include "app/SettingsWindow.h"

#include "config/ConfigRecord.h"
#include "settings/gui/CSetHandShakes.h"
#include "settings/gui/CSetProxy.h"
#include "settings/gui/CSettingDlgv3.h"
#include "signin/gui/CLoginv2.h"

namespace halden {

int RunSettingsWindow(const Context& context, QWidget* owner) {
    // The window's own texts come in the default language whatever the file holds; its pages speak the
    // configured one.
    CSettingDlgv3 window(ConfigRecord{}.language.langId, owner);
    auto* channel = new CSetHandShakes(context);
    window.SetPage(CSettingDlgv3::kServiceAndChannelTab, channel);
    window.SetPage(CSettingDlgv3::kProxyTab, new CSetProxy(context));
    const int result = window.exec();
    channel->FinishWork();  // a channel test still under way ends while the window stands
    return result;
}

void OfferSettingsWindow(CLoginv2& login, const Context& context) {
    QObject::connect(&login, &CLoginv2::settingsRequested, &login,
                     [&login, context] { RunSettingsWindow(context, &login); });
}

}  // namespace halden
