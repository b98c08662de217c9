// Two `kestravo --headless` processes on the demo disc in rollback mode
// (PSX_NET_MODE=rb) over loopback: the engine agrees tick 0 before the
// first tick, snapshots finished ticks at resumable PCs, raises the
// agreement watermark on both sides, and the scheduler writes its lines;
// machines that did not boot alike hold at tick 1 and leave the match; a
// divergence mid-match opens an episode in which both machines load the
// agreed snapshot below it and prove their baselines equal (or, with one
// side's loaded state skewed, abort it); a tick whose peer input is late runs
// on a guess, and a late input that differs opens an episode both prove.
// One case plays in lockstep, whose pads take the rollback match's path to
// the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <netinet/in.h>
#include <sys/socket.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "debug_client.h"
#include "demo_debug_run.h"
#include "kestravo_process.h"
#include "netplay_sides.h"

namespace fs = std::filesystem;

namespace {

int free_udp_port() { return dbgtest::free_port(); }

std::string rb_endpoint(int port) { return "127.0.0.1:" + std::to_string(port); }

// Each test's folder is its own process's: another checkout running the same
// tests at once must not write into it.
fs::path rb_test_root(const std::string& name) {
    return fs::path(testing::TempDir()) / (name + "_" + std::to_string(getpid()));
}

struct RbSide {
    fs::path dir;
    kvtest::KestravoProcess proc;
    std::string log() const { return kvtest::file_bytes(dir / "run.log"); }
};

void start_side(RbSide& s, int slot, int own, int host, int frames, const std::vector<std::string>& extra_env,
                const std::vector<std::string>& extra_args = {}) {
    std::vector<std::string> argv =
        npsides::side_args(KV_KESTRAVO_BIN, s.dir, s.proc.port(), slot, frames, rb_endpoint(own));
    if (slot) argv.insert(argv.end(), {"--net-peer", rb_endpoint(host)});
    argv.insert(argv.end(), extra_args.begin(), extra_args.end());
    std::vector<std::string> env = {"HOME=" + fs::temp_directory_path().string(), "PATH=/usr/bin:/bin",
                                    "PSX_NET_LIVENESS_MS=5000"};
    // Rollback unless the case names a mode (the first of two copies would win).
    const bool mode = std::any_of(extra_env.begin(), extra_env.end(),
                                  [](const std::string& e) { return e.rfind("PSX_NET_MODE=", 0) == 0; });
    if (!mode) env.push_back("PSX_NET_MODE=rb");
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    s.proc.start(argv, env, s.dir, s.dir / "run.log");
}

// A zero-delay pair that waits a round trip for most ticks takes about three
// minutes for its 400 frames in a sanitized build: its waits for a frame and
// for the exit are the slow build's share of the release build's.
constexpr int kRbSlowBuild = npsides::kSlowBuild;

int rb_exit_of(RbSide& s, int polls = 6000 * kRbSlowBuild) {
    const int st = s.proc.signal_and_reap(0, polls);
    return st >= 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

int rb_count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string first_match(const std::string& text, const std::regex& re, int group = 1) {
    std::smatch m;
    return std::regex_search(text, m, re) ? m[group].str() : std::string();
}

// An input script in `dir` that changes pad 1 every `step` frames from
// `from` up to `to`: Cross on an even frame, nothing on an odd one.
fs::path cross_toggles(const fs::path& dir, int from, int to, int step) {
    fs::create_directories(dir);
    const fs::path press = dir / "press.txt";
    std::ofstream out(press);
    for (int f = from; f < to; f += step) out << f << (f % 2 ? " 1:NONE\n" : " 1:CROSS\n");
    return press;
}

std::string last_match(const std::string& text, const std::regex& re, int group = 1) {
    std::string out;
    for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) out = (*it)[group].str();
    return out;
}

// The aborts that end an episode: a begin given up for a joint retry from
// the follower's offer is not one.
int aborts(const std::string& log) {
    return rb_count_of(log, "ABORT") -
           rb_count_of(log, "psxmorvek: rb episode ABORT — joint retained-snapshot retry\n");
}

std::map<int, std::string> rb_digests(const std::string& log) {
    std::map<int, std::string> out;
    const std::regex line("rb live dig local tick=(\\d+) (core=[0-9a-f]{8})");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
        out[std::stoi((*it)[1].str())] = (*it)[2].str();
    return out;
}

// The digests both sides said for the ticks past `from` agree, at least `n` of them.
void expect_agree_after(const std::string& la, const std::string& lb, int from, int n) {
    const auto da = rb_digests(la), db = rb_digests(lb);
    int after = 0;
    for (const auto& [tick, d] : da)
        if (db.count(tick) && tick > from) {
            ++after;
            EXPECT_EQ(d, db.at(tick)) << "tick " << tick;
        }
    EXPECT_GE(after, n);
}

// Episodes that ended unproven, but for a guest's that met the host's
// begun at once (both found a wrong guess) and a begin the peer could not
// load (its snapshot there held a guess of its own) that a lower joint load
// takes.
int unproven_aborts(const std::string& log) {
    return rb_count_of(log, "ABORT") -
           rb_count_of(log, "psxmorvek: rb episode ABORT — tie-break yield (dual initiation)") -
           rb_count_of(log, "psxmorvek: rb episode ABORT — joint retained-snapshot retry") -
           // The first side to stop said goodbye while this one had an episode
           // open: it runs those ticks again alone (no divergence stood).
           rb_count_of(log, "psxmorvek: rb episode ABORT — the peer left");
}

// A PC a snapshot may resume at: word aligned, not an exception vector, in
// the BIOS ROM or in RAM past the first 4 KiB.
bool resumable(uint32_t pc) {
    if (pc & 3 || pc == 0x80000080u || pc == 0xBFC00180u || pc == 0x80000000u) return false;
    if (pc - 0xBFC00000u < 0x100000u) return true;
    const uint32_t phys = pc & 0x1FFFFFFFu;
    return (phys & 0x1FFFF000u) && phys < 0x200000u;
}

TEST(NetplayRbProcess, BothMachinesAgreeTickZeroSnapshotAndRaiseTheWatermark) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = rb_test_root("np_rb_engine");
    fs::remove_all(root);
    const int pa = free_udp_port(), pb = free_udp_port();
    RbSide a{root / "a", {}}, b{root / "b", {}};
    const std::vector<std::string> link = {"MNET_SIM_LATENCY_MS=40"};
    start_side(a, 0, pa, pa, 300, link);
    start_side(b, 1, pb, pa, 300, link);
    // Mid-match, the status answers from the engine.
    ASSERT_TRUE(a.proc.reach_frame(150)) << a.log();
    const nlohmann::json st = a.proc.ask(std::string(R"({"cmd":"netplay_status"})"));
    EXPECT_EQ(st.value("rollback", 0), 1) << st.dump();
    EXPECT_EQ(st.value("architecture", ""), "rollback") << st.dump();
    EXPECT_GT(st.value("resolved_through", 0u), 0u) << st.dump();
    EXPECT_GT(st.value("tick", 0u), st.value("resolved_through", 0u)) << st.dump();
    EXPECT_EQ(rb_exit_of(a), 0) << a.log();
    EXPECT_EQ(rb_exit_of(b), 0) << b.log();
    const std::string la = a.log(), lb = b.log();
    const std::regex synced("psxmorvek: rb boot dig0 synced core=([0-9a-f]{8})\n");
    std::string core[2];
    int i = 0, watermarks = 0;
    for (const std::string* l : {&la, &lb}) {
        SCOPED_TRACE(i ? "guest" : "host");
        EXPECT_EQ(rb_count_of(*l, "psxmorvek: rb snap ring ready depth=40 snap_interval=16 tip_dense=8\n"), 1) << *l;
        EXPECT_EQ(rb_count_of(*l, "mbe: consumption REAL-DELAY (guest tick T plays wire T; local sample stored at T+D"),
                  1);
        EXPECT_EQ(rb_count_of(*l, "psxmorvek: rb boot dig0 synced"), 1) << *l;
        core[i++] = first_match(*l, synced);
        // The demo's boot picture is decoded by the MDEC: media, so the match
        // settles after it and plays in lockstep until the cores have agreed
        // for 16 ticks past the window's 180.
        EXPECT_EQ(rb_count_of(*l, "psxmorvek: rb FMV rewind-defer ON (depth24/mdec; no invent)\n"), 1) << *l;
        const std::string end = first_match(*l, std::regex("psxmorvek: rb FMV settle until sim=(\\d+) "));
        ASSERT_FALSE(end.empty()) << *l;
        const std::string release =
            first_match(*l, std::regex("psxmorvek: rb FMV lockstep RELEASE sim=(\\d+) streak=\\d+ [^\n]*; cores "
                                       "matched; invent off through unlock_grace\\)\n"));
        ASSERT_FALSE(release.empty()) << *l;
        EXPECT_EQ(std::stoi(release), std::stoi(end) - 24 + 180) << "released once the window ran out";
        EXPECT_EQ(rb_count_of(*l, "psxmorvek: rb FMV lockstep RELEASE"), 1) << *l;
        // One runway line a second at most: the match of 300 frames runs a few seconds.
        const int runway = rb_count_of(*l, "mbe: runway sim=");
        EXPECT_GE(runway, 1) << *l;
        EXPECT_LE(runway, 30) << *l;
        // Every interval tick was saved at a resumable PC; tick 0 in the BIOS.
        const std::regex snap("psxmorvek: rb snap tick=(\\d+) saved resume_pc=([0-9a-f]{8}) ring=(\\d+)\n");
        int snaps = 0;
        for (std::sregex_iterator it(l->begin(), l->end(), snap), end; it != end; ++it, ++snaps) {
            const int tick = std::stoi((*it)[1].str());
            const uint32_t pc = uint32_t(std::stoul((*it)[2].str(), nullptr, 16));
            EXPECT_EQ(tick % 16, 0);
            EXPECT_TRUE(resumable(pc)) << "tick " << tick << " pc " << (*it)[2].str();
            if (tick == 0) { EXPECT_EQ(pc >> 20, 0xBFCu) << "tick 0 resumes in the BIOS"; }
            EXPECT_LE(std::stoi((*it)[3].str()), 40);
        }
        EXPECT_GE(snaps, 15) << *l;
        EXPECT_EQ(rb_count_of(*l, "REFUSED"), 0) << *l;
        EXPECT_EQ(l->find("FIRST CORE DIVERGE"), std::string::npos) << *l;
        // The watermark bootstraps at the newest interval snapshot the ring
        // holds when a heal first finds the hashes unconfirmed, then rises in
        // steps. When the peer's hashes arrive first, every heal finds the
        // resolved tick confirmed and that side keeps no watermark: its agreed
        // ticks are the confirmed ones. Which happens is the host's timing.
        std::smatch boot;
        if (!std::regex_search(*l, boot, std::regex("psxmorvek: rb agreed BOOTSTRAP 0→(\\d+) "))) {
            EXPECT_EQ(l->find("psxmorvek: rb agreed ADVANCE"), std::string::npos) << *l;
            continue;
        }
        ++watermarks;
        const int boot_tick = std::stoi(boot[1].str());
        EXPECT_EQ(boot_tick % 16, 0);
        const std::regex adv("psxmorvek: rb agreed ADVANCE (\\d+)→(\\d+) ");
        int last = boot_tick, steps = 0;
        for (std::sregex_iterator it(l->begin(), l->end(), adv), end; it != end; ++it, ++steps) {
            const int from = std::stoi((*it)[1].str()), to = std::stoi((*it)[2].str());
            EXPECT_EQ(from, last);
            EXPECT_GT(to, from);
            EXPECT_EQ(to % 16, 0);
            last = to;
        }
        EXPECT_GE(steps, 10) << *l;
        EXPECT_GE(last, 200) << *l;
    }
    EXPECT_GE(watermarks, 1) << "no side raised its watermark";
    EXPECT_FALSE(core[0].empty());
    EXPECT_EQ(core[0], core[1]) << "both machines booted alike";
    // And the match's own digests still agree tick by tick.
    const auto da = rb_digests(la), db = rb_digests(lb);
    EXPECT_GE(std::min(da.size(), db.size()), 8u);
    for (const auto& [tick, d] : da)
        if (db.count(tick)) { EXPECT_EQ(d, db.at(tick)) << "tick " << tick; }
}

// A side whose cold boot plugged in another pad type (a debug client's
// PSX_DEBUG_INITIAL_PAD_TYPE) snapshots tick 0 as the other side does: the
// pads go to the match's start state before that image, so the two audits'
// tick-0 lines hold the same sections.
TEST(NetplayRbProcess, ATickZeroImageIsTheSameWhateverPadASideBootedWith) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = rb_test_root("np_rb_pads0");
    fs::remove_all(root);
    fs::create_directories(root / "audit");
    const int pa = free_udp_port(), pb = free_udp_port();
    RbSide a{root / "a", {}}, b{root / "b", {}};
    const std::string audit = "PSX_RB_SNAP_AUDIT=" + (root / "audit").string();
    start_side(a, 0, pa, pa, 60, {audit});
    start_side(b, 1, pb, pa, 60, {audit, "PSX_DEBUG_INITIAL_PAD_TYPE=1"});
    EXPECT_EQ(rb_exit_of(a), 0) << a.log();
    EXPECT_EQ(rb_exit_of(b), 0) << b.log();
    EXPECT_NE(b.log().find("psxmorvek: debug cold-boot pad type=1\n"), std::string::npos) << b.log();
    std::string tick0[2];
    for (int slot = 0; slot < 2; ++slot) {
        std::ifstream in(root / "audit" / ("snap-audit-p" + std::to_string(slot) + ".txt"));
        for (std::string line; std::getline(in, line);)
            if (line.rfind("L 0 ", 0) == 0) tick0[slot] = line;
    }
    ASSERT_FALSE(tick0[0].empty());
    EXPECT_TRUE(tick0[0] == tick0[1]) << "the tick-0 images differ";
    EXPECT_EQ(a.log().find("FIRST CORE DIVERGE"), std::string::npos) << a.log();
    if (!HasFailure()) fs::remove_all(root);
}

TEST(NetplayRbProcess, MachinesThatBootedApartHoldAtTickOneAndLeave) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = rb_test_root("np_rb_boot_skew");
    fs::remove_all(root);
    const int pa = free_udp_port(), pb = free_udp_port();
    RbSide a{root / "a", {}}, b{root / "b", {}};
    // B's RAM differs before its tick-0 digest is taken.
    start_side(a, 0, pa, pa, 300, {});
    start_side(b, 1, pb, pa, 300, {"PSX_NET_FORCE_DESYNC_TICK=0"});
    EXPECT_EQ(rb_exit_of(a), 0) << a.log();
    EXPECT_EQ(rb_exit_of(b), 0) << b.log();
    for (const RbSide* s : {&a, &b}) {
        const std::string l = s->log();
        EXPECT_EQ(rb_count_of(l, "psxmorvek: rb boot dig0 MISMATCH local="), 1) << l;
        EXPECT_EQ(rb_count_of(l, "rb boot dig0 synced"), 0) << l;
        const std::string held =
            first_match(l, std::regex("psxmorvek: rb boot dig0 mismatch held (\\d+) ms — the machines did not boot"));
        ASSERT_FALSE(held.empty()) << l;
        EXPECT_GE(std::stoi(held), 3000);
        // No tick past the first was admitted while the gate held.
        EXPECT_EQ(l.find("rb snap tick=16 "), std::string::npos) << l;
    }
    // Each side names the other's digest as the peer's.
    const std::regex pair("rb boot dig0 MISMATCH local=([0-9a-f]{8}) peer=([0-9a-f]{8})");
    const std::string al = a.log(), bl = b.log();
    EXPECT_EQ(first_match(al, pair, 1), first_match(bl, pair, 2));
    EXPECT_EQ(first_match(al, pair, 2), first_match(bl, pair, 1));
}

struct Episode {
    std::string epoch, load, core;
};

// The begin (host) or follow (guest) line, and the baseline this side sent.
Episode episode_of(const std::string& l) {
    Episode e;
    e.epoch = first_match(l, std::regex("psxmorvek: rb (?:begin|follow) epoch=(\\d+) "));
    e.load = first_match(l, std::regex("psxmorvek: rb (?:begin|follow) epoch=\\d+ mismatch=\\d+ load=(\\d+) "));
    e.core = first_match(l, std::regex("psxmorvek: rb baseline sent load=\\d+ core=([0-9a-f]{8}) "));
    return e;
}

TEST(NetplayRbProcess, AMismatchOpensAnEpisodeAndBothMachinesProveEqualBaselines) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = rb_test_root("np_rb_episode");
    fs::remove_all(root);
    const int pa = free_udp_port(), pb = free_udp_port();
    RbSide a{root / "a", {}}, b{root / "b", {}};
    start_side(a, 0, pa, pa, 770, {"MNET_SIM_LATENCY_MS=20"});
    start_side(b, 1, pb, pa, 770, {"MNET_SIM_LATENCY_MS=20", "PSX_NET_FORCE_DESYNC_TICK=320"});
    EXPECT_EQ(rb_exit_of(a), 0) << a.log();
    EXPECT_EQ(rb_exit_of(b), 0) << b.log();
    const std::string la = a.log(), lb = b.log();
    // The host opens the first episode (epoch 1 × 8 + slot 0) at the planted tick.
    const std::regex begin("psxmorvek: rb begin epoch=8 mismatch=320 load=(\\d+) target=(\\d+) slot=-1 ");
    const std::string load = first_match(la, begin), target = first_match(la, begin, 2);
    ASSERT_FALSE(load.empty()) << la;
    // The newest agreed interval snapshot below the mismatch, the span capped.
    EXPECT_EQ(std::stoi(load) % 16, 0);
    EXPECT_LT(std::stoi(load), 320);
    EXPECT_GE(std::stoi(load), 320 - 3 * 16) << la;
    EXPECT_GE(std::stoi(target), 320);
    EXPECT_LE(std::stoi(target), std::stoi(load) + 24);
    EXPECT_NE(lb.find("psxmorvek: rb follow epoch=8 mismatch=320 load=" + load + " target=" + target),
              std::string::npos)
        << lb;
    const Episode ea = episode_of(la), eb = episode_of(lb);
    // Each side sends the rows it sealed for the span; the load waits for the other's.
    const std::string span = std::to_string(std::stoi(target) - std::stoi(load) + 1);
    for (const std::string* l : {&la, &lb}) {
        SCOPED_TRACE(l == &la ? "host" : "guest");
        const std::string slot = l == &la ? "0" : "1";
        EXPECT_EQ(rb_count_of(*l, "psxmorvek: rb seal export slot=" + slot + " rows=" + span + " valid=" + span +
                                      " span=" + span + "\n"),
                  1)
            << *l;
        EXPECT_LT(l->find("psxmorvek: rb seal export slot=" + slot), l->find("rb episode load_tick=")) << *l;
        EXPECT_EQ(rb_count_of(*l, "seal timeout"), 0) << *l;
        EXPECT_EQ(rb_count_of(*l, "psxmorvek: rb episode load_tick=" + load + " (snap pending)\n"), 1) << *l;
        EXPECT_TRUE(std::regex_search(
            *l, std::regex("psxmorvek: rb snap applied tick=" + load + " pc=0x[0-9a-f]{8} \\(resume deferred\\)\n")))
            << *l;
        EXPECT_EQ(rb_count_of(*l, "psxmorvek: rb baseline sent load=" + load + " "), 1) << *l;
        EXPECT_EQ(rb_count_of(*l, "psxmorvek: rb peer baseline ready-ACK received load=" + load + " (every seat)\n"), 1)
            << *l;
        EXPECT_EQ(rb_count_of(*l, "psxmorvek: rb episode baseline proven epoch=8 load=" + load + "\n"), 1) << *l;
        EXPECT_EQ(aborts(*l), 0) << *l;
    }
    // Both loaded the same state: the baselines' cores agree, and each side
    // saw the other's.
    ASSERT_FALSE(ea.core.empty());
    EXPECT_EQ(ea.core, eb.core);
    EXPECT_NE(la.find("psxmorvek: rb peer baseline seat=1 epoch=8 load=" + load + " core=" + eb.core),
              std::string::npos);
    EXPECT_NE(lb.find("psxmorvek: rb peer baseline seat=0 epoch=8 load=" + load + " core=" + ea.core),
              std::string::npos);
    // The host retransmits its begin until the guest's baseline comes.
    EXPECT_LE(rb_count_of(la, "psxmorvek: rb BEGIN rexmit epoch=8"), 1);
}

