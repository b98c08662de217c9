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
    const char* env_b = nullptr;  // one more NAME=value on the guest's side only
    const char* env_a = nullptr;  // and on the host's side only
    const char* env_both = nullptr;  // and one on both sides
    int delay = 0;  // PSX_NET_DELAY on both sides with the automatic delay off, 0 the default
    // The host stopped for 300 ms once it committed this tick (a multiple of
    // 32: its digest line), so the guest runs ahead by up to the delay; 0 never.
    uint32_t host_stop_at = 0;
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
                              std::to_string(match.frames) + " --netplay --net-session-id 1";
    const std::string guest_env = r.env_b ? std::string(" env '") + r.env_b + "'" : std::string();
    const std::string host_env = r.env_a ? std::string(" env '") + r.env_a + "'" : std::string();
    std::string stop;
    if (r.host_stop_at)
        stop = "until grep -q 'rb live dig local tick=" + std::to_string(r.host_stop_at) +
               " ' a/run.log; do kill -0 $a 2>/dev/null || break; sleep 0.005; done\nkill -STOP $a; sleep 0.3; kill "
               "-CONT $a\n";
    const std::string script = "(cd a && exec" + host_env + media + " --net-slot 0 --net-bind " + endpoint(pa) +
                               " > run.log 2>&1) & a=$!\n(cd b &&" + guest_env + media + " --net-slot 1 --net-bind " +
                               endpoint(pb) + " --net-peer " + endpoint(pa) + " > run.log 2>&1) & b=$!\n" + stop +
                               "wait $a; echo a=$?; wait $b; echo b=$?\n";
    std::ofstream(dir / "run.sh") << script;
    std::vector<std::string> env = {"HOME=" + (tree.root / "home").string(), "PATH=/usr/bin:/bin",
                                    "PSX_NET_LIVENESS_MS=5000"};
    if (match.rollback) env.push_back("PSX_NET_MODE=rb");
    if (r.divider_env) env.push_back(std::string("PSX_NET_FMV_PRESENT_DIV=") + r.divider_env);
    if (r.latency_ms) env.push_back("MNET_SIM_LATENCY_MS=" + std::to_string(r.latency_ms));
    if (r.env_both) env.push_back(r.env_both);
    if (r.delay) {
        env.push_back("PSX_NET_DELAY=" + std::to_string(r.delay));
        env.push_back("MBE_RB_AUTO_DELAY=0");
    }
    kvtest::KestravoProcess x;
    x.start({"/usr/bin/xvfb-run", "-a", "/bin/bash", (dir / "run.sh").string()}, env, dir, dir / "out.log");
    // Up to 280 s: the cases of several matches run under a long ctest limit.
    const int st = x.signal_and_reap(0, 28000);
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

