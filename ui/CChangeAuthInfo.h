#pragma once

#include <QDialog>
#include <cstdint>
#include <memory>
#include <string>

#include "config/ConfigStore.h"
#include "session/ContactChecks.h"

namespace Ui {
class CChangeAuthInfo;
}

namespace halden::ui {

// The contact dialog: in the contact step the current contact (read-only) and the new one, in the code
// step the codes sent to the old and to the new contact, with "Resend" to have them sent again. OK ends
// the dialog only once CheckContactFields has passed; fields() then holds both fields, trimmed.
class CChangeAuthInfo : public QDialog {
    Q_OBJECT

  public:
    // What exec() returns.
    enum Result : int { kResultOk = 1, kResultResend = 2, kResultCancel = 8 };

    // `config` is the file the error boxes take their button captions from; `langId` the language of
    // the opener. `current` fills the first field of the contact step.
    CChangeAuthInfo(const ConfigStore& config, std::int32_t langId, ContactKind kind, ContactStep step,
                    const std::string& current = {}, QWidget* parent = nullptr);
    ~CChangeAuthInfo() override;

    const ContactFields& fields() const { return m_fields; }

    // Cancel, Escape and the window's close box.
    void reject() override;

  private:
    void OnOk();

    std::unique_ptr<Ui::CChangeAuthInfo> m_ui;
    const ConfigStore& m_config;
    std::int32_t m_langId;
    ContactKind m_kind;
    ContactStep m_step;
    ContactFields m_fields;
};

}  // namespace halden::ui
