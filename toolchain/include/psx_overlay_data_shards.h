// Data shards: one call of a guest function kept as a pure transformation
// (the bytes it read before writing them, its four arguments, the bytes it
// left written, the caller-saved registers it returned with and the guest
// cycles it took) and replayed when the same function is entered again with
// the same arguments and input bytes. Translated code reaches it through the
// two entry hooks; the memory notes feed a capture while one is armed.
// Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "psx_cpu.h"

// Offsets over RAM (0 to 0x7FFFFF, physical) and the scratchpad (0x800000 on).
constexpr uint32_t kDsSpace = 0x800400u;
constexpr uint32_t kDsBudget = 0x400000u;  // distinct bytes one capture may touch

struct DsShard {
    uint32_t key = 0;
    uint32_t args[4] = {};
    uint32_t in_crc = 0;
    std::vector<std::pair<uint32_t, uint32_t>> in_ranges, out_ranges;
    std::vector<uint8_t> in_bytes, out_bytes;
    uint32_t regs[19] = {};  // r1-r15, r24, r25, HI, LO
    uint64_t cycles = 0;
    uint32_t replays = 0;
};

// g_ds_recording (the bus's) is set while a capture is armed and not
// poisoned: the bus then hands every access to the notes.

// The store folder <cache>/<game>/datashards, made now; the bus's notes
// attached.
void ds_init(const std::string& cache_root, const std::string& game_id);
void ds_set_enabled(bool on);

// 1 when the call was replayed (cpu->pc is the return address), 0 when the
// function runs (a capture may have been armed).
int psx_datashard_enter(CPUState* cpu, uint32_t key);
// At the function's return: an armed, unpoisoned capture of this frame
// becomes a shard, kept and written to the store.
void psx_datashard_ret(CPUState* cpu);

// What the armed function does (addresses as the guest gives them); a load
// or store of a device register poisons the capture.
void ds_note_read(uint32_t addr, uint32_t count);
void ds_note_write(uint32_t addr, uint32_t count);
void ds_note_dma_write();
void ds_note_thread_switch();

// A .dss file's shard; false (with why) when the file is short, foreign or
// names ranges outside the space. Counts are checked against the size before
// anything is allocated.
bool ds_parse(const uint8_t* data, size_t size, DsShard* out, std::string* why);
std::vector<uint8_t> ds_serialise(const DsShard& s);

// The statistics as JSON members (no braces); the length written.
int ds_stats_json(char* buf, size_t size);
// Forgets every shard, capture and count (tests).
void ds_reset();
