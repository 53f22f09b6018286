/*
 * Recognises a tree item by comparing its text with the looked-up ones, so `langId` must be the
 * language the tree was filled in.
 */
#include "settings/SettingsTree.h"

#include "config/LanguageTable.h"

namespace halden {

SettingsView ViewOfTreeItem(std::int32_t langId, const std::string& itemText) {
    if (itemText == LookupText(langId, kTextHomeItem)) {
        return SettingsView::kHome;
    }
    if (itemText == LookupText(langId, kTextManagementItem)) {
        return SettingsView::kManagement;
    }
    return SettingsView::kNone;
}

}  // namespace halden
