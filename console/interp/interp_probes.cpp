// Interpreter probes and reports (see psx_interp_probes.h).
#include "psx_host_options.h"
#include "psx_interp_probes.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx_clock.h"
#include "psx_debug.h"
#include "psx_debug_traces.h"
#include "psx_dispatch.h"
#include "psx_irq.h"
#include "psx_irq_delivery.h"

// Keeps the counters and record rings behind several diagnostics and writes them out as JSON text.
// Note functions take an event from the running interpreter, stamp it with frame and cycle and
// store it in a fixed ring, overwriting the oldest record; the report functions read those rings
// back through a sequence number that says both how many records exist and where the next goes.
// Text is built through one bounded append helper, whose position turns negative on overflow and
// stays so. The interpreter report instead works on tables its caller hands in, and splits them at
// the moment the game started, which the preload functions must have recorded beforehand.
PsxInterpTitleSites g_interp_title_sites = {};
// 0xFFFFFFFF in frame stands for no frame noted yet. psx_site_note tests for it, since a plain
// zero would be taken for the real frame 0.
PsxSiteRecord g_site_reentry = {.frame = 0xFFFFFFFFu};
PsxSiteRecord g_site_dispatch_entry = {.frame = 0xFFFFFFFFu};
PsxSiteRecord g_site_dispatch_other = {.frame = 0xFFFFFFFFu};

// Each ring goes with a running count that is not wrapped: count % size is the next slot to write,
// and the smaller of count and size is how many slots hold records.
PsxXprobeSummary g_xsum[PSX_XSUM_RING];
uint64_t g_xsum_seq = 0;
PsxXprobeDetail g_xdet[PSX_XDET_RING];
uint64_t g_xdet_seq = 0;
// A frame or stack limit of zero or less is off. The warmup is the first frame number at which the
// probe may trip, and the last flag marks that the host options for these three have been looked
// up.
int32_t g_xprobe_frame_trip = 0, g_xprobe_stk_kb = 0, g_xprobe_warmup = 0;
int32_t g_xprobe_env_done = 0;

// Watched code range, low end included and high end excluded. The ring's 64 slots must stay a
// power of two, because slots are picked with & 63.
uint32_t g_callret_lo = 0, g_callret_hi = 0;
PsxCallRetRecord g_callret_ring[64];
uint64_t g_callret_seq = 0;

// One record, not a ring: each marker overwrites the one before, and the sequence number tells a
// reader that it changed.
PsxInsnLogRecord g_dirty_ram_insn_log = {};
uint64_t g_dirty_ram_insn_log_seq = 0;
int32_t g_insn_log_frozen = 0;
uint32_t g_insn_freeze_addr = 0, g_insn_freeze_nth = 0, g_insn_freeze_count = 0;

PsxInterpPreload s_pc_table_preload = {};

