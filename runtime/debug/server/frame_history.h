// The per-frame records the debug server keeps: the running frame
// fingerprint and its ring, the frame-history ring with its four RAM
// windows, and the single-frame access record. The store hook feeds the
// fingerprint and the record; the frame pass snapshots and records once a
// frame.
#pragma once

#include <cstdint>

#include "psx_bus_hooks.h"

namespace debug_server_detail {

enum : uint32_t {
    kFpRing = 32768,
    kHistoryFrames = 36000,
    kRecEntries = 400000,
    kWindowBytes = 128,
};
constexpr uint64_t kFpSeed = 0x14650FB0739D0383ull;
constexpr uint64_t kFnvPrime = kPsxFoldPrime;

struct Fingerprint {
    uint64_t wr, pc, wc, ws, mmio, mc, sp, sc, qc;
};
constexpr Fingerprint kFpStart = {kFpSeed, kFpSeed, 0, 0, kFpSeed, 0, kFpSeed, 0, 0};

// The store words of the fingerprint (wr, pc, wc, ws, sp, sc) live here,
// folded at each store (by the hook, or by the bus itself while nothing
// else needs the hook); the register hooks own the other words of
// g_history.fp. fp_current() brings the two together.
extern PsxBusStoreFold g_fp_stores;
inline void fp_note_store(uint32_t addr, uint32_t value, uint32_t store_pc) {
    if (addr >= 0x1F800000u) psx_fold_scratch_store(g_fp_stores, addr, value, store_pc);
    else psx_fold_ram_store(g_fp_stores, addr, value, store_pc);
}
// The fingerprint with every store so far in it.
const Fingerprint& fp_current();
// Back to the start values.
void fp_reset();

struct FingerprintEntry {
    uint32_t frame;
    Fingerprint fp;
    uint64_t cyc;
};

struct FrameRecord {
    uint32_t frame;
    int32_t verify;  // -1 not verified; 0 a failed frame
    int32_t diff_count;
    uint32_t gpr[32];
    uint32_t hi, lo;
    uint32_t sr, cause, epc;
    uint32_t i_stat, i_mask;
    uint16_t disp_x, disp_y, disp_w, disp_h;
    uint8_t disp_disabled;
    uint16_t pad;
    uint16_t sio_stat, sio_ctrl;
    uint32_t dispatch_count;
    uint64_t total_dispatches;
    uint32_t window_addr[4];
    uint8_t window[4][kWindowBytes];
};

enum : uint8_t { kAccRamW = 0, kAccSpW = 1, kAccMmioW = 2, kAccMmioR = 3, kAccRamR = 4 };
struct AccessEntry {
    uint8_t kind;
    uint32_t addr, value, pc, ra;
    uint64_t cyc;
};

struct FrameHistory {
    Fingerprint fp;
    FingerprintEntry* fp_ring;  // kFpRing
    uint32_t fp_head;
    uint64_t fp_total;
    int fp_reset_on_load;
    FrameRecord* frames;  // kHistoryFrames
    uint64_t history_count;
    uint32_t window_addr[4];
    int window_on[4];
    int64_t rec_frame;  // -1 disarmed
    AccessEntry* rec;  // kRecEntries
    uint32_t rec_count, rec_overflow;
    int fmv_quiet;
};
extern FrameHistory g_history;

// Allocates the rings once (a ring that cannot be had stays absent) and
// reads PSX_RECORD_FRAME.
void frame_history_start();
// Appends to the single-frame record when it is armed for this frame.
inline void rec_note(uint8_t kind, uint32_t addr, uint32_t value, uint32_t pc, uint32_t ra, uint64_t cyc,
                     uint64_t frame) {
    FrameHistory& h = g_history;
    if (h.rec_frame < 0 || uint64_t(h.rec_frame) != frame || !h.rec) return;
    if (h.rec_count >= kRecEntries) {
        ++h.rec_overflow;
        return;
    }
    h.rec[h.rec_count++] = {kind, addr, value, pc, ra, cyc};
}

}  // namespace debug_server_detail
