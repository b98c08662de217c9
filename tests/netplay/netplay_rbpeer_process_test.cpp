// Two rollback players on the toy console (rbpeer) link over loopback with
// the rollback engine bound: tick 0 is agreed before the first admission,
// the snapshot ring and the scheduler say what they run with, an idle match
// behind 40 ms of latency commits the same digest for every tick on both
// machines, a machine that boots apart is held at the first tick, and a
// snapshot loaded on one side runs its ticks again alike; saves that fail
// or find no resume point leave the watermark where the ring stops; scripted
// pads played by guesses over a slow, lossy link commit what a lockstep run
// of the same pads commits, the wrong guesses corrected by episodes; a fault
// aborts one episode and both sides realign, and a movie plays in lockstep;
// an episode aborted at a load of the tick before the tip realigns there, and
// a side whose peer left ends on its goodbye or its silence.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "netplay_test_support.h"

namespace {

struct RbpeerChild {
    pid_t pid = -1;
    std::string log;
    RbpeerChild(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& log_path)
        : log(log_path) {
        pid = fork();
        if (pid == 0) {
            FILE* f = std::fopen(log_path.c_str(), "w");
            dup2(fileno(f), 1);
            dup2(fileno(f), 2);
            std::vector<char*> av, ev;
            for (const std::string& a : args) av.push_back(const_cast<char*>(a.c_str()));
            av.push_back(nullptr);
            for (const std::string& e : env) ev.push_back(const_cast<char*>(e.c_str()));
            ev.push_back(nullptr);
            alarm(120);
            execve(av[0], av.data(), ev.data());
            _exit(127);
        }
    }
    // The exit status, within the test's own limit so that a stall fails with its log.
    int wait(int polls = 5500) {
        for (int i = 0; i < polls; ++i) {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
            }
            usleep(10000);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
        return -1;
    }
    std::string text() const { return read(log); }
    static std::string read(const std::string& path) {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    ~RbpeerChild() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// A folder of this test program's own under the temporary one: another run
// of the suite on the same host writes the same file names there.
std::string own_temp_dir() {
    const std::string d = testing::TempDir() + "kv_rbpeer_" + std::to_string(getpid()) + "/";
    mkdir(d.c_str(), 0700);
    return d;
}

struct RbpeerPair {
    std::string dir = own_temp_dir(), host_ep = "127.0.0.1:" + std::to_string(nptest::free_port());
    std::vector<std::string> args(const std::string& name, int slot, const std::vector<std::string>& extra) const {
        std::vector<std::string> a = {KV_RBPEER, "--slot", std::to_string(slot), "--digests", dir + name + ".dig"};
        if (slot == 0) a.insert(a.end(), {"--bind", host_ep});
        else a.insert(a.end(), {"--bind", "127.0.0.1:0", "--peer", host_ep});
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    }
};

TEST(RbPeerProcess, AnIdleMatchBehindFortyMillisecondsCommitsTheSameDigestForEveryTick) {
    const RbpeerPair p;
    const std::vector<std::string> env = {"MNET_SIM_LATENCY_MS=40"};
    const auto t0 = std::chrono::steady_clock::now();
    const std::vector<std::string> run = {"--ticks", "5000", "--delay", "6"};
    RbpeerChild host(p.args("rb_idle_host", 0, run), env, p.dir + "rb_idle_host.log");
    RbpeerChild guest(p.args("rb_idle_guest", 1, run), env, p.dir + "rb_idle_guest.log");
    EXPECT_EQ(host.wait(), 0) << host.text();
    EXPECT_EQ(guest.wait(), 0) << guest.text();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    for (const RbpeerChild* c : {&host, &guest}) {
        const std::string t = c->text();
        EXPECT_EQ(count(t, "psxmorvek: rb boot dig0 synced core="), 1u) << t;
        EXPECT_EQ(count(t, "psxmorvek: rb snap ring ready depth=40 snap_interval=16 tip_dense=8\n"), 1u) << t;
        EXPECT_EQ(count(t,
                        "mbe: consumption REAL-DELAY (guest tick T plays wire T; local sample stored at T+D — D is "
                        "a real cushion; MBE_RB_ZERO_DELAY=1 restores legacy)\n"),
                  1u)
            << t;
        // One a second while admission runs.
        const size_t runway = count(t, "mbe: runway sim=");
        EXPECT_GE(runway, 1u) << t;
        EXPECT_LE(double(runway), secs + 1.5) << t;
        EXPECT_NE(t.find("LINK SIMULATOR ENGAGED *** +40ms"), std::string::npos) << t;
        // Every guess was right, and the watermark followed the match to its end.
        std::smatch m;
        ASSERT_TRUE(std::regex_search(t, m, std::regex("rbpeer: end committed=\\d+ predicted=\\d+ .* agreed=(\\d+)")))
            << t;
        EXPECT_GE(std::stoul(m[1].str()), 4800u) << t;
    }
    const std::string a = RbpeerChild::read(p.dir + "rb_idle_host.dig"),
                      b = RbpeerChild::read(p.dir + "rb_idle_guest.dig");
    EXPECT_EQ(count(a, "\n"), 5000u);
    EXPECT_TRUE(a == b) << "the digest files differ";
    EXPECT_EQ(a.rfind("4999 ", std::string::npos) != std::string::npos, true);
}

TEST(RbPeerProcess, AMachineThatBootsApartIsHeldAtTheFirstTickPastThreeSeconds) {
    const RbpeerPair p;
    RbpeerChild host(p.args("rb_skew_host", 0, {"--ticks", "200"}), {}, p.dir + "rb_skew_host.log");
    RbpeerChild guest(p.args("rb_skew_guest", 1, {"--ticks", "200", "--boot-skew", "1"}), {},
                      p.dir + "rb_skew_guest.log");
    EXPECT_EQ(host.wait(), 4) << host.text();
    EXPECT_EQ(guest.wait(), 4) << guest.text();
    for (const RbpeerChild* c : {&host, &guest}) {
        const std::string t = c->text();
        EXPECT_EQ(count(t, "psxmorvek: rb boot dig0 MISMATCH local="), 1u) << t;
        EXPECT_EQ(count(t, "boot dig0 synced"), 0u) << t;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(t, m, std::regex("rbpeer: held stall=boot_dig0_wait boot_mismatch_ms=(\\d+)")))
            << t;
        EXPECT_GE(std::stoul(m[1].str()), 3000u);
    }
    // Only tick 0 ran, and it was never committed past the gate's own resends.
    EXPECT_EQ(count(RbpeerChild::read(p.dir + "rb_skew_host.dig"), "\n"), 1u);
}

TEST(RbPeerProcess, ASnapshotLoadedOnOneSideRunsItsTicksAgainAlike) {
    const RbpeerPair p;
    RbpeerChild host(p.args("rb_rew_host", 0, {"--ticks", "600", "--rewind-every", "40"}), {},
                     p.dir + "rb_rew_host.log");
    RbpeerChild guest(p.args("rb_rew_guest", 1, {"--ticks", "600"}), {}, p.dir + "rb_rew_guest.log");
    EXPECT_EQ(host.wait(), 0) << host.text();
    EXPECT_EQ(guest.wait(), 0) << guest.text();
    const std::string t = host.text();
    EXPECT_NE(t.find("ran again alike"), std::string::npos) << t;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(t, m, std::regex("rewinds=(\\d+) .* resumes=(\\d+)"))) << t;
    EXPECT_GE(std::stoul(m[1].str()), 10u);
    EXPECT_EQ(m[1].str(), m[2].str()) << "each rewind resumed through the frame loop once";
    EXPECT_TRUE(RbpeerChild::read(p.dir + "rb_rew_host.dig") == RbpeerChild::read(p.dir + "rb_rew_guest.dig"));
}

// Saves refused on one side: the match plays on with equal digests, and that
// side's watermark stays on the snapshots it has. From tick 100 on the images
// cannot be written; with no PC dispatchable from tick 0 on, nothing is saved.
TEST(RbPeerProcess, SavesThatFailOrFindNoResumePointLeaveTheWatermarkWhereTheRingStops) {
    struct Case {
        const char* name;
        std::vector<std::string> sw;
        unsigned newest_max, agreed_max;  // the ring's newest tick and the watermark's ceilings
        bool saved;
    };
    const Case cases[] = {
        {"failing saves", {"--fail-save-from", "100"}, 99, 96, true},
        {"no resume point", {"--bad-pc-from", "0"}, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RbpeerPair p;
        std::vector<std::string> guest_args = {"--ticks", "300"};
        guest_args.insert(guest_args.end(), c.sw.begin(), c.sw.end());
        RbpeerChild host(p.args("rb_sw_host", 0, {"--ticks", "300"}), {}, p.dir + "rb_sw_host.log");
        RbpeerChild guest(p.args("rb_sw_guest", 1, guest_args), {}, p.dir + "rb_sw_guest.log");
        EXPECT_EQ(host.wait(), 0) << host.text();
        EXPECT_EQ(guest.wait(), 0) << guest.text();
        const std::string t = guest.text();
        std::smatch m;
        ASSERT_TRUE(std::regex_search(t, m, std::regex("agreed=(\\d+) snaps=(\\d+) newest=(\\d+) "))) << t;
        EXPECT_LE(std::stoul(m[1].str()), c.agreed_max) << t;
        EXPECT_EQ(std::stoul(m[2].str()) > 0, c.saved) << t;
        EXPECT_LE(std::stoul(m[3].str()), c.newest_max) << t;
        // The other side saved on and followed the match.
        const std::string h = host.text();
        ASSERT_TRUE(std::regex_search(h, m, std::regex("agreed=(\\d+) snaps=(\\d+) newest=(\\d+) "))) << h;
        EXPECT_GE(std::stoul(m[3].str()), 290u) << h;
        EXPECT_TRUE(RbpeerChild::read(p.dir + "rb_sw_host.dig") == RbpeerChild::read(p.dir + "rb_sw_guest.dig"));
        EXPECT_EQ(count(RbpeerChild::read(p.dir + "rb_sw_host.dig"), "\n"), 300u);
    }
}

// The lockstep run of the scripted pads is the reference: rollback pairs over
// a slow link and a slower, lossy one guess, find guesses wrong, correct them
// by episodes both sides prove, and commit the same digest for every tick.
TEST(RbPeerProcess, ScriptedPadsPlayedByGuessesCommitWhatALockstepRunCommits) {
    struct Link {
        const char* name;
        const char* delay;
        std::vector<std::string> env;
    };
    const Link links[] = {
        {"40 ms", "12", {"MNET_SIM_LATENCY_MS=40"}},
        {"120 ms, 10 % loss", "24", {"MNET_SIM_LATENCY_MS=120", "MNET_SIM_LOSS_PCT=10"}},
    };
    const auto run = [](const Link& l) {
        return std::vector<std::string>{"--ticks", "2000", "--seed", "7", "--delay", l.delay};
    };
    // Each pair runs beside the other: the references first, then the links.
    std::vector<std::unique_ptr<RbpeerPair>> pairs;
    std::vector<std::unique_ptr<RbpeerChild>> kids;
    const auto name = [](size_t i, const char* side) { return "rb_sc" + std::to_string(i) + side; };
    for (size_t i = 0; i < 2; ++i) {
        pairs.push_back(std::make_unique<RbpeerPair>());
        const RbpeerPair& p = *pairs.back();
        std::vector<std::string> a = run(links[i]);
        a.insert(a.end(), {"--lockstep", "1"});
        for (int slot = 0; slot < 2; ++slot) {
            const std::string n = name(i, slot ? "_ls_guest" : "_ls_host");
            kids.push_back(
                std::make_unique<RbpeerChild>(p.args(n, slot, a), std::vector<std::string>{}, p.dir + n + ".log"));
        }
    }
    for (auto& k : kids) EXPECT_EQ(k->wait(), 0) << k->text();
    std::vector<std::string> reference;
    for (size_t i = 0; i < 2; ++i) {
        const std::string at = pairs[i]->dir + name(i, "_ls_");
        reference.push_back(RbpeerChild::read(at + "host.dig"));
        EXPECT_EQ(count(reference.back(), "\n"), 2000u);
        EXPECT_TRUE(reference.back() == RbpeerChild::read(at + "guest.dig")) << "the lockstep sides differ";
        EXPECT_EQ(count(RbpeerChild::read(at + "host.log"), "rbpeer: guesses wrong=0 begun=0 episodes=0 "), 1u);
    }
    kids.clear();
    for (size_t i = 0; i < 2; ++i) {
        const RbpeerPair& p = *pairs[i];
        for (int slot = 0; slot < 2; ++slot) {
            const std::string n = name(i, slot ? "_rb_guest" : "_rb_host");
            kids.push_back(
                std::make_unique<RbpeerChild>(p.args(n, slot, run(links[i])), links[i].env, p.dir + n + ".log"));
        }
    }
    for (auto& k : kids) EXPECT_EQ(k->wait(), 0) << k->text();
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(links[i].name);
        const RbpeerPair& p = *pairs[i];
        unsigned wrong = 0;
        for (const char* side : {"_rb_host", "_rb_guest"}) {
            const std::string t = RbpeerChild::read(p.dir + name(i, side) + ".log");
            std::smatch m;
            ASSERT_TRUE(std::regex_search(t, m, std::regex("rbpeer: guesses wrong=(\\d+) begun=\\d+ episodes=(\\d+)")))
                << t;
            wrong += unsigned(std::stoul(m[1].str()));
            EXPECT_GT(std::stoul(m[2].str()), 0u) << t;
            EXPECT_TRUE(RbpeerChild::read(p.dir + name(i, side) + ".dig") == reference[i])
                << side << " parted from lockstep";
        }
        EXPECT_GT(wrong, 0u);
    }
}

// A fault on one side (its state disturbed once, inside an episode's replay)
// makes that episode's proofs differ: each side aborts it once and realigns
// from its load, and the match goes on to commit what a lockstep run commits.
// A movie over a tick range (the toy's 24-bit display) is played in
// lockstep, settles, and the digests still equal the lockstep run's.
//
// The fault needs an episode past its tick. At a 12-tick delay over 40 ms a
// peer row comes late only now and then, so no guess need go wrong after
// tick 600: the host begins the fault's episode itself at 608 (a clean
// rewind, as the match's self-test does) unless a guess's replay took the
// fault first. A later episode may still end without its commit for its own
// reasons (a joint retry with no agreed snapshot in reach, a peer that left
// at the end before its ready-ACK): those are not the fault's, and the match
// heals them too.
TEST(RbPeerProcess, AFaultAbortsOneEpisodeAndAMovieIsPlayedInLockstepAndTheDigestsStillAgree) {
    const std::vector<std::string> base = {"--ticks", "2000", "--seed", "11", "--delay", "12"};
    struct Case {
        const char* name;
        std::vector<std::string> both, host, env;
    };
    const Case cases[] = {
        {"fault", {}, {"--fault", "600"}, {}},
        {"movie", {"--media", "700:1000"}, {}, {}},
        {"baseline skew", {}, {"--baseline-skew", "600"}, {}},
    };
    const size_t n = std::size(cases);
    const auto with = [&](std::vector<std::string> a, const std::vector<std::string>& more) {
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    std::vector<std::unique_ptr<RbpeerPair>> pairs;
    std::vector<std::unique_ptr<RbpeerChild>> kids;
    const auto name = [](size_t i, const char* side) { return "rb_fm" + std::to_string(i) + side; };
    for (size_t i = 0; i < n; ++i) {
        pairs.push_back(std::make_unique<RbpeerPair>());
        const RbpeerPair& p = *pairs.back();
        for (int slot = 0; slot < 2; ++slot) {
            const std::string n = name(i, slot ? "_ls_guest" : "_ls_host");
            kids.push_back(
                std::make_unique<RbpeerChild>(p.args(n, slot, with(with(base, cases[i].both), {"--lockstep", "1"})),
                                              std::vector<std::string>{}, p.dir + n + ".log"));
        }
    }
    for (auto& k : kids) EXPECT_EQ(k->wait(), 0) << k->text();
    kids.clear();
    for (size_t i = 0; i < n; ++i) {
        const RbpeerPair& p = *pairs[i];
        const std::vector<std::string> env = with({"MNET_SIM_LATENCY_MS=40"}, cases[i].env);
        for (int slot = 0; slot < 2; ++slot) {
            const std::string n = name(i, slot ? "_rb_guest" : "_rb_host");
            std::vector<std::string> a = with(base, cases[i].both);
            if (!slot) a = with(a, cases[i].host);
            kids.push_back(std::make_unique<RbpeerChild>(p.args(n, slot, a), env, p.dir + n + ".log"));
        }
    }
    for (auto& k : kids) EXPECT_EQ(k->wait(), 0) << k->text();
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].name);
        const RbpeerPair& p = *pairs[i];
        const std::string reference = RbpeerChild::read(p.dir + name(i, "_ls_host") + ".dig");
        EXPECT_EQ(count(reference, "\n"), 2000u);
        std::vector<std::string> fault_realign;
        size_t skew_own = 0;
        // A guest that refused the skew's begin (its load lay below what it
        // had agreed) is offered it again jointly: the retry loads the same
        // skewed snapshot, and an abort inside joint recovery announces no
        // realign tick and keeps no cooldown, so each side goes back to the
        // load itself.
        bool joint = false;
        // Or the retry takes the host's key frame of another tick (when the
        // guest's offer will not do): the skewed snapshot never runs, and
        // only lockstep is left to check.
        bool rekeyed = false;
        if (i == 2) {
            const std::string host = RbpeerChild::read(p.dir + name(i, "_rb_host") + ".log");
            const size_t begun = host.find("rbpeer: the baseline skew's episode begins ");
            const size_t realign = host.find("\nrbpeer: realign tick=", begun);
            joint = begun != std::string::npos &&
                    host.find("psxmorvek: rb begin joint load=", begun) != std::string::npos &&
                    host.find("psxmorvek: rb begin joint load=", begun) < realign;
            std::smatch skew, kf;
            const std::string from = begun == std::string::npos ? std::string() : host.substr(begun);
            rekeyed =
                joint && std::regex_search(from, skew, std::regex("episode begins mismatch=\\d+ load=(\\d+)\n")) &&
                std::regex_search(from, kf, std::regex("psxmorvek: rb joint host keyframe load=(\\d+) ")) &&
                host.find("psxmorvek: rb joint host keyframe load=", begun) < realign && kf[1].str() != skew[1].str();
        }
        for (const char* side : {"_rb_host", "_rb_guest"}) {
            const std::string t = RbpeerChild::read(p.dir + name(i, side) + ".log");
            EXPECT_TRUE(RbpeerChild::read(p.dir + name(i, side) + ".dig") == reference)
                << side << " parted from lockstep";
            std::smatch m;
            ASSERT_TRUE(std::regex_search(t, m, std::regex("rbpeer: guesses .* aborts=(\\d+) "))) << t;
            if (rekeyed) continue;
            if (i == 0) {
                // One episode's proofs differed, and the realign that follows its abort is the fault's.
                EXPECT_GE(std::stoul(m[1].str()), 1u) << t;
                const std::string diverge = "psxmorvek: rb episode ABORT — post core diverge";
                EXPECT_EQ(count(t, diverge), 1u) << t;
                // Its realign comes before any next episode begins.
                const size_t at = t.find(diverge);
                const size_t next = at == std::string::npos ? at : t.find("psxmorvek: rb begin ", at);
                const std::string after = at == std::string::npos ? std::string() : t.substr(at, next - at);
                std::smatch r;
                ASSERT_TRUE(std::regex_search(after, r, std::regex("\nrbpeer: realign tick=(\\d+) after abort"))) << t;
                fault_realign.push_back(r[1].str());
            } else if (i == 2) {
                // The host's load came in one byte off: a side whose baseline
                // quorum sees the other's differ aborts on the core with class
                // 1 and announces a tick below the load; a side the announce
                // reaches first ends its episode on it and queues its realign
                // there. Either way a 24-tick cooldown, and both go back to
                // that tick.
                EXPECT_GE(std::stoul(m[1].str()), 1u) << t;
                const size_t own = count(t, "psxmorvek: rb episode ABORT — baseline core mismatch load=");
                EXPECT_LE(own, 1u) << t;
                skew_own += own;
                EXPECT_EQ(count(t, "post core diverge"), 0u) << t;
                if (!own) {
                    std::smatch q;
                    ASSERT_TRUE(std::regex_search(
                        t, q,
                        std::regex("psxmorvek: rb episode ABORT — peer abort epoch=\\d+ class=1 realign=(\\d+)\n")))
                        << t;
                    if (joint) EXPECT_EQ(q[1].str(), "0") << t;
                    else EXPECT_EQ(count(t, "psxmorvek: rb realign queued tick=" + q[1].str() + " "), 1u) << t;
                }
                if (!joint || !own) {
                    std::smatch c;
                    ASSERT_TRUE(std::regex_search(
                        t, c,
                        std::regex("psxmorvek: rb rewind cooldown until sim=(\\d+) \\([^\\n]*\\(live=(\\d+) streak=1 "
                                   "class=1\\)\\)\n")))
                        << t;
                    EXPECT_EQ(std::stoul(c[1].str()), std::stoul(c[2].str()) + 24) << t;
                }
                std::smatch r;
                ASSERT_TRUE(std::regex_search(t, r, std::regex("\nrbpeer: realign tick=(\\d+) after abort"))) << t;
                fault_realign.push_back(r[1].str());
            } else {
                EXPECT_EQ(m[1].str(), "0") << t;
                EXPECT_EQ(count(t, "psxmorvek: rb FMV rewind-defer ON"), 1u) << t;
                EXPECT_EQ(count(t, "psxmorvek: rb FMV settle until sim=1025 "), 1u) << t;
                EXPECT_EQ(count(t, "psxmorvek: rb FMV lockstep RELEASE sim="), 1u) << t;
            }
        }
        if (i == 2 && !rekeyed) {
            EXPECT_GE(skew_own, 1u) << "a side saw the baselines differ";
            std::smatch b;
            const std::string host = RbpeerChild::read(p.dir + name(i, "_rb_host") + ".log");
            ASSERT_TRUE(std::regex_search(
                host, b, std::regex("rbpeer: the baseline skew's episode begins mismatch=\\d+ load=(\\d+)\n")));
            ASSERT_FALSE(fault_realign.empty());
            if (joint) EXPECT_EQ(fault_realign[0], b[1].str()) << "back to the load, retried jointly";
            else EXPECT_LT(std::stoul(fault_realign[0]), std::stoul(b[1].str())) << "below the load that differed";
        }
        if (i == 0) {
            EXPECT_EQ(count(RbpeerChild::read(p.dir + name(i, "_rb_host") + ".log"), "rbpeer: fault applied tick="),
                      1u);
        }
        if (i != 1 && !rekeyed) {
            // Both sides realign at one tick: the fault's episode's load, the
            // tick the baseline abort announced.
            ASSERT_EQ(fault_realign.size(), 2u);
            EXPECT_EQ(fault_realign[0], fault_realign[1]);
        }
    }
}

