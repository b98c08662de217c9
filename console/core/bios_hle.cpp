// BIOS call emulation and boot skip (see psx_bios_hle.h). Emulation needs the
// image's DeliverEvent anchor (where event handlers return to) and boot skip
// its shell entry; an image without them leaves the switch off whatever
// start-up asks.
#include "psx_bios_hle.h"

#include <cstring>

#include "psx_bios.h"
#include "psx_clock.h"
#include "psx_cpu.h"
#include "psx_debug_traces.h"
#include "psx_interp.h"
#include "psx_irq_delivery.h"
#include "psx_memory.h"

// Intercepts guest jumps to the BIOS call vectors and the shell entry, answers some B0 event
// functions directly, and records calls in a ring. The hook returns 1 when it has done the work
// and 0 when the BIOS code must still run. Emulated functions work on the kernel's own event table
// in guest memory, so emulated and real BIOS calls see the same state. psx_bios_hle_configure
// installs the hook from the anchors in psx_bios_image, so it has to run after a back end is
// activated; activation itself turns both switches off.
int (*g_psx_bios_hle_hook)(CPUState*, uint32_t) = nullptr;
// Holds the shell's physical entry address while a skip is still due, and 0 otherwise.
uint32_t g_psx_bios_hle_shell_pending = 0;

