// A spectator watches a two-player lockstep match through the lobby server's
// input relay: three `kestravo --headless` (host, guest, spectator) each talk
// to the relay alone, which forwards every datagram of the session to the
// other two. The spectator simulates both seats from the wire: its digests
// and pad words are the players', and its own pad reaches no game.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "demo_debug_run.h"
#include "kestravo_process.h"
#include "netplay_sides.h"

namespace fs = std::filesystem;
using namespace npsides;

namespace {

// One machine of the match: a player on `slot`, or the spectator with
// PSX_NET_SPECTATE in `env`; its peer is the relay.
void start_side(Side& s, int slot, int relay_port, const std::vector<std::string>& env) {
    std::vector<std::string> v =
        side_args(KV_KESTRAVO_BIN, s.dir, s.proc.port(), slot, 100000, endpoint(dbgtest::free_port()));
    v.insert(v.end(), {"--net-peer", endpoint(relay_port)});
    std::vector<std::string> e = {"HOME=" + fs::temp_directory_path().string(), "PATH=/usr/bin:/bin",
                                  "PSX_NET_LIVENESS_MS=5000", "PSX_DEBUG_SERVER=1", "PSX_NET_INPUT_RELAY=1"};
    // Sanitized seats take longer to boot and link through the relay than the
    // link's minute, most of all for the side started first (a spectator).
    if (kSlowBuild > 1) e.push_back("PSX_NET_LINK_MS=" + std::to_string(60000 * kSlowBuild));
    e.insert(e.end(), env.begin(), env.end());
    s.proc.start(v, e, s.dir, s.dir / "run.log");
}

// The relay's port once the lobby server wrote it, 0 after a few seconds.
int relay_port_of(const fs::path& file) {
    for (int i = 0; i < 1000; ++i) {
        const std::string t = kvtest::file_bytes(file);
        if (!t.empty()) return std::stoi(t);
        usleep(10000);
    }
    return 0;
}

// The lobby server with its input relay, in `root` made afresh; its relay's port.
// While `root`/lossy exists the relay drops a third of the datagrams it
// sends to the session's first endpoint (the spectator, started first).
int start_relay(kvtest::KestravoProcess& relay, const fs::path& root) {
    fs::remove_all(root);
    fs::create_directories(root);
    relay.start({KV_LOBBY_SERVER, "--port-file", (root / "lobby_port").string(), "--log",
                 (root / "server.jsonl").string(), "--input-relay-port-file", (root / "relay_port").string(),
                 "--input-relay-loss-file", (root / "lossy").string()},
                {"PATH=/usr/bin:/bin"}, root, root / "server.log");
    return relay_port_of(root / "relay_port");
}

// Until the relay heard `n` endpoints (its log has a line for each new one).
bool relay_heard(const fs::path& root, int n) {
    for (int i = 0; i < 3000; ++i) {
        const std::string t = kvtest::file_bytes(root / "server.jsonl");
        int seen = 0;
        for (size_t at = t.find("input_relay_endpoint"); at != std::string::npos;
             at = t.find("input_relay_endpoint", at + 1))
            ++seen;
        if (seen >= n) return true;
        usleep(10000);
    }
    return false;
}

const std::string kSpectating =
    "psxmorvek: SPECTATING - simulating 2 seat(s) from the wire, relay slot 2, contributing no input";

// The spectator `c` on relay slot 2 first, so the relay knows it and its
// match has begun (it says it spectates) before the players start, then the
// host `a` and the guest `b`.
bool start_watched(const fs::path& root, Side& c, Side& a, Side& b, int relay_port) {
    start_side(c, 0, relay_port, {"PSX_NET_SPECTATE=2"});
    if (!relay_heard(root, 1) || !says(c, kSpectating)) return false;
    start_side(a, 0, relay_port, {});
    start_side(b, 1, relay_port, {});
    return true;
}

}  // namespace

