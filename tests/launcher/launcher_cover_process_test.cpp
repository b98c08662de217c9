// The game panel's cover as a player meets it: a disc whose serial names a
// folder of pictures beside the program shows its front, the arrow steps to
// the back, and with no cover source named no download button is drawn.
#include <gtest/gtest.h>
#include <sys/stat.h>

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

// The demo disc in a tree laid out as the build's (the program, its fonts and
// the artwork the build draws): the checklist shows the serial its boot file
// names, verified, and no region (its prefix is none of the console's), the
// status row says the same, and the panel shows the built cover.
TEST(LauncherCoverProcess, TheDemoDiscShowsItsSerialAndTheCoverTheBuildDraws) {
    NEED_XVFB();
    const fs::path built = fs::path(KV_KESTRAVO_BIN).parent_path();
    ASSERT_TRUE(fs::is_regular_file(built / "artwork" / "KSTV-00001" / "front.tga"));
    InstallTree tree;
    tree.install(tree.root / "app");
    for (const char* folder : {"artwork", "assets"})
        fs::copy(built / folder, tree.root / "app" / folder, fs::copy_options::recursive);
    const LauncherRun r = run_launcher(tree, {.script = "wait:4;shot:home.png;quit", .shots = {"home.png"}});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    const LauncherTheme th = psx_theme();
    const startup_test::Picture& home = r.shots.at("home.png");
    EXPECT_TRUE(probe_holds(home, "boxart_center", th)) << r.run.err;
    auto marked = [&](const char* name, const float* colour) {
        const Probe& p = probe(name);
        return pixels_near(home, colour, p.x, p.y, p.x + p.w, p.y + p.h) > 0;
    };
    EXPECT_TRUE(probe_holds(home, "disc_serial_value", th));
    EXPECT_TRUE(marked("disc_serial_mark", th.good)) << "the serial is the expected one";
    EXPECT_TRUE(marked("disc_region_mark", th.warn)) << "no region";
    EXPECT_FALSE(marked("disc_region_mark", th.good));
    EXPECT_TRUE(probe_holds(home, "disc_region_dash", th));
    EXPECT_FALSE(probe_holds(home, "disc_region_above_dash", th)) << "a dash, not a region's letters or \"?\"";
    const std::string report = startup_test::read_text(tree.root / "psx_last_run_report.json");
    EXPECT_NE(report.find("\"disc\": \"verdict=ok serial=KSTV-00001 expected=KSTV_000.01 tracks="), std::string::npos)
        << report;
}

// Hostile pictures in the artwork folder: each is refused with a line naming
// it and why, before anything past its limits is decoded, and the launcher
// runs on. The crafted files are the decoder's fuzz regressions (a byte of
// the fuzzer's own cut: one of them is a sound picture once the decoder's
// faults are guarded, and is shown), headers claiming 100000 x 100000 and
// 8192 x 8192, a 4096 x 4096 picture whose data stream inflates far past its
// size, a JPEG behind fill bytes named as a TGA, and a FIFO that a reader
// would wait on forever.
TEST(LauncherCoverProcess, HostilePicturesInTheArtworkFolderAreRefusedWithALineEach) {
    NEED_XVFB();
    InstallTree tree;
    tree.install(tree.root / "app");
    const fs::path folder = tree.root / "app" / "artwork" / "ABCD-12345";
    std::vector<std::pair<std::string, std::string>> cases;  // file, reason
    int n = 0;
    for (const fs::directory_entry& e :
         fs::directory_iterator(fs::path(KV_SOURCE_DIR) / "tests" / "fuzz_regressions" / "texture_image")) {
        const std::string text = startup_test::read_text(e.path());
        ASSERT_FALSE(text.empty());
        const std::vector<uint8_t> bytes(text.begin() + 1, text.end());
        // Named by their signature so the scan takes them.
        const bool png = bytes.size() > 1 && bytes[0] == 0x89;
        const std::string name = "regression" + std::to_string(n++) + (png ? ".png" : ".jpg");
        texfiles::write_file(folder / name, bytes);
        cases.push_back({name, "?"});
    }
    ASSERT_EQ(n, 7);
    texfiles::write_file(folder / "huge.png", texfiles::png_header(100000, 100000));
    cases.push_back({"huge.png", "malformed PNG header"});  // the library's own 1 GiB limit
    texfiles::write_file(folder / "large.png", texfiles::png_header(8192, 8192));
    cases.push_back({"large.png", "8192x8192 pixels, more than the 16777216-pixel limit"});
    texfiles::write_file(folder / "bomb.png", texfiles::inflating_png(4096, 4096, size_t(512) << 20));
    ASSERT_LT(fs::file_size(folder / "bomb.png"), uintmax_t(2) << 20);
    cases.push_back({"bomb.png", "malformed PNG data (or more memory than 4096x4096 pixels take)"});
    // Fill bytes before a JPEG's start marker, then a Huffman table of more
    // than 256 codes: the JPEG reader skips the fill, so this is no TGA.
    {
        const std::string text =
            startup_test::read_text(fs::path(KV_SOURCE_DIR) / "tests" / "fuzz_regressions" / "launcher_picture" /
                                    "crash-7ed3137b919205f80ca6be2418bed7242e6d9f54");
        ASSERT_FALSE(text.empty());
        texfiles::write_file(folder / "fill.tga", std::vector<uint8_t>(text.begin() + 1, text.end()));
        cases.push_back({"fill.tga", "not a picture of a format read here"});
    }
    ASSERT_EQ(mkfifo((folder / "fifo.jpg").c_str(), 0600), 0);
    cases.push_back({"fifo.jpg", "not a regular file"});
    const fs::path disc =
        startup_test::write_program_disc(tree.root, "abcd.iso", startup_test::frames_program(5), "ABCD_123.45");
    const LauncherRun r =
        run_launcher(tree, {.script = "wait:4;quit", .args = {"--disc", disc.string()}, .disc = false});
    ASSERT_EQ(r.run.exit_code, 0) << r.run.err;
    for (const auto& [name, reason] : cases) {
        SCOPED_TRACE(name);
        const std::string head = "kestravo: refused " + (folder / name).string() + ": launcher picture, ";
        const size_t at = r.run.err.find(head);
        if (reason == "?" && at == std::string::npos) continue;  // a regression that decodes
        ASSERT_NE(at, std::string::npos) << r.run.err;
        EXPECT_EQ(r.run.err.find(head, at + 1), std::string::npos) << "one line a picture";
        if (reason != "?") {
            const size_t end = r.run.err.find('\n', at);
            EXPECT_EQ(r.run.err.substr(at + head.size(), end - at - head.size()), reason);
        }
    }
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
