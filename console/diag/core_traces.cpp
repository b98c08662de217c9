// Rings the execution core fills for diagnostics. Nothing here changes guest
// behaviour; the debug server reads these when it exists.
#include <cctype>
#include <cstdlib>

#include "psx_attach.h"
#include "psx_bus_hooks.h"
#include "psx_cdrom.h"
#include "psx_clock.h"
#include "psx_code_tracking.h"
#include "psx_cpu.h"
#include "psx_debug_traces.h"
#include "psx_game_tables.h"
#include "psx_host_options.h"
#include "psx_interp.h"
#include "psx_interp_probes.h"
#include "psx_le.h"
#include "psx_memory.h"
#include "psx_mod_hooks.h"

PsxDispTailRecord g_disp_tail[PSX_DISP_TAIL];
uint64_t g_disp_tail_seq = 0;
PsxSpdomRecord g_spdom_ring[PSX_SPDOM_RING];
uint64_t g_spdom_seq = 0;
PsxFntraceRecord* g_fntrace_ring = nullptr;
uint64_t g_fntrace_seq = 0;
int g_fntrace_calls_armed = 0;
int g_fntrace_latch_armed = 0;
PsxSegmentMissRecord g_segment_miss_ring[4096];
uint64_t g_segment_miss_seq = 0;
PsxUnknownDispatchRecord g_unknown_dispatch_ring[65536];
uint64_t g_unknown_dispatch_seq = 0;

namespace {

struct AddrCount {
    uint32_t address;
    uint32_t count;
};

// The game-started latch and the address counts behind the two miss rings
// (the rings themselves are external: the debug server reads them).
struct TraceState {
    int started = 0;
    uint32_t entry_phys = 0;  // 0: no title entry known, the latch stays off
    PsxGameStartOps ops = {};
    AddrCount segment_miss_table[1024] = {};
    AddrCount unknown_table[1024] = {};
    uint32_t unknown_distinct = 0;
};
TraceState s_traces;

// The function trace's arming; the ring itself is external (the debug
// server reads it).
struct FntraceState {
    uint32_t targets[32] = {};
    uint32_t count = 0;
    int record_all = 0;
    int env_all = -1;  // PSX_FNTRACE_ALL, read at the first dispatch
    PsxExecWatchOps watch = {};  // attached while an execution watch is armed
    PsxParityDispatchOps parity = {};  // attached while the parity trace is armed
    PsxXlateDispatchOps xlate = {};  // attached while text translation is on
    uint32_t prev_sp = 0;
};
FntraceState s_fn;

bool fntrace_ring_ready() {
    // calloc: the pages stay untouched until records reach them.
    if (!g_fntrace_ring)
        g_fntrace_ring = static_cast<PsxFntraceRecord*>(std::calloc(PSX_FNTRACE_RING, sizeof(PsxFntraceRecord)));
    return g_fntrace_ring != nullptr;
}

void fntrace_update_armed() {
    g_fntrace_calls_armed = (s_fn.count || s_fn.record_all || s_fn.env_all == 1 || s_fn.watch.dispatch ||
                             s_fn.xlate.dispatch || g_parity_trace_armed)
                                ? 1
                                : 0;
    interp_transfer_watch(INTERP_WATCH_CALLS, g_fntrace_calls_armed != 0);
}

bool env_on(const char* name) {
    const char* v = psx_host_option(name);
    return v && *v && *v != '0';
}

// The guest's current thread control block: the word at 0x108 points at the
// table whose first word is the running TCB (0 when none is set up).
uint32_t guest_current_tcb() {
    if (!g_psx_ram) return 0;
    const uint32_t table = psx_le32(g_psx_ram + 0x108);
    if (!table) return 0;
    const uint32_t phys = table & 0x1FFFFFFFu;
    if (phys + 4 > g_psx_ram_size) return 0;
    return psx_le32(g_psx_ram + phys);
}

// The block loop notes every transfer while the latch is armed: until the
// title's entry is reached, and while a mod plan waits for its entry.
void update_latch() {
    const bool on = (!s_traces.started && s_traces.entry_phys != 0) || psx_mod_watched_entry() != 0;
    g_fntrace_latch_armed = on ? 1 : 0;
    interp_transfer_watch(INTERP_WATCH_LATCH, on);
}

// The latch turns on: the title's own code runs from here on.
void turn_game_started_on(CPUState* cpu) {
    s_traces.started = 1;
    update_latch();
    if (s_traces.ops.entry) s_traces.ops.entry();
    dirty_ram_clear_image_baseline();
    dirty_ram_pc_table_game_load();
    cdrom_notify_game_started();
}

// Open-addressed count; a full neighbourhood drops the count.
bool count_address(AddrCount* table, uint32_t address) {
    uint32_t h = (address * 0x9E3779B1u) & 1023u;
    for (uint32_t i = 0; i < 16; ++i) {
        AddrCount& e = table[(h + i) & 1023u];
        if (e.count && e.address == address) {
            ++e.count;
            return false;
        }
        if (e.count == 0) {
            e.address = address;
            e.count = 1;
            return true;
        }
    }
    return false;
}

}  // namespace