// The host presses Cross: all three games read it on the same frames. The
// spectator presses Cross: no game does. Every tick's digest the spectator
// publishes is the players' of that tick, and its leaving ends no one's match.
TEST(NetplaySpectatorProcess, ASpectatorOnTheServersRelaySimulatesBothSeatsInStep) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = test_root("np_spectator_relay");
    const RootGuard cleanup{root};
    kvtest::KestravoProcess relay;
    const int relay_port = start_relay(relay, root);
    ASSERT_GT(relay_port, 0) << kvtest::file_bytes(root / "server.log");
    Side a{root / "a", {}}, b{root / "b", {}}, c{root / "c", {}};
    ASSERT_TRUE(start_watched(root, c, a, b, relay_port)) << c.log();
    const std::vector<const Side*> sides = {&a, &b, &c};
    ASSERT_TRUE(a.proc.reach_frame(60)) << a.log() << b.log() << c.log();
    const uint64_t recording = record_status_words(sides);
    ASSERT_GT(recording, 0u) << "a side kept no status words";
    for (const Side* s : sides) ASSERT_TRUE(s->proc.reach_frame(recording + 5)) << s->log();
    const std::string cross = R"({"id":3,"cmd":"press","buttons":"0xBFFF","frames":4})";
    const uint64_t at = frame_of(a);
    ASSERT_TRUE(a.proc.ask(cross).value("ok", false)) << "the host's press";
    ASSERT_TRUE(c.proc.reach_frame(at + 30)) << c.log();
    const uint64_t at_c = frame_of(c);
    ASSERT_TRUE(c.proc.ask(cross).value("ok", false)) << "the spectator's press";
    for (const Side* s : sides) ASSERT_TRUE(s->proc.reach_frame(at_c + 40)) << s->log();
    std::vector<std::vector<std::string>> words;
    for (const Side* s : sides) words.push_back(status_words(*s, at - 4, at_c + 30));
    int pressed = 0;
    uint64_t last = 0;
    for (size_t i = 0; i < words[0].size(); ++i) {
        ASSERT_EQ(words[0][i].size(), 24u) << "frame " << at - 4 + i << " of the host";
        for (size_t k = 1; k < sides.size(); ++k)
            EXPECT_EQ(words[k][i], words[0][i]) << "frame " << at - 4 + i << " of side " << k;
        if (words[0][i].substr(16, 4) == "ffbf") ++pressed, last = at - 4 + i;
    }
    EXPECT_EQ(pressed, 4) << "Cross on the four frames the host held it, none of the spectator's";
    EXPECT_LT(last, at_c) << "the last Cross is the host's";
    for (const Side* s : sides) {
        const nlohmann::json st = s->proc.ask(std::string(R"({"id":4,"cmd":"netplay_status"})"));
        ASSERT_TRUE(st.is_object()) << s->log();
        EXPECT_EQ(st.value("active", 0), 1) << st.dump();
        EXPECT_EQ(st.value("players", 0), 2) << st.dump();
        EXPECT_EQ(st.value("host", -1), s == &a ? 1 : 0) << st.dump();
        EXPECT_EQ(st.value("desync", 1), 0) << st.dump();
    }
    // The spectator stands still a moment: the players hold for it rather
    // than run past the ticks they still send it, and it follows again.
    const uint64_t watched = frame_of(c);
    kill(c.proc.pid(), SIGSTOP);
    usleep(200000);
    const uint64_t held = frame_of(a);
    kill(c.proc.pid(), SIGCONT);
    EXPECT_LT(held, watched + 64) << "the host held for the spectator";
    // A few hundred ticks watched, then the spectator leaves: the players
    // play on; then the host's quit ends the guest's match.
    ASSERT_TRUE(c.proc.reach_frame(std::max<uint64_t>(400, held + 100))) << c.log();
    const uint64_t left = frame_of(a);
    c.proc.quit_and_reap();
    ASSERT_TRUE(a.proc.reach_frame(left + 120)) << a.log();
    ASSERT_TRUE(b.proc.reach_frame(left + 120)) << b.log();
    a.proc.quit_and_reap();
    EXPECT_EQ(exit_of(b), 0) << b.log();
    relay.signal_and_reap(SIGTERM, 300);
    const std::string la = a.log(), lb = b.log(), lc = c.log();
    for (const std::string* l : {&la, &lb, &lc}) {
        EXPECT_NE(l->find("psx_netplay: server input relay - LAN transport to " + endpoint(relay_port)),
                  std::string::npos)
            << *l;
        EXPECT_NE(l->find("psx_netplay: started transport=lan"), std::string::npos) << *l;
        EXPECT_NE(l->find("before-enter-guest=1"), std::string::npos) << *l;
        EXPECT_EQ(l->find("FIRST CORE DIVERGE"), std::string::npos) << *l;
    }
    EXPECT_NE(lc.find(kSpectating), std::string::npos) << lc;
    EXPECT_EQ(la.find("SPECTATING"), std::string::npos) << la;
    const auto da = digests(la), db = digests(lb), dc = digests(lc);
    EXPECT_GE(dc.size(), 10u) << lc;
    for (const auto& [tick, digest] : dc) {
        const auto ia = da.find(tick), ib = db.find(tick);
        EXPECT_TRUE(ia != da.end() && ia->second == digest) << "tick " << tick << " of the host";
        EXPECT_TRUE(ib != db.end() && ib->second == digest) << "tick " << tick << " of the guest";
    }
}

