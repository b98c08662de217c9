// The title's own plug-ins in the running program: the kestravo_title guest
// stands in for the title's pitch (its tile chain, map and ordering table at
// the title's addresses). With the widescreen and HUD packages switched on in
// mods/state.toml, the picture is 16:9, the margins beyond 4:3 hold the
// pitch's tiles and the HUD square sits at the left edge; `mod_cmd` changes
// the layout live. Without the packages the picture stays 4:3.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <iterator>
#include <string>
#include <vector>

#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

struct Title {
    InstallTree tree;
    fs::path dir, exe;
    Title() : dir(tree.shared / "install"), exe(tree.install(dir)) {
        fs::create_directories(tree.root / "home");
        fs::create_directories(dir / "mods");
        fs::copy(fs::path(KV_KESTRAVO_BIN).parent_path() / "mods" / "bundled", dir / "mods" / "bundled",
                 fs::copy_options::recursive);
        write_bios(dir, "bios.rom");
        const std::vector<uint8_t> program = fixture_program("kestravo_title.exe", 1000000);
        write_program_disc(dir, "disc.iso", program);
        char t[512];
        std::snprintf(t, sizeof t,
                      "[game]\nname = \"Pitch\"\nid = \"PITCH-1\"\nexe = \"MAIN.EXE\"\nload_address = \"80010000\"\n"
                      "entry_pc = \"%08X\"\ntext_size = \"1000\"\nstack_base = \"801FFFF0\"\ndiscs = [\"disc.iso\"]\n"
                      "\n[recompiler]\nseeds = \"seeds.txt\"\n",
                      le32(program, 0x10));
        write_text(dir / "game.toml", t);
    }
    void enable(const std::vector<std::string>& packages) const {
        std::string state = "format_version = 2\n";
        for (const std::string& p : packages) {
            const std::string feature = p.substr(p.rfind('.') + 1);
            state += "[[package]]\nid = \"" + p + "\"\nenabled = true\n[[feature]]\npackage_id = \"" + p +
                     "\"\nid = \"" + feature + "\"\nenabled = true\n[feature.values]\n[feature.resources]\n";
        }
        write_text(dir / "mods" / "state.toml", state);
    }
    // The OpenGL renderer places present-tagged HUD primitives.
    void start(kvtest::KestravoProcess& k, const fs::path& log, bool opengl = false) const {
        k.start({exe.string(), opengl ? "--headless-opengl" : "--headless", "--bios", (dir / "bios.rom").string(),
                 "--debug-port", std::to_string(k.port())},
                {"HOME=" + (tree.root / "home").string(), "PSX_DEBUG_SERVER=1", "PATH=/usr/bin:/bin",
                 "GALLIUM_DRIVER=llvmpipe"},
                tree.root, log);
    }
};

uint32_t guest_frames(const kvtest::KestravoProcess& k) {
    const nlohmann::json j = k.ask(std::string(R"({"cmd":"read_ram","addr":"0x80180000","len":4})"));
    const std::string h = j.is_object() ? j.value("hex", "") : "";
    if (h.size() < 8) return 0;
    uint32_t v = 0;
    for (int b = 0; b < 4; ++b) v |= uint32_t(std::stoul(h.substr(size_t(2 * b), 2), nullptr, 16)) << (8 * b);
    return v;
}

void frames_later(const kvtest::KestravoProcess& k, uint32_t n) {
    const uint32_t at = guest_frames(k);
    for (int i = 0; i < 5000 && guest_frames(k) < at + n; ++i) {}
}

// 'g' green, 'r' red, '.' black, '?' anything else.
char colour(const Picture& p, int x, int y) {
    const uint8_t* c = p.at(x, y);
    if (c[0] > 150 && c[1] < 80) return 'r';
    if (c[1] > 150 && c[0] < 80) return 'g';
    if (c[2] > 150 && c[0] < 80 && c[1] < 80) return 'b';
    return c[0] + c[1] + c[2] == 0 ? '.' : '?';
}

nlohmann::json mod_cmd(const kvtest::KestravoProcess& k, const std::string& name, const std::string& args = "") {
    const nlohmann::json j = k.ask({{"cmd", "mod_cmd"}, {"name", name}, {"args", args}});
    return nlohmann::json::parse(j.is_object() ? j.value("reply", "null") : "null", nullptr, false);
}

}  // namespace

// The debug server's wide picture, once the wide frame is up.
struct WideShot {
    Picture p;
    bool ok = false;
};

// The guest clears its one buffer after each vertical blank and then draws,
// so a picture taken in between is black: a shot counts once the tiles at
// the picture's centre are drawn.
WideShot drawn_shot(const kvtest::KestravoProcess& k, const fs::path& cwd, const char* cmd, const char* file) {
    WideShot w;
    for (int i = 0; i < 200; ++i) {
        const nlohmann::json shot = k.ask(nlohmann::json{{"cmd", cmd}, {"path", file}}.dump());
        if (!shot.value("ok", false)) continue;
        w.p = read_png(cwd / file);
        w.ok = true;
        if (w.p.width > 0 && colour(w.p, w.p.width / 2, 120) != '.') break;
    }
    return w;
}

