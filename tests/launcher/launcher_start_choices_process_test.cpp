// The start choices as a player meets them: a first run saves a slot and
// records a replay; the next launcher lists both, and PLAY with the script's
// start:n resumes the state or plays the replay.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "kestravo_process.h"
#include "launcher_case.h"
#include "test_files.h"

namespace fs = std::filesystem;
using launcher_test::LauncherRun;
using launcher_test::run_launcher;
using startup_test::InstallTree;

namespace {

const fs::path kTitle = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.game.toml";

// Slot 3 saved through the debug port of a run that records a replay from
// power-on; the replay is written when the run quits.
void first_run(const InstallTree& tree, const fs::path& exe, const fs::path& cards) {
    const fs::path bios = startup_test::write_bios(tree.root, "bios.rom");
    kvtest::KestravoProcess k;
    k.start({exe.string(), "--headless", "--bios", bios.string(), "--disc", launcher_test::demo_cue().string(),
             "--game", kTitle.string(), "--memcard-dir", cards.string(), "--debug-port", std::to_string(k.port())},
            {"HOME=" + tree.root.string(), "PATH=/usr/bin:/bin", "PSX_REPLAY_RECORD_BOOT=1"}, tree.root,
            tree.root / "first.log");
    ASSERT_TRUE(k.reach_frame(30)) << kvtest::text_of(tree.root / "first.log");
    const nlohmann::json j = k.ask({{"cmd", "savestate"}, {"op", "save"}, {"slot", 3}});
    ASSERT_TRUE(j.value("ok", false)) << j.dump();
    bool saved = false;
    for (int i = 0; i < 600 && !saved; ++i) {
        saved = k.ask({{"cmd", "savestate_status"}}).value("generation", 0u) >= 1;
        k.reach_frame(k.ask({{"cmd", "frame"}}).value("frame", uint64_t(0)) + 1);
    }
    ASSERT_TRUE(saved) << kvtest::text_of(tree.root / "first.log");
    k.quit_and_reap();
}

// The program installed and its first run done, for each case.
class LauncherStartChoicesProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!launcher_test::xvfb_present()) GTEST_SKIP() << "xvfb-run is not installed";
        if (!fs::exists(kTitle)) GTEST_SKIP() << "the demo disc is built";
        first_run(tree, tree.install(tree.root / "app"), cards);
    }
    InstallTree tree;
    const fs::path cards = tree.root / "cards";
};

TEST_F(LauncherStartChoicesProcess, PlayResumesTheChosenStateOrReplay) {
    ASSERT_TRUE(fs::exists(cards / "bios" / "replays")) << kvtest::text_of(tree.root / "first.log");

    const std::vector<std::string> args = {"--game",       kTitle.string(),   "--memcard-dir",
                                           cards.string(), "--exit-at-frame", "60"};
    // start:0 is the newest state, slot 3 (states come before replays).
    LauncherRun r = run_launcher(tree, {.script = "wait:2;start:0;key:Return;wait:10", .args = args});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.out << r.run.err;
    EXPECT_NE(r.run.out.find("psxmorvek: PSX_LOAD_SLOT=3 staged"), std::string::npos) << r.run.out << r.run.err;
    EXPECT_EQ(r.run.out.find("replay_playing:"), std::string::npos) << r.run.out;

    // start:1 plays the replay recorded from power-on.
    r = run_launcher(tree, {.script = "wait:2;start:1;key:Return;wait:10", .args = args});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.out << r.run.err;
    EXPECT_NE(r.run.out.find("replay_playing: path=" + (cards / "bios" / "replays").string()), std::string::npos)
        << r.run.out << r.run.err;
    EXPECT_NE(r.run.out.find("power_on=1"), std::string::npos) << r.run.out;
    EXPECT_EQ(r.run.out.find("PSX_LOAD_SLOT="), std::string::npos) << r.run.out;

    // No choice: a plain start from the beginning.
    r = run_launcher(tree, {.script = "wait:2;key:Return;wait:10", .args = args});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.out << r.run.err;
    EXPECT_EQ(r.run.out.find("PSX_LOAD_SLOT="), std::string::npos) << r.run.out;
    EXPECT_EQ(r.run.out.find("replay_playing:"), std::string::npos) << r.run.out;
}

}  // namespace

