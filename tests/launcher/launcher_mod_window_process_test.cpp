// The mods as the launcher's window meets them, each run one process with
// its debug server: PLAY with a package whose derived disc takes a while to
// build draws "Preparing game" with the build's progress while the decoder
// runs (a stand-in that sleeps, then writes the changed disc), and either
// the game starts on the derived disc with its change in RAM, or Cancel
// stops the start with nothing of the plan in force or on disk. A second
// session of the same process starts from the host's own settings again,
// a texture pack that is not there keeps its feature's switch off, and a
// feature that needs the player's own files asks for each in turn.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../debug/demo_debug_run.h"
#include "../debug/derived_disc_fixture.h"
#include "launcher_case.h"
#include "xvfb_run.h"

using namespace launcher_test;
namespace fs = std::filesystem;

namespace {

// The launcher of a program of its own on `disc`, with the debug server on,
// driven by `script`; `prepare` fills the program's folder first.
struct LauncherGame {
    fs::path dir;
    kvtest::KestravoProcess proc;

    LauncherGame(const std::string& name, const fs::path& disc, const std::string& script,
                 const std::function<void(const fs::path&)>& prepare, const std::vector<std::string>& env = {}) {
        dir = fs::current_path() / name;
        fs::remove_all(dir);
        fs::create_directories(dir / "install");
        std::error_code ec;
        fs::create_hard_link(KV_KESTRAVO_BIN, dir / "install" / "kestravo", ec);
        if (ec) fs::copy_file(KV_KESTRAVO_BIN, dir / "install" / "kestravo");
        derived_disc::write_file(dir / "install" / "game.toml", derived_disc::kGame);
        prepare(dir / "install");
        const std::string build = KV_BINARY_DIR;
        std::vector<std::string> vars = {"HOME=" + dir.string(),  "PATH=/usr/bin:/bin",      "PSX_DEBUG_SERVER=1",
                                         "SDL_AUDIODRIVER=dummy", "LIBGL_ALWAYS_SOFTWARE=1", "LQV_SCRIPT=" + script};
        vars.insert(vars.end(), env.begin(), env.end());
        proc.start(kvtest::xvfb_run_args({"/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1280x1024x24",
                                          (dir / "install" / "kestravo").string(), "--launcher", "--bios",
                                          build + "/fixtures/bootrom.rom", "--disc", disc.string(), "--memcard-dir",
                                          (dir / "cards").string(), "--debug-port", std::to_string(proc.port())}),
                   vars, dir, dir / "run.log");
    }
    // The fixture's derived-disc package with `decoder` as its decoder.
    LauncherGame(const std::string& name, const derived_disc::DerivedFixture& f, const std::string& decoder,
                 const std::string& script)
        : LauncherGame(name, f.cue, script, f.package(decoder),
                       {"PSXMORVEK_XDELTA3=" + (fs::current_path() / name / "install" / "decoder.sh").string()}) {}
    ~LauncherGame() {
        proc.quit_and_reap();
        std::error_code ec;  // a program killed late may still be writing its heartbeat
        fs::remove_all(dir, ec);
    }
    std::string log() const { return kvtest::file_bytes(dir / "run.log"); }
};

}  // namespace

