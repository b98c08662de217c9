// Two `kestravo --headless` processes on the demo disc play a lockstep match
// over loopback: both publish the same frame digests (the pad of one player
// reaching both machines), and every way a match ends is said in words and
// ends the process as the reason wants.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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

struct MatchArgs {
    int frames = 200;
    std::vector<std::string> env_a, env_b;
    std::vector<std::string> extra_a, extra_b;
    std::string bin = KV_KESTRAVO_BIN;
    std::string bin_b;  // B's program when it is another install, else `bin`
};

// Starts one side on `own_port`: the host (slot 0), or a guest joining the
// host's `host_port` (B's arguments and program).
void start_side(Side& s, int slot, int own_port, int host_port, const MatchArgs& m) {
    std::vector<std::string> v =
        side_args(slot && !m.bin_b.empty() ? m.bin_b : m.bin, s.dir, s.proc.port(), slot, m.frames, endpoint(own_port));
    if (slot) v.insert(v.end(), {"--net-peer", endpoint(host_port)});
    const std::vector<std::string>& extra = slot ? m.extra_b : m.extra_a;
    v.insert(v.end(), extra.begin(), extra.end());
    std::vector<std::string> e = {"HOME=" + fs::temp_directory_path().string(), "PATH=/usr/bin:/bin",
                                  "PSX_NET_LIVENESS_MS=5000"};
    const std::vector<std::string>& env = slot ? m.env_b : m.env_a;
    e.insert(e.end(), env.begin(), env.end());
    s.proc.start(v, e, s.dir, s.dir / "run.log");
}

// Starts A (the host, slot 0) on `a_port` and B (slot 1) joining it.
void start_match(Side& a, Side& b, int a_port, int b_port, const MatchArgs& m) {
    start_side(a, 0, a_port, a_port, m);
    start_side(b, 1, b_port, a_port, m);
}

// The digests of the ticks both sides ran: equal, and one side at most one
// digest past the other (each ends at its own frame count, and after a load
// the frames that waited for it ran without a tick on one side only).
::testing::AssertionResult same_span(const std::map<int, std::string>& a, const std::map<int, std::string>& b) {
    const auto& shorter = a.size() <= b.size() ? a : b;
    const auto& longer = a.size() <= b.size() ? b : a;
    if (longer.size() > shorter.size() + 1)
        return ::testing::AssertionFailure() << longer.size() << " digests against " << shorter.size();
    for (const auto& [tick, digest] : shorter) {
        const auto it = longer.find(tick);
        if (it == longer.end()) return ::testing::AssertionFailure() << "tick " << tick << " only on one side";
        if (it->second != digest)
            return ::testing::AssertionFailure() << "tick " << tick << ": " << digest << " against " << it->second;
    }
    return ::testing::AssertionSuccess();
}

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The program installed in `dir` as the build installs it: the binary
// linked there with the bundled packages beside it (a match commits the
// title's netplay profile from them).
fs::path install_program(const fs::path& dir) {
    const fs::path exe = dir / "kestravo";
    fs::create_directories(dir / "mods");
    std::error_code ec;
    fs::create_hard_link(KV_KESTRAVO_BIN, exe, ec);
    if (ec) fs::copy_file(KV_KESTRAVO_BIN, exe, fs::copy_options::overwrite_existing);
    fs::copy(fs::path(KV_KESTRAVO_BIN).parent_path() / "mods" / "bundled", dir / "mods" / "bundled",
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return exe;
}

const std::string kStarted = "psx_netplay: started transport=lan";
const std::string kDiverge = "FIRST CORE DIVERGE";

TEST(NetplayMatchProcess, BothMachinesRunInStepAndPublishTheSameDigests) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = test_root("np_match_digests");
    const RootGuard cleanup{root};
    fs::remove_all(root);
    fs::create_directories(root);
    // A presses Cross for 30 frames; B never touches its pad.
    std::ofstream(root / "press.txt") << "60 1:CROSS\n90 1:NONE\n";
    // A card the guest does not have: the host's own first card, marked.
    std::string marked(131072, '\0');
    for (int i = 0; i < 16; ++i) marked[0x2000 + i] = char('a' + i);
    struct Case {
        const char* name;
        bool press;
        std::vector<std::string> link;  // on both sides
        bool host_card_differs;
    } const cases[] = {
        {"clean_link_a_presses", true, {}, false},
        {"lossy_link_nobody_presses",
         false,
         {"MNET_SIM_LATENCY_MS=40", "MNET_SIM_LOSS_PCT=5", "MNET_SIM_SEED=3"},
         false},
        {"the_host_brings_its_own_card", false, {}, true},
    };
    std::map<std::string, std::map<int, std::string>> seen;
    for (const Case& c : cases) {
        UdpPort pa, pb;
        pa.release();
        pb.release();
        Side a{root / c.name / "a", {}}, b{root / c.name / "b", {}};
        MatchArgs m;
        m.frames = 200;
        m.env_a = m.env_b = c.link;
        // A short match: the file's fastest rate, so that it has lines between its first and last.
        for (auto* e : {&m.env_a, &m.env_b}) e->insert(e->end(), {"PSX_NET_DIAG=1", "PSX_NET_DIAG_HZ=30"});
        if (c.press) m.extra_a = {"--input-script", (root / "press.txt").string()};
        if (c.host_card_differs) {
            fs::create_directories(a.dir / "cards");
            std::ofstream(a.dir / "cards" / "card1.mcd", std::ios::binary) << marked;
        }
        start_match(a, b, pa.port, pb.port, m);
        const int ea = exit_of(a), eb = exit_of(b);
        const std::string la = a.log(), lb = b.log();
        EXPECT_EQ(ea, 0) << c.name << "\n" << la;
        EXPECT_EQ(eb, 0) << c.name << "\n" << lb;
        for (const std::string* l : {&la, &lb}) {
            EXPECT_NE(l->find(kStarted), std::string::npos) << c.name << "\n" << *l;
            // One host profile for both, settled before the match's first tick ran.
            const std::regex settled(
                "psxmorvek: host profile settled profile=kestravo\\.[a-z-]+ revision=1 "
                "selected_sha256=[0-9a-f]{64} cycles=0 sim_tick=0 before-enter-guest=1\n");
            EXPECT_TRUE(std::regex_search(*l, settled)) << c.name << "\n" << *l;
            EXPECT_EQ(l->find(kDiverge), std::string::npos) << c.name << "\n" << *l;
        }
        // The cards are agreed before the first frame: sent when they differ.
        const std::string agreed = c.host_card_differs ? "psxmorvek: netplay cards: synced"
                                                       : "psxmorvek: netplay cards: hashes match, skip transfer";
        EXPECT_NE(la.find(agreed), std::string::npos) << c.name << "\n" << la;
        EXPECT_NE(lb.find(agreed), std::string::npos) << c.name << "\n" << lb;
        if (c.host_card_differs) {
            EXPECT_EQ(kvtest::file_bytes(b.dir / "cards" / "netplay" / "card1.mcd"),
                      kvtest::file_bytes(a.dir / "cards" / "card1.mcd"))
                << "the guest plays on the host's card";
            EXPECT_NE(kvtest::file_bytes(b.dir / "cards" / "card1.mcd"), marked) << "the guest's own card is kept";
        }
        // Each side's diagnostics: running, the tick advancing, no desync.
        for (const Side* s : {&a, &b}) {
            std::ifstream in(s->dir / "saves" / "netplay" / "net_diag.jsonl");
            std::string line;
            int lines = 0;
            long last_tick = -1, pumps = -1;
            int summaries = 0;
            while (std::getline(in, line)) {
                const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
                ASSERT_TRUE(j.is_object()) << c.name << ": " << line;
                if (j.value("type", "") == "summary") {
                    // Once, first: who this side is in the match.
                    EXPECT_EQ(lines, 0) << c.name << ": " << line;
                    EXPECT_EQ(j.value("match", ""), "direct_ip") << line;
                    EXPECT_EQ(j.value("is_host", -1), s == &a ? 1 : 0) << line;
                    EXPECT_EQ(j.value("transport", ""), "lan") << line;
                    ++summaries;
                    continue;
                }
                EXPECT_EQ(j.value("running", 0), 1) << c.name << ": " << line;
                EXPECT_EQ(j.value("desync", 1), 0) << c.name << ": " << line;
                // The end's line may repeat the tick of the line before it.
                if (j.value("end", std::string()).empty()) {
                    EXPECT_GT(j.value("sim_tick", -1L), last_tick) << c.name << ": " << line;
                } else {
                    EXPECT_GE(j.value("sim_tick", -1L), last_tick) << c.name << ": " << line;
                }
                last_tick = j.value("sim_tick", -1L);
                pumps = j.value("pumps", -1L);
                ++lines;
            }
            EXPECT_EQ(summaries, 1) << c.name;
            EXPECT_GE(lines, 3) << c.name << ": a line every 33 ms, and the last";
            // The link is pumped from the services poll while the guest runs,
            // not only inside the barrier: the frame pass's poll and the
            // interrupt checks' within each frame.
            EXPECT_GE(pumps, 2 * last_tick) << c.name;
            // Inside a tick at most one every 131,072 cycles (about four a
            // frame), not one every device service (about twenty).
            EXPECT_LE(pumps, 8 * last_tick) << c.name;
        }
        const auto da = digests(la), db = digests(lb);
        // Tick 0 and every 32nd up to the last one both ran.
        EXPECT_GE(da.size(), 6u) << c.name << "\n" << la;
        EXPECT_EQ(da, db) << c.name;
        seen[c.name] = da;
    }
    // The press changed both machines alike: after it the matches part.
    const auto& pressed = seen["clean_link_a_presses"];
    const auto& idle = seen["lossy_link_nobody_presses"];
    ASSERT_TRUE(pressed.count(0) && idle.count(0) && pressed.count(128) && idle.count(128));
    EXPECT_EQ(pressed.at(0), idle.at(0)) << "both matches boot the same machine";
    EXPECT_NE(pressed.at(128), idle.at(128)) << "A's press reached the machines";
}

