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

constexpr int kMaxRoutes = 16;
constexpr int32_t kFrameCycles = 564480;  // one 60 Hz frame

// Matching moves from idle to armed to active. armed and active are never both set, because arming
// goes through drop_matcher and a match clears armed. next is the index of the route entry
// expected from the coming Setloc, and last_lba is the target last accepted, kept so that a repeat
// can be recognised.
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

// count is a running total and does not wrap at 128; the newest burst sits at (count - 1) & 127.
// The mask works only because the ring size is a power of two.
struct Bursts {
    CdromReadBurst ring[128];
    int count;
};

// The sector timing ring, probe counters and stream statistics.
struct TimingRecords {
    CdromTimingRecord ring[4096];
    // Also the sequence number the next record will get, so the newest record is total - 1.
    uint64_t total;
    // Sequence numbers of the records last marked 0x04 and 0x10, or -1 for none. They are numbers
    // rather than pointers, so live() can tell when the slot has been reused.
    int64_t pending_seq = -1, irq_seq = -1;
    // The baseline set by cdrom_timing_reset; the ring and total run on across it.
    uint64_t reset_seq, reset_cycle, stream_starts;
    uint64_t probe_count[5], probe_cycles[5];
    // The value total had when the stream opened, or -1 with no stream open. If total is still the
    // same at close, the stream produced no record.
    int64_t open_seq = -1;
    uint64_t starts, silent, silent_run, silent_run_max;
};

// The host's load edges and the states they were taken against.
struct LoadTransitions {
    LoadTransitionEntry ring[512];
    uint64_t total;
    // Both start at 0, so a first pass with neither state set records no edge.
    int read, load;  // the last pass's states
};

// Everything this file keeps; the records, bursts and load edges live across cdrom_init,
// the warm routes do not (timing_reset_for_init).
struct Timing {
    WarmRoutes warm;
    Bursts bursts;
    int turbo_engaged;  // the host's fast-loading gate, stepped once per frame
    int turbo_enabled;  // the turbo-loads switch the gate runs under
    uint64_t turbo_frames;  // frames run engaged
    TimingRecords records;
    LoadTransitions loads;
};
// Static storage is zeroed before the -1 initialisers apply, so the fields without an initialiser
// start at 0.
Timing s_timing;

// The lower bound keeps the division in warm_route_step from dividing by zero.
int32_t clamp_rate(int32_t r) { return r < 1 ? 1 : (r > 4096 ? 4096 : r); }

// Returns to idle without touching the route table or the counters. -1 can stand for no LBA
// because registration refuses a negative arm_lba.
void drop_matcher() {
    s_timing.warm.armed = 0;
    s_timing.warm.armed_lba = -1;
    s_timing.warm.active = 0;
    s_timing.warm.active_index = -1;
    s_timing.warm.next = 0;
    s_timing.warm.last_lba = -1;
}

void mismatch() {
    s_timing.warm.mismatches++;
    drop_matcher();
}

bool index_valid(int i) { return i >= 0 && i < s_timing.warm.count; }

}  // namespace

bool warm_route_active() { return s_timing.warm.active != 0; }

// The rate counts steps per 60 Hz frame: 32 gives 564480 / 32 = 17640 cycles. The 500 cycle floor
// takes over for high rates, so 4096 (137 cycles by division) still yields 500.
int32_t warm_route_step() {
    const int32_t rate =
        index_valid(s_timing.warm.active_index) ? s_timing.warm.routes[s_timing.warm.active_index].rate : 32;
    const int32_t v = kFrameCycles / rate;
    return v < 500 ? 500 : v;
}

// An XA stream, or either mode bit in 0x48 (XA-ADPCM and XA filter), keeps the caller's pace even
// while a route is active. Otherwise an active route replaces base entirely and scaled_delay is
// not applied.
int32_t read_step(int32_t base) {
    if (g_cd.xa_stream_active || (g_cd.mode_reg & 0x48)) return base;
    return s_timing.warm.active ? warm_route_step() : scaled_delay(base);
}

