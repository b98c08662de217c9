// The slot files' worker thread (see slot_worker.h).
#include "slot_worker.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace savestate_detail {
namespace {

struct Worker {
    std::mutex lock;
    std::condition_variable wake, finished;
    void (*fn)(void*) = nullptr;
    void* arg = nullptr;
    bool running = false;  // a job is queued or running
    // The same, read without the lock: cleared (release) after the job's
    // results are written, so a reader that sees it clear sees them too.
    std::atomic<bool> busy{false};
    bool stop = false;
    std::thread thread;

    ~Worker() {
        {
            std::lock_guard<std::mutex> g(lock);
            stop = true;
        }
        wake.notify_all();
        if (thread.joinable()) thread.join();  // a file being written is finished first
    }
};

Worker& worker() {
    static Worker w;
    return w;
}

void run(Worker* w) {
    pthread_setname_np(pthread_self(), "psx-slot-worker");
    std::unique_lock<std::mutex> g(w->lock);
    for (;;) {
        w->wake.wait(g, [w] { return w->fn || w->stop; });
        if (!w->fn) return;
        void (*fn)(void*) = w->fn;
        void* arg = w->arg;
        g.unlock();
        fn(arg);
        g.lock();
        w->fn = nullptr;
        w->running = false;
        w->busy.store(false, std::memory_order_release);
        w->finished.notify_all();
    }
}

}  // namespace

void slot_worker_start(void (*fn)(void*), void* arg) {
    Worker& w = worker();
    {
        std::lock_guard<std::mutex> g(w.lock);
        if (!w.thread.joinable()) w.thread = std::thread(run, &w);
        w.fn = fn;
        w.arg = arg;
        w.running = true;
        w.busy.store(true, std::memory_order_relaxed);
    }
    w.wake.notify_one();
}

bool slot_worker_done() { return !worker().busy.load(std::memory_order_acquire); }

void slot_worker_wait() {
    Worker& w = worker();
    std::unique_lock<std::mutex> g(w.lock);
    w.finished.wait(g, [&] { return !w.running; });
}

}  // namespace savestate_detail
