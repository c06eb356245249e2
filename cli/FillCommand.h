#pragma once

namespace corvane {

struct Invocation;

// corvane fill N [--data-dir DIR]: types the code of the N-th account (1-10) into the focused window, through the
// running tray copy when there is one.
int fillCommand(const Invocation& invocation);

} // namespace corvane