// The host's episode loads the tick it stands at the end of (as a chain's
// hop from the tip does) and never hears the guest declare its baseline
// ready (PSX_NET_RB_READY_DEAF): it aborts at its budget. The loaded
// snapshot is the state the host stood in, so its realign runs nothing
// again and resumes there; the guest goes back to the load as the abort
// asks; the match plays on and both commit the same digests.
TEST(RbPeerProcess, AnAbortedEpisodeWhoseLoadIsTheTickBeforeTheTipRealignsThereAndTheMatchGoesOn) {
    const RbpeerPair p;
    const std::vector<std::string> env = {"MNET_SIM_LATENCY_MS=20"};
    std::vector<std::string> host_env = env;
    host_env.push_back("PSX_NET_RB_READY_DEAF=1");
    const std::vector<std::string> base = {"--ticks", "700", "--delay", "12"};
    std::vector<std::string> host_args = base;
    host_args.insert(host_args.end(), {"--tip-episode-at", "300"});
    RbpeerChild host(p.args("rb_tip_host", 0, host_args), host_env, p.dir + "rb_tip_host.log");
    RbpeerChild guest(p.args("rb_tip_guest", 1, base), env, p.dir + "rb_tip_guest.log");
    EXPECT_EQ(host.wait(), 0) << host.text();
    EXPECT_EQ(guest.wait(), 0) << guest.text();
    const std::string h = host.text(), g = guest.text();
    std::smatch b;
    ASSERT_TRUE(std::regex_search(h, b, std::regex("rbpeer: the tip episode begins mismatch=(\\d+) load=(\\d+)\n")))
        << h;
    EXPECT_EQ(std::stoul(b[2].str()) + 1, std::stoul(b[1].str())) << h;
    EXPECT_EQ(count(h, "psxmorvek: rb ready timeout — abort (no peer ready-ACK)"), 1u) << h;
    EXPECT_EQ(count(h, "rbpeer: realign at the live tip=" + b[2].str() +
                           " after abort (episode aborted): its "
                           "snapshot resumes\n"),
              1u)
        << h;
    EXPECT_EQ(count(h, "rbpeer: realign tick="), 0u) << h;
    EXPECT_EQ(count(g, "rbpeer: realign tick=" + b[2].str() + " after abort"), 1u) << g;
    const std::string dig = RbpeerChild::read(p.dir + "rb_tip_host.dig");
    EXPECT_EQ(count(dig, "\n"), 700u);
    EXPECT_TRUE(dig == RbpeerChild::read(p.dir + "rb_tip_guest.dig")) << "the sides' digests differ";
}

