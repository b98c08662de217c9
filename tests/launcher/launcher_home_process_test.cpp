// The Home page as a player meets it: Browse For Disc opens the built-in
// browser and the chosen disc is what the game then boots; New makes a card
// only where nothing is, and the game runs on it; the dashboard's second
// column from 820 pixels; a huge folder stays usable.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher_case.h"
#include "test_files.h"

namespace fs = std::filesystem;
using namespace launcher_test;
using startup_test::InstallTree;

namespace {

// Whether some pixel of the probe's box is drawn in `colour` (text in it).
::testing::AssertionResult drawn_in_colour(const startup_test::Picture& pic, const std::string& name,
                                           const float* colour) {
    // Each pixel's distance is its largest difference over the three channels, and the box passes
    // when its nearest pixel is within 24 of the colour. A channel of 0.5 becomes 127, so a pixel
    // value of 150 is 23 away and still matches.
    const Probe& p = probe(name);
    // 1000 lies above the largest possible difference of 255, so a box wholly beyond the picture's
    // right or bottom edge reads no pixel and fails.
    int best = 1000;
    for (int y = p.y; y < p.y + p.h && y < pic.height; ++y)
        for (int x = p.x; x < p.x + p.w && x < pic.width; ++x) {
            int d = 0;
            for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(pic.at(x, y)[c]) - int(colour[c] * 255.0f)));
            best = std::min(best, d);
        }
    // One near pixel is enough, as text covers only part of its box; the margin allows for blended
    // edges.
    if (best <= 24) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << name << ": nearest pixel is " << best << " away";
}

// This is only the script text of a click. The picture is taken by a separate shot step, which
// must come after it.
std::string shot_of_click(const std::string& probe_name) { return click_at(probe_name); }

// The run starts without a disc and with the demo cue's path in its environment. The three
// pictures show the page before, during and after the pick; Return then starts the game, which
// ends itself at frame 60.
TEST(LauncherHomeProcess, BrowseForDiscChoosesTheDiscTheGameBoots) {
    NEED_XVFB();
    InstallTree tree;
    const fs::path cue = demo_cue();
    // The waits let each window state settle before the next shot or click. The last one outlasts
    // the boot, since --exit-at-frame and not the script ends this run.
    const LauncherRun r =
        run_launcher(tree, {.script = "wait:3;shot:before.png;" + shot_of_click("browse_disc") + ";wait:2;shot:p.png;" +
                                      click_at("picker_confirm") + ";wait:3;shot:h.png;key:Return;wait:20",
                            .env = {{"MORVEK_DISC_HINT", cue.string()}},
                            .args = {"--exit-at-frame", "60"},
                            .disc = false,
                            .shots = {"before.png", "p.png", "h.png"}});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    const LauncherTheme th = psx_theme();
    // The first picture is the control: without it, a heading that is in the good colour from the
    // start would pass the check made after the pick.
    const auto& before = r.shots.at("before.png");
    EXPECT_TRUE(probe_holds(before, "browse_disc", th));
    EXPECT_FALSE(drawn_in_colour(before, "verdict_heading", th.good)) << "no disc yet";
    EXPECT_FALSE(probe_holds(before, "picker_modal", th));
    const auto& p = r.shots.at("p.png");
    for (const char* name : {"picker_modal", "picker_first_row", "picker_name_field", "picker_confirm"})
        EXPECT_TRUE(probe_holds(p, name, th)) << name;
    const auto& h = r.shots.at("h.png");
    EXPECT_FALSE(probe_holds(h, "picker_modal", th)) << "the browser closed";
    EXPECT_TRUE(drawn_in_colour(h, "verdict_heading", th.good));
    EXPECT_TRUE(probe_holds(h, "play_button", th)) << "PLAY is enabled";
    // The game ran on the chosen disc, and it is remembered beside the program.
    EXPECT_NE(r.run.out.find("disc mounted: "), std::string::npos) << r.run.out;
    // The file is read after the program has ended, so this checks what a later start would find.
    const std::string remembered = kvtest::text_of(tree.root / "app" / "disc.cfg");
    EXPECT_NE(remembered.find("kestravo_demo.cue"), std::string::npos) << remembered;
}

