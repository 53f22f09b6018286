#include "settings/LanguageChoice.h"

#include "session/LanguageChange.h"

namespace halden {

int LanguageItemOf(std::int32_t langId) {
    return langId == kLangIdVietnamese ? kVietnameseItem : kEnglishItem;
}

std::int32_t LanguageOfItem(int item) {
    return item == kVietnameseItem ? kLangIdVietnamese : kLangIdEnglish;
}

LanguageChoice::LanguageChoice(const Context& context) : m_context(context) {
    // An unreadable file leaves the defaults: the page then offers English, as a fresh start would.
    static_cast<void>(m_context.config.Load(m_record));
}

bool LanguageChoice::ConfirmAndStore(int item, UserInterface& ui, CallWaiter& waiter) const {
    // The change works on a copy: it reloads the file under it, and the page keeps what it was opened with.
    ConfigRecord stored = m_record;
    return LanguageChange(m_context.config, ui, waiter).ConfirmAndStore(stored, LanguageOfItem(item));
}

}  // namespace halden
