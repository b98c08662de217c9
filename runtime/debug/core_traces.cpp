// Rings the execution core fills for diagnostics. Nothing here changes guest
// behaviour; the debug server reads these when it exists.
#include "psx_attach.h"
#include "psx_bus_hooks.h"
#include "psx_cdrom.h"
#include "psx_clock.h"
#include "psx_code_tracking.h"
#include "psx_cpu.h"
#include "psx_debug_traces.h"
#include "psx_game_tables.h"

PsxFntraceRecord g_fntrace_ring[128];
uint64_t g_fntrace_count = 0;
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

// The latch turns on: the title's own code runs from here on.
void turn_game_started_on(CPUState* cpu) {
    s_traces.started = 1;
    g_fntrace_latch_armed = 0;
    if (s_traces.ops.entry) s_traces.ops.entry();
    dirty_ram_clear_image_baseline();
    if (s_traces.ops.load) s_traces.ops.load();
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

void fntrace_record(CPUState* ctx, uint32_t address) {
    PsxFntraceRecord& r = g_fntrace_ring[g_fntrace_count & 127u];
    r.address = address;
    r.ra = ctx->r[31];
    r.sp = ctx->r[29];
    r.cycle = psx_get_cycle_count();
    ++g_fntrace_count;
    fntrace_note_transfer(ctx, address);
}

int fntrace_is_game_started() { return s_traces.started; }

void fntrace_set_game_range(uint32_t entry) {
    s_traces.started = 0;
    s_traces.entry_phys = entry & 0x1FFFFFFFu;
    g_fntrace_latch_armed = s_traces.entry_phys != 0;
}

bool fntrace_attach(const PsxGameStartOps* ops) { return psx_ops_attach(s_traces.ops, ops, "game-start operations"); }

void fntrace_maybe_mark_game_started(CPUState* cpu, uint32_t address) {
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
    if (flag && !s_traces.started && s_traces.ops.load) s_traces.ops.load();
    s_traces.started = flag != 0;
    g_fntrace_latch_armed = !s_traces.started && s_traces.entry_phys != 0;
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