// Both cases type a name into the same picker. Only the existing name needs a second press, and
// only the new name may yield a fresh file and a log line.
TEST(LauncherHomeProcess, NewCardIsMadeOnlyWhereNothingIsAndTheGameUsesIt) {
    NEED_XVFB();
    struct Case {
        const char* name;
        bool existing;
    };
    for (const Case c : {Case{"new.mcd", false}, Case{"old.mcd", true}}) {
        // A tree for each case keeps the first case's settings and cards out of the second.
        InstallTree tree;
        const fs::path cards = tree.root / "cards";
        fs::create_directories(cards);
        std::string old_bytes;
        if (c.existing) {
            // This is a full-size card image of 1024 frames of 128 bytes, so byte 128 opens the
            // first frame after the header. Both replacements swap equal lengths, which keeps the
            // size at 131072.
            old_bytes = std::string(131072, '\0');
            old_bytes.replace(0, 2, "MC");
            old_bytes.replace(128, 1, "\x51");  // a directory frame in use
            kvtest::put_text(cards / c.name, old_bytes);
        }
        // The click text is built once because the Overwrite press lands on the same place as the
        // first confirm.
        const std::string confirm = click_at("picker_confirm");
        // An existing name asks first: the second press is Overwrite.
        const std::string script = "wait:3;" + click_at("card1_new") + ";wait:2;text:" + c.name +
                                   ";wait:2;shot:p.png;" + confirm + ";wait:2;" +
                                   (c.existing ? confirm + ";wait:2;" : "") + "shot:h.png;key:Return;wait:20";
        const LauncherRun r = run_launcher(tree, {.script = script,
                                                  .args = {"--memcard-dir", cards.string(), "--exit-at-frame", "60"},
                                                  .shots = {"p.png", "h.png"}});
        EXPECT_EQ(r.run.exit_code, 0) << c.name << r.run.err;
        const LauncherTheme th = psx_theme();
        EXPECT_TRUE(probe_holds(r.shots.at("p.png"), "picker_modal", th)) << c.name;
        EXPECT_TRUE(probe_holds(r.shots.at("p.png"), "picker_name_field", th)) << c.name;
        // The picker must be closed in both cases, so the second press on an existing name also
        // ends the dialogue.
        EXPECT_FALSE(probe_holds(r.shots.at("h.png"), "picker_modal", th)) << c.name;
        EXPECT_TRUE(probe_holds(r.shots.at("h.png"), "card1_tab", th)) << c.name;
        const std::string bytes = kvtest::text_of(cards / c.name);
        if (c.existing) {
            // The comparison comes after 60 frames of the game as well, so neither the launcher
            // nor the game may have written to the card.
            EXPECT_EQ(bytes, old_bytes) << "an existing card is left byte for byte";
            EXPECT_EQ(r.run.err.find("[launcher] new memory card"), std::string::npos) << r.run.err;
        } else {
            // A wrong size ends the whole test here, before the content checks and before the
            // old.mcd case has run.
            ASSERT_EQ(bytes.size(), 131072u);
            EXPECT_EQ(bytes.substr(0, 2), "MC");
            EXPECT_NE(r.run.err.find("[launcher] new memory card in slot 1: " + (cards / c.name).string()),
                      std::string::npos)
                << r.run.err;
            // The game ran with it in slot 1: settings.toml names it.
            const std::string settings = kvtest::text_of(tree.root / "app" / "settings.toml");
            EXPECT_NE(settings.find(c.name), std::string::npos) << settings;
        }
    }
}

// Both widths are taken in one run at the same height, so the width alone accounts for the
// difference. The script ends with quit because no game is started.
TEST(LauncherHomeProcess, TheRightColumnAppearsFrom820Pixels) {
    NEED_XVFB();
    InstallTree tree;
    const LauncherRun r =
        run_launcher(tree, {.script = "size:819x880;wait:3;shot:narrow.png;size:820x880;wait:3;shot:wide.png;quit",
                            .shots = {"narrow.png", "wide.png"}});
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    const LauncherTheme th = psx_theme();
    EXPECT_FALSE(probe_holds(r.shots.at("narrow.png"), "dash_right_column", th));
    EXPECT_TRUE(probe_holds(r.shots.at("wide.png"), "dash_right_column", th));
}

// The files are empty, so the list has to show them by name without needing valid card contents. A
// first row in the picture taken three seconds after the click shows that the list has been filled
// by then.
TEST(LauncherHomeProcess, AFolderOfTenThousandFilesOpensAndEscapeCloses) {
    NEED_XVFB();
    InstallTree tree;
    const fs::path big = tree.root / "big";
    fs::create_directories(big);
    for (int i = 0; i < 10000; ++i) kvtest::put_text(big / ("save" + std::to_string(i) + ".mcd"), "");
    const LauncherRun r = run_launcher(
        tree, {.script = "wait:3;" + click_at("card1_new") + ";wait:3;shot:p.png;key:Escape;wait:3;shot:h.png;quit",
               .args = {"--memcard-dir", big.string()},
               .shots = {"p.png", "h.png"}});
    // A clean exit after Escape also shows that the program still took the quit step with the big
    // folder behind it.
    EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
    const LauncherTheme th = psx_theme();
    EXPECT_TRUE(probe_holds(r.shots.at("p.png"), "picker_modal", th));
    EXPECT_TRUE(probe_holds(r.shots.at("p.png"), "picker_first_row", th));
    EXPECT_FALSE(probe_holds(r.shots.at("h.png"), "picker_modal", th)) << "Escape cancels the pick";
}

}  // namespace
