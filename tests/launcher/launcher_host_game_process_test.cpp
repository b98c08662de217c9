// The launcher in games that are not kestravo, met as a player meets it in
// the test host: a SNES game's profile, whose binding table is the generic
// grid (Auto Map walks it with keys, or with the software pad for a pad
// player, and Escape stops the walk where it stands); a host that keeps
// player 1's input itself; and a host that hands the launcher a card
// service over its own two card files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "card_images.h"
#include "launcher_case.h"
#include "morvek_launcher.h"
#include "psx_host_hash.h"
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

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
void put_bytes(const fs::path& p, const Bytes& b) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
uint64_t device_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? uint64_t(st.st_dev) : 0;
}

// The host's cards in the manager: a save copied from A reaches B's file on
// Save Card with the old B in both backup folders (the second on another
// volume); a copy left unsaved when the script ends is dropped with a line
// naming card 2, and B's file stays.
TEST(LauncherHostCardsProcess, TheHostsCardsCopyAndSaveWithBackups) {
    NEED_XVFB();
    const startup_test::InstallTree tree;
    const fs::path a = tree.root / "a.mcd", b = tree.root / "b.mcd", back1 = tree.root / "back1";
    const fs::path back2 = fs::path("/dev/shm") / ("kv_host_cards_" + std::to_string(getpid()));
    fs::create_directories(back1);
    fs::create_directories(back2);
    struct Cleanup {
        fs::path p;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(p, ec);
        }
    } cleanup{back2};
    if (device_of(back2) == device_of(back1)) GTEST_SKIP() << "no second volume for the backups here";
    put_bytes(a, cardimg::make_card({{"BASLUS-00001ONE", 1, "First", 3}, {"BASLUS-00002TWO", 2, "Second", 2}}));
    put_bytes(b, cardimg::make_card({{"BISLPS-00009ZZ", 1, "Other", 1}}));
    const Bytes old_b = bytes_of(b);
    const nlohmann::json game = {{"title", "Host Title"}, {"cards", {a.string(), b.string()}}};
    const std::string open =
        "card:manager;card:open:0;card:pick:" + a.string() + ";card:open:1;card:pick:" + b.string() + ";";
    const GridRun dropped = run_grid(tree, open + "card:select:0,1;card:copy:0;quit", {}, game);
    ASSERT_EQ(dropped.run.exit_code, 0) << dropped.run.err;
    EXPECT_NE(dropped.run.err.find("[cards] Memory Card 2: unsaved changes discarded (" + b.string() + ")"),
              std::string::npos)
        << dropped.run.err;
    EXPECT_EQ(bytes_of(b), old_b);

    const GridRun saved = run_grid(tree,
                                   open + "card:backup:0," + back1.string() + ";card:backup:1," + back2.string() +
                                       ";card:select:0,1;card:copy:0;card:save:1;wait:3;card:confirm-save;wait:3;quit",
                                   {}, game);
    ASSERT_EQ(saved.run.exit_code, 0) << saved.run.err;
    EXPECT_NE(saved.run.err.find("[cards] confirm-save -> Memory Card 2 saved. Backups verified."), std::string::npos)
        << saved.run.err;
    const Bytes now_b = bytes_of(b), old_a = bytes_of(a);
    ASSERT_EQ(now_b.size(), old_b.size());
    EXPECT_EQ(std::memcmp(&now_b[2 * 8192], &old_a[2 * 8192], 2 * 8192), 0) << "B holds the copied save";
    for (const fs::path& folder : {back1, back2}) {
        std::vector<fs::path> files(fs::directory_iterator(folder), {});
        ASSERT_EQ(files.size(), 1u) << folder;
        EXPECT_EQ(bytes_of(files[0]), old_b) << files[0];
    }
}

