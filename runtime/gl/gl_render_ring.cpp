// The render thread's record ring (gl_render_ring.h). Indices are byte
// counts that only grow; a position is index & mask. The producer batches
// its publications and wakes the consumer only at larger thresholds, so
// ordinary recording makes no system call; the consumer spins a while before
// it sleeps.
#include "gl_render_ring.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "psx_host_options.h"
#define KV_RT_PAUSE() _mm_pause()
#else
#define KV_RT_PAUSE() std::this_thread::yield()
#endif

namespace {

// Smallest ring that rt_start accepts, 1048576 bytes. A record may take up to half the ring.
constexpr uint64_t kMinRing = 1u << 20;
constexpr uint64_t kPublishBytes = 16384;
// The wake thresholds count records and bytes since the last wake, separately from the publish
// limits. A sleeping consumer may therefore have published records waiting until a threshold, a
// kick, a frame end or a producer wait wakes it.
constexpr uint64_t kWakeBytes = 131072;
constexpr uint64_t kWakeRecords = 256;
constexpr int kSpins = 4096;
constexpr int kEvents = 64;

using A64 = std::atomic<uint64_t>;
using A32 = std::atomic<uint32_t>;

// A counter only the producer changes, readable from anywhere.
inline void bump(A64& a, uint64_t v) { a.store(a.load(std::memory_order_relaxed) + v, std::memory_order_relaxed); }
inline uint64_t rd(const A64& a) { return a.load(std::memory_order_relaxed); }

// State shared by the one producer and the one consumer thread. The 64-byte alignment puts the
// fields each side writes often on separate cache lines, so that one side's stores don't keep
// evicting the other's.
struct RingState {
    // Set at start, before the thread exists; read-only while it runs.
    uint8_t* buf = nullptr;
    uint64_t cap = 0, mask = 0;
    int32_t max_ahead = 1;
    void (*run_record)(void*, const RtCmdHeader*, const void*) = nullptr;
    void (*context)(void*, int) = nullptr;
    void* user = nullptr;

    // Bytes the consumer may read: everything below this index is fully written. It trails `write`
    // by the pending bytes.
    alignas(64) A64 published{0};
    A64 frames_produced{0};

    // Bytes the consumer has finished with; the producer may overwrite anything below it.
    alignas(64) A64 consumed{0};
    A64 frames_consumed{0};
    A64 busy_ns{0}, idle_ns{0};

    alignas(64) A32 consumer_sleeping{0};

    alignas(64) A32 producer_waiting{0};
    // What the producer waits for: frames (only a frame marker can end the
    // wait) or an index (any record can).
    A32 producer_waits_frames{0};
    A32 running{0};
    std::mutex lock;
    std::condition_variable wake_consumer, wake_producer;
    // `parked` is set by the consumer once it has let go of the context, and answers
    // `hold_request`.
    uint32_t hold_request = 0, stop_request = 0, parked = 0;  // under lock
    RtAcquireEvent events[kEvents] = {};  // under lock
    uint64_t event_count = 0;