TEST(NetplayRbProcess, ABaselineThatDiffersAbortsTheEpisode) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = rb_test_root("np_rb_baseline_skew");
    fs::remove_all(root);
    const int pa = free_udp_port(), pb = free_udp_port();
    RbSide a{root / "a", {}}, b{root / "b", {}};
    start_side(a, 0, pa, pa, 770, {});
    start_side(b, 1, pb, pa, 770, {"PSX_NET_FORCE_DESYNC_TICK=320", "PSX_NET_RB_BASELINE_SKEW=1"});
    EXPECT_EQ(rb_exit_of(a), 0) << a.log();
    EXPECT_EQ(rb_exit_of(b), 0) << b.log();
    const std::string la = a.log(), lb = b.log();
    const Episode ea = episode_of(la), eb = episode_of(lb);
    ASSERT_FALSE(ea.load.empty()) << la;
    EXPECT_EQ(ea.load, eb.load) << lb;
    EXPECT_NE(lb.find("psxmorvek: rb baseline skew applied tick=" + eb.load), std::string::npos) << lb;
    ASSERT_FALSE(ea.core.empty());
    ASSERT_FALSE(eb.core.empty());
    EXPECT_NE(ea.core, eb.core);
    // Whichever side compares first aborts, names both cores and announces
    // class 1 with a cooldown; the other follows the announcement.
    const std::string mm = "psxmorvek: rb episode ABORT — baseline core mismatch load=" + ea.load;
    const int aborted = rb_count_of(la, mm) + rb_count_of(lb, mm);
    EXPECT_GE(aborted, 1) << la << lb;
    const std::regex cooldown(
        "psxmorvek: rb rewind cooldown until sim=(\\d+) \\(baseline core mismatch load=\\d+ "
        "local=[0-9a-f]{8} peer=[0-9a-f]{8} \\(live=(\\d+) streak=1 class=1\\)\\)\n");
    const std::string& ab = rb_count_of(la, mm) ? la : lb;
    ASSERT_TRUE(std::regex_search(ab, cooldown)) << ab;
    EXPECT_EQ(std::stoi(first_match(ab, cooldown)), std::stoi(first_match(ab, cooldown, 2)) + 24);
    // It goes back to the tick it announced, below the forked load (either
    // side's load may be the forked one), not to its own load: its abort
    // queues the realign there, as a peer's abort would, the match takes it,
    // and its realign names the class it announced.
    const std::string told =
        first_match(ab, std::regex("psxmorvek: rb realign at the engine's tick=(\\d+) after abort \\(episode "
                                   "aborted; own load=" +
                                   ea.load + " "));
    ASSERT_FALSE(told.empty()) << ab;
    EXPECT_LT(std::stoi(told), std::stoi(ea.load));
    EXPECT_NE(ab.find("psxmorvek: rb realign queued tick=" + told + " → sim=" + std::to_string(std::stoi(told) + 1) +
                      " pin=0 (baseline core mismatch load=" + ea.load + " "),
              std::string::npos)
        << ab;
    EXPECT_TRUE(std::regex_search(
        ab, std::regex("psxmorvek: rb realign queued tick=" + told + " \\(after abort: [^\n]*\\(class 1\\)\n")))
        << ab;
    EXPECT_EQ(ab.find("psxmorvek: rb realign queued tick=" + ea.load + " (after abort: "), std::string::npos) << ab;
    // The abort does not end the match: each side realigns (its ticks run
    // again on their real rows) and the machines agree again.
    for (const std::string* l : {&la, &lb}) {
        EXPECT_EQ(rb_count_of(*l, "baseline proven"), 0) << *l;
        EXPECT_EQ(rb_count_of(*l, "the match ends"), 0) << *l;
    }
    expect_agree_after(la, lb, 200, 8);
    const std::string& other = rb_count_of(la, mm) ? lb : la;
    if (aborted == 1) {
        // The realign it names lies below the forked load, and the other side
        // goes back there (the newest snapshot at or below it), not to its
        // own load.
        const std::regex peer("psxmorvek: rb episode ABORT — peer abort epoch=8 class=1 realign=(\\d+)\n");
        const std::string realign = first_match(other, peer);
        ASSERT_FALSE(realign.empty()) << other;
        EXPECT_EQ(realign, told);
        const std::regex honor("psxmorvek: rb peer abort realign (honor|follow|live-ahead) " + realign +
                               " \\(snap=(\\d+)");
        const std::string snap = first_match(other, honor, 2);
        ASSERT_FALSE(snap.empty()) << other;
        EXPECT_LE(std::stoi(snap), std::stoi(realign));
        EXPECT_NE(other.find("psxmorvek: rb realign queued tick=" + snap + " (after abort: "), std::string::npos)
            << other;
        EXPECT_EQ(other.find("psxmorvek: rb realign queued tick=" + ea.load + " (after abort: "), std::string::npos)
            << other;
    } else {
        // Both compared and aborted: each went back to the tick it announced,
        // below the load, through the realign its own abort queued, and the
        // other's abort found the episode ended here already.
        const std::string own = first_match(
            other, std::regex("psxmorvek: rb realign at the engine's tick=(\\d+) after abort \\(episode aborted; own "
                              "load=" +
                              ea.load + " "));
        ASSERT_FALSE(own.empty()) << other;
        EXPECT_LT(std::stoi(own), std::stoi(ea.load));
        EXPECT_NE(
            other.find("psxmorvek: rb realign queued tick=" + own + " → sim=" + std::to_string(std::stoi(own) + 1) +
                       " pin=0 (baseline core mismatch load=" + ea.load + " "),
            std::string::npos)
            << other;
        EXPECT_EQ(other.find("psxmorvek: rb realign queued tick=" + ea.load + " (after abort: "), std::string::npos)
            << other;
        EXPECT_EQ(rb_count_of(la + lb, "psxmorvek: rb peer abort realign "), 0) << la << lb;
    }
    if (!HasFailure()) fs::remove_all(root);
}

// The host's machine parts at tick 320 and every snapshot it loads differs,
// over a link of 40 ms whose datagrams come up to 10 ms early or late: the
// host's episode for the fork loads, the guest follows it and replays at
// once, and the baselines abort it. Each side realigns below the fork and
// runs the ticks again. The commits of the host's parted run went out in
// its last frames before the begin, and the jitter may deliver one after
// the baseline, once the guest realigned: the guest's run again does not
// take them, so each side says the divergence once, and both agree after.
TEST(NetplayRbProcess, ARealignDoesNotTakeThePeersCommitsOfItsPartedRun) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = rb_test_root("np_rb_realign_stale");
    fs::remove_all(root);
    const int pa = free_udp_port(), pb = free_udp_port();
    RbSide a{root / "a", {}}, b{root / "b", {}};
    const std::vector<std::string> link = {"MNET_SIM_LATENCY_MS=40", "MNET_SIM_JITTER_MS=10"};
    std::vector<std::string> host = link;
    host.insert(host.end(), {"PSX_NET_FORCE_DESYNC_TICK=320", "PSX_NET_RB_BASELINE_SKEW=1"});
    start_side(a, 0, pa, pa, 770, host);
    start_side(b, 1, pb, pa, 770, link);
    EXPECT_EQ(rb_exit_of(a), 0) << a.log();
    EXPECT_EQ(rb_exit_of(b), 0) << b.log();
    const std::string la = a.log(), lb = b.log();
    // Whichever side compares the baselines first aborts; the other follows
    // its announcement. Both go back below the fork.
    EXPECT_GE(rb_count_of(la + lb, "psxmorvek: rb episode ABORT — baseline core mismatch load="), 1) << la << lb;
    for (const std::string* l : {&la, &lb}) {
        SCOPED_TRACE(l == &la ? "host" : "guest");
        EXPECT_EQ(rb_count_of(*l, "FIRST CORE DIVERGE"), 1) << *l;
        const std::string back =
            first_match(*l, std::regex("psxmorvek: rb realign queued tick=(\\d+) \\(after abort: "));
        ASSERT_FALSE(back.empty()) << *l;
        EXPECT_LT(std::stoi(back), 320);
        EXPECT_EQ(rb_count_of(*l, "the match ends"), 0) << *l;
    }
    expect_agree_after(la, lb, 450, 8);
    if (!HasFailure()) fs::remove_all(root);
}

// A follower that cannot take the begin answers with a follow NACK offering
// the snapshot it still holds; the host gives its episode up without a word
// on the wire and begins it again from the offer, which both sides then
// replay and commit.
TEST(NetplayRbProcess, ARefusedBeginIsRecoveredJointlyFromTheFollowersOffer) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = rb_test_root("np_rb_joint");
    fs::remove_all(root);
    const int pa = free_udp_port(), pb = free_udp_port();
    RbSide a{root / "a", {}}, b{root / "b", {}};
    start_side(a, 0, pa, pa, 700, {"MNET_SIM_LATENCY_MS=20"});
    start_side(b, 1, pb, pa, 700,
               {"MNET_SIM_LATENCY_MS=20", "PSX_NET_FORCE_DESYNC_TICK=320", "PSX_NET_RB_FOLLOW_REFUSE=1"});
    EXPECT_EQ(rb_exit_of(a), 0) << a.log();
    EXPECT_EQ(rb_exit_of(b), 0) << b.log();
    const std::string la = a.log(), lb = b.log();
    const std::string load = first_match(la, std::regex("psxmorvek: rb begin epoch=8 mismatch=320 load=(\\d+) "));
    ASSERT_FALSE(load.empty()) << la;
    EXPECT_EQ(rb_count_of(lb, "psxmorvek: rb follow REFUSED epoch=8 load=" + load +
                                  " — refusal forced (PSX_NET_RB_FOLLOW_REFUSE)\n"),
              1)
        << lb;
    // Seat 1 offers the newest agreed snapshot it holds at or below the load.
    const std::string offer =
        first_match(lb, std::regex("psxmorvek: rb follow NACK epoch=8 load=" + load + " frontier=(\\d+)\n"));
    ASSERT_FALSE(offer.empty()) << lb;
    EXPECT_LE(std::stoi(offer), std::stoi(load));
    EXPECT_GT(std::stoi(offer) + 64, 320);
    EXPECT_EQ(rb_count_of(la, "psxmorvek: rb episode ABORT — joint retained-snapshot retry\n"), 1) << la;
    EXPECT_EQ(rb_count_of(la, "psxmorvek: rb begin joint load=" + offer + " mismatch=320 "), 1) << la;
    EXPECT_NE(la.find("psxmorvek: rb begin epoch=16 mismatch=320 load=" + offer + " "), std::string::npos) << la;
    EXPECT_NE(lb.find("psxmorvek: rb follow epoch=16 mismatch=320 load=" + offer + " "), std::string::npos) << lb;
    EXPECT_EQ(rb_count_of(lb, "peer abort epoch=8"), 0) << "the retry sends no abort";
    EXPECT_TRUE(std::regex_search(lb, std::regex("psxmorvek: rb follow NACK summary sent=\\d+ last epoch=8 load=" +
                                                 load + " frontier=" + offer + " flags=10\n")))
        << lb;
    for (const std::string* l : {&la, &lb}) {
        SCOPED_TRACE(l == &la ? "host" : "guest");
        EXPECT_EQ(rb_count_of(*l, "psxmorvek: rb episode baseline proven epoch=16 load=" + offer + "\n"), 1) << *l;
        EXPECT_NE(l->find("psxmorvek: rb joint recovery closed mismatch=320 "), std::string::npos) << *l;
        EXPECT_EQ(rb_count_of(*l, "PARKED"), 0) << *l;
    }
    expect_agree_after(la, lb, 400, 8);
    if (!HasFailure()) fs::remove_all(root);
}

// After the baselines are proven both machines run the ticks from the load
// again on the pads they admitted, resumed from the snapshot through the
// scheduler, prove the verify tick by POST and commit the episode; the match
// then goes on in step. A divergence planted on B is repaired so (B's replay
// reaches A's digest), and the determinism self-test's rewinds of a clean
// match replay exactly on both sides.
struct ReplayCase {
    const char* name;
    int frames;
    std::vector<std::string> env_a, env_b;
    std::vector<int> mismatches;  // each episode's mismatch, in order
    bool planted;  // B's tick 320 was forked (at most four episodes)
    std::vector<std::string> link = {"MNET_SIM_LATENCY_MS=20"};
};

// The episodes that replayed ahead of the peer's baseline and were given up
// before it came: their epochs never said a proven baseline.
int ahead_and_retried(const std::string& log) {
    std::set<std::string> ahead, proven;
    const std::regex line("psxmorvek: rb episode (replays ahead of the peer's baseline|baseline proven) epoch=(\\d+) ");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
        ((*it)[1].str()[0] == 'r' ? ahead : proven).insert((*it)[2].str());
    return int(std::count_if(ahead.begin(), ahead.end(), [&](const std::string& e) { return !proven.count(e); }));
}

// One pair of processes a case, so the cases run side by side.
class NetplayRbReplayProcess : public testing::TestWithParam<ReplayCase> {};

TEST_P(NetplayRbReplayProcess, AnEpisodeReplaysProvesItsPostAndTheMatchGoesOn) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const ReplayCase& c = GetParam();
    const fs::path root = rb_test_root("np_rb_replay") / c.name;
    fs::remove_all(root);
    const int pa = free_udp_port(), pb = free_udp_port();
    RbSide a{root / "a", {}}, b{root / "b", {}};
    std::vector<std::string> ea = c.link, eb = c.link;
    ea.insert(ea.end(), c.env_a.begin(), c.env_a.end());
    eb.insert(eb.end(), c.env_b.begin(), c.env_b.end());
    start_side(a, 0, pa, pa, c.frames, ea);
    start_side(b, 1, pb, pa, c.frames, eb);
    EXPECT_EQ(rb_exit_of(a), 0) << a.log();
    EXPECT_EQ(rb_exit_of(b), 0) << b.log();
    const std::string la = a.log(), lb = b.log();
    std::string core[2][4], through[2][4];
    for (int side = 0; side < 2; ++side) {
        const std::string& l = side ? lb : la;
        SCOPED_TRACE(side ? "guest" : "host");
        EXPECT_EQ(rb_count_of(l, "the match ends"), 0) << l;
        EXPECT_EQ(aborts(l), 0) << l;
        // A replay catches up once an episode; a hop of the ownership chain
        // begun inside a replay adds none, one a side takes after going live
        // (its commit came through the peer's report) adds its own.
        const int episodes =
            rb_count_of(l, "psxmorvek: rb begin epoch=") + rb_count_of(l, "psxmorvek: rb follow epoch=");
        EXPECT_GE(rb_count_of(l, "psxmorvek: rb replay caught up sim="), int(c.mismatches.size())) << l;
        EXPECT_LE(rb_count_of(l, "psxmorvek: rb replay caught up sim="), episodes) << l;
        // One load a proven baseline: a hop of the ownership chain adds its
        // own, which goes on in place from the live tip. A light episode
        // replays ahead of the peer's baseline, so one given up for a joint
        // retry before that baseline came (no abort counts it) loaded
        // unproven; the retry loads again and is proven.
        EXPECT_EQ(
            rb_count_of(l, "psxmorvek: rb flush_resume pc=0x") + rb_count_of(l, "psxmorvek: rb flush_resume in place "),
            rb_count_of(l, "psxmorvek: rb episode baseline proven") + ahead_and_retried(l))
            << l;
        EXPECT_GE(rb_count_of(l, "psxmorvek: rb flush_resume pc=0x"), int(c.mismatches.size())) << l;
        // Each resume says the media and the drive's read state it resumes into.
        static const std::regex resume_line(
            "psxmorvek: rb flush_resume pc=0x[0-9a-f]{8} depth24=[01] mdec_recent=[01] media=[01] cd_reading=[01] "
            "read_delay=-?[0-9]+ xa=[01] fmv_pending=[01] i_stat=[0-9a-f]{8} sr=[0-9a-f]{8}\n");
        EXPECT_EQ(std::distance(std::sregex_iterator(l.begin(), l.end(), resume_line), std::sregex_iterator()),
                  rb_count_of(l, "psxmorvek: rb flush_resume pc=0x"))
            << l;
        // Every snapshot is of its own tick: a save still owed when an episode
        // loaded would come at a safe point of the loaded run.
        EXPECT_EQ(rb_count_of(l, " not taken: its safe point came in the frame of tick "), 0) << l;
        EXPECT_EQ(rb_count_of(l, "FIRST CORE DIVERGE"), c.planted ? 1 : 0) << l;
        // The replay runs on the engine's sealed rows: it arms each replayed
        // tick, from the one after the load, and finishes it; no real row it
        // armed differs from the pads this side admitted.
        const std::regex rows(
            "psxmorvek: rb replay rows summary armed=(\\d+) finished=(\\d+) guesses_fixed=\\d+ differed=(\\d+) ");
        ASSERT_FALSE(first_match(l, rows).empty()) << l;
        EXPECT_GE(std::stoi(first_match(l, rows)), 8 * int(c.mismatches.size())) << l;
        EXPECT_GE(std::stoi(first_match(l, rows, 2)), 8 * int(c.mismatches.size())) << l;
        EXPECT_EQ(first_match(l, rows, 3), "0") << l;
        const std::string load0 = last_match(
            la,
            std::regex("psxmorvek: rb begin epoch=\\d+ mismatch=" + std::to_string(c.mismatches[0]) + " load=(\\d+) "));
        ASSERT_FALSE(load0.empty()) << la;
        EXPECT_NE(l.find("psxmorvek: rb arm sim=" + std::to_string(std::stoi(load0) + 1) + " (target="),
                  std::string::npos)
            << l;
        EXPECT_TRUE(std::regex_search(l, std::regex("psxmorvek: rb audit fin sim=\\d+ [^\n]* s0=[0-9a-f]{4}A?:t\\d+:")))
            << l;
        for (size_t i = 0; i < c.mismatches.size(); ++i) {
            // Each episode is proven at its target (or where the host's
            // replay raised it), past the mismatch.
            // The last begin at the mismatch: one the guest refused is begun again.
            const std::string m = std::to_string(c.mismatches[i]);
            const std::regex begin("psxmorvek: rb begin epoch=(\\d+) mismatch=" + m + " load=\\d+ target=(\\d+) ");
            const std::string epoch = last_match(la, begin), target = last_match(la, begin, 2);
            ASSERT_FALSE(target.empty()) << "epoch " << epoch << "\n" << la;
            EXPECT_GE(std::stoi(target), c.mismatches[i]);
            const std::regex commit("psxmorvek: rb episode commit epoch=" + epoch +
                                    " load=\\d+ through=(\\d+) core=([0-9a-f]{8}) av=[0-9a-f]{8}\n");
            through[side][i] = first_match(l, commit);
            core[side][i] = first_match(l, commit, 2);
            if (!core[side][i].empty()) { EXPECT_GE(std::stoi(through[side][i]), std::stoi(target)) << l; }
            // A side whose copy of the peer's POST was lost commits by the
            // peer's resolved report and commit, at a tip hold.
            if (core[side][i].empty()) {
                // At the target, or up to the 23 ticks past the seal base a raise reaches.
                const std::regex held("psxmorvek: rb episode commit through=(\\d+) \\(tip-hold\\)\n");
                bool found = false;
                for (std::sregex_iterator it(l.begin(), l.end(), held), end; it != end && !found; ++it) {
                    const int at = std::stoi((*it)[1].str());
                    found = at >= std::stoi(target) && at <= std::stoi(target) + 23;
                }
                EXPECT_TRUE(found) << "epoch " << epoch << "\n" << l;
            }
        }
        // A side whose first run was right replays to the same digests.
        if (!c.planted || side == 0) { EXPECT_EQ(rb_count_of(l, "psxmorvek: rb resim audit"), 0) << l; }
    }
    for (size_t i = 0; i < c.mismatches.size(); ++i) {
        EXPECT_FALSE(core[0][i].empty() && core[1][i].empty()) << "episode " << i << " proven by POST nowhere";
        if (!core[0][i].empty() && !core[1][i].empty()) {
            EXPECT_EQ(through[0][i], through[1][i]) << "episode " << i;
            EXPECT_EQ(core[0][i], core[1][i]) << "episode " << i;
        }
    }
    // A self-test rewinds 16 ticks, into ticks the guest may already hold as
    // agreed: it refuses such a load as a zombie load, offering the load, and
    // the host begins the episode again jointly from the offer.
    const int zombies = rb_count_of(lb, " (zombie load)\n");
    EXPECT_GE(rb_count_of(la, "psxmorvek: rb episode ABORT — joint retained-snapshot retry\n"), zombies) << la;
    EXPECT_GE(rb_count_of(la, "psxmorvek: rb begin joint load="), zombies) << la;
    if (std::string(c.name) == "self_test") { EXPECT_GE(zombies, 1) << lb; }
    // Each self-test rewind says where it rewinds to, 16 ticks (or the depth
    // set) below its period's tick.
    const bool self_test = std::any_of(c.env_a.begin(), c.env_a.end(),
                                       [](const std::string& v) { return v.rfind("PSX_RB_DET_SELFTEST=", 0) == 0; });
    for (const int m : c.mismatches) {
        if (!self_test) break;
        EXPECT_GE(rb_count_of(la, "psxmorvek: rb det-selftest rewind mismatch=" + std::to_string(m) + "\n"), 1) << la;
    }
    EXPECT_EQ(rb_count_of(lb, "psxmorvek: rb det-selftest rewind"), 0) << "only the host tests itself\n" << lb;
    // The summary's host timings: the host's episodes that reached their
    // POST, each with the ticks it ran again, and the local samples sent.
    const std::regex timed("psxmorvek: rb episode timing episodes=(\\d+) ticks=(\\d+) host_ns=(\\d+) ");
    if (self_test) {
        ASSERT_FALSE(first_match(la, timed).empty()) << la;
        const int episodes = std::stoi(first_match(la, timed)), ticks = std::stoi(first_match(la, timed, 2));
        EXPECT_GE(episodes, 1) << la;
        EXPECT_GE(ticks, episodes) << la;
        EXPECT_GT(std::stoll(first_match(la, timed, 3)), 0) << la;
    }
    for (const std::string* l : {&la, &lb}) {
        const std::string sent =
            first_match(*l, std::regex("psxmorvek: rb input-to-wire timing samples=(\\d+) unsent=\\d+ host_ns=\\d+ "));
        ASSERT_FALSE(sent.empty()) << *l;
        EXPECT_GT(std::stoi(sent), c.frames / 2) << *l;
    }
    if (c.planted) {
        // B ran its tick 320 forked; its replay reached A's state.
        // Said in rollback's form, with B's parts of the tick.
        const std::string fork = first_match(
            lb, std::regex("psxmorvek: rb FIRST CORE DIVERGE sim=320 local=([0-9a-f]{8}) peer=[0-9a-f]{8} \\| local "
                           "parts cpu=[0-9a-f]{8} clk=[0-9a-f]{8} tim=[0-9a-f]{8} ram=[0-9a-f]{8} dirty=[0-9a-f]{8} "
                           "av=[0-9a-f]{8} cd=[0-9a-f]{8} spu=[0-9a-f]{8} mdec=[0-9a-f]{8} aux=[0-9a-f]{8} \\(compare "
                           "peer rb live dig at same sim\\)\n"));
        ASSERT_FALSE(fork.empty()) << lb;
        const auto host = rb_digests(la);
        ASSERT_TRUE(host.count(320)) << la;
        EXPECT_NE(lb.find("psxmorvek: rb resim audit tick=320 live=" + fork + " resim=" + host.at(320).substr(5)),
                  std::string::npos)
            << lb;
    }
    // The last digest each side said for a tick agrees, before and after the episode.
    const auto da = rb_digests(la), db = rb_digests(lb);
    int compared = 0;
    for (const auto& [tick, d] : da)
        if (db.count(tick)) {
            ++compared;
            EXPECT_EQ(d, db.at(tick)) << "tick " << tick;
        }
    EXPECT_GE(compared, c.frames / 40) << "replayed frames count as frames too";
    if (!HasFailure()) fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetplayRbReplayProcess,
    testing::Values(ReplayCase{"planted_divergence", 770, {}, {"PSX_NET_FORCE_DESYNC_TICK=320"}, {320}, true},
                    ReplayCase{"self_test", 700, {"PSX_RB_DET_SELFTEST=300"}, {}, {284, 584}, false},
                    ReplayCase{"self_test_depth_8",
                               700,
                               {"PSX_RB_DET_SELFTEST=300", "PSX_RB_DET_SELFTEST_DEPTH=8"},
                               {},
                               {292, 592},
                               false},
                    // Lost commits and baselines are made up for: every episode still commits.
                    // A rewind every 150 ticks: four episodes in fewer frames
                    // (each replay's frames count too); the first, at 134,
                    // falls in the lockstep after the demo's boot picture.
                    ReplayCase{"self_test_lossy_link",
                               950,
                               {"PSX_RB_DET_SELFTEST=150"},
                               {},
                               {284, 434, 584, 734},
                               false,
                               {"MNET_SIM_LATENCY_MS=40", "MNET_SIM_JITTER_MS=10", "MNET_SIM_LOSS_PCT=5"}}),
    [](const testing::TestParamInfo<ReplayCase>& i) { return std::string(i.param.name); });

