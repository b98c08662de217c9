// A piped child that is asked to stop: it and what it started are ended
// (SIGTERM first, SIGKILL for one that ignores it) and reaped before the call
// returns; a child left alone runs to its own exit code.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "psx_host_process.h"
#include "test_files.h"

namespace {

struct Ask {
    int calls = 0, stop_after = 0;
    std::string out;
};

bool keep_going(void* ctx) {
    Ask* a = static_cast<Ask*>(ctx);
    return ++a->calls <= a->stop_after;
}

void collect(void* ctx, const char* data, size_t n) { static_cast<Ask*>(ctx)->out.append(data, n); }

// Running, or stopped: not gone and not a zombie waiting for its reaper.
bool alive(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// The pids a script wrote (its own, then its background child's).
std::pair<pid_t, pid_t> pids_in(const std::string& path) {
    std::ifstream in(path);
    long a = 0, b = 0;
    in >> a >> b;
    return {pid_t(a), pid_t(b)};
}

TEST(HostPipedCancel, AStopEndsTheChildAndWhatItStarted) {
    const std::string pids = (kvtest::fresh_dir("piped_cancel") / "pids").string();
    struct Row {
        const char* name;
        const char* trap;  // what the shell does with SIGTERM
        int grace_ms;
    } rows[] = {
        {"obeys SIGTERM", "", 2000},
        // Ignoring it only lasts the grace.
        {"ignores SIGTERM", "trap '' TERM; ", 100},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string script = std::string(row.trap) + "sleep 30 & echo $$ $! > '" + pids + "'; echo started; wait";
        Ask ask;
        ask.stop_after = 10;  // half a second in at most
        const int rc =
            psx_host_run_piped_until({"/bin/sh", "-c", script}, 256, collect, &ask, keep_going, row.grace_ms);
        EXPECT_EQ(rc, PSX_HOST_RUN_CANCELLED);
        EXPECT_EQ(ask.out, "started\n");
        const auto [shell, sleeper] = pids_in(pids);
        ASSERT_GT(shell, 0);
        ASSERT_GT(sleeper, 0);
        EXPECT_FALSE(alive(shell)) << "the shell was reaped";
        // The group's SIGKILL reaches the orphan; init reaps it a moment later.
        for (int i = 0; i < 100 && alive(sleeper); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_FALSE(alive(sleeper)) << "the background child went with it";
    }
}

TEST(HostPipedCancel, AChildLeftAloneGivesItsExitCode) {
    Ask ask;
    ask.stop_after = 1 << 30;
    EXPECT_EQ(psx_host_run_piped_until({"/bin/sh", "-c", "echo hi; exit 3"}, 4, collect, &ask, keep_going), 3);
    EXPECT_EQ(ask.out, "hi\n");
    EXPECT_EQ(psx_host_run_piped({"/bin/sh", "-c", "exit 5"}, 4, nullptr, nullptr), 5);
}

}  // namespace