void fntrace_refresh_armed() { fntrace_update_armed(); }

void fntrace_record(CPUState* ctx, uint32_t address) {
    const uint64_t cycle = psx_get_cycle_count();
    const uint32_t sp = ctx->r[29];
    g_disp_tail[g_disp_tail_seq & (PSX_DISP_TAIL - 1)] = {cycle,     address,  ctx->r[31], sp, uint32_t(s_frame_count),
                                                          ctx->r[4], ctx->r[5]};
    ++g_disp_tail_seq;
    if ((s_fn.prev_sp ^ sp) > 0xFFFFu) {
        if (s_fn.prev_sp) {
            g_spdom_ring[g_spdom_seq & (PSX_SPDOM_RING - 1)] = {
                g_spdom_seq, cycle,      s_fn.prev_sp,        sp,
                address,     ctx->r[31], guest_current_tcb(), uint32_t(s_frame_count)};
            ++g_spdom_seq;
        }
        s_fn.prev_sp = sp;
    }
    fntrace_note_transfer(ctx, address);
    if (__builtin_expect(s_fn.parity.dispatch != nullptr, 0)) s_fn.parity.dispatch(ctx, address);

    // A jump into the exception vector page (or to 0) freezes the
    // instruction log; that dispatch is still logged, later ones are not.
    const int was_frozen = g_insn_log_frozen;
    if ((address & 0x1FFFFFFFu) < 0x40u) g_insn_log_frozen = 1;
    if (__builtin_expect(s_fn.env_all < 0, 0)) {
        s_fn.env_all = env_on("PSX_FNTRACE_ALL") && fntrace_ring_ready() ? 1 : 0;
        fntrace_update_armed();
    }
    if (!g_fntrace_calls_armed) return;
    // Attached only while translation is on, and then calls are armed.
    if (s_fn.xlate.dispatch) s_fn.xlate.dispatch(ctx, address);
    if (s_fn.watch.dispatch) s_fn.watch.dispatch(address, ctx);
    if (!s_fn.record_all && s_fn.env_all != 1) {
        bool hit = false;
        for (uint32_t i = 0; i < s_fn.count && !hit; ++i) hit = s_fn.targets[i] == address;
        if (!hit) return;
    }
    if (was_frozen || !g_fntrace_ring) return;
    g_fntrace_ring[g_fntrace_seq & (PSX_FNTRACE_RING - 1)] = {
        uint32_t(s_frame_count), address, ctx->r[31], ctx->r[4], ctx->r[5], ctx->r[6], ctx->r[7], ctx->r[19], sp};
    ++g_fntrace_seq;
}

bool fntrace_arm(uint32_t address) {
    if (address == 0) {
        fntrace_arm_clear();
        return true;
    }
    if (!fntrace_ring_ready()) return false;
    if (address == 0xFFFFFFFFu) {
        s_fn.record_all = 1;
    } else {
        bool known = false;
        for (uint32_t i = 0; i < s_fn.count && !known; ++i) known = s_fn.targets[i] == address;
        if (!known && s_fn.count < 32) s_fn.targets[s_fn.count++] = address;
    }
    fntrace_update_armed();
    return true;
}

void fntrace_arm_clear() {
    s_fn.count = 0;
    s_fn.record_all = 0;
    fntrace_update_armed();
}

uint32_t fntrace_arm_count() { return s_fn.count; }
uint32_t fntrace_arm_get(uint32_t index) { return index < s_fn.count ? s_fn.targets[index] : 0; }
int fntrace_record_all() { return s_fn.record_all; }
void fntrace_clear() { g_fntrace_seq = 0; }