// A side whose peer left before its ticks were all final ends: at once
// after the peer's goodbye (the host plays fewer ticks and says it), or
// after the 5 s the session waits on a peer that went silent (the host
// stops for 15 s without a word).
TEST(RbPeerProcess, ASideWhosePeerLeftEndsOnItsGoodbyeOrItsSilence) {
    struct Case {
        const char* name;
        std::vector<std::string> host;
        const char* why;
        long within_ms;
    };
    const Case cases[] = {
        {"goodbye", {"--ticks", "300"}, "its goodbye", 8000},
        {"silent", {"--ticks", "900", "--stall-at", "300:15000"}, "silent for 5 s", 14000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RbpeerPair p;
        std::vector<std::string> host_args = {"--delay", "12"};
        host_args.insert(host_args.end(), c.host.begin(), c.host.end());
        const std::string hn = std::string("rb_left_host_") + c.name, gn = std::string("rb_left_guest_") + c.name;
        const auto t0 = std::chrono::steady_clock::now();
        RbpeerChild host(p.args(hn, 0, host_args), {}, p.dir + hn + ".log");
        RbpeerChild guest(p.args(gn, 1, {"--ticks", "900", "--delay", "12"}), {}, p.dir + gn + ".log");
        EXPECT_EQ(guest.wait(), 3) << guest.text();
        const long ms =
            long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count());
        const std::string g = guest.text();
        EXPECT_TRUE(std::regex_search(
            g, std::regex(std::string("rbpeer: the peer left at tick=\\d+ final=\\d+ \\(") + c.why + "\\)\n")))
            << g;
        EXPECT_LT(ms, c.within_ms) << g;
        host.wait();
    }
}

}  // namespace