TEST(NetplayMatchProcess, EveryEndOfAMatchSaysItsReason) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = test_root("np_match_ends");
    const RootGuard cleanup{root};
    fs::remove_all(root);
    struct Case {
        const char* name;
        std::vector<std::string> env_a, env_b;
        const char* act;  // what the test does to B once both run: "kill", "stop", "hup", ""
        std::string a_says, b_says;  // "" when that side says nothing required
        int a_exit;
        std::string a_also = "";  // a line A says before its end, when one is required
        std::string either_says = "";  // a line one side or the other says, when one is required
    } const cases[] = {
        {"peer_quits", {}, {}, "kill", "The match ended: the other player left or stopped responding.", "", 0},
        // A closed terminal: B ends in order and says goodbye, so A hears
        // it at once rather than after the peer's liveness runs out.
        {"peer_hangs_up",
         {},
         {},
         "hup",
         "The match ended: the other player left or stopped responding.",
         "psxmorvek runtime: execution completed",
         0},
        {"peer_stalls",
         {"PSX_NET_ADMIT_STALL_MS=2000"},
         {},
         "stop",
         "The match ended: the players' games stopped running in step.",
         "",
         0,
         "psxmorvek: netplay admit stall timeout sim="},
        {"planted_divergence",
         {},
         {"PSX_NET_FORCE_DESYNC_TICK=80"},
         "",
         "FIRST CORE DIVERGE tick=80 ",
         "FIRST CORE DIVERGE tick=80 ",
         0},
        // B's tick 0 differs: the machines booted differently. Both hold
        // the match, then end it for that reason; no divergence is said.
        // The side whose hold runs out first leaves, and the other may see
        // it leave before its own hold is over: the reason stays the same.
        {"boot_mismatch",
         {},
         {"PSX_NET_FORCE_DESYNC_TICK=0"},
         "",
         "The match ended: the players' consoles started differently (different BIOS image or boot settings).",
         "The match ended: the players' consoles started differently (different BIOS image or boot settings).",
         0,
         "",
         "psxmorvek: netplay boot digest mismatch held 3"},
    };
    for (const Case& c : cases) {
        UdpPort pa, pb;
        pa.release();
        pb.release();
        Side a{root / c.name / "a", {}}, b{root / c.name / "b", {}};
        MatchArgs m;
        m.frames = 2000;
        m.env_a = c.env_a;
        m.env_b = c.env_b;
        start_match(a, b, pa.port, pb.port, m);
        const std::string act = c.act;
        if (!act.empty()) {
            ASSERT_TRUE(b.proc.reach_frame(100)) << c.name << "\n" << b.log();
            kill(b.proc.pid(), act == "kill" ? SIGKILL : act == "hup" ? SIGHUP : SIGSTOP);
        }
        const auto sent = std::chrono::steady_clock::now();
        const int ea = exit_of(a);
        if (act == "hup") {
            EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(3))
                << "the goodbye is heard, not the liveness waited out\n"
                << a.log();
        }
        if (act == "stop") kill(b.proc.pid(), SIGCONT);
        const int eb = act == "kill" ? 0 : exit_of(b);
        const std::string la = a.log(), lb = b.log();
        EXPECT_EQ(ea, c.a_exit) << c.name << "\n" << la;
        EXPECT_EQ(count_of(la, kStarted), 1) << c.name << "\n" << la;
        EXPECT_NE(la.find(c.a_says), std::string::npos) << c.name << "\n" << la;
        EXPECT_NE(la.find("psxmorvek: run ends: netplay_"), std::string::npos) << c.name << "\n" << la;
        if (!c.a_also.empty()) { EXPECT_NE(la.find(c.a_also), std::string::npos) << c.name << "\n" << la; }
        if (!c.either_says.empty()) {
            EXPECT_TRUE(la.find(c.either_says) != std::string::npos || lb.find(c.either_says) != std::string::npos)
                << c.name << "\n"
                << la << "\n"
                << lb;
        }
        if (!c.b_says.empty()) {
            EXPECT_NE(lb.find(c.b_says), std::string::npos) << c.name << "\n" << lb;
            EXPECT_EQ(eb, 0) << c.name << "\n" << lb;
        }
        EXPECT_LE(count_of(la, kDiverge), 1) << "said once";
        if (std::string(c.name) == "planted_divergence")
            EXPECT_NE(la.find("The match ended: the players' games no longer agree"), std::string::npos) << la;
        else EXPECT_EQ(la.find(kDiverge), std::string::npos) << c.name << "\n" << la;
    }
}

// The bytes of the one numbered slot file `name_part` names under a side's
// save folder; empty when there is none.
std::string slot_bytes(const Side& side, const std::string& name_part) {
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(side.dir / "cards", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find(name_part) != std::string::npos && name.size() > 4 &&
            name.compare(name.size() - 4, 4, ".pst") == 0)
            return kvtest::file_bytes(e.path());
    }
    return {};
}

// The host saves slot 1 on both machines at one tick and then loads it on
// both; a guest whose copy differs gets the host's. The match goes on in
// step after the load, and a guest's own request is the host's to make.
TEST(NetplayMatchProcess, TheHostSavesAndLoadsOnBothMachines) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = test_root("np_match_states");
    const RootGuard cleanup{root};
    fs::remove_all(root);
    struct Case {
        const char* name;
        bool spoil_guest_slot;  // the guest's slot is changed between the save and the load
    } const cases[] = {{"guest_slot_kept", false}, {"guest_slot_spoiled", true}};
    for (const Case& c : cases) {
        UdpPort pa, pb;
        pa.release();
        pb.release();
        Side a{root / c.name / "a", {}}, b{root / c.name / "b", {}};
        MatchArgs m;
        m.frames = 900;
        start_match(a, b, pa.port, pb.port, m);
        ASSERT_TRUE(a.proc.reach_frame(120)) << c.name << "\n" << a.log();
        EXPECT_TRUE(b.proc.ask({{"cmd", "savestate"}, {"op", "save"}, {"slot", 1}}).value("ok", false));
        EXPECT_TRUE(says(b, "netplay save ignored: only the host saves and loads during a match")) << b.log();
        ASSERT_TRUE(a.proc.ask({{"cmd", "savestate"}, {"op", "save"}, {"slot", 1}}).value("ok", false)) << c.name;
        ASSERT_TRUE(says(a, "psxmorvek: netplay save slot=1 — coordinating local writes")) << a.log();
        // Both write at the same tick: the copies are equal and nothing travels,
        // or the host's goes over and the guest checks what it wrote.
        ASSERT_TRUE(says(b, "psxmorvek: netplay guest save slot=1 — staging @ sim=")) << b.log();
        const std::string skip = "psxmorvek: netplay save slot=1 — hashes match, skip transfer";
        const std::string sent = "psxmorvek: netplay save slot=1 — transfer complete";
        std::string la;
        for (int i = 0; i < 3000 && la.find(skip) == std::string::npos && la.find(sent) == std::string::npos; ++i) {
            usleep(20000);
            la = a.log();
        }
        if (la.find(skip) != std::string::npos) {
            EXPECT_TRUE(says(b, "psxmorvek: netplay guest save slot=1 — hashes match, skip transfer")) << b.log();
        } else {
            ASSERT_NE(la.find(sent), std::string::npos) << la;
            EXPECT_TRUE(says(b, "psxmorvek: netplay guest save slot=1 — synced (")) << b.log();
        }
        const std::string saved = slot_bytes(a, "_slot01");
        ASSERT_FALSE(saved.empty()) << c.name;
        EXPECT_EQ(slot_bytes(b, "_slot01"), saved) << c.name << ": both machines hold the same slot";
        if (c.spoil_guest_slot) {
            std::error_code ec;
            for (const auto& e : fs::recursive_directory_iterator(b.dir / "cards", ec)) {
                const std::string name = e.path().filename().string();
                if (name.find("_slot01") != std::string::npos && e.path().extension() == ".pst") {
                    std::string bytes = saved;
                    bytes[bytes.size() / 2] ^= 0x40;
                    std::ofstream(e.path(), std::ios::binary | std::ios::trunc) << bytes;
                }
            }
        }
        ASSERT_TRUE(a.proc.ask({{"cmd", "savestate"}, {"op", "load"}, {"slot", 1}}).value("ok", false)) << c.name;
        ASSERT_TRUE(says(a, "psxmorvek: netplay load slot=1 — mutual ready, waiting lockstep…")) << a.log();
        EXPECT_TRUE(says(b, "psxmorvek: netplay load slot=1 — ready acked, waiting lockstep…")) << b.log();
        if (c.spoil_guest_slot) {
            EXPECT_TRUE(says(b, "psxmorvek: netplay guest load slot=1 — hash miss, waiting for transfer…")) << b.log();
            EXPECT_TRUE(says(b, "psxmorvek: netplay load slot=1 — applying after transfer…")) << b.log();
        } else {
            EXPECT_TRUE(says(b, "psxmorvek: netplay guest load slot=1 — hashes match, applying…")) << b.log();
        }
        const int ea = exit_of(a), eb = exit_of(b);
        const std::string fa = a.log(), fb = b.log();
        EXPECT_EQ(ea, 0) << c.name << "\n" << fa;
        EXPECT_EQ(eb, 0) << c.name << "\n" << fb;
        EXPECT_EQ(fa.find(kDiverge), std::string::npos) << c.name << "\n" << fa;
        EXPECT_EQ(fb.find(kDiverge), std::string::npos) << c.name << "\n" << fb;
        EXPECT_EQ(slot_bytes(b, "_slot01"), saved) << c.name << ": the guest's slot is the host's again";
        // The digests after the load are of the loaded machine on both sides.
        const auto da = digests(fa), db = digests(fb);
        EXPECT_GE(da.size(), 4u) << c.name;
        EXPECT_TRUE(same_span(da, db)) << c.name;
    }
}

