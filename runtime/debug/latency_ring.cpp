// The latency ring and its statistics.
#include "psx_latency_ring.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "psx_host_time.h"

namespace {

// Records host timestamps for each frame (input, paced, swap begin, swap end) in a ring and
// reports them as JSON. latency_ring_frame_begin opens a frame and stamps its input, the mark
// calls then fill in the other times, and the summary and dump read back a window of recent
// frames. Every entry carries the number of the frame it holds, and marks and readers compare it
// first, so a reused slot is not taken for the older frame. kNone is the number for an entry that
// holds no frame.
constexpr uint64_t kNone = ~0ull;
constexpr auto kLatencyRelaxed = std::memory_order_relaxed;

// Times are raw host ticks, and 0 means not stamped.
struct Entry {
    std::atomic<uint64_t> input{0}, paced{0}, swap_begin{0}, swap_end{0}, frame{kNone};
};
struct LatencyState {
    Entry ring[LATENCY_RING];
    std::atomic<uint64_t> head{0};
    char backend[16] = "?";
    std::atomic<int> present_mode{1};
    double scratch[LATENCY_RING];  // the summary's values (not reentrant)
};
LatencyState s_lat;

// Anything other than the first two marks selects swap_end, so the caller must check the range
// first.
std::atomic<uint64_t>* field(Entry& e, int which) {
    return which == LATENCY_PACED ? &e.paced : which == LATENCY_SWAP_BEGIN ? &e.swap_begin : &e.swap_end;
}

// A 10 MHz counter gives 0.1. If the frequency is 0, ticks are reported as if they were
// microseconds.
double us_per_tick() {
    const uint64_t f = psx_host_perf_frequency();
    return f ? 1e6 / double(f) : 1.0;
}

// The frames [first, head) whose entries still hold them.
uint64_t window_first(uint64_t head, int n) { return head - std::min<uint64_t>(head, uint64_t(n)); }
bool holds(const Entry& e, uint64_t f) { return e.frame.load(std::memory_order_acquire) == f; }

}  // namespace

void latency_ring_frame_begin() {
    // The number is read here and head raised only at the end, so a single thread must begin
    // frames.
    const uint64_t f = s_lat.head.load(kLatencyRelaxed);
    Entry& e = s_lat.ring[f & (LATENCY_RING - 1)];
    // A late mark for the frame this slot held misses while it is cleared.
    e.frame.store(kNone, std::memory_order_release);
    e.paced.store(0, kLatencyRelaxed);
    e.swap_begin.store(0, kLatencyRelaxed);
    e.swap_end.store(0, kLatencyRelaxed);
    e.input.store(psx_host_perf_counter(), kLatencyRelaxed);
    // Published after the times are reset, so whoever acquires this number sees the cleared marks
    // and the input stamp.
    e.frame.store(f, std::memory_order_release);
    s_lat.head.fetch_add(1, std::memory_order_acq_rel);
}

namespace {
// Each thread has its own value. All ones means marks go to the newest frame; any other value
// directs that thread's marks to the given frame until it is set again.
thread_local uint64_t t_replay_frame = ~0ull;
}

void latency_ring_replay_frame(uint64_t frame) { t_replay_frame = frame; }

// Returns the frame number the mark was meant for, even when nothing was stored because the ring
// no longer holds that frame.
uint64_t latency_ring_mark_at(int which, uint64_t ticks) {
    const uint64_t head = s_lat.head.load(std::memory_order_acquire);
    const uint64_t f = t_replay_frame != ~0ull ? t_replay_frame : head - 1;
    // Before the first frame head - 1 wraps to all ones, which equals kNone and would match an
    // empty entry, so head is tested before the ring is touched.
    if (which < 1 || which > 3 || head == 0) return f;
    Entry& e = s_lat.ring[f & (LATENCY_RING - 1)];
    if (holds(e, f)) field(e, which)->exchange(ticks, kLatencyRelaxed);
    return f;
}

uint64_t latency_ring_mark(int which) { return latency_ring_mark_at(which, psx_host_perf_counter()); }

// Moves the newest frame's input time to now; a replay frame set on this thread has no effect
// here.
void latency_ring_restamp_input() {
    const uint64_t head = s_lat.head.load(std::memory_order_acquire);
    if (!head) return;
    Entry& e = s_lat.ring[(head - 1) & (LATENCY_RING - 1)];
    if (holds(e, head - 1)) e.input.exchange(psx_host_perf_counter(), kLatencyRelaxed);
}

uint64_t latency_ring_current_frame() { return s_lat.head.load(std::memory_order_acquire) - 1; }
uint64_t latency_ring_frames() { return s_lat.head.load(std::memory_order_acquire); }

void latency_ring_set_backend(const char* name) {
    // Names longer than 15 characters are cut, and null keeps the current one.
    if (name) std::snprintf(s_lat.backend, sizeof s_lat.backend, "%s", name);
}

void latency_ring_set_present_mode(int mode) { s_lat.present_mode.store(mode, kLatencyRelaxed); }

