#pragma once

#include <cstdint>
#include <string>

namespace halden {

// The two views of the settings page, and the texts of their tree items.
enum class SettingsView { kNone, kHome, kManagement };

inline constexpr int kTextHomeItem = 58;
// The management item has a number of its own: text 59 is the About item's.
inline constexpr int kTextManagementItem = 1003;

// The view of a tree item, told by its text in the page's language; kNone for any other text, which
// then changes nothing.
SettingsView ViewOfTreeItem(std::int32_t langId, const std::string& itemText);

}  // namespace halden