// A replay resumed while the drive reads arms the CD bisect window from the
// tick it resumes at, for the armed span; one resumed with the drive idle
// and no movie arms nothing. The host begins an episode in each (the
// guesses' own episodes come where the link's timing puts them, or not at
// all on a slow machine).
TEST(RbPeerProcess, AResumeWhileTheDriveReadsArmsTheCdBisectWindow) {
    const RbpeerPair p;
    const std::vector<std::string> base = {"--ticks", "800",          "--seed", "11",           "--delay",
                                           "12",      "--cd-reading", "0:400",  "--episode-at", "200,600"};
    const std::vector<std::string> env = {"MNET_SIM_LATENCY_MS=40", "PSX_RB_CD_BISECT=1", "PSX_RB_CD_BISECT_ARM=20"};
    std::vector<std::unique_ptr<RbpeerChild>> kids;
    for (int slot = 0; slot < 2; ++slot)
        kids.push_back(std::make_unique<RbpeerChild>(p.args(slot ? "rb_cdb_guest" : "rb_cdb_host", slot, base), env,
                                                     p.dir + (slot ? "rb_cdb_guest" : "rb_cdb_host") + ".log"));
    for (auto& k : kids) EXPECT_EQ(k->wait(), 0) << k->text();
    size_t armed = 0, idle = 0;
    const std::string host = RbpeerChild::read(p.dir + "rb_cdb_host.log");
    EXPECT_EQ(count(host, "rbpeer: the plain episode begins "), 2u) << host;
    for (const char* side : {"rb_cdb_host", "rb_cdb_guest"}) {
        SCOPED_TRACE(side);
        const std::string t = RbpeerChild::read(p.dir + side + ".log");
        const size_t ons = count(t, "psxmorvek: rb CD bisect ON ");
        EXPECT_LE(ons, 1u) << t;
        EXPECT_EQ(count(t,
                        "psxmorvek: rb CD bisect ON sim=150..250 +arm=20 after media flush_resume (per-tick "
                        "crumbs + cd-cmd ISSUE/QUEUE/DONE; diff peer lines by cyc, ignore resim=1)\n"),
                  ons)
            << t;
        size_t side_armed = 0;
        const std::string head = "psxmorvek: rb flush_resume pc=";
        for (size_t at = t.find(head); at != std::string::npos; at = t.find(head, at + 1)) {
            const std::string line = t.substr(at, t.find('\n', at) - at);
            const size_t next = t.find(head, at + 1);
            const std::string after = t.substr(at, next == std::string::npos ? std::string::npos : next - at);
            std::smatch arm;
            const bool has_arm = std::regex_search(
                after, arm,
                std::regex("\npsxmorvek: rb CD bisect arm sim=(\\d+)\\.\\.(\\d+) \\(media flush_resume\\)\n"));
            const bool reads =
                line.find(" cd_reading=1 ") != std::string::npos || line.find(" media=1 ") != std::string::npos;
            EXPECT_EQ(has_arm, reads) << line;
            if (!has_arm) {
                ++idle;
                continue;
            }
            EXPECT_EQ(std::stoul(arm[2].str()), std::stoul(arm[1].str()) + 19) << arm[0];
            ++side_armed;
        }
        EXPECT_EQ(ons, side_armed ? 1u : 0u) << "the first arm reads the switch and says it";
        armed += side_armed;
    }
    EXPECT_GE(armed, 2u) << "no replay resumed while the drive read";
    EXPECT_GE(idle, 2u) << "no replay resumed with the drive idle";
}

