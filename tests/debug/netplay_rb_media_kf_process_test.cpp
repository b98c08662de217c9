// Two `kestravo --headless` processes on the demo disc in rollback mode: a
// core fork planted inside the windows after the boot movie (where plain
// episodes are refused) stands a while, then the host asks for a heal by
// its key frame. The host probes the guest with its image's checksum and,
// when the guest lacks it, sends the image, which the guest checks and
// installs; both load it, prove their baselines, and the match goes on with
// the fork taken as the platform's until the cores have matched again.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "debug_client.h"
#include "demo_debug_run.h"
#include "kestravo_process.h"
#include "netplay_sides.h"

namespace fs = std::filesystem;

namespace {

int kf_free_udp_port() { return dbgtest::free_port(); }

std::string kf_endpoint(int port) { return "127.0.0.1:" + std::to_string(port); }

struct KfSide {
    fs::path dir;
    kvtest::KestravoProcess proc;
    std::string log() const { return kvtest::file_bytes(dir / "run.log"); }
};

void kf_start_side(KfSide& s, int slot, int own, int host, int frames, const std::vector<std::string>& extra_env) {
    std::vector<std::string> argv =
        npsides::side_args(KV_KESTRAVO_BIN, s.dir, s.proc.port(), slot, frames, kf_endpoint(own));
    if (slot) argv.insert(argv.end(), {"--net-peer", kf_endpoint(host)});
    std::vector<std::string> env = {"HOME=" + fs::temp_directory_path().string(), "PATH=/usr/bin:/bin",
                                    "PSX_NET_LIVENESS_MS=5000", "PSX_NET_MODE=rb", "MNET_SIM_LATENCY_MS=20"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    s.proc.start(argv, env, s.dir, s.dir / "run.log");
}

int kf_exit_of(KfSide& s) {
    const int st = s.proc.signal_and_reap(0, 6000);
    return st >= 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

int kf_count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

std::string kf_first_match(const std::string& text, const std::regex& re, int group = 1) {
    std::smatch m;
    return std::regex_search(text, m, re) ? m[group].str() : std::string();
}

std::map<int, std::string> kf_digests(const std::string& log) {
    std::map<int, std::string> out;
    const std::regex line("rb live dig local tick=(\\d+) (core=[0-9a-f]{8})");
    for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it)
        out[std::stoi((*it)[1].str())] = (*it)[2].str();
    return out;
}

struct KfCase {
    const char* name;
    bool miss;  // the guest answers the probe as a miss: the image travels
};

class NetplayRbMediaKfProcess : public testing::TestWithParam<KfCase> {};

TEST_P(NetplayRbMediaKfProcess, AForkAfterTheMovieIsHealedByTheHostsKeyFrame) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const KfCase& c = GetParam();
    const fs::path root =
        fs::path(testing::TempDir()) / ("np_rb_kf_" + std::string(c.name) + "_" + std::to_string(getpid()));
    fs::remove_all(root);
    const int pa = kf_free_udp_port(), pb = kf_free_udp_port();
    KfSide a{root / "a", {}}, b{root / "b", {}};
    std::vector<std::string> env_b = {"PSX_NET_FORCE_DESYNC_TICK=120"};
    if (c.miss) env_b.push_back("PSX_NET_RB_MEDIA_KF_MISS=1");
    kf_start_side(a, 0, pa, pa, 700, {});
    kf_start_side(b, 1, pb, pa, 700, env_b);
    EXPECT_EQ(kf_exit_of(a), 0) << a.log();
    EXPECT_EQ(kf_exit_of(b), 0) << b.log();
    const std::string la = a.log(), lb = b.log();
    // Inside the lockstep window after the boot movie: the fork stands more
    // than 15 ticks, then the host asks for the heal and begins it.
    EXPECT_NE(la.find("psxmorvek: rb hc-fork recovery begin t=120 (persisted 16 ticks, no pad mispredict"),
              std::string::npos)
        << la;
    EXPECT_NE(la.find("psxmorvek: rb post-FMV heal KF requested (hc-fork / silent core fork;"), std::string::npos);
    const std::regex begin(
        "psxmorvek: rb begin epoch=8 mismatch=120 load=(\\d+) target=(\\d+) slot=-1 light=\\d "
        "media_kf=1 heal=1 ");
    const std::string load = kf_first_match(la, begin), target = kf_first_match(la, begin, 2);
    ASSERT_FALSE(load.empty()) << la;
    // Apply-only: the key frame is the repair, nothing is replayed past it.
    EXPECT_EQ(load, target);
    EXPECT_LT(std::stoi(load), 120);
    EXPECT_TRUE(std::regex_search(la, std::regex("psxmorvek: rb begin post-FMV heal KF (apply-only load=" + load +
                                                 " mismatch=120 loop=1|CAP target \\d+→" + load + " )")))
        << la;
    EXPECT_NE(lb.find("psxmorvek: rb follow epoch=8 mismatch=120 load=" + load + " target=" + load + " media_kf=1 "),
              std::string::npos)
        << lb;
    // The guest's settled ticks stop below the fork's load (the watermark
    // stands on the interval's snapshots): the key frame is let past them.
    EXPECT_TRUE(std::regex_search(lb, std::regex("psxmorvek: rb follow MEDIA-KF allow load=" + load +
                                                 " past frontier=\\d+ \\(keyframe reconciles\\)\n")))
        << lb;
    // The host's probe names the image's size and checksum; the guest answers.
    const std::regex probe("psxmorvek: rb MEDIA-KF probe load=" + load + " bytes=(\\d+) crc=([0-9a-f]{8})\n");
    const std::string bytes = kf_first_match(la, probe), crc = kf_first_match(la, probe, 2);
    ASSERT_FALSE(bytes.empty()) << la;
    EXPECT_GT(std::stoi(bytes), 1 << 20);
    EXPECT_EQ(kf_count_of(lb, "psxmorvek: rb MEDIA-KF probe answer load=" + load + " bytes=" + bytes + " crc=" + crc +
                                  " match=" + (c.miss ? "0" : "1")),
              1)
        << lb;
    if (c.miss) {
        EXPECT_EQ(kf_count_of(la, "psxmorvek: rb MEDIA-KF transfer start load=" + load + " bytes=" + bytes + "\n"), 1)
            << la;
        EXPECT_EQ(kf_count_of(la, "psxmorvek: rb MEDIA-KF transfer done load=" + load + " bytes=" + bytes + "\n"), 1)
            << la;
        EXPECT_EQ(kf_count_of(lb, "psxmorvek: rb MEDIA-KF installed load=" + load + " bytes=" + bytes + "\n"), 1) << lb;
        EXPECT_EQ(kf_count_of(la, "MEDIA-KF hash match"), 0);
    } else {
        EXPECT_EQ(kf_count_of(la, "psxmorvek: rb MEDIA-KF hash match load=" + load + " — local pin sealed\n"), 1) << la;
        EXPECT_EQ(kf_count_of(la, "MEDIA-KF transfer start"), 0);
        EXPECT_EQ(kf_count_of(lb, "MEDIA-KF installed"), 0);
    }
    // Nothing is replayed before the proof: each side proves the loaded
    // machine itself, its POST sent as the loaded guest resumes.
    std::string post[2];
    for (int i = 0; i < 2; ++i) {
        const std::string& l = i ? lb : la;
        SCOPED_TRACE(i ? "guest" : "host");
        EXPECT_EQ(kf_count_of(l, "psxmorvek: rb replay empty span load=target=" + load + " (resume_pending=1 "), 1)
            << l;
        EXPECT_EQ(kf_count_of(l, "psxmorvek: rb empty span defer verify (flush_resume will POST)\n"), 1) << l;
        EXPECT_EQ(kf_count_of(l, "psxmorvek: rb flush_resume empty-span verify tip=" + load + " pc=0x"), 1) << l;
        post[i] = kf_first_match(l, std::regex("psxmorvek: rb post sent tip=" + load + " dig_m=([0-9a-f]{8}) "));
        EXPECT_FALSE(post[i].empty()) << l;
        EXPECT_EQ(kf_count_of(l, "psxmorvek: rb replay " + std::to_string(std::stoi(load) + 1) + ".."), 0) << l;
    }
    EXPECT_EQ(post[0], post[1]);
    for (const std::string* l : {&la, &lb}) {
        SCOPED_TRACE(l == &la ? "host" : "guest");
        EXPECT_EQ(kf_count_of(*l, "psxmorvek: rb episode baseline proven epoch=8 load=" + load + "\n"), 1) << *l;
        EXPECT_EQ(kf_count_of(*l, "ABORT"), 0) << *l;
        EXPECT_EQ(kf_count_of(*l, "reject"), 0) << *l;
        // The heal goes live; what forked past it is taken as the platform's
        // until the cores have matched again.
        EXPECT_NE(l->find("(post-FMV heal KF Live)"), std::string::npos) << *l;
        EXPECT_NE(l->find("psxmorvek: rb platform nondet cleared (cores rematched streak="), std::string::npos) << *l;
    }
    // Healed: the digests both sides said after the fork agree.
    const auto da = kf_digests(la), db = kf_digests(lb);
    int after = 0;
    for (const auto& [tick, d] : da)
        if (db.count(tick) && tick > 160) {
            ++after;
            EXPECT_EQ(d, db.at(tick)) << "tick " << tick;
        }
    EXPECT_GE(after, 10);
}

// A second fork while the first heal's fork is still held as the platform's:
// the host's key-frame stream heals it, and that heal, proven past the kept tick, accepts the fork as the platform's
// outright and lifts the holds.
TEST(NetplayRbMediaKfPlatformProcess, ASecondForkHealedPastTheKeptTickIsAcceptedAsThePlatforms) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = fs::path(testing::TempDir()) / ("np_rb_kf_platform_" + std::to_string(getpid()));
    fs::remove_all(root);
    const int pa = kf_free_udp_port(), pb = kf_free_udp_port();
    KfSide a{root / "a", {}}, b{root / "b", {}};
    kf_start_side(a, 0, pa, pa, 600, {});
    kf_start_side(b, 1, pb, pa, 600, {"PSX_NET_FORCE_DESYNC_TICK=120,150"});
    EXPECT_EQ(kf_exit_of(a), 0) << a.log();
    EXPECT_EQ(kf_exit_of(b), 0) << b.log();
    const std::string la = a.log(), lb = b.log();
    // The host's key-frame stream heals a fork standing during the hold as
    // soon as its hash check holds the fork; else the session's fork
    // recovery asks for the heal after 16 ticks.
    const bool streamed = std::regex_search(
        la,
        std::regex("psxmorvek: rb KF stream begin fork=150 stream_mm=150 sim=\\d+ \\(platform nondet; stream=0\\)\n"));
    const bool recovered =
        la.find("psxmorvek: rb hc-fork recovery begin t=150 (persisted 16 ticks") != std::string::npos;
    EXPECT_NE(streamed, recovered) << la;
    EXPECT_TRUE(std::regex_search(la, std::regex("psxmorvek: rb begin epoch=16 mismatch=150 load=149 target=149 "
                                                 "slot=" +
                                                 std::string(streamed ? "1" : "-1") + " light=\\d media_kf=1 heal=1 ")))
        << la;
    for (const std::string* l : {&la, &lb}) {
        SCOPED_TRACE(l == &la ? "host" : "guest");
        EXPECT_EQ(kf_count_of(*l, "(post-FMV heal KF Live)\n"), 1) << *l;
        EXPECT_EQ(kf_count_of(*l, "psxmorvek: rb platform nondet cleared (heal Live past platform keep)\n"), 1) << *l;
        EXPECT_EQ(kf_count_of(*l,
                              "psxmorvek: rb platform fork accepted through=149 fork=150 (heal Live past platform "
                              "keep) — invent unlocked; no re-heal for this tip+1\n"),
                  1)
            << *l;
        EXPECT_EQ(kf_count_of(*l, "ABORT"), 0) << *l;
    }
    const auto da = kf_digests(la), db = kf_digests(lb);
    int after = 0;
    for (const auto& [tick, d] : da)
        if (db.count(tick) && tick > 200) {
            ++after;
            EXPECT_EQ(d, db.at(tick)) << "tick " << tick;
        }
    EXPECT_GE(after, 8);
    if (!HasFailure()) fs::remove_all(root);
}

