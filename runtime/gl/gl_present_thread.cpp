// The present thread's slot protocol: one lock and one condition variable
// guard every field; every change of a slot or the queue wakes all waiters.
// A slot goes free -> current -> queued -> presenting -> free; queued slots
// are always presented before a stop takes effect.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "gl_present_thread.h"

namespace {

enum : int { kFree = 0, kCurrent = 1, kQueued = 2, kPresenting = 3 };

// A slot's handle goes from the submitter to the present thread, and its retire handle comes back
// to whoever takes the slot next. The queue is a ring of slot numbers starting at head.
struct PtState {
    std::mutex mu;
    std::condition_variable cv;
    PtConfig cfg{};
    std::thread thread;
    int running = 0, stop = 0, ready = 0, start_result = 0;
    int state[4] = {};
    void* handle[4] = {};
    void* retire[4] = {};
    int queue[4] = {}, head = 0, count = 0;
    int current = 0;
    PtStats stats{};
};
PtState P;

uint64_t now_ns() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void present_main() {
    // The context is bound on this thread because a GL context is current per thread. The lock is
    // not held yet; pt_start waits for ready instead.
    const int ok = P.cfg.context(P.cfg.user, 1);
    std::unique_lock<std::mutex> lock(P.mu);
    P.start_result = ok;
    // Set on failure too, or pt_start would wait for ever; start_result tells the two cases apart.
    P.ready = 1;
    P.cv.notify_all();
    if (!ok) return;
    for (;;) {
        if (P.count > 0) {
            const int slot = P.queue[P.head];
            P.head = (P.head + 1) % 4;
            --P.count;
            P.state[slot] = kPresenting;
            // The handle leaves the table here: from now on the present callback owns it.
            void* h = P.handle[slot];
            P.handle[slot] = nullptr;
            // The callback may block in a swap, so it runs unlocked and the render side can go on
            // submitting. The kPresenting state keeps pt_submit from handing this slot out
            // meanwhile.
            lock.unlock();
            const uint64_t t0 = now_ns();
            void* retire = P.cfg.present(P.cfg.user, slot, h);
            const uint64_t took = now_ns() - t0;
            lock.lock();
            ++P.stats.presents;
            P.stats.present_ns += took;
            if (took > P.stats.present_ns_max) P.stats.present_ns_max = took;
            // Stored before the slot is marked free and under the same lock, so whoever takes the
            // slot finds the handle that belongs to it.
            P.retire[slot] = retire;
            P.state[slot] = kFree;
            P.cv.notify_all();
        } else if (P.stop) {
            // Retire handles nobody collected are disposed of while the context is still bound,
            // before the callback releases it.
            for (int i = 0; i < P.cfg.slots; ++i) {
                if (P.retire[i] && P.cfg.dispose) P.cfg.dispose(P.cfg.user, P.retire[i]);
                P.retire[i] = nullptr;
            }
            lock.unlock();
            P.cfg.context(P.cfg.user, 0);
            return;
        } else {
            P.cv.wait(lock);
        }
    }
}

}  // namespace

int pt_start(const PtConfig* c) {
    // Four is the size of the slot arrays. With fewer than two, a submitter would have to wait for
    // its own slot to be presented.
    if (P.running || !c || !c->context || !c->present || c->slots < 2 || c->slots > 4) return 0;
    {
        std::lock_guard<std::mutex> lock(P.mu);
        P.cfg = *c;
        for (int i = 0; i < 4; ++i) P.state[i] = kFree, P.handle[i] = P.retire[i] = nullptr;
        P.stats = PtStats{};
        P.stats.slots = c->slots;
        P.head = P.count = 0;
        P.stop = P.ready = P.start_result = 0;
        P.state[0] = kCurrent;
        P.current = 0;
    }
    try {
        P.thread = std::thread(present_main);
    } catch (...) { return 0; }
    std::unique_lock<std::mutex> lock(P.mu);
    // Waits until the new thread has tried its context, so the caller learns at once whether it
    // can be used.
    P.cv.wait(lock, [] { return P.ready != 0; });
    if (P.start_result) {
        P.running = 1;
        return 1;
    }
    lock.unlock();
    P.thread.join();
    return 0;
}