namespace {

constexpr int kMaxWatch = 32;

// State of the boundary probe. The fields from frame to first_cycle start over with each new frame
// that has a watched crossing; the watch list and the first-depth fields outlive frames until a
// reset.
struct XprobeState {
    uint32_t watch[kMaxWatch];
    int32_t watch_n;
    int32_t watch_env_done;
    // A latch: once set, no further crossing halts until the probe is armed again or reset.
    int32_t tripped;
    // The frame being accumulated.
    uint32_t frame;  // 0xFFFFFFFF none
    uint32_t crossings, entry_hits;
    int32_t max_depth;
    uint32_t max_stack_kb;
    uint64_t first_cycle;
    // Set at the first watched crossing with a mixed depth above zero, so the two fields below
    // keep that first sighting and are not overwritten by later ones.
    int32_t depth_seen;
    uint32_t first_depth_frame;
    uint64_t first_depth_cycle;
};
XprobeState s_xp = {.frame = 0xFFFFFFFFu};
PsxInterpTitleProfile s_title_profile;

uint32_t frame_now() { return (uint32_t)s_frame_count; }

// Compares physical addresses, so the segment a caller uses does not matter: 0x80012340 and
// 0xA0012340 both match an entry stored as 0x00012340. The list must hold masked values, as
// parse_watch stores them.
bool watched(uint32_t target) {
    const uint32_t t = target & 0x1FFFFFFFu;
    for (int32_t i = 0; i < s_xp.watch_n; ++i)
        if (s_xp.watch[i] == t) return true;
    return false;
}

// Replaces the whole list; null or empty text clears it. Base 0 lets strtoul take hex, octal or
// decimal. "0x80010000, 4096;x 5" leaves two entries, 0x00010000 and 0x00001000, since reading
// ends at the first thing that is no number. Entries past kMaxWatch are dropped.
void parse_watch(const char* text) {
    s_xp.watch_n = 0;
    if (!text) return;
    const char* p = text;
    while (s_xp.watch_n < kMaxWatch) {
        while (*p == ' ' || *p == '\t' || *p == ',' || *p == ';') ++p;
        if (*p == 0) break;
        char* end = nullptr;
        const unsigned long v = std::strtoul(p, &end, 0);
        // strtoul leaves end at p when it finds no digits. Without this exit p would stop
        // advancing and the rest of the list would fill with zeros.
        if (end == p) break;
        s_xp.watch[s_xp.watch_n++] = (uint32_t)v & 0x1FFFFFFFu;
        p = end;
    }
}

// PSX_XPROBE_WATCH names the first targets, until a client sets its own;
// read at the first crossing or listing.
void watch_from_env() {
    // The flag is set whether or not the option exists, so the lookup happens once and a list set
    // by a client is not replaced later.
    if (s_xp.watch_env_done) return;
    s_xp.watch_env_done = 1;
    parse_watch(psx_host_option("PSX_XPROBE_WATCH"));
}

// An unset or empty option leaves the current value alone. The base is fixed at 10, so "0x10"
// reads as 0, which switches a limit off.
void read_env_int(const char* name, int32_t* out) {
    const char* v = psx_host_option(name);
    if (v && *v) *out = (int32_t)std::strtol(v, nullptr, 10);
}

// Copies the running frame's totals without clearing them, so it can also serve for a snapshot in
// mid-frame. The cycle field runs from the frame's first watched crossing to now; when the next
// frame's first crossing closes it, that includes the gap between them.
void push_summary(uint64_t now) {
    PsxXprobeSummary& s = g_xsum[g_xsum_seq % PSX_XSUM_RING];
    s = {s_xp.frame, s_xp.crossings, s_xp.entry_hits, s_xp.max_depth, s_xp.max_stack_kb, now - s_xp.first_cycle};
    ++g_xsum_seq;
}

// Estimates the host stack in use from the address of a local, assuming a stack that grows
// downward. It is in whole KiB, so 5000 bytes give 4, and a base at or below the current address
// gives 0 instead of a wrapped difference.
uint32_t host_stack_kb() {
    char here;
    const uintptr_t base = interp_host_stack_base(), cur = (uintptr_t)&here;
    return cur < base ? (uint32_t)((base - cur) >> 10) : 0;
}

const char* op_name(uint8_t kind) {
    static const char* const names[] = {"JAL", "JALR", "JR", "J", "DD", "BR", "RES"};
    return kind < 7 ? names[kind] : "?";
}

// Appends one record as a JSON object. The closing brace is written separately so that the two
// interrupt fields can go in before it when irq is set.
int32_t put_detail(char* buf, int32_t size, int32_t* pos, const PsxXprobeDetail& d, bool irq, bool comma) {
    put(buf, size, pos,
        "%s\n      {\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\","
        "\"ds\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u",
        comma ? "," : "", d.frame, (unsigned long long)d.cycle, op_name(d.kind), (unsigned)d.side, d.source, d.target,
        d.data, d.sp, d.ra, (unsigned)d.depth, d.stack_kb);
    if (irq) put(buf, size, pos, ",\"ist\":\"0x%X\",\"imk\":\"0x%X\"", d.i_stat, d.i_mask);
    return put(buf, size, pos, "}");
}

// Room remaining for the list loops. A failed position counts as no room, so those loops end
// instead of formatting records that cannot be stored.
inline int32_t left(int32_t size, int32_t pos) { return pos < 0 ? 0 : size - pos; }

const char* place_name(int p) { return p == 0 ? "kernel" : p == 1 ? "text" : "overlay"; }

// The kernel test comes first and so wins where ranges overlap; whatever is in neither range
// counts as overlay, ROM addresses included. Only pc is masked, so the bounds must be given as
// physical addresses. The result indexes the per-place arrays.
int place_of(uint32_t pc, uint32_t kernel_end, uint32_t text_lo, uint32_t text_hi) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    if (p < kernel_end) return 0;
    if (p >= text_lo && p < text_hi) return 1;
    return 2;
}

// The five values are taken by position, so the counter array must keep this order: blocks,
// instructions, aborts, guard yields, native handoffs.
void put_counters(char* buf, int32_t size, int32_t* pos, const char* name, const uint64_t* v, bool last) {
    put(buf, size, pos,
        "    \"%s\": {\"blocks_run\": %llu, \"insns_run\": %llu, \"aborts\": %llu, \"guard_yields\": %llu, "
        "\"native_handoffs\": %llu}%s\n",
        name, (unsigned long long)v[0], (unsigned long long)v[1], (unsigned long long)v[2], (unsigned long long)v[3],
        (unsigned long long)v[4], last ? "" : ",");
}

void put_misses(char* buf, int32_t size, int32_t* pos, const uint64_t* v) {
    put(buf, size, pos, "{");
    for (uint32_t i = 0; i < PSX_MISS_REASONS; ++i)
        put(buf, size, pos, "%s\"%s\": %llu", i ? ", " : "", psx_interp_miss_reason_name(i), (unsigned long long)v[i]);
    put(buf, size, pos, "}");
}

