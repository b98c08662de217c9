// A hard freeze of the running program seen by its heartbeat: the demo
// disc's output goes into a small pipe that the test stops reading, so the
// emulation thread blocks inside a write of its own log while the heartbeat
// thread goes on. Draining the pipe lets the run go on again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "demo_debug_run.h"

using kvtest::built;
using kvtest::file_bytes;
using kvtest::Kestravo;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The freeze dumps of kind `kind` in the folder, parsed (a slow start on a
// loaded host may add a "slow_frames" one before).
std::vector<json> freeze_dumps(const fs::path& dir, const char* kind) {
    std::vector<json> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("psx_freeze_dump_psx-runtime_", 0) != 0 || e.path().extension() != ".json") continue;
        json d = json::parse(file_bytes(e.path()), nullptr, false);
        if (d.is_object() && d.value("wedge_kind_name", std::string()) == kind) out.push_back(std::move(d));
    }
    return out;
}

json heartbeat(const fs::path& dir) {
    return json::parse(file_bytes(dir / "psx_freeze_heartbeat.json"), nullptr, false);
}

// Waits on a change in the folder (the heartbeat rewrites its file every
// tick), at most `polls` times; true once `done` holds.
template <class F>
bool wait_for(int polls, F done) {
    for (int i = 0; i < polls; ++i) {
        if (done()) return true;
        poll(nullptr, 0, 50);
    }
    return done();
}

// Reads the log pipe while `on`; stops with the test, whatever the test's end.
struct Drain {
    std::atomic<bool> on{true}, stop{false};
    std::thread t;
    explicit Drain(int fd)
        : t([this, fd] {
              char buf[4096];
              while (!stop.load()) {
                  pollfd p{fd, POLLIN, 0};
                  if (!on.load() || poll(&p, 1, 20) <= 0) {
                      poll(nullptr, 0, 10);
                      continue;
                  }
                  if (read(fd, buf, sizeof buf) <= 0) poll(nullptr, 0, 5);
              }
          }) {}
    ~Drain() {
        stop = true;
        t.join();
    }
};

TEST(DebugFreezeProcess, AWedgedEmulationThreadGetsAHardFreezeDump) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const fs::path fifo = fs::current_path() / "freeze_wedge.log";
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader end first (so the program's open does not wait), with the
    // smallest pipe the host allows: a few cadence lines fill it.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // Closed after the drain thread is joined (objects go in reverse order).
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{reader};
    fcntl(reader, F_SETPIPE_SZ, 4096);
    Drain drain(reader);
    {
        Kestravo k("freeze_wedge", "", {"PSX_RUNTIME_PERF_DIAG=1", "PSX_RUNTIME_PERF_DIAG_MS=250"}, {}, "", fifo);
        ASSERT_TRUE(k.run_to(30));
        // From now on nothing reads the log: the emulation thread blocks in
        // its write and the heartbeat sees the frame counter stand still.
        drain.on = false;
        ASSERT_TRUE(wait_for(2400, [&] { return !freeze_dumps(k.dir, "hard_freeze").empty(); })) << "no freeze dump";
        const json d = freeze_dumps(k.dir, "hard_freeze").at(0);
        EXPECT_EQ(d["wedge_kind"], 1);
        const uint64_t frozen_at = d["frame_count"].get<uint64_t>();
        EXPECT_GE(frozen_at, 30u);
        // The emulation thread's stack, sampled by the heartbeat, shows it
        // inside the write.
        bool in_write = false;
        for (const json& f : d["main_stack"])
            if (f.value("symbol", std::string()).find("write") != std::string::npos) in_write = true;
        EXPECT_TRUE(in_write) << d["main_stack"].dump();
        // The heartbeat file keeps being rewritten, frozen at that frame.
        json hb;
        ASSERT_TRUE(wait_for(400, [&] {
            hb = heartbeat(k.dir);
            return hb.is_object() && hb.value("automatic_freeze_dumps", 0) >= 1;
        }));
        EXPECT_EQ(hb["frame_count"], frozen_at);
        EXPECT_EQ(hb["ring"].back()["frame"], frozen_at);

        // Drained again, the run goes on; the episode gave one such dump.
        drain.on = true;
        EXPECT_TRUE(k.run_to(frozen_at + 30));
        EXPECT_TRUE(wait_for(400, [&] {
            hb = heartbeat(k.dir);
            return hb.is_object() && hb.value("frame_count", uint64_t(0)) > frozen_at;
        }));
        EXPECT_EQ(freeze_dumps(k.dir, "hard_freeze").size(), 1u);
        k.proc.quit_and_reap();
    }
    fs::remove(fifo);
}

}  // namespace
