// The determinism self-check through the program: `kestravo --headless` on
// the demo disc with PSX_RB_SELFCHECK replays each window's recorded frames
// from its snapshot and must find every replay equal; a planted fault is
// found exactly where it was planted; the settings are read as given; a pad
// held by the input script while a window replays does not leak into it.
#include <gtest/gtest.h>

#include <regex>

#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

struct SelfcheckRun {
    RunResult run;
    std::string log;  // stdout then stderr
};

SelfcheckRun run_demo(const InstallTree& tree, const fs::path& exe, const std::string& name,
                      const std::map<std::string, std::string>& extra, uint32_t frames,
                      const std::string& script = "") {
    const fs::path dir = tree.root / name;
    fs::create_directories(dir / "cards");
    std::map<std::string, std::string> env = {{"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}};
    env.insert(extra.begin(), extra.end());
    const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
    const fs::path disc = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
    std::vector<std::string> args = {"--headless",
                                     "--bios",
                                     rom.string(),
                                     "--disc",
                                     disc.string(),
                                     "--memcard-dir",
                                     (dir / "cards").string(),
                                     "--exit-at-frame",
                                     std::to_string(frames)};
    if (!script.empty()) {
        write_text(dir / "input.txt", script);
        args.push_back("--input-script");
        args.push_back((dir / "input.txt").string());
    }
    SelfcheckRun r;
    r.run = run_program(exe, args, env, dir);
    r.log = r.run.out + r.run.err;
    return r;
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::vector<std::string> verdicts(const std::string& log) {
    std::vector<std::string> out;
    const std::regex line("psxmorvek: selfcheck win#[0-9]+ (PASS|FAIL)[^\n]*");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it)
        out.push_back(it->str());
    return out;
}

const std::map<std::string, std::string> kArmed = {
    {"PSX_RB_SELFCHECK", "1"}, {"PSX_RB_SELFCHECK_INTERVAL", "120"}, {"PSX_RB_SELFCHECK_SPAN", "32"}};

std::map<std::string, std::string> with(std::map<std::string, std::string> env,
                                        const std::map<std::string, std::string>& more) {
    for (const auto& [k, v] : more) env[k] = v;
    return env;
}

}  // namespace

// Generated input drives the game; every window's replays agree, and every
// replay equals the recording.
TEST(SelfcheckProcess, MashedWindowsAllPass) {
    InstallTree tree;
    const fs::path exe = tree.install(tree.shared / "install");
    // The first window opens at frame 900 and each takes 281 presented frames.
    const SelfcheckRun r = run_demo(tree, exe, "mash", with(kArmed, {{"PSX_RB_SELFCHECK_MASH", "1"}}), 2400);
    ASSERT_EQ(r.run.exit_code, 0) << r.log;
    EXPECT_NE(r.log.find("psxmorvek: selfcheck enabled interval=120 span=32 fault=0 prime=1 mash=1 rate=75 "
                         "seed=12648430\n"),
              std::string::npos)
        << r.log;
    const std::vector<std::string> v = verdicts(r.log);
    ASSERT_GE(v.size(), 5u) << r.log;
    for (const std::string& line : v) {
        EXPECT_NE(line.find("PASS warm-resim(#2vs#3) 32/32; cold(#1vs#2) mismatched=0/32; restore-drift 0/32"),
                  std::string::npos)
            << line;
        const std::smatch m = [&] {
            std::smatch s;
            std::regex_search(line, s, std::regex("mash_edges=([0-9]+)$"));
            return s;
        }();
        ASSERT_EQ(m.size(), 2u) << line;
        EXPECT_GT(std::stoul(m[1].str()), 0u) << line;
    }
    EXPECT_EQ(count(r.log, "FAIL"), 0u);
    EXPECT_EQ(count(r.log, "aborted"), 0u) << r.log;
}

// The planted fault (one RAM digest flipped after the first counted replay)
// is the one cold mismatch, in the middle of the span; the verdict stands.
TEST(SelfcheckProcess, APlantedFaultIsFoundWhereItWasPlanted) {
    InstallTree tree;
    const fs::path exe = tree.install(tree.shared / "install");
    const SelfcheckRun r = run_demo(tree, exe, "fault", with(kArmed, {{"PSX_RB_SELFCHECK_FAULT", "1"}}), 1500);
    ASSERT_EQ(r.run.exit_code, 0) << r.log;
    const std::vector<std::string> v = verdicts(r.log);
    ASSERT_GE(v.size(), 2u) << r.log;
    for (const std::string& line : v) {
        EXPECT_NE(line.find("PASS warm-resim(#2vs#3) 32/32"), std::string::npos) << line;
        EXPECT_NE(line.find("cold(#1vs#2) mismatched=1/32 first_idx=16"), std::string::npos) << line;
    }
    EXPECT_GE(count(r.log, "COLD idx=16 parts=ram "), v.size()) << r.log;
}

// Cross pressed only while window 1 replays its second counted pass: the
// replays are fed the recorded (released) pad, so all three agree with the
// recording. The same window without the recorded input fed would fail.
TEST(SelfcheckProcess, ALivePadDuringAReplayDoesNotReachIt) {
    InstallTree tree;
    const fs::path exe = tree.install(tree.shared / "install");
    const SelfcheckRun r = run_demo(tree, exe, "held", kArmed, 1100, "1000 1:CROSS\n1020 1:NONE\n");
    ASSERT_EQ(r.run.exit_code, 0) << r.log;
    const std::vector<std::string> v = verdicts(r.log);
    ASSERT_EQ(v.size(), 1u) << r.log;
    EXPECT_NE(v[0].find("PASS warm-resim(#2vs#3) 32/32; cold(#1vs#2) mismatched=0/32; restore-drift 0/32"),
              std::string::npos)
        << v[0];
}

TEST(SelfcheckProcess, SettingsAndTheSchedulerGate) {
    InstallTree tree;
    const fs::path exe = tree.install(tree.shared / "install");
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        const char* expect;  // null: no selfcheck line at all
    };
    const Case cases[] = {
        {"interval_50",
         {{"PSX_RB_SELFCHECK", "1"}, {"PSX_RB_SELFCHECK_INTERVAL", "50"}},
         "psxmorvek: selfcheck enabled interval=120 span=32 fault=0 prime=1 mash=0 rate=75 seed=12648430\n"},
        {"seed_0",
         {{"PSX_RB_SELFCHECK", "yes"}, {"PSX_RB_SELFCHECK_MASH_SEED", "0"}, {"PSX_RB_SELFCHECK_SPAN", "500"}},
         "psxmorvek: selfcheck enabled interval=600 span=120 fault=0 prime=1 mash=0 rate=75 seed=1\n"},
        {"off", {{"PSX_RB_SELFCHECK", "0"}}, nullptr},
        {"empty", {{"PSX_RB_SELFCHECK", ""}}, nullptr},
        {"no_hle",
         {{"PSX_RB_SELFCHECK", "1"}, {"PSX_HLE_SCHEDULER", "0"}},
         "psxmorvek: selfcheck disabled — requires the HLE scheduler (rewind longjmp)\n"},
        {"regs_only",
         {{"PSX_RB_SELFCHECK", "1"}, {"PSX_RB_SPU_DIG_REGS_ONLY", "1"}},
         "psxmorvek: rb SPU digest REGS-ONLY (PSX_RB_SPU_DIG_REGS_ONLY=1 — skip SPU RAM in spu/aux)\n"},
    };
    for (const Case& c : cases) {
        const SelfcheckRun r = run_demo(tree, exe, c.name, c.env, 960);
        ASSERT_EQ(r.run.exit_code, 0) << c.name << "\n" << r.log;
        if (c.expect) {
            EXPECT_NE(r.log.find(c.expect), std::string::npos) << c.name << "\n" << r.log;
        } else {
            EXPECT_EQ(r.log.find("selfcheck"), std::string::npos) << c.name << "\n" << r.log;
        }
        if (std::string(c.name) == "no_hle") { EXPECT_EQ(count(r.log, "psxmorvek: selfcheck"), 1u) << r.log; }
    }
    const SelfcheckRun other =
        run_demo(tree, exe, "regs_11", {{"PSX_RB_SELFCHECK", "1"}, {"PSX_RB_SPU_DIG_REGS_ONLY", "11"}}, 960);
    EXPECT_EQ(other.log.find("REGS-ONLY"), std::string::npos) << "only exactly 1";
    EXPECT_NE(other.log.find("snap boundary=900"), std::string::npos) << other.log;
}
