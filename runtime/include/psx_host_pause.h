// The host pause stack: named reasons the host loop holds the guest for.
//
// Anyone may push a reason ("host" for null; "debug" from the debug server,
// "overlay" from the in-game menu); pops remove the most recent reason
// whoever pushed it. While the depth is above 0 the frame pass runs the
// host-pause loop and the guest does not advance. A refuse probe (installed
// once by start-up) may turn every push down, e.g. while netplay runs.
//
// Emulation thread only.
#pragma once

#include <cstdint>

constexpr int kPsxHostPauseMax = 8;

// 1 when pushed; 0 when the probe refused or 8 reasons are stacked. The
// reason must outlive its place on the stack (static text).
int psx_host_pause_push(const char* reason);
void psx_host_pause_pop();  // nothing when empty
int psx_host_pause_depth();
const char* psx_host_pause_reason();  // the most recent, null when none
// The refuse probe: nonzero refuses the push. A null table removes it.
struct PsxHostPauseOps {
    int (*refuse)(const char* reason);
};
bool psx_host_pause_attach(const PsxHostPauseOps* ops);
void psx_host_pause_reset();  // empty stack, no probe (session start, tests)
