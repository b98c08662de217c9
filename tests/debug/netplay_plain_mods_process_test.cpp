// A match of a title without a netplay profile (the test program, which
// registers none) on two `--headless` machines over loopback: with content
// negotiation on, a direct match commits each side's own mods and compares
// their plans' fingerprints, so equal choices play in step with the RAM
// patch on both and different ones end the match before its first tick;
// with negotiation off only what acts on a player's own view is kept, so a
// package writing RAM is left out on both. The player's mods/state.toml is
// never rewritten by a match.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>

#include "demo_debug_run.h"
#include "netplay_sides.h"

#ifdef KV_PLUGTEST_BIN

namespace fs = std::filesystem;
using namespace npsides;

namespace {

// The profile-less program installed in `dir` with the red-font example
// (a RAM patch of the font palette), switched on or off in its state.toml.
std::string install_plain(const fs::path& dir, bool red) {
    fs::create_directories(dir / "mods" / "installed" / "kv.redfont");
    std::error_code ec;
    fs::create_hard_link(KV_PLUGTEST_BIN, dir / "kestravo", ec);
    if (ec) fs::copy_file(KV_PLUGTEST_BIN, dir / "kestravo", fs::copy_options::overwrite_existing);
    fs::copy(fs::path(KV_SOURCE_DIR) / "examples" / "mods" / "kv.redfont",
             dir / "mods" / "installed" / "kv.redfont" / "1.0.0", fs::copy_options::recursive);
    std::ofstream(dir / "mods" / "state.toml")
        << "format_version = 2\n[[package]]\nid = \"kv.redfont\"\nenabled = true\n[[feature]]\npackage_id = "
           "\"kv.redfont\"\nid = \"red\"\nenabled = "
        << (red ? "true" : "false") << "\n";
    return (dir / "kestravo").string();
}

// The demo's title configuration with content negotiation on or off.
fs::path title_with_negotiation(const fs::path& dir, bool on) {
    std::string toml = kvtest::file_bytes(fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.game.toml");
    const size_t at = toml.find("[netplay]\n");
    if (at == std::string::npos) return {};
    toml.insert(at + 10, std::string("content_negotiation = ") + (on ? "true" : "false") + "\n");
    fs::create_directories(dir);
    const fs::path p = dir / "game.toml";
    std::ofstream(p) << toml;
    return p;
}

void start_plain_side(Side& s, int slot, int own_port, int host_port, const std::string& bin, const fs::path& title) {
    std::vector<std::string> v = side_args(bin, s.dir, s.proc.port(), slot, 200, endpoint(own_port));
    if (slot) v.insert(v.end(), {"--net-peer", endpoint(host_port)});
    v.insert(v.end(), {"--game", title.string()});
    s.proc.start(
        v, {"HOME=" + (s.dir / "home").string(), "PATH=/usr/bin:/bin", "PSX_NET_LIVENESS_MS=5000", "PSX_NET_DIAG=1"},
        s.dir, s.dir / "run.log");
}

}  // namespace

TEST(NetplayPlainModsProcess, WithoutAProfileEachPlanIsTheOneTheMatchAllows) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc or boot ROM is not built";
    const fs::path root = test_root("np_plain_mods");
    const RootGuard cleanup{root};
    fs::remove_all(root);
    const std::string started = "psx_netplay: started transport=lan";
    const std::string differ = "The match ended: the players run different content.";
    const std::string vanilla = "psxmorvek: mods cleared for netplay (vanilla session)";
    struct Case {
        const char* name;
        bool negotiation, a_red, b_red;
        bool plays;  // the match runs its ticks
        const char* ram;  // the font palette on a side that chose red, while it plays
    } const cases[] = {
        {"direct_same_choices", true, true, true, true, "1f001f001f00"},
        {"direct_different_choices", true, true, false, false, nullptr},
        {"own_view_only", false, true, true, true, "ff7fff7fff7f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UdpPort pa, pb;
        pa.release();
        pb.release();
        Side a{root / c.name / "a", {}}, b{root / c.name / "b", {}};
        const std::string bin_a = install_plain(a.dir / "install", c.a_red),
                          bin_b = install_plain(b.dir / "install", c.b_red);
        const std::string state_a = kvtest::file_bytes(a.dir / "install" / "mods" / "state.toml"),
                          state_b = kvtest::file_bytes(b.dir / "install" / "mods" / "state.toml");
        const fs::path title = title_with_negotiation(root / c.name, c.negotiation);
        ASSERT_FALSE(title.empty());
        fs::create_directories(a.dir / "home");
        fs::create_directories(b.dir / "home");
        start_plain_side(a, 0, pa.port, pa.port, bin_a, title);
        start_plain_side(b, 1, pb.port, pa.port, bin_b, title);
        if (c.ram) {
            for (const Side* s : {&a, &b}) {
                ASSERT_TRUE(s->proc.reach_frame(60)) << s->log();
                const nlohmann::json j =
                    s->proc.ask(nlohmann::json{{"cmd", "read_ram"}, {"addr", "0x8001292E"}, {"len", 6}});
                EXPECT_EQ(j.value("hex", ""), c.ram) << j.dump() << s->log();
            }
        }
        const int ea = exit_of(a), eb = exit_of(b);
        const std::string la = a.log(), lb = b.log();
        for (const std::string* log : {&la, &lb}) {
            EXPECT_EQ(log->find("title netplay profile"), std::string::npos) << *log;
            EXPECT_NE(log->find(started), std::string::npos) << *log;
            EXPECT_EQ(log->find(differ) != std::string::npos, !c.plays) << *log;
            EXPECT_EQ(log->find(vanilla) != std::string::npos, !c.negotiation) << *log;
        }
        // A direct match's sides each commit their own plan: equal choices,
        // equal fingerprints.
        const auto plan_of = [](const std::string& log) {
            const size_t at = log.find("psxmorvek: applied mod plan ");
            return at == std::string::npos ? std::string() : log.substr(at + 28, 64);
        };
        if (c.negotiation && c.plays) {
            EXPECT_EQ(plan_of(la).size(), 64u) << la;
            EXPECT_EQ(plan_of(la), plan_of(lb));
        }
        if (!c.negotiation) { EXPECT_TRUE(plan_of(la).empty() && plan_of(lb).empty()); }
        EXPECT_EQ(ea, 0) << la;
        EXPECT_EQ(eb, 0) << lb;
        const auto da = digests(la), db = digests(lb);
        if (c.plays) {
            EXPECT_GE(da.size(), 3u) << la;
            EXPECT_EQ(da.empty(), db.empty());
            for (const auto& [tick, digest] : da) {
                if (db.count(tick)) { EXPECT_EQ(db.at(tick), digest) << "tick " << tick; }
            }
        } else {
            EXPECT_TRUE(da.empty() && db.empty()) << "no tick ran\n" << la << "\n" << lb;
        }
        EXPECT_EQ(kvtest::file_bytes(a.dir / "install" / "mods" / "state.toml"), state_a);
        EXPECT_EQ(kvtest::file_bytes(b.dir / "install" / "mods" / "state.toml"), state_b);
    }
}

#endif