namespace {

// With only a quick save (the slot the quick-save key writes; here slot 3's
// state under the quick slot's name), the Home page's "##start_from" combo
// under "Disc to boot" lists it first as "Quick save"; chosen there, PLAY
// loads it (PSX_LOAD_SLOT=quick).
TEST_F(LauncherStartChoicesProcess, AQuickSaveIsListedFirstAndPlayLoadsIt) {
    int states = 0;
    for (const auto& e : fs::recursive_directory_iterator(cards)) {
        const std::string name = e.path().filename().string();
        const size_t at = name.find("_slot03.pst");
        if (at == std::string::npos) continue;
        fs::rename(e.path(), e.path().parent_path() / (name.substr(0, at) + "_quick.pst"));
        ++states;
    }
    ASSERT_EQ(states, 1);
    for (const auto& e : fs::recursive_directory_iterator(cards))
        if (e.path().parent_path().filename() == "replays") fs::remove(e.path());
    const std::vector<std::string> args = {"--game",       kTitle.string(),   "--memcard-dir",
                                           cards.string(), "--exit-at-frame", "60"};
    const LauncherRun r =
        run_launcher(tree, {.script = "wait:3;shot:home.png;" + launcher_test::click_at("start_from_combo") +
                                      ";wait:3;shot:open.png;" + launcher_test::click_at("start_from_first") +
                                      ";wait:3;shot:chosen.png;key:Return;wait:10",
                            .args = args,
                            .shots = {"home.png", "open.png", "chosen.png"}});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_NE(r.run.out.find("psxmorvek: PSX_LOAD_SLOT=quick staged"), std::string::npos) << r.run.out << r.run.err;
}

// Hovering a state in the "##start_from" list shows its thumbnail, the
// picture the save wrote beside it, at its own size above its file.
TEST_F(LauncherStartChoicesProcess, AStatesTooltipShowsItsThumbnail) {
    fs::path thumb;
    for (const auto& e : fs::recursive_directory_iterator(cards))
        if (e.path().filename().string().find("_slot03.thumb") != std::string::npos) thumb = e.path();
    ASSERT_FALSE(thumb.empty()) << "the save wrote its thumbnail";
    const std::vector<std::string> args = {"--game", kTitle.string(), "--memcard-dir", cards.string()};
    const LauncherRun r =
        run_launcher(tree, {.script = "wait:3;" + launcher_test::click_at("start_from_combo") + ";wait:3;" +
                                      launcher_test::hover_at("start_from_first") + ";wait:3;shot:tip.png;quit",
                            .args = args,
                            .shots = {"tip.png"}});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    // The picture in the tooltip is the thumbnail's, pixel for pixel (its
    // 0xAARRGGBB words low byte first; the window's RGB).
    const std::string bytes = kvtest::text_of(thumb);
    ASSERT_GE(bytes.size(), 12u + 128 * 96 * 4);
    const uint32_t w = uint8_t(bytes[4]) | uint32_t(uint8_t(bytes[5])) << 8,
                   h = uint8_t(bytes[8]) | uint32_t(uint8_t(bytes[9])) << 8;
    const startup_test::Picture& shot = r.shots.at("tip.png");
    const launcher_test::Probe& at = launcher_test::probe("start_thumb");
    ASSERT_EQ(at.w, int(w));
    ASSERT_EQ(at.h, int(h));
    ASSERT_GE(shot.width, at.x + at.w);
    ASSERT_GE(shot.height, at.y + at.h);
    int differing = 0;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const char* px = bytes.data() + 12 + (y * w + x) * 4;
            const uint8_t* got = shot.at(at.x + int(x), at.y + int(y));
            for (int c = 0; c < 3; ++c)
                if (std::abs(int(got[c]) - int(uint8_t(px[2 - c]))) > 2) {
                    ++differing;
                    break;
                }
        }
    EXPECT_EQ(differing, 0) << "of " << w * h << " pixels";
}

}  // namespace