// A spectator that loses many of the datagrams the relay forwards it (a
// third) still gets every tick: the seats send what it lacks until its
// commits pass it, and it follows the match in step rather than stalling on
// a tick it never heard. Once the match runs, or from the first datagram on
// (its admission, the host's cards and the first confirms lose theirs too).
TEST(NetplaySpectatorProcess, ASpectatorOnALossyLinkFollowsWithoutStalling) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    for (const bool from_start : {false, true}) {
        SCOPED_TRACE(from_start ? "lossy from the start" : "lossy once the match runs");
        const fs::path root = test_root(std::string("np_spectator_lossy") + (from_start ? "_start" : ""));
        const RootGuard cleanup{root};
        kvtest::KestravoProcess relay;
        const int relay_port = start_relay(relay, root);
        ASSERT_GT(relay_port, 0) << kvtest::file_bytes(root / "server.log");
        if (from_start) std::ofstream(root / "lossy") << "1\n";
        Side a{root / "a", {}}, b{root / "b", {}}, c{root / "c", {}};
        ASSERT_TRUE(start_watched(root, c, a, b, relay_port)) << c.log();
        ASSERT_TRUE(c.proc.reach_frame(120)) << c.log();
        if (!from_start) std::ofstream(root / "lossy") << "1\n";
        const uint64_t lossy_from = frame_of(c);
        ASSERT_TRUE(c.proc.reach_frame(lossy_from + 600)) << c.log();
        c.proc.quit_and_reap();
        a.proc.quit_and_reap();
        EXPECT_EQ(exit_of(b), 0) << b.log();
        relay.signal_and_reap(SIGTERM, 300);
        const std::string la = a.log(), lc = c.log();
        EXPECT_EQ(lc.find("stall timeout"), std::string::npos) << lc;
        const auto da = digests(la), dc = digests(lc);
        EXPECT_GE(dc.size(), 20u) << lc;
        for (const auto& [tick, digest] : dc) {
            const auto it = da.find(tick);
            EXPECT_TRUE(it != da.end() && it->second == digest) << "tick " << tick;
        }
    }
}

