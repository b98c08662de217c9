// The capture's frame writer (see capture_frame_writer.h).
#include "capture_frame_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "psx_png.h"

namespace capture_detail {
namespace {

constexpr int kSlots = 8;
// Fewer frames in flight when they are large: the queue stays within this.
constexpr size_t kQueueBytes = size_t(64) << 20;

struct Job {
    std::string name;
    std::vector<uint8_t> rgb;
    int w = 0, h = 0;
    bool ppm = false;
};

struct Writer {
    std::mutex lock;
    std::condition_variable work, room, idle;
    Job jobs[kSlots];
    int head = 0, count = 0;  // jobs[head .. head + count) wait, oldest first
    bool stop = false;
    std::thread worker;
    std::vector<uint8_t> encoded;  // the worker's, reused
    std::vector<uint8_t> rows;  // the filtered rows, reused
    std::atomic<uint64_t> written{0};
    std::atomic<bool> failed{false};
    unsigned long seq = 0;

    ~Writer() {
        {
            std::lock_guard<std::mutex> g(lock);
            stop = true;
        }
        work.notify_all();
        if (worker.joinable()) worker.join();
    }
};

Writer& writer() {
    static Writer w;
    return w;
}

// The bytes to a temporary beside `name`, then renamed over it: a reader (or
// a run killed meanwhile) sees the whole frame or none. The temporary's name
// is the one the atomic file helper sweeps when its writer is gone. No sync:
// a frame need not survive a crash of the machine, only appear whole.
bool publish(Writer& w, const std::string& name, const uint8_t* data, size_t len) {
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".tmp-kestravo-%lu-%lu", (unsigned long)::getpid(), w.seq++);
        temp = name + suffix;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return false;
    }
    if (fd < 0) return false;
    bool ok = true;
    while (ok && len) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) {
            data += n;
            len -= size_t(n);
        }
    }
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), name.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

bool write_job(Writer& w, const Job& j) {
    std::vector<uint8_t>& out = w.encoded;
    if (j.ppm) {
        char head[64];
        const int n = std::snprintf(head, sizeof head, "P6\n%d %d\n255\n", j.w, j.h);
        out.resize(size_t(n) + j.rgb.size());
        std::memcpy(out.data(), head, size_t(n));
        std::memcpy(out.data() + n, j.rgb.data(), j.rgb.size());
    } else if (!psx_png_encode_rgb_packed_into(out, w.rows, j.rgb.data(), j.w, j.h, kPsxPngCapture)) {
        return false;
    }
    return publish(w, j.name, out.data(), out.size());
}

void run(Writer* w) {
    std::unique_lock<std::mutex> g(w->lock);
    for (;;) {
        w->work.wait(g, [w] { return w->count > 0 || w->stop; });
        if (w->count == 0) return;
        Job& j = w->jobs[w->head];
        g.unlock();
        // After a failure the run ends at the next vblank; later frames are not written.
        if (!w->failed.load(std::memory_order_relaxed)) {
            if (write_job(*w, j)) {
                w->written.fetch_add(1, std::memory_order_relaxed);
            } else {
                std::fprintf(stderr, "psxmorvek capture: cannot write '%s'\n", j.name.c_str());
                w->failed.store(true);
            }
        }
        g.lock();
        w->head = (w->head + 1) % kSlots;
        --w->count;
        w->room.notify_one();
        if (w->count == 0) w->idle.notify_all();
    }
}

}  // namespace

bool frame_writer_push(const char* name, const uint8_t* rgb, int width, int height, bool ppm) {
    Writer& w = writer();
    if (w.failed.load()) return false;
    const size_t bytes = size_t(width) * size_t(height) * 3;
    size_t limit = bytes ? kQueueBytes / bytes : kSlots;
    limit = limit < 2 ? 2 : limit > kSlots ? kSlots : limit;
    std::unique_lock<std::mutex> g(w.lock);
    if (!w.worker.joinable()) w.worker = std::thread(run, &w);
    w.room.wait(g, [&] { return size_t(w.count) < limit; });
    Job& j = w.jobs[(w.head + w.count) % kSlots];
    g.unlock();
    // The slot is outside the queue until counted, so it is filled unlocked.
    j.name = name;
    j.rgb.assign(rgb, rgb + bytes);
    j.w = width;
    j.h = height;
    j.ppm = ppm;
    g.lock();
    ++w.count;
    g.unlock();
    w.work.notify_one();
    return true;
}

void frame_writer_drain() {
    Writer& w = writer();
    std::unique_lock<std::mutex> g(w.lock);
    w.idle.wait(g, [&] { return w.count == 0; });
}

uint64_t frame_writer_written() { return writer().written.load(); }
bool frame_writer_failed() { return writer().failed.load(); }

void frame_writer_reset() {
    frame_writer_drain();
    Writer& w = writer();
    w.written.store(0);
    w.failed.store(false);
}

}  // namespace capture_detail