// A close request the host pushes from its frame hook meets the same guard
// as the window's close button: with B unsaved the prompt shows and the
// window stays; Discard lets the close go ahead, and B's file is unchanged.
// The hook ran in both phases on every frame it was asked.
TEST(LauncherHostCardsProcess, AHostsCloseRequestWithAnUnsavedCardShowsTheGuard) {
    NEED_XVFB();
    const startup_test::InstallTree tree;
    const fs::path a = tree.root / "a.mcd", b = tree.root / "b.mcd";
    put_bytes(a, cardimg::make_card({{"BASLUS-00001ONE", 1, "First", 3}}));
    put_bytes(b, cardimg::make_card({{"BISLPS-00009ZZ", 1, "Other", 1}}));
    const Bytes old_b = bytes_of(b);
    const nlohmann::json game = {{"title", "Host Title"}, {"cards", {a.string(), b.string()}}, {"close_at_frame", 40}};
    const std::string script =
        "card:manager;card:open:0;card:pick:" + a.string() + ";card:open:1;card:pick:" + b.string() +
        ";card:select:0,0;card:copy:0;wait:60;shot:guard.png;card:discard;" + "wait:30;shot:late.png;quit";
    const GridRun r = run_grid(tree, script, {"guard.png", "late.png"}, game);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    ASSERT_NE(r.run.err.find("[host] close requested at frame 40: yes"), std::string::npos) << r.run.err;
    EXPECT_TRUE(drawn_in(r.shots.at("guard.png"), "guard_modal")) << "the prompt holds the close";
    EXPECT_EQ(r.shots.at("late.png").width, 0) << "the window closed after Discard, before the later shot";
    EXPECT_EQ(bytes_of(b), old_b);
    const size_t line = r.run.out.rfind("{\"features\"");
    ASSERT_NE(line, std::string::npos) << r.run.out;
    const nlohmann::json out = nlohmann::json::parse(r.run.out.substr(line));
    EXPECT_EQ(out["result"], LAUNCHER_RUN_CLOSED) << r.run.out;
    const int before = out["host_frames"]["before"], after = out["host_frames"]["after"];
    EXPECT_GE(before, 40);
    EXPECT_GE(after, before) << "phase 1 runs every frame";
}

// A game with a pak port: the controller page's Transfer Pak takes a
// cartridge the game's hook accepts (a refused one is not kept, and no save
// is taken before a cartridge); PLAY waits while the battery save is
// missing and plays once it is chosen, handing both files to the game.
TEST(LauncherHostPaksProcess, ATransferPakHoldsPlayUntilItsCartridgeAndSaveAreChosen) {
    NEED_XVFB();
    const startup_test::InstallTree tree;
    const fs::path gb = tree.root / "pocket.gb", bad = tree.root / "bad.gb", save = tree.root / "pocket.sav";
    for (const fs::path& f : {gb, bad, save}) kvtest::put_text(f, "x");
    const nlohmann::json game = {
        {"title", "Pak Title"},
        {"pak_port_count", 1},
        {"tpak_check_files", 1},
        {"offer_gyro", 1},
        {"features", {{{"package", "kv.cam"}, {"id", "cam"}, {"enabled", true}, {"camera", true}}}}};
    const std::string script = "pak:rom:0," + bad.string() + ";pak:save:0," + save.string() + ";pak:rom:0," +
                               gb.string() + ";wait:3;shot:pak.png;view:dashboard;wait:3;key:Return;wait:10;" +
                               "view:controller;pak:save:0," + save.string() + ";wait:3;view:dashboard;wait:3;" +
                               "key:Return;wait:30;shot:late.png;quit";
    const GridRun r = run_grid(tree, script, {"pak.png", "late.png"}, game);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_NE(r.run.err.find("pak command refused: rom:0," + bad.string()), std::string::npos) << r.run.err;
    EXPECT_NE(r.run.err.find("pak command refused: save:0," + save.string()), std::string::npos)
        << "no save before a cartridge";
    EXPECT_NE(r.run.err.find("[host] tpak " + gb.string() + " save " + save.string()), std::string::npos)
        << "the game's hook saw both files";
    EXPECT_GT(r.shots.at("pak.png").width, 0);
    EXPECT_EQ(r.shots.at("late.png").width, 0) << "the second Return played and closed the window";
    const size_t line = r.run.out.rfind("{\"features\"");
    ASSERT_NE(line, std::string::npos) << r.run.out;
    const nlohmann::json out = nlohmann::json::parse(r.run.out.substr(line));
    EXPECT_EQ(out["result"], LAUNCHER_RUN_PLAY) << r.run.out;
    EXPECT_EQ(out["paks"][0]["rom"], gb.string());
    EXPECT_EQ(out["paks"][0]["save"], save.string());
    EXPECT_EQ(out["paks"][0]["state"], 1);
    const nlohmann::json first = {{"rom", ""}, {"save", ""}, {"state", 0}};
    EXPECT_EQ(out["paks"][1], first) << "ports past the game's count stay untouched";
}