// The host that spectates saves and loads for both players: each writes the
// slot at the same tick, and a player whose copy was changed before the load
// gets the host's; all three go on from the loaded machine in step.
TEST(NetplayMatchProcess, AHostThatSpectatesSavesAndLoadsOnAllThreeMachines) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = test_root("np_match_states_three");
    const RootGuard cleanup{root};
    fs::remove_all(root);
    UdpPort pa, pb, pc;
    for (UdpPort* p : {&pa, &pb, &pc}) p->release();
    Side a{root / "a", {}}, b{root / "b", {}}, c{root / "c", {}};
    MatchArgs m;
    m.frames = 900;
    m.env_a = m.env_b = {"PSX_NET_HOST_SPECTATES=1", "PSX_NET_SLOTS=3"};
    start_match(a, b, pa.port, pb.port, m);
    start_side(c, 2, pc.port, pa.port, m);
    ASSERT_TRUE(a.proc.reach_frame(120)) << a.log();
    ASSERT_TRUE(a.proc.ask({{"cmd", "savestate"}, {"op", "save"}, {"slot", 1}}).value("ok", false));
    ASSERT_TRUE(says(a, "psxmorvek: netplay save slot=1 \u2014 coordinating local writes")) << a.log();
    for (const Side* s : {&b, &c})
        ASSERT_TRUE(says(*s, "psxmorvek: netplay guest save slot=1 \u2014 staging @ sim=")) << s->log();
    const std::string skip = "psxmorvek: netplay save slot=1 \u2014 hashes match, skip transfer";
    const std::string sent = "psxmorvek: netplay save slot=1 \u2014 transfer complete";
    std::string la;
    for (int i = 0; i < 3000 && la.find(skip) == std::string::npos && la.find(sent) == std::string::npos; ++i) {
        usleep(20000);
        la = a.log();
    }
    ASSERT_TRUE(la.find(skip) != std::string::npos || la.find(sent) != std::string::npos) << la;
    const std::string saved = slot_bytes(a, "_slot01");
    ASSERT_FALSE(saved.empty());
    for (const Side* s : {&b, &c}) EXPECT_EQ(slot_bytes(*s, "_slot01"), saved) << s->dir;
    // The second player's copy is spoiled: only it waits for the host's.
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(c.dir / "cards", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find("_slot01") != std::string::npos && e.path().extension() == ".pst") {
            std::string bytes = saved;
            bytes[bytes.size() / 2] ^= 0x40;
            std::ofstream(e.path(), std::ios::binary | std::ios::trunc) << bytes;
        }
    }
    ASSERT_TRUE(a.proc.ask({{"cmd", "savestate"}, {"op", "load"}, {"slot", 1}}).value("ok", false));
    ASSERT_TRUE(says(a, "psxmorvek: netplay load slot=1 \u2014 mutual ready, waiting lockstep\u2026")) << a.log();
    EXPECT_TRUE(says(b, "psxmorvek: netplay guest load slot=1 \u2014 hashes match, applying\u2026")) << b.log();
    EXPECT_TRUE(says(c, "psxmorvek: netplay guest load slot=1 \u2014 hash miss, waiting for transfer\u2026"))
        << c.log();
    std::vector<std::string> logs;
    for (Side* s : {&a, &b, &c}) {
        EXPECT_EQ(exit_of(*s), 0) << s->log();
        logs.push_back(s->log());
        EXPECT_EQ(logs.back().find(kDiverge), std::string::npos) << logs.back();
        EXPECT_EQ(slot_bytes(*s, "_slot01"), saved) << s->dir;
    }
    EXPECT_GE(digests(logs[0]).size(), 4u);
    EXPECT_TRUE(same_span(digests(logs[0]), digests(logs[1])));
    EXPECT_TRUE(same_span(digests(logs[0]), digests(logs[2])));
}

// A guest whose title qualifies other host profiles than the host's never
// plays a tick: both say which agreement failed and why.
TEST(NetplayMatchProcess, MachinesWithoutACommonHostProfileRefuseTheMatch) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = test_root("np_match_gate");
    const RootGuard cleanup{root};
    fs::remove_all(root);
    fs::create_directories(root);
    std::string title = kvtest::file_bytes(fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.game.toml");
    // The same rule names with other qualification digests.
    for (size_t at = title.find("qualification_sha256 = \"6b"); at != std::string::npos;
         at = title.find("qualification_sha256 = \"6b", at + 1))
        title[at + 24] = '7';
    std::ofstream(root / "other.game.toml") << title;
    UdpPort pa, pb;
    pa.release();
    pb.release();
    Side a{root / "a", {}}, b{root / "b", {}};
    MatchArgs m;
    m.frames = 600;
    m.extra_b = {"--game", (root / "other.game.toml").string()};
    start_match(a, b, pa.port, pb.port, m);
    const int ea = exit_of(a), eb = exit_of(b);
    const std::regex refused(
        "psxmorvek: netplay refused: host_profile_(no_common|remote_rejected); restart with a common qualified "
        "profile\\.");
    for (const Side* s : {&a, &b}) {
        const std::string log = s->log();
        EXPECT_NE(log.find(kStarted), std::string::npos) << log;
        EXPECT_TRUE(std::regex_search(log, refused)) << log;
        EXPECT_EQ(log.find("host profile settled"), std::string::npos) << log;
        EXPECT_EQ(log.find("rb live dig local"), std::string::npos) << "no tick ran\n" << log;
    }
    EXPECT_EQ(ea, 0) << a.log();
    EXPECT_EQ(eb, 0) << b.log();
}

// Ends before any frame is shared: nobody joins, the port is taken, or a
// replay would stand in for this side's player.
TEST(NetplayMatchProcess, AMatchThatCannotLinkSaysWhy) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = test_root("np_match_link");
    const RootGuard cleanup{root};
    fs::remove_all(root);
    UdpPort held;
    UdpPort free_one;
    free_one.release();
    struct Case {
        const char* name;
        int port;
        std::string says;
        int exit;
        std::string env = {};
    } const cases[] = {
        {"nobody_joins", free_one.port, "The match ended: could not connect to the other player in time.", 0},
        // Waiting longer, A says every two seconds what it waits for.
        {"nobody_joins_for_a_while", free_one.port, "psxmorvek: netplay link not up: ice=idle path=lan", 0,
         "PSX_NET_LINK_MS=4500"},
        {"port_taken", held.port,
         "Netplay could not open UDP port " + std::to_string(held.port) + " on 127.0.0.1 (system error 98).", 1},
        {"a_replay_wants_port_1", free_one.port, "psxmorvek: netplay refused: a replay cannot play in a match", 1,
         "PSX_REPLAY_FILE=" + (root / "some.replay").string()},
    };
    const std::string build = KV_BINARY_DIR;
    for (const Case& c : cases) {
        Side a{root / c.name, {}};
        fs::create_directories(a.dir / "cards");
        a.proc.start({KV_KESTRAVO_BIN, "--headless", "--bios", build + "/fixtures/bootrom.rom", "--disc",
                      build + "/demo_disc/kestravo_demo.cue", "--memcard-dir", (a.dir / "cards").string(),
                      "--exit-at-frame", "100", "--netplay", "--net-slot", "0", "--net-bind", endpoint(c.port)},
                     {"HOME=" + fs::temp_directory_path().string(), "PATH=/usr/bin:/bin",
                      c.env.rfind("PSX_NET_LINK_MS=", 0) == 0 ? c.env : "PSX_NET_LINK_MS=1000",
                      c.env.empty() || c.env.rfind("PSX_NET_LINK_MS=", 0) == 0 ? "PSX_NET_DIAG=0" : c.env},
                     a.dir, a.dir / "run.log");
        const int e = exit_of(a);
        const std::string log = a.log();
        EXPECT_EQ(e, c.exit) << c.name << "\n" << log;
        EXPECT_NE(log.find(c.says), std::string::npos) << c.name << "\n" << log;
    }
}

