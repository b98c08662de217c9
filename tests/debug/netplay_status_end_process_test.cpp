// What a match says of itself while it runs and how it stops: the debug
// server's netplay status reports one divergence with its tick and hashes,
// or none, at every poll; and an exit frame counts the match's ticks, so both
// sides of a rollback match stop at the same one.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "demo_debug_run.h"
#include "kestravo_process.h"
#include "netplay_sides.h"

namespace fs = std::filesystem;
using namespace npsides;

namespace {

// How Cross moves on both sides: not at all, changing every few frames
// until 120 frames before the end, or changing up to the end (the first side
// to stop then says goodbye while the other may have an episode open).
enum class Toggles { none, released_before_end, up_to_end };

void start_pair(Side& a, Side& b, int frames, const std::vector<std::string>& env_both,
                const std::vector<std::string>& env_b, Toggles toggles) {
    const int pa = dbgtest::free_port(), pb = dbgtest::free_port();
    for (int slot = 0; slot < 2; ++slot) {
        Side& s = slot ? b : a;
        std::vector<std::string> v =
            side_args(KV_KESTRAVO_BIN, s.dir, s.proc.port(), slot, frames, endpoint(slot ? pb : pa));
        if (slot) v.insert(v.end(), {"--net-peer", endpoint(pa)});
        if (toggles != Toggles::none) {
            // Cross changes every 3 to 9 frames, in another rhythm on each side.
            std::ofstream out(s.dir / "press.txt");
            const int until = toggles == Toggles::up_to_end ? frames + 60 : frames - 120;
            for (int f = 30, down = 1, k = slot; f < until; f += 3 + (k * 5 + 2) % 7, ++k, down = 1 - down)
                out << f << (down ? " 1:CROSS\n" : " 1:NONE\n");
            if (toggles == Toggles::released_before_end) out << until << " 1:NONE\n";
            v.insert(v.end(), {"--input-script", (s.dir / "press.txt").string()});
        }
        std::vector<std::string> e = {"HOME=" + fs::temp_directory_path().string(), "PATH=/usr/bin:/bin",
                                      "PSX_NET_LIVENESS_MS=5000"};
        e.insert(e.end(), env_both.begin(), env_both.end());
        if (slot) e.insert(e.end(), env_b.begin(), env_b.end());
        s.proc.start(v, e, s.dir, s.dir / "run.log");
    }
}

int stopped_after(const std::string& log) {
    std::smatch m;
    static const std::regex re("psx_netplay: the match stopped after (\\d+) ticks\n");
    return std::regex_search(log, m, re) ? std::stoi(m[1].str()) : -1;
}

}  // namespace

TEST(NetplayStatusEndProcess, TheStatusSaysADivergenceWithItsTickWhileItIsOpen) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = test_root("np_status_desync");
    const RootGuard cleanup{root};
    fs::remove_all(root);
    struct Case {
        const char* name;
        const char* mode;
        bool repaired;  // rollback heals it; lockstep ends the match
    } const cases[] = {{"rollback", "PSX_NET_MODE=rb", true}, {"lockstep", "PSX_NET_MODE=delay", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Side a{root / c.name / "a", {}}, b{root / c.name / "b", {}};
        start_pair(a, b, 900, {c.mode, "MNET_SIM_LATENCY_MS=30"}, {"PSX_NET_FORCE_DESYNC_TICK=320"}, Toggles::none);
        ASSERT_TRUE(says(a, "psx_netplay: started transport=lan")) << a.log();
        int polls = 0, open_polls = 0;
        bool last_open = false;
        uint32_t open_tick = 0;
        // Until the host's match stops (or its server has long stopped answering).
        for (int i = 0, silent = 0; i < 20000 && silent < 40 && stopped_after(a.log()) < 0; ++i) {
            // The raw reply: the server may be gone at the match's end.
            const nlohmann::json st =
                nlohmann::json::parse(a.proc.request(R"({"id":3,"cmd":"netplay_status"})", 500), nullptr, false);
            silent = st.is_object() ? 0 : silent + 1;
            if (!st.is_object() || !st.value("ok", false)) continue;
            ++polls;
            const bool open = st.value("desync", 0) != 0;
            const uint32_t tick = st.value("desync_tick", 0u);
            const uint32_t lh = st.value("local_hash", 0u), rh = st.value("remote_hash", 0u);
            // The flag, the tick and the hashes say the same.
            EXPECT_EQ(open, tick != 0) << st.dump();
            EXPECT_EQ(open, lh != rh) << st.dump();
            if (open) ++open_polls, open_tick = tick;
            last_open = open;
        }
        EXPECT_GT(polls, 20);
        // A lockstep match ends at once; an episode keeps the divergence open
        // for a while, and its proof clears it.
        if (c.repaired) {
            EXPECT_GT(open_polls, 0) << a.log();
            EXPECT_GE(open_tick, 320u);
            EXPECT_LT(open_tick, 400u);
            EXPECT_FALSE(last_open) << "cleared once repaired";
        }
        exit_of(a);
        exit_of(b);
    }
}

