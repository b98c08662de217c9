// Read pacing beyond the console's own: warm routes (chosen read sequences of
// the title get their own pace, armed and followed by Setloc targets), read
// bursts (when the title is loading, for the host), and the fast-loading gate
// the host steps once per frame.
#include <cstdio>

#include "cdrom_internal.h"
#include "psx_cdrom.h"
#include "psx_debug.h"
#include "psx_host_time.h"

namespace cdrom_detail {
namespace {

// Keeps a route matcher, a ring of read bursts and the host's turbo flag. Setloc targets take the
// matcher from idle to armed to active, and while it is active read_step uses the route's pace in
// place of the scaled one. Delivered sectors feed note_burst_sector, whose newest entry helps
// cdrom_load_in_progress tell whether a load is running. TurboLoadsGate belongs to the caller, and
// stepping it does not touch the turbo flag, which has its own setter.
constexpr int kMaxRoutes = 16;
constexpr int32_t kFrameCycles = 564480;  // one 60 Hz frame

// Armed means a route's arm target was seen; active means its first entry followed. next indexes
// the entry expected from the coming Setloc, and last_lba lets a repeat of the current target
// pass.
struct WarmRoutes {
    CdromWarmRoute routes[kMaxRoutes];
    int count;
    int configured, enabled;
    int armed;
    int32_t armed_lba;
    int active;
    int active_index;
    int next;
    int32_t last_lba;
    uint64_t matches, mismatches, sectors, consumer_waits, consumer_wait_cycles;
};
WarmRoutes s_warm;

// count is the number of bursts ever started, not the fill level: the newest sits at (count - 1) &
// 127, and the oldest is overwritten after 128.
struct Bursts {
    CdromReadBurst ring[128];
    int count;
};
Bursts s_bursts;
int s_turbo_engaged;

// The lower limit of 1 keeps warm_route_step from dividing by zero.
int32_t clamp_rate(int32_t r) { return r < 1 ? 1 : (r > 4096 ? 4096 : r); }

// Returns to idle but keeps the routes and totals. LBA and index use -1 because 0 is a valid value
// for both.
void drop_matcher() {
    s_warm.armed = 0;
    s_warm.armed_lba = -1;
    s_warm.active = 0;
    s_warm.active_index = -1;
    s_warm.next = 0;
    s_warm.last_lba = -1;
}

void mismatch() {
    s_warm.mismatches++;
    drop_matcher();
}

bool index_valid(int i) { return i >= 0 && i < s_warm.count; }

}  // namespace

bool warm_route_active() { return s_warm.active != 0; }

// rate is sectors per frame. 32 gives 564480 / 32 = 17640 cycles; 4096 would give 137 and is
// raised to 500.
int32_t warm_route_step() {
    const int32_t rate = index_valid(s_warm.active_index) ? s_warm.routes[s_warm.active_index].rate : 32;
    const int32_t v = kFrameCycles / rate;
    return v < 500 ? 500 : v;
}

// An XA stream, or either mode bit of 0x48, keeps the base pace even during an active route.
int32_t read_step(int32_t base) {
    if (g_cd.xa_stream_active || (g_cd.mode_reg & 0x48)) return base;
    return s_warm.active ? warm_route_step() : scaled_delay(base);
}

void warm_route_note_setloc(int32_t t) {
    if (!s_warm.configured || !s_warm.enabled) return;
    // Arm targets are checked first, so one arriving inside an active route starts over and is not
    // counted as a mismatch.
    for (int i = 0; i < s_warm.count; ++i) {
        if (s_warm.routes[i].arm_lba != t) continue;
        drop_matcher();
        s_warm.armed = 1;
        s_warm.armed_lba = t;
        s_warm.last_lba = t;
        return;
    }
    if (s_warm.active) {
        if (t == s_warm.last_lba) return;  // a repeated Setloc
        if (index_valid(s_warm.active_index)) {
            const CdromWarmRoute& r = s_warm.routes[s_warm.active_index];
            // After the last entry next equals count and the route stays active. The next new
            // target that arms nothing then counts as a mismatch and ends it.
            if (s_warm.next < r.count && r.lbas[s_warm.next] == t) {
                s_warm.last_lba = t;
                s_warm.next++;
                return;
            }
        }
        mismatch();
        return;
    }
    if (!s_warm.armed) return;
    // Routes may share an arm target; the first entry tells them apart, and the earliest
    // registered wins if that is the same too.
    for (int i = 0; i < s_warm.count; ++i) {
        const CdromWarmRoute& r = s_warm.routes[i];
        if (r.arm_lba != s_warm.armed_lba || r.lbas[0] != t) continue;
        s_warm.active = 1;
        s_warm.active_index = i;
        s_warm.matches++;
        s_warm.armed = 0;
        s_warm.armed_lba = -1;
        s_warm.next = 1;
        s_warm.last_lba = t;
        return;
    }
    s_warm.mismatches++;
    s_warm.armed = 0;
    s_warm.armed_lba = -1;
}

void warm_route_drop_matcher() { drop_matcher(); }

void warm_route_note_consumer_wait(uint32_t cycles) {
    if (!s_warm.active) return;
    s_warm.consumer_waits++;
    s_warm.consumer_wait_cycles += cycles;
}

// Forgets the registered routes as well, so they must be registered after this. Bursts and the
// turbo flag are kept.
void timing_reset_for_init() {
    s_warm = WarmRoutes{};
    drop_matcher();
}

// Every sector delivered into the ring extends the newest burst or starts one.
void note_burst_sector() {
    if (s_warm.active) s_warm.sectors++;
    const int32_t frame = int32_t(s_frame_count);
    const uint64_t ms = psx_host_mono_ms();
    CdromReadBurst* b = s_bursts.count ? &s_bursts.ring[(s_bursts.count - 1) & 127] : nullptr;
    // A gap of more than 30 frames starts a new burst: after a sector in frame 100, one in frame
    // 130 still extends it and one in frame 131 does not.
    if (!b || uint32_t(b->last_frame) + 30 < uint32_t(frame)) {
        b = &s_bursts.ring[s_bursts.count & 127];
        *b = CdromReadBurst{};
        b->first_frame = frame;
        b->start_ms = ms;
        s_bursts.count++;
    }
    b->last_ms = ms;
    b->sectors++;
    b->last_frame = frame;
    // Rewritten per sector, so a burst shows the pace of its latest one.
    b->rate = s_warm.active ? (index_valid(s_warm.active_index) ? s_warm.routes[s_warm.active_index].rate : 32)
                            : g_cd.instant_rate;
    b->divisor = s_warm.active ? 0 : g_cd.speed_divisor;
}

}  // namespace cdrom_detail

