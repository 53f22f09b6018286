#pragma once

#include <atomic>
#include <ctime>
#include <optional>
#include <string>

#include "config/ConfigStore.h"
#include "session/Clock.h"
#include "session/Context.h"
#include "support/TestSupport.h"

namespace halden::test {

// A clock that runs with the system's until a test stops it at a time of its choosing.
class TestClock final : public Clock {
  public:
    std::time_t Now() const override;
    void StopAt(std::time_t now) { m_stopped = now; }
    void Advance(std::time_t seconds);
    void Run() { m_stopped = kRunning; }

  private:
    static constexpr std::time_t kRunning = -1;
    std::atomic<std::time_t> m_stopped{kRunning};
};

// The world of one test: a configuration store in a data folder of its own (removed at the end) and a
// clock the test may stop. Hand `context()` to the flow or window under test.
class TestContext {
  public:
    TestContext();
    // The store in `dataFolder`, a folder the test has already: the one its machine settings name, so
    // that the log files land beside the configuration file.
    explicit TestContext(std::string dataFolder);
    TestContext(const TestContext&) = delete;
    TestContext& operator=(const TestContext&) = delete;

    Context context() const { return Context{m_store, m_clock}; }
    operator Context() const { return context(); }  // NOLINT: a test context stands for its context

    const FileConfigStore& store() const { return m_store; }
    TestClock& clock() { return m_clock; }
    const std::string& dataFolder() const { return m_folder; }
    std::string configPath() const { return m_store.Path(); }

    // The record as the file holds it now (the defaults when it cannot be read).
    ConfigRecord Load() const;
    [[nodiscard]] bool Save(const ConfigRecord& record) const { return m_store.Save(record); }

  private:
    std::optional<TempDir> m_own;
    std::string m_folder;
    FileConfigStore m_store;
    TestClock m_clock;
};

}  // namespace halden::test