TEST(NetplayStatusEndProcess, BothRollbackSidesStopAtTheExitFramesTick) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = test_root("np_exit_tick");
    const RootGuard cleanup{root};
    fs::remove_all(root);
    struct Case {
        const char* name;
        Toggles toggles;
        Side a, b;
    };
    // The two matches run at once.
    Case cases[] = {{"released_before_end",
                     Toggles::released_before_end,
                     {root / "released" / "a", {}},
                     {root / "released" / "b", {}}},
                    {"up_to_end", Toggles::up_to_end, {root / "up_to_end" / "a", {}}, {root / "up_to_end" / "b", {}}}};
    for (Case& c : cases)
        start_pair(c.a, c.b, 900, {"PSX_NET_MODE=rb", "MNET_SIM_LATENCY_MS=60", "MBE_RB_INVENT_GRACE_MS=0"}, {},
                   c.toggles);
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Side &a = c.a, &b = c.b;
        const int ea = exit_of(a, 12000), eb = exit_of(b, 12000);
        const std::string la = a.log(), lb = b.log();
        EXPECT_EQ(ea, 0) << la;
        EXPECT_EQ(eb, 0) << lb;
        // Both guessed the other's pad: the guesses' replays ran and counted no frame.
        EXPECT_NE(la.find("psxmorvek: rb predict first tick="), std::string::npos) << la;
        EXPECT_NE(lb.find("psxmorvek: rb predict first tick="), std::string::npos) << lb;
        // Ticks 0 to 900 on both, as a lockstep match runs them.
        EXPECT_EQ(stopped_after(la), 901) << la;
        EXPECT_EQ(stopped_after(lb), 901) << lb;
        for (const std::string* l : {&la, &lb}) {
            EXPECT_EQ(l->find("The match ended: the other player left"), std::string::npos) << *l;
        }
        // Every tick both committed agrees. A side commits a tick's digest only
        // once the other's input for it is known real, so the last one may be
        // missing on the side whose peer stopped first; none before it may.
        const std::map<int, std::string> da = digests(la), db = digests(lb);
        ASSERT_FALSE(da.empty());
        ASSERT_FALSE(db.empty());
        const int last = std::max(da.rbegin()->first, db.rbegin()->first);
        const auto covers = [last](const std::map<int, std::string>& have, const std::map<int, std::string>& other) {
            for (const auto& [tick, digest] : other)
                if (tick < last) { EXPECT_TRUE(have.count(tick)) << "tick " << tick << " committed on one side only"; }
        };
        covers(da, db);
        covers(db, da);
        for (const auto& [tick, digest] : da)
            if (db.count(tick)) { EXPECT_EQ(digest, db.at(tick)) << "tick " << tick; }
        EXPECT_GE(last, 864);
    }
}
