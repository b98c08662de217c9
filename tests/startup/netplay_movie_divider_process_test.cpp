// Two windowed `kestravo` under Xvfb in a match on a disc whose program
// plays a movie on the movie decoder with the display at 24-bit: each window
// presents one frame in two of the movie by default, one in three with
// PSX_NET_FMV_PRESENT_DIV=3 and every frame with 1, in a lockstep match and
// in a rollback one. The movie's end prints its figures.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>

#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

std::string endpoint(int port) { return "127.0.0.1:" + std::to_string(port); }

// The demo's host profiles, so the fixture title may be played online.
std::string netplay_section() {
    const std::string demo = read_text(fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.game.toml");
    const size_t at = demo.find("[netplay]");
    return at == std::string::npos ? std::string() : demo.substr(at);
}

constexpr uint32_t kMovieFrames = 240;

// One match: both sides' logs, the first found empty when the pair did not
// end (the failure said).
struct MatchRow {
    const char* divider_env;  // PSX_NET_FMV_PRESENT_DIV on both sides, null unset
    unsigned divider;
    int latency_ms;  // MNET_SIM_LATENCY_MS on both sides, 0 none
};
struct MovieMatch {
    const char* exe;  // the fixture program
    bool rollback;  // PSX_NET_MODE=rb
    uint32_t frames;  // --exit-at-frame
};

std::vector<std::string> play_match(const InstallTree& tree, const MovieMatch& match, const MatchRow& r,
                                    const std::string& name) {
    const std::string profiles = netplay_section();
    if (profiles.empty()) {
        ADD_FAILURE() << "the demo's title has no netplay section";
        return {};
    }
    const fs::path dir = tree.root / name;
    for (const char* side : {"a", "b"}) fs::create_directories(dir / side / "cards");
    const std::vector<uint8_t> program = fixture_program(match.exe, kMovieFrames);
    write_program_disc(dir, "disc.iso", program);
    const uint32_t entry = uint32_t(program[0x10]) | uint32_t(program[0x11]) << 8 | uint32_t(program[0x12]) << 16 |
                           uint32_t(program[0x13]) << 24;
    char head[512];
    std::snprintf(head, sizeof head,
                  "[game]\nname = \"Movie\"\nid = \"MOVIE-24\"\nplayers = 2\nexe = \"MAIN.EXE\"\n"
                  "load_address = \"80010000\"\nentry_pc = \"%08X\"\ntext_size = \"1000\"\n"
                  "stack_base = \"801FFFF0\"\ndiscs = [\"disc.iso\"]\n\n[recompiler]\nseeds = \"seeds.txt\"\n\n",
                  unsigned(entry));
    write_text(dir / "game.toml", head + profiles);
    const int pa = dbgtest::free_port(), pb = dbgtest::free_port();
    const std::string media = std::string(" '") + KV_KESTRAVO_BIN + "' --no-launcher --bios '" +
                              (tree.root / "bios.rom").string() + "' --disc '" + (dir / "disc.iso").string() +
                              "' --game '" + (dir / "game.toml").string() + "' --memcard-dir cards --exit-at-frame " +
                              std::to_string(match.frames) + " --netplay";
    const std::string script = "(cd a &&" + media + " --net-slot 0 --net-bind " + endpoint(pa) +
                               " > run.log 2>&1) & a=$!\n(cd b &&" + media + " --net-slot 1 --net-bind " +
                               endpoint(pb) + " --net-peer " + endpoint(pa) +
                               " > run.log 2>&1) & b=$!\nwait $a; echo a=$?; wait $b; echo b=$?\n";
    std::ofstream(dir / "run.sh") << script;
    std::vector<std::string> env = {"HOME=" + (tree.root / "home").string(), "PATH=/usr/bin:/bin",
                                    "PSX_NET_LIVENESS_MS=5000"};
    if (match.rollback) env.push_back("PSX_NET_MODE=rb");
    if (r.divider_env) env.push_back(std::string("PSX_NET_FMV_PRESENT_DIV=") + r.divider_env);
    if (r.latency_ms) env.push_back("MNET_SIM_LATENCY_MS=" + std::to_string(r.latency_ms));
    kvtest::KestravoProcess x;
    x.start({"/usr/bin/xvfb-run", "-a", "/bin/bash", (dir / "run.sh").string()}, env, dir, dir / "out.log");
    const int st = x.signal_and_reap(0, 6000);
    const std::string out = read_text(dir / "out.log");
    std::vector<std::string> logs = {read_text(dir / "a" / "run.log"), read_text(dir / "b" / "run.log")};
    EXPECT_TRUE(st >= 0 && WIFEXITED(st)) << out;
    EXPECT_NE(out.find("a=0"), std::string::npos) << out << logs[0];
    EXPECT_NE(out.find("b=0"), std::string::npos) << out << logs[1];
    return logs;
}

struct MoviePresents {
    unsigned passes = 0, skipped = 0, presented = 0, divider = 0;
};

// The movie's one line of its presents.
MoviePresents movie_presents(const std::string& log) {
    const std::regex line(
        "psxmorvek: netplay 24-bit movie presents: passes=(\\d+) skipped=(\\d+) presented=(\\d+) divider=(\\d+)\n");
    std::smatch m;
    MoviePresents p;
    if (!std::regex_search(log, m, line)) {
        ADD_FAILURE() << "no movie line\n" << log;
        return p;
    }
    EXPECT_FALSE(std::regex_search(m.suffix().first, log.cend(), line)) << "one movie, one line\n" << log;
    p.passes = unsigned(std::stoul(m[1]));
    p.skipped = unsigned(std::stoul(m[2]));
    p.presented = unsigned(std::stoul(m[3]));
    p.divider = unsigned(std::stoul(m[4]));
    return p;
}

// One frame of every divider: the first pass presents, then divider - 1
// are skipped; every pass the divider let through reached the window. The
// passes the console held (`held`) are none of the divider's.
void expect_one_of_every(const MoviePresents& p, unsigned divider, unsigned held) {
    EXPECT_EQ(p.divider, divider);
    // The movie's frames and at most the 8 after its last decode.
    EXPECT_GE(p.passes, kMovieFrames - held);
    EXPECT_LE(p.passes, kMovieFrames + 12 - held);
    EXPECT_EQ(p.skipped, p.passes - (p.passes + divider - 1) / divider);
    EXPECT_EQ(p.presented + p.skipped, p.passes);
}

TEST(NetplayMovieDividerProcess, AMatchsTwentyFourBitMoviePresentsOneFrameOfEveryDivider) {
    if (access("/usr/bin/xvfb-run", X_OK) != 0) GTEST_SKIP() << "xvfb-run is not installed";
    InstallTree tree;
    write_bios(tree.root, "bios.rom");
    const MatchRow rows[] = {{nullptr, 2, 0}, {"1", 1, 0}};
    for (const MatchRow& r : rows) {
        SCOPED_TRACE(r.divider_env ? r.divider_env : "unset");
        const std::vector<std::string> logs =
            play_match(tree, {"disc_mdec_movie24.exe", false, kMovieFrames + 90}, r, r.divider_env ? "div" : "default");
        for (size_t i = 0; i < logs.size(); ++i) {
            SCOPED_TRACE(i ? "b" : "a");
            EXPECT_NE(logs[i].find("psx_netplay: started transport=lan"), std::string::npos) << logs[i];
            expect_one_of_every(movie_presents(logs[i]), r.divider, 0);
        }
    }
}

std::map<uint32_t, std::string> live_digests(const std::string& log) {
    std::map<uint32_t, std::string> out;
    const std::regex line("psxmorvek: rb live dig local tick=(\\d+) (core=[0-9a-f]{8} av=[0-9a-f]{8})");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
        out[uint32_t(std::stoul((*it)[1].str()))] = (*it)[2].str();
    return out;
}

// In rollback mode a movie plays in lockstep (no guesses while it plays),
// settles after it and releases the lockstep once the cores agreed: the
// divider still presents one frame of every divider of the movie's ticks,
// the same on both sides, and the machines agree throughout. The movie
// disc's display leaves 24-bit at the movie's end, so the timeline reaches
// its release; its letterbox midway holds three presents, which take no
// turn of the divider (presented and skipped still add up to the passes).
constexpr unsigned kLetterboxHeld = 3;
TEST(NetplayMovieDividerProcess, ARollbackMatchsMoviePlaysThroughItsTimelineAtOneFrameOfEveryDivider) {
    if (access("/usr/bin/xvfb-run", X_OK) != 0) GTEST_SKIP() << "xvfb-run is not installed";
    InstallTree tree;
    write_bios(tree.root, "bios.rom");
    const MatchRow rows[] = {{nullptr, 2, 0}, {"3", 3, 20}};
    const std::regex settle("psxmorvek: rb FMV settle until sim=(\\d+) ");
    const std::regex release("psxmorvek: rb FMV lockstep RELEASE sim=(\\d+) ");
    for (const MatchRow& r : rows) {
        SCOPED_TRACE(std::to_string(r.latency_ms) + " ms");
        const std::vector<std::string> logs =
            play_match(tree, {"disc_mdec_movie24_ends.exe", true, 520}, r, "rb" + std::to_string(r.latency_ms));
        if (logs.size() != 2) continue;
        MoviePresents p[2];
        for (size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i ? "b" : "a");
            const std::string& log = logs[i];
            EXPECT_NE(log.find("psxmorvek: rb engine bound slot="), std::string::npos) << log;
            p[i] = movie_presents(log);
            expect_one_of_every(p[i], r.divider, kLetterboxHeld);
            // The timeline: no guesses while the movie plays, a settle window
            // past its end, the lockstep's release later.
            const size_t defer = log.find("psxmorvek: rb FMV rewind-defer ON (depth24/mdec; no invent)\n"),
                         movie = log.find("psxmorvek: netplay 24-bit movie presents:");
            std::smatch s, rel;
            ASSERT_TRUE(std::regex_search(log, s, settle)) << log;
            ASSERT_TRUE(std::regex_search(log, rel, release)) << log;
            EXPECT_LT(defer, movie) << log;
            EXPECT_LT(movie, size_t(s.position(0))) << log;
            EXPECT_LT(size_t(s.position(0)), size_t(rel.position(0))) << log;
            EXPECT_GT(std::stoul(rel[1]), std::stoul(s[1])) << log;
            EXPECT_EQ(log.find("FIRST CORE DIVERGE"), std::string::npos) << log;
            EXPECT_EQ(log.find("ABORT"), std::string::npos) << log;
        }
        // Both windows showed the same ticks of the movie.
        EXPECT_EQ(p[0].passes, p[1].passes);
        EXPECT_EQ(p[0].presented, p[1].presented);
        const auto da = live_digests(logs[0]), db = live_digests(logs[1]);
        int both = 0;
        for (const auto& [tick, d] : da) {
            const auto at = db.find(tick);
            if (at == db.end()) continue;
            ++both;
            EXPECT_EQ(d, at->second) << "tick " << tick;
        }
        EXPECT_GE(both, 12);
    }
}

}  // namespace
