// The player's settings.toml through the program itself: each case writes a
// settings file beside an installed `kestravo`, runs the demo disc headless
// for a few frames and reads what the process said and left behind.
#include <gtest/gtest.h>

#include <functional>

#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

struct Case {
    const char* name;
    std::string settings;  // settings.toml as the player wrote it
    std::vector<std::string> out_has, err_has, out_lacks;
    bool file_kept = true;  // settings.toml is byte-identical after the run
};

const std::vector<Case>& cases() {
    static const std::vector<Case> k = {
        {"window_and_pacing",
         "# my own notes\n[video]\nfullscreen = 2\nvsync = \"off\"\nlow_latency_input = false\n",
         {"player settings in effect: video.low_latency_input=false video.fullscreen=2 video.vsync=0"}},
        {"hotkey_pads_and_fast_forward_mode",
         "[hotkeys]\nrewind_pad = 5\nsave_state_menu_pad = 0\nfast_forward_pad = 1003\n"
         "fast_forward_toggle_pad = 7\nfast_forward_mode = \"toggle\"\n",
         {"hotkeys.rewind_pad=5 hotkeys.save_state_menu_pad=0 hotkeys.fast_forward_pad=1003 "
          "hotkeys.fast_forward_toggle_pad=7 hotkeys.fast_forward_mode=toggle"}},
        {"look_requests_reach_the_session",
         "[video]\ncrt_filter = \"crt\"\ntexture_filtering = \"bilinear\"\n[audio]\nspu_hq = true\n",
         {"video.crt_filter=crt", "video.texture_filtering=bilinear", "audio.spu_hq=true",
          "psxmorvek: player settings: CRT filter Image filtering Enhanced audio\n"}},
        {"internal_resolution_is_requested",
         "[video]\ninternal_resolution = \"2x\"\n",
         {"video.internal_resolution=2x"},
         {},
         {"psxmorvek: player settings: "}},
        {"wide_aspect_is_clamped", "[video]\naspect_ratio = \"16:9\"\n",
         {"clamping display aspect 16:9 -> 4:3"}},
        {"multitap_says_it_has_no_adapter", "[controller]\nmultitap = true\n",
         {"multitap has no effect: this build has no multitap adapter; 1 pad(s) are connected"}},
        {"jogcon_force_feedback", "[controller]\njogcon_force_feedback = true\n",
         {"controller.jogcon_force_feedback=1"}},
        {"comments_and_unknown_keys_survive",
         "# hand-written\n[video]   # trailing\nvsync = \"on\"  # keep\n\n[mystery]\nwhat = 'ever'\n",
         {"video.vsync=1"}},
        {"nothing_set_prints_nothing", "", {}, {}, {"player settings"}},
    };
    return k;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

struct DemoRun {
    InstallTree tree;
    fs::path install, exe;
    DemoRun() {
        install = tree.shared / "install";
        exe = tree.install(install);
    }
    RunResult run() const {
        const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
        const fs::path disc = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
        const std::map<std::string, std::string> env = {{"HOME", (tree.root / "home").string()},
                                                        {"PATH", "/usr/bin:/bin"}};
        return run_program(exe,
                           {"--headless", "--bios", rom.string(), "--disc", disc.string(), "--memcard-dir",
                            (tree.root / "cards").string(), "--exit-at-frame", "3"},
                           env, tree.root);
    }
};

class PlayerSettingsProcess : public ::testing::TestWithParam<Case> {};

TEST_P(PlayerSettingsProcess, TheSettingReachesTheRun) {
    const Case& c = GetParam();
    DemoRun d;
    const fs::path file = d.install / "settings.toml";
    if (!c.settings.empty()) write_text(file, c.settings);
    const RunResult r = d.run();
    const std::string log = "stdout:\n" + r.out + "\nstderr:\n" + r.err;
    EXPECT_EQ(r.exit_code, 0) << log;
    for (const std::string& s : c.out_has) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << log;
    for (const std::string& s : c.err_has) EXPECT_NE(r.err.find(s), std::string::npos) << s << "\n" << log;
    for (const std::string& s : c.out_lacks) EXPECT_EQ(r.out.find(s), std::string::npos) << s << "\n" << log;
    if (c.settings.empty()) EXPECT_FALSE(fs::exists(file)) << "a run that saves nothing writes no file";
    else if (c.file_kept) EXPECT_EQ(read_text(file), c.settings) << "the player's file is left as written";
}

INSTANTIATE_TEST_SUITE_P(Table, PlayerSettingsProcess, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
