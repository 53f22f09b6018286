#pragma once

#include <atomic>
#include <chrono>
#include <ctime>

namespace halden::localsvc {

// The service's idea of the time: the system clock plus an offset that the control interface shifts, so
// that tests see tokens, codes and lock-outs expire without waiting.
class ServiceClock {
  public:
    std::chrono::system_clock::time_point now() const {
        return std::chrono::system_clock::now() + std::chrono::seconds(m_offset.load());
    }
    std::time_t nowSeconds() const { return std::chrono::system_clock::to_time_t(now()); }
    void shift(std::chrono::seconds by) { m_offset += by.count(); }
    void reset() { m_offset = 0; }

  private:
    std::atomic<long long> m_offset{0};
};

}  // namespace halden::localsvc
