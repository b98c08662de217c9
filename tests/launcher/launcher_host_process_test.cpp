// The launcher's Mods pages over a game that is not kestravo: the test host
// (launcher_test_host.cc) runs the launcher's window on a fixture's mod
// provider, so features with options, bindings, files and refusals that
// this title's own catalogue does not have are met as a player meets them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "launcher_case.h"
#include "morvek_launcher.h"
#include "test_files.h"

namespace fs = std::filesystem;
using namespace launcher_test;
using Json = nlohmann::json;

namespace {

// Display/HUD with four options (a switch, a choice, an integer, a binding
// that takes the wheel), Sound/Music which refuses to be switched, and
// Sound/Voices, off, with two required files.
const char kFixture[] = R"({"title": "Host Title", "image": "DISC",
 "packages": [{"id": "pkg.a", "name": "Package A",
   "options": [{"id": "fast", "label": "Fast intro", "kind": 0, "value": "false"},
               {"id": "mode", "label": "Mode", "kind": 1, "value": "a", "choices": [["a", "Alpha"], ["b", "Beta"]]}]}],
 "features": [
  {"package": "pkg.a", "id": "hud", "name": "HUD", "group": "Display", "enabled": true,
   "options": [{"id": "show", "label": "Show HUD", "kind": 0, "value": "true", "default": "true"},
               {"id": "style", "label": "Style", "kind": 1, "value": "plain",
                "choices": [["plain", "Plain"], ["bold", "Bold"]]},
               {"id": "size", "label": "Size", "kind": 2, "value": "3", "min": 1, "max": 9},
               {"id": "zoom", "label": "Zoom key", "kind": 4, "value": "key:20", "default": "key:20",
                "allow_wheel": true}]},
  {"package": "pkg.a", "id": "music", "name": "Music", "group": "Sound", "enabled": true,
   "refuse": "Music is needed by HUD."},
  {"package": "pkg.a", "id": "voices", "name": "Voices", "group": "Sound", "enabled": false,
   "resources": [{"id": "one", "label": "Voice one", "patterns": "*.bin"},
                 {"id": "two", "label": "Voice two", "patterns": "*.bin"}]},
  {"package": "pkg.a", "id": "art", "name": "Art", "group": "Textures", "enabled": true,
   "resources": [{"id": "sheet", "label": "Sheet", "required": false, "patterns": "*.png,*.PNG,*",
                  "kind": "file-or-directory"}]}]})";

struct HostRun {
    startup_test::RunResult run;
    Json state;  // the host's last line
    std::map<std::string, startup_test::Picture> shots;
    const Json& feature(const std::string& id) const {
        for (const Json& f : state.at("features"))
            if (f.at("id") == id) return f;
        throw std::runtime_error("no feature " + id);
    }
};

HostRun run_host(const startup_test::InstallTree& tree, const std::string& script,
                 const std::vector<std::string>& shots = {}, const std::string& host_fields = "",
                 const std::string& view = "view:mods;mods-tab:1;") {
    const fs::path disc = tree.root / "disc.iso", fixture = tree.root / "fixture.json";
    kvtest::put_text(disc, "disc");
    std::string text = kFixture;
    text.replace(text.find("DISC"), 4, disc.string());
    if (!host_fields.empty()) text.insert(text.rfind('}'), ", \"host_fields\": " + host_fields);
    kvtest::put_text(fixture, text);
    fs::create_directories(tree.root / "home");
    HostRun r;
    r.run = startup_test::run_program("/usr/bin/xvfb-run",
                                      {"-a", "-s", "-screen 0 1280x1024x24", KV_LAUNCHER_HOST_BIN, fixture.string()},
                                      {{"HOME", (tree.root / "home").string()},
                                       {"SDL_AUDIODRIVER", "dummy"},
                                       {"LIBGL_ALWAYS_SOFTWARE", "1"},
                                       {"PATH", "/usr/bin:/bin"},
                                       {"LQV_SCRIPT", view + "wait:3;" + script}},
                                      tree.root);
    const std::string& out = r.run.out;
    const size_t last = out.rfind('{', out.rfind("\"features\""));
    if (last != std::string::npos) r.state = Json::parse(out.substr(last), nullptr, false);
    for (const std::string& s : shots) r.shots[s] = startup_test::read_png(tree.root / s);
    return r;
}

