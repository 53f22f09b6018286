#pragma once

#include <QDialog>
#include <memory>
#include <string>

namespace Ui {
class CWaitDialog;
}

namespace halden::ui {

// The please-wait window shown around a service call. Nothing else of the program takes input while it
// is up, and the user cannot close it: it goes when the call is over.
class CWaitDialog : public QDialog {
    Q_OBJECT

  public:
    CWaitDialog(const std::string& caption, const std::string& text, QWidget* parent = nullptr);
    ~CWaitDialog() override;

    // Shows the window and paints it at once.
    void ShowNow();

    void reject() override {}  // Escape does not close it

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    std::unique_ptr<Ui::CWaitDialog> m_ui;
};

}  // namespace halden::ui