// The host sends its cards only to a seat whose cards differ: a spectator
// with other cards cannot watch, says why and leaves; the players play on.
TEST(NetplaySpectatorProcess, ASpectatorWithOtherCardsThanTheHostsLeavesAndThePlayersPlayOn) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = test_root("np_spectator_cards");
    const RootGuard cleanup{root};
    kvtest::KestravoProcess relay;
    const int relay_port = start_relay(relay, root);
    ASSERT_GT(relay_port, 0) << kvtest::file_bytes(root / "server.log");
    Side a{root / "a", {}}, b{root / "b", {}}, c{root / "c", {}};
    std::string marked(131072, '\0');
    for (int i = 0; i < 16; ++i) marked[0x2000 + i] = char('s' + i % 4);
    fs::create_directories(c.dir / "cards");
    std::ofstream(c.dir / "cards" / "card1.mcd", std::ios::binary) << marked;
    ASSERT_TRUE(start_watched(root, c, a, b, relay_port)) << c.log();
    EXPECT_EQ(exit_of(c), 0) << c.log();
    ASSERT_TRUE(a.proc.reach_frame(200)) << a.log();
    ASSERT_TRUE(b.proc.reach_frame(200)) << b.log();
    a.proc.quit_and_reap();
    EXPECT_EQ(exit_of(b), 0) << b.log();
    relay.signal_and_reap(SIGTERM, 300);
    const std::string la = a.log(), lb = b.log(), lc = c.log();
    EXPECT_NE(lc.find("psxmorvek: netplay cards: a spectator's cards differ from the host's; watching needs the same "
                      "cards"),
              std::string::npos)
        << lc;
    EXPECT_TRUE(digests(lc).empty()) << "no tick watched: " << lc;
    EXPECT_EQ(kvtest::file_bytes(c.dir / "cards" / "card1.mcd"), marked) << "the spectator's card is kept";
    const auto da = digests(la), db = digests(lb);
    EXPECT_GE(da.size(), 5u) << la;
    for (const auto& [tick, digest] : db) {
        const auto it = da.find(tick);
        EXPECT_TRUE(it == da.end() || it->second == digest) << "tick " << tick;
    }
    for (const std::string* l : {&la, &lb}) EXPECT_EQ(l->find("FIRST CORE DIVERGE"), std::string::npos) << *l;
}

// A watcher the match cannot carry is refused at its start, with its line.
TEST(NetplaySpectatorProcess, ASpectatorTheMatchCannotCarryIsRefused) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    struct Case {
        const char* name;
        std::vector<std::string> env;
        const char* line;
    } const cases[] = {
        {"relay slot 1 is a seat's",
         {"PSX_NET_SPECTATE=1"},
         "psxmorvek: spectator without a usable relay slot (1, seats=2) \u2014 refusing to start"},
        {"relay slot 256 is past the wire's",
         {"PSX_NET_SPECTATE=256"},
         "psxmorvek: spectator without a usable relay slot (256, seats=2) \u2014 refusing to start"},
        {"a rollback match",
         {"PSX_NET_SPECTATE=2", "PSX_NET_MODE=rb"},
         "psxmorvek: netplay refused: a spectator watches a delay-sync match only (the rollback engine plays two "
         "seats)"},
    };
    int n = 0;
    for (const Case& k : cases) {
        const fs::path root = test_root("np_spectator_refused_" + std::to_string(n++));
        const RootGuard cleanup{root};
        fs::remove_all(root);
        Side s{root, {}};
        start_side(s, 0, dbgtest::free_port(), k.env);
        EXPECT_NE(exit_of(s), 0) << k.name << "\n" << s.log();
        const std::string l = s.log();
        EXPECT_NE(l.find(k.line), std::string::npos) << k.name << "\n" << l;
        EXPECT_EQ(l.find("psx_netplay: started"), std::string::npos) << k.name << "\n" << l;
    }
}

