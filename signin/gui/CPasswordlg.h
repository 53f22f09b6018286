#pragma once

#include <QDialog>
#include <memory>

#include "session/Context.h"
#include "signin/LoginFlow.h"

namespace Ui {
class CPasswordlg;
}

namespace halden {

// The password prompt of the sign-in: a password of 6 to 32 characters, "Login by ZAMET" (no password),
// or the way to reset a forgotten one.
class CPasswordlg : public QDialog {
    Q_OBJECT

  public:
    // `langId`: the language of the opener.
    CPasswordlg(const Context& context, std::int32_t langId, QWidget* parent = nullptr);
    ~CPasswordlg() override;

    // What the user chose once the dialog has ended.
    PasswordAnswer answer() const { return m_answer; }

  private:
    void OnOk();
    void OnLoginByZamet();
    void OnForgotPassword();

    std::unique_ptr<Ui::CPasswordlg> m_ui;
    Context m_context;
    std::int32_t m_langId;
    PasswordAnswer m_answer;
};

}  // namespace halden
