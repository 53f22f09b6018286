/*
 * Hands over from one instance to its successor with two mutexes, one held during the starting and
 * one during the running.
 */
#include "platform/Relaunch.h"

#include "platform/Process.h"

namespace halden::platform {

bool RestartApplication() {
    NamedMutex relaunch(kRelaunchMutexName);
    if (!relaunch.TryLock()) {
        // Another relaunch is under way: let it finish, and leave the starting to it.
        if (relaunch.LockFor(kRelaunchBusyLimit)) {
            relaunch.Unlock();
        }
        return false;
    }
    const bool started = StartProcess(OwnExecutable(), {kRestartSwitch});
    relaunch.Unlock();
    return started;
}

void WaitForRelaunch() {
    NamedMutex relaunch(kRelaunchMutexName);
    // Only getting through matters. Keeping the mutex would make the TryLock of a later
    // RestartApplication fail.
    if (relaunch.Lock()) {
        relaunch.Unlock();
    }
}

std::unique_ptr<NamedMutex> ClaimInstance(bool relaunched, std::chrono::milliseconds predecessorLimit) {
    auto instance = std::make_unique<NamedMutex>(kInstanceMutexName);
    // On failure the unlocked mutex object is destroyed with `instance` on return.
    const bool claimed = relaunched ? instance->LockFor(predecessorLimit) : instance->TryLock();
    return claimed ? std::move(instance) : nullptr;
}

}  // namespace halden::platform