// Cross pressed and released on each side through its debug server at
// irregular times, over a slow link: ticks whose peer input is late run on
// the peer's previous pad, and when the real one differs the side opens an
// episode at the guess (both may at once: the host's stands, the guest
// yields and follows it), both load the agreed snapshot below it, replay on
// the corrected rows and prove the target. Neither side ever commits a
// guessed tick, so the digests both said agree at every tick, also the ticks
// after a replay or a rewind (a side that loaded reaches each frame end at
// the same guest point as one that did not).
struct PredictCase {
    const char* name;
    int frames;
    std::vector<std::string> env;
    int press_ms;  // about this often a side presses Cross
    bool both_rewind;  // every side takes a wrong guess back at least once
    bool poll_skip;  // the wait loops are skipped (else stepped)
    // Each side stops for a while just before its pad changes (see
    // stop_before_a_release), so each runs on a wrong guess at any speed.
    bool stops = false;
};

class NetplayRbPredictProcess : public testing::TestWithParam<PredictCase> {};

// Presses and releases Cross through each side's debug server in turn, at
// irregular gaps (about `press_ms`) and hold lengths, until `done`; none
// while `paused` is set (`idle`, when given, says that no press is under
// way then). The gaps count the pressing side's frames as well as time, so
// a machine slowed by load still sees its pad change, not one press held
// on.
std::thread press_cross(const RbSide& a, const RbSide& b, int press_ms, const std::atomic<bool>& done,
                        const std::atomic<bool>* paused = nullptr, std::atomic<bool>* idle = nullptr) {
    return std::thread([&a, &b, press_ms, &done, paused, idle] {
        uint32_t r = 12345;
        for (int n = 0; !done; ++n) {
            if (paused && *paused) {
                if (idle) *idle = true;
                usleep(20000);
                continue;
            }
            if (idle) *idle = false;
            r = r * 1103515245u + 12345u;
            const RbSide& side = (n & 1) ? b : a;
            const int hold = 2 + int(r >> 28);
            const nlohmann::json at =
                nlohmann::json::parse(side.proc.request(R"({"cmd":"frame"})", 2000), nullptr, false);
            const uint64_t from = at.is_object() ? at.value("frame", uint64_t(0)) : 0;
            const nlohmann::json press = {{"cmd", "press"}, {"buttons", "0xBFFF"}, {"frames", hold}};
            side.proc.request(press.dump(), 2000);
            usleep(useconds_t(press_ms / 2 + int((r >> 16) % uint32_t(press_ms))) * 1000);
            // Released for at least a frame before the next press of this side.
            if (from && !done) side.proc.reach_frame(from + uint64_t(hold) + 1, 50);
        }
    });
}

// Presses Cross on `s` for four frames and stops the process at once for
// three seconds: its last rows say Cross is held, and the other side, its
// guesses let run on alone, runs the ticks of the release (four frames plus
// the input delay on) on the held pad. The peer's row comes late and
// differs, however slowly both machines run; over a link alone a build that
// runs a few frames a second has every row before its tick.
void stop_before_a_release(RbSide& s) {
    s.proc.request(R"({"cmd":"press","buttons":"0xBFFF","frames":4})", 2000);
    kill(s.proc.pid(), SIGSTOP);
    sleep(3);
    kill(s.proc.pid(), SIGCONT);
}

// The host stops before a release once it reached frame `at_a`, then the
// guest once at `at_b`, each with the presser of press_cross held off.
void stop_each_before_a_release(RbSide& a, RbSide& b, uint64_t at_a, uint64_t at_b, std::atomic<bool>& paused,
                                const std::atomic<bool>& idle) {
    for (RbSide* s : {&a, &b}) {
        if (!s->proc.reach_frame(s == &a ? at_a : at_b, 3000 * kRbSlowBuild)) break;
        paused = true;
        for (int i = 0; i < 1000 && !idle; ++i) usleep(10000);
        stop_before_a_release(*s);
        paused = false;
    }
}

// The light episodes correcting a guess of one peer's pad that a side
// began, and those of them that waited for the peer's baseline before their
// replay.
std::pair<int, int> light_episodes_that_waited(const std::string& log) {
    const std::string begin = "psxmorvek: rb begin epoch=";
    int light = 0, waited = 0;
    for (size_t at = log.find(begin); at != std::string::npos; at = log.find(begin, at + 1)) {
        const size_t eol = log.find('\n', at);
        const std::string line = log.substr(at, eol - at);
        if (line.find(" light=1 ") == std::string::npos || line.find(" slot=-1 ") != std::string::npos) continue;
        ++light;
        size_t end = log.size();
        for (const char* next : {"psxmorvek: rb replay ", "psxmorvek: rb episode ABORT", begin.c_str()})
            end = std::min(end, log.find(next, eol));
        const size_t wait = log.find("psxmorvek: rb waiting peer baseline", eol);
        if (wait < end) ++waited;
    }
    return {light, waited};
}

TEST_P(NetplayRbPredictProcess, AWrongGuessOpensAnEpisodeBothSidesProve) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const PredictCase& c = GetParam();
    const fs::path root = rb_test_root("np_rb_predict") / c.name;
    fs::remove_all(root);
    const int pa = free_udp_port(), pb = free_udp_port();
    RbSide a{root / "a", {}}, b{root / "b", {}};
    start_side(a, 0, pa, pa, c.frames, c.env);
    start_side(b, 1, pb, pa, c.frames, c.env);
    ASSERT_TRUE(a.proc.reach_frame(60, 3000 * kRbSlowBuild)) << a.log();
    std::atomic<bool> done{false}, paused{false}, idle{false};
    std::thread presser = press_cross(a, b, c.press_ms, done, &paused, &idle);
    if (c.stops) {
        // Past the boot's lockstep, where no tick runs on a guess: the
        // host stops first, then the guest.
        stop_each_before_a_release(a, b, 285, 330, paused, idle);
    }
    nlohmann::json st;
    if (a.proc.reach_frame(uint64_t(c.frames) * 3 / 4, 3000 * kRbSlowBuild))
        st = a.proc.ask(std::string(R"({"cmd":"netplay_status"})"));
    const int ea = rb_exit_of(a), eb = rb_exit_of(b);
    done = true;
    presser.join();
    const std::string la = a.log(), lb = b.log();
    EXPECT_EQ(ea, 0) << la;
    EXPECT_EQ(eb, 0) << lb;
    EXPECT_EQ(st.value("desync", 1), 0) << st.dump();
    EXPECT_EQ(st.value("rollback", 0), 1) << st.dump();
    EXPECT_LE(st.value("tick", 0u), st.value("resolved_through", 0u) + 64) << st.dump();
    const std::regex summary("rb prediction summary predicted=(\\d+) rewinds=(\\d+) ");
    int rewinds = 0, guesses = 0;
    for (const std::string* l : {&la, &lb}) {
        SCOPED_TRACE(l == &la ? "host" : "guest");
        EXPECT_EQ(rb_count_of(*l, "FIRST CORE DIVERGE"), 0) << *l;
        if (c.poll_skip) {
            EXPECT_EQ(rb_count_of(*l, "psxmorvek: rb poll_skip kept (host timing settled at every tick's checkpoint)"),
                      1)
                << *l;
            const std::string skips = first_match(*l, std::regex("runtime: poll skip: (\\d+) skip"));
            ASSERT_FALSE(skips.empty()) << *l;
            EXPECT_GT(std::stoi(skips), 0) << "rollback play skipped wait loops";
        } else {
            EXPECT_EQ(rb_count_of(*l, "psxmorvek: rb poll_skip forced off"), 1) << *l;
        }
        // Snapshots copy the RAM pages written since (where the kernel can
        // tell), or all of RAM when told not to.
        if (std::find(c.env.begin(), c.env.end(), "PSX_RB_RAM_WATCH=0") == c.env.end()) {
            EXPECT_EQ(rb_count_of(*l, "psxmorvek: rb ram watch on") + rb_count_of(*l, "psxmorvek: rb ram watch off ("),
                      1)
                << *l;
        } else {
            EXPECT_EQ(rb_count_of(*l, "psxmorvek: rb ram watch off (PSX_RB_RAM_WATCH=0)"), 1) << *l;
        }
        EXPECT_EQ(rb_count_of(*l, "the match ends"), 0) << *l;
        EXPECT_EQ(unproven_aborts(*l), 0) << *l;
        if (l == &la) { EXPECT_EQ(rb_count_of(*l, "psxmorvek: rb tie-break YIELD"), 0) << *l; }
        // A tick run again on the pads it first ran on reproduces its digest.
        EXPECT_EQ(rb_count_of(*l, "rb rewind audit"), 0) << *l;
        const int n = rb_count_of(*l, "psxmorvek: rb rewind late input tick=");
        const int g = rb_count_of(*l, "psxmorvek: rb guess wrong tick=");
        const std::string said = first_match(*l, summary, 2);
        ASSERT_FALSE(said.empty()) << *l;
        EXPECT_EQ(std::stoi(said), n);
        EXPECT_EQ(first_match(*l, std::regex("rb prediction summary .* guess_episodes=(\\d+)")), std::to_string(g));
        EXPECT_GT(std::stoi(first_match(*l, summary, 1)), 0) << "some peer inputs came late";
        if (c.both_rewind) { EXPECT_GT(n + g, 0) << *l; }
        // Each side's episodes, begun or followed, are proven (a tip hold's
        // commit is said without its epoch).
        if (g) { EXPECT_GT(rb_count_of(*l, "psxmorvek: rb episode commit "), 0) << *l; }
        // A light episode replays as soon as this side's own load stands;
        // the peer's baseline is compared when it comes.
        const auto [light, light_waited] = light_episodes_that_waited(*l);
        EXPECT_EQ(light_waited, 0) << *l;
        if (light) { EXPECT_GT(rb_count_of(*l, "psxmorvek: rb light-tip skip wait load="), 0) << *l; }
        // Every wrong guess at a tick already run is a rewind request: an
        // episode opened (each said as a wrong guess) or, refused, a rewind
        // of this side alone. The silent promotion's switch is said once,
        // at the first such guess.
        const std::regex wire("rb wire summary episode_open=(\\d+) begin_refused=(\\d+) alone=(\\d+) ");
        const std::string opened = first_match(*l, wire, 1), refused = first_match(*l, wire, 2);
        ASSERT_FALSE(opened.empty()) << *l;
        const int requests = std::stoi(opened) + std::stoi(refused) + std::stoi(first_match(*l, wire, 3));
        EXPECT_EQ(std::stoi(opened), g);
        EXPECT_LE(requests - std::stoi(opened), n);
        // Each request is said, or counted with others at the tick last reported.
        int suppressed = 0;
        const std::regex diag("psxmorvek: rb wire diag \\(\\+(\\d+) similar pumps suppressed\\)\n");
        for (std::sregex_iterator it(l->begin(), l->end(), diag), end; it != end; ++it)
            suppressed += std::stoi((*it)[1].str());
        const int said_requests = rb_count_of(*l, "psxmorvek: rb wire rewind-request sim=");
        EXPECT_LE(said_requests, requests) << *l;
        EXPECT_GE(said_requests + suppressed, requests) << *l;
        const bool silent_off = std::find(c.env.begin(), c.env.end(), "PSX_RB_HC_SILENT=0") != c.env.end();
        const std::string banner = std::string("psxmorvek: rb hc-silent promote ") + (silent_off ? "OFF" : "ON") +
                                   " (button mispredict + hash_confirm through tick → hist only; PSX_RB_HC_SILENT=0 "
                                   "disables)\n";
        EXPECT_EQ(rb_count_of(*l, "psxmorvek: rb hc-silent promote "), requests ? 1 : 0) << *l;
        EXPECT_EQ(rb_count_of(*l, banner), requests ? 1 : 0) << *l;
        if (std::stoi(opened)) {
            const std::string line = first_match(
                *l, std::regex("(psxmorvek: rb wire rewind-request sim=\\d+ t=\\d+ slot=[01] pub=[0-9a-f]{4} "
                               "wire=[0-9a-f]{4} → episode_open=1 begin_refused=\\d+ contract_promote=0\n)"));
            EXPECT_FALSE(line.empty()) << *l;
        }
        rewinds += n;
        guesses += g;
    }
    EXPECT_GT(guesses, 0) << "some wrong guesses opened episodes";
    EXPECT_GE(guesses, rewinds) << "a wrong guess rewinds one side alone only when its episode is refused";
    const auto da = rb_digests(la), db = rb_digests(lb);
    int compared = 0;
    for (const auto& [tick, d] : da)
        if (db.count(tick)) {
            ++compared;
            EXPECT_EQ(d, db.at(tick)) << "tick " << tick;
        }
    EXPECT_GE(compared, c.frames / 64);
    if (!HasFailure()) fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetplayRbPredictProcess,
    testing::Values(
        // A lossy link makes rows late now and then; as that depends on how
        // fast the machines run, each side also stops once before a release.
        PredictCase{"lossy_link",
                    450,
                    {"MNET_SIM_LATENCY_MS=40", "MNET_SIM_JITTER_MS=10", "MNET_SIM_LOSS_PCT=5"},
                    90,
                    false,
                    true,
                    true},
        // No grace before a guess and a long link: a guess nearly every tick.
        PredictCase{"high_misprediction", 700, {"MNET_SIM_LATENCY_MS=120", "MBE_RB_INVENT_GRACE_MS=0"}, 60, true, true},
        // The wait loops stepped instead of skipped, and snapshots that copy
        // all of RAM instead of the written pages: the same agreement (and
        // the silent promotion switched off). Stepped, a slow build runs
        // too few frames a second for the link to make a row late: each
        // side stops once before a release.
        PredictCase{"wait_loops_stepped",
                    400,
                    {"MNET_SIM_LATENCY_MS=120", "MBE_RB_INVENT_GRACE_MS=0", "PSX_RB_POLL_SKIP=0", "PSX_RB_RAM_WATCH=0",
                     "PSX_RB_HC_SILENT=0"},
                    60,
                    false,
                    false,
                    true},
        // No input delay: the peer's pad for a tick comes only as it runs,
        // so tip holds meet held buttons and extend within their epoch; an
        // extension's proof at its later tip still meets the peer's, and
        // both sides go on.
        PredictCase{"zero_delay",
                    400,
                    {"MNET_SIM_LATENCY_MS=40", "MBE_RB_INVENT_GRACE_MS=0", "PSX_RB_POLL_SKIP=0", "PSX_RB_RAM_WATCH=0",
                     "PSX_RB_HC_SILENT=0", "PSX_NET_DELAY=0", "MBE_RB_AUTO_DELAY=0"},
                    60,
                    false,
                    false}),
    [](const testing::TestParamInfo<PredictCase>& i) { return std::string(i.param.name); });

// B killed while an episode holds both machines: A does not wait for a
// proof or a readiness that cannot come, it ends the match as a peer that
// left (exit 0).
TEST(NetplayRbProcess, APeerKilledDuringAnEpisodeEndsTheMatchAsLeft) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = rb_test_root("np_rb_episode_kill");
    fs::remove_all(root);
    const int pa = free_udp_port(), pb = free_udp_port();
    RbSide a{root / "a", {}}, b{root / "b", {}};
    // A slow link keeps the episode open for several round trips.
    start_side(a, 0, pa, pa, 3000, {"MNET_SIM_LATENCY_MS=150"});
    start_side(b, 1, pb, pa, 3000, {"MNET_SIM_LATENCY_MS=150", "PSX_NET_FORCE_DESYNC_TICK=320"});
    bool following = false;
    for (int i = 0; i < 3000 && !following; ++i) {
        following = b.log().find("psxmorvek: rb follow epoch=8 ") != std::string::npos;
        if (!following) usleep(10000);
    }
    ASSERT_TRUE(following) << b.log();
    kill(b.proc.pid(), SIGKILL);
    EXPECT_EQ(rb_exit_of(a), 0) << a.log();
    const std::string la = a.log();
    EXPECT_NE(la.find("psxmorvek: rb begin epoch=8 mismatch=320 "), std::string::npos) << la;
    // The session's liveness limit (5 s here) ends the episode, or the
    // baseline's readiness budget (4 s) or, once A proved its replay, the
    // wait for the peer's POST (4 s) aborts it first and the match then ends.
    EXPECT_TRUE(la.find("psxmorvek: rb the peer left during an episode (phase=") != std::string::npos ||
                la.find("psxmorvek: rb ready timeout — abort (no peer ready-ACK) waited=") != std::string::npos ||
                la.find("psxmorvek: rb episode ABORT — verify timeout (peer POST missing)\n") != std::string::npos)
        << la;
    EXPECT_NE(la.find("psxmorvek: The match ended: the other player left or stopped responding."), std::string::npos)
        << la;
    EXPECT_EQ(la.find("psxmorvek: rb episode commit"), std::string::npos) << la;
    EXPECT_EQ(la.find("the match ends"), std::string::npos) << la;
    fs::remove_all(root);
}

// Idle skip learns its loops as the guest runs, outside every snapshot, so
// a tick run again could skip what its first run did not: a title that asks
// for it plays a match without it, and a debug client cannot turn it on.
TEST(NetplayRbProcess, IdleSkipStaysOffWhateverTheTitleOrADebugClientAsks) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = rb_test_root("np_rb_idle_skip");
    fs::remove_all(root);
    fs::create_directories(root);
    std::string title = kvtest::file_bytes(fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.game.toml");
    title += "\n[runtime]\nidle_skip = true\n";
    std::ofstream(root / "idle.game.toml") << title;
    const std::vector<std::string> game = {"--game", (root / "idle.game.toml").string()};
    const int pa = free_udp_port(), pb = free_udp_port();
    RbSide a{root / "a", {}}, b{root / "b", {}};
    start_side(a, 0, pa, pa, 100000, {"MNET_SIM_LATENCY_MS=20"}, game);
    start_side(b, 1, pb, pa, 100000, {"MNET_SIM_LATENCY_MS=20"}, game);
    ASSERT_TRUE(a.proc.reach_frame(120)) << a.log();
    ASSERT_TRUE(b.proc.reach_frame(120)) << b.log();
    for (const RbSide* s : {&a, &b}) {
        const nlohmann::json asked = s->proc.ask(std::string(R"({"id":5,"cmd":"idle_skip","enable":1})"));
        EXPECT_FALSE(asked.value("ok", true)) << asked.dump();
        EXPECT_NE(asked.value("error", "").find("idle skip stays off"), std::string::npos) << asked.dump();
        const nlohmann::json now = s->proc.ask(std::string(R"({"id":6,"cmd":"idle_skip"})"));
        EXPECT_EQ(now.value("enabled", -1), 0) << now.dump();
        EXPECT_EQ(now.value("skips", ~0ull), 0u) << now.dump();
        // Turning it off stays allowed.
        EXPECT_TRUE(s->proc.ask(std::string(R"({"id":7,"cmd":"idle_skip","enable":0})")).value("ok", false));
    }
    a.proc.quit_and_reap();
    EXPECT_EQ(rb_exit_of(b), 0) << b.log();
    const std::string la = a.log(), lb = b.log();
    for (const std::string* l : {&la, &lb}) {
        EXPECT_NE(l->find("psxmorvek: idle_skip enabled"), std::string::npos) << "the title asked for it: " << *l;
        EXPECT_NE(l->find("psxmorvek: rb idle_skip forced off (a tick run again must take its first run's cycles)"),
                  std::string::npos)
            << *l;
    }
    expect_agree_after(la, lb, 0, 3);
    if (!HasFailure()) fs::remove_all(root);
}

