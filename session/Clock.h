#pragma once

#include <ctime>

namespace halden {

// The wall clock of the flows: token ages, lock-outs, expiry notices and sign-in times read it here, so
// that a test can stop or move it.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::time_t Now() const = 0;
};

class SystemClock final : public Clock {
  public:
    std::time_t Now() const override { return std::time(nullptr); }
};

}  // namespace halden