// The Display card's rows this title never offers: a game that offers the
// rewind, HD texture, aspect and other rows gets a card of more rows than
// the same game without them, and its Rewind check box switches rewind on.
TEST(LauncherHostDisplayProcess, OfferedRowsLengthenTheDisplayCard) {
    NEED_XVFB();
    const startup_test::InstallTree tree;
    const std::string script = "view:settings;wait:3;click:255,124;wait:5;shot:display.png;quit";
    const nlohmann::json plain = {{"title", "Display Title"}, {"display_offers", {{"window_size", 1}, {"vsync", 1}}}};
    nlohmann::json offered = plain;
    offered["display_offers"] = {{"window_size", 1}, {"vsync", 1},     {"rewind", 1},
                                 {"hdpack", 1},      {"run_ahead", 1}, {"integer_scale", 1},
                                 {"scanlines", 1},   {"skip_fmv", 1},  {"aspect", 1}};
    const GridRun a = run_grid(tree, script, {"display.png"}, plain);
    ASSERT_EQ(a.run.exit_code, 0) << a.run.err;
    const startup_test::Picture before = a.shots.at("display.png");
    const GridRun b = run_grid(tree, script, {"display.png"}, offered);
    ASSERT_EQ(b.run.exit_code, 0) << b.run.err;
    const startup_test::Picture& after = b.shots.at("display.png");
    ASSERT_GT(before.width, 0);
    ASSERT_EQ(after.width, before.width);
    ASSERT_EQ(after.height, before.height);
    int differing = 0;
    for (int y = 0; y < after.height; ++y)
        for (int x = 0; x < after.width; ++x)
            if (std::memcmp(after.at(x, y), before.at(x, y), 3) != 0) ++differing;
    EXPECT_GT(differing, 2000) << "the offered rows are drawn";

    // The Rewind check box (x 520, y 465 in that card) reaches the settings.
    const GridRun c =
        run_grid(tree, "view:settings;wait:3;click:255,124;wait:5;click:520,465;wait:3;quit", {}, offered);
    ASSERT_EQ(c.run.exit_code, 0) << c.run.err;
    const size_t line = c.run.out.rfind("{\"features\"");
    ASSERT_NE(line, std::string::npos) << c.run.out;
    EXPECT_EQ(nlohmann::json::parse(c.run.out.substr(line))["rewind_enabled"], 1) << c.run.out;
}

// A game with an internal-resolution list and the sharp-fractional offer:
// the list's combo (its third entry at x 320, y 334 once open) sets the
// resolution code, the Scaling filter row (x 415, y 325) steps Nearest,
// Linear, Sharp fractional, and a mod that turns VSync off takes the VSync
// row: its line under the row names the mod, and the row cannot change it.
TEST(LauncherHostDisplayProcess, ResolutionListScalingFilterAndAModsVsync) {
    NEED_XVFB();
    const startup_test::InstallTree tree;
    nlohmann::json game = {{"title", "Display Title"},
                           {"display_offers",
                            {{"window_size", 1},
                             {"vsync", 1},
                             {"sharp_fractional", 1},
                             {"resolutions", nlohmann::json::array({nlohmann::json::array({"1x (Native)", -101}),
                                                                    nlohmann::json::array({"4x", -104}),
                                                                    nlohmann::json::array({"1080p", 1080})})}}}};
    const std::string display = "view:settings;wait:3;click:255,124;wait:5;";
    const GridRun plain = run_grid(tree, display + "shot:plain.png;quit", {"plain.png"}, game);
    ASSERT_EQ(plain.run.exit_code, 0) << plain.run.err;
    game["features"] = {
        {{"package", "p"}, {"id", "nosync"}, {"name", "Speed Hack"}, {"enabled", true}, {"vsync_off", true}}};
    const GridRun r = run_grid(tree,
                               display +
                                   "shot:mod.png;click:415,265;wait:3;click:320,334;wait:3;click:415,325;wait:2;"
                                   "click:415,325;wait:2;click:415,357;wait:3;key:escape;wait:2;quit",
                               {"mod.png"}, game);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const size_t line = r.run.out.rfind("{\"features\"");
    ASSERT_NE(line, std::string::npos) << r.run.out;
    const nlohmann::json out = nlohmann::json::parse(r.run.out.substr(line));
    EXPECT_EQ(out["internal_resolution"], 1080) << r.run.out;
    EXPECT_EQ(out["sharp_fractional"], 1) << r.run.out;
    EXPECT_EQ(out["linear_filter"], 0) << r.run.out;
    EXPECT_EQ(out["vsync"], 1) << "the overridden row changes nothing";
    // The mod's line under the VSync row (x 36..236, y 376..388) is drawn
    // only with the mod.
    const startup_test::Picture &a = plain.shots.at("plain.png"), &b = r.shots.at("mod.png");
    ASSERT_EQ(a.width, b.width);
    int differing = 0;
    for (int y = 376; y < 388; ++y)
        for (int x = 36; x < 236; ++x)
            if (std::memcmp(a.at(x, y), b.at(x, y), 3) != 0) ++differing;
    EXPECT_GT(differing, 100) << "Off while this mod is on: Speed Hack";
}

