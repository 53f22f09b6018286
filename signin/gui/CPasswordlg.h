#pragma once

#include <QDialog>
#include <memory>

#include "config/ConfigRecord.h"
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
    explicit CPasswordlg(QWidget* parent = nullptr);
    ~CPasswordlg() override;

    // What the user chose once the dialog has ended.
    PasswordAnswer answer() const { return m_answer; }

  private:
    void OnOk();
    void OnLoginByZamet();
    void OnForgotPassword();

    std::unique_ptr<Ui::CPasswordlg> m_ui;
    ConfigRecord m_record;  // for the language
    PasswordAnswer m_answer;
};

}  // namespace halden
