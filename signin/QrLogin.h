#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "session/Context.h"
#include "session/Ticker.h"

namespace pplx {
class cancellation_token_source;
}

namespace halden {

class CallWaiter;
class UserInterface;

// What the QR login asks of the login dialog, always on the dialog's own thread except Post.
class QrLoginView {
  public:
    virtual ~QrLoginView() = default;

    // The waiting picture: while a code is requested, and in place of a code that cannot be shown.
    virtual void ShowPlaceholder() = 0;

    // A new code to scan, as the PNG image the service sent. False when the picture cannot be decoded.
    virtual bool ShowCode(const std::string& png) = 0;

    // The code has expired: the expired picture with text 165 under it; a click on it asks for Renew.
    virtual void ShowExpired() = 0;

    // The sign-in is stored and saved: the dialog ends with OK.
    virtual void SignedIn() = 0;

    // Runs `step` later on the dialog's thread, never at once; a step that comes after the dialog is gone
    // is dropped. Thread-safe: the poll workers hand their answers back through it.
    virtual void Post(std::function<void()> step) = 0;
};

// The QR-code sign-in of the login dialog. Entering QR mode asks the service for a code under the
// please-wait window and shows it; then every tick sends one poll off the dialog's thread, without the
// wait window, until the service gives a final answer: a confirmed sign-in (stored, the dialog ends), an
// expired code (a click renews it) or a refusal (reported; only leaving and re-entering QR mode asks
// again). A tick that comes while a poll is still out is skipped, so the first final answer is the only
// one. Leaving QR mode, or asking for a new code, cancels the poll in flight; an answer that still comes
// back for a code no longer shown is dropped.
//
// Every call but the constructor's comes on one thread, the dialog's, which must keep its event loop (or
// the test's Post queue) going.
class QrLogin {
  public:
    static constexpr std::chrono::milliseconds kPollPeriod{5000};
    static constexpr std::int32_t kImageSize = 220;

    enum class State {
        kIdle,        // password mode, or QR mode left
        kRequesting,  // the send request is out
        kShowing,     // a code is on display and polled
        kExpired,     // the expired picture waits for a click
        kStopped,     // a refusal or failure was reported; only a new entry asks again
        kSignedIn,
    };

    // `waiter` runs the send request under the please-wait window (none in tests).
    QrLogin(Context context, UserInterface& ui, QrLoginView& view, std::unique_ptr<Ticker> ticker,
            CallWaiter* waiter);
    // Cancels a poll still out and waits for its worker.
    ~QrLogin();

    QrLogin(const QrLogin&) = delete;
    QrLogin& operator=(const QrLogin&) = delete;

    // QR mode chosen: a new code.
    void Enter();
    // Password mode chosen: no more ticks, the poll in flight is cancelled and ends without a word.
    void Leave();
    // A click on the picture: a new code when the shown one has expired. False when it does nothing.
    bool Renew();

    State state() const { return m_state; }
    bool pollInFlight() const { return m_polling; }

  private:
    struct Code {
        std::string qrCodeUUID;
        std::string requestID;
    };
    struct PollAnswer;

    void RequestCode();
    void Tick();
    void OnPollAnswer(std::uint64_t generation, const PollAnswer& answer);
    void Stop(State state);
    void ReplaceCancellation();

    Context m_context;
    UserInterface& m_ui;
    QrLoginView& m_view;
    std::unique_ptr<Ticker> m_ticker;
    CallWaiter* m_waiter;
    std::unique_ptr<pplx::cancellation_token_source> m_cancel;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);  // posted steps check it still stands
    State m_state = State::kIdle;
    Code m_code;
    std::uint64_t m_generation = 0;  // one more for each code asked for and each leave
    bool m_polling = false;
    std::thread m_poll;
};

}  // namespace halden
