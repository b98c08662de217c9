// The controller page of games that are not kestravo, met as a player
// meets it in the test host: a SNES game's profile, whose binding table is
// the generic grid (Auto Map walks it with keys, or with the software pad
// for a pad player, and Escape stops the walk where it stands); and a host
// that keeps player 1's input itself.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "launcher_case.h"
#include "test_files.h"

namespace fs = std::filesystem;
using namespace launcher_test;

namespace {

LauncherTheme snes_theme() {
    LauncherTheme th;
    launcher_theme_for_game(&th, "snes");
    return th;
}

struct GridRun {
    startup_test::RunResult run;
    std::map<std::string, startup_test::Picture> shots;
};

const nlohmann::json kSnesGame = {{"title", "Grid Title"}, {"system_name", "SUPER NINTENDO"}, {"system_id", "snes"}};

GridRun run_grid(const startup_test::InstallTree& tree, const std::string& script,
                 const std::vector<std::string>& shots = {}, nlohmann::json f = kSnesGame) {
    const fs::path disc = tree.root / "disc.img", fixture = tree.root / "fixture.json";
    kvtest::put_text(disc, "disc");
    f["image"] = disc.string();
    kvtest::put_text(fixture, f.dump());
    fs::create_directories(tree.root / "home");
    GridRun r;
    r.run = startup_test::run_program("/usr/bin/xvfb-run",
                                      {"-a", "-s", "-screen 0 1280x1024x24", KV_LAUNCHER_HOST_BIN, fixture.string()},
                                      {{"HOME", (tree.root / "home").string()},
                                       {"SDL_AUDIODRIVER", "dummy"},
                                       {"LIBGL_ALWAYS_SOFTWARE", "1"},
                                       {"PSX_VIRTUAL_GAMEPAD", "1"},
                                       {"PATH", "/usr/bin:/bin"},
                                       {"LQV_SCRIPT", "view:controller;wait:3;" + script}},
                                      tree.root);
    for (const std::string& s : shots) r.shots[s] = startup_test::read_png(tree.root / s);
    return r;
}

// `key = value` of keybinds.ini's [player1].
std::map<std::string, std::string> player1_keys(const fs::path& file) {
    std::map<std::string, std::string> keys;
    bool in = false;
    std::istringstream text(kvtest::text_of(file));
    for (std::string line; std::getline(text, line);) {
        if (!line.empty() && line[0] == '[') in = line == "[player1]";
        const size_t eq = line.find('=');
        if (!in || eq == std::string::npos) continue;
        auto trim = [](std::string s) {
            s.erase(0, s.find_first_not_of(' '));
            s.erase(s.find_last_not_of(' ') + 1);
            return s;
        };
        keys[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    return keys;
}

// Auto Map takes the grid's buttons in turn (Up, then Down...); Escape ends
// it, so the key after it binds nothing.
TEST(LauncherGenericBindsProcess, AutoMapTakesKeysInTurnUntilEscape) {
    NEED_XVFB();
    const startup_test::InstallTree tree;
    const GridRun r = run_grid(tree,
                               click_at("automap") +
                                   ";wait:3;key:q;wait:2;shot:walk.png;key:w;wait:2;key:escape;"
                                   "wait:3;key:e;wait:2;quit",
                               {"walk.png"});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const auto keys = player1_keys(tree.root / "keybinds.ini");
    EXPECT_EQ(keys.at("up"), "Q");
    EXPECT_EQ(keys.at("down"), "W");
    EXPECT_EQ(keys.at("left"), "Left") << "the walk ended on Escape";
    EXPECT_EQ(keys.at("a"), "X") << "nothing else moved";
    EXPECT_TRUE(probe_holds(r.shots.at("walk.png"), "generic_cell_down", snes_theme())) << "Down waits next";
}

// A pad player's Auto Map listens to the pad: the software pad's buttons
// land in the pad map, a d-pad press included (only the PS1 table keeps the
// d-pad to its own rows), and Escape stops it there too.
TEST(LauncherGenericBindsProcess, AutoMapOnAPadPlayerStoresThePadsButtons) {
    NEED_XVFB();
    const startup_test::InstallTree tree;
    const GridRun r = run_grid(tree, click_at("ctrl_source_combo") + ";wait:3;" + click_at("source_entry_3") +
                                         ";wait:3;" + click_at("automap") +
                                         ";wait:3;padbutton:3;wait:2;padbutton:2;wait:2;padbutton:11;wait:2;"
                                         "key:escape;wait:2;padbutton:0;wait:2;quit");
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const std::string config = kvtest::text_of(tree.root / "config.ini");
    // Up, Down, Left took Y, X and the d-pad's Up; Right kept its own.
    EXPECT_NE(config.find("Controls = Y, X, DpadUp, DpadRight,"), std::string::npos) << config;
}

// A host that keeps player 1's input: the keyboard's kind replaces the
// unset one it first reads, the page lists the host's sources, and the pad
// chosen is written to the host (GUID and name) while player 1's own source
// stays empty, so the page keeps the keys' table.
TEST(LauncherHostInputProcess, PlayerOnesChoiceIsWrittenToTheHost) {
    NEED_XVFB();
    const startup_test::InstallTree tree;
    const GridRun r = run_grid(
        tree, click_at("ctrl_source_combo") + ";wait:3;" + click_at("source_entry_3") + ";wait:3;shot:chosen.png;quit",
        {"chosen.png"}, {{"title", "Host Title"}, {"host_input", {{"kind", 0}}}});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const std::string& err = r.run.err;
    const size_t keyboard = err.find("[host] input kind=1 guid= name=\n");
    const size_t pad =
        err.find("[host] input kind=4 guid=ff0030bb4b6573747261766f20007601 name=Kestravo virtual gamepad\n");
    EXPECT_NE(keyboard, std::string::npos) << err;
    EXPECT_NE(pad, std::string::npos) << err;
    EXPECT_LT(keyboard, pad);
    EXPECT_FALSE(probe_holds(r.shots.at("chosen.png"), "save_profile", psx_theme())) << "no pad table for player 1";
    EXPECT_TRUE(probe_holds(r.shots.at("chosen.png"), "map_all", psx_theme()));
}

}  // namespace