void put_miss_block(char* buf, int32_t size, int32_t* pos, const char* name, const uint64_t* above,
                    const uint64_t* kernel, bool last) {
    put(buf, size, pos, "    \"%s\": {\"above_kernel\": ", name);
    put_misses(buf, size, pos, above);
    put(buf, size, pos, ", \"kernel\": ");
    put_misses(buf, size, pos, kernel);
    put(buf, size, pos, "}%s\n", last ? "" : ",");
}

void put_places(char* buf, int32_t size, int32_t* pos, const uint32_t* addresses, const uint64_t* hits,
                const uint64_t* entries) {
    put(buf, size, pos, "{");
    for (int p = 0; p < PSX_INTERP_PLACES; ++p)
        put(buf, size, pos, "%s\"%s\": {\"addresses\": %u, \"hits\": %llu, \"entries\": %llu}", p ? ", " : "",
            place_name(p), addresses[p], (unsigned long long)hits[p], (unsigned long long)entries[p]);
    put(buf, size, pos, "}");
}

}  // namespace

// ---- site records ----------------------------------------------------------

void psx_site_note(PsxSiteRecord* r, uint32_t f) {
    // Counts notes per frame. Notes at frames 10, 10, 10 and 12 give a count of 3, then push {10,
    // 3} to the history, raise the maximum to 3 if it was lower, and restart at 1 for frame 12.
    // The frame under way is thus in neither the history nor the maximum until a later frame is
    // noted.
    if (f == r->frame) {
        ++r->count;
        return;
    }
    if (r->frame != 0xFFFFFFFFu) {
        // The cycle stored is that of the note which opened the next frame, not of the last note
        // in the finished one. The history holds 32 entries, oldest overwritten first.
        r->history[r->history_count & 31u] = {r->frame, r->count, psx_get_cycle_count()};
        ++r->history_count;
        if (r->count > r->max_per_frame) r->max_per_frame = r->count;
    }
    r->count = 1;
    r->frame = f;
}

void psx_site_reset(PsxSiteRecord* r) {
    *r = {};
    // With frame left at zero, a first note in frame 5 would push a history entry for a frame 0
    // that had no notes.
    r->frame = 0xFFFFFFFFu;
}

// Writes one member of a larger JSON object, ending in a comma, so the caller must put another
// member after it. Returns the length, or -1 on bad arguments or when the text does not fit.
int32_t site_json(char* buf, int32_t size, const char* name, const PsxSiteRecord* r) {
    int32_t pos = 0;
    if (!buf || size < 1 || !name || !r) return -1;
    buf[0] = 0;
    put(buf, size, &pos, "  \"%s\": {\"max_per_frame\":%u,\"cur_frame\":%u,\"cur_count\":%u,\"history\":[", name,
        r->max_per_frame, r->frame, r->count);
    const uint64_t n = r->history_count < 32 ? r->history_count : 32;
    // Goes from oldest to newest: with 40 entries noted, n is 32 and reading starts at slot 8.
    // Stopping while 96 bytes remain leaves room for the entry and the closing text, so a small
    // buffer shortens the history instead of failing.
    for (uint64_t i = 0; i < n && left(size, pos) >= 96; ++i) {
        const PsxSiteHistory& h = r->history[(r->history_count - n + i) & 31u];
        put(buf, size, &pos, "%s{\"f\":%u,\"n\":%u,\"cyc\":%llu}", i ? "," : "", h.frame, h.count,
            (unsigned long long)h.cycle);
    }
    return put(buf, size, &pos, "]},\n");
}

void psx_interp_set_title_profile(const PsxInterpTitleProfile* profile) {
    // Null switches the profile off. The entry and other addresses are kept a second time in the
    // global beside the on flag, where the crossing note tests them directly.
    s_title_profile = profile ? *profile : PsxInterpTitleProfile{};
    g_interp_title_sites = {s_title_profile.entry, s_title_profile.other, profile != nullptr};
}

const PsxInterpTitleProfile* psx_interp_title_profile() { return g_interp_title_sites.on ? &s_title_profile : nullptr; }

int32_t dirty_ram_title_sites_json(char* buf, int32_t size) {
    if (!buf || size < 1) return -1;
    buf[0] = 0;
    const PsxInterpTitleProfile* t = psx_interp_title_profile();
    // No profile is not an error: the result is an empty string and length 0, which callers can
    // tell from the -1 of a failure.
    if (!t) return 0;
    char names[3][32];
    std::snprintf(names[0], sizeof names[0], "reentry_interp_%08X", t->entry);
    std::snprintf(names[1], sizeof names[1], "dispatch_%08X", t->entry);
    std::snprintf(names[2], sizeof names[2], "dispatch_%08X", t->other);
    const PsxSiteRecord* recs[3] = {&g_site_reentry, &g_site_dispatch_entry, &g_site_dispatch_other};
    int32_t total = 0;
    for (int i = 0; i < 3; ++i) {
        // Each fragment starts on the terminator of the one before, so the three join into one
        // string.
        const int32_t n = site_json(buf + total, size - total, names[i], recs[i]);
        if (n < 0) return -1;
        total += n;
    }
    return total;
}

