#include "app/MainWindowPages.h"

#include "config/ConfigStore.h"
#include "settings/gui/CSettings.h"

namespace halden {

CSettings* BuildSettingsPage(Context context, std::int32_t langId, QWidget* parent) {
    // The password and e-mail pages join the management view here, before the language page.
    return new CSettings(context, langId, parent);
}

Context MachineContext() {
    static const FileConfigStore store = FileConfigStore::OfMachine();
    static const SystemClock clock;
    return Context{store, clock};
}

}  // namespace halden
