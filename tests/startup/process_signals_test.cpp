// Signals to a running kestravo: SIGINT, SIGTERM and SIGHUP (a closed
// terminal) end the session in order
// (exit trace, report with the signal's origin, status 0) in a headless, a
// hidden-window and a windowed run; SIGABRT and SIGSEGV leave a report whose
// reason names the signal.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace startup_test;

namespace {

// A boot ROM and a fixture disc that lives until it is ended, in `dir`.
struct Fixture {
    InstallTree tree;
    fs::path dir, exe;
    Fixture() : dir(tree.root / "work") {
        exe = tree.install(tree.shared / "install");
        fs::create_directories(dir);
        write_bios(dir, "bios.rom");
        write_disc(dir, "disc.iso", 1000000);
    }
    std::vector<std::string> args(const char* mode) const {
        return {
            exe.string(),    mode,        "--bios", (dir / "bios.rom").string(), "--disc", (dir / "disc.iso").string(),
            "--memcard-dir", dir.string()};
    }
    json report() const { return json::parse(read_text(dir / "psx_last_run_report.json"), nullptr, false); }
    // A headless run with its debug server, once it has run 30 frames.
    bool start_headless(kvtest::KestravoProcess& k) const {
        std::vector<std::string> a = args("--headless");
        a.insert(a.end(), {"--debug-port", std::to_string(k.port())});
        k.start(a, {"HOME=" + dir.string(), "PATH=/usr/bin:/bin", "PSX_DEBUG_SERVER=1"}, dir, dir / "run.log");
        return k.reach_frame(30, 1500, "{\"id\":1,\"cmd\":\"frame\"}");
    }
};

TEST(ProcessSignals, StopSignalsEndAHeadlessRunInOrder) {
    struct Case {
        const char* name;
        int sig;
        const char* origin;
    };
    const Case cases[] = {
        {"SIGTERM", SIGTERM, "signal_sigterm"}, {"SIGINT", SIGINT, "signal_sigint"}, {"SIGHUP", SIGHUP, "signal_soft"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        kvtest::KestravoProcess k;
        ASSERT_TRUE(f.start_headless(k)) << read_text(f.dir / "run.log");
        const int status = k.signal_and_reap(c.sig, 300);
        ASSERT_NE(status, -1) << "still running 3 s after the signal\n" << read_text(f.dir / "run.log");
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << read_text(f.dir / "run.log");
        EXPECT_TRUE(fs::exists(f.dir / "psx_cps_exit_trace.json"));
        const json r = f.report();
        ASSERT_TRUE(r.is_object()) << read_text(f.dir / "psx_last_run_report.json");
        EXPECT_EQ(r["reason"], "atexit");
        EXPECT_EQ(r["exit_origin"], c.origin);
    }
}

// Under Xvfb: the program starts with a window (shown or hidden), the
// script waits for its first frames, sends the signal and reports how it
// ended.
TEST(ProcessSignals, StopSignalsEndWindowedRunsInOrder) {
    if (access("/usr/bin/xvfb-run", X_OK) != 0) GTEST_SKIP() << "xvfb-run is not installed";
    struct Case {
        const char* name;
        const char* mode;
        const char* sig;
        const char* origin;
    };
    const Case cases[] = {{"hidden window, SIGTERM", "--hidden-window", "TERM", "signal_sigterm"},
                          {"window, SIGINT", "--no-launcher", "INT", "signal_sigint"},
                          {"window, SIGHUP", "--no-launcher", "HUP", "signal_soft"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        std::string cmd;
        for (const std::string& a : f.args(c.mode)) cmd += "'" + a + "' ";
        const std::string script =
            cmd + "> run.log 2>&1 & pid=$!; i=0; until grep -q 'executing from PC' run.log; do i=$((i+1)); " +
            "[ $i -gt 600 ] && break; sleep 0.05; done; sleep 0.3; kill -" + c.sig +
            " $pid; i=0; while kill -0 $pid 2>/dev/null; do i=$((i+1)); [ $i -gt 30 ] && { kill -9 $pid; " +
            "echo still-running; }; sleep 0.1; done; wait $pid; echo status=$?";
        const RunResult r = run_program("/usr/bin/xvfb-run", {"-a", "sh", "-c", script},
                                        {{"HOME", f.dir.string()}, {"PATH", "/usr/bin:/bin"}}, f.dir);
        EXPECT_EQ(r.out.find("still-running"), std::string::npos) << read_text(f.dir / "run.log");
        EXPECT_NE(r.out.find("status=0"), std::string::npos) << r.out << r.err << read_text(f.dir / "run.log");
        EXPECT_TRUE(fs::exists(f.dir / "psx_cps_exit_trace.json"));
        EXPECT_EQ(f.report().value("exit_origin", ""), c.origin) << read_text(f.dir / "psx_last_run_report.json");
    }
}

TEST(ProcessSignals, FaultSignalsLeaveAReportNamingThem) {
    struct Case {
        const char* name;
        int sig;
        const char* reason;
    };
    const Case cases[] = {{"SIGABRT", SIGABRT, "signal_6"}, {"SIGSEGV", SIGSEGV, "signal_11"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        kvtest::KestravoProcess k;
        ASSERT_TRUE(f.start_headless(k)) << read_text(f.dir / "run.log");
        const int status = k.signal_and_reap(c.sig, 300);
        ASSERT_NE(status, -1);
        ASSERT_TRUE(WIFSIGNALED(status)) << "ends as the signal would";
        EXPECT_EQ(WTERMSIG(status), c.sig);
        const json r = f.report();
        ASSERT_TRUE(r.is_object()) << read_text(f.dir / "psx_last_run_report.json");
        EXPECT_EQ(r["reason"], c.reason);
        EXPECT_EQ(r["host_exception"], true);
        EXPECT_TRUE(r["signal"]["rip"].is_string());
        EXPECT_GE(r["frame"].get<uint64_t>(), 30u);
        EXPECT_EQ(r["cpu"]["gpr"].size(), 32u);
        EXPECT_FALSE(fs::exists(f.dir / "psx_last_run_report.json.tmp"));
    }
}

// The report goes to a temporary of a fixed name first. Something other than
// a file there (a FIFO, a link leading out of the folder) is refused with one
// line and left as it was: the run still ends in order, never hangs opening
// it, and writes nothing through it.
TEST(ProcessSignals, AReportTemporaryThatIsNoFileIsRefused) {
    struct Case {
        const char* name;
        bool fifo;
    };
    for (const Case c : {Case{"FIFO", true}, Case{"link leading out", false}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const fs::path tmp = f.dir / "psx_last_run_report.json.tmp", outside = f.tree.root / "outside.txt";
        write_text(outside, "untouched");
        if (c.fifo) ASSERT_EQ(mkfifo(tmp.c_str(), 0600), 0);
        else fs::create_symlink(outside, tmp);
        kvtest::KestravoProcess k;
        ASSERT_TRUE(f.start_headless(k)) << read_text(f.dir / "run.log");
        const int status = k.signal_and_reap(SIGTERM, 500);
        ASSERT_NE(status, -1) << "still running 5 s after the signal\n" << read_text(f.dir / "run.log");
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(read_text(outside), "untouched");
        struct stat st {};
        ASSERT_EQ(lstat(tmp.c_str(), &st), 0);
        EXPECT_TRUE(c.fifo ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode)) << "left where it was";
        EXPECT_FALSE(fs::exists(f.dir / "psx_last_run_report.json"));
        EXPECT_NE(
            read_text(f.dir / "run.log")
                .find("psxmorvek: last-run report not written: psx_last_run_report.json.tmp is not a regular file"),
            std::string::npos)
            << read_text(f.dir / "run.log");
    }
}

}  // namespace