void pt_stop() {
    if (!P.running) return;
    {
        std::lock_guard<std::mutex> lock(P.mu);
        P.stop = 1;
        P.cv.notify_all();
    }
    // Joined without the lock, which the thread needs to empty its queue. running falls only after
    // that, so pt_submit and pt_drain count it as live until then.
    P.thread.join();
    std::lock_guard<std::mutex> lock(P.mu);
    P.running = 0;
}

int pt_running() {
    std::lock_guard<std::mutex> lock(P.mu);
    return P.running;
}

int pt_current() {
    std::lock_guard<std::mutex> lock(P.mu);
    return P.running ? P.current : -1;
}

int pt_submit(void* handle, void** retire, uint64_t* wait_ns) {
    if (retire) *retire = nullptr;
    if (wait_ns) *wait_ns = 0;
    std::unique_lock<std::mutex> lock(P.mu);
    if (!P.running) return -1;
    ++P.stats.submits;
    const int cur = P.current;
    P.handle[cur] = handle;
    P.state[cur] = kQueued;
    // The tail wraps with the ring: head 3 and count 2 write entry 1. It cannot overflow, as a
    // slot is queued at most once.
    P.queue[(P.head + P.count) % 4] = cur;
    ++P.count;
    if (P.count > P.stats.queued_high) P.stats.queued_high = P.count;
    P.cv.notify_all();
    const int n = P.cfg.slots;
    uint64_t t0 = 0;
    int found = -1;
    for (;;) {
        // The search starts after the submitted slot and comes to it last: cur 1 of 3 tries 2, 0,
        // 1.
        for (int i = 1; i <= n && found < 0; ++i)
            if (P.state[(cur + i) % n] == kFree) found = (cur + i) % n;
        if (found >= 0) break;
        // The clock starts at the first miss only, so waits counts submits that blocked, not
        // wakeups.
        if (!t0) {
            t0 = now_ns();
            ++P.stats.waits;
        }
        P.cv.wait(lock);
    }
    if (t0) {
        const uint64_t waited = now_ns() - t0;
        P.stats.wait_ns += waited;
        if (wait_ns) *wait_ns = waited;
    }
    P.state[found] = kCurrent;
    P.current = found;
    // The caller takes over this handle when it passed retire and must wait on and free it;
    // otherwise it is disposed of on the calling thread.
    void* old = P.retire[found];
    P.retire[found] = nullptr;
    if (retire) *retire = old;
    else if (old && P.cfg.dispose) P.cfg.dispose(P.cfg.user, old);
    return found;
}

// Says yes only when the present thread is idle and two slots are free besides the current one.
// Three slots can satisfy this; with two, the current slot leaves just one free.
int pt_optional_room() {
    std::lock_guard<std::mutex> lock(P.mu);
    if (!P.running || P.cfg.slots < 2 || P.count) return 0;
    int free = 0;
    for (int i = 0; i < P.cfg.slots; ++i) {
        if (P.state[i] == kPresenting) return 0;
        free += P.state[i] == kFree;
    }
    return free >= 2 ? 1 : 0;
}

void pt_drain() {
    std::unique_lock<std::mutex> lock(P.mu);
    if (!P.running) return;
    // An empty queue is not enough: a slot being presented has already left it.
    P.cv.wait(lock, [] {
        if (P.count) return false;
        for (int i = 0; i < P.cfg.slots; ++i)
            if (P.state[i] == kPresenting) return false;
        return true;
    });
}

void pt_get_stats(PtStats* out) {
    if (!out) return;
    std::lock_guard<std::mutex> lock(P.mu);
    *out = P.stats;
}
