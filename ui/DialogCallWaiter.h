#pragma once

#include <QPointer>
#include <QWidget>

#include "service/CallService.h"

namespace halden::ui {

// Runs each exchange under a CWaitDialog. Called on the GUI thread, it runs the exchange on a thread of
// its own and keeps the event loop going until it is over; called on a worker, it has the GUI thread
// show and close the window around the exchange, which runs on the worker. Either way the order stays:
// window shown, request sent, window closed, reply handled by the caller. The window's Cancel (when the
// texts name one) cancels the token the exchange is given.
class DialogCallWaiter : public CallWaiter {
  public:
    // `owner` is the window the wait window belongs to; none centres it on the screen. While the owner is
    // hidden (in the tray) the exchange runs without a window, the event loop still going.
    explicit DialogCallWaiter(QWidget* owner = nullptr) : m_owner(owner) {}

    void Run(const WaitTexts& texts,
             const std::function<void(const pplx::cancellation_token&)>& exchange) override;

  private:
    // On the GUI thread: a window of the program that nobody sees asks for no wait window.
    bool OwnerHidden() const;

    QPointer<QWidget> m_owner;
};

}  // namespace halden::ui