TEST(LauncherModPlay, PlayShowsThePreparationAndCancelStopsTheStart) {
    NEED_XVFB();
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const derived_disc::DerivedFixture f("launcher_progress_fixture");
    // The decoder's run is the time the cancel has to land in: a sanitized
    // launcher's frames and its shot take longer than the release build's
    // two seconds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const std::string decoding = "sleep 8";
#else
    const std::string decoding = "sleep 2";
#endif
    const std::string decoder = decoding + "\ncp '" + f.changed.string() + "' \"$7\"";
    const LauncherTheme th = psx_theme();
    const std::string shown = click_at("play_button") + ";wait:8;shot:preparing.png;";
    // Left alone, the build ends and the game runs on the derived disc.
    {
        LauncherGame g("launcher_progress_play", f, decoder, shown + "wait:600");
        ASSERT_TRUE(g.proc.reach_frame(40)) << g.log();
        char at[16];
        std::snprintf(at, sizeof at, "0x%08X", kvtest::demo_symbol("cluts.3") + 2);
        EXPECT_EQ(g.proc.ask({{"cmd", "read_ram"}, {"addr", at}, {"len", 2}}).value("hex", ""), "1f00") << g.log();
        const std::string log = g.log();
        EXPECT_NE(log.find("psxmorvek: applied mod plan "), std::string::npos) << log;
        EXPECT_NE(log.find("; mounting private mod cache "), std::string::npos) << log;
        const startup_test::Picture shot = startup_test::read_png(g.dir / "preparing.png");
        EXPECT_TRUE(probe_holds(shot, "commit_modal_title", th)) << log;
        EXPECT_TRUE(probe_holds(shot, "commit_modal_text", th)) << log;
    }
    // Cancel while the decoder runs: no session, the old plan and the saved
    // choices as they were, no derived disc or its temporary in the cache.
    {
        LauncherGame g("launcher_progress_cancel", f, decoder,
                       shown + click_at("commit_modal_cancel") + ";wait:20;shot:canceled.png;quit");
        const int status = g.proc.signal_and_reap(0, 6000);
        const std::string log = g.log();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << log;
        EXPECT_NE(log.find("[launcher] mod commit failed: Preparation canceled.\n"), std::string::npos) << log;
        EXPECT_EQ(log.find("applied mod plan"), std::string::npos) << log;
        EXPECT_EQ(log.find("disc mounted: "), std::string::npos) << log;
        EXPECT_EQ(kvtest::file_bytes(g.dir / "install" / "mods" / "state.toml"),
                  "format_version = 2\n\n[[package]]\nid = \"kv.derived\"\nenabled = true\n");
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(g.dir / "install" / "mods" / "cache", ec))
            ADD_FAILURE() << "left in the cache: " << e.path();
        EXPECT_TRUE(probe_holds(startup_test::read_png(g.dir / "preparing.png"), "commit_modal_title", th)) << log;
        EXPECT_FALSE(probe_holds(startup_test::read_png(g.dir / "canceled.png"), "commit_modal_title", th)) << log;
    }
}

namespace {

nlohmann::json menu(const kvtest::KestravoProcess& k, const char* op, int button = -1) {
    nlohmann::json req = {{"cmd", "runtime_menu"}, {"op", op}};
    if (button >= 0) req["button"] = button;
    return k.ask(req);
}

// The game menu's "Back to the launcher": into its Game section, up to the
// row, pressed twice.
void back_to_the_launcher(const kvtest::KestravoProcess& k) {
    ASSERT_EQ(menu(k, "open")["open"], true);
    for (int button : {2, 6}) menu(k, "input", button);
    for (int i = 0; i < 3; ++i) menu(k, "input", 2);
    menu(k, "input", 6);
    EXPECT_EQ(menu(k, "input", 6)["open"], false);
}

// Waits (on the log, bounded) until the program has started `n` sessions.
bool sessions_started(const LauncherGame& g, size_t n) {
    for (int i = 0; i < 3000; ++i) {
        if (kvtest::count_of(g.log(), "psxmorvek runtime: executing from PC") >= n) return true;
        usleep(20000);
    }
    return false;
}

}  // namespace