    // The producer's own.
    alignas(64) uint64_t write = 0;
    // The producer's last look at `consumed`. It can only lag behind, so it may understate the
    // free room but never overstate it.
    uint64_t read_cache = 0;
    uint64_t pending_bytes = 0, pending_records = 0;
    uint64_t publish_batch = 32;
    // The record between rt_cmd_begin and rt_cmd_commit. `write` doesn't move until the commit, so
    // an open record can't be published.
    uint64_t open_start = 0, open_size = 0;
    uint32_t open = 0;
    uint64_t since_wake_bytes = 0, since_wake_records = 0;
    uint32_t sequence = 0;
    // Set while the producer's side has the context and the consumer is parked.
    A32 held{0};
    A64 records{0}, bytes{0}, acquires{0}, releases{0}, oversize{0}, backpressure_waits{0}, ring_full_waits{0},
        backpressure_ns{0}, ring_full_ns{0}, acquire_ns{0}, high_water{0}, backpressure_events{0}, wakes{0};
    std::thread thread;
};

RingState R;
// Set only on the consumer thread, for the length of consumer_main.
thread_local uint32_t t_render = 0;

// Everything but the lock, the conditions and the thread handle.
void reset_state() {
    R.buf = nullptr;
    R.cap = R.mask = 0;
    R.max_ahead = 1;
    R.run_record = nullptr;
    R.context = nullptr;
    R.user = nullptr;
    for (A64* a :
         {&R.published, &R.frames_produced, &R.consumed, &R.frames_consumed, &R.busy_ns, &R.idle_ns, &R.records,
          &R.bytes, &R.acquires, &R.releases, &R.oversize, &R.backpressure_waits, &R.ring_full_waits,
          &R.backpressure_ns, &R.ring_full_ns, &R.acquire_ns, &R.high_water, &R.backpressure_events, &R.wakes})
        a->store(0);
    R.consumer_sleeping.store(0);
    R.producer_waiting.store(0);
    R.producer_waits_frames.store(0);
    R.held.store(0);
    {
        std::lock_guard<std::mutex> g(R.lock);
        R.hold_request = R.stop_request = R.parked = 0;
        std::memset(R.events, 0, sizeof R.events);
        R.event_count = 0;
    }
    R.write = R.read_cache = 0;
    R.pending_bytes = R.pending_records = 0;
    R.publish_batch = 32;
    R.open_start = R.open_size = 0;
    R.open = 0;
    R.since_wake_bytes = R.since_wake_records = 0;
    R.sequence = 0;
}

// Records per publication, from 1 to 4096. Unset, empty, out of range or with trailing characters
// ("8x") gives 32.
uint64_t publish_batch_from_env() {
    const char* v = psx_host_option("PSX_RENDER_THREAD_PUBLISH");
    if (!v || !*v) return 32;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    if (*end || n < 1 || n > 4096) return 32;
    return uint64_t(n);
}

// Whether the ring can hold everything from the cached consumed index up to `end`. A false answer
// may only mean a stale cache, so callers reload `consumed` and ask again before they wait.
bool fits(uint64_t end) { return R.cap >= end - R.read_cache; }

void publish() {
    // The exchange is sequentially consistent and pairs with the consumer's, which sets
    // consumer_sleeping and then rereads `published`. Either the producer sees the sleeper or the
    // sleeper sees the new index; with weaker ordering both could miss and the wake would be lost.
    R.published.exchange(R.write);
    R.pending_bytes = R.pending_records = 0;
}

void wake_consumer_if_sleeping() {
    if (!R.consumer_sleeping.load()) return;
    R.wakes.fetch_add(1, std::memory_order_relaxed);
    // The consumer holds this lock from setting its flag until it is inside the wait, so the
    // notify can't fall between its check and its sleep.
    std::lock_guard<std::mutex> g(R.lock);
    R.wake_consumer.notify_all();
}

// Publishes, wakes the consumer and sleeps until `ready` holds.
template <class Ready>
void producer_wait(Ready ready, bool frames = false) {
    // Pending records must go out first: the consumer can't see them, so a wait for it to pass
    // them would never end.
    if (R.pending_records || R.pending_bytes) publish();
    R.since_wake_bytes = R.since_wake_records = 0;
    wake_consumer_if_sleeping();
    // `ready` runs with the lock held, which is what lets rt_acquire's condition read the plain
    // field `parked`. The kind of wait is stored before producer_waiting, so a consumer that sees
    // the flag also sees the right kind.
    std::unique_lock<std::mutex> lk(R.lock);
    R.producer_waits_frames.store(frames ? 1 : 0);
    R.producer_waiting.exchange(1);
    while (!ready()) R.wake_producer.wait(lk);
    R.producer_waiting.store(0);
}

void wait_for_room(uint64_t end) {
    producer_wait([end] {
        R.read_cache = R.consumed.load();
        return fits(end);
    });
}

// The consumer thread: runs what is published, spins when it has caught up, then sleeps until
// there are records, a hold or a stop. It parks and exits only with the ring empty up to
// `published`.
void consumer_main() {
    t_render = 1;
    R.context(R.user, 1);
    bool have_ctx = true;
    uint64_t at = R.consumed.load();
    for (;;) {
        uint64_t pub = R.published.load();
        if (pub != at) {
            uint64_t t0 = rt_now_ns();
            int n = 0;
            // The batch ends after 256 records at the latest; busy time is added every 64, so the
            // statistics move during long runs.
            while (pub != at && n < 256) {
                const auto* h = reinterpret_cast<const RtCmdHeader*>(R.buf + (at & R.mask));
                // After a stop that found the context held the records have
                // no context to run on; they are only stepped over.
                bool marker = false;
                // Kind 0 is the ring's own: a frame marker if flagged, otherwise padding before
                // the wrap, which is skipped by its size.
                if (h->kind != 0) {
                    if (have_ctx) R.run_record(R.user, h, h + 1);
                } else if (h->flags & RT_FRAME_MARKER_FLAG) {
                    R.frames_consumed.fetch_add(1);
                    marker = true;
                }
                at += h->size;
                // Only now may the producer reuse the bytes, so the record must have run and its
                // size been read. The header isn't touched after this, which is why `marker` is a
                // local.
                R.consumed.exchange(at);
                if (++n % 64 == 0) {
                    const uint64_t now = rt_now_ns();
                    R.busy_ns.fetch_add(now - t0);
                    t0 = now;
                }
                // A producer held back by frames is woken by frame markers only.
                if (R.producer_waiting.load() && (marker || !R.producer_waits_frames.load())) {
                    std::lock_guard<std::mutex> g(R.lock);
                    R.wake_producer.notify_all();
                }
                pub = R.published.load();
            }
            R.busy_ns.fetch_add(rt_now_ns() - t0);
            continue;
        }
        bool arrived = false;
        for (int i = 0; i < kSpins && !arrived; ++i) {
            KV_RT_PAUSE();
            arrived = R.published.load(std::memory_order_relaxed) != at;
        }
        if (arrived) continue;

        // Idle time starts after the spin and includes time spent parked; the spin itself counts
        // as neither busy nor idle.
        const uint64_t idle0 = rt_now_ns();
        std::unique_lock<std::mutex> lk(R.lock);
        R.consumer_sleeping.exchange(1);
        while (R.published.load() == at && !R.hold_request && !R.stop_request) R.wake_consumer.wait(lk);
        R.consumer_sleeping.store(0);
        // A hold is granted only when nothing published is left. The context is released before
        // `parked` is set, because the producer takes it as soon as it sees `parked`.
        if (R.hold_request && R.published.load() == at) {
            lk.unlock();
            R.context(R.user, 0);
            have_ctx = false;
            lk.lock();
            R.parked = 1;
            R.wake_producer.notify_all();
            while (R.hold_request && !R.stop_request) R.wake_consumer.wait(lk);
            R.parked = 0;
            // On a stop the context isn't taken back: whoever asked for the hold may still have
            // it, and have_ctx stays false.
            if (!R.stop_request) {
                lk.unlock();
                R.context(R.user, 1);
                have_ctx = true;
                lk.lock();
            }
        }
        const bool stopping = R.stop_request != 0;
        const uint64_t pub_now = R.published.load();
        lk.unlock();
        R.idle_ns.fetch_add(rt_now_ns() - idle0);
        // A stop still goes round again for records published before it, and the thread leaves
        // once it has passed them all.
        if (!stopping || pub_now != at) continue;
        if (have_ctx) R.context(R.user, 0);
        t_render = 0;
        return;
    }
}

}  // namespace

