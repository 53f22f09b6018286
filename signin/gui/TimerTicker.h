#pragma once

#include <QTimer>

#include "session/Ticker.h"

namespace halden {

// A ticker on the Qt event loop of the thread that owns it.
class TimerTicker : public Ticker {
  public:
    void Start(std::chrono::milliseconds period, std::function<void()> tick) override {
        m_timer.disconnect();
        QObject::connect(&m_timer, &QTimer::timeout, std::move(tick));
        m_timer.start(period);
    }
    void Stop() override { m_timer.stop(); }

  private:
    QTimer m_timer;
};

}  // namespace halden