// Neither side hears the other's POST (PSX_NET_RB_POST_DEAF on both): each
// proves its replay, says it waits for the peer's POST, and the first whose
// wait runs 4 s without the peer's inputs coming up to the target aborts
// the episode; both realign from the load (which undoes the forced
// divergence) and the match goes on instead of ending at its proof.
TEST(NetplayRbProcess, AVerificationWhosePeerPostNeverComesAbortsAndRealigns) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = rb_test_root("np_rb_verify_timeout");
    fs::remove_all(root);
    const int pa = free_udp_port(), pb = free_udp_port();
    RbSide a{root / "a", {}}, b{root / "b", {}};
    start_side(a, 0, pa, pa, 900, {"MNET_SIM_LATENCY_MS=20", "PSX_NET_RB_POST_DEAF=1"});
    start_side(b, 1, pb, pa, 900,
               {"MNET_SIM_LATENCY_MS=20", "PSX_NET_FORCE_DESYNC_TICK=320", "PSX_NET_RB_POST_DEAF=1"});
    EXPECT_EQ(rb_exit_of(a), 0) << a.log();
    EXPECT_EQ(rb_exit_of(b), 0) << b.log();
    const std::string la = a.log(), lb = b.log();
    const std::string load = first_match(la, std::regex("psxmorvek: rb begin epoch=8 mismatch=320 load=(\\d+) "));
    ASSERT_FALSE(load.empty()) << la;
    // Each wait is said once a target (the host's raises move it): the last
    // ones are at one target, where both replays reached the same state.
    const std::regex wait(
        "psxmorvek: rb post sent tip=(\\d+) dig_m=([0-9a-f]{8}) .*\n"
        "psxmorvek: rb verify wait peer POST core=\\2\n");
    std::string last[2][2];
    for (int side = 0; side < 2; ++side) {
        const std::string& l = side ? lb : la;
        for (std::sregex_iterator it(l.begin(), l.end(), wait), end; it != end; ++it)
            last[side][0] = (*it)[1].str(), last[side][1] = (*it)[2].str();
    }
    ASSERT_FALSE(last[0][0].empty()) << la;
    EXPECT_EQ(last[0][0], last[1][0]) << la << lb;
    EXPECT_EQ(last[0][1], last[1][1]) << "both replays proved the same state";
    int timeouts = 0;
    for (const std::string* l : {&la, &lb}) {
        SCOPED_TRACE(l == &la ? "host" : "guest");
        timeouts += rb_count_of(*l, "psxmorvek: rb episode ABORT — verify timeout (peer POST missing)\n");
        EXPECT_EQ(rb_count_of(*l, "psxmorvek: rb episode ABORT — "), 1) << *l;
        EXPECT_NE(l->find("psxmorvek: rb realign queued tick=" + load + " "), std::string::npos) << *l;
        EXPECT_EQ(l->find("psxmorvek: rb episode commit epoch=8 "), std::string::npos) << *l;
        EXPECT_EQ(rb_count_of(*l, "proof timed out"), 0) << *l;
        EXPECT_EQ(rb_count_of(*l, "the match ends"), 0) << *l;
    }
    EXPECT_GE(timeouts, 1) << la << lb;
    expect_agree_after(la, lb, 330, 15);
    fs::remove_all(root);
}

// The guest hears the host's first begin only 300 ms after its first copy
// came (PSX_NET_RB_BEGIN_LATE): the host's sealed rows of that episode come
// first and wait, the follow takes them, and the episode goes on as any.
TEST(NetplayRbProcess, SealedRowsOfAnEpisodeNotFollowedYetWaitForTheFollow) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = rb_test_root("np_rb_seal_stash");
    fs::remove_all(root);
    const int pa = free_udp_port(), pb = free_udp_port();
    RbSide a{root / "a", {}}, b{root / "b", {}};
    start_side(a, 0, pa, pa, 900, {"MNET_SIM_LATENCY_MS=20"});
    start_side(b, 1, pb, pa, 900,
               {"MNET_SIM_LATENCY_MS=20", "PSX_NET_FORCE_DESYNC_TICK=320", "PSX_NET_RB_BEGIN_LATE=1"});
    EXPECT_EQ(rb_exit_of(a), 0) << a.log();
    EXPECT_EQ(rb_exit_of(b), 0) << b.log();
    const std::string la = a.log(), lb = b.log();
    const size_t late = lb.find("psxmorvek: rb begin late: the begins of epoch=8 are dropped for 300 ms ");
    ASSERT_NE(late, std::string::npos) << lb;
    const std::regex stashed(
        "psxmorvek: rb seal_rows stashed epoch=8 slot=0 row_begin=0 n=\\d+ \\(episode not active yet\\)\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lb, m, stashed)) << lb;
    const size_t stash = size_t(m.position(0));
    const size_t follow = lb.find("psxmorvek: rb follow epoch=8 mismatch=");
    const size_t unstash = lb.find("psxmorvek: rb seal_rows unstash epoch=8 slot=0 row_begin=0 n=");
    ASSERT_NE(follow, std::string::npos) << lb;
    ASSERT_NE(unstash, std::string::npos) << lb;
    EXPECT_LT(late, stash);
    EXPECT_LT(stash, follow);
    EXPECT_LT(follow, unstash);
    std::string core[2];
    for (int side = 0; side < 2; ++side) {
        const std::string& l = side ? lb : la;
        SCOPED_TRACE(side ? "guest" : "host");
        core[side] = first_match(l, std::regex("psxmorvek: rb episode commit epoch=8 load=\\d+ through=\\d+ "
                                               "core=([0-9a-f]{8}) "));
        EXPECT_FALSE(core[side].empty()) << l;
        EXPECT_EQ(aborts(l), 0) << l;
        EXPECT_EQ(rb_count_of(l, "the match ends"), 0) << l;
    }
    EXPECT_EQ(core[0], core[1]);
    expect_agree_after(la, lb, 330, 15);
    fs::remove_all(root);
}

// B parts twice (ticks 320 and 560) and A opens an episode for each; right
// after its second begin A sends the first one's again (PSX_NET_RB_BEGIN_ECHO),
// as a copy the network held back would. B, following the second, refuses the
// committed one as a zombie epoch; A's NACK for it finds no episode of that
// epoch and leaves the running one alone, which both sides prove.
TEST(NetplayRbProcess, ABeginOfACommittedEpisodeThatComesAgainIsRefusedAsAZombieEpoch) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = rb_test_root("np_rb_zombie_epoch");
    fs::remove_all(root);
    const int pa = free_udp_port(), pb = free_udp_port();
    RbSide a{root / "a", {}}, b{root / "b", {}};
    start_side(a, 0, pa, pa, 900, {"MNET_SIM_LATENCY_MS=20", "PSX_RB_PREDICT=0", "PSX_NET_RB_BEGIN_ECHO=1"});
    start_side(b, 1, pb, pa, 900, {"MNET_SIM_LATENCY_MS=20", "PSX_RB_PREDICT=0", "PSX_NET_FORCE_DESYNC_TICK=320,560"});
    EXPECT_EQ(rb_exit_of(a), 0) << a.log();
    EXPECT_EQ(rb_exit_of(b), 0) << b.log();
    const std::string la = a.log(), lb = b.log();
    const std::regex echo("psxmorvek: rb begin echo epoch=(\\d+) load=(\\d+) target=\\d+ after epoch=(\\d+) ");
    const std::string old = first_match(la, echo), load = first_match(la, echo, 2), next = first_match(la, echo, 3);
    ASSERT_FALSE(old.empty()) << la;
    for (const std::string* l : {&la, &lb})
        EXPECT_NE(l->find("psxmorvek: rb episode commit epoch=" + old + " "), std::string::npos) << *l;
    EXPECT_EQ(rb_count_of(lb, "psxmorvek: rb follow REFUSED epoch=" + old + " load=" + load +
                                  " — already committed (zombie epoch)\n"),
              1)
        << lb;
    EXPECT_LT(lb.find("psxmorvek: rb follow epoch=" + next + " "),
              lb.find("psxmorvek: rb follow REFUSED epoch=" + old + " "))
        << "refused while the next one runs\n"
        << lb;
    std::string core[2];
    for (int side = 0; side < 2; ++side) {
        const std::string& l = side ? lb : la;
        SCOPED_TRACE(side ? "guest" : "host");
        core[side] = first_match(l, std::regex("psxmorvek: rb episode commit epoch=" + next +
                                               " load=\\d+ through=\\d+ core=([0-9a-f]{8}) "));
        EXPECT_FALSE(core[side].empty()) << l;
        EXPECT_EQ(aborts(l), 0) << l;
        EXPECT_EQ(rb_count_of(l, "the match ends"), 0) << l;
    }
    EXPECT_EQ(core[0], core[1]);
    expect_agree_after(la, lb, 570, 8);
    fs::remove_all(root);
}

// A's first episode never hears B declare its baseline ready
// (PSX_NET_RB_READY_DEAF): the side whose readiness budget (ten round trips,
// at least 4 s) runs out first aborts it, the other follows its abort, and
// both realign from the load, which undoes the forced divergence.
TEST(NetplayRbProcess, AnEpisodeWhosePeerNeverDeclaresReadyAbortsAtItsBudget) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = rb_test_root("np_rb_ready_timeout");
    fs::remove_all(root);
    const int pa = free_udp_port(), pb = free_udp_port();
    RbSide a{root / "a", {}}, b{root / "b", {}};
    start_side(a, 0, pa, pa, 1100, {"MNET_SIM_LATENCY_MS=20", "PSX_NET_RB_READY_DEAF=1"});
    start_side(b, 1, pb, pa, 1100, {"MNET_SIM_LATENCY_MS=20", "PSX_NET_FORCE_DESYNC_TICK=320"});
    EXPECT_EQ(rb_exit_of(a), 0) << a.log();
    EXPECT_EQ(rb_exit_of(b), 0) << b.log();
    const std::string la = a.log(), lb = b.log();
    EXPECT_NE(la.find("psxmorvek: rb ready deaf: the peer's ready flags of epoch=8 are dropped"), std::string::npos)
        << la;
    const std::regex timeout(
        "rb ready timeout — abort \\((no peer ready-ACK|no initiator GO)\\) waited=(\\d+)ms "
        "budget=(\\d+)");
    int timeouts = 0;
    for (const std::string* l : {&la, &lb}) {
        std::smatch m;
        if (!std::regex_search(*l, m, timeout)) continue;
        ++timeouts;
        EXPECT_EQ(m[3].str(), "4000") << "ten round trips of a fast link are below the 4 s floor";
        EXPECT_GE(std::stoi(m[2].str()), 4000) << *l;
    }
    EXPECT_GE(timeouts, 1) << la << lb;
    const std::string load = first_match(la, std::regex("rb episode load_tick=(\\d+) "));
    ASSERT_FALSE(load.empty()) << la;
    const std::regex realign("psxmorvek: rb realign queued tick=(\\d+) ");
    for (const std::string* l : {&la, &lb}) {
        SCOPED_TRACE(l == &la ? "host" : "guest");
        EXPECT_EQ(l->find("psxmorvek: rb episode commit epoch=8 "), std::string::npos) << *l;
        EXPECT_EQ(rb_count_of(*l, "psxmorvek: rb episode ABORT — "), 1) << *l;
        EXPECT_EQ(first_match(*l, realign), load) << *l;
        EXPECT_EQ(rb_count_of(*l, "the match ends"), 0) << *l;
    }
    expect_agree_after(la, lb, 320, 15);
    fs::remove_all(root);
}

// A byte of A's guest RAM written through its debug server mid-match parts
// the machines: each side finds the divergence once, an episode loads an
// agreed snapshot from before the write on both, A's replay undoes the write
// and the episode commits; the match then runs on in step, its status
// clean again and its watermark following the tick.
TEST(NetplayRbProcess, ADebugWriteThatPartsTheMachinesIsRepairedByAnEpisode) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = rb_test_root("np_rb_write_ram");
    fs::remove_all(root);
    const int pa = free_udp_port(), pb = free_udp_port();
    RbSide a{root / "a", {}}, b{root / "b", {}};
    // The write at frame 320 (past the lockstep after the demo's boot
    // picture), then the twenty digests after it (one each 32 ticks; the
    // frames the episodes replay count too).
    start_side(a, 0, pa, pa, 1080, {"MNET_SIM_LATENCY_MS=20"});
    start_side(b, 1, pb, pa, 1080, {"MNET_SIM_LATENCY_MS=20"});
    ASSERT_TRUE(a.proc.reach_frame(320)) << a.log();
    const nlohmann::json got = a.proc.ask(std::string(R"({"cmd":"read_ram","addr":"0x801FFF00","len":1})"));
    ASSERT_TRUE(got.value("ok", false)) << got.dump();
    const int old = std::stoi(got.value("hex", std::string("00")), nullptr, 16);
    const nlohmann::json w =
        a.proc.ask(nlohmann::json{{"cmd", "write_ram"}, {"addr", "0x801FFF00"}, {"val", old ^ 0x5A}});
    ASSERT_TRUE(w.value("ok", false)) << w.dump();
    // Once the episode committed (or an abort's realign went back below the
    // write, see below) and the match ran on, the status is clean.
    const std::regex caught("rb replay caught up sim=(\\d+)");
    const std::regex realigned(
        "psxmorvek: rb realign queued tick=\\d+ \\(after abort: [^)]*\\) ticks \\d+\\.\\.(\\d+) ");
    std::string repaired;
    for (int i = 0; i < 3000 && repaired.empty(); ++i) {
        const std::string l = a.log();
        repaired = first_match(l, caught);
        if (repaired.empty()) repaired = first_match(l, realigned);
        if (repaired.empty()) usleep(10000);
    }
    ASSERT_FALSE(repaired.empty()) << a.log();
    const uint32_t at = std::stoul(repaired);
    ASSERT_TRUE(a.proc.reach_frame(at + 200)) << a.log();
    const nlohmann::json st = a.proc.ask(std::string(R"({"cmd":"netplay_status"})"));
    EXPECT_EQ(st.value("desync", 1), 0) << st.dump();
    EXPECT_GT(st.value("resolved_through", 0u), at) << st.dump();
    EXPECT_LE(st.value("tick", 0u), st.value("resolved_through", 0u) + 64) << st.dump();
    EXPECT_EQ(rb_exit_of(a), 0) << a.log();
    EXPECT_EQ(rb_exit_of(b), 0) << b.log();
    const std::string la = a.log(), lb = b.log();
    const std::regex diverge("rb FIRST CORE DIVERGE sim=(\\d+) ");
    const std::string fork = first_match(la, diverge);
    ASSERT_FALSE(fork.empty()) << la;
    EXPECT_GE(std::stoi(fork), 315) << "the write came at frame 320";
    // The host lets the fork stand 16 ticks, then begins its episode.
    EXPECT_NE(la.find("psxmorvek: rb hc-fork recovery begin t=" + fork +
                      " (persisted 16 ticks, no pad mispredict — "
                      "state resync episode)\n"),
              std::string::npos)
        << la;
    // The write may land after its tick ended but before that tick's
    // snapshot was taken (host timing): then the snapshot just below the
    // fork holds it, the first episode aborts at its baseline there and both
    // sides go back to the tick the abort names below it, which undoes the
    // write with no episode to commit (a side that reloaded the written
    // snapshot would part again at the same tick). Otherwise one episode
    // commits below the fork.
    const std::regex commit("psxmorvek: rb episode commit epoch=(\\d+) load=(\\d+) through=\\d+ core=([0-9a-f]{8}) ");
    const std::string tainted =
        "psxmorvek: rb episode ABORT — baseline core mismatch load=" + std::to_string(std::stoi(fork) - 1) + " ";
    const int refused = std::max(aborts(la), aborts(lb));
    const bool by_realign = refused && rb_count_of(la + lb, "psxmorvek: rb episode commit epoch=") == 0;
    const std::regex back("psxmorvek: rb realign queued tick=(\\d+) \\(after abort: ");
    for (const std::string* l : {&la, &lb}) {
        SCOPED_TRACE(l == &la ? "host" : "guest");
        const int ended = aborts(*l);
        EXPECT_LE(ended, 1) << *l;
        // Refused at the baseline here, or by the peer that compared first.
        EXPECT_EQ(rb_count_of(*l, tainted) + rb_count_of(*l, "psxmorvek: rb episode ABORT — peer abort epoch="), ended)
            << "only the snapshot that holds the write is refused\n"
            << *l;
        EXPECT_GE(rb_count_of(*l, "FIRST CORE DIVERGE"), 1) << *l;
        EXPECT_LE(rb_count_of(*l, "FIRST CORE DIVERGE"), 1 + refused) << *l;
        EXPECT_EQ(first_match(*l, diverge), fork) << *l;
        if (by_realign) {
            // The written side goes back below its snapshot; the other goes
            // back there too once it had loaded.
            const std::string t = first_match(*l, back);
            if (l == &la) { EXPECT_FALSE(t.empty()) << *l; }
            if (!t.empty()) { EXPECT_LT(std::stoi(t), std::stoi(fork) - 1) << "went back below the written snapshot"; }
        } else {
            // The first commit loaded below the fork (the ownership chain may hop on from it).
            EXPECT_GE(rb_count_of(*l, "psxmorvek: rb episode commit epoch="), 1) << *l;
            EXPECT_LT(std::stoi(first_match(*l, commit, 2)), std::stoi(fork)) << "loaded below the fork";
        }
        EXPECT_EQ(rb_count_of(*l, "the match ends"), 0) << *l;
    }
    EXPECT_EQ(first_match(la, commit, 1), first_match(lb, commit, 1)) << "the same episode";
    EXPECT_EQ(first_match(la, commit, 3), first_match(lb, commit, 3));
    if (!by_realign) {
        EXPECT_NE(la.find("psxmorvek: rb resim audit tick="), std::string::npos) << "A's replay undid the write\n"
                                                                                 << la;
    }
    const auto da = rb_digests(la), db = rb_digests(lb);
    int after = 0;
    for (const auto& [tick, d] : da)
        if (db.count(tick) && tick > std::stoi(fork)) {
            ++after;
            EXPECT_EQ(d, db.at(tick)) << "tick " << tick;
        }
    EXPECT_GE(after, 20);
    fs::remove_all(root);
}

// A replay that parts from the peer's (one side's RAM changed after its first
// replayed tick) is caught at the verify tick: the POST digests differ, the
// side that compared aborts naming both and the other follows its abort;
// both then realign from the load and play on.
TEST(NetplayRbProcess, AReplayThatPartsIsCaughtAtItsProof) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = rb_test_root("np_rb_replay_skew");
    fs::remove_all(root);
    const int pa = free_udp_port(), pb = free_udp_port();
    RbSide a{root / "a", {}}, b{root / "b", {}};
    start_side(a, 0, pa, pa, 770, {"MNET_SIM_LATENCY_MS=20"});
    start_side(b, 1, pb, pa, 770,
               {"MNET_SIM_LATENCY_MS=20", "PSX_NET_FORCE_DESYNC_TICK=320", "PSX_NET_RB_REPLAY_SKEW=1"});
    EXPECT_EQ(rb_exit_of(a), 0) << a.log();
    EXPECT_EQ(rb_exit_of(b), 0) << b.log();
    const std::string la = a.log(), lb = b.log();
    EXPECT_NE(lb.find("psxmorvek: rb replay skew applied tick="), std::string::npos) << lb;
    const std::regex diverged(
        "psxmorvek: rb episode ABORT — post core diverge local=([0-9a-f]{8}) peer=([0-9a-f]{8})\n");
    const int caught = int(std::regex_search(la, diverged)) + int(std::regex_search(lb, diverged));
    ASSERT_GE(caught, 1) << la << lb;
    const std::string& c = std::regex_search(la, diverged) ? la : lb;
    EXPECT_NE(first_match(c, diverged, 1), first_match(c, diverged, 2));
    // A POST divergence with a snapshot both trust realigns at once: class 0, no cooldown.
    EXPECT_NE(c.find("psxmorvek: rb rewind cooldown cleared (post core diverge "), std::string::npos) << c;
    EXPECT_TRUE(std::regex_search(
        c, std::regex("psxmorvek: rb realign queued tick=\\d+ \\(after abort: [^\n]*\\(class 0\\)\n")))
        << c;
    // The abort realigns both sides from the load and the match goes on in step.
    for (const std::string* l : {&la, &lb}) {
        EXPECT_EQ(rb_count_of(*l, "psxmorvek: rb episode commit"), 0) << *l;
        // One POST a target: a guest whose replay the host raised after its
        // POST proves the raised one too.
        EXPECT_EQ(rb_count_of(*l, "psxmorvek: rb post sent tip="), 1 + rb_count_of(*l, " (back from verify)\n")) << *l;
        EXPECT_EQ(rb_count_of(*l, "the match ends"), 0) << *l;
        EXPECT_NE(l->find("psxmorvek: rb realign queued tick="), std::string::npos) << *l;
    }
    expect_agree_after(la, lb, 200, 8);
    if (!HasFailure()) fs::remove_all(root);
}