// Starts the thread and hands it the caller's context. Returns 0 if already running, if a callback
// is missing, or if the ring is too small or not a power of two, which index & mask requires.
int rt_start(const RtConfig* c) {
    if (!c || R.running.load() || !c->run_record || !c->context) return 0;
    if (c->ring_bytes < kMinRing || (c->ring_bytes & (c->ring_bytes - 1))) return 0;
    auto* buf = static_cast<uint8_t*>(std::malloc(c->ring_bytes));
    if (!buf) return 0;
    reset_state();
    R.buf = buf;
    R.cap = c->ring_bytes;
    R.mask = c->ring_bytes - 1;
    R.max_ahead = c->max_frames_ahead > 0 ? c->max_frames_ahead : 1;
    R.run_record = c->run_record;
    R.context = c->context;
    R.user = c->user;
    R.publish_batch = publish_batch_from_env();
    // The caller lets go of the context before the thread exists, since the thread's first act is
    // to take it. If the thread can't be created, the caller takes it back below.
    R.context(R.user, 0);
    R.running.store(1);
    try {
        R.thread = std::thread(consumer_main);
    } catch (...) {
        R.running.store(0);
        R.context(R.user, 1);
        std::free(R.buf);
        R.buf = nullptr;
        return 0;
    }
    return 1;
}

// Ends the thread and leaves the context with the caller. Without a hold, everything recorded is
// run first; under a hold the caller has the context already, so nothing is drained and it isn't
// taken again. Counters stay readable until the next start.
void rt_stop() {
    if (!R.running.load()) return;
    const bool held = R.held.load() != 0;
    if (!held) rt_drain();
    {
        std::lock_guard<std::mutex> g(R.lock);
        R.hold_request = 0;
        R.stop_request = 1;
        R.wake_consumer.notify_all();
    }
    R.thread.join();
    R.running.store(0);
    R.held.store(0);
    if (!held) R.context(R.user, 1);
    std::free(R.buf);
    R.buf = nullptr;
}