// A cartridge game that offers an MSU-1 patch: the known dump raises the
// offer on the game panel, and its Skip (x 224, y 579) puts it away.
TEST(LauncherHostCartridgeProcess, AKnownDumpOffersTheMsu1PatchUntilSkipped) {
    NEED_XVFB();
    const startup_test::InstallTree tree;
    const std::string rom = "disc";  // what run_grid puts in the image
    const nlohmann::json game = {{"title", "Cart Title"},
                                 {"system_id", "snes"},
                                 {"system_name", "SNES"},
                                 {"rom_crc32", crc32_compute(reinterpret_cast<const uint8_t*>(rom.data()), rom.size())},
                                 {"msu1_patch", (tree.root / "msu1.ips").string()}};
    const GridRun r = run_grid(tree, "view:dashboard;wait:4;shot:offer.png;click:224,579;wait:4;shot:skipped.png;quit",
                               {"offer.png", "skipped.png"}, game);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const startup_test::Picture &a = r.shots.at("offer.png"), &b = r.shots.at("skipped.png");
    ASSERT_EQ(a.width, b.width);
    int differing = 0;
    for (int y = 440; y < 454; ++y)
        for (int x = 44; x < 196; ++x)
            if (std::memcmp(a.at(x, y), b.at(x, y), 3) != 0) ++differing;
    EXPECT_GT(differing, 100) << "\"MSU-1 patch available\" is gone after Skip";
}

// A game that prepares BIOS images: PLAY with a BIOS that needs preparing
// asks first; the prompt's Prepare BIOS (x 427, y 525 of that prompt) runs
// the game's preparation, after which the BIOS is usable and PLAY plays.
TEST(LauncherHostBiosProcess, ThePlayPromptPreparesTheBiosThenPlayPlays) {
    NEED_XVFB();
    const startup_test::InstallTree tree;
    const fs::path bios = tree.root / "retail.needs";
    kvtest::put_text(bios, "bios");
    const nlohmann::json game = {{"title", "Bios Title"}, {"bios", bios.string()}};
    const std::string script = "view:dashboard;wait:3;" + click_at("play_button") + ";wait:5;shot:prompt.png;" +
                               "click:427,525;wait:3;wait-ready;wait:5;shot:after.png;" + click_at("play_button") +
                               ";wait:30;shot:late.png;quit";
    const GridRun r = run_grid(tree, script, {"prompt.png", "after.png", "late.png"}, game);
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_TRUE(drawn_in(r.shots.at("prompt.png"), "modal_center")) << "PLAY asked first";
    EXPECT_NE(r.run.err.find("[host] bios prepared " + bios.string()), std::string::npos) << r.run.err;
    EXPECT_TRUE(fs::exists(bios.string() + ".ready"));
    EXPECT_EQ(r.shots.at("late.png").width, 0) << "PLAY played once the BIOS was ready";
    const size_t line = r.run.out.rfind("{\"features\"");
    ASSERT_NE(line, std::string::npos) << r.run.out;
    EXPECT_EQ(nlohmann::json::parse(r.run.out.substr(line))["result"], LAUNCHER_RUN_PLAY) << r.run.out;
}

}  // namespace