// A netplay save both machines hold alike, taken while the healed fork is
// still held as the platform's, ends that hold at once.
TEST(NetplayRbMediaKfSaveProcess, ANetplaySaveDuringTheHoldEndsIt) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = fs::path(testing::TempDir()) / ("np_rb_kf_save_" + std::to_string(getpid()));
    fs::remove_all(root);
    const int pa = kf_free_udp_port(), pb = kf_free_udp_port();
    KfSide a{root / "a", {}}, b{root / "b", {}};
    kf_start_side(a, 0, pa, pa, 500, {});
    kf_start_side(b, 1, pb, pa, 500, {"PSX_NET_FORCE_DESYNC_TICK=120"});
    // The hold starts when the heal commits (about tick 140); the save is
    // asked once the replay after it caught up with the live tick.
    const std::string held = "psxmorvek: rb replay caught up sim=";
    for (int i = 0; i < 3000 && a.log().find(held) == std::string::npos; ++i) usleep(5000);
    ASSERT_NE(a.log().find(held), std::string::npos) << a.log();
    ASSERT_NE(a.log().find("(post-FMV heal KF Live)"), std::string::npos) << a.log();
    ASSERT_TRUE(a.proc.ask({{"cmd", "savestate"}, {"op", "save"}, {"slot", 1}}).value("ok", false)) << a.log();
    EXPECT_EQ(kf_exit_of(a), 0) << a.log();
    EXPECT_EQ(kf_exit_of(b), 0) << b.log();
    const std::string la = a.log(), lb = b.log();
    for (const std::string* l : {&la, &lb}) {
        SCOPED_TRACE(l == &la ? "host" : "guest");
        EXPECT_EQ(kf_count_of(*l, "psxmorvek: rb FMV DESYNC invent-hold cleared (netplay save complete)\n"), 1) << *l;
        EXPECT_EQ(kf_count_of(*l, "psxmorvek: rb platform nondet cleared (netplay save complete)\n"), 1) << *l;
        EXPECT_EQ(kf_count_of(*l, "cores rematched"), 0) << "the save came first";
    }
    if (!HasFailure()) fs::remove_all(root);
}

