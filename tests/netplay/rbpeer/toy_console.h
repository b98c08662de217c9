// A toy console for the rollback engine's harness: linked in place of the
// runtime and the console, it answers every call the engine makes with a
// machine small enough to run thousands of ticks in seconds. A processor
// context, 2 MiB of RAM and a few device blobs; a tick mixes the pads on its
// ports into RAM and registers; a snapshot is a sectioned image the ring's
// audit reads; a resume is a long jump back into the driver's frame loop.
#pragma once

#include <csetjmp>
#include <cstdint>

#include "psx_net_pad.h"

struct CPUState;

namespace toy {

struct Switches {
    int boot_skew = 0;  // this machine boots one RAM byte apart
    uint32_t fail_save_from = UINT32_MAX;  // images cannot be written from this tick on
    uint32_t bad_pc_from = UINT32_MAX;  // from this tick on no PC is dispatchable
    // The display shows 24-bit colour (a movie plays) after the ticks from
    // media_from through media_to.
    uint32_t media_from = UINT32_MAX, media_to = 0;
    // The drive reads (its debug record says so) over these ticks.
    uint32_t reading_from = UINT32_MAX, reading_to = 0;
};

void boot(const Switches& sw);
CPUState* cpu();
void set_ports(const PsxNetPad pads[2]);
// One tick on the ports' pads.
void step(uint32_t tick);
// Flips one RAM byte, as a fault outside the program would.
void disturb();
// The next image loaded into the machine comes in with that byte flipped:
// a load whose baseline differs from the peer's.
void skew_next_load();
void skew_off();
// The driver's frame loop: a resume jumps here (setjmp returns 1) once armed.
std::jmp_buf& frame_loop();
void arm_resume(bool armed);
uint32_t resumes();

}  // namespace toy
