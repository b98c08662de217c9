// The widescreen engine in the running program: a title whose game.toml
// names its right-edge test (SLTI x, 320) runs headless with the debug
// server; its object at x = 360 is culled at 4:3, drawn squashed near the
// right edge once the display is 16:9, and culled again on its 2D screen
// once the frames without projections make it a native 4:3 scene.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <sstream>
#include <string>

#include "debug_client.h"
#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

constexpr uint32_t kSltiWord = 0x28820140u;  // slti v0, a0, 320
constexpr uint32_t kEdgeWord = 0x24020140u;  // addiu v0, zero, 320
constexpr uint32_t kStoreXWord = 0xA4850000u;  // sh a1, 0(a0)
constexpr uint32_t kOut = 0x80180000u;  // frames, kept, drawn x, phase, last 3D frame, first 2D cull

uint32_t wide_le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

struct WideProcessTitle {
    InstallTree tree;
    fs::path dir, exe;
    uint32_t entry = 0, site = 0, edge = 0, store_x = 0;
    // two_d_from: the ws_wide fixture's first 2D frame.
    WideProcessTitle(const std::string& widescreen_keys, const char* program_name = "ws_cull.exe",
                     uint32_t two_d_from = 0)
        : dir(tree.shared / "install"), exe(tree.install(dir)) {
        fs::create_directories(tree.root / "home");
        write_bios(dir, "bios.rom");
        std::vector<uint8_t> program = fixture_program(program_name, 1000000);
        for (size_t i = 0x800; two_d_from && i + 8 <= program.size(); i += 4)
            if (wide_le32(program, i) == 0x4432564Bu)  // "KV2D"
                for (int b = 0; b < 4; ++b) program[i + 4 + size_t(b)] = uint8_t(two_d_from >> (8 * b));
        write_program_disc(dir, "disc.iso", program);
        // The PS-X EXE header: initial PC at 0x10, text address at 0x18.
        entry = wide_le32(program, 0x10);
        const uint32_t text = wide_le32(program, 0x18);
        for (size_t i = 0x800; i + 4 <= program.size(); i += 4) {
            if (wide_le32(program, i) == kSltiWord && site == 0) site = text + uint32_t(i - 0x800);
            if (wide_le32(program, i) == kEdgeWord && edge == 0) edge = text + uint32_t(i - 0x800);
            if (wide_le32(program, i) == kStoreXWord && store_x == 0) store_x = text + uint32_t(i - 0x800);
        }
        char head[512];
        std::snprintf(head, sizeof head,
                      "[game]\nname = \"Wide\"\nid = \"WIDE-1\"\nexe = \"MAIN.EXE\"\nload_address = \"80010000\"\n"
                      "entry_pc = \"%08X\"\ntext_size = \"1000\"\nstack_base = \"801FFFF0\"\ndiscs = [\"disc.iso\"]\n"
                      "\n[recompiler]\nseeds = \"seeds.txt\"\n\n",
                      entry);
        write_text(dir / "game.toml", head + widescreen_keys);
    }
    void append(const std::string& keys) const { write_text(dir / "game.toml", read_text(dir / "game.toml") + keys); }
    std::vector<std::string> args(int port) const {
        return {exe.string(),   "--headless",        "--bios", (dir / "bios.rom").string(),
                "--debug-port", std::to_string(port)};
    }
    std::vector<std::string> env(const std::string& extra = "") const {
        std::vector<std::string> e = {"HOME=" + (tree.root / "home").string(), "PSX_DEBUG_SERVER=1"};
        if (!extra.empty()) e.push_back(extra);
        return e;
    }
};

std::string screen_x_title(uint32_t site) {
    char t[256];
    std::snprintf(t, sizeof t,
                  "[widescreen]\nnative_wide = false\ngte_game_mode = true\n\n[widescreen.cull]\n"
                  "slti_sites = [\"%08X\"]\n",
                  site);
    return t;
}

nlohmann::json wide_ask(const kvtest::KestravoProcess& k, const std::string& line) { return k.ask(line); }

// The guest's result words.
struct Guest {
    uint32_t frames = 0, kept = 0, drawn_x = 0, phase = 0, last_3d = 0, first_2d_cull = 0, edge = 0;
};

Guest read_guest(const kvtest::KestravoProcess& k) {
    const nlohmann::json j = wide_ask(k, "{\"cmd\":\"read_ram\",\"addr\":\"0x80180000\",\"len\":28}");
    Guest g;
    const std::string hex = j.value("hex", "");
    if (hex.size() < 56) return g;
    uint32_t w[7];
    for (int i = 0; i < 7; ++i) {
        uint32_t v = 0;
        for (int b = 0; b < 4; ++b)
            v |= uint32_t(std::stoul(hex.substr(size_t(8 * i + 2 * b), 2), nullptr, 16)) << (8 * b);
        w[i] = v;
    }
    g = {w[0], w[1], w[2], w[3], w[4], w[5], w[6]};
    return g;
}

// Waits (by polls, not time) until `done` holds for the guest.
template <typename F>
Guest wait_guest(const kvtest::KestravoProcess& k, F done, int polls = 2000) {
    Guest g;
    for (int i = 0; i < polls; ++i) {
        g = read_guest(k);
        if (done(g)) break;
    }
    return g;
}

// Columns with white pixels on the object's row of a screenshot.
std::vector<int> white_columns(const kvtest::KestravoProcess& k, const fs::path& cwd, const std::string& name) {
    const nlohmann::json j = wide_ask(k, "{\"cmd\":\"screenshot_file\",\"path\":\"" + name + "\"}");
    std::vector<int> cols;
    if (!j.value("ok", false)) return cols;
    const Picture p = read_png(cwd / name);
    if (p.height < 121) return cols;
    for (int x = 0; x < p.width; ++x)
        if (p.at(x, 120)[0] > 200 && p.at(x, 120)[1] > 200 && p.at(x, 120)[2] > 200) cols.push_back(x);
    return cols;
}

}  // namespace

TEST(WidescreenProcess, TitleCullSiteWidensWith16By9AndNotOnItsNative43Screen) {
    WideProcessTitle t("");
    ASSERT_NE(t.site, 0u) << "the fixture holds its SLTI";
    t.append(screen_x_title(t.site));
    const fs::path log = t.tree.root / "run.log";
    kvtest::KestravoProcess k;
    k.start(t.args(k.port()), t.env(), t.tree.root, log);
    ASSERT_TRUE(k.reach_frame(60)) << read_text(log);

    // 4:3: the object at 360 fails the title's x < 320 and is not drawn.
    Guest g = wait_guest(k, [](const Guest& g) { return g.frames > 30; });
    EXPECT_EQ(g.kept, 0u);
    EXPECT_TRUE(white_columns(k, t.tree.root, "shot43.png").empty());
    nlohmann::json ws = wide_ask(k, "{\"cmd\":\"gpu_state\"}")["ws"];
    EXPECT_EQ(ws.value("x_margin", -1), 0) << ws.dump();
    EXPECT_EQ(ws.value("mode", -1), 0) << ws.dump();

    // 16:9: margin 53, the object kept and drawn at 160 + 200 * 3/4.
    nlohmann::json a = wide_ask(k, "{\"cmd\":\"display_aspect\",\"num\":16,\"den\":9}");
    EXPECT_TRUE(a.value("ok", false)) << a.dump();
    const std::string settings = read_text(t.dir / "settings.toml");
    EXPECT_NE(settings.find("aspect_ratio      = \"16:9\""), std::string::npos) << settings;
    const nlohmann::json m = wide_ask(k, "{\"cmd\":\"ws_margin\",\"value\":-1}");
    EXPECT_EQ(m.value("x_margin", -1), 53) << m.dump();
    EXPECT_EQ(m.value("active", -1), 1) << m.dump();
    g = wait_guest(k, [](const Guest& g) { return g.kept == 1; });
    EXPECT_EQ(g.kept, 1u);
    EXPECT_EQ(int32_t(g.drawn_x), 310);
    std::vector<int> cols;
    for (int i = 0; i < 20 && cols.empty(); ++i) cols = white_columns(k, t.tree.root, "shot169.png");
    ASSERT_FALSE(cols.empty());
    EXPECT_EQ(cols.front(), 302);
    EXPECT_EQ(cols.back(), 317);
    ws = wide_ask(k, "{\"cmd\":\"gpu_state\"}")["ws"];
    EXPECT_EQ(ws.value("mode", -1), 1) << ws.dump();
    EXPECT_EQ(ws["squash"], nlohmann::json::array({3, 4})) << ws.dump();
    EXPECT_EQ(ws.value("present_native_43", -1), 0) << ws.dump();

    // The title's 2D screen: no projections; 46 frames after the last one the
    // frame is native 4:3 and the object is culled again.
    wide_ask(k, "{\"cmd\":\"write_ram\",\"addr\":\"0x8018000C\",\"val\":1}");
    g = wait_guest(
        k, [](const Guest& g) { return g.first_2d_cull != 0; }, 50000);
    ASSERT_NE(g.first_2d_cull, 0u) << "phase " << g.phase << " frames " << g.frames << " kept " << g.kept << " last 3D "
                                   << g.last_3d << " " << wide_ask(k, "{\"cmd\":\"gpu_state\"}").dump();
    EXPECT_EQ(g.first_2d_cull - g.last_3d, 46u);
    EXPECT_EQ(g.kept, 0u);
    ws = wide_ask(k, "{\"cmd\":\"gpu_state\"}")["ws"];
    EXPECT_EQ(ws.value("present_native_43", -1), 1) << ws.dump();
    EXPECT_EQ(ws.value("x_margin", -1), 0) << ws.dump();
    k.quit_and_reap();
    const std::string out = read_text(log);
    EXPECT_NE(out.find("[widescreen] title configuration: 1 listed sites"), std::string::npos) << out;
    EXPECT_NE(out.find("[widescreen] engaged at game entry"), std::string::npos) << out;
    EXPECT_NE(out.find("[widescreen] configured mode 1 aspect 16:9 scale 3/4"), std::string::npos) << out;
}

// Pre-decoded runs ran by the interpreter, from the debug server.
uint64_t run_insns(const kvtest::KestravoProcess& k) {
    return wide_ask(k, "{\"cmd\":\"dirty_ram_stats\"}").value("run_insns", uint64_t(0));
}

// A site on a page the title's code does not share leaves that code on the
// block path's pre-decoded runs; the site's own page takes the sited step.
TEST(WidescreenProcess, CodeOffTheSitesPageKeepsTheBlockPath) {
    for (const bool own_page : {false, true}) {
        WideProcessTitle t("");
        ASSERT_NE(t.site, 0u);
        write_text(t.dir / "game.toml",
                   read_text(t.dir / "game.toml") + screen_x_title(own_page ? t.site : t.site + 0x1000u));
        const fs::path log = t.tree.root / "run.log";
        kvtest::KestravoProcess k;
        k.start(t.args(k.port()), t.env(), t.tree.root, log);
        ASSERT_TRUE(k.reach_frame(30)) << read_text(log);
        const uint64_t runs0 = run_insns(k);
        const uint32_t frames0 = read_guest(k).frames;
        const Guest g = wait_guest(k, [&](const Guest& g) { return g.frames > frames0 + 3; });
        ASSERT_GT(g.frames, frames0 + 3);
        // The title's code is one page; the boot ROM's, fetched uncached,
        // never runs pre-decoded.
        if (own_page) EXPECT_EQ(run_insns(k), runs0);
        else EXPECT_GT(run_insns(k), runs0);
        k.quit_and_reap();
        EXPECT_NE(read_text(log).find("[widescreen] title configuration: 1 listed sites"), std::string::npos);
    }
}

// PSX_WS_FORCE_2D=1 makes every frame a game frame: the 2D screen stays
// widened long after the last projection.
TEST(WidescreenProcess, ForcedTwoDScreensStayWidened) {
    WideProcessTitle t("");
    ASSERT_NE(t.site, 0u);
    t.append(screen_x_title(t.site));
    kvtest::KestravoProcess k;
    k.start(t.args(k.port()), t.env("PSX_WS_FORCE_2D=1"), t.tree.root);
    ASSERT_TRUE(k.reach_frame(30));
    EXPECT_TRUE(wide_ask(k, "{\"cmd\":\"display_aspect\",\"num\":16,\"den\":9}").value("ok", false));
    Guest g = wait_guest(k, [](const Guest& g) { return g.kept == 1; });
    ASSERT_EQ(g.kept, 1u);
    wide_ask(k, "{\"cmd\":\"write_ram\",\"addr\":\"0x8018000C\",\"val\":1}");
    g = wait_guest(
        k, [](const Guest& g) { return g.phase == 1 && g.frames > g.last_3d + 60; }, 50000);
    ASSERT_GT(g.frames, g.last_3d + 60);
    EXPECT_EQ(g.kept, 1u);
    EXPECT_EQ(g.first_2d_cull, 0u);
    EXPECT_EQ(int32_t(g.drawn_x), 360) << "drawn where the title put it: nothing projects on its 2D screen";
    const nlohmann::json ws = wide_ask(k, "{\"cmd\":\"gpu_state\"}")["ws"];
    EXPECT_EQ(ws.value("present_native_43", -1), 0) << ws.dump();
    EXPECT_EQ(ws.value("game_mode", -1), 1) << ws.dump();
}