int count_divider_lines(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A core fork planted inside a rollback match's movie on the guest's side:
// no episode opens while the movie plays, and its end forgets the movie's
// digests, so the fork is taken up at the first tick after it that still
// differs and healed there by the host's key frame (the guest's state
// differs, so the image travels). Planted twice over the same byte, the
// fork closes by itself inside the movie, and the cores agreeing after it
// close the divergence. Either way the match plays on to its end and the
// sides agree after it. With media key frames off the closing fork plays on
// the same way, but one that stands after the movie has no heal: both sides
// end the match there, with its line, at once.
//
// A fork after the movie's end: in the settle window (the movie ends at
// 263, settle until 287: the movie's first sector waits for the far seek
// from the disc's start) and in the lockstep window before its release
// (443) the host's key frame heals it the same way; in the unlock grace past
// the release (until 507) no key frame is asked and the begin refuses every
// episode, so the episode waits for the grace's end, which a fork late in
// it lives to see (the ring still holds a tick before it), while one early
// in it has lost every snapshot before it by then: the host ends the match
// there, saying why, and its BYE tells the guest, which ends its side for
// that reason with the host's tick. With media key frames off
// one in the lockstep window meets the same end (the window cannot release
// while the fork stands), and one inside the movie's span ends at once (no
// episode may touch it).
enum class ForkEnd { kHealed, kClosed, kMovieEnded, kEpisodeAfterWindow, kRingLost, kInSpan };
struct MovieFork {
    const char* ticks;  // PSX_NET_FORCE_DESYNC_TICK on one side
    ForkEnd end;
    bool on_host = false;  // planted on the host (its image, forked, is the one the heal sends)
    bool media_kf = true;  // PSX_NET_FMV_MEDIA_KF=0 on both sides when false
    uint32_t frames = 560;
    int delay = 0;  // a fixed input delay on both sides, 0 the default
    uint32_t host_stop_at = 0;  // the host stopped a while after this tick (MatchRow's)
};
void expect_fork_rows(std::initializer_list<MovieFork> rows) {
    InstallTree tree;
    write_bios(tree.root, "bios.rom");
    using E = ForkEnd;
    const std::regex settle("psxmorvek: rb FMV settle until sim=(\\d+) ");
    const std::regex release("psxmorvek: rb FMV lockstep RELEASE sim=(\\d+) ");
    const std::regex frames("psxmorvek runtime: (\\d+) frame\\(s\\)\n");
    for (const MovieFork& f : rows) {
        SCOPED_TRACE(std::string(f.ticks) + (f.on_host ? " on the host" : " on the guest") +
                     (f.media_kf ? "" : ", media key frames off"));
        const uint32_t planted_at = uint32_t(std::stoul(f.ticks));
        const bool in_movie = planted_at < 263;
        const std::string planted = std::string("PSX_NET_FORCE_DESYNC_TICK=") + f.ticks;
        const std::string at = std::to_string(planted_at);
        MatchRow row{nullptr, 2, 0};
        (f.on_host ? row.env_a : row.env_b) = planted.c_str();
        if (!f.media_kf) row.env_both = "PSX_NET_FMV_MEDIA_KF=0";
        row.delay = f.delay;
        row.host_stop_at = f.host_stop_at;
        const bool ended = f.end == E::kMovieEnded || f.end == E::kRingLost || f.end == E::kInSpan;
        const std::vector<std::string> logs =
            play_match(tree, {"disc_mdec_movie24_ends.exe", true, f.frames}, row,
                       std::string(f.ticks) + "_" + std::to_string(int(f.end)) + (f.on_host ? "_host" : "") +
                           (f.media_kf ? "" : "_off") + (f.delay ? "_d" + std::to_string(f.delay) : ""));
        if (logs.size() != 2) continue;
        uint32_t movie_end = 0, load = 0, fork = planted_at;
        int left = 0;
        for (size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i ? "b" : "a");
            const std::string& log = logs[i];
            // A fork after the movie is the host's to end: its BYE tells the
            // guest why, and the guest ends its side for that reason. Inside
            // it each side ends by its own check, unless the other's BYE came
            // first.
            const bool host_ends = ended && f.end != E::kMovieEnded;
            const bool saw_leave = f.end == E::kMovieEnded && count_divider_lines(log, "the match ends") == 0;
            const bool told = (host_ends && i) || saw_leave;
            left += saw_leave;
            const bool says = ended && !told;
            EXPECT_EQ(count_divider_lines(log, "the match ends"), says ? 1 : 0) << log << "\nthe other side:\n"
                                                                                << logs[1 - i];
            EXPECT_EQ(count_divider_lines(log, " ended the match for a divergence at tick "), told ? 1 : 0) << log;
            if (told) {
                // The tick the other side found its divergence at.
                std::smatch d;
                const std::string& other = logs[1 - i];
                ASSERT_TRUE(std::regex_search(other, d, std::regex("rb FIRST CORE DIVERGE sim=(\\d+) "))) << other;
                EXPECT_EQ(count_divider_lines(log, std::string("psxmorvek: netplay the ") + (i ? "host" : "guest") +
                                                       " ended the match for a divergence at tick " + d[1].str() +
                                                       " that it could not heal\n"),
                          1)
                    << log;
                EXPECT_EQ(log.find("the peer left"), std::string::npos) << log;
            }
            // A side left behind (a host stopped a while, or one a heal's
            // replay slowed) sees the other reach its last frame and leave.
            const bool behind = !ended &&
                                log.find("psxmorvek: run ends: netplay_peer_disconnect\n") != std::string::npos &&
                                logs[1 - i].find("psxmorvek: run ends: capture-complete") != std::string::npos;
            EXPECT_NE(log.find(ended ? "psxmorvek: The match ended: the players' games no longer agree (their frames "
                                       "differ).\npsxmorvek: run ends: netplay_desync\n"
                               : behind ? "psxmorvek: run ends: netplay_peer_disconnect\n"
                                        : "psxmorvek: run ends: capture-complete"),
                      std::string::npos)
                << log;
            EXPECT_EQ(count_divider_lines(log, "rb FIRST CORE DIVERGE sim=" + (in_movie ? std::string() : at + " ")), 1)
                << log;
            if (in_movie)
                EXPECT_EQ(count_divider_lines(
                              log, f.media_kf ? "psxmorvek: rb fork t=150 inside a movie: its heal waits for the "
                                                "movie's end\n"
                                              : "psxmorvek: rb fork t=150 inside a movie: it waits for the "
                                                "movie's end (media key frames off: only cores that agree after "
                                                "it close it)\n"),
                          1)
                    << log;
            else EXPECT_EQ(log.find("inside a movie"), std::string::npos) << log;
            EXPECT_EQ(log.find("ABORT"), std::string::npos) << log;
            if (saw_leave) continue;
            std::smatch s, st, n;
            ASSERT_TRUE(std::regex_search(log, s, settle)) << log;
            ASSERT_TRUE(std::regex_search(log, n, frames)) << log;
            movie_end = uint32_t(std::stoul(s[1])) - 24;
            const size_t wait = log.find("psxmorvek: rb fork t=" + at +
                                         " inside the movie's lockstep window: its episode waits for "
                                         "the window's end\n");
            EXPECT_EQ(wait != std::string::npos, !i && (f.end == E::kRingLost || f.end == E::kEpisodeAfterWindow))
                << log;
            if (f.end == E::kClosed) {
                EXPECT_TRUE(std::regex_search(log, std::regex("psxmorvek: rb fork t=150 inside a movie closed: the "
                                                              "cores agree on (\\d+)\\.\\.(\\d+) after it\n")))
                    << log;
            }
            if (f.end == E::kClosed || f.end == E::kRingLost || f.end == E::kInSpan || f.end == E::kMovieEnded) {
                EXPECT_EQ(log.find("rb begin epoch="), std::string::npos) << log;
                EXPECT_EQ(log.find("rb follow epoch="), std::string::npos) << log;
            }
            if (host_ends) {
                // No episode can take it: the host's line, right before the match's end.
                const std::string why = f.end == E::kInSpan
                                            ? "psxmorvek: rb fork t=" + at +
                                                  " lies in the movie's span: no episode may touch it with media key "
                                                  "frames off (PSX_NET_FMV_MEDIA_KF=0)\n"
                                            : "psxmorvek: rb fork t=" + at +
                                                  " has no episode: the movie's lockstep window refused one until the "
                                                  "snapshots before it left the ring (oldest=" +
                                                  at + ")\n";
                const size_t line = log.find(why + "psxmorvek: rb no episode for the divergence; the match ends\n");
                EXPECT_EQ(line != std::string::npos, !i) << log;
                if (wait != std::string::npos) { EXPECT_LT(wait, line) << log; }
                // Within the ring's reach of the fork (40 ticks), or at once.
                EXPECT_LE(std::stoul(n[1]), planted_at + (f.end == E::kInSpan ? 8 : 48)) << log;
                continue;
            }
            if (f.end == E::kClosed) continue;
            if (in_movie) {
                // Taken up past the movie's end, where the ring holds snapshots
                // (the guest may follow the host's heal before it sees the fork
                // there itself).
                const bool said = std::regex_search(
                    log, st, std::regex("psxmorvek: rb fork t=150 inside a movie stands at t=(\\d+) after it"));
                if (!i || f.end == E::kMovieEnded || said) {
                    ASSERT_TRUE(said) << log;
                    if (i) { EXPECT_EQ(uint32_t(std::stoul(st[1])), fork) << log; }
                    fork = uint32_t(std::stoul(st[1]));
                    EXPECT_GT(fork, movie_end) << log;
                    EXPECT_LT(size_t(s.position(0)), size_t(st.position(0))) << log;
                }
            }
            if (f.end == E::kMovieEnded) {
                // No heal: the line right after the fork's, no episode, and the
                // run ends within a few ticks of it.
                const size_t line = log.find(
                    "psxmorvek: rb fork t=150 inside a movie has no heal with media key frames off "
                    "(PSX_NET_FMV_MEDIA_KF=0): the snapshots after it are parted too\n"
                    "psxmorvek: rb no episode for the divergence; the match ends\n");
                EXPECT_NE(line, std::string::npos) << log;
                EXPECT_GT(line, size_t(st.position(0))) << log;
                EXPECT_LE(std::stoul(n[1]), fork + 8) << log;
                continue;
            }
            const bool after_window = f.end == E::kEpisodeAfterWindow;
            const std::regex begun(std::string("psxmorvek: rb ") + (i ? "follow" : "begin") +
                                   " epoch=8 mismatch=" + std::to_string(fork) +
                                   " load=(\\d+) target=(\\d+) .*media_kf=" + (after_window ? "0" : "1"));
            std::smatch b;
            ASSERT_TRUE(std::regex_search(log, b, begun)) << log;
            if (!i) load = uint32_t(std::stoul(b[1]));
            if (after_window) {
                // A plain episode, once the grace past the release is over.
                std::smatch rel;
                ASSERT_TRUE(std::regex_search(log, rel, release)) << log;
                if (!i) {
                    EXPECT_LT(size_t(rel.position(0)), wait) << log;
                    EXPECT_LT(wait, size_t(b.position(0))) << log;
                }
                EXPECT_GE(std::stoul(b[2]), std::stoul(rel[1]) + 64) << log;
            } else {
                EXPECT_EQ(b[1], b[2]) << "apply-only\n" << log;
                if (!i) {
                    EXPECT_LT(load, fork);
                    EXPECT_NE(log.find("psxmorvek: rb hc-fork recovery begin t=" + std::to_string(fork) + " "),
                              std::string::npos)
                        << log;
                }
                // A fork inside the movie parted the load's image too, so it
                // travels; one after it left the load's alike on both sides.
                const std::string l = std::to_string(load);
                if (!in_movie && i)
                    EXPECT_TRUE(std::regex_search(log, std::regex("psxmorvek: rb MEDIA-KF probe answer load=" + l +
                                                                  " bytes=\\d+ crc=[0-9a-f]{8} match=1\n")))
                        << log;
                else
                    EXPECT_EQ(count_divider_lines(
                                  log, !in_movie ? "psxmorvek: rb MEDIA-KF hash match load=" + l + " "
                                                 : (i ? "psxmorvek: rb MEDIA-KF installed load=" + l + " "
                                                      : "psxmorvek: rb MEDIA-KF transfer done load=" + l + " ")),
                              1)
                        << log;
            }
            EXPECT_EQ(count_divider_lines(
                          log, "psxmorvek: rb episode baseline proven epoch=8 load=" + std::to_string(load) + "\n"),
                      1)
                << log;
        }
        // The fork was real inside the movie, and the sides agree after it
        // unless the match ended there.
        const auto da = live_digests(logs[0]), db = live_digests(logs[1]);
        int parted = 0, after = 0;
        for (const auto& [tick, d] : da) {
            const auto other = db.find(tick);
            if (other == db.end()) continue;
            if (tick > 150 && tick < movie_end && d != other->second) ++parted;
            if (ended || tick <= std::max({movie_end, load, planted_at}) + 32) continue;
            ++after;
            EXPECT_EQ(d, other->second) << "tick " << tick;
        }
        EXPECT_LE(left, 1);
        if (in_movie) { EXPECT_GT(parted, 0) << logs[0]; }
        if (!ended) { EXPECT_GE(after, in_movie ? 6 : 3); }
    }
}

