#pragma once

#include <chrono>
#include <functional>
#include <utility>

#include "session/Ticker.h"

namespace halden::test {

// A ticker that ticks when the test says so.
class ManualTicker : public Ticker {
  public:
    void Start(std::chrono::milliseconds period, std::function<void()> tick) override {
        m_period = period;
        m_tick = std::move(tick);
    }
    void Stop() override { m_tick = nullptr; }

    // One tick, as the timer would give it; false when the ticker is stopped.
    bool Fire() {
        if (!m_tick) {
            return false;
        }
        const std::function<void()> tick = m_tick;  // the tick may stop the ticker
        tick();
        return true;
    }

    bool running() const { return static_cast<bool>(m_tick); }
    std::chrono::milliseconds period() const { return m_period; }

  private:
    std::function<void()> m_tick;
    std::chrono::milliseconds m_period{0};
};

}  // namespace halden::test