// In a window: adaptive view (asked by settings.toml, or by the title's own
// [widescreen] adaptive_view) and a borderless full screen, which a 1280x720
// X screen makes 16:9; the same widening happens without any debug command.
TEST(WidescreenProcess, AdaptiveViewWidensInAWideWindow) {
    if (access("/usr/bin/xvfb-run", X_OK) != 0) GTEST_SKIP() << "xvfb-run is not installed";
    const struct {
        const char* name;
        const char* settings;
        const char* title;
    } cases[] = {
        {"settings.toml", "[video]\nadaptive_view = true\nfullscreen = 1\n", ""},
        {"game.toml", "[video]\nfullscreen = 1\n", "adaptive_view = true\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WideProcessTitle t("");
        ASSERT_NE(t.site, 0u);
        std::string keys = screen_x_title(t.site);
        keys.insert(keys.find("\n\n[widescreen.cull]") + 1, c.title);
        t.append(keys);
        write_text(t.dir / "settings.toml", c.settings);
        const fs::path log = t.tree.root / "run.log";
        std::vector<std::string> argv = {"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1280x720x24"};
        for (const std::string& a : t.args(0))
            if (a != "--headless") argv.push_back(a);
        kvtest::KestravoProcess k;
        argv.back() = std::to_string(k.port());  // the debug port
        argv.push_back("--no-launcher");
        std::vector<std::string> env = t.env();
        env.push_back("PATH=/usr/bin:/bin");
        env.push_back("SDL_AUDIODRIVER=dummy");
        k.start(argv, env, t.tree.root, log);
        ASSERT_TRUE(k.reach_frame(30)) << read_text(log);
        const Guest g = wait_guest(
            k, [](const Guest& g) { return g.kept == 1; }, 20000);
        EXPECT_EQ(g.kept, 1u) << read_text(log);
        EXPECT_EQ(int32_t(g.drawn_x), 310);
        const nlohmann::json ws = wide_ask(k, "{\"cmd\":\"gpu_state\"}")["ws"];
        EXPECT_EQ(ws.value("x_margin", -1), 53) << ws.dump();
        k.quit_and_reap();
        const std::string out = read_text(log);
        EXPECT_NE(out.find("[widescreen] display aspect 16:9"), std::string::npos) << out;
    }
}

// A gameplay gate on the phase word decides before full_2d: the 3D phase
// (0) is a game frame, and the first 2D frame is already native 4:3.
TEST(WidescreenProcess, GameplayGateDecidesBeforeFullTwoD) {
    WideProcessTitle t("");
    ASSERT_NE(t.site, 0u);
    char keys[320];
    std::snprintf(keys, sizeof keys,
                  "[widescreen]\nnative_wide = false\nfull_2d = true\ngameplay_state_addr = \"8018000C\"\n"
                  "gameplay_state_values = [\"0\"]\n\n[widescreen.cull]\nslti_sites = [\"%08X\"]\n",
                  t.site);
    t.append(keys);
    kvtest::KestravoProcess k;
    k.start(t.args(k.port()), t.env(), t.tree.root);
    ASSERT_TRUE(k.reach_frame(30));
    EXPECT_TRUE(wide_ask(k, "{\"cmd\":\"display_aspect\",\"num\":16,\"den\":9}").value("ok", false));
    Guest g = wait_guest(k, [](const Guest& g) { return g.kept == 1; });
    ASSERT_EQ(g.kept, 1u);
    wide_ask(k, "{\"cmd\":\"write_ram\",\"addr\":\"0x8018000C\",\"val\":1}");
    g = wait_guest(
        k, [](const Guest& g) { return g.first_2d_cull != 0; }, 50000);
    ASSERT_NE(g.first_2d_cull, 0u);
    EXPECT_EQ(g.first_2d_cull - g.last_3d, 1u);
}

// [[widescreen.signed_x_bound]]: the title's ADDIU of its right edge loads
// the edge moved out by the margin (320 + 53 at 16:9).
TEST(WidescreenProcess, SignedBoundSiteLoadsTheWidenedEdge) {
    WideProcessTitle t("");
    ASSERT_NE(t.edge, 0u) << "the fixture holds its ADDIU";
    char keys[320];
    std::snprintf(keys, sizeof keys,
                  "[widescreen]\nnative_wide = false\nfull_2d = true\n\n[[widescreen.signed_x_bound]]\n"
                  "address = \"%08X\"\nexpected = \"%08X\"\n",
                  t.edge, kEdgeWord);
    t.append(keys);
    kvtest::KestravoProcess k;
    k.start(t.args(k.port()), t.env(), t.tree.root);
    ASSERT_TRUE(k.reach_frame(30));
    Guest g = wait_guest(k, [](const Guest& g) { return g.edge != 0; });
    EXPECT_EQ(g.edge, 320u);
    EXPECT_TRUE(wide_ask(k, "{\"cmd\":\"display_aspect\",\"num\":16,\"den\":9}").value("ok", false));
    g = wait_guest(k, [](const Guest& g) { return g.edge != 320; });
    EXPECT_EQ(g.edge, 373u);
}

// [widescreen.cull] auto_screen_x: no site listed, the engine recognises
// the title's screen cull (x against 320 beside y against 241) and widens
// its x test at 16:9; with a second immediate the code does not hold, the
// same test is no screen cull and stays 4:3.
TEST(WidescreenProcess, AutomaticScreenCullRecognitionWidensTheTitlesTest) {
    const struct {
        const char* name;
        const char* extra;
        uint32_t kept;
    } cases[] = {
        {"recognised", "", 1},
        {"second immediate absent", "screen_h_imms = [\"64\"]\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WideProcessTitle t(std::string("[widescreen]\nnative_wide = false\ngte_game_mode = true\n\n[widescreen.cull]\n"
                                       "auto_screen_x = true\n") +
                           c.extra);
        const fs::path log = t.tree.root / "run.log";
        kvtest::KestravoProcess k;
        k.start(t.args(k.port()), t.env(), t.tree.root, log);
        ASSERT_TRUE(k.reach_frame(30)) << read_text(log);
        Guest g = wait_guest(k, [](const Guest& g) { return g.frames > 10; });
        EXPECT_EQ(g.kept, 0u) << "4:3";
        ASSERT_TRUE(wide_ask(k, "{\"cmd\":\"display_aspect\",\"num\":16,\"den\":9}").value("ok", false));
        const uint32_t from = g.frames;
        g = wait_guest(k, [&](const Guest& g) { return g.kept == 1 || g.frames > from + 20; });
        EXPECT_EQ(g.kept, c.kept);
        EXPECT_EQ(int32_t(g.drawn_x), c.kept ? 310 : -1) << "squashed by 3/4, or not drawn";
        k.quit_and_reap();
        EXPECT_NE(read_text(log).find("0 listed sites, 0 keyed sites, auto screen cull on"), std::string::npos)
            << read_text(log);
    }
}

