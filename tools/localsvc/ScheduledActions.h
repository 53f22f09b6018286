#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace halden::localsvc {

// What the service must do later without a thread waiting for it meanwhile: the late answer of a delay
// fault, the end of a request body that is taking too long. The service's ticker runs what is due; Close()
// runs everything left at once, for a service that stops, and so does every Add() after it.
class ScheduledActions {
  public:
    using Clock = std::chrono::steady_clock;
    // `stopping`: run early because the service stops, not because the time came.
    using Action = std::function<void(bool stopping)>;
    using Id = std::uint64_t;

    Id Add(Clock::time_point due, Action action);
    // Forgets an action that has not started; one that has run or is running is left alone.
    void Cancel(Id id);

    // Returns when an action is due, at `limit`, or once closed.
    void WaitUntilDue(Clock::time_point limit);
    void RunDue();
    void Close();
    bool closed() const;

  private:
    struct Entry {
        Clock::time_point due;
        Action action;
    };

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<Id, Entry> m_pending;
    Id m_nextId = 1;
    bool m_closed = false;
};

}  // namespace halden::localsvc