using namespace cdrom_detail;

// Bad arguments or a full table are ignored without a report. A successful call also enables
// matching and drops a route being followed.
void cdrom_register_warm_route(int32_t arm_lba, const int32_t* lbas, int entries, int32_t rate) {
    if (entries < 1 || entries > 64 || !lbas || arm_lba < 0 || s_warm.count >= kMaxRoutes) return;
    CdromWarmRoute& r = s_warm.routes[s_warm.count++];
    r = CdromWarmRoute{};
    r.arm_lba = arm_lba;
    for (int i = 0; i < entries; ++i) r.lbas[i] = lbas[i];
    r.count = entries;
    r.rate = clamp_rate(rate);
    s_warm.configured = s_warm.enabled = 1;
    drop_matcher();
}

int cdrom_warm_route_set_enabled(int on) {
    s_warm.enabled = on != 0;
    if (!s_warm.enabled) drop_matcher();
    return s_warm.enabled;
}

// Writes bare key-value pairs, so the caller supplies the braces. The result is snprintf's and can
// exceed size when the text was cut.
int cdrom_warm_route_stats_json(char* buf, int size) {
    if (!buf || size <= 0) return size;
    const bool act = s_warm.active && index_valid(s_warm.active_index);
    const CdromWarmRoute* r = act ? &s_warm.routes[s_warm.active_index] : (s_warm.count ? &s_warm.routes[0] : nullptr);
    return std::snprintf(buf, size_t(size),
                         "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,"
                         "\"active_route\":%d,\"arm_lba\":%d,\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,"
                         "\"matches\":%llu,\"mismatches\":%llu,\"sectors\":%llu,\"consumer_waits\":%llu,"
                         "\"consumer_wait_cycles\":%llu",
                         s_warm.configured, s_warm.enabled, s_warm.armed, s_warm.active, s_warm.count,
                         s_warm.active ? s_warm.active_index : -1, r ? int(r->arm_lba) : -1, r ? r->count : 0,
                         s_warm.next, r ? int(r->rate) : 0, (unsigned long long)s_warm.matches,
                         (unsigned long long)s_warm.mismatches, (unsigned long long)s_warm.sectors,
                         (unsigned long long)s_warm.consumer_waits, (unsigned long long)s_warm.consumer_wait_cycles);
}

// Copies newest first and returns how many were written, at most 128.
int cdrom_get_bursts(CdromReadBurst* out, int max) {
    if (!out || max <= 0) return 0;
    int n = s_bursts.count < 128 ? s_bursts.count : 128;
    if (n > max) n = max;
    for (int i = 0; i < n; ++i) out[i] = s_bursts.ring[(s_bursts.count - 1 - i) & 127];
    return n;
}

int cdrom_get_burst_total(void) { return s_bursts.count; }

int cdrom_load_in_progress(void) {
    // Streaming keeps the drive reading without being a load, so it is ruled out before the
    // reading flag is looked at.
    if (g_cd.xa_stream_active) return 0;
    if (g_cd.reading) return 1;
    if (!s_bursts.count) return 0;
    const CdromReadBurst& b = s_bursts.ring[(s_bursts.count - 1) & 127];
    // The same 30-frame limit as in note_burst_sector, so a load spans the short pauses inside a
    // burst.
    return uint32_t(b.last_frame) + 30 >= uint32_t(s_frame_count) ? 1 : 0;
}

void turbo_loads_gate_reset(TurboLoadsGate* g) {
    if (g) *g = TurboLoadsGate{};
}

int turbo_loads_gate_window_reads(const TurboLoadsGate* g) { return g ? __builtin_popcountll(g->history) : 0; }

int turbo_loads_gate_step(TurboLoadsGate* g, int read_now, int keep, int hold_frames) {
    if (!g) return 0;
    // Keeps one bit for each of the last 60 frames, newest lowest.
    g->history = (g->history << 1) & 0x0FFFFFFFFFFFFFFFull;
    if (read_now) g->history |= 1;
    if (read_now && g->engaged) {
        g->hold = hold_frames;
        return 1;
    }
    if (!g->engaged) {
        if (!read_now && g->history == 0) return 0;
        // Engages once 40 of those 60 frames had a read, so short reads do not trigger it.
        if (turbo_loads_gate_window_reads(g) < 40) return 0;
        g->engaged = 1;
    }
    if (read_now || keep) {
        g->hold = hold_frames;
        return 1;
    }
    // With hold_frames 3, three idle frames still return 1. The fourth clears the gate, history
    // included, so 40 new read frames are needed to engage again.
    if (g->hold > 0) {
        g->hold--;
        return 1;
    }
    *g = TurboLoadsGate{};
    return 0;
}

void turbo_loads_set_engaged(int on) { s_turbo_engaged = on != 0; }
int turbo_loads_engaged(void) { return s_turbo_engaged; }
