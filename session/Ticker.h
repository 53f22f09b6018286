#pragma once

#include <chrono>
#include <functional>

namespace halden {

// The beat of a flow that counts or polls while a window shows it: the window's timer in the program, the
// test's own hand in tests, so that no test has to sleep through a period. Ticks arrive one at a time on
// the thread that started the ticker.
class Ticker {
  public:
    virtual ~Ticker() = default;

    // Calls `tick` every `period` until Stop; starting again replaces the tick.
    virtual void Start(std::chrono::milliseconds period, std::function<void()> tick) = 0;

    // No tick comes after this; a tick may stop its own ticker.
    virtual void Stop() = 0;
};

}  // namespace halden