// Before the guest runs, the host waits for its peer: the debug server
// answers from the match meanwhile and a stop signal ends it in order.
TEST(NetplayMatchProcess, AHostWaitingForItsPeerAnswersAndStopsInOrder) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = test_root("np_match_wait");
    const RootGuard cleanup{root};
    fs::remove_all(root);
    UdpPort free_one;
    free_one.release();
    const std::string build = KV_BINARY_DIR;
    Side a{root / "a", {}};
    fs::create_directories(a.dir / "cards");
    a.proc.start({KV_KESTRAVO_BIN, "--headless", "--bios", build + "/fixtures/bootrom.rom", "--disc",
                  build + "/demo_disc/kestravo_demo.cue", "--memcard-dir", (a.dir / "cards").string(), "--debug-port",
                  std::to_string(a.proc.port()), "--netplay", "--net-slot", "0", "--net-bind", endpoint(free_one.port)},
                 {"HOME=" + fs::temp_directory_path().string(), "PATH=/usr/bin:/bin"}, a.dir, a.dir / "run.log");
    // The server answers once the match waits (its start line is out).
    for (int i = 0; i < 800 && a.log().find(kStarted) == std::string::npos; ++i) usleep(25000);
    ASSERT_NE(a.log().find(kStarted), std::string::npos) << a.log();
    usleep(200000);
    const nlohmann::json st = a.proc.ask(std::string(R"({"id":1,"cmd":"netplay_status"})"), 2000);
    ASSERT_TRUE(st.is_object()) << a.log();
    EXPECT_EQ(st.value("active", 0), 1) << st.dump() << "\n" << a.log();
    EXPECT_EQ(st.value("host", 0), 1) << st.dump();
    EXPECT_EQ(st.value("architecture", ""), "lockstep") << st.dump();
    EXPECT_EQ(st.value("tick", -1), 0) << "no tick runs before the peer is in: " << st.dump();
    const nlohmann::json frame = a.proc.ask(std::string(R"({"id":2,"cmd":"frame"})"), 2000);
    ASSERT_TRUE(frame.is_object()) << a.log();
    EXPECT_EQ(frame.value("frame", -1), 0) << frame.dump();
    const int status = a.proc.signal_and_reap(SIGTERM, 1000);
    const std::string log = a.log();
    ASSERT_TRUE(status >= 0 && WIFEXITED(status)) << status << "\n" << log;
    EXPECT_EQ(WEXITSTATUS(status), 0) << log;
    EXPECT_NE(log.find("psxmorvek: The match ended: you left."), std::string::npos) << log;
    EXPECT_EQ(log.find("host profile settled"), std::string::npos) << log;
}

// A host that lets the system choose its port (port 0) says which it got,
// and a guest joining that port plays the match with it.
TEST(NetplayMatchProcess, AHostOnAnyPortSaysItsPortAndTheGuestJoinsIt) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = test_root("np_match_any_port");
    const RootGuard cleanup{root};
    fs::remove_all(root);
    UdpPort pb;
    pb.release();
    Side a{root / "a", {}}, b{root / "b", {}};
    MatchArgs m;
    m.frames = 120;
    start_side(a, 0, 0, 0, m);
    const std::regex given("psx_netplay: the system gave UDP port (\\d+) for bind=127\\.0\\.0\\.1:0\n");
    std::smatch port;
    std::string la;
    for (int i = 0; i < 800; ++i) {
        la = a.log();
        if (std::regex_search(la, port, given)) break;
        usleep(25000);
    }
    ASSERT_FALSE(port.empty()) << la;
    const int host_port = std::stoi(port[1].str());
    EXPECT_GT(host_port, 0) << la;
    start_side(b, 1, pb.port, host_port, m);
    const int ea = exit_of(a), eb = exit_of(b);
    la = a.log();
    const std::string& host_log = la;
    const std::string lb = b.log();
    EXPECT_EQ(ea, 0) << la;
    EXPECT_EQ(eb, 0) << lb;
    for (const std::string* l : {&host_log, &lb}) {
        EXPECT_NE(l->find("before-enter-guest=1"), std::string::npos) << "the match ran\n" << *l;
        EXPECT_EQ(l->find(kDiverge), std::string::npos) << *l;
    }
    EXPECT_EQ(lb.find("the system gave UDP port"), std::string::npos) << "a named port needs no word\n" << lb;
}

// A windowed host waiting for its peer keeps its window: the last frame is
// shown again, and Escape ends the match with its reason.
// Sends the window (its id the first argument) the close request a window
// manager sends for its close button; Xvfb runs none of its own.
const char kCloseWindow[] = R"(import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
class Msg(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]
class Ev(ctypes.Union):
    _fields_ = [("xclient", Msg), ("pad", ctypes.c_long * 24)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Ev)]
x.XFlush.argtypes = x.XCloseDisplay.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
e = Ev()
e.xclient.type = 33
e.xclient.window = int(sys.argv[1])
e.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
e.xclient.format = 32
e.xclient.l[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(d, e.xclient.window, 0, 0, ctypes.byref(e))
x.XFlush(d)
x.XCloseDisplay(d)
)";

// A windowed host waits for a guest that never comes, the last frame held;
// Escape, or the window's close request, ends the match with its reason.
TEST(NetplayMatchProcess, EscapeOrClosingTheWindowWhileItWaitsEndsTheMatch) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    if (access("/usr/bin/xvfb-run", X_OK) != 0 || access("/usr/bin/xdotool", X_OK) != 0 ||
        access("/usr/bin/python3", X_OK) != 0)
        GTEST_SKIP() << "xvfb-run, xdotool or python3 is not installed";
    struct Case {
        const char* name;
        const char* act;  // the script's lines once the window has focus ($w)
        const char* says;
    } const cases[] = {
        {"escape", "xdotool key Escape\n",
         "psxmorvek: The match ended: you left while it waited for the other player."},
        {"window_close", "python3 ../close.py $w\n", "psxmorvek: The match ended: the window was closed."},
    };
    const fs::path root = test_root("np_match_escape");
    const RootGuard cleanup{root};
    fs::remove_all(root);
    fs::create_directories(root);
    std::ofstream(root / "close.py") << kCloseWindow;
    for (const Case& c : cases) {
        const fs::path dir = root / c.name;
        fs::create_directories(dir / "cards");
        UdpPort free_one;
        free_one.release();
        const std::string build = KV_BINARY_DIR;
        const std::string script = std::string("'") + KV_KESTRAVO_BIN + "' --no-launcher --bios '" + build +
                                   "/fixtures/bootrom.rom' --disc '" + build +
                                   "/demo_disc/kestravo_demo.cue' --memcard-dir cards --netplay --net-slot 0 "
                                   "--net-bind " +
                                   endpoint(free_one.port) +
                                   " > run.log 2>&1 & pid=$!\n"
                                   "i=0; until grep -q 'last frame held' run.log; do i=$((i+1)); [ $i -gt 600 ] && "
                                   "break; sleep 0.05; done\n"
                                   "w=$(xdotool search --sync --name . | head -1); xdotool windowfocus --sync $w; "
                                   "sleep 0.3\n" +
                                   c.act +
                                   "i=0; while kill -0 $pid 2>/dev/null; do i=$((i+1)); [ $i -gt 400 ] && "
                                   "kill -KILL $pid; sleep 0.05; done\nwait $pid; echo exit=$?\n";
        std::ofstream(dir / "run.sh") << script;
        kvtest::KestravoProcess x;
        x.start({"/usr/bin/xvfb-run", "-a", "/bin/bash", (dir / "run.sh").string()},
                {"HOME=" + dir.string(), "PATH=/usr/bin:/bin"}, dir, dir / "out.log");
        const int st = x.signal_and_reap(0, 6000);
        const std::string out = kvtest::file_bytes(dir / "out.log"), log = kvtest::file_bytes(dir / "run.log");
        ASSERT_TRUE(st >= 0 && WIFEXITED(st)) << c.name << "\n" << out << log;
        EXPECT_NE(out.find("exit=0"), std::string::npos) << c.name << "\n" << out << log;
        EXPECT_NE(log.find("psxmorvek: netplay waiting for the other player (the last frame held on screen)"),
                  std::string::npos)
            << c.name << "\n"
            << log;
        EXPECT_NE(log.find(c.says), std::string::npos) << c.name << "\n" << log;
    }
}

// A windowed match whose host seats a controller that is not there: its
// frame pass keeps retrying the seat, and while the match runs the ports
// keep their pads (the guest's seat is the keyboard), so both machines stay
// in step and only the host says the seats are kept.
TEST(NetplayMatchProcess, SeatsRetriedDuringAWindowedMatchKeepTheirPads) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    if (access("/usr/bin/xvfb-run", X_OK) != 0) GTEST_SKIP() << "xvfb-run is not installed";
    const fs::path root = test_root("np_match_seats");
    const RootGuard cleanup{root};
    fs::remove_all(root);
    // Settings sit beside the program: one folder of its own a side.
    for (const char* side : {"a", "b"}) {
        install_program(root / side / "install");
        fs::create_directories(root / side / "cards");
    }
    std::ofstream(root / "a" / "install" / "settings.toml")
        << "[controller]\np1_device = \"gamepad\"\np1_analog = true\n";
    UdpPort pa, pb;
    pa.release();
    pb.release();
    const std::string build = KV_BINARY_DIR;
    const std::string media =
        " --no-launcher --bios '" + build + "/fixtures/bootrom.rom' --disc '" + build +
        "/demo_disc/kestravo_demo.cue' --memcard-dir cards --exit-at-frame 200 --netplay --net-session-id 1";
    const std::string script = "(cd a && ./install/kestravo" + media + " --net-slot 0 --net-bind " + endpoint(pa.port) +
                               " > run.log 2>&1) & a=$!\n(cd b && ./install/kestravo" + media +
                               " --net-slot 1 --net-bind " + endpoint(pb.port) + " --net-peer " + endpoint(pa.port) +
                               " > run.log 2>&1) & b=$!\nwait $a; echo a=$?; wait $b; echo b=$?\n";
    std::ofstream(root / "run.sh") << script;
    kvtest::KestravoProcess x;
    // At the console's own scale: the case reads the seats and digests, not
    // the picture (the CPU rasteriser's unnamed scale climbs to the budget).
    x.start(
        {"/usr/bin/xvfb-run", "-a", "/bin/bash", (root / "run.sh").string()},
        {"HOME=" + root.string(), "PATH=/usr/bin:/bin", "PSX_NET_LIVENESS_MS=5000", "PSX_INTERNAL_RESOLUTION=native"},
        root, root / "out.log");
    const int st = x.signal_and_reap(0, 6000);
    const std::string out = kvtest::file_bytes(root / "out.log"), la = kvtest::file_bytes(root / "a" / "run.log"),
                      lb = kvtest::file_bytes(root / "b" / "run.log");
    ASSERT_TRUE(st >= 0 && WIFEXITED(st)) << out << la << lb;
    EXPECT_NE(out.find("a=0"), std::string::npos) << out << la;
    EXPECT_NE(out.find("b=0"), std::string::npos) << out << lb;
    const std::string kept = "psxmorvek input: the seats keep their pads while the match runs";
    EXPECT_EQ(count_of(la, kept), 1) << la;
    EXPECT_EQ(lb.find(kept), std::string::npos) << lb;
    const auto da = digests(la), db = digests(lb);
    EXPECT_GE(da.size(), 6u) << la;
    EXPECT_TRUE(same_span(da, db));
    EXPECT_EQ(la.find(kDiverge), std::string::npos) << la;
}

