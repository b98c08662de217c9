// BIOS call emulation and boot skip.
//
// Guest code calls the BIOS by loading a function number into t1 and jumping
// to physical 0xA0, 0xB0 or 0xC0. With call emulation on, the kernel event
// functions of the B0 table (DeliverEvent 7, OpenEvent 8, CloseEvent 9,
// TestEvent 11, EnableEvent 12, DisableEvent 13) are answered natively on
// the kernel's own event table (address at 0x120, size at 0x124); every other
// call runs the BIOS code. With boot skip on, the BIOS's first call of its
// shell returns at once (v0 = 0), so the disc boots without the intro.
//
// Both work through g_psx_bios_hle_hook, which the dispatcher and the
// interpreter back end call for every BIOS entry (target as a physical
// address); non-zero means handled and execution continues at r31. The hook
// is installed only while either switch is on. Every call through the three
// vectors while it is installed goes to a 16,384-record ring; identical
// consecutive calls (a polling loop) fold into one record with a repeat count.
//
// Emulation thread only; the debug server reads the ring on the same thread.
#pragma once

#include <cstdint>

struct CPUState;

extern int (*g_psx_bios_hle_hook)(CPUState*, uint32_t);

enum : uint32_t {
    PSX_HLE_RING_SIZE = 16384,
    PSX_HLE_ROUTE_BIOS = 0,  // passed to the BIOS code
    PSX_HLE_ROUTE_EMULATED = 1,
    PSX_HLE_ROUTE_SHELL_SKIPPED = 2,
    PSX_HLE_EVENT_HANDLE = 0xF1000000u,  // | EvCB index
};

struct PsxHleRingRecord {
    uint64_t seq;
    uint64_t cycle;  // guest cycle of the first call
    uint64_t cycle_last;  // of the latest repeat
    uint32_t vec;  // 0xA0, 0xB0, 0xC0 or the shell entry
    uint32_t fn;  // t1 (0 for a shell skip)
    uint32_t a0, a1, a2, a3;
    uint32_t ra;
    uint32_t v0;  // result when emulated, else 0
    uint32_t repeat;  // identical consecutive calls folded in (1 when new)
    uint32_t tcb;  // current TCB, 0 when unknown
    uint8_t route;  // PSX_HLE_ROUTE_*
    uint8_t exc;  // 1 inside an interrupt handler
};

// Start-up's inputs to the plan (settings, overridden by PSX_BIOS_HLE and
// PSX_BIOS_HLE_KEEP_INTRO), in this order.
struct PsxBiosHlePlanInput {
    uint32_t hle_wanted;  // "video.bios_hle"
    uint32_t keep_intro;  // "runtime.bios_hle_keep_intro"
    uint32_t fast_boot;  // "video.fast_boot"
    uint32_t has_deliver_anchor;  // the image's deliver_event_ret != 0
    uint32_t has_shell_anchor;  // the image's shell_entry_phys != 0
    uint32_t has_entry_pc;  // the title configuration names an entry PC
};
struct PsxBiosHlePlan {
    uint32_t hle_on;
    uint32_t boot_skip_on;
    uint32_t hle_unavailable;  // wanted, but the image has no DeliverEvent anchor
    uint32_t boot_skip_unavailable;  // wanted, but the image has no shell anchor
};

PsxBiosHlePlan* psx_bios_hle_plan(PsxBiosHlePlan* out, const PsxBiosHlePlanInput* in);
// Applies the plan against the active image's anchors (psx_bios_activate
// calls it with 0, 0) and forgets an earlier shell skip.
void psx_bios_hle_configure(int hle_wanted, int boot_skip_wanted);
uint32_t psx_bios_hle_enabled();
uint32_t psx_bios_hle_boot_skip_enabled();
// 1 while boot skip is on and the title has not started.
int psx_bios_hle_boot_turbo_active();
const char* psx_bios_hle_backend_name();
int bios_hle_dispatch(CPUState* ctx, uint32_t phys_target);
// 1 when the hook certainly leaves this target alone.
int psx_bios_hle_dispatch_quiet(uint32_t target);

// The interpreter's test at every followed transfer while the hook is
// installed: 1 for the three vectors and for the shell entry while its skip
// is still to come (the hook answers nothing else).
extern uint32_t g_psx_bios_hle_shell_pending;  // physical shell entry, 0 = none
inline int psx_bios_hle_may_answer(uint32_t target) {
    const uint32_t p = target & 0x1FFFFFFFu;
    return (p - 0xA0u <= 0x20u && (p & 0xFu) == 0) || (p == g_psx_bios_hle_shell_pending && p != 0);
}

uint64_t psx_hle_ring_seq();
// Null when seq was not written yet or was overwritten.
const PsxHleRingRecord* psx_hle_ring_entry(uint64_t seq);

// The start-up variable override of a switch: -1 unset, else 0 or 1 (on when
// set, non-empty and not starting with "0").
int psx_bios_hle_env_switch(const char* value);

// Test support: empties the ring.
void psx_hle_ring_reset_for_tests();
