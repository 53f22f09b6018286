#include "support/TestContext.h"

namespace halden::test {

std::time_t TestClock::Now() const {
    const std::time_t stopped = m_stopped;
    return stopped == kRunning ? std::time(nullptr) : stopped;
}

void TestClock::Advance(std::time_t seconds) {
    const std::time_t stopped = m_stopped;
    m_stopped = (stopped == kRunning ? std::time(nullptr) : stopped) + seconds;
}

TestContext::TestContext() : m_store(m_folder.path()) {}

ConfigRecord TestContext::Load() const {
    ConfigRecord record;
    (void)m_store.Load(record);  // a missing or unreadable file leaves the defaults, which is the answer
    return record;
}

}  // namespace halden::test