namespace {

// One statistic over the window: `value` gives a frame's value in ticks
// (false to leave the frame out).
template <class F>
int stat_json(char* out, size_t size, const char* name, uint64_t first, uint64_t head, F value) {
    int n = 0;
    const double k = us_per_tick();
    for (uint64_t f = first; f < head && n < int(LATENCY_RING); ++f) {
        Entry& e = s_lat.ring[f & (LATENCY_RING - 1)];
        uint64_t v = 0;
        // Frames that have left the ring or lack a stamp are left out, so "n" can be smaller than
        // the window.
        if (holds(e, f) && value(e, f, &v)) s_lat.scratch[n++] = double(v) * k;
    }
    // The minimum, maximum and percentiles below are picked by position in the sorted values.
    std::sort(s_lat.scratch, s_lat.scratch + n);
    double sum = 0;
    for (int i = 0; i < n; ++i) sum += s_lat.scratch[i];
    const double mean = n ? sum / n : 0, lo = n ? s_lat.scratch[0] : 0, hi = n ? s_lat.scratch[n - 1] : 0;
    // The index is rounded down: with 10 values p50 is element 5 and p95 element 9. It stays below
    // n, and no values give 0.
    const double p50 = n ? s_lat.scratch[size_t(0.5 * n)] : 0, p95 = n ? s_lat.scratch[size_t(0.95 * n)] : 0;
    return std::snprintf(
        out, size, "\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,\"p95_us\":%.1f,\"n\":%d}",
        name, mean, lo, hi, p50, p95, n);
}

// later - earlier, when both were stamped and in order.
bool span(uint64_t earlier, uint64_t later, uint64_t* out) {
    // Equal stamps pass and give a span of 0; a reversed pair is refused because the unsigned
    // difference would wrap.
    if (!earlier || !later || later < earlier) return false;
    *out = later - earlier;
    return true;
}

}  // namespace

int latency_ring_summary_json(char* buffer, size_t size, int n) {
    if (!buffer || !size) return 0;
    if (n <= 0) n = 240;
    // With head at 1000 and n at 240 the window is 760 to 999; with fewer than n frames it starts
    // at 0.
    const uint64_t head = s_lat.head.load(std::memory_order_acquire), first = window_first(head, n);
    size_t at = 0;
    // snprintf returns the length it wanted, not what it wrote, so the position is held at size -
    // 1. With size 100, 90 used and 50 wanted, it stops at 99, and later pieces write just the
    // terminator.
    auto put = [&](int w) { at = std::min(size - 1, at + size_t(w > 0 ? w : 0)); };
    put(std::snprintf(buffer, size, "{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%llu,", s_lat.backend,
                      s_lat.present_mode.load(kLatencyRelaxed), static_cast<unsigned long long>(head)));
    put(stat_json(buffer + at, size - at, "frame_period", first, head, [](Entry& e, uint64_t f, uint64_t* v) {
        // Frame 0 has no predecessor. For the first frame of the window the predecessor lies
        // outside it, but still serves if the ring holds it.
        if (!f) return false;
        Entry& prev = s_lat.ring[(f - 1) & (LATENCY_RING - 1)];
        if (!holds(prev, f - 1)) return false;
        const uint64_t a = prev.input.load(kLatencyRelaxed), b = e.input.load(kLatencyRelaxed);
        return span(a, b, v);
    }));
    put(std::snprintf(buffer + at, size - at, ","));
    put(stat_json(buffer + at, size - at, "input_to_swap", first, head, [](Entry& e, uint64_t, uint64_t* v) {
        return span(e.input.load(kLatencyRelaxed), e.swap_begin.load(kLatencyRelaxed), v);
    }));
    put(std::snprintf(buffer + at, size - at, ","));
    put(stat_json(buffer + at, size - at, "swap_block", first, head, [](Entry& e, uint64_t, uint64_t* v) {
        return span(e.swap_begin.load(kLatencyRelaxed), e.swap_end.load(kLatencyRelaxed), v);
    }));
    put(std::snprintf(buffer + at, size - at, ","));
    put(stat_json(buffer + at, size - at, "input_to_paced", first, head, [](Entry& e, uint64_t, uint64_t* v) {
        return span(e.input.load(kLatencyRelaxed), e.paced.load(kLatencyRelaxed), v);
    }));
    put(std::snprintf(buffer + at, size - at, "}"));
    return int(at);
}

int latency_ring_dump_json(char* buffer, size_t size, int n) {
    // Three bytes are the least that hold "[]" and the terminator.
    if (!buffer || size < 3) return 0;
    if (n <= 0) n = 120;
    const uint64_t head = s_lat.head.load(std::memory_order_acquire), first = window_first(head, n);
    const double k = us_per_tick();
    size_t at = 0;
    buffer[at++] = '[';
    uint64_t base = 0;
    bool any = false;
    // Rows run from oldest to newest and stop when fewer than 128 bytes remain, so a small buffer
    // loses the newest frames.
    for (uint64_t f = first; f < head && size - at >= 128; ++f) {
        Entry& e = s_lat.ring[f & (LATENCY_RING - 1)];
        if (!holds(e, f)) continue;
        const uint64_t in = e.input.load(kLatencyRelaxed);
        // The first row's input time is the zero point for every row.
        if (!any) base = in;
        // Unstamped times print as -1.0. The subtraction is done in double so that a time before
        // the base comes out negative instead of wrapping.
        auto rel = [&](uint64_t t) { return t ? (double(t) - double(base)) * k : -1.0; };
        const int w = std::snprintf(
            buffer + at, size - at,
            "%s{\"f\":%llu,\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}", any ? "," : "",
            static_cast<unsigned long long>(f), rel(in), rel(e.paced.load(kLatencyRelaxed)),
            rel(e.swap_begin.load(kLatencyRelaxed)), rel(e.swap_end.load(kLatencyRelaxed)));
        // Stopping at size - 2 keeps room for the closing bracket and the terminator.
        if (w > 0) at = std::min(size - 2, at + size_t(w));
        any = true;
    }
    buffer[at++] = ']';
    buffer[at] = 0;
    return int(at);
}
