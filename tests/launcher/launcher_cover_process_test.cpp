// The game panel's cover as a player meets it: a disc whose serial names a
// folder of pictures beside the program shows its front, the arrow steps to
// the back, and with no cover source named no download button is drawn.
#include <gtest/gtest.h>

#include "launcher_case.h"
#include "texture_files.h"

using namespace launcher_test;
using startup_test::InstallTree;

namespace {

namespace fs = std::filesystem;

// A w x h TGA (uncompressed, 24 bits) of one colour.
std::vector<uint8_t> solid_tga(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> t(18, 0);
    t[2] = 2;
    t[12] = uint8_t(w), t[13] = uint8_t(w >> 8), t[14] = uint8_t(h), t[15] = uint8_t(h >> 8), t[16] = 24;
    for (int i = 0; i < w * h; ++i) t.insert(t.end(), {b, g, r});
    return t;
}

void write_artwork(const fs::path& folder) {
    texfiles::write_file(folder / "front.jpg", texfiles::jpeg(texfiles::solid(96, 128, 0, 200, 0, 255), 96, 128));
    texfiles::write_file(folder / "Back.PNG", texfiles::png(texfiles::solid(96, 128, 0, 0, 220, 255), 96, 128));
    texfiles::write_file(folder / "disc.tga", solid_tga(96, 96, 220, 0, 220));
}

TEST(LauncherCoverProcess, TheDiscsArtworkFolderShowsItsFrontAndTheArrowStepsToTheBack) {
    NEED_XVFB();
    InstallTree tree;
    tree.install(tree.root / "app");
    write_artwork(tree.root / "app" / "artwork" / "ABCD-12345");
    const fs::path disc =
        startup_test::write_program_disc(tree.root, "abcd.iso", startup_test::frames_program(5), "ABCD_123.45");
    const LauncherRun r =
        run_launcher(tree, {.script = "wait:4;shot:front.png;" + click_at("cover_next") + ";wait:3;shot:back.png;quit",
                            .args = {"--disc", disc.string()},
                            .disc = false,
                            .shots = {"front.png", "back.png"}});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const LauncherTheme th = psx_theme();
    EXPECT_TRUE(probe_holds(r.shots.at("front.png"), "boxart_center", th)) << r.run.err;
    EXPECT_TRUE(probe_holds(r.shots.at("front.png"), "cover_next", th));
    EXPECT_TRUE(probe_holds(r.shots.at("front.png"), "cover_fetch", th)) << "no source, no button";
    EXPECT_TRUE(probe_holds(r.shots.at("back.png"), "boxart_center_back", th));
}

}  // namespace

namespace {

// The save row's import reaches the model, which keeps quiet: this title
// names no native save.
TEST(LauncherExtrasProcess, ImportingASaveIsSilentWithoutANativeSave) {
    NEED_XVFB();
    InstallTree tree;
    startup_test::write_text(tree.root / "some.srm", "save bytes");
    const LauncherRun r =
        run_launcher(tree, {.script = "wait:2;import-save:" + (tree.root / "some.srm").string() + ";wait:2;quit"});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    EXPECT_EQ(r.run.err.find("unknown command"), std::string::npos) << r.run.err;
    EXPECT_EQ(r.run.err.find("[launcher:save-import]"), std::string::npos) << r.run.err;
}

}  // namespace