// ---- boundary probe --------------------------------------------------------

void dirty_ram_xprobe_arm(int32_t frame_trip, int32_t stack_kb, int32_t warmup) {
    // Clearing the latch lets a probe that has already tripped fire again under the new limits.
    s_xp.tripped = 0;
    g_xprobe_frame_trip = frame_trip;
    g_xprobe_stk_kb = stack_kb;
    g_xprobe_warmup = warmup;
}

void dirty_ram_xprobe_watch_set(const char* text) {
    // Marked before parsing so that a later lookup does not put the host option's list over this
    // one, even when the text is null and the list ends up empty.
    s_xp.watch_env_done = 1;
    parse_watch(text);
}

int32_t dirty_ram_xprobe_watch_get(int32_t index, uint32_t* out) {
    watch_from_env();
    if (index < 0 || index >= s_xp.watch_n) return 0;
    if (out) *out = s_xp.watch[index];
    return 1;
}

int32_t dirty_ram_xprobe_watch_count(void) {
    watch_from_env();
    return s_xp.watch_n;
}

// Called at a crossing between interpreted and compiled code; targets not on the watch list leave
// no trace. The order is: frame totals, then the detail record, then the trip test, so the rings
// already hold the crossing that trips.
void dirty_ram_xprobe_call_note(CPUState* ctx, uint32_t target, uint32_t source, uint8_t side) {
    watch_from_env();
    if (!ctx || !watched(target)) return;
    const uint32_t f = frame_now();
    const uint64_t now = psx_get_cycle_count();
    if (f == s_xp.frame) {
        ++s_xp.crossings;
        if (target == g_interp_title_sites.entry && g_interp_title_sites.on) ++s_xp.entry_hits;
        if (g_mixed_depth > s_xp.max_depth) s_xp.max_depth = g_mixed_depth;
    } else {
        // A frame's summary is pushed only when a watched crossing arrives in a different frame;
        // there is no end-of-frame call. The totals must be pushed before they are overwritten
        // below.
        if (s_xp.frame != 0xFFFFFFFFu) push_summary(now);
        // The bridge's live depth is its own; the frame's largest starts over.
        s_xp.max_depth = g_mixed_depth > 0 ? g_mixed_depth : 0;
        s_xp.max_stack_kb = 0;
        s_xp.crossings = 1;
        s_xp.entry_hits = target == g_interp_title_sites.entry && g_interp_title_sites.on;
        s_xp.frame = f;
        s_xp.first_cycle = now;
    }
    if (g_mixed_depth > 0 && !s_xp.depth_seen) {
        s_xp.depth_seen = 1;
        s_xp.first_depth_frame = f;
        s_xp.first_depth_cycle = now;
    }
    const uint32_t kb = host_stack_kb();
    if (kb > s_xp.max_stack_kb) s_xp.max_stack_kb = kb;

    PsxXprobeDetail& d = g_xdet[g_xdet_seq % PSX_XDET_RING];
    // Side 0 keeps r4, the first argument register of the MIPS calling convention, and any other
    // side r2, the result register. The depth is clamped to 0..65535 to fit its 16-bit field, and
    // kind 6 marks records made here.
    d = {f,
         now,
         source,
         target,
         side == 0 ? ctx->r[4] : ctx->r[2],
         ctx->r[29],
         ctx->r[31],
         kb,
         psx_irq_stat(),
         psx_irq_mask(),
         (uint16_t)(g_mixed_depth > 0xFFFF ? 0xFFFF
                    : g_mixed_depth < 0    ? 0
                                           : g_mixed_depth),
         6,
         (uint8_t)(20 + side)};
    ++g_xdet_seq;

    // The limits are looked up at the first watched crossing, after it has been recorded; options
    // that are not set leave what was armed before.
    if (!g_xprobe_env_done) {
        g_xprobe_env_done = 1;
        read_env_int("PSX_XPROBE_FRAME_TRIP", &g_xprobe_frame_trip);
        read_env_int("PSX_XPROBE_STK_KB", &g_xprobe_stk_kb);
        read_env_int("PSX_XPROBE_WARMUP", &g_xprobe_warmup);
    }
    // Both limits must be exceeded, not just reached: a frame limit of 100 trips on the 101st
    // crossing of one frame. The frame is widened to 64 bits so that the comparison with the
    // signed warmup is not done unsigned.
    if (!s_xp.tripped && (int64_t)f >= g_xprobe_warmup &&
        ((g_xprobe_frame_trip > 0 && s_xp.crossings > (uint32_t)g_xprobe_frame_trip) ||
         (g_xprobe_stk_kb > 0 && kb > (uint32_t)g_xprobe_stk_kb))) {
        s_xp.tripped = 1;
        psx_fatal_halt(
            "xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed threshold "
            "\xE2\x80\x94 see xprobe rings)");
    }
}

