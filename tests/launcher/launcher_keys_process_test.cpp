// The launcher answers the keyboard and the first pad as its focus shows:
// Enter activates the control the focus ring is on (PLAY when the ring is
// hidden or on PLAY), Escape and the pad's B take a page's "< Back", and the
// pad's held d-pad and A walk the focus and press what it is on.
#include <gtest/gtest.h>

#include <string>

#include "launcher_case.h"

using namespace launcher_test;
using startup_test::InstallTree;

namespace {

TEST(LauncherKeys, KeysAndPadActOnTheFocusedControl) {
    NEED_XVFB();
    struct Case {
        const char* what;
        std::string script;
        bool plays;
        bool ends_home;  // the last shot is the Home page (else another page)
        bool page_seen = true;  // false: which control took A depends on the font's widths
    } const cases[] = {
        {"Up, Up, Return on Controller", "view:controller;wait:5;key:Up;wait:2;key:Up;wait:2;key:Return;wait:10", false,
         true},
        {"Return on a fresh Home", "wait:5;key:Return;wait:10", true, true},
        {"Escape on Settings", "view:settings;wait:5;key:escape;wait:5", false, true},
        {"pad B on Settings", "view:settings;wait:5;padbutton:3;wait:3;padbutton:1;wait:5", false, true},
        // B brings the focus to PLAY on Home; A held there presses it.
        {"pad B then A on Home", "wait:5;padbutton:3;wait:3;padbutton:1;wait:3;padbutton:0,4;wait:10", true, true},
        // A held d-pad walks the focus: Left leaves PLAY, so A presses
        // another control; Right walks back to PLAY.
        {"pad d-pad Left then A on Home",
         "wait:5;padbutton:3;wait:3;padbutton:1;wait:3;padbutton:13,2;wait:4;padbutton:0,4;wait:10", false, false,
         false},
        {"pad d-pad Left, Right, then A on Home",
         "wait:5;padbutton:3;wait:3;padbutton:1;wait:3;padbutton:13,2;wait:4;padbutton:14,2;wait:4;padbutton:0,4;"
         "wait:10",
         true, true},
    };
    for (const Case& c : cases) {
        InstallTree tree;
        const LauncherRun r = run_launcher(tree, {.script = c.script + ";shot:end.png;quit",
                                                  .env = {{"PSX_VIRTUAL_GAMEPAD", "1"}},
                                                  .args = {"--exit-at-frame", "60"},
                                                  .shots = {"end.png"}});
        EXPECT_EQ(r.run.exit_code, 0) << c.what << r.run.err;
        const std::string log = r.run.out + r.run.err;
        EXPECT_EQ(log.find("disc mounted: ") != std::string::npos, c.plays) << c.what << "\n" << log;
        if (!c.plays && c.page_seen) {
            EXPECT_EQ(bool(probe_holds(r.shots.at("end.png"), "nav_mods", psx_theme())), c.ends_home) << c.what;
        }
    }
}

}  // namespace
