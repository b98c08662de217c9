// The host profiler's sampler, spans and frame stamps. A periodic kernel
// timer sends the emulation thread a signal each millisecond (a thread that
// sends a queued one is the fallback when no timer can be made); the
// emulation thread's own handler reads its instruction pointer from the
// signal context and writes the entry, so the sample ring has one writer and
// readers on that same thread. The timer wakes nothing else: a sampler thread
// would add a wake-up and three system calls to every sample. Spans and
// stamps may come from any thread: a sequence is claimed atomically and each
// slot is a try-lock with a commit marker.
#include "psx_host_profiler.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "psx_debug.h"
#include "psx_interp.h"
#include "psx_irq_delivery.h"
#include "psx_translated.h"

namespace {

// The signal the sampler sends; a real-time one, so it is queued and never
// mistaken for a profiling timer of someone else.
int sampler_signal() { return SIGRTMIN + 4; }

struct SlotLock {
    std::atomic<int> lock{0};
    uint64_t commit = 0;  // sequence + 1 of the entry held; under the lock
};
struct SpanSlot : SlotLock {
    HostSpanEntry e;
};
struct StampSlot : SlotLock {
    HostFrameStamp e;
};

struct ProfilerState {
    // Sampler.
    std::atomic<int> started{0};
    std::atomic<int> stop{0};
    pthread_t target = {};
    std::thread thread;
    timer_t timer = {};
    bool has_timer = false;
    uint64_t image_base = 0;
    std::atomic<uint64_t> seq{0};
    HostSampleEntry* ring = nullptr;  // HOST_SAMPLE_RING entries, allocated at start
    // Spans and stamps.
    std::atomic<uint64_t> span_total{0}, stamp_total{0};
    std::atomic<uint32_t> cur_frame{0};
    std::atomic<pthread_t> emu_thread{};
    SpanSlot* spans = nullptr;
    StampSlot* stamps = nullptr;
    int io_fd = -1;  // /proc/self/io, opened once
};
ProfilerState s_prof;

std::atomic<uint64_t> s_clock_origin{0};

// Phase buckets and hot tables: written by the sampler's handler, read by
// the debug commands (both on the emulation thread; atomics because the
// handler can interrupt a reader).
using A32 = std::atomic<uint32_t>;
using A64 = std::atomic<uint64_t>;
constexpr auto kProfilerRelaxed = std::memory_order_relaxed;
struct PhaseBucket {
    A64 second{~0ull};
    A32 total{0}, interp{0}, native{0}, stat{0}, gpu{0}, exc{0};
};
struct HotTable {
    A32 addr[4096] = {};
    A64 count[4096] = {};
    A64 total{0}, drops{0};
};
struct PhaseState {
    PhaseBucket buckets[64];
    A64 samples_all{0}, interp_all{0};
    HotTable hot_static, hot_native;
};
PhaseState s_phase;

uint64_t monotonic_second() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);  // async-signal-safe
    return uint64_t(ts.tv_sec);
}

void hot_note(HotTable& t, uint32_t addr) {
    t.total.fetch_add(1, kProfilerRelaxed);
    if (!addr) return;
    const uint32_t h = (addr >> 2) * 0x9E3779B1u;
    for (uint32_t i = 0; i < 16; ++i) {
        const uint32_t at = (h + i) & 4095;
        uint32_t a = t.addr[at].load(kProfilerRelaxed);
        if (a == 0) {
            t.addr[at].store(addr, kProfilerRelaxed);
            a = addr;
        }
        if (a == addr) {
            t.count[at].fetch_add(1, kProfilerRelaxed);
            return;
        }
    }
    t.drops.fetch_add(1, kProfilerRelaxed);
}

void phase_note() {
    const uint64_t sec = monotonic_second();
    PhaseBucket& b = s_phase.buckets[sec & 63];
    if (b.second.load(kProfilerRelaxed) != sec) {
        for (A32* c : {&b.total, &b.interp, &b.native, &b.stat, &b.gpu, &b.exc}) c->store(0, kProfilerRelaxed);
        b.second.store(sec, kProfilerRelaxed);
    }
    const int32_t phase = psx_exec_phase();
    b.total.fetch_add(1, kProfilerRelaxed);
    s_phase.samples_all.fetch_add(1, kProfilerRelaxed);
    if (phase == 1) {
        b.interp.fetch_add(1, kProfilerRelaxed);
        s_phase.interp_all.fetch_add(1, kProfilerRelaxed);
    } else if (phase == 2) {
        b.native.fetch_add(1, kProfilerRelaxed);
        hot_note(s_phase.hot_native, 0);  // no compiled overlay code in this build
    } else if (phase == 3) {
        b.stat.fetch_add(1, kProfilerRelaxed);
        hot_note(s_phase.hot_static, g_psx_last_fn_entry);
    } else if (phase == 4) {
        b.gpu.fetch_add(1, kProfilerRelaxed);
    }
    if (psx_get_in_exception()) b.exc.fetch_add(1, kProfilerRelaxed);
}