int32_t dirty_ram_xprobe_json(char* buf, int32_t size) {
    if (!buf || size < 1) return -1;
    buf[0] = 0;
    int32_t pos = 0;
    // A snapshot of the frame under way (it is pushed again when it ends).
    if (s_xp.frame != 0xFFFFFFFFu) push_summary(psx_get_cycle_count());
    // trip_frame is the frame currently being accumulated, whether or not the probe has tripped;
    // it reads 4294967295 before the first watched crossing.
    put(buf, size, &pos,
        "{\n    \"tripped\": %d,\n    \"trip_frame\": %u,\n    \"mixed_depth_now\": %d,\n    \"first_depth_frame\": "
        "%u,\n    \"first_depth_cycle\": %llu,\n    \"frame_trip\": %d,\n    \"stk_kb_trip\": %d,\n    \"warmup\": "
        "%d,\n",
        s_xp.tripped, s_xp.frame, g_mixed_depth, s_xp.first_depth_frame, (unsigned long long)s_xp.first_depth_cycle,
        g_xprobe_frame_trip, g_xprobe_stk_kb, g_xprobe_warmup);

    const uint64_t dn = g_xdet_seq < PSX_XDET_RING ? g_xdet_seq : (uint64_t)PSX_XDET_RING;
    const uint64_t d0 = g_xdet_seq - dn;
    put(buf, size, &pos, "    \"watched\": [");
    bool comma = false;
    // The 240 bytes cover one record and the closing text, so a full buffer yields a shorter list
    // that is still closed properly.
    for (uint64_t i = d0; i < g_xdet_seq && left(size, pos) >= 240; ++i) {
        const PsxXprobeDetail& d = g_xdet[i % PSX_XDET_RING];
        // Kind 6 records passed the watch test when they were made, so they stay listed even if
        // the list has changed since. Other kinds are tested against the present list.
        if (d.kind != 6 && !watched(d.target)) continue;
        put_detail(buf, size, &pos, d, false, comma);
        comma = true;
    }
    put(buf, size, &pos, "],\n    \"summary\": [");
    const uint64_t sn = g_xsum_seq < PSX_XSUM_RING ? g_xsum_seq : (uint64_t)PSX_XSUM_RING;
    for (uint64_t i = g_xsum_seq - sn; i < g_xsum_seq && left(size, pos) >= 160; ++i) {
        const PsxXprobeSummary& s = g_xsum[i % PSX_XSUM_RING];
        // The entry's count is named for the low half of its address.
        put(buf, size, &pos, "%s\n      {\"f\":%u,\"cr\":%u,\"%04x\":%u,\"dmax\":%d,\"stk\":%u,\"cyc\":%llu}",
            i == g_xsum_seq - sn ? "" : ",", s.frame, s.crossings, g_interp_title_sites.entry & 0xFFFFu, s.entry_hits,
            s.max_depth, s.max_stack_kb, (unsigned long long)s.cycles);
    }
    // The last records of the frame under way, with 24 before its first.
    uint64_t from = dn > 24 ? g_xdet_seq - 24 : d0;
    // Finds the frame's first record and backs up 24, but not past the oldest one held: with d0 at
    // 100, a first match at 130 starts at 106 and one at 110 starts at 100. Without a match the
    // last 24 records are shown.
    for (uint64_t i = d0; i < g_xdet_seq; ++i) {
        if (g_xdet[i % PSX_XDET_RING].frame == s_xp.frame) {
            from = i >= d0 + 24 ? i - 24 : d0;
            break;
        }
    }
    put(buf, size, &pos, "],\n    \"detail\": [");
    for (uint64_t i = from; i < g_xdet_seq && left(size, pos) >= 240; ++i)
        put_detail(buf, size, &pos, g_xdet[i % PSX_XDET_RING], true, i != from);
    put(buf, size, &pos, "]\n}\n");
    // After an overflow the buffer holds cut-off text, so it is emptied and -1 returned.
    if (pos < 0) buf[0] = 0;
    return pos;
}

void dirty_ram_xprobe_reset(void) {
    // This also drops the watch list and its lookup flag, so the host options are read afresh at
    // the next use. The ring contents stay, but with both counts at zero no reader reaches them.
    s_xp = {};
    s_xp.frame = 0xFFFFFFFFu;
    g_xsum_seq = g_xdet_seq = 0;
    g_xprobe_frame_trip = g_xprobe_stk_kb = g_xprobe_warmup = 0;
    g_xprobe_env_done = 0;
}

