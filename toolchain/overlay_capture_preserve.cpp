// What the CD-ROM brings into RAM, and the evidence it would destroy: every
// block the CD-ROM channel writes is kept (one copy an address), and before a
// transfer lands on pages whose code has run, a snapshot of the evidence is
// handed to a background writer that commits it to the capture store. The
// emulation thread only copies; files are written on the writer's thread,
// unless 64 snapshots are already held, when it writes itself.
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "psx_code_tracking.h"
#include "psx_debug_traces.h"
#include "psx_dma.h"
#include "psx_host_hash.h"
#include "psx_host_profiler.h"
#include "psx_memory.h"
#include "psx_overlay_capture.h"

namespace {

constexpr uint32_t kMaxEntries = 4096;
constexpr uint32_t kHeldCap = 64;
enum : uint16_t { kSpanOnDma = 7, kSpanBeforeDma = 8 };

// u32 words of a page bitmap over the active RAM.
uint32_t page_words() { return (g_psx_ram_size / 4096u + 31u) / 32u; }

struct Entry {
    uint32_t addr = 0, length = 0;
    std::unique_ptr<uint8_t[]> bytes;
};

// One snapshot waiting to be committed. Its seq is fixed when it is queued and stays the same
// through all retries.
struct Node {
    std::unique_ptr<OverlayCaptureSnapshot> snap;
    uint64_t seq = 0;
    uint32_t retries = 0;
};

// The lock guards the queue, the counters and the stop and pause flags. The entries and active are
// used by the capture calls without it, so the writer must not touch them; it works only from the
// snapshot it was given.
struct Preserve {
    bool enabled = false, active = false;
    int (*started)() = fntrace_is_game_started;
    std::vector<Entry> entries;
    std::atomic<uint64_t> seq{0};
    // The writer's queue and counters.
    std::mutex lock;
    std::condition_variable cond;
    std::thread writer;
    bool stop = false, paused = false;
    std::deque<Node> queue;
    // held covers the queued snapshots plus the one being written. It drops only when a snapshot
    // is committed or given up, so a retry still takes up room under the cap.
    uint32_t held = 0, peak = 0, enqueued = 0, abandoned = 0, lost = 0, sync_at_cap = 0;
    // Failed commits in a row, counted across different snapshots; one success sets it back to
    // zero.
    uint32_t fail_run = 0;
    bool abandon_said = false, loss_said = false;
    // A way out that skips the drain must not end in std::terminate.
    ~Preserve() {
        if (writer.joinable()) writer.detach();
    }
};
Preserve p;

void preserve_writer_main() {
    pthread_setname_np(pthread_self(), "ovl-preserve-wr");
    setpriority(PRIO_PROCESS, pid_t(syscall(SYS_gettid)), 10);
    for (;;) {
        Node n;
        {
            std::unique_lock<std::mutex> g(p.lock);
            // Stop alone does not end the thread: the queue must be empty first. While paused with
            // work queued it sleeps even if stop is set.
            p.cond.wait(g, [] { return (!p.queue.empty() && !p.paused) || (p.queue.empty() && p.stop); });
            if (p.queue.empty()) return;
            n = std::move(p.queue.front());
            p.queue.pop_front();
        }
        // Runs without the lock, so the emulation thread can queue another snapshot while files
        // are being written.
        const uint64_t sig = overlay_capture_write_and_commit(*n.snap, "preserve-outgoing", n.seq);
        std::unique_lock<std::mutex> g(p.lock);
        if (sig) {
            if (p.held) --p.held;
            p.fail_run = 0;
            p.cond.notify_all();
            continue;
        }
        ++n.retries;
        ++p.fail_run;
        // Until stop is set, a snapshot is retried without limit. After that it is given up on its
        // fifth failure, or once five commits in a row have failed. Giving up does not clear
        // fail_run, so with a store that stays unwritable each remaining snapshot gets one more
        // try and the join can finish.
        if (!p.stop || (n.retries <= 4 && p.fail_run <= 4)) {
            const uint32_t r = n.retries;
            // Goes to the back so that other snapshots get a turn; commits may therefore happen
            // out of seq order.
            p.queue.push_back(std::move(n));
            // Released before the sleep, or the emulation thread would block on the lock for the
            // whole delay of 100, 200, 300 and then 1000 ms.
            g.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(r >= 4 ? 1000 : 100 * r));
            continue;
        }
        ++p.abandoned;
        if (!p.abandon_said) {
            p.abandon_said = true;
            std::fprintf(stderr,
                         "psxmorvek: ERROR: outgoing overlay snapshot could not be retained after shutdown retries "
                         "(further ones are counted, not printed)\n");
        }
        if (p.held) --p.held;
        p.cond.notify_all();
    }
}

