// Digests of the emulated machine: CRC-32s over device state, so two
// machines (or one machine at two times) can be compared without whole
// images. A digest over several pieces is the CRC-32 of their concatenation;
// a fold is the CRC-32 over 32-bit values written little-endian.
//
// Devices that serialise are written into grow-only scratch buffers first;
// a device whose buffer cannot grow digests as 0, which reads as a mismatch.
// No digest changes machine state. Emulation thread only; digests do not
// re-enter one another.
#pragma once

#include <cstddef>
#include <cstdint>

struct CPUState;

struct NetplayCoreDigestParts {
    uint32_t cpu;  // registers, pc, hi/lo, SR/CAUSE/EPC, GTE
    uint32_t clk;  // cycle counter, I_STAT, I_MASK, cycles since vblank, icache tags
    uint32_t timers;  // the three root counters
    uint32_t ram;  // main RAM
    uint32_t dirty;  // the dirty-page bitmap words
    uint32_t mod;  // the title plug-in's own digest (0 when none is registered)
    uint32_t core;  // fold of the above (mod only when registered)
};

struct NetplaySioDigestParts {
    uint32_t part[5];  // registers, pad machine, card machines, pacing, peripherals
};

// Zeroes *out when given, then fills it when cpu is given.
void netplay_core_digest_parts(const CPUState* cpu, NetplayCoreDigestParts* out);
uint32_t netplay_core_digest(const CPUState* cpu);  // 0 for null
uint32_t netplay_master_digest(const CPUState* cpu);  // fold of core and CD-ROM; 0 for null
uint32_t netplay_cdrom_digest();
uint32_t netplay_av_digest();  // GPU snapshot (last 12 bytes cleared) and VRAM
uint32_t netplay_spu_regs_digest();
uint32_t netplay_spu_digest();  // register digest, then SPU RAM
uint32_t netplay_mdec_digest();
uint32_t netplay_aux_digest();  // fold of SPU and MDEC
uint32_t netplay_spad_digest();  // 0 without a scratchpad
uint32_t netplay_dma_digest();
uint32_t netplay_sio_digest();  // the SIO snapshot without its peripheral section
// Fills *out with one CRC per SIO section (all 0 when the ends do not add
// up); with null returns the SIO snapshot size.
uint32_t netplay_sio_digest_parts(NetplaySioDigestParts* out);
uint32_t netplay_baseline_ext_digest();  // fold of aux, CD-ROM, scratchpad, DMA, SIO
// The same two SIO digests of a given snapshot and its section ends: ends
// that do not add up give the whole snapshot's CRC and five zero parts.
struct SioSnapshotSections;
uint32_t netplay_sio_digest_of(const uint8_t* snap, uint32_t bytes, const SioSnapshotSections* ends);
void netplay_sio_parts_of(const uint8_t* snap, uint32_t bytes, const SioSnapshotSections* ends,
                          NetplaySioDigestParts* out);

// The RAM part is kept per 4 KiB page and joined (same result as one CRC
// over all of RAM); this forgets the kept pages.
void netplay_digest_forget_pages();
// The plain CRC-32 of all of main RAM, without the page cache (tests and
// benchmarks compare the two).
uint32_t netplay_ram_crc_plain();

// A title plug-in's own state digest: registering one folds a sixth word
// into the core digest (even when it returns 0). Null unregisters.
void psx_mod_netplay_set_state_digest(uint32_t (*digest)(void));
bool psx_mod_netplay_has_state_digest();
uint32_t psx_mod_netplay_state_digest();