// With a route armed by 100 and entries 200, 300: Setloc 100 arms, 200 activates it with next = 1,
// a second 200 changes nothing, and 300 moves next to 2. Any other target at these points counts
// as a mismatch and ends the matching.
void warm_route_note_setloc(int32_t t) {
    if (!s_timing.warm.configured || !s_timing.warm.enabled) return;
    // Arm targets are checked before anything else, so one of them restarts the matching even in
    // the middle of an active route.
    for (int i = 0; i < s_timing.warm.count; ++i) {
        if (s_timing.warm.routes[i].arm_lba != t) continue;
        drop_matcher();
        s_timing.warm.armed = 1;
        s_timing.warm.armed_lba = t;
        s_timing.warm.last_lba = t;
        return;
    }
    if (s_timing.warm.active) {
        if (t == s_timing.warm.last_lba) return;  // a repeated Setloc
        if (index_valid(s_timing.warm.active_index)) {
            const CdromWarmRoute& r = s_timing.warm.routes[s_timing.warm.active_index];
            // Past the last entry next equals r.count, and the bound keeps lbas from being read
            // there. The route stays active at its own pace until a different target arrives.
            if (s_timing.warm.next < r.count && r.lbas[s_timing.warm.next] == t) {
                s_timing.warm.last_lba = t;
                s_timing.warm.next++;
                return;
            }
        }
        mismatch();
        return;
    }
    if (!s_timing.warm.armed) return;
    // Several routes may share an arm target; their first entry tells them apart, and the earliest
    // registered wins if that is equal too.
    for (int i = 0; i < s_timing.warm.count; ++i) {
        const CdromWarmRoute& r = s_timing.warm.routes[i];
        if (r.arm_lba != s_timing.warm.armed_lba || r.lbas[0] != t) continue;
        s_timing.warm.active = 1;
        s_timing.warm.active_index = i;
        s_timing.warm.matches++;
        s_timing.warm.armed = 0;
        s_timing.warm.armed_lba = -1;
        // Entry 0 was consumed by the match itself.
        s_timing.warm.next = 1;
        s_timing.warm.last_lba = t;
        return;
    }
    s_timing.warm.mismatches++;
    s_timing.warm.armed = 0;
    s_timing.warm.armed_lba = -1;
}

void warm_route_drop_matcher() { drop_matcher(); }

void warm_route_note_consumer_wait(uint32_t cycles) {
    if (!s_timing.warm.active) return;
    s_timing.warm.consumer_waits++;
    s_timing.warm.consumer_wait_cycles += cycles;
}

void timing_reset_for_init() {
    s_timing.warm = WarmRoutes{};
    // Must follow the assignment above, which leaves the LBA and index fields at 0, a valid value,
    // instead of -1.
    drop_matcher();
}

// Every sector delivered into the ring extends the newest burst or starts one.
void note_burst_sector() {
    if (s_timing.warm.active) s_timing.warm.sectors++;
    const int32_t frame = int32_t(s_frame_count);
    const uint64_t ms = psx_host_mono_ms();
    CdromReadBurst* b = s_timing.bursts.count ? &s_timing.bursts.ring[(s_timing.bursts.count - 1) & 127] : nullptr;
    // A gap of more than 30 frames splits bursts: after a last sector in frame 100, one in frame
    // 130 extends the burst and one in frame 131 starts another.
    if (!b || uint32_t(b->last_frame) + 30 < uint32_t(frame)) {
        b = &s_timing.bursts.ring[s_timing.bursts.count & 127];
        *b = CdromReadBurst{};
        b->first_frame = frame;
        b->start_ms = ms;
        s_timing.bursts.count++;
    }
    b->last_ms = ms;
    b->sectors++;
    b->last_frame = frame;
    // Overwritten with each sector, so a burst reports the pace in force at its latest one.
    b->rate =
        s_timing.warm.active
            ? (index_valid(s_timing.warm.active_index) ? s_timing.warm.routes[s_timing.warm.active_index].rate : 32)
            : g_cd.instant_rate;
    // A divisor of 0 marks a burst whose latest sector ran at a warm route's pace.
    b->divisor = s_timing.warm.active ? 0 : g_cd.speed_divisor;
}

}  // namespace cdrom_detail

using namespace cdrom_detail;

