#pragma once

#include <QDialog>
#include <memory>
#include <string>

namespace Ui {
class CWaitDialog;
}

namespace halden::ui {

// The please-wait window shown around a service call. Nothing else of the program takes input while it
// is up. It goes when the call is over; with a `cancel` caption it has a Cancel button, which the close
// box and Escape press too, and which asks once for the call to end (cancelRequested). Without one the
// user cannot end it.
class CWaitDialog : public QDialog {
    Q_OBJECT

  public:
    CWaitDialog(const std::string& caption, const std::string& text, const std::string& cancel = {},
                QWidget* parent = nullptr);
    ~CWaitDialog() override;

    // Shows the window and paints it at once.
    void ShowNow();

    void reject() override;  // Escape: Cancel, when there is one

  signals:
    void cancelRequested();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void Cancel();

    std::unique_ptr<Ui::CWaitDialog> m_ui;
};

}  // namespace halden::ui
