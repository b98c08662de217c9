// The demo disc booted in this process on the project's ROM and run a given
// number of frames, with a hook at every vertical blank.
#pragma once

#include <cstdint>

namespace rbtest {

// Powers the console on with the demo disc (no cards). False when the
// fixtures are not built.
bool boot_demo();
// Runs until `frames` vertical blanks have passed (the hook runs at each).
void run_frames(uint32_t frames, void (*at_vblank)() = nullptr);
uint32_t frames_seen();
void shutdown_demo();

}  // namespace rbtest
