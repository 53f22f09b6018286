#pragma once

#include <cstdint>
#include <memory>

#include "session/Context.h"
#include "settings/LanguageChoice.h"
#include "ui/CTabCtrlSSL.h"

namespace Ui {
class CAppearance;
}

namespace halden {

// The language page: English or Vietnamese. OK asks and stores the choice; the program then starts again
// in it, since every window takes its texts when it is built. Cancel goes back to the stored language.
class CAppearance : public ui::CTabPageSSL {
    Q_OBJECT

  public:
    // `langId` is the language of the page's texts.
    CAppearance(const Context& context, std::int32_t langId, QWidget* parent = nullptr);
    ~CAppearance() override;

  signals:
    // The user agreed to a language and the file holds it: whoever holds the page starts the program again.
    void languageChanged();

  private:
    void OnApply();
    void OnRevert();

    std::unique_ptr<Ui::CAppearance> m_ui;
    Context m_context;
    LanguageChoice m_choice;
};

}  // namespace halden