// B never hears A's POSTs (PSX_NET_RB_POST_DEAF): A proves the episode
// and commits, and its resolved report is what ends B's verification. B
// then holds at the tip, its own Cross held, until A's commit through the
// target ends the hold (or, should that commit be late, a cap: 2 s at
// most); the match goes on in step. No tick runs on a guess, so B's press
// opens no episode of its own.
TEST(NetplayRbProcess, AVerificationThePeersResolvedTickAcceptsHoldsAtTheTipUntilThePeersCommit) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = rb_test_root("np_rb_tip_hold");
    fs::remove_all(root);
    const int pa = free_udp_port(), pb = free_udp_port();
    RbSide a{root / "a", {}}, b{root / "b", {}};
    start_side(a, 0, pa, pa, 620, {"MNET_SIM_LATENCY_MS=20", "PSX_RB_PREDICT=0"});
    start_side(
        b, 1, pb, pa, 620,
        {"MNET_SIM_LATENCY_MS=20", "PSX_RB_PREDICT=0", "PSX_NET_FORCE_DESYNC_TICK=320", "PSX_NET_RB_POST_DEAF=1"});
    // Cross held on B from before the mismatch until well after the episode.
    ASSERT_TRUE(b.proc.reach_frame(270)) << b.log();
    b.proc.request(nlohmann::json{{"cmd", "press"}, {"buttons", "0xBFFF"}, {"frames", 300}}.dump(), 2000);
    EXPECT_EQ(rb_exit_of(a), 0) << a.log();
    EXPECT_EQ(rb_exit_of(b), 0) << b.log();
    const std::string la = a.log(), lb = b.log();
    EXPECT_EQ(rb_count_of(lb, "psxmorvek: rb post deaf: the peer's POSTs are dropped (PSX_NET_RB_POST_DEAF)\n"), 1);
    EXPECT_NE(la.find("psxmorvek: rb episode commit epoch=8 "), std::string::npos) << la;
    const std::string tip = first_match(lb, std::regex("psxmorvek: rb verify accept peer RESOLVED tip=(\\d+) "));
    ASSERT_FALSE(tip.empty()) << lb;
    EXPECT_NE(lb.find("psxmorvek: rb tip-hold through=" + tip + " "), std::string::npos) << lb;
    // A hold at a target the host raised ends on the host's commit there too.
    const bool peer_ended =
        lb.find("psxmorvek: rb tip-hold end: the peer committed through=" + tip + " (target=" + tip + ")\n") !=
            std::string::npos ||
        lb.find("psxmorvek: rb tip-hold peer COMMIT epoch=8 tick=" + tip + " — finalize (peer left episode)\n") !=
            std::string::npos;
    const bool capped = std::regex_search(lb, std::regex("psxmorvek: rb tip-hold (ABSOLUTE|DEFER-PEER|PEER-AHEAD|RACE) "
                                                         "CAP \\d+ — commit through=\\d+ held=1 pending=\\d "
                                                         "held_local=1 "));
    EXPECT_TRUE(peer_ended || capped) << lb;
    // The fork stands 16 ticks before its recovery; an episode its span cap
    // cut short leaves the rest of the ticks to one more, which B, hearing
    // no POST either, also commits where it holds.
    EXPECT_EQ(rb_count_of(la,
                          "psxmorvek: rb hc-fork recovery begin t=320 (persisted 16 ticks, no pad mispredict — state "
                          "resync episode)\n"),
              1)
        << la;
    const int holds = rb_count_of(lb, " (tip-hold)\n");
    EXPECT_EQ(rb_count_of(lb, "psxmorvek: rb episode commit through="), holds) << lb;
    EXPECT_EQ(rb_count_of(lb, "psxmorvek: rb episode commit through=" + tip + " (tip-hold)\n"), 1) << lb;
    EXPECT_GE(holds, 1) << lb;
    EXPECT_LE(holds, 1 + rb_count_of(la, "psxmorvek: rb begin SPAN CAP mismatch=320 ")) << la << lb;
    for (const std::string* l : {&la, &lb}) {
        SCOPED_TRACE(l == &la ? "host" : "guest");
        EXPECT_EQ(rb_count_of(*l, "the match ends"), 0) << *l;
        EXPECT_EQ(aborts(*l), 0) << *l;
    }
    expect_agree_after(la, lb, 200, 4);
    if (!HasFailure()) fs::remove_all(root);
}

// B holds at the tip of its first episode (it hears neither A's POSTs nor
// A's commits of it, and Cross is held) when A's determinism self-test
// begins the next one: B refuses the load below its hold's tip as a zombie
// load, A begins again jointly from B's offer, and B's hold yields to that
// begin (it commits where it holds) and follows it. The self-test's tick
// (325) comes after A found the fork at 320 (its inputs from B come after
// B's commit of 320 at a fixed delay) and before A runs out of B's inputs.
// When the fork's episode was cut short by its span cap, the begin of the
// rest of its ticks is the one B's first hold yields to.
TEST(NetplayRbProcess, ATipHoldYieldsToABeginOfANewEpoch) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = rb_test_root("np_rb_hold_yield");
    fs::remove_all(root);
    const int pa = free_udp_port(), pb = free_udp_port();
    RbSide a{root / "a", {}}, b{root / "b", {}};
    // B holds Cross from its first frame: nothing lets its hold end quietly.
    fs::create_directories(b.dir);
    const fs::path press = b.dir / "press.txt";
    std::ofstream(press) << "1 1:CROSS\n";
    const std::vector<std::string> link = {"MNET_SIM_LATENCY_MS=20", "PSX_RB_PREDICT=0", "MBE_RB_AUTO_DELAY=0"};
    std::vector<std::string> ea = link, eb = link;
    ea.push_back("PSX_RB_DET_SELFTEST=325");
    eb.insert(eb.end(), {"PSX_NET_FORCE_DESYNC_TICK=320", "PSX_NET_RB_POST_DEAF=1", "PSX_NET_RB_COMMIT_DEAF=1"});
    start_side(a, 0, pa, pa, 620, ea);
    start_side(b, 1, pb, pa, 620, eb, {"--input-script", press.string()});
    EXPECT_EQ(rb_exit_of(a), 0) << a.log();
    EXPECT_EQ(rb_exit_of(b), 0) << b.log();
    const std::string la = a.log(), lb = b.log();
    EXPECT_NE(la.find("psxmorvek: rb begin epoch=8 mismatch=320 "), std::string::npos) << la;
    EXPECT_NE(lb.find("psxmorvek: rb commit deaf: the peer's commits of epoch=8 "), std::string::npos) << lb;
    const std::string next = first_match(
        lb, std::regex("psxmorvek: rb tip-hold yield FOLLOW new epoch=(\\d+) \\(was epoch=8\\) — tip-hold commit\n"));
    ASSERT_FALSE(next.empty()) << la << lb;
    // B follows the begin it yielded to, or, when it refused that load, the
    // joint retry A begins from B's offer.
    const size_t yield = lb.find("psxmorvek: rb tip-hold yield FOLLOW new epoch=" + next + " ");
    const std::string followed = first_match(lb.substr(yield), std::regex("psxmorvek: rb follow epoch=(\\d+) "));
    ASSERT_FALSE(followed.empty()) << lb;
    if (followed != next) {
        EXPECT_NE(lb.find("psxmorvek: rb follow REFUSED epoch=" + next + " "), std::string::npos) << lb;
        EXPECT_NE(la.find("psxmorvek: rb begin joint "), std::string::npos) << la;
    }
    const std::string through = first_match(la, std::regex("psxmorvek: rb episode commit epoch=" + followed +
                                                           " load=\\d+ through=(\\d+) core=[0-9a-f]{8} "));
    ASSERT_FALSE(through.empty()) << la;
    // B hears no POST: it commits each episode where it holds at the tip.
    EXPECT_LT(yield, lb.find("psxmorvek: rb follow epoch=" + followed + " ")) << lb;
    EXPECT_NE(lb.find("psxmorvek: rb episode commit through=" + through + " (tip-hold)\n", yield), std::string::npos)
        << lb;
    for (const std::string* l : {&la, &lb}) {
        SCOPED_TRACE(l == &la ? "host" : "guest");
        EXPECT_EQ(aborts(*l), 0) << *l;
        EXPECT_EQ(rb_count_of(*l, "the match ends"), 0) << *l;
    }
    expect_agree_after(la, lb, 340, 6);
    if (!HasFailure()) fs::remove_all(root);
}

// A holds at the tip of the episode it began (it hears no POST of B's; B's
// resolved tick accepts its proof) when a correction of B's row past the
// tip comes (PSX_NET_RB_HOLD_EXTEND): the hold extends its target and defers
// the re-replay. B, which proved the old tip, commits there: A's extension
// lies above B's commit, so A commits at that tip (its snapshot taken at
// the safe point after the tip's frame end) and keeps the correction for
// B's seat (the episode, begun for a divergence, names none), which opens
// the next episode from the tip; B follows it and both prove it. B may still
// stand at the tip with its snapshot owed and take its baseline from the
// live machine while A loads its snapshot: the two baselines agree.
TEST(NetplayRbProcess, APeerCommitBelowATipHoldsExtensionKeepsItsCorrection) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = rb_test_root("np_rb_hold_extend");
    fs::remove_all(root);
    const int pa = free_udp_port(), pb = free_udp_port();
    RbSide a{root / "a", {}}, b{root / "b", {}};
    const std::vector<std::string> link = {"MNET_SIM_LATENCY_MS=20", "PSX_RB_PREDICT=0"};
    std::vector<std::string> ea = link, eb = link;
    ea.insert(ea.end(), {"PSX_NET_RB_POST_DEAF=1", "PSX_NET_RB_HOLD_EXTEND=1"});
    eb.push_back("PSX_NET_FORCE_DESYNC_TICK=320");
    start_side(a, 0, pa, pa, 620, ea);
    start_side(b, 1, pb, pa, 620, eb);
    EXPECT_EQ(rb_exit_of(a), 0) << a.log();
    EXPECT_EQ(rb_exit_of(b), 0) << b.log();
    const std::string la = a.log(), lb = b.log();
    const std::string tip = first_match(la, std::regex("psxmorvek: rb verify accept peer RESOLVED tip=(\\d+) "));
    ASSERT_FALSE(tip.empty()) << la;
    const std::string past = std::to_string(std::stoi(tip) + 1);
    EXPECT_NE(la.find("psxmorvek: rb hold extend: slot=1 corrected at tick=" + past + " "), std::string::npos) << la;
    // The extension reaches the tick A ran to: the tick past the tip, or,
    // for an episode its span cap cut short, where its replay caught up.
    const std::string ext =
        first_match(la, std::regex("psxmorvek: rb tip-extend rereplay DEFER epoch=8 mismatch=" + past + " from=" + tip +
                                   " tip=(\\d+) slot=1 "));
    ASSERT_FALSE(ext.empty()) << la;
    EXPECT_GE(std::stoi(ext), std::stoi(past));
    // B proved the old tip and committed there.
    EXPECT_TRUE(
        std::regex_search(lb, std::regex("psxmorvek: rb episode commit epoch=8 load=\\d+ through=" + tip + " ")))
        << lb;
    EXPECT_NE(la.find("psxmorvek: rb tip-extend ABANDON (TipHold) — peer COMMIT epoch=8 tick=" + tip +
                      " (extend_from=" + tip + " tip=" + ext + ") — finalize\n"),
              std::string::npos)
        << la;
    // The hold keeps its tip (its snapshot owed to the safe point after the
    // tip's frame end), so A commits at B's tip and keeps the correction: the
    // next episode loads that tip, which B follows at once (no begin below
    // B's commit, so no zombie refusal and no joint retry).
    EXPECT_EQ(rb_count_of(la, "psxmorvek: rb tip-hold pin FAILED tip=" + tip + " "), 0) << la;
    const std::regex clamp("psxmorvek: rb tip-hold commit clamp " + ext +
                           "→(\\d+) \\(deferred extension dropped\\)\npsxmorvek: rb episode commit through=(\\d+) "
                           "\\(tip-hold\\)\n");
    const std::string held = first_match(la, clamp);
    ASSERT_FALSE(held.empty()) << la;
    EXPECT_EQ(first_match(la, clamp, 2), held);
    EXPECT_EQ(held, tip);
    const size_t kept =
        la.find("psxmorvek: rb peer COMMIT retains correction t=" + past + " slot=1 after matched tip=" + ext + "\n");
    ASSERT_NE(kept, std::string::npos) << la;
    const std::string after = la.substr(kept);
    const std::regex begin("psxmorvek: rb begin epoch=(\\d+) mismatch=" + past + " load=(\\d+) target=\\d+ ");
    const std::string ep = last_match(after, begin), load = last_match(after, begin, 2);
    ASSERT_FALSE(ep.empty()) << la;
    const std::string first_ep = first_match(after, begin);
    EXPECT_EQ(first_match(after, begin, 2), tip);
    // B takes its snapshot of the tip at the safe point after the tip's frame
    // end: a loaded B may not have it yet when the begin comes, refuses it
    // and the joint retry loads a snapshot both hold. Else one begin.
    const bool tip_snap_late = lb.find("psxmorvek: rb follow REFUSED epoch=" + first_ep + " load=" + tip +
                                       " — snap missing") != std::string::npos;
    if (!tip_snap_late) {
        EXPECT_EQ(load, tip);
        EXPECT_EQ(first_ep, ep) << "one begin of the correction\n" << la;
        EXPECT_EQ(rb_count_of(la, "psxmorvek: rb begin joint "), 0) << la;
    }
    EXPECT_NE(lb.find("psxmorvek: rb follow epoch=" + ep + " mismatch=" + past + " load=" + load + " "),
              std::string::npos)
        << lb;
    EXPECT_EQ(rb_count_of(lb, "(zombie load)"), 0) << lb;
    EXPECT_TRUE(std::regex_search(lb, std::regex("psxmorvek: rb episode commit epoch=" + ep + " load=" + load +
                                                 " through=\\d+ core=[0-9a-f]{8} ")))
        << lb;
    EXPECT_TRUE(std::regex_search(
        after, std::regex("psxmorvek: rb episode commit (epoch=" + ep + " load=|through=\\d+ \\(tip-hold\\)\n)")))
        << la;
    for (const std::string* l : {&la, &lb}) {
        SCOPED_TRACE(l == &la ? "host" : "guest");
        EXPECT_EQ(aborts(*l), 0) << *l;
        EXPECT_EQ(rb_count_of(*l, "the match ends"), 0) << *l;
        EXPECT_EQ(rb_count_of(*l, "FIRST CORE DIVERGE"), 1) << *l;
        // The tip's snapshot was taken after its frame end, in this run: it
        // is no older run's image.
        EXPECT_EQ(rb_count_of(*l, "rb SNAP-STALE"), 0) << *l;
    }
    expect_agree_after(la, lb, std::stoi(past), 4);
    if (!HasFailure()) fs::remove_all(root);
}

// A holds at the tip of the episode it began (it hears neither B's POST
// nor B's commits, so the hold lasts; B's resolved tick accepts its proof)
// while B toggles Cross every third frame: B's rows past the tip, which
// come while A holds, differ from its row at the tip within the hold's
// runway, so the hold takes the first such edge in (said once) and extends
// its tip there. The match goes on in step.
TEST(NetplayRbProcess, ATipHoldWhosePeersPressesCameDuringItTakesTheFirstEdgeIn) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = rb_test_root("np_rb_hold_coalesce");
    fs::remove_all(root);
    const int pa = free_udp_port(), pb = free_udp_port();
    RbSide a{root / "a", {}}, b{root / "b", {}};
    const fs::path press = cross_toggles(b.dir, 240, 560, 3);
    const std::vector<std::string> link = {"MNET_SIM_LATENCY_MS=20", "PSX_RB_PREDICT=0"};
    std::vector<std::string> ea = link, eb = link;
    ea.insert(ea.end(), {"PSX_NET_RB_POST_DEAF=1", "PSX_NET_RB_COMMIT_DEAF=1"});
    eb.push_back("PSX_NET_FORCE_DESYNC_TICK=320");
    start_side(a, 0, pa, pa, 620, ea);
    start_side(b, 1, pb, pa, 620, eb, {"--input-script", press.string()});
    EXPECT_EQ(rb_exit_of(a), 0) << a.log();
    EXPECT_EQ(rb_exit_of(b), 0) << b.log();
    const std::string la = a.log(), lb = b.log();
    const std::string tip = first_match(la, std::regex("psxmorvek: rb tip-hold through=(\\d+) "));
    ASSERT_FALSE(tip.empty()) << la;
    const std::regex said("psxmorvek: rb tip-hold coalesce-ahead tip=" + tip +
                          " edge=(\\d+) slot=1 tip_btn=(bfff|ffff)\n");
    const std::string edge = first_match(la, said);
    ASSERT_FALSE(edge.empty()) << la;
    EXPECT_GT(std::stoi(edge), std::stoi(tip));
    // Within the hold's runway; not always within three ticks: B's script
    // counts every frame B runs, replayed ones too, so after B's episode a
    // press can fall on a replayed frame and reach no live tick.
    const std::string until = first_match(la, std::regex("psxmorvek: rb tip-hold through=" + tip + " until=(\\d+) "));
    ASSERT_FALSE(until.empty()) << la;
    EXPECT_LE(std::stoi(edge), std::stoi(until));
    // The same tip and edge is said once.
    EXPECT_EQ(rb_count_of(la, "psxmorvek: rb tip-hold coalesce-ahead tip=" + tip + " edge=" + edge + " "), 1) << la;
    // The hold's tip moved to the edge.
    EXPECT_TRUE(std::regex_search(la, std::regex("psxmorvek: rb tip-extend (rereplay DEFER )?epoch=8 (" + tip + "→" +
                                                 edge + "|mismatch=" + edge + ") ")))
        << la;
    // Deaf to B's POST and commit, A cannot prove the raised tip (B committed
    // the old one and went on): its one abort realigns, and both agree.
    EXPECT_LE(aborts(la), 1) << la;
    EXPECT_EQ(aborts(la), rb_count_of(la, "psxmorvek: rb episode ABORT — verify timeout (peer POST missing)\n")) << la;
    EXPECT_EQ(aborts(lb), 0) << lb;
    for (const std::string* l : {&la, &lb}) EXPECT_EQ(rb_count_of(*l, "the match ends"), 0) << *l;
    expect_agree_after(la, lb, 320, 4);
    if (!HasFailure()) fs::remove_all(root);
}