// Reserves a contiguous record and returns its payload, to be filled before rt_cmd_commit. Null
// when not running, when another record is open, for kind 0, or when the record exceeds half the
// ring. May block until there is room.
void* rt_cmd_begin(int16_t kind, int16_t flags, uint32_t payload_size) {
    if (!R.running.load(std::memory_order_relaxed) || R.open || kind == 0) return nullptr;
    // A 16-byte header plus the payload rounded up to 16: a payload of 20 gives (20 + 31) & ~15 =
    // 48.
    const uint64_t size = (uint64_t(payload_size) + 31) & ~uint64_t(15);
    if (size > R.cap / 2) {
        bump(R.oversize, 1);
        return nullptr;
    }
    const uint64_t off = R.write & R.mask;
    // A record never wraps. With a ring of 1048576, offset 1048544 and size 48, the 32 bytes left
    // become padding and the record starts at position 0. Padding is smaller than the record,
    // itself at most half the ring, so both fit once the ring empties.
    const uint64_t pad = off + size > R.cap ? R.cap - off : 0;
    const uint64_t start = R.write + pad, end = start + size;
    if (!fits(end)) {
        R.read_cache = R.consumed.load();
        if (!fits(end)) {
            const uint64_t t0 = rt_now_ns();
            bump(R.ring_full_waits, 1);
            R.read_cache = R.consumed.load();
            if (!fits(end)) wait_for_room(end);
            bump(R.ring_full_ns, rt_now_ns() - t0);
            R.backpressure_events.fetch_add(1);
        }
    }
    if (pad) {
        auto* p = reinterpret_cast<RtCmdHeader*>(R.buf + off);
        *p = RtCmdHeader{uint32_t(pad), 0, 0, 0, 0};
    }
    auto* h = reinterpret_cast<RtCmdHeader*>(R.buf + (start & R.mask));
    *h = RtCmdHeader{uint32_t(size), kind, flags, payload_size, R.sequence++};
    R.open_start = start;
    R.open_size = size;
    R.open = 1;
    return h + 1;
}

void rt_cmd_commit() {
    if (!R.open) return;
    R.open = 0;
    bump(R.records, 1);
    bump(R.bytes, R.open_size);
    const uint64_t end = R.open_start + R.open_size;
    // Counted from `write`, so padding is published together with the record behind it; the
    // `bytes` statistic leaves padding out.
    R.pending_bytes += end - R.write;
    ++R.pending_records;
    R.write = end;
    // Measured against the cached consumed index, so the mark is an upper bound of the real fill.
    if (R.write - R.read_cache > rd(R.high_water)) R.high_water.store(R.write - R.read_cache);
    R.since_wake_bytes += R.open_size;
    ++R.since_wake_records;
    if (R.pending_records >= R.publish_batch || R.pending_bytes >= kPublishBytes) publish();
    if (R.since_wake_bytes >= kWakeBytes || R.since_wake_records >= kWakeRecords) {
        R.since_wake_bytes = R.since_wake_records = 0;
        wake_consumer_if_sleeping();
    }
}

void rt_kick() {
    if (!R.running.load()) return;
    if (R.pending_records || R.pending_bytes) publish();
    R.since_wake_bytes = R.since_wake_records = 0;
    wake_consumer_if_sleeping();
}

// Ends a frame with a marker, publishes at once, and blocks while more than max_ahead frames are
// unfinished. With max_ahead 1, ending frame 2 waits until the marker of frame 1 is consumed.
void rt_frame_end() {
    if (!R.running.load()) return;
    // The consumer is parked and would never reach a marker, so the frame counts as produced and
    // consumed together and the distance stays the same.
    if (R.held.load()) {
        R.frames_produced.fetch_add(1);
        R.frames_consumed.fetch_add(1);
        return;
    }
    R.frames_produced.fetch_add(1);
    // A marker is a bare 16-byte header. Sizes are multiples of 16, so there is always space for
    // it before the ring's end and no padding is needed.
    const uint64_t end = R.write + 16;
    if (!fits(end)) {
        R.read_cache = R.consumed.load();
        if (!fits(end)) wait_for_room(end);
    }
    auto* h = reinterpret_cast<RtCmdHeader*>(R.buf + (R.write & R.mask));
    *h = RtCmdHeader{16, 0, RT_FRAME_MARKER_FLAG, 0, R.sequence++};
    R.write = end;
    R.pending_bytes += 16;
    ++R.pending_records;
    publish();
    R.since_wake_bytes = R.since_wake_records = 0;
    wake_consumer_if_sleeping();
    auto ahead = [] { return R.frames_produced.load() - R.frames_consumed.load() > uint64_t(R.max_ahead); };
    if (!ahead()) return;
    const uint64_t t0 = rt_now_ns();
    bump(R.backpressure_waits, 1);
    if (ahead()) producer_wait([&] { return !ahead(); }, true);
    bump(R.backpressure_ns, rt_now_ns() - t0);
    R.backpressure_events.fetch_add(1);
}