// A follower that refuses a begin and has nothing to offer (NACK 0x20): the
// host begins the joint recovery again from its own newest retained load and
// sends it as a key frame, which the guest installs before both replay.
TEST(NetplayRbMediaKfJointProcess, ARefusalWithNothingToOfferIsRecoveredFromTheHostsKeyFrame) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = fs::path(testing::TempDir()) / ("np_rb_kf_joint_" + std::to_string(getpid()));
    fs::remove_all(root);
    const int pa = kf_free_udp_port(), pb = kf_free_udp_port();
    KfSide a{root / "a", {}}, b{root / "b", {}};
    kf_start_side(a, 0, pa, pa, 700, {});
    kf_start_side(b, 1, pb, pa, 700,
                  {"PSX_NET_FORCE_DESYNC_TICK=320", "PSX_NET_RB_FOLLOW_REFUSE=1", "PSX_NET_RB_FOLLOW_NO_OFFER=1",
                   "PSX_NET_RB_MEDIA_KF_MISS=1"});
    EXPECT_EQ(kf_exit_of(a), 0) << a.log();
    EXPECT_EQ(kf_exit_of(b), 0) << b.log();
    const std::string la = a.log(), lb = b.log();
    const std::string first = kf_first_match(la, std::regex("psxmorvek: rb begin epoch=8 mismatch=320 load=(\\d+) "));
    ASSERT_FALSE(first.empty()) << la;
    EXPECT_EQ(kf_count_of(lb, "psxmorvek: rb follow NACK epoch=8 load=" + first + " frontier=0\n"), 1) << lb;
    const std::regex kf("psxmorvek: rb joint host keyframe load=(\\d+) mismatch=320 target=(\\d+)\n");
    const std::string load = kf_first_match(la, kf), target = kf_first_match(la, kf, 2);
    ASSERT_FALSE(load.empty()) << la;
    EXPECT_LT(std::stoi(load), 320);
    EXPECT_LE(std::stoi(target) - std::stoi(load), 63);
    EXPECT_EQ(kf_count_of(la, "psxmorvek: rb episode ABORT — joint retained-snapshot retry\n"), 1) << la;
    EXPECT_EQ(kf_count_of(la, "psxmorvek: rb begin joint load=" + load + " mismatch=320 "), 1) << la;
    EXPECT_TRUE(std::regex_search(la, std::regex("psxmorvek: rb begin epoch=16 mismatch=320 load=" + load +
                                                 " target=\\d+ slot=-?\\d+ light=\\d media_kf=1 heal=0 ")))
        << la;
    EXPECT_NE(lb.find("psxmorvek: rb follow epoch=16 mismatch=320 load=" + load + " "), std::string::npos) << lb;
    EXPECT_NE(lb.find(" media_kf=1 (snaps="), std::string::npos) << lb;
    EXPECT_EQ(kf_count_of(la, "psxmorvek: rb MEDIA-KF transfer start load=" + load + " "), 1) << la;
    EXPECT_EQ(kf_count_of(lb, "psxmorvek: rb MEDIA-KF installed load=" + load + " "), 1) << lb;
    for (const std::string* l : {&la, &lb}) {
        SCOPED_TRACE(l == &la ? "host" : "guest");
        EXPECT_EQ(kf_count_of(*l, "psxmorvek: rb episode baseline proven epoch=16 load=" + load + "\n"), 1) << *l;
        EXPECT_NE(l->find("psxmorvek: rb joint recovery closed mismatch=320 "), std::string::npos) << *l;
        EXPECT_EQ(kf_count_of(*l, "PARKED"), 0) << *l;
        EXPECT_EQ(kf_count_of(*l, "reject"), 0) << *l;
    }
    const auto da = kf_digests(la), db = kf_digests(lb);
    int after = 0;
    for (const auto& [tick, d] : da)
        if (db.count(tick) && tick > 400) {
            ++after;
            EXPECT_EQ(d, db.at(tick)) << "tick " << tick;
        }
    EXPECT_GE(after, 8);
    if (!HasFailure()) fs::remove_all(root);
}