// Cross pressed on the host through its debug server: both games read it in
// their pad word on the same frames, which are the same ticks of the match.
TEST(NetplayMatchProcess, ACrossPressedOnTheHostReachesBothGamesOnTheSameTicks) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = test_root("np_match_press");
    const RootGuard cleanup{root};
    fs::remove_all(root);
    UdpPort pa, pb;
    pa.release();
    pb.release();
    Side a{root / "a", {}}, b{root / "b", {}};
    // The title asks for idle skip and A for a wider view: a match runs
    // neither, or the machines would part.
    std::string title = kvtest::file_bytes(fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.game.toml");
    title += "\n[runtime]\nidle_skip = true\n";
    fs::create_directories(root);
    std::ofstream(root / "idle.game.toml") << title;
    MatchArgs m;
    m.frames = 100000;  // ended by the host's quit
    m.env_a = m.env_b = {"PSX_DEBUG_SERVER=1"};
    m.env_a.push_back("PSX_GTE_FOV_SCALE=1.5");
    m.extra_a = m.extra_b = {"--game", (root / "idle.game.toml").string()};
    start_match(a, b, pa.port, pb.port, m);
    ASSERT_TRUE(a.proc.reach_frame(60)) << a.log();
    // Each side records from the frame its request came in; B may be a few
    // frames ahead of A then, so the frames read start past both.
    const uint64_t recording = record_status_words({&a, &b});
    ASSERT_GT(recording, 0u) << "a side kept no status words";
    ASSERT_TRUE(a.proc.reach_frame(recording + 5));
    const uint64_t at = frame_of(a);
    const nlohmann::json press = a.proc.ask(std::string(R"({"id":3,"cmd":"press","buttons":"0xBFFF","frames":4})"));
    ASSERT_TRUE(press.is_object() && press.value("ok", false)) << press.dump();
    ASSERT_TRUE(a.proc.reach_frame(at + 40)) << a.log();
    ASSERT_TRUE(b.proc.reach_frame(at + 40)) << b.log();
    const std::vector<std::string> wa = status_words(a, at - 4, at + 30), wb = status_words(b, at - 4, at + 30);
    int pressed = 0;
    for (size_t i = 0; i < wa.size(); ++i) {
        ASSERT_EQ(wa[i].size(), 24u) << "frame " << at - 4 + i << " of A";
        EXPECT_EQ(wa[i], wb[i]) << "frame " << at - 4 + i << ": the same frame drawn and the same pad word";
        pressed += wa[i].substr(16, 4) == "ffbf";  // the pad word's bytes, little-endian
    }
    EXPECT_EQ(pressed, 4) << "Cross on exactly the four frames A held it";
    // Both say where the match stands.
    for (const Side* s : {&a, &b}) {
        const nlohmann::json st = s->proc.ask(std::string(R"({"id":4,"cmd":"netplay_status"})"));
        ASSERT_TRUE(st.is_object()) << s->log();
        EXPECT_EQ(st.value("active", 0), 1) << st.dump();
        EXPECT_EQ(st.value("players", 0), 2) << st.dump();
        EXPECT_EQ(st.value("architecture", ""), "lockstep") << st.dump();
        EXPECT_GE(st.value("tick", 0u), uint32_t(at)) << st.dump();
        EXPECT_EQ(st.value("desync", 1), 0) << st.dump();
        EXPECT_EQ(st.value("host", -1), s == &a ? 1 : 0) << st.dump();
        EXPECT_EQ(st.value("own_view_shed", -1), 0) << "neither side lags: " << st.dump();
    }
    a.proc.quit_and_reap();
    EXPECT_EQ(exit_of(b), 0) << b.log();
    const std::string la = a.log(), lb = b.log();
    for (const std::string* l : {&la, &lb})
        EXPECT_NE(l->find("psxmorvek: idle_skip disabled for netplay"), std::string::npos) << *l;
    EXPECT_NE(la.find("psxmorvek: fov_scale ignored while netplay is active"), std::string::npos) << la;
    EXPECT_EQ(lb.find("fov_scale ignored"), std::string::npos) << lb;
    EXPECT_GE(digests(la).size(), 3u) << la;
    EXPECT_TRUE(same_span(digests(la), digests(lb)));
    EXPECT_EQ(la.find(kDiverge), std::string::npos) << la;
    EXPECT_NE(b.log().find("psxmorvek: The match ended: the other player left or stopped responding."),
              std::string::npos)
        << b.log();
}

// The host spectates: its pad is muted and two players sit in slots 1 and 2
// on ports 1 and 2, their datagrams relayed by the host. All three games
// run the same frames: a Cross the host presses reaches no game, one the
// first player presses reaches all three on the same ticks, and the second
// player's own card plays as the second card everywhere. One seat falling
// silent ends the match for the others.
TEST(NetplayMatchProcess, AHostThatSpectatesRunsTheTwoPlayersMatchInStepWithThem) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = test_root("np_match_host_spectates");
    const RootGuard cleanup{root};
    fs::remove_all(root);
    UdpPort pa, pb, pc;
    for (UdpPort* p : {&pa, &pb, &pc}) p->release();
    Side a{root / "a", {}}, b{root / "b", {}}, c{root / "c", {}};
    std::string card(131072, '\0');
    for (int i = 0; i < 16; ++i) card[0x2000 + i] = char('p' + i % 4);
    fs::create_directories(c.dir / "cards");
    std::ofstream(c.dir / "cards" / "card1.mcd", std::ios::binary) << card;
    MatchArgs m;
    m.frames = 100000;  // ended by the host's quit
    m.env_a =
        m.env_b = {"PSX_DEBUG_SERVER=1", "PSX_NET_HOST_SPECTATES=1", "PSX_NET_SLOTS=3", "PSX_NET_GUEST_MEMCARD=1"};
    start_match(a, b, pa.port, pb.port, m);
    start_side(c, 2, pc.port, pa.port, m);
    const std::vector<const Side*> sides = {&a, &b, &c};
    ASSERT_TRUE(a.proc.reach_frame(60)) << a.log() << b.log() << c.log();
    const uint64_t recording = record_status_words(sides);
    ASSERT_GT(recording, 0u) << "a side kept no status words";
    ASSERT_TRUE(a.proc.reach_frame(recording + 5));
    const uint64_t at = frame_of(a);
    const std::string cross = R"({"id":3,"cmd":"press","buttons":"0xBFFF","frames":4})";
    ASSERT_TRUE(a.proc.ask(cross).value("ok", false)) << "the host's own press";
    ASSERT_TRUE(b.proc.reach_frame(at + 30)) << b.log();
    const uint64_t at_b = frame_of(b);
    ASSERT_TRUE(b.proc.ask(cross).value("ok", false)) << "the first player's press";
    for (const Side* s : sides) ASSERT_TRUE(s->proc.reach_frame(at_b + 40)) << s->log();
    std::vector<std::vector<std::string>> words;
    for (const Side* s : sides) words.push_back(status_words(*s, at - 4, at_b + 30));
    int pressed = 0;
    uint64_t first = 0;
    for (size_t i = 0; i < words[0].size(); ++i) {
        ASSERT_EQ(words[0][i].size(), 24u) << "frame " << at - 4 + i << " of A";
        for (size_t k = 1; k < sides.size(); ++k)
            EXPECT_EQ(words[k][i], words[0][i]) << "frame " << at - 4 + i << " of side " << k;
        if (words[0][i].substr(16, 4) == "ffbf" && !pressed++) first = at - 4 + i;
    }
    EXPECT_EQ(pressed, 4) << "Cross on the four frames the first player held it, none of the host's";
    EXPECT_GE(first, at_b) << "the first Cross is the first player's";
    for (const Side* s : sides) {
        const nlohmann::json st = s->proc.ask(std::string(R"({"id":4,"cmd":"netplay_status"})"));
        ASSERT_TRUE(st.is_object()) << s->log();
        EXPECT_EQ(st.value("active", 0), 1) << st.dump();
        EXPECT_EQ(st.value("players", 0), 3) << st.dump();
        EXPECT_EQ(st.value("host", -1), s == &a ? 1 : 0) << st.dump();
        EXPECT_GE(st.value("tick", 0u), uint32_t(at_b)) << st.dump();
        EXPECT_EQ(st.value("desync", 1), 0) << st.dump();
    }
    // The second player's machine stops dead: the host and the first player,
    // who still hear each other, end the match for its silence.
    c.proc.signal_and_reap(SIGKILL, 500);
    EXPECT_EQ(exit_of(a), 0) << a.log();
    EXPECT_EQ(exit_of(b), 0) << b.log();
    const std::string la = a.log(), lb = b.log(), lc = c.log();
    for (const std::string* l : {&la, &lb})
        EXPECT_NE(l->find("psxmorvek: The match ended: the other player left or stopped responding."),
                  std::string::npos)
            << *l;
    EXPECT_NE(la.find("psxmorvek: HOST SPECTATES - slot 0 runs the match with a muted pad; 2 pad port(s) at session "
                      "slot - 1"),
              std::string::npos)
        << la;
    for (const std::string* l : {&la, &lb, &lc}) {
        EXPECT_NE(l->find(kStarted), std::string::npos) << *l;
        EXPECT_EQ(l->find(kDiverge), std::string::npos) << *l;
        EXPECT_GE(digests(*l).size(), 3u) << *l;
    }
    const auto da = digests(la);
    EXPECT_TRUE(same_span(da, digests(lb)));
    // The stopped machine's digests are the host's of the ticks it ran.
    for (const auto& [tick, digest] : digests(lc)) {
        const auto it = da.find(tick);
        EXPECT_TRUE(it != da.end() && it->second == digest) << "tick " << tick;
    }
    // Only the seat on port 2 shares its card; the first player's stays home.
    EXPECT_NE(la.find("psxmorvek: netplay MEMCARD upload \u2014 seat 1 card installed as slot 2 (131076 bytes)"),
              std::string::npos)
        << la;
    EXPECT_EQ(lb.find("MEMCARD upload"), std::string::npos) << lb;
    for (const Side* s : sides)
        EXPECT_EQ(kvtest::file_bytes(s->dir / "cards" / "netplay" / "card2.mcd"), card) << s->dir;
    EXPECT_EQ(kvtest::file_bytes(c.dir / "cards" / "card1.mcd"), card) << "the player's own card is kept";
}