namespace {

enum : uint32_t {
    kEvcbBytes = 28,
    kEvcbMax = 4096,
    kStatusFree = 0,
    kStatusDisabled = 0x1000,
    kStatusEnabled = 0x2000,
    kStatusReady = 0x4000,
    kModeCall = 0x1000,
    kModeMark = 0x2000,
    kFoldWindow = 8,
    T1 = 9,
    A0 = 4,
    V0 = 2,
    RA = 31,
};

// The two switches are independent. shell_skipped makes the skip happen once per configure, and
// ring_seq counts records written, not calls, because repeats are folded.
struct HleState {
    uint32_t call_hle_on = 0;
    uint32_t boot_skip_on = 0;
    uint32_t shell_skipped = 0;
    uint64_t ring_seq = 0;
    PsxHleRingRecord ring[PSX_HLE_RING_SIZE];
};
HleState s_hle;

// Current TCB (process control block at 0x108, its first word), read
// uncached; 0 when a pointer is 0 or outside RAM.
bool in_ram(uint32_t a) { return ((a & 0x1FFFFFFFu) >> 23) == 0 && (a & 0x1FFFFFFFu) <= g_psx_ram_mask; }
uint32_t current_tcb(CPUState* c) {
    const uint32_t pcb = c->read_word(0xA0000108u);
    if (pcb == 0 || !in_ram(pcb)) return 0;
    // The pointer is reduced to its physical address and moved to the uncached segment: 0x8000E000
    // is read at 0xA000E000.
    const uint32_t tcb = c->read_word(0xA0000000u | (pcb & 0x1FFFFFFFu));
    return tcb != 0 && in_ram(tcb) ? tcb : 0;
}

struct CallArgs {
    uint32_t fn, a0, a1, a2, a3, ra;
};
CallArgs args_of(const CPUState* c, uint32_t fn) { return {fn, c->r[A0], c->r[5], c->r[6], c->r[7], c->r[RA]}; }

void hle_record(CPUState* c, uint32_t vec, const CallArgs& a, uint32_t v0, uint8_t route) {
    const uint64_t now = psx_get_cycle_count();
    const uint32_t tcb = current_tcb(c);
    const uint8_t exc = psx_get_in_exception() ? 1 : 0;
    // With only 3 records written, the search covers those 3 and never reaches unused slots.
    const uint64_t back = s_hle.ring_seq < kFoldWindow ? s_hle.ring_seq : uint64_t(kFoldWindow);
    for (uint64_t k = 1; k <= back; ++k) {
        // Masking replaces a modulo, so the ring size must be a power of two.
        PsxHleRingRecord& e = s_hle.ring[(s_hle.ring_seq - k) & (PSX_HLE_RING_SIZE - 1)];
        if (e.vec == vec && e.fn == a.fn && e.route == route && e.a0 == a.a0 && e.a1 == a.a1 && e.a2 == a.a2 &&
            e.a3 == a.a3 && e.ra == a.ra && e.v0 == v0 && e.tcb == tcb && e.exc == exc) {
            // A repeat leaves ring_seq and the first cycle alone. A loop that alternates two
            // identical calls thus fills two records with growing counts instead of flushing the
            // ring.
            ++e.repeat;
            e.cycle_last = now;
            return;
        }
    }
    PsxHleRingRecord& e = s_hle.ring[s_hle.ring_seq & (PSX_HLE_RING_SIZE - 1)];
    e = {s_hle.ring_seq, now, now, vec, a.fn, a.a0, a.a1, a.a2, a.a3, a.ra, v0, 1, tcb, route, exc};
    ++s_hle.ring_seq;
}

// The kernel's event table as the call sees it.
struct EvcbTable {
    uint32_t base, n;
    uint32_t at(uint32_t i, uint32_t field) const { return base + i * kEvcbBytes + field; }
};

void deliver_event(CPUState* c, const EvcbTable& t, uint32_t cls, uint32_t spec) {
    const uint32_t ret = psx_bios_image.deliver_event_ret;
    for (uint32_t i = 0; i < t.n; ++i) {
        // The table is read afresh for each entry, so a handler that changes a later entry affects
        // the rest of this pass.
        if (c->read_word(t.at(i, 4)) != kStatusEnabled) continue;
        if (c->read_word(t.at(i, 0)) != cls || c->read_word(t.at(i, 8)) != spec) continue;
        const uint32_t mode = c->read_word(t.at(i, 12));
        if (mode == kModeMark) {
            // A ready entry is no longer enabled, so further deliveries pass over it until
            // function 11 collects it.
            c->write_word(t.at(i, 4), kStatusReady);
        } else if (mode == kModeCall) {
            const uint32_t handler = c->read_word(t.at(i, 16));
            if (handler == 0 || ret == 0) continue;
            // The handler must return to the anchor address, which overwrites the caller's return
            // address. Both it and the execution phase are put back so that nested deliveries
            // unwind correctly.
            const uint32_t saved_ra = c->r[RA];
            const int32_t saved_phase = g_dirty_ram.exec_phase;
            c->r[RA] = ret;
            g_dirty_ram.exec_phase = 3;
            psx_dispatch_call(c, handler, ret);
            g_dirty_ram.exec_phase = saved_phase;
            c->r[RA] = saved_ra;
        }
    }
}

// One emulated B0 function; false for the functions left to the BIOS.
bool emulate_b0(CPUState* c, const EvcbTable& t, uint32_t fn) {
    const uint32_t a0 = c->r[A0], i = a0 & 0xFFFFu;
    uint32_t v0 = 1, cycles = 40;
    switch (fn) {
        case 7:
            deliver_event(c, t, a0, c->r[5]);
            v0 = 0;
            // The cost grows with the table: 16 entries charge 12 * 16 + 36 = 228 cycles.
            cycles = 12 * t.n + 36;
            break;
        case 8: {
            // This stands when no entry is free, with the cost of a full scan. A free entry at k =
            // 3 instead returns the handle base with 3 in it and charges 64 cycles.
            v0 = 0xFFFFFFFFu;
            cycles = 6 * t.n + 40;
            for (uint32_t k = 0; k < t.n; ++k) {
                if (c->read_word(t.at(k, 4)) != kStatusFree) continue;
                c->write_word(t.at(k, 0), a0);
                c->write_word(t.at(k, 8), c->r[5]);
                c->write_word(t.at(k, 12), c->r[6]);
                c->write_word(t.at(k, 16), c->r[7]);
                // A new event starts disabled and receives nothing until function 12 enables it.
                c->write_word(t.at(k, 4), kStatusDisabled);
                v0 = PSX_HLE_EVENT_HANDLE | k;
                cycles = 6 * k + 46;
                break;
            }
            break;
        }
        case 9:
            c->write_word(t.at(i, 4), kStatusFree);
            cycles = 36;
            break;
        case 11:
            v0 = c->read_word(t.at(i, 4)) == kStatusReady ? 1 : 0;
            // Collecting a ready event rearms it, so one delivery is reported once.
            if (v0) c->write_word(t.at(i, 4), kStatusEnabled);
            break;
        case 12:
        case 13:
            // A freed entry must not come back to life through a stale handle; the call still
            // returns 1.
            if (c->read_word(t.at(i, 4)) != kStatusFree)
                c->write_word(t.at(i, 4), fn == 12 ? kStatusEnabled : kStatusDisabled);
            break;
        // Leaves before v0 or the cycle count is touched, so the BIOS starts from the state of the
        // original call.
        default: return false;
    }
    c->r[V0] = v0;
    psx_cpu_charge(cycles);
    return true;
}

int hle_b0(CPUState* c) {
    // Taken before emulation, since a handler may change the argument registers and the record
    // must show the call as made.
    const CallArgs a = args_of(c, c->r[T1]);
    if (!s_hle.call_hle_on) {
        hle_record(c, 0xB0, a, 0, PSX_HLE_ROUTE_BIOS);
        return 0;
    }
    // The second word is the table's size in bytes: 448 gives 16 entries.
    const EvcbTable t = {c->read_word(0xA0000120u), c->read_word(0xA0000124u) / kEvcbBytes};
    // Handles select with their low 16 bits; an index past the table falls
    // back to the BIOS, which answers it as the console would.
    const bool handle_ok = a.fn == 7 || a.fn == 8 || (a.a0 & 0xFFFFu) < t.n;
    // emulate_b0 stands last so that it runs only on a plausible table; the upper bound also
    // limits its scans.
    if (t.base == 0 || t.n < 1 || t.n > kEvcbMax || !handle_ok || !emulate_b0(c, t, a.fn)) {
        hle_record(c, 0xB0, a, 0, PSX_HLE_ROUTE_BIOS);
        return 0;
    }
    hle_record(c, 0xB0, a, c->r[V0], PSX_HLE_ROUTE_EMULATED);
    return 1;
}

}  // namespace