// The feature's options are the Settings page's widgets: a switch, and a
// binding whose slots take a key, a mouse button and a wheel turn while
// Escape leaves a slot as it was.
TEST(LauncherHostProcess, FeatureOptionsTakeKeysButtonsAndTheWheel) {
    NEED_XVFB();
    const startup_test::InstallTree tree;
    const HostRun r =
        run_host(tree, "mod-select:0;wait:2;" + click_at("option_1_switch") + ";wait:2;" + click_at("binding_slot_2") +
                           ";wait:2;key:escape;wait:2;" + click_at("binding_slot_2") + ";wait:2;key:w;wait:2;" +
                           click_at("binding_slot_3") + ";wait:2;mouse:3;wait:2;" + click_at("binding_slot_1") +
                           ";wait:2;wheel:down;wait:2;quit");
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    ASSERT_TRUE(r.state.is_object()) << r.run.out;
    const Json& options = r.feature("hud").at("options");
    EXPECT_EQ(options.at("show"), "false");
    EXPECT_EQ(options.at("zoom"), "wheel:down,key:26,mouse:3");
    EXPECT_EQ(options.at("style"), "plain");
    EXPECT_EQ(options.at("size"), "3");
    // Escape stored nothing: the key came in the second capture.
    EXPECT_EQ(r.run.err.find("[host] option hud.zoom = key:20,none"), std::string::npos) << r.run.err;
    EXPECT_NE(r.run.err.find("[host] option hud.zoom = key:20,key:26\n"), std::string::npos) << r.run.err;
}

// "Disable all" with one feature that refuses: what was switched off is on
// again, and the status line gives the provider's reason.
TEST(LauncherHostProcess, DisableAllIsAllOrNothing) {
    NEED_XVFB();
    const startup_test::InstallTree tree;
    const HostRun r = run_host(tree, click_at("features_disable_all") + ";wait:3;shot:s.png;quit", {"s.png"});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    ASSERT_TRUE(r.state.is_object()) << r.run.out;
    EXPECT_TRUE(r.feature("hud").at("enabled"));
    EXPECT_TRUE(r.feature("music").at("enabled"));
    EXPECT_FALSE(r.feature("voices").at("enabled"));
    const std::string& err = r.run.err;
    const size_t off = err.find("[host] feature hud = off"), on = err.find("[host] feature hud = on");
    EXPECT_NE(off, std::string::npos) << err;
    EXPECT_NE(on, std::string::npos) << "the switch was undone";
    EXPECT_LT(off, on);
    EXPECT_TRUE(probe_holds(r.shots.at("s.png"), "features_status", psx_theme())) << "the refusal in warn";
}