// Starts the thread on first need. After a drain has joined it, the handle is no longer joinable,
// so a later call clears stop and starts a new one.
bool writer_start() {
    std::lock_guard<std::mutex> g(p.lock);
    if (p.writer.joinable()) return true;
    p.stop = false;
    try {
        p.writer = std::thread(preserve_writer_main);
    } catch (const std::system_error&) { return false; }
    return true;
}

// Takes ownership in every case: if the queue cannot grow, the snapshot is destroyed with the
// temporary node and the caller has to take another.
bool enqueue(std::unique_ptr<OverlayCaptureSnapshot> snap, uint64_t seq) {
    std::lock_guard<std::mutex> g(p.lock);
    try {
        p.queue.push_back(Node{std::move(snap), seq, 0});
    } catch (const std::bad_alloc&) { return false; }
    ++p.enqueued;
    ++p.held;
    p.peak = std::max(p.peak, p.held);
    p.cond.notify_all();
    return true;
}

// The live evidence and RAM, with the page bits of lo..hi (widened) or of
// all RAM; null when out of memory.
std::unique_ptr<OverlayCaptureSnapshot> snapshot(uint32_t lo, uint32_t hi, bool widen) {
    try {
        auto s = std::make_unique<OverlayCaptureSnapshot>(overlay_capture_take());
        s->pages.assign(page_words(), 0);
        // Reads the snapshot's own copy of the executed marks, so the page bits agree with the
        // evidence stored beside them.
        overlay_capture_executed_pages(s->pages.data(), uint32_t(s->pages.size()), s->executed.data(), lo, hi, widen);
        return s;
    } catch (const std::bad_alloc&) { return nullptr; }
}

void on_dma(uint32_t addr, uint32_t length, const uint8_t* bytes) {
    const uint64_t t = host_span_begin();
    overlay_capture_on_dma(addr, length, bytes);
    host_span_end(kSpanOnDma, t, addr);
}

void before_dma(uint32_t addr, uint32_t length) {
    const uint64_t t = host_span_begin();
    overlay_capture_before_dma(addr, length);
    host_span_end(kSpanBeforeDma, t, addr);
}

const PsxDmaCdromWatchOps kWatch = {.before_write = before_dma, .after_write = on_dma};

}  // namespace

// Turning capture off detaches the hooks but keeps the stored blocks and the active state.
void overlay_capture_set_enabled(bool on) {
    p.enabled = on;
    dma_attach_cdrom_watch(on ? &kWatch : nullptr);
}

void overlay_capture_set_started_source(int (*started)()) { p.started = started ? started : fntrace_is_game_started; }

bool overlay_capture_active() { return p.active; }

uint64_t overlay_capture_next_seq() { return ++p.seq; }

