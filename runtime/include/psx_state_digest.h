// The machine-state digest in four 32-bit parts, equal for equal machine
// states: core (CPU registers, cycle counter, timers, main RAM and the
// scratchpad), av (GPU registers, VRAM, SPU RAM), aux (CD-ROM, DMA, MDEC,
// pads and cards) and ext (mod memory, the CD-audio ring). Reading it
// changes nothing in the machine and allocates nothing once warmed up.
#pragma once

#include <cstdint>

struct CPUState;

struct PsxStateDigest {
    uint32_t core, av, aux, ext;
};

// False when `cpu` is null.
bool psx_state_digest(const CPUState* cpu, PsxStateDigest* out);
