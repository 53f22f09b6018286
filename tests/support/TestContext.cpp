/*
 * Gives a test its own configuration store and a clock whose single atomic value is either a
 * stopped time or the marker kRunning, which sends Now() to the system's clock.
 */
#include "support/TestContext.h"

#include <utility>

namespace halden::test {

std::time_t TestClock::Now() const {
    const std::time_t stopped = m_stopped;
    return stopped == kRunning ? std::time(nullptr) : stopped;
}

void TestClock::Advance(std::time_t seconds) {
    const std::time_t stopped = m_stopped;
    // Advancing a running clock also stops it.
    m_stopped = (stopped == kRunning ? std::time(nullptr) : stopped) + seconds;
}

TestContext::TestContext() : m_own(std::in_place), m_folder(m_own->path()), m_store(m_folder) {}

TestContext::TestContext(std::string dataFolder) : m_folder(std::move(dataFolder)), m_store(m_folder) {}

ConfigRecord TestContext::Load() const {
    ConfigRecord record;
    (void)m_store.Load(record);  // a missing or unreadable file leaves the defaults, which is the answer
    return record;
}

}  // namespace halden::test