void overlay_capture_on_dma(uint32_t addr, uint32_t length, const uint8_t* bytes) {
    if (!p.enabled || length == 0 || !bytes) return;
    // Blocks that arrive before the started source reports true are not kept. Once active is set
    // the source is not asked again until a reset.
    if (!p.active) {
        if (!p.started()) return;
        p.active = true;
    }
    for (Entry& e : p.entries) {
        // Blocks are matched by start address alone, so two that overlap but start at different
        // addresses are separate entries.
        if (e.addr != addr) continue;
        if (e.length == length && std::memcmp(e.bytes.get(), bytes, length) == 0) return;
        // The new copy is completed before the old one is replaced, so when memory runs out the
        // entry keeps its former bytes and length.
        std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[length]);
        if (!copy) return;
        std::memcpy(copy.get(), bytes, length);
        e.bytes = std::move(copy);
        e.length = length;
        return;
    }
    // A full table turns away new addresses only; those already present are still updated above.
    if (p.entries.size() >= kMaxEntries) return;
    std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[length]);
    if (!copy) return;
    std::memcpy(copy.get(), bytes, length);
    p.entries.push_back(Entry{addr, length, std::move(copy)});
}

uint32_t overlay_capture_count() { return uint32_t(p.entries.size()); }

// Builds the region from the kept blocks, not from live RAM, with zeros where no block reaches.
// Returns 0 if the buffer cannot be allocated.
uint32_t overlay_capture_get_region_crc(uint32_t addr, uint32_t size) {
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[size ? size : 1]());
    if (!buf) return 0;
    for (const Entry& e : p.entries) {
        // The first test keeps the unsigned subtraction from wrapping.
        if (e.addr < addr || e.addr - addr >= size) continue;
        const uint32_t at = e.addr - addr;
        // Cuts a block at the region's end: for addr 0x1000 and size 0x100, a block of 0x80 bytes
        // at 0x10C0 lands at 0xC0 and gives only 0x40 bytes.
        std::memcpy(buf.get() + at, e.bytes.get(), std::min(e.length, size - at));
    }
    return crc32_compute(buf.get(), size);
}

// Sets one bit in out for each 4 KiB page in start..end with any nonzero byte among its 128 in
// executed. The end is exclusive: 0x5000..0x6001 covers pages 5 and 6, or 4 to 7 when widened, as
// far as RAM reaches.
void overlay_capture_executed_pages(uint32_t* out, uint32_t out_words, const uint8_t* executed, uint32_t start,
                                    uint32_t end, bool widen) {
    std::memset(out, 0, size_t(out_words) * 4);
    end = std::min(end, g_psx_ram_size);
    if (start >= end) return;
    uint32_t first = start >> 12, last = (end - 1) >> 12;
    const uint32_t pages = g_psx_ram_size >> 12;
    if (widen) {
        if (first) --first;
        if (last + 1 < pages) ++last;
    }
    for (uint32_t pg = first; pg <= last; ++pg) {
        if (pg >> 5 >= out_words) break;
        const uint8_t* row = executed + size_t(pg) * 128;
        if (std::any_of(row, row + 128, [](uint8_t b) { return b != 0; })) out[pg >> 5] |= 1u << (pg & 31u);
    }
}

