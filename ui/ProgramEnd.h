#pragma once

namespace halden::ui {

// The desktop session is ending (or the process was told to end): whatever a worker still asks for on its
// way out is answered without a window, and no new instance is started. Set once, never cleared.
void MarkProgramEnding();
bool ProgramEnding();

}  // namespace halden::ui