void cdrom_register_warm_route(int32_t arm_lba, const int32_t* lbas, int entries, int32_t rate) {
    // A route that does not fit is ignored without notice. At least one entry is required because
    // matching reads lbas[0] unconditionally.
    if (entries < 1 || entries > 64 || !lbas || arm_lba < 0 || s_timing.warm.count >= kMaxRoutes) return;
    CdromWarmRoute& r = s_timing.warm.routes[s_timing.warm.count++];
    r = CdromWarmRoute{};
    r.arm_lba = arm_lba;
    for (int i = 0; i < entries; ++i) r.lbas[i] = lbas[i];
    r.count = entries;
    r.rate = clamp_rate(rate);
    // Registering also switches the routes back on after cdrom_warm_route_set_enabled(0).
    s_timing.warm.configured = s_timing.warm.enabled = 1;
    drop_matcher();
}

void cdrom_warm_route_set_enabled(int on) {
    s_timing.warm.enabled = on != 0;
    if (!on) drop_matcher();
}

// Writes a run of JSON members without the enclosing braces, for the caller to wrap. As with
// snprintf, a result of size or more means the text was cut, and a null buffer returns size as
// well.
int cdrom_warm_route_stats_json(char* buf, int size) {
    if (!buf || size <= 0) return size;
    const bool act = s_timing.warm.active && index_valid(s_timing.warm.active_index);
    // With no active route the first registered one is described, so arm_lba and rate can be
    // non-empty while active_route is -1.
    const CdromWarmRoute* r = act ? &s_timing.warm.routes[s_timing.warm.active_index]
                                  : (s_timing.warm.count ? &s_timing.warm.routes[0] : nullptr);
    return std::snprintf(buf, size_t(size),
                         "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,"
                         "\"active_route\":%d,\"arm_lba\":%d,\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,"
                         "\"matches\":%llu,\"mismatches\":%llu,\"sectors\":%llu,\"consumer_waits\":%llu,"
                         "\"consumer_wait_cycles\":%llu",
                         s_timing.warm.configured, s_timing.warm.enabled, s_timing.warm.armed, s_timing.warm.active,
                         s_timing.warm.count, s_timing.warm.active ? s_timing.warm.active_index : -1,
                         r ? int(r->arm_lba) : -1, r ? r->count : 0, s_timing.warm.next, r ? int(r->rate) : 0,
                         (unsigned long long)s_timing.warm.matches, (unsigned long long)s_timing.warm.mismatches,
                         (unsigned long long)s_timing.warm.sectors, (unsigned long long)s_timing.warm.consumer_waits,
                         (unsigned long long)s_timing.warm.consumer_wait_cycles);
}

// Copies newest first. With 200 bursts noted, out[0] comes from slot 199 & 127 = 71, and at most
// 128 are available.
int cdrom_get_bursts(CdromReadBurst* out, int max) {
    if (!out || max <= 0) return 0;
    int n = s_timing.bursts.count < 128 ? s_timing.bursts.count : 128;
    if (n > max) n = max;
    for (int i = 0; i < n; ++i) out[i] = s_timing.bursts.ring[(s_timing.bursts.count - 1 - i) & 127];
    return n;
}

int cdrom_get_burst_total(void) { return s_timing.bursts.count; }

int cdrom_load_in_progress(void) {
    if (g_cd.xa_stream_active) return 0;
    if (g_cd.reading) return 1;
    if (!s_timing.bursts.count) return 0;
    const CdromReadBurst& b = s_timing.bursts.ring[(s_timing.bursts.count - 1) & 127];
    // The same 30 frame gap that splits bursts, so short pauses between reads still count as one
    // load.
    return uint32_t(b.last_frame) + 30 >= uint32_t(s_frame_count) ? 1 : 0;
}

void turbo_loads_gate_reset(TurboLoadsGate* g) {
    if (g) *g = TurboLoadsGate{};
}

int turbo_loads_gate_window_reads(const TurboLoadsGate* g) { return g ? __builtin_popcountll(g->history) : 0; }

