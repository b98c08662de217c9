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

std::vector<fs::path> freeze_dumps(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string().rfind("psx_freeze_dump_psx-runtime_", 0) == 0) out.push_back(e.path());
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

TEST(DebugFreezeProcess, AWedgedEmulationThreadGetsAHardFreezeDump) {
    if (!built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const fs::path fifo = fs::current_path() / "freeze_wedge.log";
    fs::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reader end first (so the program's open does not wait), with the
    // smallest pipe the host allows: a few cadence lines fill it.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    fcntl(reader, F_SETPIPE_SZ, 4096);
    {
        Kestravo k("freeze_wedge", "", {"PSX_RUNTIME_PERF_DIAG=1", "PSX_RUNTIME_PERF_DIAG_MS=250"}, {}, "", fifo);
        // Nothing reads the log: the emulation thread blocks in its write
        // and the heartbeat sees the frame counter stand still.
        ASSERT_TRUE(wait_for(2400, [&] { return !freeze_dumps(k.dir).empty(); })) << "no freeze dump";
        const std::vector<fs::path> dumps = freeze_dumps(k.dir);
        ASSERT_EQ(dumps.size(), 1u);
        json d;
        ASSERT_TRUE(wait_for(100, [&] {
            d = json::parse(file_bytes(dumps[0]), nullptr, false);
            return d.is_object();
        }));
        EXPECT_EQ(d["wedge_kind_name"], "hard_freeze");
        EXPECT_EQ(d["wedge_kind"], 1);
        const uint64_t frozen_at = d["frame_count"].get<uint64_t>();
        EXPECT_GT(frozen_at, 0u);
        // The emulation thread's stack, sampled by the heartbeat, shows it
        // inside the write.
        bool in_write = false;
        for (const json& f : d["main_stack"])
            if (f.value("symbol", std::string()).find("write") != std::string::npos) in_write = true;
        EXPECT_TRUE(in_write) << d["main_stack"].dump();
        // The heartbeat file keeps being rewritten and counts the dump.
        json hb;
        ASSERT_TRUE(wait_for(400, [&] {
            hb = heartbeat(k.dir);
            return hb.is_object() && hb.value("automatic_freeze_dumps", 0) == 1;
        }));
        EXPECT_EQ(hb["frame_count"], frozen_at);
        EXPECT_EQ(hb["ring"].back()["frame"], frozen_at);

        // Drain the pipe from now on: the run goes on, no second dump.
        std::atomic<bool> stop{false};
        std::thread drain([&] {
            char buf[4096];
            while (!stop.load()) {
                pollfd p{reader, POLLIN, 0};
                if (poll(&p, 1, 20) > 0 && read(reader, buf, sizeof buf) <= 0) poll(nullptr, 0, 5);
            }
        });
        EXPECT_TRUE(k.run_to(frozen_at + 30));
        EXPECT_TRUE(wait_for(400, [&] {
            hb = heartbeat(k.dir);
            return hb.is_object() && hb.value("frame_count", uint64_t(0)) > frozen_at;
        }));
        EXPECT_EQ(freeze_dumps(k.dir).size(), 1u) << "one hard-freeze episode, one dump";
        k.proc.quit_and_reap();
        stop = true;
        drain.join();
    }
    close(reader);
    fs::remove(fifo);
}

}  // namespace