// The title's site lists at their caps: a 257th masked-reject site refuses
// the start and names its list; a 300-entry SLTI list starts with its first
// 256 and the line that the rest stay vanilla.
TEST(WidescreenProcess, SiteListsBeyondTheirCapsAtStart) {
    std::string rejects, sltis = "[widescreen.cull]\nslti_sites = [";
    for (int i = 0; i < 300; ++i) {
        char e[96];
        std::snprintf(e, sizeof e, "%s\"%08X\"", i ? ", " : "", 0x80020000u + 4u * uint32_t(i));
        sltis += e;
    }
    sltis += "]\n";
    for (int i = 0; i < 257; ++i) {
        char e[160];
        std::snprintf(e, sizeof e,
                      "[[widescreen.cull.masked_reject]]\naddress = \"%08X\"\nexpected = \"14400003\"\n"
                      "reject_mask = \"1\"\n",
                      0x80030000u + 4u * uint32_t(i));
        rejects += e;
    }
    const struct {
        const char* name;
        std::string keys;
        int exit_code;
        const char* line;
    } cases[] = {
        {"257 masked rejects", "[widescreen]\nnative_wide = false\n\n" + rejects, 1,
         "masked_reject supports at most 256 sites"},
        {"300 SLTI sites", "[widescreen]\nnative_wide = false\n\n" + sltis, 0,
         "[widescreen] slti_sites: 300 sites exceed the interpreter cap of 256; sites past the cap stay vanilla "
         "in interpreted code"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WideProcessTitle t(c.keys);
        const RunResult r =
            run_program(t.exe, {"--headless", "--bios", (t.dir / "bios.rom").string(), "--exit-at-frame", "20"},
                        {{"HOME", (t.tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}}, t.tree.root);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        EXPECT_NE((r.out + r.err).find(c.line), std::string::npos) << r.out << r.err;
    }
}

// A title rendering natively wide: at 16:9 the engine is in mode 2 with 106
// extra columns and an unsquashed projection; ws_nw switches it to screen
// transform and back, and the engine's record follows.
TEST(WidescreenProcess, NativeWideSwitchesThroughTheDebugServer) {
    WideProcessTitle t("[widescreen]\ngte_game_mode = true\n");
    const fs::path log = t.tree.root / "run.log";
    kvtest::KestravoProcess k;
    k.start(t.args(k.port()), t.env(), t.tree.root, log);
    ASSERT_TRUE(k.reach_frame(60)) << read_text(log);
    nlohmann::json ws = wide_ask(k, "{\"cmd\":\"gpu_state\"}")["ws"];
    EXPECT_EQ(ws.value("configured", -1), 0) << ws.dump();
    EXPECT_EQ(ws.value("active", -1), 0) << ws.dump();
    EXPECT_EQ(ws["squash"], nlohmann::json::array({1, 1})) << ws.dump();
    EXPECT_EQ(ws["auto_ui"].value("ot_rank", 0), -1) << ws.dump();
    ASSERT_TRUE(wide_ask(k, "{\"cmd\":\"display_aspect\",\"num\":16,\"den\":9}").value("ok", false));

    const struct {
        const char* name;
        const char* request;
        int native_wide, mode, nw_extra, configured, squash_den;
    } steps[] = {
        {"the title's native wide", "{\"cmd\":\"ws_nw\"}", 1, 2, 106, 0, 1},
        {"switched off", "{\"cmd\":\"ws_nw\",\"on\":0}", 0, 1, 0, 1, 4},
        {"left as it is", "{\"cmd\":\"ws_nw\",\"on\":-1}", 0, 1, 0, 1, 4},
        {"switched on again", "{\"cmd\":\"ws_nw\",\"on\":1}", 1, 2, 106, 0, 1},
    };
    for (const auto& s : steps) {
        const nlohmann::json r = wide_ask(k, s.request);
        EXPECT_TRUE(r.value("ok", false)) << s.name << " " << r.dump();
        EXPECT_EQ(r.value("native_wide", -1), s.native_wide) << s.name << " " << r.dump();
        EXPECT_EQ(r.value("mode", -1), s.mode) << s.name << " " << r.dump();
        EXPECT_EQ(r.value("nw_extra", -1), s.nw_extra) << s.name << " " << r.dump();
        EXPECT_EQ(r.value("oversize_triangles", -1), 0) << s.name << " " << r.dump();
        ws = wide_ask(k, "{\"cmd\":\"gpu_state\"}")["ws"];
        EXPECT_EQ(ws.value("mode", -1), s.mode) << s.name << " " << ws.dump();
        EXPECT_EQ(ws.value("configured", -1), s.configured) << s.name << " " << ws.dump();
        EXPECT_EQ(ws["squash"][1], s.squash_den) << s.name << " " << ws.dump();
        // The centred view window: half the extra columns on each side.
        EXPECT_EQ(ws.value("view_left", -1), s.nw_extra / 2) << s.name << " " << ws.dump();
        EXPECT_EQ(ws.value("view_right", -1), s.nw_extra / 2) << s.name << " " << ws.dump();
    }
    // The projection correction switches on and off, native wide unchanged.
    for (const int c : {1, 0}) {
        const nlohmann::json r = wide_ask(k, "{\"cmd\":\"ws_nw\",\"projection_correction\":" + std::to_string(c) + "}");
        EXPECT_EQ(r.value("projection_correction", -1), c) << r.dump();
        EXPECT_EQ(r.value("native_wide", -1), 1) << r.dump();
        EXPECT_EQ(r.value("projection_vertices", uint64_t(1)), 0u) << "no textured polygon here: " << r.dump();
    }
    const struct {
        const char* request;
        const char* error;
    } refusals[] = {
        {"{\"cmd\":\"ws_margin\",\"value\":-2}", "missing value (>=0 to force, -1 to clear)"},
        {"{\"cmd\":\"ws_margin\"}", "missing value (>=0 to force, -1 to clear)"},
        {"{\"cmd\":\"ws_aspect\",\"num\":0,\"den\":9}", "need num>0 den>0 (4 3 = squash off)"},
        {"{\"cmd\":\"ws_aspect_cone_site\"}", "missing address"},
        {"{\"cmd\":\"ws_aspect_cone_site\",\"address\":\"0x80010000\"}", "aspect-cone site not configured"},
    };
    for (const auto& r : refusals) {
        const nlohmann::json j = wide_ask(k, r.request);
        EXPECT_FALSE(j.value("ok", true)) << r.request << " " << j.dump();
        EXPECT_EQ(j.value("error", ""), r.error) << r.request;
    }
    k.quit_and_reap();
    const std::string out = read_text(log);
    EXPECT_NE(out.find("[widescreen] configured mode 2 aspect 16:9 scale 1/1"), std::string::npos) << out;
}

// Native wide at 16:9 keeps the object at its 4:3 projection (x 360, kept by
// the widened site); sky-dome expansion with every vertex far widens it by
// 4/3, the far test's depth statistics are read and reset, and the dome
// probe names the routines that project far vertices.
TEST(WidescreenProcess, SkyDomeWidensFarVerticesInNativeWide) {
    WideProcessTitle t("");
    ASSERT_NE(t.site, 0u);
    std::string keys = screen_x_title(t.site);
    keys.replace(keys.find("native_wide = false"), 19, "native_wide = true");
    t.append(keys);
    const fs::path log = t.tree.root / "run.log";
    kvtest::KestravoProcess k;
    k.start(t.args(k.port()), t.env(), t.tree.root, log);
    ASSERT_TRUE(k.reach_frame(60)) << read_text(log);
    ASSERT_TRUE(wide_ask(k, "{\"cmd\":\"display_aspect\",\"num\":16,\"den\":9}").value("ok", false));
    Guest g = wait_guest(k, [](const Guest& g) { return g.kept == 1; });
    EXPECT_EQ(int32_t(g.drawn_x), 360);

    nlohmann::json far = wide_ask(k, "{\"cmd\":\"ws_far_threshold\"}");
    EXPECT_EQ(far.value("threshold", -1), 900) << far.dump();
    EXPECT_EQ(far.value("sz_n", 1u), 0u) << "the dome is off: no far test " << far.dump();
    far = wide_ask(k, "{\"cmd\":\"ws_far_threshold\",\"t\":0}");
    EXPECT_EQ(far.value("threshold", -1), 0) << far.dump();
    const nlohmann::json dome = wide_ask(k, "{\"cmd\":\"ws_dome\"}");
    EXPECT_EQ(dome.value("on", -1), 1) << dome.dump();
    EXPECT_EQ(dome.value("num", -1), 16) << dome.dump();
    EXPECT_EQ(dome.value("den", -1), 9) << dome.dump();
    g = wait_guest(k, [](const Guest& g) { return int32_t(g.drawn_x) > 360; });
    EXPECT_EQ(int32_t(g.drawn_x), 426);
    far = wide_ask(k, "{\"cmd\":\"ws_far_threshold\"}");
    EXPECT_GT(far.value("sz_n", 0u), 0u) << far.dump();
    EXPECT_EQ(far.value("sz_far", 0u), far.value("sz_n", 1u)) << far.dump();
    EXPECT_GT(far.value("sz_max", 0), 0) << far.dump();

    // Off again: the 4:3 projection.
    wide_ask(k, "{\"cmd\":\"ws_dome\",\"on\":0}");
    g = wait_guest(k, [](const Guest& g) { return int32_t(g.drawn_x) == 360; });
    EXPECT_EQ(int32_t(g.drawn_x), 360);

    // The dome probe: never started, nothing recorded; started at SZ3 100, the
    // title's routines (their return addresses in its code) with their hits,
    // most first; stopped, the table stands; past every depth, nothing.
    nlohmann::json probe = wide_ask(k, "{\"cmd\":\"ws_dome_probe\"}");
    EXPECT_EQ(probe.value("n", -1), 0) << probe.dump();
    wide_ask(k, "{\"cmd\":\"ws_dome_probe\",\"on\":1,\"thr\":100}");
    const auto frames_on = [&](uint32_t more) {
        const uint32_t at = read_guest(k).frames;
        wait_guest(k, [&](const Guest& g) { return g.frames > at + more; });
    };
    frames_on(4);
    probe = wide_ask(k, "{\"cmd\":\"ws_dome_probe\",\"on\":0}");
    ASSERT_GE(probe.value("n", 0), 1) << probe.dump();
    ASSERT_EQ(probe["funcs"].size(), size_t(probe.value("n", 0))) << probe.dump();
    uint32_t hits = 0, prev = UINT32_MAX;
    for (const nlohmann::json& f : probe["funcs"]) {
        const uint32_t ra = uint32_t(std::stoul(f.value("ra", "0"), nullptr, 16));
        EXPECT_GE(ra, t.entry & 0xFFFF0000u) << f.dump();
        EXPECT_LT(ra, (t.entry & 0xFFFF0000u) + 0x10000u) << f.dump();
        EXPECT_GE(f.value("max_sz", 0), 100) << f.dump();
        EXPECT_LE(f.value("n", 0u), prev) << probe.dump();
        prev = f.value("n", 0u);
        hits += prev;
    }
    EXPECT_GE(hits, 4u * 3u) << "three vertices a frame at least";
    frames_on(3);
    uint32_t later = 0;
    probe = wide_ask(k, "{\"cmd\":\"ws_dome_probe\"}");
    for (const nlohmann::json& f : probe["funcs"]) later += f.value("n", 0u);
    EXPECT_EQ(later, hits) << "stopped " << probe.dump();
    wide_ask(k, "{\"cmd\":\"ws_dome_probe\",\"on\":1,\"thr\":60000}");
    frames_on(3);
    probe = wide_ask(k, "{\"cmd\":\"ws_dome_probe\",\"on\":0}");
    EXPECT_EQ(probe.value("n", -1), 0) << probe.dump();
    k.quit_and_reap();
}

// A title's sky-dome call sites stay out of the aspect squash: at 16:9 the
// dome's marker, projected through a routine called from the listed site,
// lands where 4:3 puts it (310) while the scene's marker beside it, from
// the other call of the same routine, is squashed (47); unlisted, both are.
TEST(WidescreenProcess, DomeCallSitesStayOutOfTheSquash) {
    const std::vector<uint8_t> program = fixture_program("ws_dome.exe", 1000000);
    const uint32_t text = wide_le32(program, 0x18);
    uint32_t dome_site = 0;
    for (size_t i = 0x800; i + 8 <= program.size(); i += 4)
        if (wide_le32(program, i) == 0x24190D0Eu)
            dome_site = text + uint32_t(i - 0x800) + 4;  // the jal after the marker
    ASSERT_NE(dome_site, 0u) << "the fixture holds the dome's call";
    struct Case {
        bool listed;
        int dome_x, scene_x;
    };
    for (const Case& c : {Case{true, 310, 47}, Case{false, 272, 47}}) {
        SCOPED_TRACE(c.listed ? "listed" : "unlisted");
        WideProcessTitle t("", "ws_dome.exe");
        std::string keys = "[widescreen]\nnative_wide = false\ngte_game_mode = true\n";
        if (c.listed) {
            char dome[96];
            std::snprintf(dome, sizeof dome, "\n[widescreen.dome]\ncall_sites = [\"%08X\"]\n", dome_site);
            keys += dome;
        }
        t.append(keys);
        const fs::path log = t.tree.root / "run.log";
        kvtest::KestravoProcess k;
        k.start(t.args(k.port()), t.env(), t.tree.root, log);
        ASSERT_TRUE(k.reach_frame(60)) << read_text(log);
        ASSERT_TRUE(wide_ask(k, "{\"cmd\":\"display_aspect\",\"num\":16,\"den\":9}").value("ok", false));
        Guest g = wait_guest(k, [&](const Guest& g) { return int32_t(g.drawn_x) == c.scene_x; });
        EXPECT_EQ(int32_t(g.kept), c.dome_x) << "the dome's x";
        EXPECT_EQ(int32_t(g.drawn_x), c.scene_x) << "the scene's x";
        std::vector<int> cols;
        for (int i = 0; i < 20 && cols.size() != 32; ++i) cols = white_columns(k, t.tree.root, "dome.png");
        const auto white = [&](int x) { return std::find(cols.begin(), cols.end(), x) != cols.end(); };
        EXPECT_TRUE(white(c.dome_x)) << "dome marker at " << c.dome_x;
        EXPECT_TRUE(white(c.scene_x)) << "scene marker at " << c.scene_x;
        EXPECT_EQ(white(310), c.listed) << "the 4:3 column of the dome";
        EXPECT_FALSE(white(10)) << "the 4:3 column of the scene";
        k.quit_and_reap();
    }
}

// A title's [widescreen] precise_nclip: at 16:9 each NCLIP of its scene is
// evaluated from the precise vertex positions, and nclip_stats counts it
// (hits and the function that ran it). With precise geometry off the key
// still applies, and every NCLIP is a fallback; without the key nothing is
// counted.
TEST(WidescreenProcess, PreciseNclipKeyEvaluatesAndCountsEachNclip) {
    struct Case {
        const char* name;
        bool key, geometry;
        int enabled;
        bool hits, fallbacks;
    };
    for (const Case& c : {Case{"key, precise geometry", true, true, 1, true, false},
                          Case{"key, no precise geometry", true, false, 1, false, true},
                          Case{"no key", false, true, 0, false, false}}) {
        SCOPED_TRACE(c.name);
        WideProcessTitle t("", "ws_dome.exe");
        t.append(std::string("[widescreen]\nnative_wide = false\ngte_game_mode = true\n") +
                 (c.key ? "precise_nclip = true\n" : ""));
        if (c.geometry) write_text(t.dir / "settings.toml", "[video]\ngeometry_correction = true\n");
        const fs::path log = t.tree.root / "run.log";
        kvtest::KestravoProcess k;
        k.start(t.args(k.port()), t.env(), t.tree.root, log);
        ASSERT_TRUE(k.reach_frame(60)) << read_text(log);
        ASSERT_TRUE(wide_ask(k, "{\"cmd\":\"display_aspect\",\"num\":16,\"den\":9}").value("ok", false));
        wide_ask(k, "{\"cmd\":\"nclip_stats\",\"reset\":1}");
        const uint32_t at = read_guest(k).frames;
        wait_guest(k, [&](const Guest& g) { return g.frames > at + 3; });
        const nlohmann::json st = wide_ask(k, "{\"cmd\":\"nclip_stats\"}");
        EXPECT_EQ(st.value("enabled", -1), c.enabled) << st.dump();
        EXPECT_EQ(st.value("hits", uint64_t(0)) > 0, c.hits) << st.dump();
        EXPECT_EQ(st.value("fallbacks", uint64_t(0)) > 0, c.fallbacks) << st.dump();
        EXPECT_EQ(st.value("disagreements", uint64_t(1)), 0u) << "the scene faces the camera " << st.dump();
        ASSERT_TRUE(st["funcs"].is_array()) << st.dump();
        EXPECT_EQ(!st["funcs"].empty(), c.hits) << st.dump();
        for (const nlohmann::json& f : st["funcs"]) EXPECT_GT(f[1].get<uint32_t>(), 0u) << st.dump();
        k.quit_and_reap();
    }
}

// The census records every drawing command the running title sends: with
// the square kept at 16:9, one 16x16 rectangle a frame at its corner; dumps
// go to a plain name inside the output folder, and switching it off stops
// the count.
TEST(WidescreenProcess, CensusRecordsEachDrawnCommandIntoTheOutputFolder) {
    WideProcessTitle t("");
    ASSERT_NE(t.site, 0u);
    t.append(screen_x_title(t.site));
    kvtest::KestravoProcess k;
    k.start(t.args(k.port()), t.env(), t.tree.root);
    ASSERT_TRUE(k.reach_frame(30));
    ASSERT_TRUE(wide_ask(k, "{\"cmd\":\"display_aspect\",\"num\":16,\"den\":9}").value("ok", false));
    ASSERT_EQ(wait_guest(k, [](const Guest& g) { return g.kept == 1; }).kept, 1u);
    const nlohmann::json on = wide_ask(k, "{\"cmd\":\"ws_census\",\"action\":\"on\"}");
    EXPECT_EQ(on.value("on", -1), 1) << on.dump();
    const uint32_t from = read_guest(k).frames;
    wait_guest(k, [from](const Guest& g) { return g.frames > from + 8; });

    const auto rows_of = [&](const std::string& name) {
        std::vector<std::vector<std::string>> rows;
        std::istringstream in(read_text(t.tree.root / name));
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line, "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged");
        while (std::getline(in, line)) {
            std::vector<std::string> f;
            std::istringstream cells(line);
            for (std::string c; std::getline(cells, c, ',');) f.push_back(c);
            rows.push_back(f);
        }
        return rows;
    };
    nlohmann::json d = wide_ask(k, "{\"cmd\":\"ws_census\",\"start\":0,\"end\":2000000000,\"out\":\"all.csv\"}");
    ASSERT_TRUE(d.value("ok", false)) << d.dump();
    const auto all = rows_of("all.csv");
    ASSERT_EQ(int(all.size()), d.value("rows", -1));
    ASSERT_GE(all.size(), 8u);
    // The square (0x60) at its corner, 310 - 8; nothing else is drawn.
    const std::vector<std::string>& last = all.back();
    ASSERT_EQ(last.size(), 11u);
    EXPECT_EQ(last[9], "0x60");
    EXPECT_EQ(last[4], "302");
    EXPECT_EQ(last[5], "112");
    EXPECT_EQ(last[10], "0");

    // The three frames up to the last one: one row each.
    const unsigned f = unsigned(std::stoul(last[0]));
    char req[160];
    std::snprintf(req, sizeof req, "{\"cmd\":\"ws_census\",\"start\":%u,\"end\":%u,\"out\":\"c.csv\"}", f - 2, f);
    d = wide_ask(k, req);
    EXPECT_EQ(d.value("rows", -1), 3) << d.dump();
    EXPECT_EQ(d.value("path", ""), "c.csv");
    const auto three = rows_of("c.csv");
    ASSERT_EQ(three.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(three[size_t(i)][0], std::to_string(f - 2 + unsigned(i)));

    // A link inside the folder that leads out of it.
    fs::create_directories(t.tree.root / "elsewhere");
    fs::create_directory_symlink(t.tree.root / "elsewhere", t.tree.root / "out_link");
    const struct {
        const char* request;
        const char* error;
    } refusals[] = {
        {"{\"cmd\":\"ws_census\",\"start\":0,\"end\":9,\"out\":\"../x.csv\"}",
         "path must not hold empty, '.' or '..' parts"},
        {"{\"cmd\":\"ws_census\",\"start\":0,\"end\":9,\"out\":\"out_link/x.csv\"}", "path goes through a link"},
        {"{\"cmd\":\"ws_census\",\"start\":0,\"end\":9,\"out\":\"/tmp/x.csv\"}", "path must be relative"},
        {"{\"cmd\":\"ws_census\",\"start\":0}", "missing start/end (or action on|off)"},
        {"{\"cmd\":\"ws_census\"}", "missing start/end (or action on|off)"},
    };
    for (const auto& r : refusals) {
        const nlohmann::json j = wide_ask(k, r.request);
        EXPECT_FALSE(j.value("ok", true)) << r.request << " " << j.dump();
        EXPECT_EQ(j.value("error", ""), r.error) << r.request;
    }
    EXPECT_FALSE(fs::exists(t.tree.root.parent_path() / "x.csv"));
    EXPECT_FALSE(fs::exists(t.tree.root / "elsewhere" / "x.csv"));

    // Off: the count stands still while the title keeps drawing.
    const nlohmann::json off = wide_ask(k, "{\"cmd\":\"ws_census\",\"action\":\"off\"}");
    EXPECT_EQ(off.value("on", -1), 0) << off.dump();
    const uint32_t at = read_guest(k).frames;
    wait_guest(k, [at](const Guest& g) { return g.frames > at + 4; });
    const nlohmann::json again = wide_ask(k, "{\"cmd\":\"ws_census\",\"action\":\"off\"}");
    EXPECT_EQ(again.value("seq", 0u), off.value("seq", 1u)) << again.dump();
    k.quit_and_reap();
}

// Native wide at 16:9: the headless capture and wide_shot get 426-wide
// frames; the backdrop quad 4 pixels inside the screen is stretched over
// both bands, the HUD squares near the edges move out by the 53-column
// offset and the one in the middle stays; the title's 2D screen is
// captured 320 wide again. `renderer` is the headless option, `settings`
// the settings.toml beside the program (none when empty), `log_has` a line
// the run must print. The guest runs on while the aspect request travels
// (the software run draws well over 1,000 frames a second), so the frames
// checked begin at `from`, far enough past the request. With `scaled` (an
// OpenGL surface above 1x) a wide frame is the wide surface's alone, no CPU
// copy holding its bands: each native pixel is a sample drawn at the scale,
// so a band's edge may lie a column to either side.
static void expect_wide_frames(const char* renderer, const std::string& settings, const std::string& log_has = "",
                               uint32_t from = 100, bool scaled = false) {
    const uint32_t kTwoDFrom = from + 50;
    const auto name = [](uint32_t n) {
        char b[32];
        std::snprintf(b, sizeof b, "frame_%06u.png", n);
        return std::string(b);
    };
    const std::string first = name(from), second = name(from + 40), two_d = name(from + 160);
    WideProcessTitle t("[widescreen]\ngte_game_mode = true\nnw_backdrop = true\nnw_hud_corners = true\n", "ws_wide.exe",
                       kTwoDFrom);
    const fs::path cap = t.tree.root / "cap", log = t.tree.root / "run.log";
    if (!settings.empty()) write_text(t.dir / "settings.toml", settings);
    const std::vector<std::string> e = t.env("GALLIUM_DRIVER=llvmpipe");
    // Should the guest still pass `from` - 20 before the request is answered
    // (a loaded host), that run is started again.
    kvtest::KestravoProcess k;
    bool in_time = false;
    uint64_t asked_at = 0;
    for (int attempt = 0; attempt < 4 && !in_time; ++attempt) {
        k.quit_and_reap();
        fs::remove_all(cap);
        std::vector<std::string> argv = t.args(0);
        argv[1] = renderer;
        argv.back() = std::to_string(k.port());
        for (const std::string& a : {std::string("--capture-out"), cap.string(), std::string("--capture-from"),
                                     std::to_string(from), std::string("--capture-to"), std::to_string(from + 160),
                                     std::string("--capture-every"), std::string("40")})
            argv.push_back(a);
        k.start(argv, e, t.tree.root, log);
        ASSERT_TRUE(k.reach_frame(30)) << read_text(log);
        ASSERT_TRUE(wide_ask(k, "{\"cmd\":\"display_aspect\",\"num\":16,\"den\":9}").value("ok", false));
        asked_at = wide_ask(k, "{\"cmd\":\"frame\"}").value("frame", uint64_t(from));
        in_time = asked_at < uint64_t(from) - 20;
    }
    ASSERT_TRUE(in_time) << "the aspect came too late for the frames checked, in four runs";
    // The frame on display when the aspect changed was drawn 4:3; wide_shot
    // is asked once a few whole frames were drawn wide after it.
    ASSERT_TRUE(k.reach_frame(asked_at + 3)) << "a few whole frames drawn wide";
    nlohmann::json shot = nlohmann::json::object();
    for (int i = 0; i < 2000 && !shot.value("ok", false); ++i)
        shot = wide_ask(k, "{\"cmd\":\"wide_shot\",\"path\":\"wide.png\"}");
    EXPECT_EQ(shot.value("width", 0), 426) << shot.dump();
    const fs::path last = cap / two_d;
    for (int i = 0; i < 20000 && !fs::exists(last); ++i) k.request("{\"cmd\":\"frame\"}", 1000);
    k.quit_and_reap();
    ASSERT_TRUE(fs::exists(last)) << read_text(log);
    EXPECT_NE(read_text(log).find(log_has), std::string::npos) << read_text(log);

    // Pixel colours by column on a row: 'b' blue, 'g' green, 'r' red, '.' black.
    const auto runs = [](const Picture& p, int y) {
        std::string row;
        for (int x = 0; x < p.width; ++x) {
            const uint8_t* c = p.at(x, y);
            row += c[2] > 150 ? 'b' : c[1] > 150 ? 'g' : c[0] > 150 ? 'r' : c[0] + c[1] + c[2] == 0 ? '.' : '?';
        }
        return row;
    };
    const auto band = [](char c, int from, int to) { return std::string(size_t(to - from), c); };
    // The row as wanted, or each column as wanted or as a neighbour is.
    const auto bands_hold = [&](const std::string& got, const std::string& want, bool wide) {
        if (!scaled || !wide) return got == want;
        if (got.size() != want.size()) return false;
        for (size_t x = 0; x < got.size(); ++x)
            if (got[x] != want[x] && !(x > 0 && got[x] == want[x - 1]) &&
                !(x + 1 < want.size() && got[x] == want[x + 1]))
                return false;
        return true;
    };
    const struct {
        const char* name;
        std::string file;
        int width, row;
        std::string expect;
    } frames[] = {
        {"wide: the backdrop over both bands", first, 426, 120,
         band('.', 0, 5) + band('b', 5, 421) + band('.', 421, 426)},
        {"wide: HUD squares moved out by 53", second, 426, 208,
         band('.', 0, 5) + band('b', 5, 8) + band('g', 8, 24) + band('b', 24, 402) + band('g', 402, 418) +
             band('b', 418, 421) + band('.', 421, 426)},
        {"wide: the middle square stays", first, 426, 48,
         band('.', 0, 5) + band('b', 5, 205) + band('r', 205, 221) + band('b', 221, 421) + band('.', 421, 426)},
        {"wide: the textured sprite moved out by 53", second, 426, 104,
         band('.', 0, 5) + band('b', 5, 402) + band('r', 402, 418) + band('b', 418, 421) + band('.', 421, 426)},
        {"2D screen: the textured sprite in place", two_d, 320, 104,
         band('.', 0, 4) + band('b', 4, 296) + band('r', 296, 312) + band('b', 312, 316) + band('.', 316, 320)},
        {"2D screen: 4:3 again", two_d, 320, 208,
         band('.', 0, 4) + band('b', 4, 8) + band('g', 8, 24) + band('b', 24, 296) + band('g', 296, 312) +
             band('b', 312, 316) + band('.', 316, 320)},
    };
    for (const auto& f : frames) {
        const Picture p = read_png(cap / f.file);
        ASSERT_EQ(p.width, f.width) << f.name;
        ASSERT_GT(p.height, 216) << f.name;
        EXPECT_TRUE(bands_hold(runs(p, f.row), f.expect, f.width == 426)) << f.name << "\n"
                                                                          << runs(p, f.row) << "\n"
                                                                          << f.expect;
    }
    const Picture w = read_png(t.tree.root / "wide.png");
    ASSERT_EQ(w.width, 426);
    const std::string backdrop = band('.', 0, 5) + band('b', 5, 421) + band('.', 421, 426);
    EXPECT_TRUE(bands_hold(runs(w, 120), backdrop, true)) << runs(w, 120) << "\n" << backdrop;
}

// The HUD corners move a text line of sprites as one: the demo's title line
// "KESTRAVO DEMO DISC" (8x8 sprites from x 8, crossing the first third) keeps
// its glyphs' spacing in the native-wide frame, every glyph row the 4:3
// frame's moved by one distance (each sprite by its own third tore it after
// "DEM").
TEST(WidescreenProcess, HudCornersMoveATextLineAsOne) {
    const fs::path build = KV_BINARY_DIR;
    const fs::path rom = build / "fixtures" / "bootrom.rom", disc = build / "demo_disc" / "kestravo_demo.cue";
    if (!fs::exists(rom) || !fs::exists(disc)) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    InstallTree tree;
    const fs::path exe = tree.install(tree.shared / "install");
    fs::create_directories(tree.root / "home");
    std::string title = read_text(build / "demo_disc" / "kestravo_demo.game.toml");
    const std::string discs = "discs = [\"kestravo_demo.cue\"]";
    ASSERT_NE(title.find(discs), std::string::npos) << title;
    title.replace(title.find(discs), discs.size(), "discs = [\"" + disc.string() + "\"]");
    write_text(tree.root / "wide.game.toml", title + "\n[widescreen]\ngte_game_mode = true\nnw_hud_corners = true\n");
    constexpr int kShot = 600;
    // The white pixels of each glyph row of the title line at frame kShot, by
    // column; `wide`: the debug server asks 16:9 while the demo boots.
    const auto glyph_rows = [&](bool wide, int* width) {
        const fs::path out = tree.root / (wide ? "cap_wide" : "cap_43");
        kvtest::KestravoProcess k;
        k.start({exe.string(),      "--headless",
                 "--bios",          rom.string(),
                 "--disc",          disc.string(),
                 "--game",          (tree.root / "wide.game.toml").string(),
                 "--memcard-dir",   (tree.root / "cards").string(),
                 "--debug-port",    std::to_string(k.port()),
                 "--capture-out",   out.string(),
                 "--capture-from",  std::to_string(kShot),
                 "--capture-every", "1000",
                 "--capture-to",    std::to_string(kShot)},
                {"HOME=" + (tree.root / "home").string(), "PSX_DEBUG_SERVER=1"}, tree.root, tree.root / "run.log");
        EXPECT_TRUE(k.reach_frame(1)) << read_text(tree.root / "run.log");
        if (wide) {
            EXPECT_TRUE(k.ask(std::string("{\"cmd\":\"display_aspect\",\"num\":16,\"den\":9}")).value("ok", false));
            EXPECT_LT(k.ask(std::string("{\"cmd\":\"frame\"}")).value("frame", kShot), kShot - 100) << "asked in time";
        }
        const fs::path shot = out / ("frame_000" + std::to_string(kShot) + ".png");
        for (int i = 0; i < 20000 && !fs::exists(shot); ++i) k.request("{\"cmd\":\"frame\"}", 1000);
        k.quit_and_reap();
        const Picture p = read_png(shot);
        *width = p.width;
        std::vector<std::vector<int>> rows;
        for (int y = 8; y < 16 && p.width > 0; ++y) {
            std::vector<int> lit;
            for (int x = 0; x < std::min(p.width, 240); ++x)
                if (p.at(x, y)[0] > 200 && p.at(x, y)[1] > 200 && p.at(x, y)[2] > 200) lit.push_back(x);
            rows.push_back(lit);
        }
        return rows;
    };
    int narrow = 0, wide = 0;
    const auto native = glyph_rows(false, &narrow), moved = glyph_rows(true, &wide);
    ASSERT_EQ(narrow, 320) << read_text(tree.root / "run.log");
    ASSERT_EQ(wide, 426) << "the native-wide frame\n" << read_text(tree.root / "run.log");
    ASSERT_EQ(moved.size(), native.size());
    size_t pixels = 0;
    for (size_t y = 0; y < native.size(); ++y) {
        SCOPED_TRACE("glyph row " + std::to_string(y));
        pixels += native[y].size();
        ASSERT_EQ(moved[y].size(), native[y].size()) << "every pixel of the line";
        if (native[y].empty()) continue;  // the font's blank bottom row
        const int d = moved[y][0] - native[y][0];
        for (size_t i = 0; i < native[y].size(); ++i)
            EXPECT_EQ(moved[y][i] - native[y][i], d) << "column " << native[y][i];
    }
    EXPECT_GT(pixels, 200u) << "the line's glyphs";
}

TEST(WidescreenProcess, NativeWideFramesCarryTheBandsInTheCapture) { expect_wide_frames("--headless", "", "", 2000); }

// The same title on the hidden OpenGL context: the GPU's wide surfaces give
// the same bands as the software path, drawn at the native scale and at
// 2x and the default 4x (the captured frames are native ones, as the 4:3
// frames).
struct GlWideCase {
    const char* name;
    const char* settings;
    const char* log_has;
    bool scaled;  // above 1x
};

void PrintTo(const GlWideCase& c, std::ostream* os) { *os << c.name; }

// One run a case: each is a whole demo run on llvmpipe.
class WidescreenGlProcess : public ::testing::TestWithParam<GlWideCase> {};

TEST_P(WidescreenGlProcess, NativeWideFramesUnderOpenGlCarryTheSameBands) {
    const GlWideCase& c = GetParam();
    expect_wide_frames("--headless-opengl", c.settings, c.log_has, 100, c.scaled);
}

INSTANTIATE_TEST_SUITE_P(Scales, WidescreenGlProcess,
                         ::testing::Values(GlWideCase{"native", "[video]\ninternal_resolution = \"native\"\n",
                                                      "GL GPU pipeline ready (internal scale 1x", false},
                                           GlWideCase{"at_2x", "[video]\ninternal_resolution = \"2x\"\n",
                                                      "GL GPU pipeline ready (internal scale 2x", true},
                                           GlWideCase{"default_4x", "", "GL GPU pipeline ready (internal scale 4x",
                                                      true}),
                         [](const ::testing::TestParamInfo<GlWideCase>& i) { return std::string(i.param.name); });

// A window's picture of the ws_wide title drawn wide at 16:9: fitted to the
// widened aspect (letterboxed in a 4:3 window), the HUD squares stand at
// their wide columns, 8 and 402 of 426, not at 8 and 296 of 320.
static void expect_wide_window(const Picture& p) {
    ASSERT_GT(p.width, 0);
    // The rows the picture lights, and the lower squares' rows.
    const auto is_green = [](const uint8_t* c) { return c[1] > 150 && c[0] < 100 && c[2] < 100; };
    int top = -1, bottom = -1, g_lo = p.height, g_hi = -1;
    for (int y = 0; y < p.height; ++y) {
        bool lit = false, green = false;
        for (int x = 0; x < p.width; ++x) {
            lit |= p.at(x, y)[0] + p.at(x, y)[1] + p.at(x, y)[2] > 0;
            green |= is_green(p.at(x, y));
        }
        if (lit && top < 0) top = y;
        if (lit) bottom = y;
        if (green && y > p.height / 2) g_lo = std::min(g_lo, y), g_hi = std::max(g_hi, y);
    }
    ASSERT_GE(g_hi, g_lo) << "the HUD squares show";
    std::vector<int> edges;  // where green starts and ends along their middle row
    bool was = false;
    for (int x = 0; x < p.width; ++x) {
        const bool green = is_green(p.at(x, (g_lo + g_hi) / 2));
        if (green != was) edges.push_back(x);
        was = green;
    }
    ASSERT_EQ(edges.size(), 4u) << "two squares";
    const double k = double(p.width) / 426.0;
    const struct {
        const char* name;
        int got;
        double want;
    } columns[] = {
        {"left square starts", edges[0], 8 * k},
        {"left square ends", edges[1], 24 * k},
        {"right square starts", edges[2], 402 * k},
        {"right square ends", edges[3], 418 * k},
    };
    for (const auto& c : columns) EXPECT_NEAR(c.got, c.want, 2.0) << c.name;
    // The 232 lines widened from 4:3 fill 3/4 x 320/426 of the width (a 4:3
    // window shows bars above and below); the backdrop lights lines 8..231.
    EXPECT_NEAR(double(bottom - top + 1), p.width * 3.0 * 320.0 / (4.0 * 426.0) * 224.0 / 232.0, 3.0)
        << "the widened aspect";
}

constexpr const char* kWideTitle = "[widescreen]\ngte_game_mode = true\nnw_backdrop = true\nnw_hud_corners = true\n";

// The title in a hidden OpenGL window, the display aspect 16:9 from frame 30:
// the window's own picture (present_shot) at each of `frames`.
static std::vector<Picture> opengl_window_shots(const WideProcessTitle& t, const std::vector<int>& frames,
                                                const std::vector<std::string>& extra_env = {}) {
    write_text(t.dir / "settings.toml", "[video]\nantialiasing = false\n");
    const fs::path log = t.tree.root / "run.log";
    std::vector<std::string> argv = t.args(0);
    argv.erase(argv.begin() + 1);
    argv.insert(argv.begin() + 1, {"--hidden-window", "--renderer", "opengl"});
    kvtest::KestravoProcess k;
    argv.back() = std::to_string(k.port());
    std::vector<std::string> env = t.env("GALLIUM_DRIVER=llvmpipe");
    env.push_back("PATH=/usr/bin:/bin");
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    k.start(argv, env, t.tree.root, log);
    std::vector<Picture> shots;
    EXPECT_TRUE(k.reach_frame(30)) << read_text(log);
    EXPECT_TRUE(wide_ask(k, "{\"cmd\":\"display_aspect\",\"num\":16,\"den\":9}").value("ok", false));
    for (size_t i = 0; i < frames.size(); ++i) {
        EXPECT_TRUE(k.reach_frame(uint64_t(frames[i]))) << read_text(log);
        const std::string name = "win" + std::to_string(i) + ".png";
        const uint32_t seq = wide_ask(k, "{\"cmd\":\"present_shot_seq\"}").value("seq", 0u);
        EXPECT_TRUE(wide_ask(k, "{\"cmd\":\"present_shot\",\"path\":\"" + name + "\"}").value("ok", false))
            << read_text(log);
        for (int n = 0; n < 3000 && wide_ask(k, "{\"cmd\":\"present_shot_seq\"}").value("seq", 0u) == seq; ++n) {}
    }
    k.quit_and_reap();
    for (size_t i = 0; i < frames.size(); ++i) {
        fs::path shot;
        for (const auto& e : fs::recursive_directory_iterator(t.tree.root))
            if (e.path().filename() == "win" + std::to_string(i) + ".png") shot = e.path();
        EXPECT_FALSE(shot.empty()) << read_text(log);
        shots.push_back(shot.empty() ? Picture{} : read_png(shot));
    }
    return shots;
}

// The same in a software window under Xvfb, sized 960x720 (xwd dumps); empty
// pictures when the tools are missing.
static std::vector<Picture> software_window_shots(const WideProcessTitle& t, const std::vector<int>& frames) {
    write_text(t.dir / "settings.toml", "[video]\nantialiasing = false\n");
    const int port = dbgtest::free_port();
    std::string cmd;
    for (const std::string& a : t.args(port))
        if (a != "--headless") cmd += "'" + a + "' ";
    const std::string p = std::to_string(port);
    std::string script =
        "ask() { exec 3<>/dev/tcp/127.0.0.1/" + p +
        " || return; echo \"$1\" >&3; read -r l <&3; exec 3>&-; echo \"$l\"; }\n"
        "frame() { ask '{\"cmd\":\"frame\"}' | grep -o '\"frame\":[0-9]*' | grep -o '[0-9]*$'; }\n"
        "reach() { i=0; until [ \"$(frame)\" -gt $1 ] || [ $i -gt 2000 ]; do i=$((i+1)); sleep 0.05; done; }\n"
        "PSX_DEBUG_SERVER=1 " +
        cmd +
        "--no-launcher > run.log 2>&1 & pid=$!\n"
        "i=0; until grep -q 'executing from PC' run.log; do i=$((i+1)); [ $i -gt 600 ] && break; sleep 0.05; done\n"
        "w=$(xdotool search --sync --name . | head -1)\n"
        "xdotool windowsize --sync $w 960 720\n"
        "reach 30\n"
        "ask '{\"cmd\":\"display_aspect\",\"num\":16,\"den\":9}'\n";
    for (size_t i = 0; i < frames.size(); ++i)
        script += "reach " + std::to_string(frames[i]) + "\nxwd -id $w -silent > win" + std::to_string(i) + ".xwd\n";
    script += "kill -TERM $pid; wait $pid\n";
    write_text(t.tree.root / "run.sh", script);
    const RunResult r = run_program(
        "/usr/bin/xvfb-run", {"-a", "/bin/bash", (t.tree.root / "run.sh").string()},
        {{"HOME", (t.tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}, {"SDL_AUDIODRIVER", "dummy"}},
        t.tree.root);
    std::vector<Picture> shots;
    for (size_t i = 0; i < frames.size(); ++i) {
        shots.push_back(read_xwd(t.tree.root / ("win" + std::to_string(i) + ".xwd")));
        EXPECT_EQ(shots.back().width, 960) << r.out << r.err << read_text(t.tree.root / "run.log");
        EXPECT_EQ(shots.back().height, 720);
    }
    return shots;
}

static bool window_tools_missing() {
    return access("/usr/bin/xvfb-run", X_OK) != 0 || access("/usr/bin/xdotool", X_OK) != 0 ||
           access("/usr/bin/xwd", X_OK) != 0;
}

// Native wide in an OpenGL window: the window shows the wide surface.
TEST(WidescreenProcess, OpenGlWindowShowsTheWideFrame) {
    WideProcessTitle t(kWideTitle, "ws_wide.exe");
    const std::vector<Picture> shots = opengl_window_shots(t, {60});
    ASSERT_EQ(shots.size(), 1u);
    expect_wide_window(shots[0]);
}

// The title drawn wide at 16:9 on the hidden OpenGL context, held four
// frames or more after the aspect took: the scaled wide surface (screenshot_wide_hires, display rows), the
// scale information and the log.
struct WideHires {
    Picture shot;
    nlohmann::json reply, info;
    std::string log;
};

static WideHires wide_hires_run(const std::string& settings, const std::vector<std::string>& extra_env,
                                const char* title_keys = kWideTitle, const char* program = "ws_wide.exe") {
    WideProcessTitle t(title_keys, program);
    write_text(t.dir / "settings.toml", "[video]\n" + settings);
    const fs::path log = t.tree.root / "run.log";
    std::vector<std::string> argv = t.args(0);
    argv[1] = "--headless-opengl";
    kvtest::KestravoProcess k;
    argv.back() = std::to_string(k.port());
    std::vector<std::string> env = t.env("GALLIUM_DRIVER=llvmpipe");
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    k.start(argv, env, t.tree.root, log);
    // A 14x tile surface takes seconds a frame on a loaded host, and the
    // aspect change restages it: each request may wait longer than usual.
    const auto wide_ask = [&k](const std::string& line) { return k.ask(line, 60000); };
    WideHires out;
    EXPECT_TRUE(k.reach_frame(30)) << read_text(log);
    EXPECT_TRUE(wide_ask("{\"cmd\":\"display_aspect\",\"num\":16,\"den\":9}").value("ok", false));
    // Four frames from the one the aspect reached (the guest runs on while a
    // request waits), so both runs hold a frame with the bands drawn.
    const uint64_t wide_from = wide_ask("{\"cmd\":\"frame\"}").value("frame", uint64_t(0));
    EXPECT_TRUE(k.reach_frame(std::max<uint64_t>(34, wide_from + 4))) << read_text(log);
    // Held from the frame after the one that served the pause: one picture.
    const nlohmann::json pause = wide_ask("{\"cmd\":\"host_pause\",\"on\":1}");
    EXPECT_TRUE(pause.value("ok", false)) << pause.dump();
    EXPECT_TRUE(k.reach_frame(pause.value("frame", uint64_t(0)) + 1));
    out.reply = wide_ask("{\"cmd\":\"screenshot_wide_hires\",\"path\":\"wide_hi.png\"}");
    out.info = wide_ask("{\"cmd\":\"video_info\"}");
    k.quit_and_reap();
    out.log = read_text(log);
    const fs::path p = out.reply.value("path", "");
    if (out.reply.value("ok", false)) out.shot = read_png(p.is_absolute() ? p : t.tree.root / p);
    return out;
}

// Samples of `p` (scale `s`) that differ from the sample of `ref` (scale
// `r`, at most `s`) that covers the same spot: at the same scale the sample
// itself (a block's first sample would count every detail finer than a
// native pixel as a difference), at 1x the native pixel.
// Against a native reference (r 1) only each native pixel's first sample is
// compared: the surface draws the primitives' edges at its own scale.
// Against a native reference (r 1) each native pixel's first sample is
// compared with the pixel and its four neighbours: every sample is drawn at
// the scale, so one next to an edge may show the colour across it.
static int samples_off(const Picture& p, int s, const Picture& ref, int r) {
    int n = 0;
    const auto near = [&](const uint8_t* got, int u, int v) {
        for (const auto& d : {std::array<int, 2>{0, 0}, {-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
            const int a = u + d[0], b = v + d[1];
            if (a >= 0 && b >= 0 && a < ref.width && b < ref.height && std::memcmp(got, ref.at(a, b), 3) == 0)
                return true;
        }
        return false;
    };
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            if (r > 1) n += std::memcmp(p.at(x, y), ref.at(x * r / s, y * r / s), 3) != 0;
            else if (x % s == 0 && y % s == 0) n += !near(p.at(x, y), x / s, y / s);
        }
    return n;
}

// Samples of `p` (scale `s`) that differ from their native pixel's first
// sample: detail finer than a native pixel.
static int finer_than_native(const Picture& p, int s) {
    int n = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) n += std::memcmp(p.at(x, y), p.at(x / s * s, y / s * s), 3) != 0;
    return n;
}

// Native wide with high-resolution window tiles: the wide surface is drawn
// at the tiles' scale and its 4:3 centre comes from the tile, so the picture
// is the untiled one. Forced tiles at 4x give the untiled 4x surface sample
// for sample; 16x within a 256 MiB budget (tiles at 14x, a scale the full
// surface cannot reach) gives the untiled native picture in each native
// pixel's first sample, or next to an edge a neighbour's colour. The seam_pair scene with geometry correction draws its
// triangles at sub-pixel corners: in tiles (depth-tested, widened over their
// seams and filtered, the centre taken from the tile) and through the full
// mirror (with the copy of a piece of it) they land as untiled, detail finer
// than a native pixel included.
struct WideTilesCase {
    const char* name;
    const char* settings;  // [video] keys of the tiled run
    const char* env;
    int scale;  // the tiles'
    const char* ready_line;
    const char* reference;  // [video] keys of the untiled run
    int reference_scale;
    const char* title_keys = kWideTitle;
    const char* program = "ws_wide.exe";
    bool sub_native = false;  // the picture holds detail finer than a native pixel
};

void PrintTo(const WideTilesCase& c, std::ostream* os) { *os << c.name; }

constexpr const char* kPrecise = "internal_resolution = \"4x\"\ngeometry_correction = true\n";
constexpr const char* kPreciseDepthFiltered =
    "internal_resolution = \"4x\"\ngeometry_correction = true\npgxp_depth_buffer = true\npgxp_seam = \"wide\"\n"
    "texture_filtering = \"bilinear\"\n";

class WidescreenGlTiles : public ::testing::TestWithParam<WideTilesCase> {};

TEST_P(WidescreenGlTiles, TheWideFrameInTilesIsTheUntiledOne) {
    const WideTilesCase& c = GetParam();
    const WideHires ref = wide_hires_run(c.reference, {}, c.title_keys, c.program);
    const WideHires tiled = wide_hires_run(c.settings, {c.env}, c.title_keys, c.program);
    ASSERT_TRUE(ref.reply.value("ok", false)) << ref.reply.dump() << ref.log;
    EXPECT_EQ(ref.info.value("windowed", -1), 0) << ref.info.dump();
    const int r = c.reference_scale, s = c.scale;
    const int wide = ref.shot.width / r, rows = ref.shot.height / r;
    EXPECT_GT(wide, 320) << "the surface carries both bands";
    ASSERT_GT(rows, 200);

    ASSERT_TRUE(tiled.reply.value("ok", false)) << tiled.reply.dump() << tiled.log;
    EXPECT_NE(tiled.log.find(c.ready_line), std::string::npos) << tiled.log;
    EXPECT_NE(tiled.log.find("psxmorvek: GL high-resolution window x=[0,320) at " + std::to_string(s) + "x"),
              std::string::npos)
        << tiled.log;
    EXPECT_EQ(tiled.log.find("native-wide surface"), std::string::npos) << "no refusal: " << tiled.log;
    EXPECT_EQ(tiled.info.value("windowed", -1), 1) << tiled.info.dump();
    EXPECT_EQ(tiled.reply.value("scale", 0), s) << tiled.reply.dump();
    ASSERT_EQ(tiled.shot.width, wide * s);
    ASSERT_EQ(tiled.shot.height, rows * s);
    EXPECT_EQ(samples_off(tiled.shot, s, ref.shot, r), 0);
    if (!c.sub_native) return;
    EXPECT_GT(finer_than_native(tiled.shot, s), 1000) << "the corners lie between native pixels";
}

INSTANTIATE_TEST_SUITE_P(
    Scales, WidescreenGlTiles,
    ::testing::Values(WideTilesCase{"forced_at_4x", "internal_resolution = \"4x\"\n", "PSX_GL_HIRES_WINDOW=1", 4,
                                    "internal scale 4x windowed,", "internal_resolution = \"4x\"\n", 4},
                      WideTilesCase{"budget_at_16x", "internal_resolution = \"16x\"\n", "PSX_GL_VRAM_BUDGET_MB=256", 14,
                                    "psxmorvek: GL GPU pipeline ready (internal scale 14x windowed,",
                                    "internal_resolution = \"native\"\n", 1},
                      WideTilesCase{"precise_depth_filtered_at_4x", kPreciseDepthFiltered, "PSX_GL_HIRES_WINDOW=1", 4,
                                    "internal scale 4x windowed,", kPreciseDepthFiltered, 4,
                                    "[widescreen]\ngte_game_mode = true\n", "seam_pair.exe", true},
                      WideTilesCase{"precise_full_mirror_at_4x", kPrecise, "PSX_GL_HIRES_WINDOW=1", 4,
                                    "internal scale 4x windowed,", kPrecise, 4,
                                    "[widescreen]\ngte_game_mode = true\nnw_full_mirror = true\n", "copied_edge.exe",
                                    true}),
    [](const ::testing::TestParamInfo<WideTilesCase>& i) { return std::string(i.param.name); });

// The full mirror with forced tiles at 4x: a copy of triangles drawn at
// sub-pixel corners reaches the wide surface's centre from the tiles, so
// the piece lands there sample for sample as drawn (seam_pair.c built with COPY_EDGE: the
// piece at VRAM (90, 100), 24x40, to (120, 160)).
TEST(WidescreenProcess, FullMirrorInTilesTakesACopyAtTheTilesScale) {
    const WideHires w =
        wide_hires_run("internal_resolution = \"4x\"\ngeometry_correction = true\n", {"PSX_GL_HIRES_WINDOW=1"},
                       "[widescreen]\ngte_game_mode = true\nnw_full_mirror = true\n", "copied_edge.exe");
    ASSERT_TRUE(w.reply.value("ok", false)) << w.reply.dump() << w.log;
    EXPECT_NE(w.log.find("internal scale 4x windowed,"), std::string::npos) << w.log;
    const int s = 4, off = (w.shot.width / s - 320) / 2;
    ASSERT_GT(off, 0) << "the surface carries both bands";
    int off_samples = 0, edge = 0;
    for (int y = 0; y < 40 * s; ++y)
        for (int x = 0; x < 24 * s; ++x) {
            const uint8_t* from = w.shot.at((off + 90) * s + x, 100 * s + y);
            off_samples += std::memcmp(from, w.shot.at((off + 120) * s + x, 160 * s + y), 3) != 0;
            edge += std::memcmp(from, w.shot.at((off + 90) * s + x / s * s, 100 * s + y / s * s), 3) != 0;
        }
    EXPECT_GT(edge, 0) << "the piece holds detail finer than a native pixel";
    EXPECT_EQ(off_samples, 0);
}

// The same in a hidden OpenGL window with forced tiles: the window shows the
// wide frame.
TEST(WidescreenProcess, OpenGlWindowWithTilesShowsTheWideFrame) {
    WideProcessTitle t(kWideTitle, "ws_wide.exe");
    const std::vector<Picture> shots = opengl_window_shots(t, {60}, {"PSX_GL_HIRES_WINDOW=1"});
    ASSERT_EQ(shots.size(), 1u);
    expect_wide_window(shots[0]);
}

// The OpenGL renderer's frame figures count the wide frames' own work: the
// batches drawn again into the wide surface (timed on the GPU), the wide
// target set and the surface made.
TEST(WidescreenProcess, FramePerfCountsTheWideSurfacesWork) {
    WideProcessTitle t(kWideTitle, "ws_wide.exe");
    write_text(t.dir / "settings.toml", "[video]\nantialiasing = false\n");
    const fs::path log = t.tree.root / "run.log";
    std::vector<std::string> argv = t.args(0);
    argv.erase(argv.begin() + 1);
    argv.insert(argv.begin() + 1, {"--hidden-window", "--renderer", "opengl"});
    kvtest::KestravoProcess k;
    argv.back() = std::to_string(k.port());
    std::vector<std::string> env = t.env("GALLIUM_DRIVER=llvmpipe");
    env.push_back("PSX_FRAME_TRACE=1");
    env.push_back("PATH=/usr/bin:/bin");
    k.start(argv, env, t.tree.root, log);
    ASSERT_TRUE(k.reach_frame(30)) << read_text(log);
    EXPECT_TRUE(wide_ask(k, "{\"cmd\":\"display_aspect\",\"num\":16,\"den\":9}").value("ok", false));
    ASSERT_TRUE(k.reach_frame(100)) << read_text(log);
    const nlohmann::json j = wide_ask(k, "{\"cmd\":\"frame_perf\"}");
    k.quit_and_reap();
    ASSERT_TRUE(j.value("ok", false)) << j.dump();
    ASSERT_GT(j.value("wide_frames", 0), 20) << j.dump();
    EXPECT_GT(j.value("frames_4_3", 0), 0) << j.dump();
    const nlohmann::json& w = j["wide_16_9"];
    EXPECT_GT(w.value("mirror_passes_avg", 0.0), 0.0) << w.dump();
    // The title draws into one buffer: its target is set, and its surface
    // made, once, not every frame.
    EXPECT_LT(w.value("wide_sets_avg", 9.0), 0.5) << w.dump();
    EXPECT_GT(w.value("fbo_creates_avg", 0.0), 0.0) << w.dump();
    EXPECT_LT(w.value("fbo_creates_avg", 9.0), 0.5) << w.dump();
    EXPECT_GT(w.value("mirror_gpu_ms_avg", 0.0), 0.0) << w.dump();
    EXPECT_GE(w.value("mirror_gpu_ms_max", 0.0), w.value("mirror_gpu_ms_avg", 1.0)) << w.dump();
    EXPECT_GT(w.value("mirror_pass_us", 0.0), 0.0) << w.dump();
    EXPECT_NEAR(w.value("canon_gpu_ms_avg", -1.0),
                std::max(0.0, w.value("scene_gpu_ms_avg", 0.0) - w.value("mirror_gpu_ms_avg", 0.0)), 0.0015)
        << w.dump();
}

// The same in a software window under Xvfb: the window's logical area
// follows the wide picture instead of squeezing it into 4:3.
TEST(WidescreenProcess, SoftwareWindowKeepsTheWideAspect) {
    if (window_tools_missing()) GTEST_SKIP() << "xvfb-run, xdotool or xwd is not installed";
    WideProcessTitle t(kWideTitle, "ws_wide.exe");
    const std::vector<Picture> shots = software_window_shots(t, {50});
    ASSERT_EQ(shots.size(), 1u);
    ASSERT_EQ(shots[0].width, 960);
    expect_wide_window(shots[0]);
}

// Screen transform (native wide off) at 16:9 in a window: the title's 3D
// frames are drawn squashed and shown stretched to 16:9 (a 4:3 window
// letterboxes them); its 2D screen, a native 4:3 frame, fills the window at
// 4:3 again. The HUD squares stay at 8 and 296 of 320 columns either way.
constexpr const char* kSquashTitle = "[widescreen]\nnative_wide = false\ngte_game_mode = true\n";
constexpr uint32_t kSquashTwoDFrom = 80;  // the title's first 2D frame

static void expect_window_aspect(const Picture& p, int num, int den, const std::string& name) {
    ASSERT_GT(p.width, 0) << name;
    const auto is_green = [](const uint8_t* c) { return c[1] > 150 && c[0] < 100 && c[2] < 100; };
    int top = -1, bottom = -1, green_row = -1;
    for (int y = 0; y < p.height; ++y) {
        bool lit = false;
        for (int x = 0; x < p.width; ++x) {
            lit |= p.at(x, y)[0] + p.at(x, y)[1] + p.at(x, y)[2] > 0;
            if (is_green(p.at(x, y)) && y > p.height / 2) green_row = y;
        }
        if (lit && top < 0) top = y;
        if (lit) bottom = y;
    }
    // The backdrop lights lines 8..231 of the frame's 232.
    EXPECT_NEAR(double(bottom - top + 1), p.width * double(den) / num * 224.0 / 232.0, 3.0) << name;
    ASSERT_GE(green_row, 0) << name << ": the HUD squares show";
    std::vector<int> edges;
    bool was = false;
    for (int x = 0; x < p.width; ++x) {
        const bool green = is_green(p.at(x, green_row));
        if (green != was) edges.push_back(x);
        was = green;
    }
    ASSERT_EQ(edges.size(), 4u) << name;
    EXPECT_NEAR(edges[0], 8.0 * p.width / 320, 2.0) << name;
    EXPECT_NEAR(edges[2], 296.0 * p.width / 320, 2.0) << name;
}

// The window shot at these frames (the first one a 3D frame) shows this aspect.
static const struct {
    const char* name;
    int frame, num, den;
} kSquashShots[2] = {{"3D frame: stretched to 16:9", 50, 16, 9}, {"2D screen: native 4:3", 150, 4, 3}};

static void expect_squash_shots(const std::vector<Picture>& shots) {
    ASSERT_EQ(shots.size(), 2u);
    for (int i = 0; i < 2; ++i)
        expect_window_aspect(shots[size_t(i)], kSquashShots[i].num, kSquashShots[i].den, kSquashShots[i].name);
}

TEST(WidescreenProcess, ScreenTransformFramesFillTheWideAspectInAnOpenGlWindow) {
    WideProcessTitle t(kSquashTitle, "ws_wide.exe", kSquashTwoDFrom);
    expect_squash_shots(opengl_window_shots(t, {kSquashShots[0].frame, kSquashShots[1].frame}));
}

// The same in a software window: its logical area follows the squashed frame's aspect.
TEST(WidescreenProcess, ScreenTransformFramesFillTheWideAspectInASoftwareWindow) {
    if (window_tools_missing()) GTEST_SKIP() << "xvfb-run, xdotool or xwd is not installed";
    WideProcessTitle t(kSquashTitle, "ws_wide.exe", kSquashTwoDFrom);
    expect_squash_shots(software_window_shots(t, {kSquashShots[0].frame, kSquashShots[1].frame}));
}

// The title's backdrop row in native wide at 16:9: the left X its
// configured SH stores moves out by the offset (0 → -53); its column
// arithmetic is found automatically and, by the margin mode the debug
// server sets, its first and last columns move out; the ring shows the
// adjustments.
TEST(WidescreenProcess, BackdropSitesAndColumnsWidenInNativeWide) {
    WideProcessTitle t("", "ws_wide.exe");
    ASSERT_NE(t.store_x, 0u) << "the fixture holds its SH";
    char keys[320];
    std::snprintf(keys, sizeof keys,
                  "[widescreen]\ngte_game_mode = true\n\n[widescreen.cull]\nauto_backdrop = true\n\n"
                  "[widescreen.backdrop]\nx_sites = [\"%08X\"]\n",
                  t.store_x);
    t.append(keys);
    kvtest::KestravoProcess k;
    k.start(t.args(k.port()), t.env(), t.tree.root);
    ASSERT_TRUE(k.reach_frame(30));
    struct Row {
        int32_t left, right, x;
    };
    const auto row = [&] {
        const nlohmann::json j = wide_ask(k, "{\"cmd\":\"read_ram\",\"addr\":\"0x80180008\",\"len\":12}");
        const std::string hex = j.value("hex", "");
        uint32_t w[3] = {};
        for (int i = 0; i < 3 && hex.size() >= 24; ++i)
            for (int b = 0; b < 4; ++b)
                w[i] |= uint32_t(std::stoul(hex.substr(size_t(8 * i + 2 * b), 2), nullptr, 16)) << (8 * b);
        return Row{int32_t(w[0]), int32_t(w[1]), int32_t(int16_t(w[2] & 0xFFFFu))};
    };
    const auto wait_row = [&](auto done) {
        Row r{};
        for (int i = 0; i < 2000; ++i)
            if (done(r = row())) break;
        return r;
    };
    Row r = wait_row([](const Row& r) { return r.right != 0; });
    EXPECT_EQ(r.left, 40);
    EXPECT_EQ(r.right, 61);
    EXPECT_EQ(r.x, 0);
    nlohmann::json m = wide_ask(k, "{\"cmd\":\"ws_backdrop_margin\"}");
    EXPECT_EQ(m.value("margin", -9), 0) << m.dump();
    EXPECT_EQ(m.value("mode", ""), "off") << m.dump();

    ASSERT_TRUE(wide_ask(k, "{\"cmd\":\"display_aspect\",\"num\":16,\"den\":9}").value("ok", false));
    r = wait_row([](const Row& r) { return r.x != 0; });
    EXPECT_EQ(r.x, -53) << "160 + (426 * -160 - 160) / 320";
    EXPECT_EQ(r.left, 40) << "the margin mode is off";
    EXPECT_EQ(r.right, 61);

    const struct {
        int m;
        const char* mode;
        int32_t left, right;
    } modes[] = {
        {-2, "adaptive", 36, 65},  // ceil(21 * 53 / 320) = 4 columns
        {3, "widen-cols", 37, 64},
        {-1, "whole-row", 19, 82},
        {0, "off", 40, 61},
    };
    for (const auto& c : modes) {
        m = wide_ask(k, "{\"cmd\":\"ws_backdrop_margin\",\"m\":" + std::to_string(c.m) + "}");
        EXPECT_EQ(m.value("margin", -9), c.m) << m.dump();
        EXPECT_EQ(m.value("mode", ""), c.mode) << m.dump();
        r = wait_row([&](const Row& r) { return r.left == c.left; });
        EXPECT_EQ(r.left, c.left) << c.mode;
        EXPECT_EQ(r.right, c.right) << c.mode;
    }
    const nlohmann::json ring = wide_ask(k, "{\"cmd\":\"ws_backdrop_ring\"}");
    ASSERT_TRUE(ring.value("ok", false)) << ring.dump();
    EXPECT_GT(ring.value("seq", 0u), 0u);
    ASSERT_FALSE(ring["ents"].empty()) << ring.dump();
    const nlohmann::json e = ring["ents"].back();
    EXPECT_EQ(e.value("wc", 0), 21) << e.dump();
    EXPECT_EQ(e.value("k", 0), 2) << e.dump();
    EXPECT_EQ(e.value("o", 0), 61) << e.dump();
    EXPECT_EQ(e.value("fin", 0), 61) << e.dump();
    k.quit_and_reap();
}

// ws_backdrop_stretch switches the title's backdrop stretch live and reports
// the last frame's stretch: off, the backdrop keeps its 4:3 columns in the
// wide frame; on again, it covers both bands. Its phase keys are kept.
TEST(WidescreenProcess, BackdropStretchSwitchesThroughTheDebugServer) {
    WideProcessTitle t("[widescreen]\ngte_game_mode = true\nnw_backdrop = true\n", "ws_wide.exe");
    kvtest::KestravoProcess k;
    k.start(t.args(k.port()), t.env(), t.tree.root);
    ASSERT_TRUE(k.reach_frame(30));
    ASSERT_TRUE(wide_ask(k, "{\"cmd\":\"display_aspect\",\"num\":16,\"den\":9}").value("ok", false));
    ASSERT_TRUE(k.reach_frame(60));
    const auto band = [](char c, int from, int to) { return std::string(size_t(to - from), c); };
    const auto blue_row = [&](const std::string& want) {
        std::string row;
        for (int i = 0; i < 400 && row != want; ++i) {
            if (!wide_ask(k, "{\"cmd\":\"wide_shot\",\"path\":\"w.png\"}").value("ok", false)) continue;
            const Picture p = read_png(t.tree.root / "w.png");
            row.clear();
            for (int x = 0; x < p.width && p.height > 120; ++x) row += p.at(x, 120)[2] > 150 ? 'b' : '.';
        }
        return row;
    };
    const struct {
        const char* name;
        const char* request;
        int on, applied;
        std::string row;
    } steps[] = {
        {"the title's stretch", "{\"cmd\":\"ws_backdrop_stretch\"}", 1, 1,
         band('.', 0, 5) + band('b', 5, 421) + band('.', 421, 426)},
        {"off", "{\"cmd\":\"ws_backdrop_stretch\",\"on\":0}", 0, 0,
         band('.', 0, 57) + band('b', 57, 369) + band('.', 369, 426)},
        {"on again", "{\"cmd\":\"ws_backdrop_stretch\",\"on\":1}", 1, 1,
         band('.', 0, 5) + band('b', 5, 421) + band('.', 421, 426)},
    };
    for (const auto& s : steps) {
        nlohmann::json r = wide_ask(k, s.request);
        EXPECT_EQ(r.value("on", -1), s.on) << s.name << " " << r.dump();
        EXPECT_EQ(r.value("pct", -1), 100) << s.name << " " << r.dump();
        EXPECT_EQ(blue_row(s.row), s.row) << s.name;
        for (int i = 0; i < 400 && r["dbg"].value("applied", -1) != s.applied; ++i)
            r = wide_ask(k, "{\"cmd\":\"ws_backdrop_stretch\"}");
        EXPECT_EQ(r["dbg"].value("applied", -1), s.applied) << s.name << " " << r.dump();
        EXPECT_EQ(r["dbg"].value("wide_cur", -1), 426) << s.name << " " << r.dump();
        EXPECT_EQ(r["dbg"].value("off", -1), 53) << s.name << " " << r.dump();
        EXPECT_EQ(r["dbg"].value("base", -1), 0) << s.name << " " << r.dump();
    }
    // The wide surface's phase mode and its centre-range reach are kept and
    // shown; each request changes only what it names.
    const struct {
        const char* request;
        int thresh, mode;
    } phase[] = {
        {"{\"cmd\":\"ws_backdrop_stretch\"}", 24, 0},
        {"{\"cmd\":\"ws_backdrop_stretch\",\"thresh\":30,\"mode\":1}", 30, 1},
        {"{\"cmd\":\"ws_backdrop_stretch\",\"mode\":0}", 30, 0},
    };
    for (const auto& s : phase) {
        const nlohmann::json r = wide_ask(k, s.request);
        EXPECT_EQ(r.value("thresh", -1), s.thresh) << s.request << " " << r.dump();
        EXPECT_EQ(r.value("mode", -1), s.mode) << s.request << " " << r.dump();
        EXPECT_EQ(r.value("on", -1), 1) << s.request << " " << r.dump();
    }
    k.quit_and_reap();
}

// A 2D scene whose world reaches past the screen edge is widened; once its
// opaque textured backdrop covers only the 4:3 area, the coverage record
// finds it short in frame after frame and the scene is shown at 4:3.
TEST(WidescreenProcess, ShortBackdropMakesTheSceneNativeFourThree) {
    WideProcessTitle t("[widescreen]\ngameplay_state_addr = \"80180004\"\ngameplay_state_values = [\"2\", \"3\"]\n",
                       "ws_wide.exe");
    kvtest::KestravoProcess k;
    k.start(t.args(k.port()), t.env(), t.tree.root);
    ASSERT_TRUE(k.reach_frame(30));
    ASSERT_TRUE(wide_ask(k, "{\"cmd\":\"display_aspect\",\"num\":16,\"den\":9}").value("ok", false));
    const auto ws_until = [&](auto done) {
        nlohmann::json ws;
        for (int i = 0; i < 2000; ++i)
            if (done(ws = wide_ask(k, "{\"cmd\":\"gpu_state\"}")["ws"])) break;
        return ws;
    };
    const struct {
        const char* name;
        int phase, native_43, short_, veto;
    } phases[] = {
        {"overhang, no backdrop: widened", 3, 0, 0, 0},
        {"overhang over a short backdrop: 4:3", 2, 1, 1, 1},
        {"the backdrop gone again: widened", 3, 0, 0, 0},
    };
    for (const auto& p : phases) {
        wide_ask(k, "{\"cmd\":\"write_ram\",\"addr\":\"0x80180004\",\"val\":" + std::to_string(p.phase) + "}");
        const nlohmann::json ws = ws_until([&](const nlohmann::json& w) {
            return w.value("present_native_43", -1) == p.native_43 && w["backdrop"].value("veto", -1) == p.veto;
        });
        EXPECT_EQ(ws.value("present_native_43", -1), p.native_43) << p.name << " " << ws.dump();
        EXPECT_EQ(ws.value("mode", -1), 2) << p.name;
        EXPECT_EQ(ws["backdrop"].value("veto", -1), p.veto) << p.name << " " << ws.dump();
        if (p.short_) {
            EXPECT_EQ(ws["backdrop"].value("short", -1), 1) << ws.dump();
            EXPECT_EQ(ws["backdrop"].value("full", -1), 1) << ws.dump();
            EXPECT_EQ(ws["backdrop"].value("canon_pct", -1), 100) << ws.dump();
            EXPECT_EQ(ws["backdrop"].value("reveal", -1), 53) << ws.dump();
            EXPECT_EQ(ws["backdrop"]["x"], nlohmann::json::array({0, 320})) << ws.dump();
        }
    }
    k.quit_and_reap();
}

// Screen transform at 16:9 with automatic UI placement: the title sends its
// frames as ordering tables with HUD text near both edges in the last slot.
// The pre-pass names each edge's text as one group anchored at its edge
// (the backdrop quad is too big to be interface), and the capture shows
// every glyph 6 of 320 columns wide, which is its 8 at 4:3 once the frame
// is shown 16:9, squeezed toward its edge.
TEST(WidescreenProcess, AutoUiSquashKeepsTheHudTextsShapeAtItsEdge) {
    const uint32_t from = 1500;
    WideProcessTitle t("[widescreen]\nnative_wide = false\ngte_game_mode = true\nauto_ui_squash = true\n",
                       "ws_hud.exe");
    const fs::path cap = t.tree.root / "cap", log = t.tree.root / "run.log";
    char shot_name[32];
    std::snprintf(shot_name, sizeof shot_name, "frame_%06u.png", from);
    kvtest::KestravoProcess k;
    bool in_time = false;
    uint64_t aspect_at = 0;
    for (int attempt = 0; attempt < 4 && !in_time; ++attempt) {
        k.quit_and_reap();
        fs::remove_all(cap);
        std::vector<std::string> argv = t.args(0);
        argv.back() = std::to_string(k.port());
        for (const std::string& a :
             {std::string("--capture-out"), cap.string(), std::string("--capture-from"), std::to_string(from),
              std::string("--capture-to"), std::to_string(from), std::string("--capture-every"), std::string("1")})
            argv.push_back(a);
        k.start(argv, t.env(), t.tree.root, log);
        ASSERT_TRUE(k.reach_frame(30)) << read_text(log);
        ASSERT_TRUE(wide_ask(k, "{\"cmd\":\"display_aspect\",\"num\":16,\"den\":9}").value("ok", false));
        aspect_at = wide_ask(k, "{\"cmd\":\"frame\"}").value("frame", uint64_t(from));
        in_time = aspect_at < uint64_t(from) - 20;
    }
    ASSERT_TRUE(in_time) << "the aspect came too late for the frame checked, in four runs";
    // The groups are those of a whole frame drawn at the new aspect.
    ASSERT_TRUE(k.reach_frame(std::max<uint64_t>(60, aspect_at + 3)));

    const nlohmann::json g = wide_ask(k, "{\"cmd\":\"ws_ui_groups\",\"out\":\"groups.json\"}");
    ASSERT_TRUE(g.value("ok", false)) << g.dump();
    EXPECT_EQ(g.value("active", 0), 1) << g.dump();
    EXPECT_EQ(g.value("rank", -1), 3) << "the last of four slots";
    EXPECT_EQ(g["rejected"].value("too_big", 0u), 1u) << g.dump();
    ASSERT_EQ(g.value("n", 0u), 8u) << g.dump();
    const nlohmann::json& items = g["items"];
    for (int i = 0; i < 8; ++i) {
        const nlohmann::json& it = items[size_t(i)];
        const bool left = i < 4;
        EXPECT_EQ(it.value("x", -1), left ? 16 + 10 * i : 266 + 10 * (i - 4)) << it.dump();
        EXPECT_EQ(it.value("root", 99u), items[left ? 0 : 4].value("root", 98u)) << "one group an edge: " << it.dump();
        EXPECT_EQ(it.value("anchor", -1), left ? 0 : 320) << it.dump();
    }
    EXPECT_NE(items[0].value("root", 0u), items[4].value("root", 0u));
    const nlohmann::json file = nlohmann::json::parse(read_text(t.tree.root / "groups.json"));
    EXPECT_EQ(file["items"], items) << "the file holds the same groups";
    EXPECT_FALSE(wide_ask(k, "{\"cmd\":\"ws_ui_groups\",\"out\":\"../groups.json\"}").value("ok", true));
    const nlohmann::json ws = wide_ask(k, "{\"cmd\":\"gpu_state\"}")["ws"]["auto_ui"];
    EXPECT_EQ(ws.value("configured", 0), 1) << ws.dump();
    EXPECT_GT(ws.value("transforms", 0u), 0u) << ws.dump();

    const fs::path shot = cap / shot_name;
    for (int i = 0; i < 20000 && !fs::exists(shot); ++i) k.request("{\"cmd\":\"frame\"}", 1000);
    k.quit_and_reap();
    ASSERT_TRUE(fs::exists(shot)) << read_text(log);
    const Picture p = read_png(shot);
    ASSERT_EQ(p.width, 320);
    ASSERT_GT(p.height, 164);
    std::string row;
    for (int x = 0; x < p.width; ++x) {
        const uint8_t* c = p.at(x, 164);
        row += c[0] > 200 && c[1] > 200 && c[2] > 200 ? 'w' : c[2] > 150 ? 'b' : c[0] + c[1] + c[2] == 0 ? '.' : '?';
    }
    // Glyph edges: left ones 16 + 10 i mapped about 0, right ones 266 + 10 i about 320, by 3/4.
    std::string want(4, '.');
    int x = 4;
    for (const int start : {12, 20, 27, 35, 279, 287, 294, 302}) {
        want += std::string(size_t(start - x), 'b') + std::string(6, 'w');
        x = start + 6;
    }
    want += std::string(size_t(316 - x), 'b') + std::string(4, '.');
    EXPECT_EQ(row, want);
}

// The title's [widescreen.bg2d] layout reaches the streamed-ring check:
// one layer over a map two blocks wide whose first tile row starts
// 0x0123, 0x0123; at 4:3 the title's 21 columns of 17 rows are checked,
// and the 8 cells that should hold those two tiles (block columns 0 and 1,
// block rows 0 and 1) differ from the empty ring. The refill switch answers.
TEST(WidescreenProcess, BackgroundLayersFollowTheTitlesLayout) {
    WideProcessTitle t(
        "[widescreen]\nnative_wide = false\n\n[widescreen.bg2d]\nlayer_base = \"80190000\"\n"
        "ring_base = \"801A0000\"\nmap_size_addr = \"80190100\"\nlayer_stride_addr = \"80190104\"\n"
        "layer_count = 1\n",
        "ws_hud.exe");
    const fs::path log = t.tree.root / "run.log";
    kvtest::KestravoProcess k;
    std::vector<std::string> argv = t.args(0);
    argv.back() = std::to_string(k.port());
    k.start(argv, t.env(), t.tree.root, log);
    ASSERT_TRUE(k.reach_frame(10)) << read_text(log);
    // write_ram stores one byte.
    const auto word = [&](uint32_t addr, uint32_t v) {
        for (uint32_t b = 0; b < 4; ++b) {
            char req[96];
            std::snprintf(req, sizeof req, "{\"cmd\":\"write_ram\",\"addr\":\"0x%08X\",\"val\":%u}", addr + b,
                          (v >> (8 * b)) & 0xFF);
            ASSERT_TRUE(wide_ask(k, req).value("ok", false)) << req;
        }
    };
    word(0x1F800004u, 0x80191000u);  // the block map
    word(0x1F800008u, 0x80192000u);  // the tiles
    word(0x80190100u, 1);  // map height
    word(0x8019004Cu, 0x00010000u);  // block columns 0 to 1
    word(0x80192000u, 0x01230123u);
    nlohmann::json r = wide_ask(k, "{\"cmd\":\"zavra6_freshfix\",\"validate\":1}");
    EXPECT_EQ(r.value("freshfix", -1), 1) << r.dump();
    EXPECT_EQ(r.value("validate_total", -1), 21 * 17) << r.dump();
    EXPECT_EQ(r.value("validate_bad", -1), 8) << r.dump();
    r = wide_ask(k, "{\"cmd\":\"zavra6_freshfix\",\"on\":0}");
    EXPECT_EQ(r.value("freshfix", -1), 0) << r.dump();
    EXPECT_EQ(r.value("validate_total", -1), 0);
    EXPECT_EQ(r.value("validate_bad", 0), -1);
    k.quit_and_reap();
}