// The guest refuses the host's first heal: a key-frame episode takes no
// joint recovery, so the host answers the NACK alone (the peer ahead of the
// load, a deep refusal or a demote below it), and the guest lets go of the
// host's key-frame probe for the episode it refused instead of waiting on it.
TEST(NetplayRbMediaKfNackProcess, ARefusedHealIsTakenByTheNackAndTheGuestLetsGoOfTheProbe) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = fs::path(testing::TempDir()) / ("np_rb_kf_nack_" + std::to_string(getpid()));
    fs::remove_all(root);
    const int pa = kf_free_udp_port(), pb = kf_free_udp_port();
    KfSide a{root / "a", {}}, b{root / "b", {}};
    kf_start_side(a, 0, pa, pa, 700, {});
    kf_start_side(b, 1, pb, pa, 700, {"PSX_NET_FORCE_DESYNC_TICK=120", "PSX_NET_RB_FOLLOW_REFUSE=1"});
    EXPECT_EQ(kf_exit_of(a), 0) << a.log();
    EXPECT_EQ(kf_exit_of(b), 0) << b.log();
    const std::string la = a.log(), lb = b.log();
    const std::string first = kf_first_match(la, std::regex("psxmorvek: rb begin epoch=8 mismatch=120 load=(\\d+) "));
    ASSERT_FALSE(first.empty()) << la;
    EXPECT_EQ(kf_count_of(lb, "psxmorvek: rb follow NACK epoch=8 load=" + first + " "), 1) << lb;
    EXPECT_EQ(kf_count_of(la, "joint"), 0) << la;
    EXPECT_EQ(kf_count_of(la, "psxmorvek: rb episode ABORT — peer follow NACK load=" + first), 1) << la;
    EXPECT_TRUE(std::regex_search(
        la, std::regex("psxmorvek: rb (peer NACK floor=" + first + " |NACK keep-live |NACK realign \\()")))
        << la;
    EXPECT_EQ(kf_count_of(lb, "psxmorvek: rb MEDIA-KF probe dropped "), 1) << lb;
    EXPECT_EQ(kf_count_of(lb, "stall=state_xfer"), 0) << lb;
    if (!HasFailure()) fs::remove_all(root);
}

