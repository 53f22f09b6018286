#pragma once

#include <chrono>
#include <memory>

#include "platform/NamedMutex.h"

namespace halden::platform {

// One instance per user session holds this one for its whole life; the kernel lets go when it ends.
inline constexpr char kInstanceMutexName[] = "22C3A6D0-2A7D-433b-A37A-440F697B3D65";
// Held by an instance while it starts its successor, and taken once by the successor before it starts.
inline constexpr char kRelaunchMutexName[] = "17547595-3128-4503-9BA8-C357B43B16D9";

// How long a relaunching instance waits for another relaunch under way before it gives up.
inline constexpr std::chrono::milliseconds kRelaunchBusyLimit{5000};
// How long a relaunched instance waits for its predecessor to end (its exit sequence included).
inline constexpr std::chrono::seconds kPredecessorLimit{60};

// Starts a new instance of this program with "--Restart" and returns whether it was created. It does not
// end this one: the caller does, and the new instance waits until it has.
bool RestartApplication();

// The relaunched instance's first step: waits (without limit) until its predecessor has finished
// starting it.
void WaitForRelaunch();

// Takes the instance mutex: at once, or for a relaunched instance within `predecessorLimit`, so that the
// old instance's window is gone before the new one shows its first. Null when another instance holds it:
// this one then ends without a word.
std::unique_ptr<NamedMutex> ClaimInstance(bool relaunched,
                                          std::chrono::milliseconds predecessorLimit = kPredecessorLimit);

}  // namespace halden::platform