// ---- call/return watch -----------------------------------------------------

uint32_t callret_open(CPUState* ctx, uint32_t pc, uint32_t target) {
    // The returned slot is the handle for callret_end. It belongs to this call only until 64 more
    // have been opened, when the slot is reused.
    const uint32_t index = (uint32_t)(g_callret_seq & 63u);
    ++g_callret_seq;
    PsxCallRetRecord& r = g_callret_ring[index];
    r = {};
    r.cycle = psx_get_cycle_count();
    r.frame = frame_now();
    r.jalr_pc = pc;
    r.target = target;
    r.sp = ctx->r[29];
    r.r31 = ctx->r[31];
    r.r16 = ctx->r[16];
    r.r19 = ctx->r[19];
    // The three running totals are stored as they stand now; callret_end turns them into the
    // amounts that passed during the call.
    r.static_hits = (uint32_t)g_dispatch_static_hits;
    r.interp_blocks = (uint32_t)g_dirty_ram.blocks_run;
    r.irq_deliveries = (uint32_t)g_irq_deliver_count;
    return index;
}

void callret_end(uint32_t index, CPUState* ctx, uint32_t reason) {
    PsxCallRetRecord& r = g_callret_ring[index & 63u];
    r.reason = reason;
    r.end_pc = ctx->pc;
    r.end_r31 = ctx->r[31];
    r.end_r29 = ctx->r[29];
    r.end_r16 = ctx->r[16];
    r.end_r19 = ctx->r[19];
    r.end_r2 = ctx->r[2];
    r.call_bail = (uint32_t)g_psx_call_bail;
    r.rfe_escape_pending = g_rfe_escape_pending;
    r.escape_reason = g_exc_escape_reason;
    r.in_handler = (uint32_t)psx_get_in_exception();
    // Unsigned 32-bit subtraction gives the right difference even when the truncated total has
    // wrapped: 0x10 less 0xFFFFFFF0 is 0x20. A record must be ended once only, since a second pass
    // would subtract from the difference.
    r.static_hits = (uint32_t)g_dispatch_static_hits - r.static_hits;
    r.interp_blocks = (uint32_t)g_dirty_ram.blocks_run - r.interp_blocks;
    r.irq_deliveries = (uint32_t)g_irq_deliver_count - r.irq_deliveries;
    r.trace_func = g_debug_current_func_addr;
}

void callret_watch_set(uint32_t lo, uint32_t hi) {
    g_callret_lo = lo;
    g_callret_hi = hi;
    g_callret_seq = 0;
    // Must follow the two stores above, because whether the watch is armed depends on the new
    // range. The bit makes the block loop note transfers, so it is refreshed on each change,
    // switching off included.
    interp_transfer_watch(INTERP_WATCH_CALLRET, callret_armed());
}

void callret_note_jump(CPUState* ctx, uint32_t pc, uint32_t target) {
    if (!callret_armed() || pc < g_callret_lo || pc >= g_callret_hi) return;
    // A jump has no return to wait for, so the record is opened and ended at once with reason 14,
    // and its three difference fields cover no guest execution.
    callret_end(callret_open(ctx, pc, target), ctx, 14);
}

// ---- instruction log ---------------------------------------------------------

void dirty_ram_log_marker(uint32_t pc, uint32_t word, int32_t tag) {
    // A frozen log keeps its last record and sequence number untouched for reading.
    if (g_insn_log_frozen) return;
    g_dirty_ram_insn_log = {};
    g_dirty_ram_insn_log.seq = g_dirty_ram_insn_log_seq;
    g_dirty_ram_insn_log.pc = pc;
    g_dirty_ram_insn_log.word = word;
    g_dirty_ram_insn_log.frame = frame_now();
    // The tag is stored relative to 0x38, so 0x38 becomes 0 and 0x3A becomes 2.
    g_dirty_ram_insn_log.tag = (uint8_t)(tag - 0x38);
    ++g_dirty_ram_insn_log_seq;
}

// ---- interpreter report ------------------------------------------------------

int32_t put(char* buf, int32_t size, int32_t* pos, const char* fmt, ...) {
    // Failure is sticky: once the position is -1 later calls do nothing, so a caller can chain
    // many appends and test the position once at the end.
    if (*pos < 0) return *pos;
    if (!buf || *pos >= size) return *pos = -1;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + *pos, (size_t)(size - *pos), fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted without the terminator, so a length equal to the room
    // is already too long. With size 10 and position 6, three characters move the position to 9
    // and four fail.
    if (n < 0 || n >= size - *pos) return *pos = -1;
    return *pos += n;
}