// The host saves slot 1 with a spectator watching: the spectator writes it at
// the same tick as the players. The host then loads it: a spectator holding
// the same slot loads it too and watches on in step from the loaded machine;
// one whose copy was changed is sent none, says so and leaves, and the
// players load and play on.
TEST(NetplaySpectatorProcess, ASpectatorSavesAndLoadsWithThePlayers) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    struct Case {
        const char* name;
        bool spoil;  // the spectator's slot is changed between the save and the load
    } const cases[] = {{"slot_kept", false}, {"slot_spoiled", true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const fs::path root = test_root(std::string("np_spectator_states_") + k.name);
        const RootGuard cleanup{root};
        SCOPED_TRACE("the three sides' logs are kept in " + root.string());
        kvtest::KestravoProcess relay;
        const int relay_port = start_relay(relay, root);
        ASSERT_GT(relay_port, 0) << kvtest::file_bytes(root / "server.log");
        Side a{root / "a", {}}, b{root / "b", {}}, c{root / "c", {}};
        ASSERT_TRUE(start_watched(root, c, a, b, relay_port)) << c.log();
        ASSERT_TRUE(c.proc.reach_frame(120)) << a.log() << b.log() << c.log();
        ASSERT_TRUE(a.proc.ask({{"cmd", "savestate"}, {"op", "save"}, {"slot", 1}}).value("ok", false));
        ASSERT_TRUE(says(a, "psxmorvek: netplay save slot=1 \u2014 coordinating local writes")) << a.log();
        for (const Side* s : {&b, &c})
            ASSERT_TRUE(says(*s, "psxmorvek: netplay guest save slot=1 \u2014 hashes match, skip transfer"))
                << s->log();
        if (k.spoil) {
            std::error_code ec;
            for (const auto& e : fs::recursive_directory_iterator(c.dir / "cards", ec)) {
                if (e.path().filename().string().find("_slot01") == std::string::npos) continue;
                std::string bytes = kvtest::file_bytes(e.path());
                bytes[bytes.size() / 2] ^= 0x40;
                std::ofstream(e.path(), std::ios::binary | std::ios::trunc) << bytes;
            }
        }
        ASSERT_TRUE(a.proc.reach_frame(frame_of(a) + 60)) << a.log();
        ASSERT_TRUE(a.proc.ask({{"cmd", "savestate"}, {"op", "load"}, {"slot", 1}}).value("ok", false));
        ASSERT_TRUE(says(a, "psxmorvek: netplay load slot=1 \u2014 mutual ready, waiting lockstep\u2026")) << a.log();
        const std::string followed =
            "psxmorvek: netplay load slot=1 \u2014 applied, watching on from the loaded machine";
        const std::string left =
            "psxmorvek: netplay load slot=1 \u2014 a spectator's copy differs from the host's; the watch ends and the "
            "players go on";
        EXPECT_TRUE(says(c, k.spoil ? left : followed)) << c.log();
        if (k.spoil) { EXPECT_EQ(exit_of(c), 0) << c.log(); }
        // The players go on from the loaded machine, a few hundred ticks,
        // and so does a spectator that followed.
        const uint64_t loaded = frame_of(a);
        for (const Side* s : {&a, &b, &c}) {
            if (s == &c && k.spoil) continue;
            ASSERT_TRUE(s->proc.reach_frame(loaded + 300)) << s->log();
        }
        if (!k.spoil) c.proc.quit_and_reap();
        a.proc.quit_and_reap();
        EXPECT_EQ(exit_of(b), 0) << b.log();
        relay.signal_and_reap(SIGTERM, 300);
        const std::string la = a.log(), lb = b.log(), lc = c.log();
        for (const std::string* l : {&la, &lb, &lc}) EXPECT_EQ(l->find("FIRST CORE DIVERGE"), std::string::npos) << *l;
        // Before the load the spectator's digests are the host's, and after
        // it too when it followed; the players' agree after it.
        const size_t at_a = la.find("mutual ready, waiting lockstep");
        const size_t at_b = lb.find("ready acked, waiting lockstep");
        const size_t at_c = lc.find(k.spoil ? left : followed);
        ASSERT_NE(at_b, std::string::npos) << lb;
        ASSERT_NE(at_c, std::string::npos) << lc;
        const auto pre_a = digests(la.substr(0, at_a)), post_a = digests(la.substr(at_a));
        const auto post_b = digests(lb.substr(at_b));
        const auto pre_c = digests(lc.substr(0, at_c)), post_c = digests(lc.substr(at_c));
        EXPECT_GE(pre_c.size(), 3u) << lc;
        ASSERT_FALSE(pre_a.empty()) << la;
        for (const auto& [tick, digest] : pre_c) {
            // The host's inputs run a few ticks past its load: those ticks
            // the host itself never reached.
            if (tick > pre_a.rbegin()->first) continue;
            const auto it = pre_a.find(tick);
            EXPECT_TRUE(it != pre_a.end() && it->second == digest) << "tick " << tick << " before the load";
        }
        EXPECT_GE(post_a.size(), 5u) << la;
        for (const auto& [tick, digest] : post_b) {
            const auto it = post_a.find(tick);
            EXPECT_TRUE(it == post_a.end() || it->second == digest)
                << "tick " << tick << " of the guest after the load";
        }
        if (k.spoil) {
            EXPECT_TRUE(post_c.empty()) << "the spectator watched no tick past the load: " << lc;
            continue;
        }
        EXPECT_GE(post_c.size(), 5u) << lc;
        for (const auto& [tick, digest] : post_c) {
            const auto it = post_a.find(tick);
            EXPECT_TRUE(it != post_a.end() && it->second == digest)
                << "tick " << tick << " of the spectator after the load";
        }
    }
}