// With the shared guest card on both sides, the guest's first card goes to
// the host before the cards are agreed: the host plays it as its second
// card from a file of its match folder, its own second card untouched, and
// both machines end on the same cards.
TEST(NetplayMatchProcess, TheGuestsCardPlaysAsTheHostsSecondCard) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = test_root("np_match_guest_card");
    const RootGuard cleanup{root};
    fs::remove_all(root);
    UdpPort pa, pb;
    pa.release();
    pb.release();
    Side a{root / "a", {}}, b{root / "b", {}};
    std::string guest(131072, '\0'), host2(131072, '\0');
    for (int i = 0; i < 16; ++i) {
        guest[0x2000 + i] = char('g' + i % 8);
        host2[0x2000 + i] = char('h');
    }
    for (Side* s : {&a, &b}) fs::create_directories(s->dir / "cards");
    std::ofstream(b.dir / "cards" / "card1.mcd", std::ios::binary) << guest;
    std::ofstream(a.dir / "cards" / "card2.mcd", std::ios::binary) << host2;
    MatchArgs m;
    m.frames = 120;
    m.env_a = m.env_b = {"PSX_NET_GUEST_MEMCARD=1"};
    start_match(a, b, pa.port, pb.port, m);
    EXPECT_EQ(exit_of(a), 0) << a.log();
    EXPECT_EQ(exit_of(b), 0) << b.log();
    const std::string la = a.log(), lb = b.log();
    EXPECT_NE(lb.find("psxmorvek: netplay MEMCARD upload \u2014 sending local slot-1 card to host (131076 bytes)"),
              std::string::npos)
        << lb;
    EXPECT_NE(la.find("psxmorvek: netplay MEMCARD upload \u2014 seat 1 card installed as slot 2 (131076 bytes)"),
              std::string::npos)
        << la;
    for (const std::string* l : {&la, &lb}) {
        EXPECT_NE(l->find("psxmorvek: netplay cards: synced"), std::string::npos) << *l;
        EXPECT_EQ(l->find(kDiverge), std::string::npos) << *l;
    }
    EXPECT_EQ(kvtest::file_bytes(a.dir / "cards" / "netplay" / "card2.mcd"), guest)
        << "the host plays the guest's card";
    EXPECT_EQ(kvtest::file_bytes(a.dir / "cards" / "card2.mcd"), host2) << "the host's own second card is kept";
    EXPECT_EQ(kvtest::file_bytes(b.dir / "cards" / "netplay" / "card2.mcd"), guest) << "and so does the guest";
    EXPECT_EQ(kvtest::file_bytes(b.dir / "cards" / "card1.mcd"), guest);
    EXPECT_TRUE(same_span(digests(la), digests(lb)));
    // A guest that shares its card with a host that does not: the host says
    // so and the match plays on the host's cards.
    UdpPort qa, qb;
    qa.release();
    qb.release();
    Side c{root / "c", {}}, d{root / "d", {}};
    for (Side* s : {&c, &d}) fs::create_directories(s->dir / "cards");
    std::ofstream(d.dir / "cards" / "card1.mcd", std::ios::binary) << guest;
    MatchArgs one_sided = m;
    one_sided.env_a = {};
    start_match(c, d, qa.port, qb.port, one_sided);
    EXPECT_EQ(exit_of(c), 0) << c.log();
    EXPECT_EQ(exit_of(d), 0) << d.log();
    // Whichever came first: the host's question about its cards (the guest
    // keeps its card), or the guest's card (the host drops it).
    const bool dropped =
        c.log().find("psxmorvek: netplay ignoring MEMCARD upload from seat 1 (guest_memcard=0)") != std::string::npos;
    const bool kept =
        d.log().find("psxmorvek: netplay MEMCARD upload \u2014 the host plays on its own cards; not sent") !=
        std::string::npos;
    EXPECT_TRUE(dropped != kept) << c.log() << "\n" << d.log();
    EXPECT_NE(d.log().find("psxmorvek: netplay cards: synced"), std::string::npos) << d.log();
    EXPECT_FALSE(fs::exists(c.dir / "cards" / "netplay" / "card2.mcd"));
    EXPECT_TRUE(same_span(digests(c.log()), digests(d.log())));
}

// The match's instruments, each turned on by its variable: a Start press on
// the host is staged there and reaches port 0 of both machines on the same
// tick, each side's console line says where a frame's time went, and the
// status file's rate follows PSX_NET_DIAG_HZ.
TEST(NetplayMatchProcess, PadLogsAndTimingSayWhatEachMachineSaw) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = test_root("np_match_instruments");
    const RootGuard cleanup{root};
    fs::remove_all(root);
    UdpPort pa, pb;
    pa.release();
    pb.release();
    Side a{root / "a", {}}, b{root / "b", {}};
    MatchArgs m;
    m.frames = 100000;  // ended by the host's quit
    m.env_a = m.env_b = {"PSX_DEBUG_SERVER=1",   "PSX_RB_PAD_LOG=1",        "PSX_RB_PAD_TRACE=1",
                         "PSX_NETPLAY_TIMING=1", "PSX_FPS_TELEMETRY=1",     "PSX_NET_DIAG=1",
                         "PSX_NET_DIAG_HZ=10",   "PSX_RUNTIME_PERF_DIAG=1", "PSX_BENCH_WINDOW=20:80"};
    start_match(a, b, pa.port, pb.port, m);
    ASSERT_TRUE(a.proc.reach_frame(60)) << a.log();
    const uint64_t at = frame_of(a);
    const nlohmann::json press = a.proc.ask(std::string(R"({"id":3,"cmd":"press","buttons":"0xFFF7","frames":4})"));
    ASSERT_TRUE(press.is_object() && press.value("ok", false)) << press.dump();
    ASSERT_TRUE(a.proc.reach_frame(at + 40)) << a.log();
    ASSERT_TRUE(b.proc.reach_frame(at + 40)) << b.log();
    // At least one console line a second of a match's figures on each side.
    for (Side* s : {&a, &b})
        for (int i = 0; i < 200 && s->log().find("| guest=") == std::string::npos; ++i) {
            const uint64_t f = frame_of(*s);
            ASSERT_TRUE(s->proc.reach_frame(f + 6)) << s->log();
        }
    a.proc.quit_and_reap();
    EXPECT_EQ(exit_of(b), 0) << b.log();
    const std::string la = a.log(), lb = b.log();
    const std::regex sio_down(
        "rb pad-edge sio slot=0 sim=(\\d+) buttons=ffff\u2192fff7 press=0008 release=0000 START\u2193");
    std::smatch ma, mb;
    for (const std::string* l : {&la, &lb}) {
        // The match runs interpreted whatever compiled code a machine holds.
        EXPECT_EQ(count_of(*l, "psxmorvek: netplay: compiled overlay code sealed off; the interpreter runs every call"),
                  1)
            << *l;
        EXPECT_EQ(count_of(*l, "psxmorvek: rb pad-log ON (PSX_RB_PAD_LOG=1"), 1) << *l;
        EXPECT_EQ(count_of(*l, "psxmorvek: rb pad-trace ON (PSX_RB_PAD_TRACE=1"), 1) << *l;
        EXPECT_NE(l->find("psx_netplay: diag writing saves/netplay/net_diag.jsonl (PSX_NET_DIAG_HZ interval 100ms)"),
                  std::string::npos)
            << *l;
        const std::regex fps(
            "\\[FPS\\] game: [0-9.]+ fps \\([0-9.]+x\\) \\| frames: \\d+ \\| guest=[0-9.]+ ms/f admit=[0-9.]+ ms/f "
            "replay=0% present_gap_p95=\\d+ ms max=\\d+ ms \\(n=\\d+\\)\n");
        EXPECT_TRUE(std::regex_search(*l, fps)) << *l;
        // Each machine times its own ticks over the window, the start left out.
        const size_t bench = l->find("[BENCH] window=20:80 frames=60 wall_ms=");
        ASSERT_NE(bench, std::string::npos) << *l;
        double cpu = 0;
        const size_t c = l->find(" cpu_ms=", bench);
        ASSERT_NE(c, std::string::npos) << *l;
        EXPECT_EQ(std::sscanf(l->c_str() + c, " cpu_ms=%lf", &cpu), 1);
        EXPECT_GT(cpu, 0.0) << *l;
        EXPECT_EQ(l->find(kDiverge), std::string::npos) << *l;
    }
    // The host staged the press for its own slot; both ports took it on one tick.
    EXPECT_NE(la.find("rb pad-edge stage slot=0 sim="), std::string::npos) << la;
    EXPECT_NE(la.find("psxmorvek: rb pad-trace stage sim="), std::string::npos) << la;
    EXPECT_EQ(lb.find("rb pad-edge stage slot=1 sim="), std::string::npos) << "B pressed nothing\n" << lb;
    ASSERT_TRUE(std::regex_search(la, ma, sio_down)) << la;
    ASSERT_TRUE(std::regex_search(lb, mb, sio_down)) << lb;
    EXPECT_EQ(ma[1].str(), mb[1].str()) << "the same tick on both machines";
    // The status file: a line about every 100 ms while the match ran.
    std::ifstream in(a.dir / "saves" / "netplay" / "net_diag.jsonl");
    std::string line;
    int lines = 0;
    uint64_t first_ms = 0, last_ms = 0;
    while (std::getline(in, line)) {
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(j.is_object()) << line;
        if (j.value("type", "") == "summary") continue;
        const uint64_t t = j.value("t_ms", uint64_t(0));
        if (lines && t - last_ms < 95 && !j.value("end", std::string()).size()) ADD_FAILURE() << "too soon: " << line;
        if (!lines) first_ms = t;
        last_ms = t;
        ++lines;
    }
    EXPECT_GE(lines, 5) << "lines over " << last_ms - first_ms << " ms";
}