WideShot wide_shot(const kvtest::KestravoProcess& k, const fs::path& cwd) {
    return drawn_shot(k, cwd, "wide_shot", "wide.png");
}

TEST(KestravoTitleProcess, ThePackagesDrawThePitchIntoTheMarginsAndMoveTheHud) {
    Title t;
    t.enable({"kestravo.enhancement.widescreen", "kestravo.enhancement.hud"});
    const fs::path log = t.tree.root / "run.log";
    kvtest::KestravoProcess k;
    t.start(k, log, true);
    ASSERT_TRUE(k.reach_frame(40)) << read_text(log);
    frames_later(k, 8);

    // The statistics, keys in their order; every tile of the map is drawn.
    const nlohmann::json ws = mod_cmd(k, "kestravo_ws");
    ASSERT_TRUE(ws.is_object()) << ws.dump();
    EXPECT_EQ(ws.value("reveal", 0), 43) << ws.dump();
    EXPECT_GT(ws.value("tiles_last", 0), 0) << ws.dump();
    EXPECT_GT(ws.value("frames", 0), 0) << ws.dump();
    EXPECT_EQ(ws.value("bounded", -1), 0) << ws.dump();
    EXPECT_EQ(ws.value("wrapped_last", 0), 1) << "the edge square, copied left only: " << ws.dump();
    EXPECT_NE(ws.value("arena", ""), "0x00000000") << ws.dump();

    // 256 + 2 x 43 wide: both margins hold the pitch's green tiles, and the
    // HUD square the title draws at x 8 sits 8 from the picture's left edge
    // (43 further left than the 4:3 picture puts it).
    WideShot w = wide_shot(k, t.tree.root);
    ASSERT_TRUE(w.ok);
    ASSERT_EQ(w.p.width, 342);
    struct Probe {
        const char* what;
        int x, y;
        char want;
    } on[] = {
        {"left margin", 4, 120},
        {"left margin, top", 30, 2},
        {"right margin", 337, 120},
        {"right margin, low", 320, 228},
        {"pitch centre", 171, 120},
        {"HUD at the edge", 8, 16},
        {"HUD at the edge", 23, 16},
        {"HUD's 4:3 place", 51, 16},
        {"HUD's 4:3 place", 66, 16},
        {"edge square", 291, 207},
        {"its copy in the left margin", 35, 207},
        {"the plate at the edge", 9, 217},
        {"its label on it", 15, 223},
        {"the plate's 4:3 place", 52, 217},
    };
    const char want_on[] = {'g', 'g', 'g', 'g', 'g', 'r', 'r', 'g', 'g', 'r', 'r', 'b', 'r', 'g'};
    for (size_t i = 0; i < std::size(on); ++i)
        EXPECT_EQ(colour(w.p, on[i].x, on[i].y), want_on[i]) << on[i].what << " at " << on[i].x << "," << on[i].y;

    // At the edges: the square by the top rule, the plate and its label by
    // the plate the frame recorded.
    const nlohmann::json at_edges = mod_cmd(k, "kestravo_hud");
    EXPECT_EQ(at_edges.value("plates_last", 0), 1) << at_edges.dump();
    EXPECT_EQ(at_edges.value("tagged_last", 0), 3) << at_edges.dump();

    // The layout changed live: hidden from the next frame on.
    EXPECT_EQ(mod_cmd(k, "kestravo_hud", "set=hidden"), nlohmann::json::parse(R"({"set":1})"));
    frames_later(k, 4);
    const nlohmann::json hud = mod_cmd(k, "kestravo_hud");
    EXPECT_EQ(hud.value("layout", -1), 2) << hud.dump();
    EXPECT_EQ(hud.value("tagged_last", 0), 3) << "the square, the plate and its label: " << hud.dump();
    EXPECT_EQ(hud.value("plates_last", 0), 1) << hud.dump();
    EXPECT_EQ(hud.value("head_last", ""), "0x801CD9E8") << hud.dump();
    w = wide_shot(k, t.tree.root);
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(colour(w.p, 8, 16), 'g') << "the hidden HUD is not drawn";
    EXPECT_EQ(colour(w.p, 51, 16), 'g');
    EXPECT_EQ(colour(w.p, 9, 217), 'g') << "nor the plate";
    EXPECT_EQ(colour(w.p, 52, 217), 'g');
    k.quit_and_reap();
    const std::string out = read_text(log);
    EXPECT_NE(out.find("kestravo: widescreen 16:9 active (arena 0x"), std::string::npos) << out;
    const size_t edges = out.find("kestravo: HUD layout screen edges\n");
    EXPECT_NE(edges, std::string::npos) << out;
    EXPECT_NE(out.find("kestravo: HUD layout hidden\n", edges), std::string::npos) << out;
}

