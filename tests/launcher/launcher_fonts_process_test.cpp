// The launcher's fonts as the build installs them beside the program: every
// code point beyond Latin-1 that a string of the launcher or the in-game
// menus spells ("…", "—", "→", "⚡") has a glyph in the window's atlas; a
// tree without them falls back to ImGui's built-in font, which lacks them.
#include <gtest/gtest.h>

#include <string>

#include "launcher_case.h"

using namespace launcher_test;
using startup_test::InstallTree;
namespace fs = std::filesystem;

namespace {

TEST(LauncherFonts, TheInstalledFontsDrawEveryCodePointOfTheStrings) {
    NEED_XVFB();
    const fs::path fonts = fs::path(KV_KESTRAVO_BIN).parent_path() / "assets" / "fonts";
    ASSERT_TRUE(fs::exists(fonts / "LatoLatin-Regular.ttf")) << "the build installs the main font (fonts-lato)";
    for (const bool installed : {true, false}) {
        InstallTree tree;
        tree.install(tree.root / "app");
        if (installed) {
            fs::create_directories(tree.root / "app" / "assets");
            fs::copy(fonts, tree.root / "app" / "assets" / "fonts", fs::copy_options::recursive);
        }
        const LauncherRun r = run_launcher(tree, {.script = "wait:3;glyphs;quit"});
        EXPECT_EQ(r.run.exit_code, 0) << r.run.err;
        const size_t at = r.run.err.find("[dbg] glyphs: ");
        ASSERT_NE(at, std::string::npos) << r.run.err;
        const std::string line = r.run.err.substr(at, r.run.err.find('\n', at) - at);
        EXPECT_EQ(line.find(" 0 code points"), std::string::npos) << "the build collected the strings' code points";
        if (installed) {
            EXPECT_NE(line.find("missing: none"), std::string::npos) << line;
            EXPECT_EQ(r.run.err.find("the launcher fonts are not installed"), std::string::npos);
        } else {
            EXPECT_NE(line.find("U+2026"), std::string::npos) << "the built-in font has no ellipsis: " << line;
            EXPECT_NE(r.run.err.find("the launcher fonts are not installed; the built-in font is used"),
                      std::string::npos);
        }
    }
}

}  // namespace
