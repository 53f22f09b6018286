/*
 * Saves a record through the context's store and reports the result by one of two routes: a
 * message box on failure, a notice written for the store's data folder on success.
 */
#include "settings/SettingsSave.h"

#include "config/LanguageTable.h"
#include "config/TextNumbers.h"
#include "session/Notices.h"
#include "session/Reports.h"

namespace halden {

bool SaveSettingsPage(const Context& context, const ConfigRecord& record, UserInterface& ui) {
    const std::int32_t langId = record.language.langId;
    if (!context.config.Save(record)) {
        ShowMessageBox(ui, LookupText(langId, kTextSettingsNotSaved),
                       LookupText(langId, texts::kErrorCaption), MessageIcon::kError);
        return false;
    }
    WriteNoticeTo(context.config.DataFolder(), LookupText(langId, kTextSettingsSaved));
    return true;
}

}  // namespace halden