// The wire reconciliation's report: a pump at the tick last reported that
// opened no episode (here every wrong guess rewinds this side alone,
// PSX_NET_RB_GUESS_REWIND) is only counted, and the count is said first in
// the next report. B toggles Cross every frame over a 120 ms link, so
// every guess of A's is wrong. A guesses one tick ahead at once and a
// second only when B's rows stop coming for the scheduler's 40 ms wait; only
// then does a rewind leave A at a tip it still waits at when the next wrong
// row comes, and that pump is counted. Whether B's rows ever pause that
// long is the two machines' timing (none in about one run of six here), so
// the count is not required: each request is said or counted, never both,
// no two reports in a row name the same tick without a count between, and
// the digests agree.
TEST(NetplayRbProcess, AWrongGuessReportAtTheTickLastReportedIsCountedAndSaidWithTheNext) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = rb_test_root("np_rb_wire_suppressed");
    fs::remove_all(root);
    const int pa = free_udp_port(), pb = free_udp_port();
    RbSide a{root / "a", {}}, b{root / "b", {}};
    const fs::path press = cross_toggles(b.dir, 200, 660, 1);
    const std::vector<std::string> env = {"MNET_SIM_LATENCY_MS=120", "MBE_RB_INVENT_GRACE_MS=0",
                                          "PSX_NET_RB_GUESS_REWIND=1"};
    start_side(a, 0, pa, pa, 700, env);
    start_side(b, 1, pb, pa, 700, env, {"--input-script", press.string()});
    EXPECT_EQ(rb_exit_of(a), 0) << a.log();
    EXPECT_EQ(rb_exit_of(b), 0) << b.log();
    const std::string la = a.log(), lb = b.log();
    const std::regex diag("psxmorvek: rb wire diag \\(\\+(\\d+) similar pumps suppressed\\)\n");
    const std::regex wire(
        "rb wire summary episode_open=(\\d+) begin_refused=(\\d+) alone=(\\d+) hc_silent=(\\d+) "
        "scrubbed=\\d+ coalesced=\\d+ no_resim=(\\d+) contract=(\\d+) soft=(\\d+)\n");
    for (const std::string* l : {&la, &lb}) {
        SCOPED_TRACE(l == &la ? "host" : "guest");
        EXPECT_EQ(rb_count_of(*l, "the match ends"), 0) << *l;
        EXPECT_EQ(rb_count_of(*l, "FIRST CORE DIVERGE"), 0) << *l;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(*l, m, wire)) << *l;
        EXPECT_EQ(m[1].str(), "0") << "no episode opens for a wrong guess here";
        for (int k = 4; k <= 7; ++k) EXPECT_EQ(m[k].str(), "0") << "only rewind requests are counted here";
        const int requests = std::stoi(m[2].str()) + std::stoi(m[3].str());
        EXPECT_EQ(requests, rb_count_of(*l, "psxmorvek: rb rewind late input tick="));
        int suppressed = 0;
        for (std::sregex_iterator it(l->begin(), l->end(), diag), end; it != end; ++it) {
            suppressed += std::stoi((*it)[1].str());
            // Said first in a report (or with the summary at the end).
            const std::string after = l->substr(size_t(it->position() + it->length()), 40);
            EXPECT_TRUE(after.rfind("psxmorvek: rb wire rewind-request sim=", 0) == 0 ||
                        after.rfind("psxmorvek: rb wire summary ", 0) == 0)
                << after;
        }
        // A pump that made the request is said or counted: never both.
        EXPECT_EQ(rb_count_of(*l, "psxmorvek: rb wire rewind-request sim=") + suppressed, requests) << *l;
        // Consecutive reports name different ticks unless a count came between.
        const std::regex said(
            "(psxmorvek: rb wire diag \\(\\+\\d+ similar pumps suppressed\\)\n)?psxmorvek: rb wire "
            "rewind-request sim=(\\d+) ");
        std::string last;
        for (std::sregex_iterator it(l->begin(), l->end(), said), end; it != end; ++it) {
            if (!(*it)[1].matched) { EXPECT_NE((*it)[2].str(), last) << "a report at the tick last reported"; }
            last = (*it)[2].str();
        }
    }
    // Some of A's wrong guesses held Cross where B had let it go: with equal
    // sticks and pad type, past the boot movie's lockstep and its unlock
    // grace, such a release rewinds; it is neither promoted as pressing
    // nothing (no_resim above is 0) nor taken in place.
    const std::string grace =
        first_match(la, std::regex("psxmorvek: rb FMV lockstep RELEASE [^\n]* dense_until=(\\d+) "));
    ASSERT_FALSE(grace.empty()) << la;
    const std::regex release("psxmorvek: rb rewind late input tick=(\\d+) slot=1 guessed=bfff came=ffff ");
    int releases = 0;
    for (std::sregex_iterator it(la.begin(), la.end(), release), end; it != end; ++it)
        releases += std::stoi((*it)[1].str()) >= std::stoi(grace);
    EXPECT_GT(releases, 0) << la;
    expect_agree_after(la, lb, 200, 4);
    if (!HasFailure()) fs::remove_all(root);
}

// B moves its left stick every frame on an analog pad (a debug route: 200,
// 205, 210, 60 over and over, no button) over a 120 ms link. A's guesses of
// B's pad are wrong at every tick; an episode's replay finds some of them on
// ticks it has not run again yet, where the rule table decides: a small move
// the input contract replaces (205 for 200), a large one that presses
// nothing is promoted as "fmv-nopress". How many such ticks a run has is the
// link's timing (2 to 13 here, fewer under load), so at least one of the two
// is asked. Ticks already run still open episodes, and the machines stay in
// step. The pad's sticks and type reach A's port 2. The delay stays at its
// start (the automatic delay would grow it to cover the link, and then few
// guesses are wrong).
TEST(NetplayRbProcess, APeersStickCorrectionOnATickNotRunYetIsTakenByTheContractOrAsPressingNothing) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = rb_test_root("np_rb_wire_sticks");
    fs::remove_all(root);
    const int pa = free_udp_port(), pb = free_udp_port();
    RbSide a{root / "a", {}}, b{root / "b", {}};
    // A sanitized build's frames are several times longer: a link three
    // times as long keeps as many of B's rows late past an episode's load
    // (at 120 ms a sanitized run had two or three such ticks alone, none
    // under load).
    const int latency_ms = kRbSlowBuild > 1 ? 360 : 120;
    const std::vector<std::string> env = {"MNET_SIM_LATENCY_MS=" + std::to_string(latency_ms),
                                          "MBE_RB_INVENT_GRACE_MS=0", "MBE_RB_AUTO_DELAY=0"};
    start_side(a, 0, pa, pa, 700, env);
    start_side(b, 1, pb, pa, 700, env);
    ASSERT_TRUE(b.proc.reach_frame(1)) << b.log();
    const int lx[] = {200, 205, 210, 60};
    for (int f = 0; f < 360; ++f)
        ASSERT_EQ(b.proc.ask(nlohmann::json{
                      {"cmd", "input_route_append"}, {"frames", 1}, {"buttons", 0xFFFF}, {"lx", lx[f % 4]}})["ok"],
                  true);
    const nlohmann::json started =
        b.proc.ask(nlohmann::json{{"cmd", "input_route_start"}, {"at_frame", 250}, {"pad_type", 1}});
    ASSERT_EQ(started["start_frame"], 250) << started.dump();
    ASSERT_TRUE(a.proc.reach_frame(450, 3000 * kRbSlowBuild)) << a.log();
    const nlohmann::json pad = a.proc.ask(std::string(R"({"cmd":"pad_status"})"));
    EXPECT_EQ(pad["slot1"]["analog"], true) << pad.dump();
    EXPECT_TRUE(std::find(std::begin(lx), std::end(lx), pad["slot1"]["sticks"][0].get<int>()) != std::end(lx))
        << pad.dump();
    EXPECT_EQ(rb_exit_of(a), 0) << a.log();
    EXPECT_EQ(rb_exit_of(b), 0) << b.log();
    const std::string la = a.log(), lb = b.log();
    for (const std::string* l : {&la, &lb}) {
        EXPECT_EQ(rb_count_of(*l, "the match ends"), 0) << *l;
        EXPECT_EQ(rb_count_of(*l, "FIRST CORE DIVERGE"), 0) << *l;
    }
    const std::regex wire(
        "rb wire summary episode_open=(\\d+) begin_refused=\\d+ alone=\\d+ hc_silent=(\\d+) scrubbed=\\d+ "
        "coalesced=\\d+ no_resim=(\\d+) contract=(\\d+) soft=(\\d+)\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(la, m, wire)) << la;
    EXPECT_GT(std::stoi(m[1].str()), 0) << "ticks already run open episodes";
    EXPECT_EQ(m[2].str(), "0");
    const int no_press = std::stoi(m[3].str()), contract = std::stoi(m[4].str());
    EXPECT_GT(no_press + contract, 0) << "promoted as pressing nothing or replaced by the input contract\n" << la;
    EXPECT_EQ(m[5].str(), "0");
    // Each promotion said names its reason; the button words are equal.
    const std::regex said(
        "psxmorvek: rb wire promote-no-resim sim=\\d+ n=\\d+ reason=(\\S+) first_t=\\d+ slot=1 "
        "pub=([0-9a-f]{4}) wire=([0-9a-f]{4}) ");
    int lines = 0;
    for (std::sregex_iterator it(la.begin(), la.end(), said), end; it != end; ++it, ++lines) {
        EXPECT_EQ((*it)[1].str(), "fmv-nopress");
        EXPECT_EQ((*it)[2].str(), (*it)[3].str());
    }
    EXPECT_EQ(lines > 0, no_press > 0) << la;
    expect_agree_after(la, lb, 200, 8);
    if (!HasFailure()) fs::remove_all(root);
}

// A seat whose sampling asks no pad type (headless with no input) keeps the
// type it plays on the wire: B's own digital pad reaches port 2 as digital
// on both machines though A plays an analog pad (the second seat once sent
// port 1's type, A's). Asked for an analog pad, the type port 1 already
// has, B's goes analog; its input cleared, it stays what B played last.
// `mode` is the match's PSX_NET_MODE.
void expect_each_seat_keeps_its_own_pad_type(const std::string& name, const std::string& mode) {
    const fs::path root = rb_test_root(name);
    fs::remove_all(root);
    const int pa = free_udp_port(), pb = free_udp_port();
    RbSide a{root / "a", {}}, b{root / "b", {}};
    start_side(a, 0, pa, pa, 600, {"PSX_NET_MODE=" + mode, "PSX_DEBUG_INITIAL_PAD_TYPE=1"});
    start_side(b, 1, pb, pa, 600, {"PSX_NET_MODE=" + mode});
    ASSERT_TRUE(b.proc.reach_frame(60)) << b.log();
    const nlohmann::json st = a.proc.ask(std::string(R"({"cmd":"netplay_status"})"));
    EXPECT_EQ(st.value("rollback", -1), mode == "rb" ? 1 : 0) << st.dump();
    const struct Row {
        const char* ask;
        int type;
    } rows[] = {
        {nullptr, 0},
        {R"({"cmd":"set_input","buttons":"FFFF","pad_type":1})", 1},
        {R"({"cmd":"clear_input"})", 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.ask ? r.ask : "no input");
        if (r.ask) { EXPECT_EQ(b.proc.ask(std::string(r.ask))["ok"], true); }
        const uint64_t at = b.proc.ask(std::string(R"({"cmd":"frame"})")).value("frame", uint64_t(0)) + 60;
        ASSERT_TRUE(a.proc.reach_frame(at)) << a.log();
        ASSERT_TRUE(b.proc.reach_frame(at)) << b.log();
        for (const RbSide* side : {&a, &b}) {
            const nlohmann::json pad = side->proc.ask(std::string(R"({"cmd":"pad_status"})"));
            EXPECT_EQ(pad["slot1"]["type"], r.type) << pad.dump();
            EXPECT_EQ(pad["slot0"]["type"], 1) << "A's analog pad\n" << pad.dump();
        }
    }
    EXPECT_EQ(rb_exit_of(a), 0) << a.log();
    EXPECT_EQ(rb_exit_of(b), 0) << b.log();
    const std::string la = a.log(), lb = b.log();
    for (const std::string* l : {&la, &lb}) EXPECT_EQ(rb_count_of(*l, "the match ends"), 0) << *l;
    expect_agree_after(la, lb, 100, 8);
    if (!testing::Test::HasFailure()) fs::remove_all(root);
}

TEST(NetplayRbProcess, ASeatWhoseSamplingAsksNoPadTypeKeepsItsOwnOnTheWire) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    expect_each_seat_keeps_its_own_pad_type("np_rb_own_pad_type", "rb");
}

// The same in a lockstep match: its pads take the same path to the wire.
TEST(NetplayMatchProcess, ASeatWhoseSamplingAsksNoPadTypeKeepsItsOwnOnTheWire) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    expect_each_seat_keeps_its_own_pad_type("np_ls_own_pad_type", "delay");
}

// With the confirmed inputs reaching past a proven episode's target by more
// than the chain's minimum (PSX_RB_CHAIN_MIN_AHEAD=1 here), the host commits
// and begins the chain's next hop from that target at once; the guest never
// begins a hop: it waits for the host's begin and follows it. Both prove the
// hop, the chain ends going live, and the match goes on in step.
TEST(NetplayRbProcess, AProvenEpisodeWithInputsFarAheadHopsAlongTheOwnershipChain) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = rb_test_root("np_rb_chain");
    fs::remove_all(root);
    const int pa = free_udp_port(), pb = free_udp_port();
    RbSide a{root / "a", {}}, b{root / "b", {}};
    const std::vector<std::string> link = {"MNET_SIM_LATENCY_MS=40", "PSX_RB_CHAIN_MIN_AHEAD=1"};
    std::vector<std::string> eb = link;
    eb.push_back("PSX_NET_FORCE_DESYNC_TICK=320");
    start_side(a, 0, pa, pa, 800, link);
    start_side(b, 1, pb, pa, 800, eb);
    EXPECT_EQ(rb_exit_of(a), 0) << a.log();
    EXPECT_EQ(rb_exit_of(b), 0) << b.log();
    const std::string la = a.log(), lb = b.log();
    const std::regex hop(
        "psxmorvek: rb ownership chain tip=(\\d+) frontier=(\\d+) mismatch=(\\d+) \\(Replay owns "
        "catch-up — no TipHold; skip-snap pin=\\d hop=1\\)\n");
    const std::string tip = first_match(la, hop), next = first_match(la, hop, 3);
    ASSERT_FALSE(tip.empty()) << la;
    EXPECT_EQ(std::stoi(next), std::stoi(tip) + 1);
    EXPECT_TRUE(std::regex_search(
        lb, std::regex("psxmorvek: rb ownership chain tip=" + tip + " frontier=\\d+ — wait FOLLOW \\(slot 1; ")))
        << lb;
    // The hop is an episode of its own, begun by the host and followed. It
    // loads the tip both machines still stand at (the agreed tick, so no
    // zombie load): nothing goes into the CPU, the replay goes on in place,
    // and the tip's snapshot is taken at the next safe point as the hop's load.
    const std::regex begin("psxmorvek: rb begin epoch=(\\d+) mismatch=" + next + " load=(\\d+) target=(\\d+) slot=1 ");
    const std::string first = first_match(la, begin), ep = last_match(la, begin);
    const std::string load = last_match(la, begin, 2), target = last_match(la, begin, 3);
    ASSERT_FALSE(load.empty()) << la;
    EXPECT_EQ(first, ep) << "one begin of the hop\n" << la;
    EXPECT_EQ(load, tip);
    EXPECT_GE(std::stoi(target), std::stoi(next));
    EXPECT_EQ(rb_count_of(lb, "(zombie load)"), 0) << lb;
    EXPECT_NE(lb.find("psxmorvek: rb follow skip-snap load=" + tip + " (ownership chain tip)\n"), std::string::npos)
        << lb;
    EXPECT_NE(lb.find("psxmorvek: rb follow epoch=" + ep + " mismatch=" + next + " load=" + load + " target=" + target),
              std::string::npos)
        << lb;
    for (const std::string* l : {&la, &lb}) {
        EXPECT_NE(l->find("psxmorvek: rb ownership chain tip=" + tip + " — live tip kept "), std::string::npos) << *l;
        EXPECT_NE(l->find("psxmorvek: rb ownership continue skip-snap load=" + tip + " "), std::string::npos) << *l;
        EXPECT_NE(l->find("psxmorvek: rb flush_resume in place load=" + tip + " (the live tip)\n"), std::string::npos)
            << *l;
        EXPECT_NE(l->find("psxmorvek: rb live tip=" + tip + " snapshot taken "), std::string::npos) << *l;
        EXPECT_EQ(rb_count_of(*l, "CPU pin FAILED"), 0) << *l;
    }
    // Its replay's live tail takes inputs both seats confirmed past the
    // target: the host raises it each resimulated frame and announces the
    // raise, the guest takes it (back from its verify when it got there
    // first), and both prove the raised target.
    std::string core[2], through[2];
    for (int side = 0; side < 2; ++side) {
        const std::string& l = side ? lb : la;
        SCOPED_TRACE(side ? "guest" : "host");
        const std::regex commit("psxmorvek: rb episode commit epoch=" + ep + " load=" + load +
                                " through=(\\d+) core=([0-9a-f]{8}) ");
        through[side] = first_match(l, commit);
        core[side] = first_match(l, commit, 2);
        ASSERT_FALSE(core[side].empty()) << l;
        EXPECT_GE(std::stoi(through[side]), std::stoi(target));
        EXPECT_EQ(rb_count_of(l, "the match ends"), 0) << l;
        EXPECT_EQ(aborts(l), 0) << l;
        EXPECT_EQ(rb_count_of(l, "psxmorvek: rb replay caught up sim="), 1) << l;
    }
    EXPECT_EQ(core[0], core[1]);
    EXPECT_EQ(through[0], through[1]);
    if (through[0] != target) {
        const std::regex raise("psxmorvek: rb tip-extend epoch=" + ep + " (\\d+)→" + through[0] +
                               " mismatch=\\d+ slot=1 ");
        const std::string from = first_match(la, raise);
        ASSERT_FALSE(from.empty()) << la;
        EXPECT_NE(la.find("psxmorvek: rb ownership extend sim="), std::string::npos) << la;
        EXPECT_NE(la.find("psxmorvek: rb replay target raised epoch=" + ep + " "), std::string::npos) << la;
        EXPECT_TRUE(std::regex_search(lb, std::regex("psxmorvek: rb tip-extend FOLLOW epoch=" + ep + " \\d+→" +
                                                     through[0] + " slot=1 rereplay=0\n")))
            << lb;
        EXPECT_TRUE(std::regex_search(
            lb, std::regex("psxmorvek: rb replay target raised epoch=" + ep + " " + target + "→\\d+ ")))
            << lb;
        EXPECT_EQ(rb_count_of(lb, "psxmorvek: rb ownership extend"), 0) << "the guest leaves the raise to the host";
        // A guest that proved the old target first is sent the begin again
        // (its copy may have been lost).
        if (rb_count_of(lb, " (back from verify)\n")) {
            EXPECT_TRUE(std::regex_search(
                la, std::regex("psxmorvek: rb peer post tip=\\d+ below the raised target \\d+: begin sent again\n")))
                << la;
        }
    }
    // The chain ends going live (its budget, or inputs just ahead), with no tip hold.
    EXPECT_TRUE(std::regex_search(la, std::regex("psxmorvek: rb ownership (chain BUDGET|final) tip=\\d+ "
                                                 "frontier=\\d+ .*→ Live")))
        << la;
    expect_agree_after(la, lb, 400, 8);
    if (!HasFailure()) fs::remove_all(root);
}

// A guess a replay ran turns out wrong once its real input is seen
// (PSX_NET_RB_REPLAY_GUESS plants one on a tick where the peer's pad
// changed): the episode takes it instead of ending unproven. On the host,
// which began the self-test's episode, the tip extension schedules a
// re-replay from a snapshot below the guess and announces it, and the guest
// replays again too (or takes the corrected rows into the replay it has not
// begun); a guest replays again alone, to the host's target. Both prove the
// same target; no abort (but where both begin at once for wrong guesses),
// and the match goes on in step.
struct RereplayCase {
    const char* name;
    int planter;  // the side whose replay runs the guess
};

// A host running the self-test's episode at 400 and a guest, over 40 ms,
// Cross changing every three frames (four on the guest) from frame 300 to
// `press_end` through that episode; `guess` (a PSX_NET_RB_REPLAY_GUESS
// setting) goes to the planter. Wrong guesses outside the episode rewind one
// side alone: the first replay is the self-test's.
void start_guess_pair(const fs::path& root, RbSide& a, RbSide& b, int planter, const char* guess, int press_end,
                      int frames) {
    fs::remove_all(root);
    const int pa = free_udp_port(), pb = free_udp_port();
    RbSide* sides[2] = {&a, &b};
    std::vector<std::string> args[2];
    for (int side = 0; side < 2; ++side) {
        const fs::path script = sides[side]->dir / "press.txt";
        fs::create_directories(sides[side]->dir);
        std::ofstream press(script);
        for (int f = 300, down = 1; f < press_end; f += 3 + side, down = 1 - down)
            press << f << (down ? " 1:CROSS\n" : " 1:NONE\n");
        args[side] = {"--input-script", script.string()};
    }
    std::vector<std::string> env[2] = {
        {"MNET_SIM_LATENCY_MS=40", "PSX_RB_DET_SELFTEST=400", "PSX_NET_RB_GUESS_REWIND=1"},
        {"MNET_SIM_LATENCY_MS=40", "PSX_NET_RB_GUESS_REWIND=1"}};
    env[planter].push_back(guess);
    start_side(a, 0, pa, pa, frames, env[0], args[0]);
    start_side(b, 1, pb, pa, frames, env[1], args[1]);
}

class NetplayRbRereplayProcess : public testing::TestWithParam<RereplayCase> {};