// Fast loading on for the first session; back in the launcher the player
// switches every feature off (or leaves it) and plays again: the second
// session says the mod's choice only when it is still on, and otherwise
// loads at the player's own speed.
TEST(LauncherModPlay, EachSessionStartsFromTheHostsOwnSettings) {
    NEED_XVFB();
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const fs::path bundled = fs::path(KV_KESTRAVO_BIN).parent_path() / "mods" / "bundled";
    const auto fast_loading = [&](const fs::path& install) {
        fs::create_directories(install / "mods" / "bundled");
        fs::copy(bundled / "psx.enhancement.fast-loading",
                 install / "mods" / "bundled" / "psx.enhancement.fast-loading", fs::copy_options::recursive);
        derived_disc::write_file(install / "mods" / "state.toml",
                                 "format_version = 2\n[[package]]\nid = \"psx.enhancement.fast-loading\"\n"
                                 "enabled = true\n[[feature]]\npackage_id = \"psx.enhancement.fast-loading\"\n"
                                 "id = \"fast-loading\"\nenabled = true\n[feature.values]\nmultiplier = \"8\"\n");
    };
    const std::string line = "psxmorvek: mod selected 8x load acceleration (0 release frames)\n";
    struct Case {
        const char* name;
        std::string between;  // the launcher's script between the sessions
        size_t lines;
        int turbo;
    } const cases[] = {
        {"launcher_sessions_kept", "", 2, 1},
        {"launcher_sessions_off", "view:mods;mods-tab:1;wait:10;" + click_at("mods_disable_all") + ";wait:10;", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LauncherGame g(c.name, demo_cue(),
                       click_at("play_button") + ";wait:5;" + c.between + "shot:between.png;" +
                           click_at("play_button") + ";wait:600",
                       fast_loading);
        ASSERT_TRUE(g.proc.reach_frame(30)) << g.log();
        EXPECT_EQ(g.proc.ask({{"cmd", "turbo_loads"}}).value("enabled", -1), 1) << g.log();
        back_to_the_launcher(g.proc);
        ASSERT_TRUE(sessions_started(g, 2)) << g.log();
        ASSERT_TRUE(g.proc.reach_frame(30)) << g.log();
        EXPECT_EQ(g.proc.ask({{"cmd", "turbo_loads"}}).value("enabled", -1), c.turbo) << g.log();
        EXPECT_EQ(kvtest::count_of(g.log(), line), c.lines) << g.log();
    }
}

// Switching on a texture pack's feature whose pack is not there: the Mods
// page shows the validator's message, the switch stays off and the saved
// choices are untouched.
TEST(LauncherModPlay, AMissingTexturePackKeepsItsSwitchOff) {
    NEED_XVFB();
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const std::string state = "format_version = 2\n";
    LauncherGame g("launcher_missing_pack", demo_cue(),
                   "view:mods;mods-tab:1;wait:10;shot:before.png;" + click_at("feature_1_switch") +
                       ";wait:10;shot:refused.png;quit",
                   [&](const fs::path& install) {
                       derived_disc::write_file(
                           install / "mods" / "installed" / "kv.pack" / "1.0.0" / "manifest.toml",
                           "format_version = 8\nid = \"kv.pack\"\nversion = \"1.0.0\"\nname = \"Pack\"\n"
                           "[[target]]\ngame_id = \"KESTRAVO-DEMO\"\n"
                           "[[feature]]\nid = \"hd\"\nname = \"HD\"\n"
                           "[[option]]\nfeature = \"hd\"\nid = \"replacements\"\nlabel = \"R\"\ntype = \"boolean\"\n"
                           "default = \"true\"\n"
                           "[[resource]]\nfeature = \"hd\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\n"
                           "texture_game_id = \"KESTRAVO-DEMO\"\n"
                           "[[plugin]]\nfeature = \"hd\"\nid = \"psx.hd-textures\"\n");
                       derived_disc::write_file(install / "mods" / "state.toml", state);
                   });
    const int status = g.proc.signal_and_reap(0, 6000);
    const std::string log = g.log();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << log;
    const startup_test::Picture before = startup_test::read_png(g.dir / "before.png"),
                                refused = startup_test::read_png(g.dir / "refused.png");
    const LauncherTheme th = psx_theme();
    EXPECT_FALSE(probe_holds(before, "mods_refusal", th)) << log;
    EXPECT_TRUE(probe_holds(refused, "mods_refusal", th)) << log;
    // No tick in the switch: none of its pixels in the accent's blue.
    const Probe& sw = probe("feature_1_switch_refused");
    ASSERT_GT(refused.width, sw.x + sw.w);
    int ticked = 0;
    for (int y = sw.y; y < sw.y + sw.h; ++y)
        for (int x = sw.x; x < sw.x + sw.w; ++x) ticked += refused.at(x, y)[2] > 200 ? 1 : 0;
    EXPECT_EQ(ticked, 0) << log;
    EXPECT_EQ(kvtest::file_bytes(g.dir / "install" / "mods" / "state.toml"), state);
}

// A RAM patch whose expected bytes the game's RAM does not hold is refused
// at the entry point; back in the launcher the Mods page's status line says
// which package, feature and address, as the start's line did.
TEST(LauncherModPlay, AGuardsRefusalIsTheModsStatusBackInTheLauncher) {
    NEED_XVFB();
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const std::string note =
        "kv.redfont/red: RAM patch not applied: 0x80012931 holds 7f, the package expects 7e (its disc patches and "
        "plug-ins stay on)";
    LauncherGame g("launcher_guard_note", demo_cue(),
                   "view:mods;mods-tab:1;wait:10;shot:before.png;" + click_at("play_button") +
                       ";wait:5;view:mods;mods-tab:1;wait:10;shot:back.png;quit",
                   [](const fs::path& install) {
                       std::string manifest = kvtest::file_bytes(fs::path(KV_SOURCE_DIR) / "examples" / "mods" /
                                                                 "kv.redfont" / "manifest.toml");
                       const size_t at = manifest.find("expected = \"ff7f ff7f ff7f\"");
                       ASSERT_NE(at, std::string::npos);
                       manifest.replace(at, 27, "expected = \"ff7f ff7e ff7f\"");
                       derived_disc::write_file(
                           install / "mods" / "installed" / "kv.redfont" / "1.0.0" / "manifest.toml", manifest);
                   });
    ASSERT_TRUE(g.proc.reach_frame(30)) << g.log();
    EXPECT_NE(g.log().find("psxmorvek: mod " + note + "\n"), std::string::npos) << g.log();
    back_to_the_launcher(g.proc);
    const int status = g.proc.signal_and_reap(0, 6000);
    const std::string log = g.log();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << log;
    EXPECT_EQ(kvtest::count_of(log, "[launcher] mods: " + note + "\n"), 1u) << log;
    const LauncherTheme th = psx_theme();
    EXPECT_FALSE(probe_holds(startup_test::read_png(g.dir / "before.png"), "mods_refusal", th)) << log;
    EXPECT_TRUE(probe_holds(startup_test::read_png(g.dir / "back.png"), "mods_refusal", th)) << log;
}

namespace {

// A package of the demo's whose feature needs two files from the player.
void install_voice_package(const fs::path& install) {
    derived_disc::write_file(install / "mods" / "installed" / "kv.voice" / "1.0.0" / "manifest.toml",
                             "format_version = 5\nid = \"kv.voice\"\nversion = \"1.0.0\"\nname = \"Voices\"\n"
                             "[[target]]\ngame_id = \"KESTRAVO-DEMO\"\n"
                             "[[feature]]\nid = \"voice\"\nname = \"Voice bank\"\n"
                             "[[resource]]\nfeature = \"voice\"\nid = \"bank\"\nlabel = \"Bank A\"\n"
                             "file_patterns = \"*.bin\"\nfile_description = \"Voice banks\"\nrequired = true\n"
                             "[[resource]]\nfeature = \"voice\"\nid = \"bank2\"\nlabel = \"Bank B\"\n"
                             "file_patterns = \"*.bin\"\nrequired = true\n");
    derived_disc::write_file(install / "mods" / "state.toml", "format_version = 2\n");
    derived_disc::write_file(install / "voices" / "a.bin", "bank a");
    derived_disc::write_file(install / "voices" / "b.bin", "bank b");
}

}  // namespace

// Switching on a feature that needs files from the player: the launcher asks
// for the first in its own browser at once, then for the next; each chosen
// file is kept in state.toml. Cancelling the second pick says which file is
// still to be chosen.
TEST(LauncherModPlay, AFeatureThatNeedsFilesAsksForEachInTurn) {
    NEED_XVFB();
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const fs::path voices = fs::current_path() / "launcher_voice_files" / "install" / "voices";
    LauncherGame g("launcher_voice_files", demo_cue(),
                   "view:mods;mods-tab:1;wait:10;shot:before.png;" + click_at("feature_1_switch") +
                       ";wait:10;shot:first.png;mods-pick:" + (voices / "a.bin").string() +
                       ";wait:10;shot:second.png;mods-cancel;wait:10;"
                       "shot:after.png;quit",
                   install_voice_package);
    const int status = g.proc.signal_and_reap(0, 6000);
    const std::string log = g.log();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << log;
    const LauncherTheme th = psx_theme();
    std::map<std::string, startup_test::Picture> shot;
    for (const char* n : {"before.png", "first.png", "second.png", "after.png"})
        shot[n] = startup_test::read_png(g.dir / n);
    EXPECT_FALSE(probe_holds(shot["before.png"], "picker_first_row", th)) << log;
    EXPECT_TRUE(probe_holds(shot["first.png"], "picker_modal", th)) << "the switch asks for the first file\n" << log;
    EXPECT_TRUE(probe_holds(shot["second.png"], "picker_modal", th)) << "the chosen first asks for the second";
    EXPECT_FALSE(probe_holds(shot["after.png"], "picker_first_row", th));
    EXPECT_TRUE(probe_holds(shot["after.png"], "mods_refusal", th)) << "the status says which file is missing";
    const std::string state = kvtest::file_bytes(g.dir / "install" / "mods" / "state.toml");
    EXPECT_NE(state.find("id = \"voice\"\nenabled = true\n"), std::string::npos) << state;
    EXPECT_NE(state.find("[feature.resources]\n\"bank\" = \"" + (voices / "a.bin").string() + "\"\n"),
              std::string::npos)
        << state;
    EXPECT_EQ(state.find("bank2"), std::string::npos) << state;
}