// Engages once 40 of the last 60 frames had a read; unbroken reading gets there on the 40th frame.
// When reads stop and keep is 0, a hold_frames of 3 gives three more engaged frames, and the
// fourth returns 0.
int turbo_loads_gate_step(TurboLoadsGate* g, int read_now, int keep, int hold_frames) {
    if (!g) return 0;
    // Keeps a 60 frame window, one bit per frame with the newest in bit 0.
    g->history = (g->history << 1) & 0x0FFFFFFFFFFFFFFFull;
    if (read_now) g->history |= 1;
    if (read_now && g->engaged) {
        g->hold = hold_frames;
        return 1;
    }
    if (!g->engaged) {
        if (!read_now && g->history == 0) return 0;
        if (turbo_loads_gate_window_reads(g) < 40) return 0;
        g->engaged = 1;
    }
    // keep only prolongs an engaged gate; it is not consulted before the threshold above is met.
    if (read_now || keep) {
        g->hold = hold_frames;
        return 1;
    }
    if (g->hold > 0) {
        g->hold--;
        return 1;
    }
    *g = TurboLoadsGate{};
    // The history was cleared along with the hold, so engaging again takes 40 new read frames.
    return 0;
}

// Each call with a nonzero argument adds a frame to the count, so it has to be called once per
// frame and not only on changes.
void turbo_loads_set_engaged(int on) {
    s_timing.turbo_engaged = on != 0;
    if (on) ++s_timing.turbo_frames;
}
int turbo_loads_engaged(void) { return s_timing.turbo_engaged; }
void turbo_loads_set_enabled(int on) { s_timing.turbo_enabled = on != 0; }
int turbo_loads_enabled(void) { return s_timing.turbo_enabled; }
uint64_t turbo_loads_frames(void) { return s_timing.turbo_frames; }

// Only a change of read or load makes an entry; turbo and load_run are recorded with it but do not
// trigger one.
void load_transition_note(int read, int load, int turbo, int load_run) {
    LoadTransitions& t = s_timing.loads;
    // Reduced to 0 or 1 first, so two different nonzero values do not look like an edge.
    read = read != 0;
    load = load != 0;
    if (read == t.read && load == t.load) return;
    t.read = read;
    t.load = load;
    LoadTransitionEntry& e = t.ring[t.total % 512];
    e.frame = uint32_t(s_frame_count);
    e.host_ms = uint32_t(psx_host_mono_ms());
    // Saturates instead of wrapping, so a very long run reads as 65535 and not as a short one.
    e.load_run = uint16_t(load_run < 0 ? 0 : load_run > 65535 ? 65535 : load_run);
    e.read = uint8_t(read);
    e.load = uint8_t(load);
    e.turbo = uint8_t(turbo != 0);
    ++t.total;
}

uint64_t load_transition_total(void) { return s_timing.loads.total; }

int load_transition_get(uint64_t seq, LoadTransitionEntry* out) {
    const LoadTransitions& t = s_timing.loads;
    // The first test keeps the subtraction from wrapping. With a total of 600, entries 88 to 599
    // can still be read.
    if (!out || seq >= t.total || t.total - seq > 512) return 0;
    *out = t.ring[seq % 512];
    return 1;
}

// ---- Sector timing ring, probe counters and stream statistics ------------------------