int bios_hle_dispatch(CPUState* c, uint32_t v) {
    if (v == 0xA0 || v == 0xC0) {
        hle_record(c, v, args_of(c, c->r[T1]), 0, PSX_HLE_ROUTE_BIOS);
        return 0;
    }
    if (v == 0xB0) return hle_b0(c);
    const uint32_t shell = psx_bios_image.shell_entry_phys;
    if (shell != 0 && v == shell) {
        // A game may jump to the same address later, so the skip is refused after the first time
        // and once the game has started.
        if (!s_hle.boot_skip_on || s_hle.shell_skipped || fntrace_is_game_started()) return 0;
        s_hle.shell_skipped = 1;
        g_psx_bios_hle_shell_pending = 0;
        c->r[V0] = 0;
        hle_record(c, v, args_of(c, 0), 0, PSX_HLE_ROUTE_SHELL_SKIPPED);
        return 1;
    }
    return 0;
}

PsxBiosHlePlan* psx_bios_hle_plan(PsxBiosHlePlan* out, const PsxBiosHlePlanInput* in) {
    *out = {};
    // Emulation brings the boot skip along unless the intro is kept, and fast boot overrides that.
    // A missing event anchor does not stop the boot skip from being considered.
    if (in->hle_wanted) {
        out->hle_on = in->has_deliver_anchor ? 1 : 0;
        out->hle_unavailable = out->hle_on ? 0 : 1;
        if (in->keep_intro && !in->fast_boot) return out;
    } else if (!in->fast_boot) {
        return out;
    }
    // Without an entry PC the skip is neither switched on nor reported as unavailable.
    if (in->has_entry_pc) {
        out->boot_skip_on = in->has_shell_anchor ? 1 : 0;
        out->boot_skip_unavailable = out->boot_skip_on ? 0 : 1;
    }
    return out;
}

void psx_bios_hle_configure(int h, int s) {
    const bool skip = s && psx_bios_image.shell_entry_phys != 0;
    if (h && psx_bios_image.deliver_event_ret != 0) {
        s_hle.call_hle_on = 1;
        s_hle.boot_skip_on = skip ? 1 : 0;
        g_psx_bios_hle_hook = bios_hle_dispatch;
    } else {
        s_hle.call_hle_on = 0;
        s_hle.boot_skip_on = skip ? 1 : 0;
        // The hook stays installed for the boot skip alone; B0 calls then reach it but are only
        // recorded.
        g_psx_bios_hle_hook = skip ? bios_hle_dispatch : nullptr;
    }
    interp_transfer_watch(INTERP_WATCH_BIOS_HLE, g_psx_bios_hle_hook != nullptr);
    s_hle.shell_skipped = 0;
    g_psx_bios_hle_shell_pending = s_hle.boot_skip_on ? psx_bios_image.shell_entry_phys : 0;
}

uint32_t psx_bios_hle_enabled() { return s_hle.call_hle_on; }

uint32_t psx_bios_hle_boot_skip_enabled() { return s_hle.boot_skip_on; }

// Stays active after the shell was skipped, until the game itself starts.
int psx_bios_hle_boot_turbo_active() { return s_hle.boot_skip_on && !fntrace_is_game_started() ? 1 : 0; }

const char* psx_bios_hle_backend_name() { return s_hle.call_hle_on ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)"; }

// Returns 1 when the hook has nothing to do for this target. Call vectors are not quiet even with
// emulation off, because they are recorded; segment bits are dropped first, so 0x800000B0 counts
// as 0xB0.
int psx_bios_hle_dispatch_quiet(uint32_t target) {
    if (!g_psx_bios_hle_hook) return 1;
    if (g_psx_bios_hle_hook != bios_hle_dispatch) return 0;
    const uint32_t p = target & 0x1FFFFFFFu;
    if (p == 0xA0 || p == 0xB0 || p == 0xC0) return 0;
    return psx_bios_image.shell_entry_phys != 0 && p == psx_bios_image.shell_entry_phys ? 0 : 1;
}

uint64_t psx_hle_ring_seq() { return s_hle.ring_seq; }

const PsxHleRingRecord* psx_hle_ring_entry(uint64_t seq) {
    // Only the newest PSX_HLE_RING_SIZE records remain. The returned pointer is into the live
    // ring, so later calls can change or replace the record.
    if (seq >= s_hle.ring_seq || s_hle.ring_seq - seq > PSX_HLE_RING_SIZE) return nullptr;
    return &s_hle.ring[seq & (PSX_HLE_RING_SIZE - 1)];
}

int psx_bios_hle_env_switch(const char* value) {
    // -1 means not set. Otherwise only the first character counts: "01" gives 0 and "yes" gives 1.
    if (!value) return -1;
    return value[0] != 0 && value[0] != '0' ? 1 : 0;
}

void psx_hle_ring_reset_for_tests() {
    s_hle.ring_seq = 0;
    std::memset(s_hle.ring, 0, sizeof s_hle.ring);
}