// A match whose host spectates has three seats (the host's drives no port):
// over the server's relay the host talks to the relay like its players, and a
// spectator on relay slot 3 watches it like any other, its digests the
// three seats'.
TEST(NetplaySpectatorProcess, ASpectatorWatchesAMatchWhoseHostSpectates) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = test_root("np_spectator_three");
    const RootGuard cleanup{root};
    kvtest::KestravoProcess relay;
    const int relay_port = start_relay(relay, root);
    ASSERT_GT(relay_port, 0) << kvtest::file_bytes(root / "server.log");
    const std::vector<std::string> three = {"PSX_NET_HOST_SPECTATES=1", "PSX_NET_SLOTS=3"};
    std::vector<std::string> watch = three;
    watch.push_back("PSX_NET_SPECTATE=3");
    Side a{root / "a", {}}, b{root / "b", {}}, c{root / "c", {}}, d{root / "d", {}};
    const std::string spectating =
        "psxmorvek: SPECTATING - simulating 3 seat(s) from the wire, relay slot 3, contributing no input";
    start_side(d, 0, relay_port, watch);
    ASSERT_TRUE(relay_heard(root, 1) && says(d, spectating)) << d.log();
    start_side(a, 0, relay_port, three);
    start_side(b, 1, relay_port, three);
    start_side(c, 2, relay_port, three);
    for (const Side* s : {&a, &b, &c, &d}) ASSERT_TRUE(s->proc.reach_frame(300)) << s->log();
    d.proc.quit_and_reap();
    const uint64_t left = frame_of(a);
    for (const Side* s : {&a, &b, &c}) ASSERT_TRUE(s->proc.reach_frame(left + 60)) << s->log();
    a.proc.quit_and_reap();
    EXPECT_EQ(exit_of(b), 0) << b.log();
    EXPECT_EQ(exit_of(c), 0) << c.log();
    relay.signal_and_reap(SIGTERM, 300);
    const std::string la = a.log(), lb = b.log(), lc = c.log(), ld = d.log();
    for (const std::string* l : {&la, &lb, &lc, &ld}) EXPECT_EQ(l->find("FIRST CORE DIVERGE"), std::string::npos) << *l;
    const auto da = digests(la), db = digests(lb), dc = digests(lc), dd = digests(ld);
    EXPECT_GE(dd.size(), 8u) << ld;
    for (const auto& [tick, digest] : dd) {
        for (const auto* seat : {&da, &db, &dc}) {
            const auto it = seat->find(tick);
            EXPECT_TRUE(it != seat->end() && it->second == digest) << "tick " << tick;
        }
    }
}
