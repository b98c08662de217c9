// The frame pass's opt-in diagnostics in the running program: the runtime
// performance diagnostics' start-up line with its interval, and the bench
// window's line between two frames, which can end the run there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

// Copies of what the checks need from one run: the tree it ran in is a local of run_with, so
// nothing here points back into it.
struct DiagRun {
    RunResult r;
    std::string log;  // stdout then stderr
    // Stays empty when the report is missing, is not a JSON object or has no such field, so
    // comparing it with an expected reason then fails.
    std::string origin;  // the run report's exit_origin
};

// Runs the fixture disc once in a tree of its own, so the report read afterwards can't come from
// an earlier case. The run is told to stop at frame 90, past the 20:60 window's end: a run the
// window doesn't stop goes on beyond frame 60.
DiagRun run_with(const std::map<std::string, std::string>& vars) {
    InstallTree tree;
    const fs::path exe = tree.install(tree.shared / "install");
    write_bios(tree.root, "bios.rom");
    write_disc(tree.root, "disc.iso", 1000000);
    std::map<std::string, std::string> env = {{"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}};
    // map::insert keeps a key that is already there, so vars can add to HOME and PATH but not
    // replace them.
    env.insert(vars.begin(), vars.end());
    DiagRun d;
    d.r = run_program(
        exe,
        {"--headless", "--bios", "bios.rom", "--disc", "disc.iso", "--memcard-dir", "cards", "--exit-at-frame", "90"},
        env, tree.root);
    d.log = d.r.out + d.r.err;
    // With exceptions off, text that is empty or malformed gives a discarded value instead of
    // throwing. is_object() is then false and the caller still gets the log to show.
    const nlohmann::json report =
        nlohmann::json::parse(read_text(tree.root / "psx_last_run_report.json"), nullptr, false);
    if (report.is_object()) d.origin = report.value("exit_origin", "");
    return d;
}

TEST(FrameDiagnosticsProcess, PerfDiagnosticsLineAndTheBenchWindow) {
    // The interval cases pin both limits and the fallback: 100 is raised to 250, 10000000 is cut
    // to 600000, and "5s" gives the same 5000 as leaving the variable out. A refused window leaves
    // the diagnostics on but drops the bench part of the line. PSX_BENCH_EXIT ends nothing without
    // a valid window (empty_window) or with the diagnostics off.
    const struct {
        const char* name;
        std::map<std::string, std::string> vars;
        const char* enabled;  // the start-up line, null: none
        const char* invalid;  // the window's refusal, null: none
        // bench expects the window's report line, self_exit expects the run to end at the window's
        // last frame. The second is set only together with the first.
        bool bench, self_exit;
    } cases[] = {
        {"window_reported",
         {{"PSX_RUNTIME_PERF_DIAG", "1"}, {"PSX_BENCH_WINDOW", "20:60"}},
         "psxmorvek: runtime perf diagnostics enabled: interval=5000 ms, bench=20:60\n",
         nullptr,
         true,
         false},
        {"window_ends_the_run",
         {{"PSX_RUNTIME_PERF_DIAG", "1"}, {"PSX_BENCH_WINDOW", "20:60"}, {"PSX_BENCH_EXIT", "1"}},
         "psxmorvek: runtime perf diagnostics enabled: interval=5000 ms, bench=20:60\n",
         nullptr,
         true,
         true},
        {"start_zero",
         {{"PSX_RUNTIME_PERF_DIAG", "1"}, {"PSX_BENCH_WINDOW", "0:10"}},
         "psxmorvek: runtime perf diagnostics enabled: interval=5000 ms\n",
         "psxmorvek: ignoring invalid PSX_BENCH_WINDOW='0:10' (expected start:end, start >= 1, end > start)\n",
         false,
         false},
        {"empty_window",
         {{"PSX_RUNTIME_PERF_DIAG", "1"}, {"PSX_BENCH_WINDOW", "10:10"}, {"PSX_BENCH_EXIT", "1"}},
         "psxmorvek: runtime perf diagnostics enabled: interval=5000 ms\n",
         "psxmorvek: ignoring invalid PSX_BENCH_WINDOW='10:10' (expected start:end, start >= 1, end > start)\n",
         false,
         false},
        {"interval_raised",
         {{"PSX_RUNTIME_PERF_DIAG", "1"}, {"PSX_RUNTIME_PERF_DIAG_MS", "100"}},
         "psxmorvek: runtime perf diagnostics enabled: interval=250 ms\n",
         nullptr,
         false,
         false},
        {"interval_capped",
         {{"PSX_RUNTIME_PERF_DIAG", "1"}, {"PSX_RUNTIME_PERF_DIAG_MS", "10000000"}},
         "psxmorvek: runtime perf diagnostics enabled: interval=600000 ms\n",
         nullptr,
         false,
         false},
        {"interval_not_a_number",
         {{"PSX_RUNTIME_PERF_DIAG", "1"}, {"PSX_RUNTIME_PERF_DIAG_MS", "5s"}},
         "psxmorvek: runtime perf diagnostics enabled: interval=5000 ms\n",
         nullptr,
         false,
         false},
        {"diagnostics_off",
         {{"PSX_RUNTIME_PERF_DIAG", "0"}, {"PSX_BENCH_WINDOW", "20:60"}, {"PSX_BENCH_EXIT", "1"}},
         nullptr,
         nullptr,
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DiagRun d = run_with(c.vars);
        ASSERT_EQ(d.r.exit_code, 0) << d.log;
        // The short phrase matches the line whatever its interval, so a null entry means no such
        // line at all, not merely one with other numbers.
        EXPECT_EQ(d.log.find("runtime perf diagnostics enabled") != std::string::npos, c.enabled != nullptr) << d.log;
        // Where no window is accepted, the expected text has its newline straight after "ms". A
        // line that went on with ", bench=..." would not match it.
        if (c.enabled) { EXPECT_NE(d.log.find(c.enabled), std::string::npos) << d.log; }
        EXPECT_EQ(d.log.find("ignoring invalid PSX_BENCH_WINDOW") != std::string::npos, c.invalid != nullptr) << d.log;
        if (c.invalid) { EXPECT_NE(d.log.find(c.invalid), std::string::npos) << d.log; }
        // The frame count is the end less the start, 60 - 20 = 40. Just the first two cases expect
        // this line.
        const size_t bench = d.log.find("[BENCH] window=20:60 frames=40 wall_ms=");
        EXPECT_EQ(bench != std::string::npos, c.bench) << d.log;
        // A missing line has been reported just above if one was due. The guard keeps npos from
        // being used as an offset in the parsing below.
        if (bench != std::string::npos) {
            unsigned long long insns = 0;
            // Searching from the bench line on keeps an earlier mention of the same field from
            // being read instead.
            const size_t at = d.log.find("dirty_insns=+", bench);
            ASSERT_NE(at, std::string::npos) << d.log;
            ASSERT_EQ(std::sscanf(d.log.c_str() + at, "dirty_insns=+%llu", &insns), 1);
            EXPECT_GT(insns, 0u) << "the interpreter ran the program in the window";
            double wall = 0, cpu = 0;
            // w needs no check, since "wall_ms=" is part of the text already found at bench. The
            // space before cpu_ms keeps the search from stopping inside a longer field name.
            const size_t w = d.log.find("wall_ms=", bench), c = d.log.find(" cpu_ms=", bench);
            ASSERT_NE(c, std::string::npos) << d.log;
            ASSERT_EQ(std::sscanf(d.log.c_str() + w, "wall_ms=%lf", &wall), 1);
            ASSERT_EQ(std::sscanf(d.log.c_str() + c, " cpu_ms=%lf", &cpu), 1);
            EXPECT_GT(cpu, 0.0) << "the window's processor time is the process's own";
            // Processor time adds up over threads and may exceed the wall time, so the bound is
            // loose: 500 ms of wall time allows just under 32001 ms. The extra 1 leaves room for a
            // window whose wall time prints as 0.
            EXPECT_LT(cpu, 64 * wall + 1) << d.log;
        }
        // The newline in the text closes the number, so a frame such as 600 can't pass for 60.
        EXPECT_EQ(d.log.find("[BENCH] self_exit=normal frame=60\n") != std::string::npos, c.self_exit) << d.log;
        // The reason must appear both in the log and in the report file, which are written
        // separately. For the other cases any other origin will do, as they end by the frame
        // limit.
        if (c.self_exit) {
            EXPECT_NE(d.log.find("psxmorvek: run ends: finite_guest_frame_complete"), std::string::npos) << d.log;
            EXPECT_EQ(d.origin, "finite_guest_frame_complete");
        } else {
            EXPECT_NE(d.origin, "finite_guest_frame_complete");
        }
    }
}

// The frame pass measures the emulation thread's stack every pass and keeps a
// sample every 128th frame; the debug server's stack_profile shows them.
TEST(FrameDiagnosticsProcess, StackProfileSamplesEvery128thFrame) {
    InstallTree tree;
    const fs::path exe = tree.install(tree.shared / "install");
    write_bios(tree.root, "bios.rom");
    write_disc(tree.root, "disc.iso", 1000000);
    kvtest::KestravoProcess k;
    // No --exit-at-frame here: the program runs until quit_and_reap, so it is still there to
    // answer when the profile is asked for.
    k.start({exe.string(), "--headless", "--bios", "bios.rom", "--disc", "disc.iso", "--memcard-dir", "cards",
             "--debug-port", std::to_string(k.port())},
            {"HOME=" + (tree.root / "home").string()}, tree.root, tree.root / "run.log");
    // 400 lies past 3 * 128 = 384, so three samples are due by the time of the request.
    ASSERT_TRUE(k.reach_frame(400)) << read_text(tree.root / "run.log");
    const nlohmann::json j = k.ask(std::string("{\"id\":5,\"cmd\":\"stack_profile\"}"));
    // The reply is already held in j, so the program is ended before the checks. A failed ASSERT
    // returns from the test at once and would otherwise skip the quit.
    k.quit_and_reap();
    ASSERT_TRUE(j.value("ok", false)) << j.dump();
    const nlohmann::json& sp = j["sp"];
    // At least, not exactly, 400: the guest goes on running between reaching the frame and serving
    // the request.
    EXPECT_GE(sp["now"].value("f", 0u), 400u) << j.dump();
    EXPECT_GT(sp["now"].value("kb", 0u), 0u) << "the pass runs below the thread's stack top";
    EXPECT_GE(sp.value("max_kb", 0u), sp["now"].value("kb", 0u)) << j.dump();
    EXPECT_EQ(sp.value("stride", 0u), 128u);
    const nlohmann::json& samples = sp["samples"];
    EXPECT_EQ(sp.value("count", 0u), samples.size());
    ASSERT_GE(samples.size(), 3u) << "frames 128, 256 and 384\n" << j.dump();
    for (size_t i = 0; i < samples.size(); ++i) {
        // The default of 1 makes a sample without a frame number fail, as 1 % 128 is 1. A default
        // of 0 would let it through.
        EXPECT_EQ(samples[i].value("f", 1u) % 128, 0u) << samples[i].dump();
        EXPECT_GT(samples[i].value("kb", 0u), 0u) << samples[i].dump();
        // Neighbours exactly 128 apart show that no sample was lost, doubled or put out of order.
        // The first has no predecessor to compare with.
        if (i) { EXPECT_EQ(samples[i].value("f", 0u), samples[i - 1].value("f", 0u) + 128) << j.dump(); }
    }
}

// The run report (written at every end) carries the stack profile, the
// interpreter's re-entry counters, the boundary probe and the interpreter's
// usage report, split at the game's entry when a title names it.
TEST(FrameDiagnosticsProcess, RunReportCarriesTheStackProfileAndTheProbes) {
    const struct {
        const char* name;
        // Decides whether a game.toml is written beside the disc. The command line is the same in
        // both cases and doesn't name the file, so the program has to find it by itself.
        bool title;
    } cases[] = {{"no_title", false}, {"title_started", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallTree tree;
        const fs::path exe = tree.install(tree.shared / "install");
        write_bios(tree.root, "bios.rom");
        write_disc(tree.root, "disc.iso", 1000000);
        if (c.title)
            write_text(
                tree.root / "disc.game.toml",
                "[game]\nname = \"Fixture\"\nid = \"FIX-1\"\nexe = \"MAIN.EXE\"\nload_address = \"80010000\"\n"
                "entry_pc = \"80010000\"\ntext_size = \"1000\"\nstack_base = \"801FFFF0\"\n[recompiler]\nseeds = "
                "\"seeds.txt\"\n");
        // 300 frames take in the samples at 128 and 256 but stop short of 384, hence exactly two
        // below.
        const RunResult r =
            run_program(exe,
                        {"--headless", "--bios", "bios.rom", "--disc", "disc.iso", "--memcard-dir", "cards",
                         "--exit-at-frame", "300"},
                        {{"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}}, tree.root);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        const std::string text = read_text(tree.root / "psx_last_run_report.json");
        const nlohmann::json report = nlohmann::json::parse(text, nullptr, false);
        ASSERT_TRUE(report.is_object()) << text;
        const nlohmann::json& sp = report["stack_profile"];
        ASSERT_TRUE(sp.is_object()) << text;
        EXPECT_EQ(sp.value("stride", 0u), 128u);
        ASSERT_EQ(sp["samples"].size(), 2u) << "frames 128 and 256\n" << sp.dump();
        EXPECT_EQ(sp["samples"][1].value("f", 0u), 256u);
        // Each probe must be present even though it never fires on this disc. The default of 1 for
        // max_per_frame makes a missing field fail instead of reading as the expected 0.
        for (const char* key : {"reentry_interp_8001A954", "dispatch_8001A954", "dispatch_80046264"}) {
            ASSERT_TRUE(report[key].is_object()) << key << "\n" << text;
            EXPECT_TRUE(report[key]["history"].is_array()) << key;
            EXPECT_EQ(report[key].value("max_per_frame", 1u), 0u) << "the fixture has no such code";
        }
        ASSERT_TRUE(report["xprobe"].is_object()) << text;
        EXPECT_EQ(report["xprobe"].value("tripped", 1), 0);
        // The interpreter ran everything; what ran after the game's entry is
        // counted apart once a title names that entry.
        const nlohmann::json& id = report["interp_detail"];
        ASSERT_TRUE(id.is_object()) << text;
        const uint64_t all = id["interpreter"].value("insns_run", 0ull);
        // The defaults are chosen to fail if a field is missing: 0 for all breaks the check that
        // something ran, and the largest value for after breaks both the "equals 0" and the "less
        // than all" check.
        const uint64_t after = id["interpreter_after_game_entry"].value("insns_run", ~0ull);
        EXPECT_GT(all, 0u) << id.dump();
        // -1 is neither of the expected values, so an absent flag fails with and without a title.
        EXPECT_EQ(id["per_address"]["preload"].value("game_started", -1), c.title ? 1 : 0) << id.dump();
        if (c.title) {
            EXPECT_GT(after, 0u) << id.dump();
            EXPECT_LT(after, all) << "the boot ran before the entry";
        } else {
            EXPECT_EQ(after, 0u) << id.dump();
        }
        EXPECT_GT(id["per_address"].value("addresses", 0u), 0u) << id.dump();
    }
}

// With audio sync and its diagnostics switched on, a run with a sound device
// (a hidden window under Xvfb, SDL's dummy driver) prints the converter's
// state once a second; audio sync alone prints nothing. One run a case.
struct AudioLineCase {
    const char* name;
    const char* sync;  // PSX_AUDIO_SYNC
    // Null leaves the variable out of the environment altogether, which is not the same as setting
    // it to "0".
    const char* diag;  // PSX_AUDIO_SYNC_DIAG, null: unset
    // Also picks the length of the run: 120 frames where lines are awaited, 30 where silence is.
    int target;  // the configured and active target, 0: no line
    // Whether the program must refuse the target. 121 is refused and the run goes on with 70,
    // while 120 is taken as given.
    bool invalid;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AudioLineCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const AudioLineCase& c, std::ostream* os) { *os << c.name; }
class AudioBufferLine : public ::testing::TestWithParam<AudioLineCase> {};

TEST_P(AudioBufferLine, OnceASecondWithAudioSyncDiagnostics) {
    const AudioLineCase& c = GetParam();
    // GTEST_SKIP returns from the test body, so both conditions are settled before anything is
    // installed or started.
    if (access("/usr/bin/xvfb-run", X_OK) != 0) GTEST_SKIP() << "xvfb-run is not installed";
    if (!fs::exists(fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue")) GTEST_SKIP() << "no demo disc built";
    InstallTree tree;
    const fs::path exe = tree.install(tree.shared / "install");
    const std::string build = KV_BINARY_DIR;
    std::map<std::string, std::string> env = {{"HOME", (tree.root / "home").string()},
                                              {"PATH", "/usr/bin:/bin"},
                                              {"SDL_AUDIODRIVER", "dummy"},
                                              {"PSX_AUDIO_SYNC", c.sync}};
    if (c.diag) env["PSX_AUDIO_SYNC_DIAG"] = c.diag;
    // The demo disc's frames are paced: 120 of them last two seconds.
    const RunResult r = run_program(
        "/usr/bin/xvfb-run",
        {"-a", exe.string(), "--hidden-window", "--bios", build + "/fixtures/bootrom.rom", "--disc",
         build + "/demo_disc/kestravo_demo.cue", "--memcard-dir", "cards", "--exit-at-frame", c.target ? "120" : "30"},
        env, tree.root);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // Without an opened device there would be no converter to report on, and the case that expects
    // silence would pass for the wrong reason.
    ASSERT_NE(r.out.find("psxmorvek: audio output on dummy"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ignoring invalid PSX_AUDIO_SYNC target '121'") != std::string::npos, c.invalid) << r.out;
    std::vector<double> times;
    // Going on from at + 1 moves past the match just handled; searching from at would find the
    // same line for ever.
    for (size_t at = r.err.find("audio-buffer "); at != std::string::npos; at = r.err.find("audio-buffer ", at + 1)) {
        double t = 0, active = 0, fill = -1;
        int configured = 0;
        // closes and inits start at values the checks below reject. The underrun, overflow and
        // clear counts are read only to get past them, as they may vary with the host's load.
        unsigned long long under = 0, over = 0, closes = 9, clears = 9, inits = 0;
        // sscanf returns the number of fields it converted. All nine are required, so a field
        // renamed, dropped or moved in the line fails here instead of leaving a start value in
        // use.
        ASSERT_EQ(std::sscanf(r.err.c_str() + at,
                              "audio-buffer time_ms=%lf configured_target_ms=%d active_target_ms=%lf fill_ms=%lf "
                              "underruns=%llu overflow_frames=%llu device_closes=%llu stream_clears=%llu "
                              "bridge_initializations=%llu",
                              &t, &configured, &active, &fill, &under, &over, &closes, &clears, &inits),
                  9)
            << r.err.substr(at, 300);
        EXPECT_EQ(configured, c.target);
        EXPECT_DOUBLE_EQ(active, double(c.target)) << "the converter aims at audio sync's target";
        EXPECT_GE(fill, 0.0);
        // No close and a single initialization: the device opened at the start served the whole
        // run.
        EXPECT_EQ(closes, 0u);
        EXPECT_EQ(inits, 1u);
        times.push_back(t);
    }
    if (!c.target) {
        EXPECT_TRUE(times.empty()) << r.err;
        return;
    }
    // A line at once, then one a second.
    ASSERT_GE(times.size(), 2u) << r.err;
    EXPECT_EQ(times[0], 0.0);
    // Only a lower bound: a busy host may stretch the gap between lines, but they must not come
    // faster than one a second.
    for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 1000.0) << r.err;
}

// The last argument turns each case's name into the test's suffix, giving
// Cases/AudioBufferLine.OnceASecondWithAudioSyncDiagnostics/own_target for the first. Names must
// therefore be unique and keep to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, AudioBufferLine,
                         ::testing::Values(AudioLineCase{"own_target", "120", "1", 120, false},
                                           AudioLineCase{"target_off_the_steps", "121", "1", 70, true},
                                           AudioLineCase{"sync_without_diagnostics", "1", nullptr, 0, false}),
                         [](const ::testing::TestParamInfo<AudioLineCase>& i) { return std::string(i.param.name); });

}  // namespace