TEST(NetplayMovieDividerProcess, AForkInsideARollbackMatchsMovieIsHealedAfterItByTheHostsKeyFrame) {
    if (access("/usr/bin/xvfb-run", X_OK) != 0) GTEST_SKIP() << "xvfb-run is not installed";
    expect_fork_rows({{"150", ForkEnd::kHealed}, {"150,200", ForkEnd::kClosed}, {"150", ForkEnd::kHealed, true}});
}

// The host stopped near the movie's end with a delay of 6: the guest runs
// ahead and its digests past the movie reach the host before the host's
// movie ends, which forgets the digests its check held. The fork is still
// taken up at the first tick after the movie and healed there.
TEST(NetplayMovieDividerProcess, AForkInsideAMovieIsHealedWhenThePeersDigestsPastItsEndCameFirst) {
    if (access("/usr/bin/xvfb-run", X_OK) != 0) GTEST_SKIP() << "xvfb-run is not installed";
    expect_fork_rows({{"150", ForkEnd::kHealed, false, true, 560, 6, 256}});
}

// With media key frames off nothing heals a fork the movie leaves standing.
TEST(NetplayMovieDividerProcess, AForkInsideAMovieWithMediaKeyFramesOffClosesIfTheCoresAgreeAfterItElseEndsTheMatch) {
    if (access("/usr/bin/xvfb-run", X_OK) != 0) GTEST_SKIP() << "xvfb-run is not installed";
    expect_fork_rows({{"150,200", ForkEnd::kClosed, false, false}, {"150", ForkEnd::kMovieEnded, false, false}});
}

TEST(NetplayMovieDividerProcess, AForkInAMoviesSettleOrLockstepIsHealedByTheKeyFrameAndOneLateInItsGraceAfterIt) {
    if (access("/usr/bin/xvfb-run", X_OK) != 0) GTEST_SKIP() << "xvfb-run is not installed";
    expect_fork_rows({{"270", ForkEnd::kHealed, false, true, 600},
                      {"350", ForkEnd::kHealed, false, true, 640},
                      {"498", ForkEnd::kEpisodeAfterWindow, false, true, 640}});
}

TEST(NetplayMovieDividerProcess, AForkAfterAMovieThatNoEpisodeCanTakeEndsTheMatchSayingWhy) {
    if (access("/usr/bin/xvfb-run", X_OK) != 0) GTEST_SKIP() << "xvfb-run is not installed";
    expect_fork_rows({{"450", ForkEnd::kRingLost},
                      {"270", ForkEnd::kInSpan, false, false},
                      {"350", ForkEnd::kRingLost, false, false}});
}

}  // namespace
