/*
 * Holds one process-wide flag, atomic so that any thread may read it.
 */
#include "ui/ProgramEnd.h"

#include <atomic>

namespace halden::ui {

namespace {
std::atomic<bool> g_ending{false};
}  // namespace

void MarkProgramEnding() {
    g_ending = true;
}

bool ProgramEnding() {
    return g_ending;
}

}  // namespace halden::ui
