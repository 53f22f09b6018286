#pragma once

#include <QObject>
#include <QPixmap>
#include <cstdint>
#include <memory>
#include <string>

#include "session/Context.h"
#include "session/Ticker.h"
#include "signin/QrLogin.h"
#include "ui/DialogCallWaiter.h"
#include "ui/WidgetUserInterface.h"

class QLabel;
class QWidget;

namespace halden {

// The QR side of the login dialog: shows in the dialog's picture and labels what the QR login reports,
// and hands it a click on the picture. Its send request runs under the please-wait window of the dialog.
class QrLoginPanel : public QObject, private QrLoginView {
    Q_OBJECT

  public:
    // The dialog's widgets the panel shows the code in.
    struct Widgets {
        QLabel* image;    // the code, or a placeholder
        QLabel* refresh;  // text 165 under the expired picture
    };

    // The polls tick on `ticker`; none gives a Qt timer of the panel.
    QrLoginPanel(Context context, std::int32_t langId, Widgets widgets, QWidget* dialog,
                 std::unique_ptr<Ticker> ticker = nullptr);
    ~QrLoginPanel() override;

    void Enter();  // QR mode chosen
    void Leave();  // password mode chosen

  signals:
    void signedIn();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void ShowPlaceholder() override;
    bool ShowCode(const std::string& png) override;
    void ShowExpired() override;
    void SignedIn() override;
    void Post(std::function<void()> step) override;

    void ShowPicture(const QPixmap& picture, bool expired);

    Widgets m_widgets;
    std::int32_t m_langId;
    QPixmap m_placeholder;
    QPixmap m_expired;
    ui::WidgetUserInterface m_user;
    ui::DialogCallWaiter m_waiter;
    QrLogin m_flow;  // last: its poll worker posts to the panel until it is gone
};

}  // namespace halden