// 3,000 ticks through a slow, lossy link: the digests of both machines
// agree at every 32nd tick.
// During a match each frame's work (the tick's admission, its pads, its
// digest) is owed at the vertical blank and runs at the next interrupt
// check; at a hold PC of the title it waits until the guest has left it.
// The demo has none of the title's code: the test names the head of its
// vertical-blank wait as one.
TEST(NetplayMatchProcess, EachFramesWorkRunsAtAnInterruptCheckOffTheHoldPcs) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = test_root("np_match_deferred_present");
    const RootGuard cleanup{root};
    fs::remove_all(root);
    const std::string wait_head = "80011dac";  // demo.c's wait_vblank loop, in the built demo
    struct Case {
        const char* name;
        std::vector<std::string> env;  // on both sides
        bool held;
    } const cases[] = {
        {"no_hold_pc", {}, false},
        {"the_wait_loop_holds", {"PSX_NET_HOLD_PC=" + wait_head}, true},
    };
    for (const Case& c : cases) {
        UdpPort pa, pb;
        pa.release();
        pb.release();
        Side a{root / c.name / "a", {}}, b{root / c.name / "b", {}};
        MatchArgs m;
        m.frames = 100000;  // ended by the host's quit
        m.env_a = m.env_b = c.env;
        for (auto* e : {&m.env_a, &m.env_b}) e->push_back("PSX_DEBUG_SERVER=1");
        start_match(a, b, pa.port, pb.port, m);
        ASSERT_TRUE(a.proc.reach_frame(200)) << c.name << "\n" << a.log();
        ASSERT_TRUE(b.proc.reach_frame(200)) << c.name << "\n" << b.log();
        for (const Side* s : {&a, &b}) {
            const nlohmann::json v = s->proc.ask(std::string(R"({"id":5,"cmd":"vblank_rate"})"));
            ASSERT_TRUE(v.is_object() && v.value("ok", false)) << c.name << "\n" << s->log();
            const uint64_t owed = v.value("present_deferred", uint64_t(0)),
                           ran = v.value("present_flushed", uint64_t(0));
            EXPECT_GE(ran, 200u) << c.name << ": " << v.dump();
            EXPECT_EQ(owed, ran + v.value("present_dropped", uint64_t(0)) + v.value("present_pending", 0))
                << c.name << ": every owed present ran, was dropped or is still owed: " << v.dump();
            if (c.held) EXPECT_GT(v.value("present_held_pc", 0), 10) << c.name << ": " << v.dump();
            else EXPECT_EQ(v.value("present_held_pc", -1), 0) << c.name << ": " << v.dump();
        }
        a.proc.quit_and_reap();
        EXPECT_EQ(exit_of(b), 0) << c.name << "\n" << b.log();
        const std::string la = a.log(), lb = b.log();
        const std::string said = "psxmorvek: netplay test: 0x" + wait_head + " is a hold PC of this title";
        for (const std::string* l : {&la, &lb}) {
            EXPECT_EQ(l->find(said) != std::string::npos, c.held) << c.name << "\n" << *l;
            EXPECT_EQ(l->find(kDiverge), std::string::npos) << c.name << "\n" << *l;
        }
        EXPECT_GE(digests(la).size(), 6u) << c.name << "\n" << la;
        EXPECT_TRUE(same_span(digests(la), digests(lb))) << c.name;
    }
}

TEST(NetplayMatchProcess, ThreeThousandTicksThroughALossyLinkStayInStep) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = test_root("np_match_lossy");
    const RootGuard cleanup{root};
    fs::remove_all(root);
    UdpPort pa, pb;
    pa.release();
    pb.release();
    Side a{root / "a", {}}, b{root / "b", {}};
    MatchArgs m;
    m.frames = 3000;
    m.env_a = m.env_b = {"MNET_SIM_LATENCY_MS=40", "MNET_SIM_LOSS_PCT=5", "MNET_SIM_SEED=11"};
    // A delay that covers the link's round trip keeps the ticks flowing.
    m.extra_a = m.extra_b = {"--net-delay", "20"};
    start_match(a, b, pa.port, pb.port, m);
    const int ea = exit_of(a, 9000), eb = exit_of(b, 9000);
    const std::string la = a.log(), lb = b.log();
    EXPECT_EQ(ea, 0) << la;
    EXPECT_EQ(eb, 0) << lb;
    EXPECT_EQ(la.find(kDiverge), std::string::npos) << la;
    EXPECT_EQ(lb.find(kDiverge), std::string::npos) << lb;
    const auto da = digests(la), db = digests(lb);
    EXPECT_GE(da.size(), 90u) << "tick 0 and every 32nd up to 2,976";
    EXPECT_TRUE(same_span(da, db));
}

// The link simulator inside a running kestravo: the receiver that asked for
// it says it engaged and, at its end, what it held and dropped (about a
// quarter of what arrived); the other side never engages it; the match
// still plays in step.
TEST(NetplayMatchProcess, AReceiverThroughTheSimulatorDropsAboutAQuarterAndSaysSo) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = test_root("np_match_sim");
    const RootGuard cleanup{root};
    fs::remove_all(root);
    UdpPort pa, pb;
    pa.release();
    pb.release();
    Side a{root / "a", {}}, b{root / "b", {}};
    MatchArgs m;
    m.frames = 400;
    m.env_b = {"MNET_SIM_LATENCY_MS=80", "MNET_SIM_JITTER_MS=10", "MNET_SIM_LOSS_PCT=25", "MNET_SIM_SEED=7"};
    m.extra_a = m.extra_b = {"--net-delay", "20"};
    start_match(a, b, pa.port, pb.port, m);
    const int ea = exit_of(a, 9000), eb = exit_of(b, 9000);
    const std::string la = a.log(), lb = b.log();
    EXPECT_EQ(ea, 0) << la;
    EXPECT_EQ(eb, 0) << lb;
    for (const std::string* l : {&la, &lb}) EXPECT_NE(l->find(kStarted), std::string::npos) << *l;
    EXPECT_NE(lb.find("mnet: *** LINK SIMULATOR ENGAGED *** +80ms recv delay, +/-10ms jitter, 25% loss"),
              std::string::npos)
        << lb;
    EXPECT_EQ(la.find("LINK SIMULATOR"), std::string::npos) << la;
    std::smatch got;
    ASSERT_TRUE(std::regex_search(lb, got, std::regex("mnet: link simulator released — held=(\\d+) dropped=(\\d+)")))
        << lb;
    const double held = std::stod(got[1].str()), dropped = std::stod(got[2].str());
    ASSERT_GT(held + dropped, 400.0) << lb;
    EXPECT_NEAR(dropped / (held + dropped), 0.25, 0.05) << lb;
    EXPECT_EQ(la.find(kDiverge), std::string::npos) << la;
    EXPECT_EQ(lb.find(kDiverge), std::string::npos) << lb;
    EXPECT_TRUE(same_span(digests(la), digests(lb)));
}

// The status file's last line of a side.
nlohmann::json last_diag_line(const Side& s) {
    std::ifstream in(s.dir / "saves" / "netplay" / "net_diag.jsonl");
    nlohmann::json last;
    for (std::string line; std::getline(in, line);) {
        nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_object() && j.value("type", "") != "summary") last = std::move(j);
    }
    return last;
}