namespace cdrom_detail {
namespace {

// Turns a sequence number into its record, or null when it is negative, not yet issued or more
// than 4096 behind total. Callers can therefore pass -1 or an old number without checking.
CdromTimingRecord* live(int64_t seq) {
    if (seq < 0 || uint64_t(seq) >= s_timing.records.total || s_timing.records.total - uint64_t(seq) > 4096)
        return nullptr;
    CdromTimingRecord& r = s_timing.records.ring[uint64_t(seq) & 0xFFF];
    return r.seq == uint64_t(seq) ? &r : nullptr;
}

}  // namespace

// The returned sequence number is the handle for timing_mark. It stops resolving once 4096 newer
// records have been opened.
int64_t timing_open_record(int32_t lba, uint64_t scheduled) {
    const uint64_t seq = s_timing.records.total++;
    CdromTimingRecord& r = s_timing.records.ring[seq & 0xFFF];
    r = CdromTimingRecord{};
    r.seq = seq;
    // A schedule of 0 means none was given; the current time keeps the record from being measured
    // against cycle 0.
    r.scheduled = scheduled ? scheduled : now();
    r.actual = now();
    r.frame = int32_t(s_frame_count);
    r.lba = lba;
    return int64_t(seq);
}

// Marks accumulate. 0x10 also stamps the arming time and makes this the record timing_note_raised
// will complete; 0x04 makes it the one the two held notes refer to. A record already overwritten
// is skipped.
void timing_mark(int64_t seq, uint8_t marks) {
    if (CdromTimingRecord* r = live(seq)) {
        r->marks |= marks;
        if (marks & 0x10) {
            r->armed = now();
            s_timing.records.irq_seq = seq;
        }
        if (marks & 0x04) s_timing.records.pending_seq = seq;
    }
}

void timing_note_raised() {
    if (CdromTimingRecord* r = live(s_timing.records.irq_seq)) {
        // Only the first raise is stamped. irq_seq stays set afterwards, so later calls reach the
        // same record and must not move its time.
        if (!(r->marks & 0x20)) {
            r->marks |= 0x20;
            r->raised = now();
        }
    }
}

void timing_note_held_lost() { timing_mark(s_timing.records.pending_seq, 0x08); }
void timing_note_held_presented() {
    // Goes through timing_mark so that presenting a held record also stamps its arming time and
    // points irq_seq at it. pending_seq is cleared only afterwards, since the call needs it.
    timing_mark(s_timing.records.pending_seq, 0x10);
    s_timing.records.pending_seq = -1;
}

// The kinds follow the counters in cdrom_timing_stats_json: 0 read start, 1 seek, 2 motor, 3 stop,
// 4 pause.
void timing_probe(int kind, uint64_t cycles) {
    if (kind < 0 || kind > 4) return;
    s_timing.records.probe_count[kind]++;
    s_timing.records.probe_cycles[kind] += cycles;
}

// A stream is silent if no record was opened since stream_open. Passing false ends the run of
// silent streams even when this one had no record.
void stream_close(bool count_silent) {
    if (s_timing.records.open_seq < 0) return;
    if (count_silent && uint64_t(s_timing.records.open_seq) == s_timing.records.total) {
        s_timing.records.silent++;
        if (++s_timing.records.silent_run > s_timing.records.silent_run_max)
            s_timing.records.silent_run_max = s_timing.records.silent_run;
    } else {
        s_timing.records.silent_run = 0;
    }
    s_timing.records.open_seq = -1;
}

void stream_open() {
    // Closes a stream still open before its starting number is replaced, so a restart without any
    // record counts as silent.
    stream_close(true);
    s_timing.records.open_seq = int64_t(s_timing.records.total);
    s_timing.records.starts++;
    // Counts since the last cdrom_timing_reset, while starts runs on across it.
    s_timing.records.stream_starts++;
}

}  // namespace cdrom_detail

// Moves the baseline for the statistics and leaves the ring in place, so older records can still
// be fetched by number. The silent stream counts are kept too.
void cdrom_timing_reset(void) {
    s_timing.records.reset_seq = s_timing.records.total;
    s_timing.records.reset_cycle = now();
    s_timing.records.stream_starts = 0;
    for (int i = 0; i < 5; ++i) s_timing.records.probe_count[i] = s_timing.records.probe_cycles[i] = 0;
}

uint64_t cdrom_timing_total(void) { return s_timing.records.total; }

int cdrom_timing_record(uint64_t seq, CdromTimingRecord* out) {
    const CdromTimingRecord* r = live(int64_t(seq));
    if (!r || !out) return 0;
    *out = *r;
    return 1;
}

void cdrom_silent_read_stats(uint64_t* starts_out, int32_t* silent_out, int32_t* max_out) {
    if (starts_out) *starts_out = s_timing.records.starts;
    if (silent_out) *silent_out = int32_t(s_timing.records.silent);
    if (max_out) *max_out = int32_t(s_timing.records.silent_run_max);
}

