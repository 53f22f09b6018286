/*
 * Holds actions with their due times in a map guarded by one mutex, and runs them only after
 * releasing it, so an action may itself call Add() or Cancel(). A ticker alternates WaitUntilDue()
 * and RunDue(). An action leaves the map under the lock before it runs, so RunDue() and Close()
 * cannot both run it.
 */
#include "tools/localsvc/ScheduledActions.h"

#include <algorithm>
#include <vector>

namespace halden::localsvc {

ScheduledActions::Id ScheduledActions::Add(Clock::time_point due, Action action) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_closed) {
            const Id id = m_nextId++;
            m_pending.emplace(id, Entry{due, std::move(action)});
            m_changed.notify_all();
            return id;
        }
    }
    // Closed: the action runs on the caller's thread before Add() returns. Ids start at 1, so the
    // returned 0 matches no entry in Cancel().
    action(true);
    return 0;
}

void ScheduledActions::Cancel(Id id) {
    std::lock_guard lock(m_mutex);
    m_pending.erase(id);
}

void ScheduledActions::WaitUntilDue(Clock::time_point limit) {
    std::unique_lock lock(m_mutex);
    // Woken by every Add(): an earlier due time than the one waited for may have arrived.
    for (;;) {
        Clock::time_point wake = limit;
        for (const auto& [id, entry] : m_pending) {
            wake = std::min(wake, entry.due);
        }
        if (m_closed || Clock::now() >= wake) {
            return;
        }
        // The loop recomputes `wake` after each wake-up, which also covers spurious ones and
        // entries cancelled meanwhile.
        m_changed.wait_until(lock, wake);
    }
}

void ScheduledActions::RunDue() {
    std::vector<Action> due;
    {
        std::lock_guard lock(m_mutex);
        const Clock::time_point now = Clock::now();
        // The map is ordered by id, so actions due together run in the order they were added, not
        // by due time.
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            if (it->second.due <= now) {
                due.push_back(std::move(it->second.action));
                it = m_pending.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (Action& action : due) {
        action(false);
    }
}

void ScheduledActions::Close() {
    std::map<Id, Entry> left;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        left.swap(m_pending);
        m_changed.notify_all();
    }
    for (auto& [id, entry] : left) {
        entry.action(true);
    }
}

bool ScheduledActions::closed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
}

}  // namespace halden::localsvc