void overlay_capture_before_dma(uint32_t addr, uint32_t length) {
    if (!p.enabled || !p.active || length == 0) return;
    const uint32_t phys = addr & g_psx_ram_mask, off = phys & 0x7FFFFFu;
    if (off >= g_psx_ram_size) return;
    // Added in 64 bits so that a huge length is clamped to the end of RAM instead of wrapping
    // round.
    const uint32_t end = uint32_t(std::min<uint64_t>(uint64_t(off) + length, g_psx_ram_size));
    const uint32_t first = off >> 12, last = (end - 1) >> 12;
    // Widens the range to whole pages: off 0x12F00 with length 0x200 ends at 0x13100, so first is
    // 0x12, last is 0x13, lo is 0x12000 and hi is 0x14000.
    const uint32_t lo = phys & 0x7FF000u, hi = (last + 1) << 12;
    bool ran = false;
    for (uint32_t pg = first; pg <= last && !ran; ++pg) {
        const uint8_t* row = g_dirty_ram_exec_pc_bitmap[pg];
        ran = std::any_of(row, row + 128, [](uint8_t b) { return b != 0; });
    }
    if (!ran) return;
    bool at_cap;
    {
        std::lock_guard<std::mutex> g(p.lock);
        // The lock is released after this test, yet the writer can only lower held in the
        // meantime, so the cap holds as long as transfers come from one thread.
        at_cap = p.held > kHeldCap - 1;
    }
    bool handed = false;
    if (!at_cap && writer_start()) {
        if (auto snap = snapshot(lo, hi, true)) handed = enqueue(std::move(snap), overlay_capture_next_seq());
    }
    // Reached at the cap, and also when the thread cannot start or memory runs out. A fresh
    // snapshot is needed because a failed enqueue has already destroyed the first.
    if (!handed) {
        auto snap = snapshot(lo, hi, true);
        const uint64_t sig =
            snap ? overlay_capture_write_and_commit(*snap, "preserve-sync-fallback", overlay_capture_next_seq()) : 0;
        std::lock_guard<std::mutex> g(p.lock);
        if (sig && at_cap) ++p.sync_at_cap;
        if (!sig) {
            ++p.lost;
            if (!p.loss_said) {
                p.loss_said = true;
                std::fprintf(stderr,
                             "psxmorvek: ERROR: could not preserve outgoing overlay evidence; discarding stale epoch "
                             "(further losses are counted, not printed)\n");
            }
        }
    }
    // Must come after the snapshot, which reads these marks. It runs even when the evidence was
    // lost, since the marks describe code the transfer is about to overwrite, and it covers only
    // the pages being written, not the widened neighbours.
    dirty_ram_drop_executed_pages(first, last);
}

// Commits all of RAM's evidence on the calling thread, without going through the queue. Returns 0
// if capture never became active or the snapshot could not be taken.
uint64_t overlay_capture_write_json() {
    if (!p.active) return 0;
    auto snap = snapshot(0, g_psx_ram_size, false);
    return snap ? overlay_capture_write_and_commit(*snap, "shutdown-or-manual", overlay_capture_next_seq()) : 0;
}

void overlay_capture_wait_pending() {
    {
        std::lock_guard<std::mutex> g(p.lock);
        p.stop = true;
        // A paused writer with queued snapshots would never wake, and the join below would hang.
        p.paused = false;
        p.cond.notify_all();
    }
    // Joined without the lock, which the writer needs to drain its queue. The statistics are read
    // afterwards so that they include the final commits.
    if (p.writer.joinable()) p.writer.join();
    const OverlayPreserveStats s = overlay_capture_preserve_stats();
    if (s.enqueued || s.sync_at_cap || s.lost) {
        std::printf(
            "psxmorvek: overlay capture: %u outgoing snapshots queued (most at once %u, cap %u), %u committed on the "
            "emulation thread at the cap, %u dropped and %u given up at quit because the store could not be written\n",
            s.enqueued, s.peak, kHeldCap, s.sync_at_cap, s.lost, s.abandoned);
        std::fflush(stdout);
    }
}

OverlayPreserveStats overlay_capture_preserve_stats() {
    std::lock_guard<std::mutex> g(p.lock);
    return OverlayPreserveStats{p.held, p.peak, p.enqueued, p.abandoned, p.lost, p.sync_at_cap};
}

// Holds back the next snapshot, not one already being written, which lets a test fill the queue up
// to the cap.
void overlay_capture_preserve_pause_for_tests(bool paused) {
    std::lock_guard<std::mutex> g(p.lock);
    p.paused = paused;
    p.cond.notify_all();
}

void overlay_capture_reset_for_tests() {
    // Comes before the lock because it takes the same non-recursive mutex, and before the clearing
    // so that no writer is left to change the counters. The sequence number is not reset and
    // carries on.
    overlay_capture_wait_pending();
    overlay_capture_set_enabled(false);
    std::lock_guard<std::mutex> g(p.lock);
    p.active = false;
    p.entries.clear();
    p.stop = false;
    p.held = p.peak = p.enqueued = p.abandoned = p.lost = p.sync_at_cap = p.fail_run = 0;
    p.abandon_said = p.loss_said = false;
    p.started = fntrace_is_game_started;
}