// A side stopped just before a movie's last tick finds the peer's digests
// past the movie already there, every echo of the first of them too. The
// movie's end must not lose them: else the hash check stands at the end, the
// lockstep after the movie never sees its cores confirmed and is let go at
// its cap with rewinds held (a desync hold).
TEST(RbPeerProcess, AMoviesLockstepIsReleasedByItsCoresWhenThePeersDigestsPastItsEndCameFirst) {
    const RbpeerPair p;
    const std::vector<std::string> base = {"--ticks", "1500", "--seed", "11", "--delay", "12", "--media", "700:1000"};
    const auto name = [](int slot) { return std::string(slot ? "rb_ms_guest" : "rb_ms_host"); };
    std::vector<std::unique_ptr<RbpeerChild>> kids;
    for (int slot = 0; slot < 2; ++slot) {
        std::vector<std::string> a = base;
        if (slot == 0) a.insert(a.end(), {"--stall-at", "1001:800"});
        // No link simulator: what came during the stop is delivered at its first read.
        kids.push_back(std::make_unique<RbpeerChild>(p.args(name(slot), slot, a), std::vector<std::string>{},
                                                     p.dir + name(slot) + ".log"));
    }
    for (auto& k : kids) EXPECT_EQ(k->wait(), 0) << k->text();
    const std::string host = RbpeerChild::read(p.dir + name(0) + ".log");
    EXPECT_EQ(count(host, "rbpeer: stalled 800 ms at tick=1001\n"), 1u) << host;
    // The hash check goes on past the movie's end: the agreement moves with
    // it, not by aging out of the ring.
    EXPECT_TRUE(std::regex_search(host, std::regex("psxmorvek: rb agreed ADVANCE \\d+→1008 \\(hc="))) << host;
    EXPECT_EQ(count(host, "HEAL-FORCE"), 0u) << host;
    for (int slot = 0; slot < 2; ++slot) {
        SCOPED_TRACE(name(slot));
        const std::string t = RbpeerChild::read(p.dir + name(slot) + ".log");
        EXPECT_EQ(count(t, "psxmorvek: rb FMV settle until sim=1025 "), 1u) << t;
        EXPECT_TRUE(std::regex_search(
            t, std::regex("psxmorvek: rb FMV lockstep RELEASE sim=\\d+ streak=\\d+ cap=1301 [^\n]*; cores matched;")))
            << t;
        EXPECT_EQ(count(t, "DESYNC"), 0u) << t;
    }
    const std::string dig = RbpeerChild::read(p.dir + name(0) + ".dig");
    EXPECT_EQ(count(dig, "\n"), 1500u);
    EXPECT_TRUE(RbpeerChild::read(p.dir + name(1) + ".dig") == dig) << "the two sides' digests parted";
}
