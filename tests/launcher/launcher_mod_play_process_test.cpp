// PLAY commits the player's mods through the runtime's table before the
// session starts: a package's guarded RAM write is put in force (the session
// names the plan once the program reaches its entry), and a plan that cannot
// resolve keeps the launcher open with the plan's reasons.
#include <gtest/gtest.h>

#include <string>

#include "../debug/demo_debug_run.h"
#include "launcher_case.h"

using namespace launcher_test;
using startup_test::InstallTree;
namespace fs = std::filesystem;

namespace {

// The demo font palette's white, written red when it is the program's.
void red_font(const InstallTree& tree, const std::string& extra) {
    const fs::path dir = tree.root / "app" / "mods" / "installed" / "kv.red" / "1.0.0";
    startup_test::write_text(dir / "manifest.toml",
                             "format_version = 8\nid = \"kv.red\"\nversion = \"1.0.0\"\nname = \"Red\"\n" + extra +
                                 "[[target]]\ngame_id = \"*\"\n"
                                 "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
                                 "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = " +
                                 std::to_string(kvtest::demo_symbol("cluts.3") + 2) +
                                 "\nexpected = \"ff7f\"\nreplace = \"1f00\"\n");
}

TEST(LauncherModPlay, PlayCommitsThePlanThroughTheTable) {
    NEED_XVFB();
    ASSERT_NE(kvtest::demo_symbol("cluts.3"), 0u);
    struct Case {
        const char* name;
        std::string extra;
        bool starts;
        const char* said;
    } const cases[] = {
        {"ram patch", "", true, "psxmorvek: applied mod plan "},
        {"missing dependency", "[[dependency]]\nid = \"kv.absent\"\n", false,
         "[launcher] mod commit failed: kv.red requires enabled package kv.absent"},
    };
    for (const Case& c : cases) {
        InstallTree tree;
        tree.install(tree.root / "app");
        red_font(tree, c.extra);
        const LauncherRun r = run_launcher(
            tree, {.script = click_at("play_button") + ";wait:10;quit", .args = {"--exit-at-frame", "60"}});
        EXPECT_EQ(r.run.exit_code, 0) << c.name << r.run.err;
        const std::string all = r.run.out + r.run.err;
        const size_t at = all.find(c.said);
        ASSERT_NE(at, std::string::npos) << c.name << "\n" << all;
        if (c.starts) {
            const std::string fp = all.substr(at + std::strlen(c.said), 64);
            EXPECT_EQ(fp.find_first_not_of("0123456789abcdef"), std::string::npos) << fp;
            EXPECT_NE(all.find("disc mounted: " + demo_cue().string()), std::string::npos) << all;
        } else {
            EXPECT_NE(all.find("launcher closed"), std::string::npos) << "no session started: " << all;
            EXPECT_EQ(all.find("disc mounted: "), std::string::npos) << all;
        }
    }
}

}  // namespace