// The guest plays with media key frames off: it cannot take the host's heal,
// so it refuses each key-frame begin inside the movie's lockstep window (or,
// past it, as a media episode it has no key frames for). The host's fork
// recovery is tried again no sooner than 32 ticks after each attempt.
TEST(NetplayRbMediaKfOffProcess, AGuestWithoutKeyFramesRefusesTheHealAndTheHostTriesAgainLater) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = fs::path(testing::TempDir()) / ("np_rb_kf_off_" + std::to_string(getpid()));
    fs::remove_all(root);
    const int pa = kf_free_udp_port(), pb = kf_free_udp_port();
    KfSide a{root / "a", {}}, b{root / "b", {}};
    kf_start_side(a, 0, pa, pa, 700, {});
    kf_start_side(b, 1, pb, pa, 700, {"PSX_NET_FORCE_DESYNC_TICK=120", "PSX_NET_FMV_MEDIA_KF=0"});
    EXPECT_EQ(kf_exit_of(a), 0) << a.log();
    EXPECT_EQ(kf_exit_of(b), 0) << b.log();
    const std::string la = a.log(), lb = b.log();
    const std::string first = kf_first_match(la, std::regex("psxmorvek: rb begin epoch=8 mismatch=120 load=(\\d+) "));
    ASSERT_FALSE(first.empty()) << la;
    EXPECT_TRUE(std::regex_search(lb, std::regex("psxmorvek: rb follow REFUSED epoch=8 (load=" + first +
                                                 " — FMV lockstep|— MEDIA-KF disabled but peer requested media "
                                                 "episode)")))
        << lb;
    EXPECT_EQ(kf_count_of(lb, "psxmorvek: rb follow NACK epoch=8 load=" + first + " "), 1) << lb;
    EXPECT_EQ(kf_count_of(lb, "psxmorvek: rb follow epoch="), 0) << lb;
    // Each attempt's line says how long the fork stood: the next one 32 later at least.
    std::vector<int> stood;
    const std::regex attempt("psxmorvek: rb hc-fork recovery begin t=120 \\(persisted (\\d+) ticks");
    for (std::sregex_iterator it(la.begin(), la.end(), attempt), end; it != end; ++it)
        stood.push_back(std::stoi((*it)[1].str()));
    ASSERT_GE(stood.size(), 2u) << la;
    EXPECT_EQ(stood[0], 16);
    for (size_t i = 1; i < stood.size(); ++i) EXPECT_GE(stood[i] - stood[i - 1], 32) << la;
    if (!HasFailure()) fs::remove_all(root);
}

INSTANTIATE_TEST_SUITE_P(Roads, NetplayRbMediaKfProcess,
                         testing::Values(KfCase{"hash_match", false}, KfCase{"transfer", true}),
                         [](const testing::TestParamInfo<KfCase>& i) { return std::string(i.param.name); });

}  // namespace
