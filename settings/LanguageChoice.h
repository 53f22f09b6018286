#pragma once

#include <cstdint>

#include "config/ConfigRecord.h"
#include "session/Context.h"

namespace halden {

class CallWaiter;
class UserInterface;

// The items of the language list, in this order whatever the list's sorting.
inline constexpr int kEnglishItem = 0;
inline constexpr int kVietnameseItem = 1;

// The list item of a stored language: any language but Vietnamese shows as English.
int LanguageItemOf(std::int32_t langId);
// The language an item stands for: English for anything but the Vietnamese item.
std::int32_t LanguageOfItem(int item);

// The language page's choice. It keeps the record the page was opened with: going back (No, Cancel)
// returns to that record's language, not to whatever the file holds by then.
class LanguageChoice {
  public:
    // Reads the page's record from the context's store (the defaults when it cannot be read).
    explicit LanguageChoice(const Context& context);

    // The item of the language the page was opened with.
    int OpenedItem() const { return LanguageItemOf(m_record.language.langId); }

    // Asks whether to switch to the language of `item` (the question comes even for the current one).
    // True when the user agreed: the file holds the new language and the program must start again.
    // False: nothing changed; the list goes back to OpenedItem().
    [[nodiscard]] bool ConfirmAndStore(int item, UserInterface& ui, CallWaiter& waiter) const;

  private:
    Context m_context;
    ConfigRecord m_record;
};

}  // namespace halden
