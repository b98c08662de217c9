// The card writer thread (memcard_writer.h).
#include "memcard_writer.h"

#include <pthread.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "psx_host_atomic_file.h"
#include "psx_memcard.h"

namespace {

struct WriterSlot {
    std::vector<uint8_t> bytes;  // the queued file, not yet taken
    std::string path;
    bool queued = false;
    bool running = false;
    bool finished = false;  // a write finished since the emulation thread last asked
    int32_t result = MEMCARD_FLUSH_OK;
    bool failure_told = false;  // one message per run of failed writes
};

struct MemcardWriter {
    std::mutex mu;
    std::condition_variable work, done;
    WriterSlot slots[2];
    std::thread thread;
    bool stop = false;

    ~MemcardWriter() {
        // Whatever is queued at exit still reaches its file.
        {
            std::lock_guard<std::mutex> lock(mu);
            stop = true;
        }
        work.notify_all();
        if (thread.joinable()) thread.join();
    }
};

void fork_prepare();
void fork_parent();
void fork_child();

MemcardWriter& writer() {
    static MemcardWriter w;
    static const int hooked = pthread_atfork(fork_prepare, fork_parent, fork_child);
    (void)hooked;
    return w;
}

// A forked child has no writer thread: the lock is taken across the fork,
// and the child forgets the parent's thread (its handle is dropped unjoined)
// and starts its own when it next needs one.
void fork_prepare() { writer().mu.lock(); }
void fork_parent() { writer().mu.unlock(); }
void fork_child() {
    MemcardWriter& w = writer();
    new (&w.thread) std::thread();
    for (WriterSlot& s : w.slots) s.running = false;
    w.mu.unlock();
}

void run(MemcardWriter* w);

// Under the lock.
void ensure_thread(MemcardWriter& w) {
    if (!w.thread.joinable()) w.thread = std::thread(run, &w);
}

void run(MemcardWriter* w) {
    std::unique_lock<std::mutex> lock(w->mu);
    for (;;) {
        int slot = -1;
        for (int s = 0; s < 2 && slot < 0; ++s)
            if (w->slots[s].queued) slot = s;
        if (slot < 0) {
            if (w->stop) return;
            w->work.wait(lock);
            continue;
        }
        WriterSlot& ws = w->slots[slot];
        std::vector<uint8_t> bytes;
        bytes.swap(ws.bytes);
        const std::string path = ws.path;
        ws.queued = false;
        ws.running = true;
        lock.unlock();
        errno = 0;
        const bool ok = morvek_atomic_file_store(path.c_str(), bytes.data(), bytes.size()) != 0;
        const int err = errno ? errno : EIO;
        lock.lock();
        ws.running = false;
        ws.finished = true;
        ws.result = ok ? MEMCARD_FLUSH_OK : MEMCARD_FLUSH_FAILED;
        if (!ok && !ws.failure_told)
            std::fprintf(stderr,
                         "psxmorvek: memcard: slot %d: cannot write \"%s\" (%s); the save did not reach the file\n",
                         slot + 1, path.c_str(), std::strerror(err));
        ws.failure_told = !ok;
        w->done.notify_all();
    }
}

}  // namespace

bool memcard_writer_queue(int slot, const char* path, const uint8_t* image, const uint8_t* trailer,
                          uint32_t trailer_len) {
    MemcardWriter& w = writer();
    std::vector<uint8_t> bytes;
    try {
        bytes.resize(MEMCARD_SIZE + size_t(trailer_len));
    } catch (const std::bad_alloc&) { return false; }
    std::memcpy(bytes.data(), image, MEMCARD_SIZE);
    if (trailer_len) std::memcpy(bytes.data() + MEMCARD_SIZE, trailer, trailer_len);
    std::unique_lock<std::mutex> lock(w.mu);
    WriterSlot& ws = w.slots[slot];
    // A copy for another file is not replaced: it waits its turn.
    while (ws.queued && ws.path != path) w.done.wait(lock);
    ws.bytes.swap(bytes);
    ws.path = path;
    ws.queued = true;
    ensure_thread(w);
    lock.unlock();
    w.work.notify_one();
    return true;
}

bool memcard_writer_busy(int slot) {
    MemcardWriter& w = writer();
    std::lock_guard<std::mutex> lock(w.mu);
    return w.slots[slot].queued || w.slots[slot].running;
}

MemcardWriteOutcome memcard_writer_wait(int slot) {
    MemcardWriter& w = writer();
    std::unique_lock<std::mutex> lock(w.mu);
    WriterSlot& ws = w.slots[slot];
    if (ws.queued) ensure_thread(w);
    while (ws.queued || ws.running) w.done.wait(lock);
    const MemcardWriteOutcome out = {ws.result, ws.finished ? 1 : 0};
    ws.finished = false;
    return out;
}