uint64_t raw_us() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The signal handler: async-signal-safe (plain stores into the ring).
void on_sample_signal(int, siginfo_t*, void* context) {
    HostSampleEntry* ring = s_prof.ring;
    if (!ring) return;
    uint64_t ip = 0;
#if defined(__x86_64__)
    ip = uint64_t(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    ip = uint64_t(static_cast<ucontext_t*>(context)->uc_mcontext.pc);
#else
    (void)context;
#endif
    const uint64_t s = s_prof.seq.load(std::memory_order_relaxed);
    HostSampleEntry& e = ring[s & (HOST_SAMPLE_RING - 1)];
    e.image_offset = ip >= s_prof.image_base ? ip - s_prof.image_base : 0;
    e.frame = uint32_t(s_frame_count);
    e.render_pass = 0;
    e.guest_func = g_debug_current_func_addr;
    e.in_exception = psx_get_in_exception() ? 1 : 0;
    s_prof.seq.store(s + 1, std::memory_order_release);
    phase_note();
}

void sampler_main() {
    auto next = std::chrono::steady_clock::now();
    union sigval value = {};
    while (!s_prof.stop.load(std::memory_order_acquire)) {
        next += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(next);
        const auto now = std::chrono::steady_clock::now();
        if (now - next > std::chrono::milliseconds(50)) next = now;  // after a stall: no burst
        if (s_prof.stop.load(std::memory_order_acquire)) break;
        // The call returns its error (errno is not set): a full signal queue
        // (shared by the user's processes) skips a tick, anything else ends.
        const int err = pthread_sigqueue(s_prof.target, sampler_signal(), value);
        if (err != 0 && err != EAGAIN) break;
    }
}

// A timer of the monotonic clock that signals this thread every
// millisecond; late ticks are merged by the kernel, so a stall brings no burst.
bool start_timer() {
    sigevent ev = {};
    ev.sigev_notify = SIGEV_THREAD_ID;
    ev.sigev_signo = sampler_signal();
    ev._sigev_un._tid = gettid();  // sigev_notify_thread_id; glibc does not name it
    if (timer_create(CLOCK_MONOTONIC, &ev, &s_prof.timer) != 0) return false;
    const itimerspec period = {{0, 1000000}, {0, 1000000}};
    if (timer_settime(s_prof.timer, 0, &period, nullptr) != 0) {
        timer_delete(s_prof.timer);
        return false;
    }
    s_prof.has_timer = true;
    return true;
}

void stop_at_exit() { host_sampler_stop(); }

// Claim, try-lock, commit (see the file comment). False when the entry is lost.
template <typename Slot, typename Fill>
bool ring_write(Slot* ring, uint32_t size, std::atomic<uint64_t>& total, Fill fill) {
    if (!ring) return false;
    const uint64_t s = total.fetch_add(1, std::memory_order_relaxed);
    Slot& slot = ring[s & (size - 1)];
    int free = 0;
    if (!slot.lock.compare_exchange_strong(free, 1, std::memory_order_acquire)) return false;
    if (s >= slot.commit) {
        fill(slot.e);
        slot.commit = s + 1;
    }
    slot.lock.store(0, std::memory_order_release);
    return true;
}

template <typename Slot, typename Entry>
int ring_read(Slot* ring, uint32_t size, const std::atomic<uint64_t>& total, uint64_t seq, Entry* out) {
    const uint64_t t = total.load(std::memory_order_acquire);
    if (!ring || !out || seq >= t || t - seq > size) return 0;
    Slot& slot = ring[seq & (size - 1)];
    int free = 0;
    if (!slot.lock.compare_exchange_strong(free, 1, std::memory_order_acquire)) return 0;
    const bool held = slot.commit == seq + 1;
    if (held) *out = slot.e;
    slot.lock.store(0, std::memory_order_release);
    return held ? 1 : 0;
}

void rings_ready() {
    static std::once_flag once;
    std::call_once(once, [] {
        s_prof.spans = new SpanSlot[HOST_SPAN_RING];
        s_prof.stamps = new StampSlot[HOST_STAMP_RING];
    });
}

// Cumulative bytes read by the process ("rchar" of /proc/self/io), 0 when
// unknown.
uint64_t process_read_bytes() {
    if (s_prof.io_fd < 0) s_prof.io_fd = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (s_prof.io_fd < 0) return 0;
    char buf[512];
    const ssize_t n = pread(s_prof.io_fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return 0;
    buf[n] = 0;
    const char* p = std::strstr(buf, "rchar:");
    return p ? std::strtoull(p + 6, nullptr, 10) : 0;
}

}  // namespace

uint64_t host_clock_us() {
    const uint64_t now = raw_us();
    uint64_t origin = s_clock_origin.load(std::memory_order_acquire);
    if (!origin) {
        const uint64_t mine = now ? now : 1;
        s_clock_origin.compare_exchange_strong(origin, mine, std::memory_order_acq_rel);
        origin = s_clock_origin.load(std::memory_order_acquire);
    }
    return now >= origin ? now - origin : 0;
}

void host_sampler_start() {
    if (s_prof.started.load()) return;
    Dl_info info = {};
    if (dladdr(reinterpret_cast<void*>(&host_sampler_start), &info) && info.dli_fbase)
        s_prof.image_base = reinterpret_cast<uint64_t>(info.dli_fbase);
    if (!s_prof.ring)
        s_prof.ring = static_cast<HostSampleEntry*>(std::calloc(HOST_SAMPLE_RING, sizeof(HostSampleEntry)));
    if (!s_prof.ring) return;
    struct sigaction sa = {};
    sa.sa_sigaction = on_sample_signal;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    if (sigaction(sampler_signal(), &sa, nullptr) != 0) return;
    s_prof.target = pthread_self();
    s_prof.stop.store(0);
    if (!start_timer()) {
        try {
            s_prof.thread = std::thread(sampler_main);
        } catch (...) { return; }
        pthread_setname_np(s_prof.thread.native_handle(), "psx-sampler");
    }
    s_prof.started.store(1);
    static const bool kAtExit = std::atexit(stop_at_exit) == 0;
    (void)kAtExit;
}

void host_sampler_stop() {
    if (!s_prof.started.load()) return;
    s_prof.stop.store(1, std::memory_order_release);
    if (s_prof.has_timer) {
        timer_delete(s_prof.timer);
        s_prof.has_timer = false;
    }
    if (s_prof.thread.joinable()) s_prof.thread.join();
    s_prof.started.store(0);
}

int host_sampler_supported() { return s_prof.ring && s_prof.seq.load() + s_prof.started.load() > 0 ? 1 : 0; }
uint64_t host_sampler_seq() { return s_prof.seq.load(std::memory_order_acquire); }
uint64_t host_sampler_image_base() { return s_prof.image_base; }

int host_sampler_get(uint64_t seq, HostSampleEntry* out) {
    const uint64_t total = host_sampler_seq();
    if (!s_prof.ring || !out || seq >= total || total - seq > HOST_SAMPLE_RING) return 0;
    *out = s_prof.ring[seq & (HOST_SAMPLE_RING - 1)];
    return 1;
}

const char* host_sampler_module_name(uint64_t address, char* buf, unsigned size) {
    Dl_info info = {};
    if (!dladdr(reinterpret_cast<void*>(address), &info) || !info.dli_fbase) return "(unknown)";
    if (reinterpret_cast<uint64_t>(info.dli_fbase) == s_prof.image_base) return "(exe)";
    if (!info.dli_fname || !*info.dli_fname) return "(unknown)";
    const char* slash = std::strrchr(info.dli_fname, '/');
    std::snprintf(buf, size, "%s", slash ? slash + 1 : info.dli_fname);
    return buf;
}

uint64_t host_span_begin() { return host_clock_us(); }

void host_span_end(uint16_t kind, uint64_t start_us, uint32_t argument) {
    const uint64_t now = host_clock_us();
    if (now < start_us) return;
    host_span_record(kind, start_us, now - start_us, argument);
}

void host_span_record(uint16_t kind, uint64_t start_us, uint64_t duration_us, uint32_t argument) {
    if (duration_us < 50) return;
    rings_ready();
    const bool emu = pthread_equal(pthread_self(), s_prof.emu_thread.load(std::memory_order_relaxed)) != 0;
    ring_write(s_prof.spans, HOST_SPAN_RING, s_prof.span_total, [&](HostSpanEntry& e) {
        e = {start_us,
             duration_us > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(duration_us),
             s_prof.cur_frame.load(std::memory_order_relaxed),
             argument,
             kind,
             uint16_t(emu ? 1 : 0)};
    });
}

uint64_t host_span_total() { return s_prof.span_total.load(std::memory_order_acquire); }

int host_span_get(uint64_t seq, HostSpanEntry* out) {
    return ring_read(s_prof.spans, HOST_SPAN_RING, s_prof.span_total, seq, out);
}

const char* host_span_kind_name(uint32_t kind) {
    static const char* const kNames[] = {
        "none",      "autocapture_tick", "provider_poll",      "publish_commit", "loader_rescan", "dll_register",
        "lazy_load", "capture_on_dma",   "capture_before_dma", "ac_request",     "ac_done_join",  "ac_prepare_image",
        "ac_child",  "overlay_dispatch", "mod_work",           "frame_present",  "disc_read"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

void host_frame_stamp(uint32_t frame, uint32_t instructions, uint32_t extra) {
    rings_ready();
    s_prof.emu_thread.store(pthread_self(), std::memory_order_relaxed);
    s_prof.cur_frame.store(frame, std::memory_order_relaxed);
    rusage ru = {};
    const uint32_t faults = getrusage(RUSAGE_SELF, &ru) == 0 ? uint32_t(ru.ru_minflt + ru.ru_majflt) : 0;
    const uint32_t kib = uint32_t(process_read_bytes() >> 10);
    const uint64_t now = host_clock_us();
    ring_write(s_prof.stamps, HOST_STAMP_RING, s_prof.stamp_total,
               [&](HostFrameStamp& e) { e = {now, frame, instructions, extra, faults, kib}; });
}

uint64_t host_frame_stamp_total() { return s_prof.stamp_total.load(std::memory_order_acquire); }

int host_frame_stamp_get(uint64_t seq, HostFrameStamp* out) {
    return ring_read(s_prof.stamps, HOST_STAMP_RING, s_prof.stamp_total, seq, out);
}

void host_profiler_reset_for_tests() {
    rings_ready();
    s_prof.span_total.store(0);
    s_prof.stamp_total.store(0);
    for (uint32_t i = 0; i < HOST_SPAN_RING; ++i) s_prof.spans[i].commit = 0;
    for (uint32_t i = 0; i < HOST_STAMP_RING; ++i) s_prof.stamps[i].commit = 0;
}

void phase_profile_window(int window, PhaseWindow* out) {
    if (!out) return;
    *out = {};
    window = window < 1 ? 1 : window > 62 ? 62 : window;
    const uint64_t now = monotonic_second();
    for (int k = 1; k <= window; ++k) {
        const uint64_t sec = now - uint64_t(k);
        const PhaseBucket& b = s_phase.buckets[sec & 63];
        if (b.second.load(kProfilerRelaxed) != sec) continue;
        out->samples += b.total.load(kProfilerRelaxed);
        out->interp += b.interp.load(kProfilerRelaxed);
        out->native += b.native.load(kProfilerRelaxed);
        out->stat += b.stat.load(kProfilerRelaxed);
        out->gpu += b.gpu.load(kProfilerRelaxed);
        out->exc += b.exc.load(kProfilerRelaxed);
    }
    out->samples_total = s_phase.samples_all.load(kProfilerRelaxed);
    out->interp_total = s_phase.interp_all.load(kProfilerRelaxed);
}

int phase_hot_top(int set_static, PhaseHotEntry* out, int max, uint64_t* phase_total, uint64_t* drops) {
    const HotTable& t = set_static ? s_phase.hot_static : s_phase.hot_native;
    if (phase_total) *phase_total = t.total.load(kProfilerRelaxed);
    if (drops) *drops = t.drops.load(kProfilerRelaxed);
    int n = 0;
    for (uint32_t i = 0; i < 4096 && out && max > 0; ++i) {
        const uint32_t a = t.addr[i].load(kProfilerRelaxed);
        if (!a) continue;
        const PhaseHotEntry e = {a, t.count[i].load(kProfilerRelaxed)};
        // Insertion into the top list, by descending count.
        int at = n < max ? n : max;
        while (at > 0 && out[at - 1].samples < e.samples) --at;
        if (at >= max) continue;
        for (int j = (n < max ? n : max - 1); j > at; --j) out[j] = out[j - 1];
        out[at] = e;
        if (n < max) ++n;
    }
    return n;
}