// Each tick's row confirm and frame commit ride its INPUT when both sides
// take the tail; a side speaking the plain form (MNET_INPUT_TAIL=0, as an
// older build) plays the same match with datagrams of their own.
TEST(NetplayMatchProcess, TheConfirmAndCommitRideEachTicksInputUnlessAPeerSpeaksThePlainForm) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = test_root("np_match_tail");
    const RootGuard cleanup{root};
    fs::remove_all(root);
    struct Case {
        const char* name;
        std::vector<std::string> env_b;
        bool tail;
    } const cases[] = {
        {"both_take_the_tail", {}, true},
        {"the_guest_speaks_the_plain_form", {"MNET_INPUT_TAIL=0"}, false},
    };
    std::map<std::string, std::map<int, std::string>> seen;
    for (const Case& c : cases) {
        UdpPort pa, pb;
        pa.release();
        pb.release();
        Side a{root / c.name / "a", {}}, b{root / c.name / "b", {}};
        MatchArgs m;
        m.frames = 200;
        m.env_a = {"PSX_NET_DIAG=1", "PSX_NET_DIAG_HZ=30"};
        m.env_b = m.env_a;
        m.env_b.insert(m.env_b.end(), c.env_b.begin(), c.env_b.end());
        start_match(a, b, pa.port, pb.port, m);
        const int ea = exit_of(a), eb = exit_of(b);
        const std::string la = a.log(), lb = b.log();
        EXPECT_EQ(ea, 0) << c.name << "\n" << la;
        EXPECT_EQ(eb, 0) << c.name << "\n" << lb;
        for (const Side* s : {&a, &b}) {
            const nlohmann::json j = last_diag_line(*s);
            ASSERT_TRUE(j.is_object()) << c.name;
            const std::string who = std::string(c.name) + (s == &a ? " host: " : " guest: ") + j.dump();
            EXPECT_GE(j.value("sim_tick", 0L), 150L) << who;
            EXPECT_EQ(j.value("input_tail", -1), c.tail ? 1 : 0) << who;
            // Nearly every tick's INPUT carries a tail; none goes to a plain peer.
            if (c.tail) {
                EXPECT_GE(j.value("tails_tx", 0L), j.value("sim_tick", 0L) / 2) << who;
                EXPECT_GE(j.value("tails_rx", 0L), j.value("sim_tick", 0L) / 2) << who;
            } else {
                EXPECT_EQ(j.value("tails_tx", -1L), 0L) << who;
                EXPECT_EQ(j.value("tails_rx", -1L), 0L) << who;
            }
            EXPECT_GT(j.value("pkts_tx", 0L), 0L) << who;
        }
        EXPECT_EQ(la.find(kDiverge), std::string::npos) << c.name << "\n" << la;
        EXPECT_EQ(lb.find(kDiverge), std::string::npos) << c.name << "\n" << lb;
        const auto da = digests(la), db = digests(lb);
        EXPECT_GE(da.size(), 5u) << c.name << "\n" << la;
        EXPECT_TRUE(same_span(da, db)) << c.name;
        seen[c.name] = da;
    }
    // Nobody pressed anything: both forms played the same game.
    EXPECT_TRUE(same_span(seen["both_take_the_tail"], seen["the_guest_speaks_the_plain_form"]));
}

}  // namespace

// An install of the program of its own in `dir` with the player's choice
// of the title's widescreen package in mods/state.toml.
std::string install_with_widescreen(const fs::path& dir, bool wide) {
    const fs::path exe = install_program(dir);
    const std::string p = "kestravo.enhancement.widescreen";
    std::ofstream(dir / "mods" / "state.toml")
        << "format_version = 2\n[[package]]\nid = \"" << p << "\"\nenabled = " << (wide ? "true" : "false")
        << "\n[[feature]]\npackage_id = \"" << p << "\"\nid = \"widescreen\"\nenabled = " << (wide ? "true" : "false")
        << "\n[feature.values]\n[feature.resources]\n";
    return exe.string();
}

// The title's own netplay profile commits each match's mods on both
// machines: with widescreen chosen on both, the match runs the title's
// widescreen plug-in at 16:9 on both and stays in step; when only one
// player chose it, the machines run different content and the match ends
// before its first frame, saying so on both.
TEST(NetplayMatchProcess, TheTitlesProfileCommitsTheMatchsModsOnBothMachinesOrRefusesADisagreement) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = test_root("np_match_mods");
    const RootGuard cleanup{root};
    fs::remove_all(root);
    const std::string committed = "psxmorvek: title netplay profile kestravo-match-2 (kestravo.match)";
    const std::string wide_on = "kestravo: widescreen 16:9 active";
    const std::string differ = "The match ended: the players run different content.";
    struct Case {
        const char* name;
        bool a_wide, b_wide;
    } const cases[] = {{"both_wide", true, true}, {"only_the_host_wide", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UdpPort pa, pb;
        pa.release();
        pb.release();
        Side a{root / c.name / "a", {}}, b{root / c.name / "b", {}};
        MatchArgs m;
        m.frames = 200;
        m.bin = install_with_widescreen(a.dir / "install", c.a_wide);
        m.bin_b = install_with_widescreen(b.dir / "install", c.b_wide);
        m.env_a = m.env_b = {"PSX_NET_DIAG=1"};
        start_match(a, b, pa.port, pb.port, m);
        const int ea = exit_of(a), eb = exit_of(b);
        const std::string la = a.log(), lb = b.log();
        const bool agree = c.a_wide == c.b_wide;
        for (const auto& [log, wide] : {std::pair{&la, c.a_wide}, std::pair{&lb, c.b_wide}}) {
            const std::string mode = std::string("psxmorvek: netplay mods: aspect mode ") + (wide ? "1" : "0");
            EXPECT_NE(log->find(mode), std::string::npos) << *log;
            EXPECT_NE(log->find(committed), std::string::npos) << *log;
            EXPECT_EQ(log->find(wide_on) != std::string::npos, wide) << *log;
            EXPECT_EQ(log->find(differ) != std::string::npos, !agree) << *log;
            EXPECT_NE(log->find(kStarted), std::string::npos) << *log;
        }
        EXPECT_EQ(ea, 0) << la;
        EXPECT_EQ(eb, 0) << lb;
        const auto da = digests(la), db = digests(lb);
        if (agree) {
            EXPECT_GE(da.size(), 5u) << la;
            EXPECT_TRUE(same_span(da, db));
        } else {
            EXPECT_TRUE(da.empty() && db.empty()) << "no tick ran\n" << la << "\n" << lb;
        }
    }
}

#ifdef KV_PLUGTEST_BIN
// A title whose matches draw its own texture banks (the test plug-ins' profile
// "test.banks"): under the software renderer both machines refuse the match
// with the reason before it links; under OpenGL it plays in step on a
// context of its own.
TEST(NetplayMatchProcess, ATitleWhoseMatchesNeedTextureBanksPlaysOnlyUnderOpenGl) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = test_root("np_match_banks");
    const RootGuard cleanup{root};
    fs::remove_all(root);
    const std::string refused =
        "psxmorvek: this title's netplay profile requires OpenGL retained textures; select the OpenGL renderer";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool plays;
    } const cases[] = {
        {"software", {}, false},
        {"opengl", {"--headless-opengl"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UdpPort pa, pb;
        pa.release();
        pb.release();
        Side a{root / c.name / "a", {}}, b{root / c.name / "b", {}};
        MatchArgs m;
        m.frames = 200;
        m.bin = KV_PLUGTEST_BIN;
        m.env_a = m.env_b = {"KV_TEST_BANK_PROFILE=1", "PSX_NET_DIAG=1"};
        m.extra_a = m.extra_b = c.args;
        start_match(a, b, pa.port, pb.port, m);
        if (c.plays) {
            for (Side* s : {&a, &b}) {
                ASSERT_TRUE(s->proc.reach_frame(60)) << s->log();
                const nlohmann::json gl = s->proc.ask(nlohmann::json{{"cmd", "gl_coherence"}});
                EXPECT_TRUE(gl.value("context", false)) << gl.dump();
            }
        }
        const int ea = exit_of(a), eb = exit_of(b);
        for (const Side* s : {&a, &b}) {
            const std::string log = s->log();
            EXPECT_EQ(log.find(refused) != std::string::npos, !c.plays) << log;
            EXPECT_EQ(log.find(kStarted) != std::string::npos, c.plays) << log;
            EXPECT_EQ(log.find("psxmorvek: netplay dual-raster") != std::string::npos, c.plays) << log;
        }
        EXPECT_EQ(ea, c.plays ? 0 : 1) << a.log();
        EXPECT_EQ(eb, c.plays ? 0 : 1) << b.log();
        if (c.plays) {
            const auto da = digests(a.log()), db = digests(b.log());
            EXPECT_GE(da.size(), 5u) << a.log();  // a digest every 32 ticks
            EXPECT_TRUE(same_span(da, db));
        }
    }
}

// A window whose OpenGL context would not open (Mesa held to 2.1) leaves the
// software rasteriser: the match that needs banks stops there, before it
// links.
TEST(NetplayMatchProcess, ATitleWhoseMatchesNeedTextureBanksStopsWhenOpenGlWillNotOpen) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    if (access("/usr/bin/xvfb-run", X_OK) != 0) GTEST_SKIP() << "xvfb-run is not installed";
    const fs::path root = test_root("np_match_banks_window");
    const RootGuard cleanup{root};
    fs::remove_all(root);
    fs::create_directories(root / "cards");
    UdpPort free_one;
    free_one.release();
    const std::string build = KV_BINARY_DIR;
    Side a{root, {}};
    a.proc.start(
        {"/usr/bin/xvfb-run", "-a", KV_PLUGTEST_BIN, "--no-launcher", "--bios", build + "/fixtures/bootrom.rom",
         "--disc", build + "/demo_disc/kestravo_demo.cue", "--memcard-dir", (root / "cards").string(),
         "--exit-at-frame", "50", "--netplay", "--net-slot", "0", "--net-bind", endpoint(free_one.port)},
        {"HOME=" + root.string(), "PATH=/usr/bin:/bin", "KV_TEST_BANK_PROFILE=1", "MESA_GL_VERSION_OVERRIDE=2.1"}, root,
        root / "run.log");
    const int e = exit_of(a);
    const std::string log = a.log();
    EXPECT_EQ(e, 1) << log;
    EXPECT_NE(log.find("psxmorvek: this title's netplay profile requires OpenGL retained texture banks; the backend "
                       "is unavailable"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find(kStarted), std::string::npos) << log;
}
#endif