void fntrace_arm_from_env(const char* name) {
    const char* p = name ? psx_host_option(name) : nullptr;
    if (!p) return;
    auto sep = [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',' || c == ';'; };
    while (*p) {
        while (*p && sep(*p)) ++p;
        if (!*p) break;
        if (std::toupper((unsigned char)p[0]) == 'A' && std::toupper((unsigned char)p[1]) == 'L' &&
            std::toupper((unsigned char)p[2]) == 'L' && (!p[3] || sep(p[3]))) {
            fntrace_arm(0xFFFFFFFFu);
            p += 3;
            continue;
        }
        char* end = nullptr;
        const unsigned long long v = std::strtoull(p, &end, 0);
        if (end == p) {
            while (*p && !sep(*p)) ++p;
            continue;
        }
        p = end;
        fntrace_arm(uint32_t(v));  // -1 reads as all ones: record-all
    }
}

bool fntrace_attach_xlate(const PsxXlateDispatchOps* ops) {
    const bool ok = psx_ops_attach(s_fn.xlate, ops, "dispatch: text translation");
    fntrace_update_armed();
    return ok;
}

bool fntrace_attach_exec_watch(const PsxExecWatchOps* ops) {
    const bool ok = psx_ops_attach(s_fn.watch, ops, "dispatch: execution watch");
    fntrace_update_armed();
    return ok;
}

bool fntrace_attach_parity(const PsxParityDispatchOps* ops) {
    return psx_ops_attach(s_fn.parity, ops, "dispatch: parity trace");
}

void fntrace_parity_yield(CPUState* ctx, uint32_t pc, uint32_t target_tcb) {
    if (s_fn.parity.yield) s_fn.parity.yield(ctx, pc, target_tcb);
}

void fntrace_reset_for_tests() {
    s_fn = FntraceState{};
    g_disp_tail_seq = g_spdom_seq = g_fntrace_seq = 0;
    fntrace_update_armed();
}

int fntrace_is_game_started() { return s_traces.started; }

void fntrace_set_game_range(uint32_t entry) {
    s_traces.started = 0;
    s_traces.entry_phys = entry & 0x1FFFFFFFu;
    update_latch();
}

bool fntrace_attach(const PsxGameStartOps* ops) { return psx_ops_attach(s_traces.ops, ops, "game-start operations"); }

void fntrace_refresh_latch() { update_latch(); }

void fntrace_maybe_mark_game_started(CPUState* cpu, uint32_t address) {
    if (psx_mod_watched_entry()) psx_mod_note_transfer(address);
    if (s_traces.started || !s_traces.entry_phys) return;
    const bool entry = (address & 0x1FFFFFFFu) == s_traces.entry_phys;
    if (!entry &&
        !(dirty_ram_text_image_registered() && psx_game_address_in_text(address) && psx_game_text_native_ok(address)))
        return;
    turn_game_started_on(cpu);
}

void fntrace_mark_game_started(CPUState* cpu) {
    if (!s_traces.started) turn_game_started_on(cpu);
}

void fntrace_restore_game_started(int flag) {
    // A state taken after the title started: the interpreter's game tables
    // come back, but this is no game entry (the phase report stays silent).
    if (flag && !s_traces.started) dirty_ram_pc_table_game_load();
    s_traces.started = flag != 0;
    update_latch();
}

void psx_segment_miss_record_kind(uint32_t address, uint32_t expected, uint32_t ra, uint32_t sp, uint32_t frame,
                                  uint32_t kind) {
    PsxSegmentMissRecord& r = g_segment_miss_ring[g_segment_miss_seq & 4095u];
    r = {(uint32_t)g_segment_miss_seq, address, expected, ra, sp, frame, kind};
    ++g_segment_miss_seq;
    count_address(s_traces.segment_miss_table, address);
}

void psx_unknown_dispatch_record(uint32_t target, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1) {
    PsxUnknownDispatchRecord& r = g_unknown_dispatch_ring[g_unknown_dispatch_seq & 65535u];
    r = {(uint32_t)g_unknown_dispatch_seq, target, phys, ra, a0, a1, (uint32_t)s_frame_count};
    ++g_unknown_dispatch_seq;
    if (count_address(s_traces.unknown_table, phys)) ++s_traces.unknown_distinct;
}

uint32_t psx_unknown_dispatch_distinct() { return s_traces.unknown_distinct; }