TEST_P(NetplayRbRereplayProcess, AGuessTheReplayRanThatTurnsOutWrongIsReplayedAgain) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const RereplayCase& c = GetParam();
    const fs::path root = rb_test_root("np_rb_rereplay") / c.name;
    RbSide a{root / "a", {}}, b{root / "b", {}};
    start_guess_pair(root, a, b, c.planter, "PSX_NET_RB_REPLAY_GUESS=1", 780, 800);
    EXPECT_EQ(rb_exit_of(a), 0) << a.log();
    EXPECT_EQ(rb_exit_of(b), 0) << b.log();
    const std::string la = a.log(), lb = b.log();
    const std::string& lp = c.planter ? lb : la;
    const std::string peer = std::to_string(1 - c.planter);
    const std::string planted =
        first_match(lp, std::regex("psxmorvek: rb replay guess planted tick=(\\d+) slot=" + peer + " "));
    ASSERT_FALSE(planted.empty()) << lp;
    const std::regex taken("psxmorvek: rb replay guess wrong tick=" + planted + " slot=" + peer +
                           " guessed=[0-9a-f]{4} came=[0-9a-f]{4}: taken into epoch=(\\d+)\n");
    const std::string epoch = first_match(lp, taken);
    ASSERT_FALSE(epoch.empty()) << lp;
    if (c.planter == 0) {
        // The host's extension replays again from below the guess and says so to the guest.
        EXPECT_TRUE(std::regex_search(
            la,
            std::regex("psxmorvek: rb tip-extend (same-target rereplay epoch=" + epoch + " mismatch=" + planted +
                       " |epoch=" + epoch + " \\d+→\\d+ mismatch=" + planted + " slot=1 \\(light=\\d rereplay=1\\))")))
            << la;
        const bool again =
            std::regex_search(lb,
                              std::regex("psxmorvek: rb tip-extend FOLLOW (flush-)?rereplay epoch=" + epoch + " ")) &&
            lb.find("psxmorvek: rb rereplay rows ") != std::string::npos;
        const bool before = lb.find("psxmorvek: rb tip-extend defer-rereplay epoch=" + epoch + " mismatch=" + planted +
                                    " ") != std::string::npos;
        EXPECT_TRUE(again || before) << lb;
    } else {
        // The guest replays again alone; the host neither raises for it nor replays again.
        EXPECT_NE(lb.find("psxmorvek: rb rereplay epoch=" + epoch + " mismatch=" + planted + " "), std::string::npos)
            << lb;
        EXPECT_EQ(rb_count_of(la, "psxmorvek: rb rereplay rows "), 0) << la;
    }
    const std::string load = first_match(lp, std::regex("psxmorvek: rb tip-extend rereplay load=(\\d+) prefer="));
    ASSERT_FALSE(load.empty()) << lp;
    EXPECT_LT(std::stoi(load), std::stoi(planted));
    EXPECT_NE(lp.find("psxmorvek: rb rereplay load=" + load + " applied "), std::string::npos) << lp;
    EXPECT_NE(lp.find("psxmorvek: rb rereplay rows " + std::to_string(std::stoi(load) + 1) + ".."), std::string::npos)
        << lp;
    std::string core[2];
    for (int side = 0; side < 2; ++side) {
        const std::string& l = side ? lb : la;
        SCOPED_TRACE(side ? "guest" : "host");
        core[side] = first_match(l, std::regex("psxmorvek: rb episode commit epoch=" + epoch +
                                               " load=\\d+ through=\\d+ core=([0-9a-f]{8}) "));
        EXPECT_FALSE(core[side].empty()) << l;
        EXPECT_EQ(unproven_aborts(l), 0) << l;
        EXPECT_EQ(rb_count_of(l, "the match ends"), 0) << l;
        EXPECT_EQ(rb_count_of(l, "FIRST CORE DIVERGE"), 0) << l;
    }
    EXPECT_EQ(core[0], core[1]);
    expect_agree_after(la, lb, 300, 8);
    if (!HasFailure()) fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Cases, NetplayRbRereplayProcess,
                         testing::Values(RereplayCase{"leader", 0}, RereplayCase{"follower", 1}),
                         [](const testing::TestParamInfo<RereplayCase>& i) { return std::string(i.param.name); });

// A replay that reaches its proof's tick while the peer's pad there is still
// a guess (a tick this side first ran ahead of the peer's input; here
// PSX_NET_RB_REPLAY_GUESS=2 makes the row a wrong guess as the replay gets
// there) runs it on the peer's real input, waiting for it when it has not
// come: both sides prove the same target and the episode commits. Run on the
// guess, its POST would differ from the peer's, and the episode would end
// unproven or not by whether the real input came before the POSTs met.
class NetplayRbProofGuessProcess : public testing::TestWithParam<RereplayCase> {};

TEST_P(NetplayRbProofGuessProcess, AProofsRowStillAGuessRunsOnThePeersRealInput) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const RereplayCase& c = GetParam();
    const fs::path root = rb_test_root("np_rb_proof_guess") / c.name;
    RbSide a{root / "a", {}}, b{root / "b", {}};
    start_guess_pair(root, a, b, c.planter, "PSX_NET_RB_REPLAY_GUESS=2", 600, 700);
    EXPECT_EQ(rb_exit_of(a), 0) << a.log();
    EXPECT_EQ(rb_exit_of(b), 0) << b.log();
    const std::string la = a.log(), lb = b.log();
    const std::string& lp = c.planter ? lb : la;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lp, m,
                                  std::regex("psxmorvek: rb replay guess planted tick=(\\d+) slot=" +
                                             std::to_string(1 - c.planter) + " at the proof ")))
        << lp;
    const std::string planted = m[1].str();
    // The planting side's replay ran the tick on the real pad: no wrong guess
    // was found after it, and nothing replayed again.
    EXPECT_EQ(rb_count_of(lp, "psxmorvek: rb replay guess wrong tick=" + planted + " "), 0) << lp;
    EXPECT_EQ(rb_count_of(lp, "psxmorvek: rb rereplay rows "), 0) << lp;
    std::string core[2];
    for (int side = 0; side < 2; ++side) {
        const std::string& l = side ? lb : la;
        SCOPED_TRACE(side ? "guest" : "host");
        EXPECT_EQ(rb_count_of(l, "post core diverge"), 0) << l;
        EXPECT_EQ(unproven_aborts(l), 0) << l;
        EXPECT_EQ(rb_count_of(l, "the match ends"), 0) << l;
        EXPECT_EQ(rb_count_of(l, "FIRST CORE DIVERGE"), 0) << l;
        // The first episode proven through the planted tick (its target may have been raised past it).
        const std::regex commit(
            "psxmorvek: rb episode commit epoch=(\\d+) load=\\d+ through=(\\d+) core=([0-9a-f]{8}) ");
        for (std::sregex_iterator it(l.begin(), l.end(), commit), end; it != end && core[side].empty(); ++it)
            if (std::stoi((*it)[2].str()) >= std::stoi(planted))
                core[side] = (*it)[1].str() + "/" + (*it)[2].str() + "/" + (*it)[3].str();
        EXPECT_FALSE(core[side].empty()) << l;
    }
    EXPECT_EQ(core[0], core[1]);
    expect_agree_after(la, lb, 300, 4);
    if (!HasFailure()) fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Cases, NetplayRbProofGuessProcess,
                         testing::Values(RereplayCase{"leader", 0}, RereplayCase{"follower", 1}),
                         [](const testing::TestParamInfo<RereplayCase>& i) { return std::string(i.param.name); });

// Writes `text` into a /proc file of this process (the user namespace's maps).
bool put_proc(const char* path, const std::string& text) {
    FILE* f = std::fopen(path, "w");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

// The loopback of a fresh network namespace starts down.
bool loopback_up() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    ifreq r{};
    std::strncpy(r.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(fd, SIOCGIFFLAGS, &r) == 0;
    r.ifr_flags = short(r.ifr_flags | IFF_UP);
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &r) == 0;
    close(fd);
    return ok;
}

// Both machines inside a network namespace of their own (a user namespace
// makes it without privileges), over its loopback: delay, loss, reordering
// and duplicates come from the kernel's netem when it has one, else from the
// program's link simulator. Cross is pressed on each side at irregular times
// (and each side stops once just before a release), so guesses go wrong and
// sides rewind; the digests both said still agree.
// A kernel that refuses the namespaces skips the test with a line.
TEST(NetplayRbProcess, BothMachinesInANetworkNamespaceOfTheirOwnAgree) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = rb_test_root("np_rb_netns");
    fs::remove_all(root);
    fs::create_directories(root);
    constexpr int kFrames = 600;
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only this child and the two programs it starts live in the namespace.
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) _exit(77);
        if (!put_proc("/proc/self/setgroups", "deny") ||
            !put_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !put_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1") || !loopback_up())
            _exit(78);
        std::vector<std::string> env;
        const bool netem = std::system(
                               "tc qdisc add dev lo root netem delay 20ms 5ms loss 3% reorder 5% "
                               "duplicate 1% >/dev/null 2>&1") == 0;
        if (netem) {
            std::printf("netns: netem on lo (delay 20ms 5ms, loss 3%%, reorder 5%%, duplicate 1%%)\n");
        } else {
            std::printf("netns: netem refused by the kernel; the link simulator stands in\n");
            env = {"MNET_SIM_LATENCY_MS=40", "MNET_SIM_JITTER_MS=10", "MNET_SIM_LOSS_PCT=5"};
        }
        std::fflush(stdout);
        FILE* mode = std::fopen((root / "link").c_str(), "w");
        if (mode) {
            std::fputs(netem ? "netem" : "sim", mode);
            std::fclose(mode);
        }
        int code = 0;
        {
            const int pa = free_udp_port(), pb = free_udp_port();
            RbSide a{root / "a", {}}, b{root / "b", {}};
            start_side(a, 0, pa, pa, kFrames, env);
            start_side(b, 1, pb, pa, kFrames, env);
            std::atomic<bool> done{false}, paused{false}, idle{false};
            std::thread presser;
            if (a.proc.reach_frame(60, 3000 * kRbSlowBuild)) {
                presser = press_cross(a, b, 90, done, &paused, &idle);
                // Whether the link alone makes a row late depends on how fast
                // the machines run: two slowed over the boot have the
                // automatic delay grow past the link's transit, and then no
                // row comes late at all. Each side also stops once before a
                // release, past the lockstep after the demo's boot movie
                // (released by tick 394 at the latest), so the other runs on
                // a wrong guess at any speed.
                stop_each_before_a_release(a, b, 400, 450, paused, idle);
            }
            const int ea = rb_exit_of(a), eb = rb_exit_of(b);
            done = true;
            if (presser.joinable()) presser.join();
            code = (ea == 0 ? 0 : 1) | (eb == 0 ? 0 : 2);
        }
        std::fflush(nullptr);
        _exit(code);
    }
    int st = 0;
    ASSERT_EQ(waitpid(child, &st, 0), child);
    ASSERT_TRUE(WIFEXITED(st));
    if (WEXITSTATUS(st) == 77 || WEXITSTATUS(st) == 78) {
        std::printf("netns: the kernel refused a user or network namespace; skipped\n");
        fs::remove_all(root);
        GTEST_SKIP() << "no unprivileged network namespace here";
    }
    const std::string la = kvtest::file_bytes(root / "a" / "run.log"), lb = kvtest::file_bytes(root / "b" / "run.log");
    EXPECT_EQ(WEXITSTATUS(st) & 1, 0) << la;
    EXPECT_EQ(WEXITSTATUS(st) & 2, 0) << lb;
    int rewinds = 0;
    for (const std::string* l : {&la, &lb}) {
        SCOPED_TRACE(l == &la ? "host" : "guest");
        EXPECT_EQ(rb_count_of(*l, "FIRST CORE DIVERGE"), 0) << *l;
        EXPECT_EQ(rb_count_of(*l, "the match ends"), 0) << *l;
        EXPECT_EQ(rb_count_of(*l, "rb rewind audit"), 0) << *l;
        EXPECT_EQ(rb_count_of(*l, "psxmorvek: rb boot dig0 synced"), 1) << *l;
        rewinds += rb_count_of(*l, "psxmorvek: rb rewind late input tick=") +
                   rb_count_of(*l, "psxmorvek: rb guess wrong tick=");
    }
    EXPECT_GT(rewinds, 0) << "some guesses were wrong";
    expect_agree_after(la, lb, 0, kFrames / 64);
    if (!HasFailure()) fs::remove_all(root);
}

// The ticks an episode replays were heard the first time they ran: while
// the replay runs the match says it resimulates, so the host audio keeps
// their sound out of the output and each snapshot of a replayed tick is
// marked as one (an 'R' line of each seat's snapshot audit, below the live
// tip).
TEST(NetplayRbProcess, TicksAnEpisodeReplaysAreMarkedResimulated) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = rb_test_root("np_rb_resim");
    fs::remove_all(root);
    const int pa = free_udp_port(), pb = free_udp_port();
    RbSide a{root / "a", {}}, b{root / "b", {}};
    const std::string audit = "PSX_RB_SNAP_AUDIT=" + (root / "audit").string();
    fs::create_directories(root / "audit");
    start_side(a, 0, pa, pa, 420, {"MNET_SIM_LATENCY_MS=20", "PSX_RB_DET_SELFTEST=300", audit});
    start_side(b, 1, pb, pa, 420, {"MNET_SIM_LATENCY_MS=20", audit});
    EXPECT_EQ(rb_exit_of(a), 0) << a.log();
    EXPECT_EQ(rb_exit_of(b), 0) << b.log();
    std::map<long, std::string> live_of[2];  // each seat's last live snapshot line of a tick
    for (int slot = 0; slot < 2; ++slot) {
        SCOPED_TRACE(slot ? "guest" : "host");
        const std::string log = slot ? b.log() : a.log();
        EXPECT_EQ(rb_count_of(log, "psxmorvek: rb replay caught up sim="), 1) << log;
        std::ifstream in(root / "audit" / ("snap-audit-p" + std::to_string(slot) + ".txt"));
        std::string line;
        int replayed = 0, live = 0;
        long tip = -1;
        while (std::getline(in, line)) {
            ASSERT_GE(line.size(), 3u) << line;
            const long tick = std::stol(line.substr(2));
            if (line[0] == 'R') {
                // The last live tick's snapshot may be taken once the episode began.
                EXPECT_LE(tick, tip + 1) << "a replayed tick ran live before: " << line.substr(0, 16);
                replayed += tick < tip;
            } else {
                ASSERT_EQ(line[0], 'L') << line.substr(0, 16);
                ++live;
                tip = std::max(tip, tick);
                live_of[slot][tick] = line;
            }
        }
        EXPECT_GT(live, 10);
        EXPECT_GE(replayed, 10) << "the episode's replay took its snapshots";
    }
    // No pad is pressed, so no tick runs on a wrong guess: a tick both seats
    // snapshotted live holds the same machine, section by section.
    int both = 0;
    for (const auto& [tick, line] : live_of[0]) {
        const auto other = live_of[1].find(tick);
        if (other == live_of[1].end()) continue;
        ++both;
        EXPECT_EQ(line, other->second) << "tick " << tick;
    }
    EXPECT_GT(both, 10);
    expect_agree_after(a.log(), b.log(), 0, 5);
    if (!HasFailure()) fs::remove_all(root);
}

// The figures of each replay's span that a window showed: "rb present while
// resimulating: passes=.. held=.. new=.. catchup=.. rem_max=.. ticks=a..b".
struct ResimPresent {
    int passes, held, fresh, catchup, rem_max, first, last;
};
std::vector<ResimPresent> resim_presents(const std::string& log) {
    std::vector<ResimPresent> out;
    const std::regex line(
        "psxmorvek: rb present while resimulating: passes=(\\d+) held=(\\d+) new=(\\d+) catchup=(\\d+) "
        "rem_max=(\\d+) ticks=(\\d+)\\.\\.(\\d+)\n");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) {
        ResimPresent r{};
        int* f[] = {&r.passes, &r.held, &r.fresh, &r.catchup, &r.rem_max, &r.first, &r.last};
        for (int i = 0; i < 7; ++i) *f[i] = std::stoi((*it)[i + 1].str());
        out.push_back(r);
    }
    return out;
}

// Two windowed kestravo under Xvfb in a rollback match, from a script that
// starts side a and side b in their folders and echoes each one's exit.
struct WindowedPair {
    bool ended = false;  // the script ran to its end and both sides exited 0
    std::string out, la, lb;
};
WindowedPair play_windowed(const fs::path& root, const std::string& script, const std::vector<std::string>& more) {
    std::ofstream(root / "run.sh") << script;
    // The windows draw at the console's own scale: these cases read what the
    // windows held and presented, not the picture, and on the CPU rasteriser
    // a scale nobody named climbs to what the frame budget holds.
    std::vector<std::string> env = {"HOME=" + root.string(), "PATH=/usr/bin:/bin", "PSX_NET_LIVENESS_MS=5000",
                                    "PSX_NET_MODE=rb", "PSX_INTERNAL_RESOLUTION=native"};
    env.insert(env.end(), more.begin(), more.end());
    kvtest::KestravoProcess x;
    x.start({"/usr/bin/xvfb-run", "-a", "/bin/bash", (root / "run.sh").string()}, env, root, root / "out.log");
    // Paced at the console's rate and rewinding, the pair runs a few frames
    // a second on a loaded host, and a sanitized build slower still: up to
    // 280 s for the exit (the case's ctest limit is five times the usual).
    const int st = x.signal_and_reap(0, 28000);
    WindowedPair r;
    r.out = kvtest::file_bytes(root / "out.log");
    r.la = kvtest::file_bytes(root / "a" / "run.log");
    r.lb = kvtest::file_bytes(root / "b" / "run.log");
    r.ended = st >= 0 && WIFEXITED(st);
    EXPECT_TRUE(r.ended) << r.out << r.la << r.lb;
    EXPECT_NE(r.out.find("a=0"), std::string::npos) << r.out << r.la;
    EXPECT_NE(r.out.find("b=0"), std::string::npos) << r.out << r.lb;
    return r;
}

// Two windowed machines under Xvfb, the host rewinding itself at its tick
// 300 (PSX_RB_DET_SELFTEST): while the episode replays, each window holds
// the last frame it showed instead of the ticks run again (asking for the
// confirmed ticks still to run each pass; the load's own front-end hold
// among them), and shows the replay's first
// tick past them. A replay of fewer than 25 confirmed ticks shows no live
// catch-up frame. What the SPU renders for the ticks run again stays out of
// the output, and the machines still agree.
TEST(NetplayRbProcess, AWindowHoldsItsLastFrameWhileAnEpisodeReplays) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    if (access("/usr/bin/xvfb-run", X_OK) != 0) GTEST_SKIP() << "xvfb-run is not installed";
    const fs::path root = rb_test_root("np_rb_window_hold");
    fs::remove_all(root);
    for (const char* side : {"a", "b"}) fs::create_directories(root / side / "cards");
    const int pa = free_udp_port(), pb = free_udp_port();
    const std::string build = KV_BINARY_DIR;
    const std::string media =
        std::string(" '") + KV_KESTRAVO_BIN + "' --no-launcher --bios '" + build + "/fixtures/bootrom.rom' --disc '" +
        build + "/demo_disc/kestravo_demo.cue' --memcard-dir cards --exit-at-frame 420 --netplay --net-session-id 1";
    const std::string script = "(cd a && PSX_RB_DET_SELFTEST=300" + media + " --net-slot 0 --net-bind " +
                               rb_endpoint(pa) + " > run.log 2>&1) & a=$!\n(cd b &&" + media +
                               " --net-slot 1 --net-bind " + rb_endpoint(pb) + " --net-peer " + rb_endpoint(pa) +
                               " > run.log 2>&1) & b=$!\nwait $a; echo a=$?; wait $b; echo b=$?\n";
    const WindowedPair run = play_windowed(root, script, {"MNET_SIM_LATENCY_MS=20"});
    ASSERT_TRUE(run.ended);
    const std::string &la = run.la, &lb = run.lb;
    for (int slot = 0; slot < 2; ++slot) {
        SCOPED_TRACE(slot ? "guest" : "host");
        const std::string& log = slot ? lb : la;
        EXPECT_EQ(rb_count_of(log, "psxmorvek: rb replay caught up sim="), 1) << log;
        // The replay ran again the ticks from its load up to where this side stood.
        const std::regex rows("psxmorvek: rb replay rows (\\d+)\\.\\.(\\d+) on admitted pads");
        const std::string from = first_match(log, rows), to = first_match(log, rows, 2);
        ASSERT_FALSE(from.empty()) << log;
        const int again = std::stoi(to) - std::stoi(from) + 1;
        EXPECT_GE(again, 8) << log;
        const std::vector<ResimPresent> spans = resim_presents(log);
        ASSERT_FALSE(spans.empty()) << log;
        int held = 0, passes = 0;
        for (const ResimPresent& r : spans) {
            held += r.held;
            passes += r.passes;
            EXPECT_EQ(r.passes, r.held + r.fresh + r.catchup);
            EXPECT_EQ(r.catchup, 0) << "fewer than 25 confirmed ticks to go";
            EXPECT_LE(r.rem_max, 24);
        }
        // Every tick run again was held (its load's own frame ends inside the
        // load's pass, so the count may lack one), none of them presented.
        EXPECT_GE(held, again - 1) << log;
        EXPECT_LE(held, passes);
        EXPECT_EQ(log.find("present=live"), std::string::npos) << log;
        // The episode's load reached the front end, which held the presents
        // after it: two, or six over movie media.
        const std::regex after_load(
            "psxmorvek: rb present held after snapshot loads: loads=(\\d+) held=(\\d+) media=([01])\n");
        const std::string loads = first_match(log, after_load), held_after = first_match(log, after_load, 2);
        ASSERT_FALSE(loads.empty()) << log;
        EXPECT_GE(std::stoi(loads), 1);
        EXPECT_EQ(std::stoi(held_after), first_match(log, after_load, 3) == "1" ? 6 : 2) << log;
        // Audio rendered for those ticks never reached the output.
        const std::string kept = first_match(
            log, std::regex("psxmorvek: audio: (\\d+) frames rendered for ticks run again kept out of the output\n"));
        ASSERT_FALSE(kept.empty()) << log;
        EXPECT_GE(std::stoll(kept), 600LL * (again - 1)) << log;
        EXPECT_LE(std::stoll(kept), 800LL * (again + 2)) << log;
    }
    EXPECT_EQ(rb_count_of(la, "FIRST CORE DIVERGE"), 0) << la;
    expect_agree_after(la, lb, 0, 5);
    if (!HasFailure()) fs::remove_all(root);
}