TEST(KestravoTitleProcess, WithoutThePackagesThePictureStays4By3) {
    Title t;
    t.enable({});
    const fs::path log = t.tree.root / "run.log";
    kvtest::KestravoProcess k;
    t.start(k, log);
    ASSERT_TRUE(k.reach_frame(40)) << read_text(log);
    frames_later(k, 8);
    const nlohmann::json shot = k.ask(std::string(R"({"cmd":"wide_shot","path":"wide.png"})"));
    EXPECT_FALSE(shot.value("ok", true)) << shot.dump();
    const WideShot shot43 = drawn_shot(k, t.tree.root, "screenshot_file", "shot.png");
    ASSERT_TRUE(shot43.ok);
    const Picture& p = shot43.p;
    EXPECT_EQ(p.width, 256);
    EXPECT_EQ(colour(p, 8, 16), 'r') << "the HUD where the title put it";
    EXPECT_EQ(colour(p, 4, 120), 'g');
    EXPECT_EQ(colour(p, 248, 207), 'r') << "the edge square, once";
    const nlohmann::json ws = mod_cmd(k, "kestravo_ws");
    EXPECT_EQ(ws.value("arena", ""), "0x00000000") << ws.dump();
    EXPECT_EQ(ws.value("tiles_last", -1), 0) << ws.dump();
    k.quit_and_reap();
    EXPECT_EQ(read_text(log).find("kestravo:"), std::string::npos) << read_text(log);
}

// The demo disc is another title: with the packages on its picture is set to
// 16:9, but nothing of its code or lists is touched (its words at the title's
// routine addresses differ), and its frames stay native 4:3 until the
// title's match-scene half-word says a match runs.
TEST(KestravoTitleProcess, OnTheDemoDiscOnlyTheAspectChanges) {
    InstallTree tree;
    const fs::path exe = tree.install(tree.shared / "install");
    fs::create_directories(exe.parent_path() / "mods");
    fs::copy(fs::path(KV_KESTRAVO_BIN).parent_path() / "mods" / "bundled", exe.parent_path() / "mods" / "bundled",
             fs::copy_options::recursive);
    std::string state = "format_version = 2\n";
    for (const char* p : {"widescreen", "hud"})
        state += std::string("[[package]]\nid = \"kestravo.enhancement.") + p +
                 "\"\nenabled = true\n[[feature]]\npackage_id = \"kestravo.enhancement." + p + "\"\nid = \"" + p +
                 "\"\nenabled = true\n[feature.values]\n[feature.resources]\n";
    write_text(exe.parent_path() / "mods" / "state.toml", state);
    const fs::path log = tree.root / "run.log";
    kvtest::KestravoProcess k;
    k.start({exe.string(), "--headless", "--bios", (fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom").string(),
             "--disc", (fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue").string(), "--memcard-dir",
             (tree.root / "cards").string(), "--debug-port", std::to_string(k.port())},
            {"HOME=" + (tree.root / "home").string(), "PATH=/usr/bin:/bin"}, tree.root, log);
    ASSERT_TRUE(k.reach_frame(60)) << read_text(log);
    nlohmann::json ws = k.ask(std::string(R"({"cmd":"gpu_state"})"))["ws"];
    EXPECT_EQ(ws.value("mode", -1), 2) << ws.dump();
    EXPECT_EQ(ws.value("present_native_43", -1), 1) << ws.dump();
    const nlohmann::json plugin = mod_cmd(k, "kestravo_ws");
    EXPECT_EQ(plugin.value("frames", -1), 0) << plugin.dump();
    EXPECT_EQ(plugin.value("tiles_last", -1), 0) << plugin.dump();
    EXPECT_EQ(mod_cmd(k, "kestravo_hud").value("kicks", -1), 0);

    ASSERT_TRUE(k.ask(std::string(R"({"cmd":"write_ram","addr":"0x801E1958","val":"01"})")).value("ok", false));
    ASSERT_TRUE(k.reach_frame(70));
    ws = k.ask(std::string(R"({"cmd":"gpu_state"})"))["ws"];
    EXPECT_EQ(ws.value("game_mode", -1), 1) << ws.dump();
    EXPECT_EQ(ws.value("present_native_43", -1), 0) << ws.dump();
    k.quit_and_reap();
    const std::string out = read_text(log);
    EXPECT_NE(out.find("psxmorvek: mod selected fixed display aspect 16:9\n"), std::string::npos) << out;
    EXPECT_NE(out.find("kestravo: widescreen 16:9 active (arena 0x"), std::string::npos) << out;
    EXPECT_EQ(out.find("kestravo: HUD layout"), std::string::npos) << "the demo never reaches the title's send";
}