int cdrom_timing_stats_json(char* buf, int size) {
    if (!buf || size <= 0) return 0;
    const TimingRecords& t = s_timing.records;
    const uint64_t records = t.total - t.reset_seq;
    // Only the newest 4096 records since the reset can still be examined; the rest are reported as
    // dropped. After 5000 records the figures cover 4096 and dropped is 904.
    const uint64_t window = records < 4096 ? records : 4096;
    uint64_t data = 0, exact = 0, early = 0, late = 0, late_sum = 0, late_max = 0, bins[5] = {};
    uint64_t armed = 0, arm_sum = 0, arm_max = 0, exposed = 0, exp_sum = 0, exp_max = 0, exp_over = 0;
    uint64_t pended = 0, lost = 0, refills = 0, first_sched = UINT64_MAX, last_actual = 0;
    for (uint64_t s = t.total - window; s < t.total; ++s) {
        const CdromTimingRecord* r = live(int64_t(s));
        // Only records marked 0x01 enter the sector figures, though records and dropped count the
        // others as well.
        if (!r || !(r->marks & 0x01)) continue;
        ++data;
        if (r->marks & 0x04) ++pended;
        if (r->marks & 0x08) ++lost;
        if (r->marks & 0x02) ++refills;
        if (r->scheduled < first_sched) first_sched = r->scheduled;
        if (r->actual > last_actual) last_actual = r->actual;
        if (r->actual < r->scheduled) {
            ++early;
        } else {
            const uint64_t d = r->actual - r->scheduled;
            if (d == 0) ++exact;
            else ++late, late_sum += d;
            if (d > late_max) late_max = d;
            // The bins hold delays of 0, 1 to 64, 65 to 1024, 1025 to 5000 and above 5000 cycles;
            // a sector 700 cycles late goes into the third. Early sectors are in none of them.
            bins[d == 0 ? 0 : d <= 64 ? 1 : d <= 1024 ? 2 : d <= 5000 ? 3 : 4]++;
        }
        if (r->marks & 0x10) {
            ++armed;
            const uint64_t d = r->armed - r->actual;
            arm_sum += d;
            if (d > arm_max) arm_max = d;
        }
        if (r->marks & 0x20) {
            ++exposed;
            // Measured from the sector's actual time, not its schedule, so lateness of the sector
            // itself is not counted twice.
            const uint64_t d = r->raised - r->actual;
            exp_sum += d;
            if (d > exp_max) exp_max = d;
            // 451584 cycles is one sector at single speed, 33868800 / 75.
            if (d > 451584) ++exp_over;
        }
    }
    uint64_t latency = 0;
    for (uint64_t c : t.probe_cycles) latency += c;
    using ull = unsigned long long;
    // Each average is guarded against an empty count and reports 0. The probe pairs are not
    // printed in index order: kind 4, pause, comes second.
    return std::snprintf(
        buf, size_t(size),
        "\"stream_starts\":%llu,\"records\":%llu,\"dropped\":%llu,\"data_sectors\":%llu,\"schedule_exact\":%llu,"
        "\"schedule_early\":%llu,\"schedule_late\":%llu,\"late_cycles_avg\":%llu,\"late_cycles_max\":%llu,"
        "\"late_bins\":[%llu,%llu,%llu,%llu,%llu],\"irq_armed\":%llu,\"arm_delay_avg\":%llu,\"arm_delay_max\":%llu,"
        "\"intc_exposed\":%llu,\"exposure_delay_avg\":%llu,\"exposure_delay_max\":%llu,"
        "\"exposure_over_1x_sector\":%llu,\"pended\":%llu,\"lost\":%llu,\"dma_refills\":%llu,"
        "\"data_span_cycles\":%llu,\"window_cycles\":%llu,\"read_start_count\":%llu,\"read_start_cycles\":%llu,"
        "\"pause_count\":%llu,\"pause_cycles\":%llu,\"seek_count\":%llu,\"seek_cycles\":%llu,\"motor_count\":%llu,"
        "\"motor_cycles\":%llu,\"stop_count\":%llu,\"stop_cycles\":%llu,\"latency_upper_cycles\":%llu",
        ull(t.stream_starts), ull(records), ull(records > 4096 ? records - 4096 : 0), ull(data), ull(exact), ull(early),
        ull(late), ull(late ? late_sum / late : 0), ull(late_max), ull(bins[0]), ull(bins[1]), ull(bins[2]),
        ull(bins[3]), ull(bins[4]), ull(armed), ull(armed ? arm_sum / armed : 0), ull(arm_max), ull(exposed),
        ull(exposed ? exp_sum / exposed : 0), ull(exp_max), ull(exp_over), ull(pended), ull(lost), ull(refills),
        ull(data && last_actual > first_sched ? last_actual - first_sched : 0), ull(now() - t.reset_cycle),
        ull(t.probe_count[0]), ull(t.probe_cycles[0]), ull(t.probe_count[4]), ull(t.probe_cycles[4]),
        ull(t.probe_count[1]), ull(t.probe_cycles[1]), ull(t.probe_count[2]), ull(t.probe_cycles[2]),
        ull(t.probe_count[3]), ull(t.probe_cycles[3]), ull(latency));
}