const char* psx_interp_miss_reason_name(uint32_t reason) {
    // Indexed by reason number, so the order must match the numbering. A reason added without a
    // name here would leave a null pointer in the table.
    static const char* const names[PSX_MISS_REASONS] = {
        "miss_cached", "no_unit",   "stale_bytes", "outside_window", "device_touch",
        "native_off",  "diff_gate", "rank",        "bad_entry",      "mod_entry_hook"};
    return reason < PSX_MISS_REASONS ? names[reason] : "unknown";
}

uint64_t psx_interp_after_entry(uint64_t now, uint64_t at_entry, int32_t started) {
    // Yields 0 before the game has started, and also when a counter is below its baseline, where
    // the subtraction would wrap. A counter at 1500 with a baseline of 1200 gives 300.
    return started && now >= at_entry ? now - at_entry : 0;
}

void psx_interp_preload_counters(PsxInterpPreload* preload, const uint64_t counters[PSX_INTERP_COUNTERS],
                                 const uint64_t miss[2 * PSX_MISS_REASONS]) {
    // May be called repeatedly while loading, each call replacing the last snapshot. Once the
    // preload is closed the baseline is frozen, so the final snapshot has to be taken before
    // psx_interp_preload_close.
    if (!preload || preload->game_started) return;
    if (counters) std::memcpy(preload->interp, counters, sizeof preload->interp);
    if (miss) {
        // The miss array is two tables end to end: the above-kernel counts first, then the kernel
        // counts.
        std::memcpy(preload->miss_above, miss, sizeof preload->miss_above);
        std::memcpy(preload->miss_kernel, miss + PSX_MISS_REASONS, sizeof preload->miss_kernel);
    }
}

void psx_interp_preload_close(PsxDirtyPcRow* rows, uint32_t n, uint32_t kernel_end, uint32_t text_lo, uint32_t text_hi,
                              uint64_t frame, PsxInterpPreload* preload) {
    if (!preload) return;
    // Moves what the rows counted so far into per-place totals and clears it. The pc stays, so a
    // row keeps its place in the table and counts from the game's start; that is why the report
    // subtracts no baseline from rows. Null rows just close the preload.
    for (uint32_t i = 0; rows && i < n; ++i) {
        PsxDirtyPcRow& r = rows[i];
        if (r.pc == 0 || r.hits == 0) continue;
        const int p = place_of(r.pc, kernel_end, text_lo, text_hi);
        ++preload->addresses[p];
        preload->hits[p] += r.hits;
        preload->entries[p] += r.entries;
        r.hits = r.insns = r.entries = 0;
        r.unit_crc = 0;
        r.unit_valid = 0;
        r.last_caller_ra = 0;
    }
    // From here psx_interp_preload_counters refuses updates and psx_interp_after_entry begins to
    // return differences.
    preload->game_started = 1;
    preload->frame = frame;
}