// A wrong guess that opens no episode (PSX_NET_RB_GUESS_REWIND, as a begin
// the movie windows or a cooldown refuse) rewinds that side alone: its
// window holds the ticks the rewind runs again as an episode's replay does,
// instead of showing them a second time.
TEST(NetplayRbProcess, AWindowHoldsTheTicksARewindOfOneSideAloneRunsAgain) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    if (access("/usr/bin/xvfb-run", X_OK) != 0) GTEST_SKIP() << "xvfb-run is not installed";
    const fs::path root = rb_test_root("np_rb_window_rewind");
    fs::remove_all(root);
    const int pa = free_udp_port(), pb = free_udp_port();
    const std::string build = KV_BINARY_DIR;
    std::string script;
    for (int side = 0; side < 2; ++side) {
        const std::string name = side ? "b" : "a";
        fs::create_directories(root / name / "cards");
        // Cross changes every three frames (four on the guest): guesses go wrong.
        std::ofstream press(root / name / "press.txt");
        for (int f = 300, down = 1; f < 560; f += 3 + side, down = 1 - down)
            press << f << (down ? " 1:CROSS\n" : " 1:NONE\n");
        script += "(cd " + name + " && '" + KV_KESTRAVO_BIN + "' --no-launcher --bios '" + build +
                  "/fixtures/bootrom.rom' --disc '" + build +
                  "/demo_disc/kestravo_demo.cue' --memcard-dir cards --input-script press.txt --exit-at-frame 600 "
                  "--netplay --net-session-id 1 --net-slot " +
                  std::to_string(side) + " --net-bind " + rb_endpoint(side ? pb : pa) +
                  (side ? " --net-peer " + rb_endpoint(pa) : std::string()) + " > run.log 2>&1) & " + name + "=$!\n";
    }
    script += "wait $a; echo a=$?; wait $b; echo b=$?\n";
    // No input delay, and none added: each row leaves as its tick runs and
    // comes over the 40 ms link after the peer's tick, so ticks run on
    // guesses however fast the machines run, and those at Cross's changes go
    // wrong. At 2 ticks a loaded host's slow ticks (about 70 ms) cover the
    // link and no row comes late; left to the automatic delay it grows to 5
    // over the boot, after which only the two machines' phase makes a row
    // late.
    const WindowedPair run = play_windowed(root, script,
                                           {"MNET_SIM_LATENCY_MS=40", "PSX_NET_RB_GUESS_REWIND=1", "PSX_NET_DELAY=0",
                                            "MBE_RB_AUTO_DELAY=0", "MBE_RB_ADAPT_DELAY=0"});
    ASSERT_TRUE(run.ended);
    const std::string &la = run.la, &lb = run.lb;
    const std::regex rewind(
        "psxmorvek: rb rewind late input tick=\\d+ slot=\\d guessed=[0-9a-f]{4} came=[0-9a-f]{4} "
        "load=(\\d+) tip=(\\d+)\n");
    int rewinds = 0;
    for (int slot = 0; slot < 2; ++slot) {
        SCOPED_TRACE(slot ? "guest" : "host");
        const std::string& log = slot ? lb : la;
        EXPECT_EQ(rb_count_of(log, "psxmorvek: rb guess wrong tick="), 0) << log;
        int again = 0, n = 0;
        for (std::sregex_iterator it(log.begin(), log.end(), rewind), end; it != end; ++it, ++n)
            again += std::stoi((*it)[2].str()) - std::stoi((*it)[1].str()) - 1;
        rewinds += n;
        int held = 0, passes = 0;
        for (const ResimPresent& r : resim_presents(log)) {
            held += r.held;
            passes += r.passes;
            EXPECT_EQ(r.passes, r.held + r.fresh + r.catchup);
            EXPECT_EQ(r.catchup, 0);
        }
        // Every tick a rewind ran again was held: its load's own frame ends
        // inside the load's pass, and the last tick it ran again may reach
        // the window in the pass that finds this side back where it stood,
        // so each rewind may lack two.
        EXPECT_GE(held, again - 2 * n) << log;
        EXPECT_LE(held, passes);
        EXPECT_EQ(log.find("present=live"), std::string::npos) << log;
        EXPECT_EQ(rb_count_of(log, "the match ends"), 0) << log;
    }
    EXPECT_GT(rewinds, 0) << la << lb;
    EXPECT_EQ(rb_count_of(la, "FIRST CORE DIVERGE"), 0) << la;
    expect_agree_after(la, lb, 0, 5);
    if (!HasFailure()) fs::remove_all(root);
}

// Each tick's last snapshot line a side wrote, live (L) or replayed (R).
struct AuditLines {
    std::map<long, std::string> live, last;
    std::set<long> replayed;
};
AuditLines audit_lines(const fs::path& file) {
    AuditLines out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.size() < 3) continue;
        const long tick = std::stol(line.substr(2));
        if (line[0] == 'L') out.live[tick] = line;
        else out.replayed.insert(tick);
        out.last[tick] = line.substr(1);
    }
    return out;
}

// Only the emulation thread may touch guest state. Two windowed machines
// with an audio device (SDL's dummy driver, whose callback runs on a thread
// of its own) and the render thread asked for: the match leaves the render
// thread off, the audio thread only drains what the emulation thread
// rendered, and with the host rewinding itself at 300 both machines' images
// stay equal section by section at every tick both snapshotted live.
TEST(NetplayRbProcess, TheAudioThreadAndARenderThreadAskedForLeaveBothMachinesEqual) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    if (access("/usr/bin/xvfb-run", X_OK) != 0) GTEST_SKIP() << "xvfb-run is not installed";
    const fs::path root = rb_test_root("np_rb_threads");
    fs::remove_all(root);
    fs::create_directories(root / "audit");
    for (const char* side : {"a", "b"}) fs::create_directories(root / side / "cards");
    const int pa = free_udp_port(), pb = free_udp_port();
    const std::string build = KV_BINARY_DIR;
    const std::string media =
        std::string(" '") + KV_KESTRAVO_BIN + "' --no-launcher --bios '" + build + "/fixtures/bootrom.rom' --disc '" +
        build + "/demo_disc/kestravo_demo.cue' --memcard-dir cards --exit-at-frame 420 --netplay --net-session-id 1";
    const std::string script = "(cd a && PSX_RB_DET_SELFTEST=300" + media + " --net-slot 0 --net-bind " +
                               rb_endpoint(pa) + " > run.log 2>&1) & a=$!\n(cd b &&" + media +
                               " --net-slot 1 --net-bind " + rb_endpoint(pb) + " --net-peer " + rb_endpoint(pa) +
                               " > run.log 2>&1) & b=$!\nwait $a; echo a=$?; wait $b; echo b=$?\n";
    const WindowedPair run = play_windowed(root, script,
                                           {"MNET_SIM_LATENCY_MS=20", "SDL_AUDIODRIVER=dummy", "PSX_RENDER_THREAD=1",
                                            "PSX_RB_SNAP_AUDIT=" + (root / "audit").string()});
    ASSERT_TRUE(run.ended);
    for (const std::string* log : {&run.la, &run.lb}) {
        EXPECT_EQ(rb_count_of(*log, "psxmorvek: audio output on dummy\n"), 1) << *log;
        EXPECT_EQ(rb_count_of(*log,
                              "psxmorvek: render thread requested but not started (needs the OpenGL backend without "
                              "netplay, frame interpolation or a 24-bit display)\n"),
                  1)
            << *log;
        EXPECT_EQ(rb_count_of(*log, "FIRST CORE DIVERGE"), 0) << *log;
    }
    // The host's rewind at 300 commits once. On a loaded host the inputs
    // confirmed meanwhile may reach past its target: then hops of its chain
    // (each loading the tip the one before committed) commit after it.
    const std::regex commit("psxmorvek: rb episode commit epoch=\\d+ load=(\\d+) through=(\\d+) ");
    int commits = 0;
    long through = -1;
    for (std::sregex_iterator it(run.la.begin(), run.la.end(), commit), end; it != end; ++it, ++commits) {
        const long load = std::stol((*it)[1].str());
        if (commits == 0) EXPECT_LT(load, 300) << "the rewind's own episode commits first: " << run.la;
        else EXPECT_EQ(load, through) << "a commit after the rewind's is a hop of its chain: " << run.la;
        through = std::stol((*it)[2].str());
    }
    EXPECT_GE(commits, 1) << run.la;
    const auto a = audit_lines(root / "audit" / "snap-audit-p0.txt").live;
    const auto b = audit_lines(root / "audit" / "snap-audit-p1.txt").live;
    int both = 0;
    for (const auto& [tick, line] : a)
        if (const auto other = b.find(tick); other != b.end()) {
            ++both;
            if (line == other->second) continue;
            // The section that differs first, as each side wrote it.
            const std::string& o = other->second;
            size_t at = 0;
            while (at < line.size() && at < o.size() && line[at] == o[at]) ++at;
            const size_t from = line.rfind(' ', at) == std::string::npos ? 0 : line.rfind(' ', at);
            ADD_FAILURE() << "tick " << tick << ": host" << line.substr(from, 40) << " guest" << o.substr(from, 40);
            break;
        }
    EXPECT_GT(both, 10);
    expect_agree_after(run.la, run.lb, 0, 5);
    if (!HasFailure()) fs::remove_all(root);
}

// Matches as players meet them, at the length the link's faults need to show:
// both sides over a rough link (40 ms, 10 ms jitter, 5 % loss), Cross
// pressed and released on each through its debug server at irregular times,
// so guesses go wrong and open episodes. Episodes on both sides commit, and
// every one given up is followed by its realign; no tick parts, so both
// audit files' live snapshot lines and the digests said every 32nd tick
// agree, and the status has no desync and a resolved tick close behind the
// tick. With a byte of A's RAM written at tick 2,000 the machines part once
// (each side says so once); an episode loads an agreed snapshot below the
// fork and commits past it (or an abort's realign goes back below it), and
// the match agrees again past it. Each runs about a minute on a loaded
// machine, so they run with KV_LONG_MATCHES=1 (their ctest entry,
// LongMatches.long_pressed, sets it).
struct LongCase {
    const char* name;
    uint32_t ticks;  // the match runs past this tick
    uint32_t write_at;  // A's RAM is written once the match stands here (0: never)
};

class NetplayRbLongProcess : public testing::TestWithParam<LongCase> {};

TEST_P(NetplayRbLongProcess, BothSidesAgreeThroughAMatchOfPressesOverARoughLink) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    if (!std::getenv("KV_LONG_MATCHES"))
        GTEST_SKIP() << "a match of minutes: set KV_LONG_MATCHES=1 (LongMatches.long_pressed does)";
    const LongCase& c = GetParam();
    const fs::path root = rb_test_root("np_rb_long") / c.name;
    fs::remove_all(root);
    fs::create_directories(root / "audit");
    const int pa = free_udp_port(), pb = free_udp_port();
    RbSide a{root / "a", {}}, b{root / "b", {}};
    const std::vector<std::string> env = {"MNET_SIM_LATENCY_MS=40", "MNET_SIM_JITTER_MS=10", "MNET_SIM_LOSS_PCT=5",
                                          "PSX_RB_SNAP_AUDIT=" + (root / "audit").string()};
    // Replayed frames count against the frame limit: room for them, the
    // test ends the match once it stands past its tick.
    const int frames = int(c.ticks) * 2;
    start_side(a, 0, pa, pa, frames, env);
    start_side(b, 1, pb, pa, frames, env);
    ASSERT_TRUE(a.proc.reach_frame(60)) << a.log();
    // The presser stops however the test body ends.
    struct Pressing {
        std::atomic<bool> done{false}, paused{false};
        std::thread thread;
        void stop() {
            done = true;
            if (thread.joinable()) thread.join();
        }
        ~Pressing() { stop(); }
    } pressing;
    pressing.thread = press_cross(a, b, 90, pressing.done, &pressing.paused);
    const auto status = [&] {
        // A reply a loaded machine was late with is asked again.
        const nlohmann::json st =
            nlohmann::json::parse(a.proc.request(R"({"cmd":"netplay_status"})", 5000), nullptr, false);
        return st.is_object() ? st : nlohmann::json::object();
    };
    // Waits (up to about three times the paced time) until A's match stands at `tick`.
    const auto reach_tick = [&](uint32_t tick) {
        for (uint32_t i = 0; i < tick * 3 / 2; ++i) {
            const nlohmann::json st = status();
            if (st.value("tick", 0u) >= tick) return st;
            if (st.value("active", 1) == 0 && i > 100) break;  // the match ended
            usleep(33000);
        }
        return nlohmann::json::object();
    };
    uint32_t fork_from = 0;
    if (c.write_at) {
        // The pads rest from a while before the write until both sides saw
        // the fork: a replay of a wrong guess over the written tick would
        // undo the write before its digest was compared.
        reach_tick(c.write_at - 120);
        pressing.paused = true;
        const nlohmann::json at = reach_tick(c.write_at);
        fork_from = at.value("tick", 0u);
        const nlohmann::json got = a.proc.ask(std::string(R"({"cmd":"read_ram","addr":"0x801FFF00","len":1})"));
        ASSERT_TRUE(fork_from && got.is_object() && got.value("ok", false)) << at.dump() << got.dump();
        const int old = std::stoi(got.value("hex", std::string("00")), nullptr, 16);
        const nlohmann::json w =
            a.proc.ask(nlohmann::json{{"cmd", "write_ram"}, {"addr", "0x801FFF00"}, {"val", old ^ 0x5A}});
        ASSERT_TRUE(w.is_object() && w.value("ok", false)) << w.dump();
        for (int i = 0; i < 3000 && (rb_count_of(a.log(), "FIRST CORE DIVERGE") == 0 ||
                                     rb_count_of(b.log(), "FIRST CORE DIVERGE") == 0);
             ++i)
            usleep(10000);
        pressing.paused = false;
    }
    nlohmann::json st = reach_tick(c.ticks);
    // A side slowed by load may leave the other's resolved tick behind for
    // a moment (its commits come late): it closes up within a few seconds.
    const uint32_t first_resolved = st.value("resolved_through", 0u), first_tick = st.value("tick", 0u);
    for (int i = 0; i < 100 && st.value("tick", 0u) > st.value("resolved_through", 0u) + 64; ++i) {
        usleep(50000);
        if (const nlohmann::json again = status(); again.contains("tick")) st = again;
    }
    pressing.stop();
    a.proc.quit_and_reap();
    b.proc.quit_and_reap();
    const std::string la = a.log(), lb = b.log();
    ASSERT_FALSE(st.empty()) << la;
    EXPECT_EQ(st.value("desync", 1), 0) << st.dump();
    EXPECT_EQ(st.value("rollback", 0), 1) << st.dump();
    EXPECT_LE(st.value("tick", 0u), st.value("resolved_through", 0u) + 64)
        << st.dump() << " (first asked at tick " << first_tick << ": resolved through " << first_resolved << ")";
    // Each side finds the fork at the first tick whose peer digest it
    // compared: the written tick, or a later one when a lost commit was
    // passed over.
    const std::regex diverge("rb FIRST CORE DIVERGE sim=(\\d+) ");
    uint32_t fork = 0;
    for (const std::string* l : {&la, &lb}) {
        SCOPED_TRACE(l == &la ? "host" : "guest");
        EXPECT_EQ(rb_count_of(*l, "the match ends"), 0) << *l;
        EXPECT_EQ(rb_count_of(*l, "FIRST CORE DIVERGE"), c.write_at ? 1 : 0) << *l;
        if (const std::string t = first_match(*l, diverge); !t.empty()) {
            EXPECT_GE(std::stoul(t) + 3, fork_from) << "the write came at tick " << fork_from;
            EXPECT_LE(std::stoul(t), fork_from + 32) << *l;
            if (!fork || std::stoul(t) < fork) fork = std::stoul(t);
        }
        // Episodes, begun or followed: at least one commits (a tip hold's
        // commit names no epoch; a chain's hop may go live instead), and
        // every episode given up unproven is followed by its realign (or
        // its guess rewinding this side alone) before the next begins. A
        // begin given up for a joint retry is begun again at once, so it
        // ends in neither (a loaded host's follower refuses many loads).
        const int episodes =
            rb_count_of(*l, "psxmorvek: rb begin epoch=") + rb_count_of(*l, "psxmorvek: rb follow epoch=");
        EXPECT_GT(episodes, 0) << *l;
        const int commits = rb_count_of(*l, "psxmorvek: rb episode commit ") + rb_count_of(*l, " → Live");
        EXPECT_GT(commits, 0) << *l;
        const int retried = rb_count_of(*l, "psxmorvek: rb episode ABORT — joint retained-snapshot retry\n");
        EXPECT_GE(commits + aborts(*l), episodes - retried - 1) << *l;
        const std::regex ended("psxmorvek: rb episode ABORT — ([^\n]*)\n");
        for (std::sregex_iterator it(l->begin(), l->end(), ended), end; it != end; ++it) {
            // Begun again at once, or the peer's episode followed instead: no realign.
            if ((*it)[1].str() == "joint retained-snapshot retry" ||
                (*it)[1].str() == "tie-break yield (dual initiation)")
                continue;
            const size_t at = size_t(it->position());
            size_t next =
                std::min(l->find("psxmorvek: rb begin epoch=", at), l->find("psxmorvek: rb follow epoch=", at));
            size_t realigned = std::string::npos;
            for (const char* r :
                 {"psxmorvek: rb realign queued tick=", "psxmorvek: rb realign at the live tip=",
                  "psxmorvek: rb realign skipped after abort", "psxmorvek: rb guess episode ended unloaded"})
                realigned = std::min(realigned, l->find(r, at));
            EXPECT_LT(realigned, next) << (*it)[0].str() << " has no realign";
            if (realigned == std::string::npos) break;
        }
    }
    uint32_t repaired_through = 0;
    if (c.write_at) {
        ASSERT_NE(fork, 0u) << la;
        // An episode loads an agreed snapshot below the fork and commits
        // past it (by the peer's POST or at a tip hold), or an abort's
        // realign goes back below it.
        const std::regex begin("psxmorvek: rb begin epoch=\\d+ mismatch=\\d+ load=(\\d+) target=(\\d+) ");
        const std::regex commit("psxmorvek: rb episode commit (epoch=\\d+ load=\\d+ )?through=(\\d+)[ \n]");
        for (std::sregex_iterator it(la.begin(), la.end(), begin), end; it != end && !repaired_through; ++it) {
            if (std::stoul((*it)[1].str()) >= fork || std::stoul((*it)[2].str()) < fork) continue;
            std::smatch m;
            const std::string after = la.substr(size_t(it->position()));
            if (std::regex_search(after, m, commit) && std::stoul(m[2].str()) >= fork)
                repaired_through = std::stoul(m[2].str());
        }
        const std::regex back(
            "psxmorvek: rb realign queued tick=(\\d+) \\(after abort: [^)]*\\) ticks \\d+\\.\\.(\\d+) ");
        for (std::sregex_iterator it(la.begin(), la.end(), back), end; it != end && !repaired_through; ++it)
            if (std::stoul((*it)[1].str()) < fork && std::stoul((*it)[2].str()) >= fork)
                repaired_through = std::stoul((*it)[2].str());
        EXPECT_NE(repaired_through, 0u) << la;
        // The fork stands its 16 ticks before the host begins its episode
        // (at the tick the host found it, the sides' first tick or just past).
        const std::string hc = first_match(
            la,
            std::regex("psxmorvek: rb hc-fork recovery begin t=(\\d+) \\(persisted (1[6-9]|[2-9]\\d|\\d{3,}) ticks, "));
        ASSERT_FALSE(hc.empty()) << la;
        EXPECT_GE(std::stoul(hc), fork);
        EXPECT_LE(std::stoul(hc), fork + 32);
        EXPECT_GE(st.value("resolved_through", 0u), fork + 100) << st.dump();
    }
    // No tick parted (but the written one, whose episode ran it again):
    // the snapshots both sides took live hold the same machine, and so do
    // the digests said every 32nd tick (a replayed tick's last).
    const AuditLines pa_lines = audit_lines(root / "audit" / "snap-audit-p0.txt"),
                     pb_lines = audit_lines(root / "audit" / "snap-audit-p1.txt");
    int both = 0, last_both = 0;
    for (const auto& [tick, line] : pa_lines.live) {
        const auto other = pb_lines.live.find(tick);
        // A tick either side ran again may have run live on a wrong guess
        // (its last lines are compared below); A's live snapshots from the
        // write until the repair hold the write.
        if (other == pb_lines.live.end() || pa_lines.replayed.count(tick) || pb_lines.replayed.count(tick) ||
            (fork && tick >= long(fork) - 3 && tick <= long(repaired_through)))
            continue;
        ++both;
        EXPECT_EQ(line, other->second) << "live snapshot of tick " << tick;
    }
    for (const auto& [tick, line] : pa_lines.last) {
        const auto other = pb_lines.last.find(tick);
        if (other == pb_lines.last.end()) continue;
        ++last_both;
        EXPECT_EQ(line, other->second) << "last snapshot of tick " << tick;
    }
    EXPECT_GT(both, int(c.ticks) / 32);
    EXPECT_GT(last_both, int(c.ticks) / 32);
    const auto da = rb_digests(la), db = rb_digests(lb);
    int compared = 0;
    for (const auto& [tick, d] : da)
        if (db.count(tick)) {
            ++compared;
            EXPECT_EQ(tick % 32, 0) << tick;
            EXPECT_EQ(d, db.at(tick)) << "tick " << tick;
        }
    EXPECT_GE(compared, int(c.ticks) / 32 - 4);
    if (!HasFailure()) fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Cases, NetplayRbLongProcess,
                         testing::Values(LongCase{"presses_over_a_rough_link", 5000, 0},
                                         LongCase{"a_write_parts_the_machines_at_2000", 2200, 2000}),
                         [](const testing::TestParamInfo<LongCase>& i) { return std::string(i.param.name); });

}  // namespace