// Waits until all committed records have been consumed; a record still open isn't covered. Returns
// at once under a hold.
void rt_drain() {
    if (!R.running.load() || R.held.load()) return;
    if (R.pending_records || R.pending_bytes) publish();
    const uint64_t target = R.write;
    if (R.consumed.load() == target) return;
    producer_wait([target] { return R.consumed.load() == target; });
}

// Brings the context to the calling thread: drains, asks the consumer to park, waits for `parked`,
// then takes the context. A second call under a hold does nothing, so holds don't nest and one
// rt_release ends them.
void rt_acquire(const char* name) {
    if (!R.running.load() || R.held.load()) return;
    const uint64_t t0 = rt_now_ns();
    rt_drain();
    {
        std::lock_guard<std::mutex> g(R.lock);
        R.hold_request = 1;
        R.wake_consumer.notify_all();
    }
    producer_wait([] { return R.parked != 0; });
    R.context(R.user, 1);
    R.held.store(1);
    const uint64_t waited = rt_now_ns() - t0;
    bump(R.acquires, 1);
    bump(R.acquire_ns, waited);
    std::lock_guard<std::mutex> g(R.lock);
    // The last 64 holds are kept; older ones are overwritten in turn.
    RtAcquireEvent& e = R.events[R.event_count % kEvents];
    e.frame = R.frames_produced.load();
    e.wait_ns = waited;
    std::snprintf(e.reason, sizeof e.reason, "%s", name ? name : "?");
    ++R.event_count;
}

void rt_release() {
    if (!R.running.load() || !R.held.load()) return;
    // Let go before hold_request is cleared, as the consumer takes the context as soon as it
    // wakes.
    R.context(R.user, 0);
    {
        std::lock_guard<std::mutex> g(R.lock);
        R.hold_request = 0;
        R.wake_consumer.notify_all();
    }
    bump(R.releases, 1);
    R.held.store(0);
}

int rt_running() { return R.running.load() ? 1 : 0; }
int rt_held() { return R.held.load() ? 1 : 0; }
int rt_on_render_thread() { return t_render ? 1 : 0; }
// Sees published records only; those still in the producer's batch don't count.
int rt_has_pending_records() { return R.published.load() != R.consumed.load() ? 1 : 0; }

// Frames in flight beyond the first: 3 produced and 1 consumed gives 1. Never negative.
int64_t rt_frames_ahead() {
    const int64_t d = int64_t(R.frames_produced.load() - R.frames_consumed.load()) - 1;
    return d > 0 ? d : 0;
}

uint64_t rt_render_idle_ns() { return R.idle_ns.load(); }
uint64_t rt_backpressure_events() { return R.backpressure_events.load(); }
uint64_t rt_publish_batch() { return R.publish_batch; }

uint64_t rt_now_ns() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Counters are read one by one while both threads may be running, so the values needn't belong to
// the same moment.
void rt_get_stats(RtStats* out) {
    if (!out) return;
    *out = RtStats{};
    out->records = rd(R.records);
    out->bytes = rd(R.bytes);
    out->frames_produced = R.frames_produced.load();
    out->frames_consumed = R.frames_consumed.load();
    out->acquires = rd(R.acquires);
    out->releases = rd(R.releases);
    out->oversize = rd(R.oversize);
    out->backpressure_waits = rd(R.backpressure_waits);
    out->ring_full_waits = rd(R.ring_full_waits);
    out->backpressure_ns = rd(R.backpressure_ns);
    out->ring_full_ns = rd(R.ring_full_ns);
    out->acquire_ns = rd(R.acquire_ns);
    out->render_busy_ns = R.busy_ns.load();
    out->render_idle_ns = R.idle_ns.load();
    out->ring_high_water = rd(R.high_water);
    out->wakes = rd(R.wakes);
    out->max_frames = R.max_ahead;
    out->running = rt_running();
    out->held = rt_held();
}

// Copies the newest events first and returns how many. After 70 holds, out[0] is slot 69 % 64 = 5
// and at most 64 come back.
int rt_acquire_events(RtAcquireEvent* out, int max) {
    if (!out || max <= 0) return 0;
    std::lock_guard<std::mutex> g(R.lock);
    const uint64_t have = R.event_count < kEvents ? R.event_count : kEvents;
    const int n = int(have < uint64_t(max) ? have : uint64_t(max));
    for (int i = 0; i < n; ++i) out[i] = R.events[(R.event_count - 1 - uint64_t(i)) % kEvents];
    return n;
}

#undef KV_RT_PAUSE