// Builds the whole report in one pass over the rows and then a chain of appends. Unlike the
// probe's lists it does not shorten anything for a small buffer: if the text does not fit, the
// result is -1 and an empty string.
int32_t psx_interp_report_json(char* buf, int32_t size, const PsxInterpReport* rep) {
    if (!buf || size < 1 || !rep) return -1;
    buf[0] = 0;
    int32_t pos = 0;
    const PsxInterpPreload& pre = rep->preload;

    // Scan: per place, and the 32 hottest (hits descending, then pc).
    constexpr int kHot = 32;
    const PsxDirtyPcRow* hot[kHot];
    int hot_n = 0;
    uint32_t counted = 0, addresses[PSX_INTERP_PLACES] = {};
    uint64_t hits[PSX_INTERP_PLACES] = {}, entries[PSX_INTERP_PLACES] = {};
    for (uint32_t i = 0; rep->rows && i < rep->row_count; ++i) {
        const PsxDirtyPcRow* r = &rep->rows[i];
        if (r->pc == 0 || r->hits == 0) continue;
        ++counted;
        const int p = place_of(r->pc, rep->kernel_end, rep->text_lo, rep->text_hi);
        ++addresses[p];
        hits[p] += r->hits;
        entries[p] += r->entries;
        // Equal hit counts fall back to the lower pc, which keeps the order the same from one
        // report to the next whatever the row order.
        auto hotter = [](const PsxDirtyPcRow* a, const PsxDirtyPcRow* b) {
            return a->hits != b->hits ? a->hits > b->hits : a->pc < b->pc;
        };
        // Insertion into a short sorted list, which avoids sorting or changing the caller's table.
        // When all 32 places are taken, a row that does not beat the last is skipped; one that
        // does takes index 31, dropping the coldest, and moves up past each colder row.
        if (hot_n == kHot && !hotter(r, hot[kHot - 1])) continue;
        int j = hot_n < kHot ? hot_n++ : kHot - 1;
        while (j > 0 && hotter(r, hot[j - 1])) {
            hot[j] = hot[j - 1];
            --j;
        }
        hot[j] = r;
    }

    put(buf, size, &pos,
        "{\n    \"text_guard\": {\"armed\": %d, \"lo\": \"0x%08X\", \"hi\": \"0x%08X\", \"native_blocked\": %llu, "
        "\"diverged_pages\": %u, \"exact_mismatches\": %llu, \"last_mismatch\": {\"range\": \"0x%08X\", \"len\": %u, "
        "\"at\": \"0x%08X\", \"live_byte\": %u, \"image_byte\": %u}},\n",
        rep->guard_armed ? 1 : 0, rep->guard_lo, rep->guard_hi, (unsigned long long)rep->native_blocked,
        rep->diverged_pages, (unsigned long long)rep->exact_mismatches, rep->mismatch_range, rep->mismatch_len,
        rep->mismatch_addr, rep->mismatch_live, rep->mismatch_image);
    put(buf, size, &pos,
        "    \"ranges\": {\"kernel_end\": \"0x%08X\", \"text_lo\": \"0x%08X\", \"text_hi\": \"0x%08X\"},\n",
        rep->kernel_end, rep->text_lo, rep->text_hi);
    put_counters(buf, size, &pos, "interpreter", rep->interp, false);
    uint64_t after[PSX_INTERP_COUNTERS];
    for (int i = 0; i < PSX_INTERP_COUNTERS; ++i)
        after[i] = psx_interp_after_entry(rep->interp[i], pre.interp[i], pre.game_started);
    put_counters(buf, size, &pos, "interpreter_after_game_entry", after, false);

    put(buf, size, &pos, "    \"per_address\": {\"table_size\": %u, \"addresses\": %u, \"by_place\": ", rep->row_count,
        counted);
    put_places(buf, size, &pos, addresses, hits, entries);
    // Until the game starts everything counted is preload, so the live counters are shown;
    // afterwards the frozen snapshot is. The miss tables below choose the same way.
    const uint64_t* pre_interp = pre.game_started ? pre.interp : rep->interp;
    put(buf, size, &pos,
        ", \"preload\": {\"game_started\": %d, \"frame\": %llu, \"addresses\": %u, \"by_place\": ", pre.game_started,
        (unsigned long long)pre.frame, pre.addresses[0] + pre.addresses[1] + pre.addresses[2]);
    put_places(buf, size, &pos, pre.addresses, pre.hits, pre.entries);
    put(buf, size, &pos,
        ", \"interpreter\": {\"blocks_run\": %llu, \"insns_run\": %llu, \"aborts\": %llu, \"guard_yields\": %llu, "
        "\"native_handoffs\": %llu}}, \"hottest_max\": %d, \"hottest\": [",
        (unsigned long long)pre_interp[0], (unsigned long long)pre_interp[1], (unsigned long long)pre_interp[2],
        (unsigned long long)pre_interp[3], (unsigned long long)pre_interp[4], kHot);
    for (int i = 0; i < hot_n; ++i) {
        const PsxDirtyPcRow* r = hot[i];
        put(buf, size, &pos,
            "%s\n      {\"pc\": \"0x%08X\", \"place\": \"%s\", \"hits\": %llu, \"entries\": %llu, \"insns\": %llu, "
            "\"last_caller_ra\": \"0x%08X\", \"unit_crc\": \"0x%08X\", \"unit_valid\": %u}",
            i ? "," : "", r->pc, place_name(place_of(r->pc, rep->kernel_end, rep->text_lo, rep->text_hi)),
            (unsigned long long)r->hits, (unsigned long long)r->entries, (unsigned long long)r->insns,
            r->last_caller_ra, r->unit_crc, (unsigned)r->unit_valid);
    }
    // The list's closing bracket goes on its own line only when there are entries; the braces
    // close per_address in both cases.
    put(buf, size, &pos, hot_n ? "\n    ]},\n" : "]},\n");

    uint64_t above[PSX_MISS_REASONS], kernel[PSX_MISS_REASONS];
    for (int i = 0; i < PSX_MISS_REASONS; ++i) {
        above[i] = psx_interp_after_entry(rep->miss_above[i], pre.miss_above[i], pre.game_started);
        kernel[i] = psx_interp_after_entry(rep->miss_kernel[i], pre.miss_kernel[i], pre.game_started);
    }
    put_miss_block(buf, size, &pos, "loader_miss", rep->miss_above, rep->miss_kernel, false);
    put_miss_block(buf, size, &pos, "loader_miss_after_game_entry", above, kernel, false);
    put_miss_block(buf, size, &pos, "loader_miss_preload", pre.game_started ? pre.miss_above : rep->miss_above,
                   pre.game_started ? pre.miss_kernel : rep->miss_kernel, true);
    put(buf, size, &pos, "}\n");
    if (pos < 0) buf[0] = 0;
    return pos;
}
