// The fast paths through the program itself: `kestravo --headless` runs the
// demo disc (boot ROM, input script, card) as shipped, with PSX_POLL_SKIP=0
// (status reads short of the deadline still leave the devices behind) and
// with PSX_FAST_PATHS=0 (neither), and with PSX_IDLE_SKIP=1 (the detector's
// notes, some made at the inline interrupt checks), and as a title (its
// game.toml turns save states on, whose registered service must not keep
// poll loops from being skipped), capturing every frame and the sound. Each
// frame, the WAV and the card must match the run with the fast paths off,
// byte for byte, and the exit line shows whether poll loops were skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <future>

#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

constexpr uint32_t kLast = 129;  // frames 0..129 captured; Cross held from 100 to 115

struct Mode {
    const char* name;
    std::map<std::string, std::string> env;  // beyond HOME and PATH
    const char* line;  // the start-up line
    bool skips;  // poll loops were skipped
    bool titled = false;  // run with the demo's own game.toml
};

struct DemoRun {
    RunResult run;
    fs::path dir;
    std::string file(const std::string& name) const { return read_text(dir / "capture" / name); }
};

DemoRun run_demo(const InstallTree& tree, const fs::path& exe, const Mode& m) {
    DemoRun r;
    r.dir = tree.root / m.name;
    fs::create_directories(r.dir / "capture");
    write_text(r.dir / "input.txt", "100 1:CROSS\n115 1:NONE\n");
    std::map<std::string, std::string> env = {{"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}};
    env.insert(m.env.begin(), m.env.end());
    const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
    const fs::path disc = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
    std::vector<std::string> args = {"--headless",
                                     "--bios",
                                     rom.string(),
                                     "--disc",
                                     disc.string(),
                                     "--memcard-dir",
                                     (r.dir / "cards").string(),
                                     "--capture-out",
                                     (r.dir / "capture").string(),
                                     "--capture-from",
                                     "0",
                                     "--capture-to",
                                     std::to_string(kLast),
                                     "--capture-wav",
                                     (r.dir / "capture" / "sound.wav").string(),
                                     "--input-script",
                                     (r.dir / "input.txt").string(),
                                     "--exit-at-frame",
                                     std::to_string(kLast + 1)};
    if (m.titled) {
        args.push_back("--game");
        args.push_back((fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.game.toml").string());
    }
    r.run = run_program(exe, args, env, r.dir);
    return r;
}

// The number the exit line gives for skips (-1: no line).
long long skips(const std::string& out) {
    const std::string key = "psxmorvek runtime: poll skip: ";
    const size_t at = out.find(key);
    if (at == std::string::npos) return -1;
    return std::atoll(out.c_str() + at + key.size());
}

TEST(FastPathsProcess, TheDemoDiscCapturesMatchFrameByFrame) {
    InstallTree tree;
    const fs::path exe = tree.install(tree.shared / "install");
    const Mode modes[] = {
        {"fast_paths_off", {{"PSX_FAST_PATHS", "0"}}, "psxmorvek: poll_skip disabled (fast paths off)", false},
        {"as_shipped", {}, "psxmorvek: poll_skip enabled\n", true},
        {"poll_skip_off", {{"PSX_POLL_SKIP", "0"}}, "psxmorvek: poll_skip disabled (environment override)", false},
        // Idle skip's detector notes at the inline interrupt checks too.
        {"idle_skip_on", {{"PSX_IDLE_SKIP", "1"}}, "psxmorvek: idle_skip enabled (environment override)", true},
        {"as_a_title", {}, "psxmorvek: poll_skip enabled\n", true, true},
        // Precision tracking (CPU mode too) on the block path: its hooks see
        // every step, the guest nothing of them. Polls are skipped where an
        // iteration leaves the shadows as it found them.
        {"geometry_correction",
         {{"PSX_GEOMETRY_CORRECTION", "1"}, {"PSX_PGXP_CPU_MODE", "1"}},
         "psxmorvek: geometry correction on",
         true},
        {"geometry_correction_plain", {{"PSX_GEOMETRY_CORRECTION", "1"}}, "psxmorvek: geometry correction on", true},
    };
    // The runs are independent: run together, the case takes about one run's
    // time instead of six, which kept it near its limit on a loaded host.
    std::vector<std::future<DemoRun>> pending;
    for (const Mode& m : modes)
        pending.push_back(std::async(std::launch::async, [&tree, &exe, &m] { return run_demo(tree, exe, m); }));
    std::vector<DemoRun> runs;
    for (auto& p : pending) runs.push_back(p.get());
    for (size_t i = 0; i < runs.size(); ++i) {
        const Mode& m = modes[i];
        const DemoRun& r = runs[i];
        ASSERT_EQ(r.run.exit_code, 0) << m.name << "\n" << r.run.out << r.run.err;
        EXPECT_NE(r.run.out.find(m.line), std::string::npos) << m.name << "\n" << r.run.out;
        if (m.skips) EXPECT_GT(skips(r.run.out), 1000) << m.name << "\n" << r.run.out;
        else EXPECT_EQ(skips(r.run.out), 0) << m.name << "\n" << r.run.out;
    }
    const DemoRun& base = runs[0];
    for (size_t i = 1; i < runs.size(); ++i) {
        const DemoRun& r = runs[i];
        for (uint32_t n = 0; n <= kLast; ++n) {
            char name[32];
            std::snprintf(name, sizeof name, "frame_%06u.png", n);
            const std::string a = base.file(name);
            ASSERT_FALSE(a.empty()) << name;
            ASSERT_EQ(a, r.file(name)) << modes[i].name << ": " << name << " differs";
        }
        EXPECT_EQ(base.file("sound.wav"), r.file("sound.wav")) << modes[i].name;
        EXPECT_EQ(read_text(base.dir / "cards" / "card1.mcd"), read_text(r.dir / "cards" / "card1.mcd"))
            << modes[i].name;
    }
}

// kestravo on the demo disc with its debug server, in its own folder under
// `name`, until it is asked to quit.
void start_demo_server(kvtest::KestravoProcess& k, const InstallTree& tree, const char* name,
                       const std::vector<std::string>& extra_env = {}) {
    const fs::path exe = tree.install(tree.shared / "install" / name);
    const fs::path dir = tree.root / name;
    fs::create_directories(dir / "cards");
    const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
    const fs::path disc = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
    std::vector<std::string> env = {"HOME=" + dir.string(), "PATH=/usr/bin:/bin"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    k.start({exe.string(), "--headless", "--bios", rom.string(), "--disc", disc.string(), "--memcard-dir",
             (dir / "cards").string(), "--debug-port", std::to_string(k.port()), "--exit-at-frame", "20000"},
            env, dir, dir / "run.log");
}

nlohmann::json dirty_ram_stats(kvtest::KestravoProcess& k) {
    return k.ask(std::string("{\"cmd\":\"dirty_ram_stats\"}"));
}

// The frame the guest is at now: counts spanning 20 frames begin from one
// known to follow the first reply, however late that reply was served.
uint64_t frame_now(kvtest::KestravoProcess& k) {
    return k.ask(std::string("{\"cmd\":\"frame\"}")).value("frame", uint64_t(0));
}

// The demo turns its cube with the GTE every frame: those moves and commands
// run inside the interpreter's pre-decoded runs (the debug server's
// dirty_ram_stats counts them), frame after frame.
TEST(FastPathsProcess, TheDemosGteStepsRunInsidePreDecodedRuns) {
    InstallTree tree;
    kvtest::KestravoProcess k;
    start_demo_server(k, tree, "gte_runs");
    ASSERT_TRUE(k.reach_frame(40)) << read_text(tree.root / "gte_runs" / "run.log");
    const uint64_t gte0 = dirty_ram_stats(k).value("run_gte_steps", uint64_t(0));
    ASSERT_TRUE(k.reach_frame(frame_now(k) + 20));
    const auto s = dirty_ram_stats(k);
    EXPECT_GT(gte0, 0u) << s.dump();
    EXPECT_GT(s.value("run_gte_steps", uint64_t(0)), gte0) << s.dump();
    EXPECT_GT(s.value("run_insns", uint64_t(0)), s.value("run_gte_steps", uint64_t(0))) << s.dump();
    k.quit_and_reap();
}

// With geometry correction on, the demo's code still runs inside the
// pre-decoded runs, and the precision hooks follow its steps there, the quick
// steps' too (the captures match in TheDemoDiscCapturesMatchFrameByFrame).
TEST(FastPathsProcess, WithGeometryCorrectionTheDemoKeepsItsRunsAndIsTracked) {
    InstallTree tree;
    kvtest::KestravoProcess k;
    start_demo_server(k, tree, "pgxp_runs", {"PSX_GEOMETRY_CORRECTION=1"});
    ASSERT_TRUE(k.reach_frame(40)) << read_text(tree.root / "pgxp_runs" / "run.log");
    const auto s0 = dirty_ram_stats(k);
    const auto h0 = k.ask(std::string("{\"cmd\":\"pgxp_hook_stats\"}"));
    ASSERT_TRUE(k.reach_frame(frame_now(k) + 20));
    const auto s1 = dirty_ram_stats(k);
    const auto h1 = k.ask(std::string("{\"cmd\":\"pgxp_hook_stats\"}"));
    k.quit_and_reap();
    const uint64_t insns = s1.value("run_insns", uint64_t(0)) - s0.value("run_insns", uint64_t(0));
    const uint64_t alu = h1.value("alu", uint64_t(0)) - h0.value("alu", uint64_t(0));
    const uint64_t cop2 = h1.value("cop2", uint64_t(0)) - h0.value("cop2", uint64_t(0));
    // Only the quick steps count a run's GTE steps: they run, hooks and all.
    const uint64_t quick_gte = s1.value("run_gte_steps", uint64_t(0)) - s0.value("run_gte_steps", uint64_t(0));
    EXPECT_GT(insns, 10000u) << s1.dump();
    EXPECT_GT(alu, insns / 4) << h1.dump();
    EXPECT_GT(cop2, 0u) << h1.dump();
    EXPECT_GT(quick_gte, 0u) << s1.dump();
}

// With geometry correction on, a poll loop skipped leaves the shadows as
// its iterations would have: the precise triangles of a frame are those of a
// run that steps every poll.
TEST(FastPathsProcess, WithGeometryCorrectionSkippedPollsKeepThePreciseTriangles) {
    InstallTree tree;
    kvtest::KestravoProcess on, off;
    start_demo_server(on, tree, "pgxp_skip_on", {"PSX_GEOMETRY_CORRECTION=1"});
    start_demo_server(off, tree, "pgxp_skip_off", {"PSX_GEOMETRY_CORRECTION=1", "PSX_POLL_SKIP=0"});
    // Each held where it stands; the frames compared are the last ones both
    // finished, well inside the ring.
    uint64_t held = UINT64_MAX;
    for (kvtest::KestravoProcess* k : {&on, &off}) {
        ASSERT_TRUE(k->reach_frame(70));
        const auto pause = k->ask(std::string(R"({"cmd":"host_pause","on":1})"));
        ASSERT_TRUE(pause.value("ok", false)) << pause.dump();
        held = std::min<uint64_t>(held, pause.value("frame", uint64_t(0)));
    }
    // The demo draws its first triangles some 35 frames in.
    ASSERT_GE(held, 70u);
    for (const uint64_t frame : {held - 30, held - 15, held - 1}) {
        const std::string ask = "{\"cmd\":\"pgxp_tri_ring\",\"frame\":" + std::to_string(frame) + "}";
        const auto a = on.ask(ask), b = off.ask(ask);
        ASSERT_GT(a.value("count", 0), 0) << frame << " " << a.dump();
        EXPECT_EQ(a["tris"], b["tris"]) << "frame " << frame;
    }
    // That the first run skips polls is TheDemoDiscCapturesMatchFrameByFrame's
    // to count (its geometry_correction_plain run).
    on.quit_and_reap();
    off.quit_and_reap();
}

// The demo's cached runs are trusted by their pages' write generations: from
// frame 40 to 60 hardly any run entry compares its words with memory while
// the runs go on running (TheDemoDiscCapturesMatchFrameByFrame shows the
// frames unchanged).
TEST(FastPathsProcess, TheDemosRunsAreTrustedByTheirPagesWriteGeneration) {
    InstallTree tree;
    kvtest::KestravoProcess k;
    start_demo_server(k, tree, "run_gens");
    ASSERT_TRUE(k.reach_frame(40)) << read_text(tree.root / "run_gens" / "run.log");
    const auto s0 = dirty_ram_stats(k);
    ASSERT_TRUE(k.reach_frame(frame_now(k) + 20));
    const auto s1 = dirty_ram_stats(k);
    const uint64_t insns = s1.value("run_insns", uint64_t(0)) - s0.value("run_insns", uint64_t(0));
    const uint64_t compares = s1.value("run_compares", uint64_t(0)) - s0.value("run_compares", uint64_t(0));
    EXPECT_GT(insns, 10000u) << s1.dump();
    EXPECT_LT(compares * 100, insns) << s1.dump();
    k.quit_and_reap();
}

// The demo disc carries its title, so save states are on and their service
// is registered; while it has no request the interpreter still answers the
// interrupt checks inline (the debug server's dirty_ram_stats counts them).
// With the fast paths off every check makes the call: the frames of both
// runs are compared in TheDemoDiscCapturesMatchFrameByFrame.
TEST(FastPathsProcess, ATitledRunAnswersInterruptChecksInline) {
    struct Case {
        const char* name;
        std::vector<std::string> env;
        bool quick;
    };
    const Case cases[] = {
        {"quick_as_shipped", {}, true},
        {"quick_fast_paths_off", {"PSX_FAST_PATHS=0"}, false},
    };
    for (const Case& c : cases) {
        InstallTree tree;
        kvtest::KestravoProcess k;
        start_demo_server(k, tree, c.name, c.env);
        const fs::path log = tree.root / c.name / "run.log";
        ASSERT_TRUE(k.reach_frame(40)) << c.name << "\n" << read_text(log);
        const auto s0 = dirty_ram_stats(k);
        ASSERT_TRUE(k.reach_frame(frame_now(k) + 20)) << c.name;
        const auto s1 = dirty_ram_stats(k);
        k.quit_and_reap();
        EXPECT_NE(read_text(log).find("psxmorvek: loaded game config"), std::string::npos) << c.name << ": not titled\n"
                                                                                           << read_text(log);
        const uint64_t checks = s1.value("irq_checks", uint64_t(0)) - s0.value("irq_checks", uint64_t(0));
        const uint64_t quick = s1.value("irq_quick", uint64_t(0)) - s0.value("irq_quick", uint64_t(0));
        EXPECT_GT(checks, 1000u) << c.name << " " << s1.dump();
        if (c.quick) EXPECT_GT(quick * 2, checks) << c.name << " " << s1.dump();
        else EXPECT_EQ(quick, 0u) << c.name << " " << s1.dump();
    }
}

}  // namespace