// Switching on a feature with two missing files asks for each in turn in
// the built-in browser; Cancel on the first stops the chain.
TEST(LauncherHostProcess, MissingFilesAreAskedForInTurn) {
    NEED_XVFB();
    struct Row {
        const char* name;
        bool cancel_first;
    } rows[] = {{"both chosen", false}, {"the first cancelled", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const startup_test::InstallTree tree;
        const fs::path one = tree.root / "voice_one.bin", two = tree.root / "voice_two.bin";
        kvtest::put_text(one, "1");
        kvtest::put_text(two, "2");
        const std::string first = row.cancel_first ? "mods-cancel" : "mods-pick:" + one.string();
        const HostRun r =
            run_host(tree,
                     click_at("feature_3_switch") + ";wait:3;shot:a.png;" + first + ";wait:3;shot:b.png;" +
                         (row.cancel_first ? "" : "mods-pick:" + two.string() + ";wait:3;") + "shot:c.png;quit",
                     {"a.png", "b.png", "c.png"});
        ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
        ASSERT_TRUE(r.state.is_object()) << r.run.out;
        const Json& files = r.feature("voices").at("files");
        EXPECT_TRUE(r.feature("voices").at("enabled"));
        const LauncherTheme th = psx_theme();
        EXPECT_TRUE(probe_holds(r.shots.at("a.png"), "picker_use_file", th)) << "the first file is asked for";
        EXPECT_EQ(probe_holds(r.shots.at("b.png"), "picker_use_file", th), !row.cancel_first)
            << "the second is asked for only after the first";
        EXPECT_FALSE(probe_holds(r.shots.at("c.png"), "picker_use_file", th));
        EXPECT_EQ(files.at("one"), row.cancel_first ? "" : one.string());
        EXPECT_EQ(files.at("two"), row.cancel_first ? "" : two.string());
    }
}

// A resource that takes a file or a folder has a button for each, and the
// browser asks for the kind the button names.
TEST(LauncherHostProcess, AFileOrFolderResourceTakesEither) {
    NEED_XVFB();
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "a folder" : "a file");
        const startup_test::InstallTree tree;
        const fs::path sheet = folder ? tree.root / "sheets" : tree.root / "sheet.png";
        if (folder) fs::create_directories(sheet);
        else kvtest::put_text(sheet, "png");
        const HostRun r = run_host(tree, "mod-select:3;wait:3;" +
                                             click_at(folder ? "resource_select_folder" : "resource_select_file") +
                                             ";wait:3;" + "mods-pick:" + sheet.string() + ";wait:3;quit");
        ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
        ASSERT_TRUE(r.state.is_object()) << r.run.out;
        EXPECT_EQ(r.feature("art").at("files").at("sheet"), sheet.string()) << r.run.err;
    }
}

// A host program's own System controls replace the BIOS row: a folder
// chosen in the built-in browser goes back to the host, whose answer (the
// image found there) is what PLAY starts.
TEST(LauncherHostProcess, TheHostsSystemFieldsReachTheHost) {
    NEED_XVFB();
    const startup_test::InstallTree tree;
    const fs::path games = tree.root / "games", other = tree.root / "games" / "other.iso";
    kvtest::put_text(other, "disc");
    const HostRun r = run_host(
        tree, click_at("host_choose_folder") + ";wait:3;card:pick:" + games.string() + ";wait:3;key:Return;wait:5", {},
        R"([{"label": "Game folder", "value": "/"}], "host_image": "other.iso")", "view:settings;");
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    ASSERT_TRUE(r.state.is_object()) << r.run.out;
    EXPECT_NE(r.run.err.find("[host] field 0 = " + games.string() + "\n"), std::string::npos) << r.run.err;
    EXPECT_EQ(r.state.at("result"), LAUNCHER_RUN_PLAY);
    EXPECT_EQ(r.state.at("image"), other.string()) << "the host's answer became the image PLAY started";
}

// A package's own options use the same widgets, through the package's slots.
TEST(LauncherHostProcess, PackageOptionsUseTheOptionWidgets) {
    NEED_XVFB();
    const startup_test::InstallTree tree;
    const HostRun r = run_host(tree,
                               click_at("package_option_1") + ";wait:2;" + click_at("package_option_2") + ";wait:2;" +
                                   click_at("package_choice_2") + ";wait:2;quit",
                               {}, "", "view:mods;mods-tab:0;");
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_NE(r.run.err.find("[host] package option pkg.a.fast = true\n"), std::string::npos) << r.run.err;
    EXPECT_NE(r.run.err.find("[host] package option pkg.a.mode = b\n"), std::string::npos) << r.run.err;
}

}  // namespace
