// The automation script: how it splits, which frame runs which command,
// and commands whose arguments are refused.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../../launcher/shell/launcher_debug.h"
#include "launcher_model.h"

namespace {

// Steps frames until the script finishes; the frame (1-based) of each command.
std::vector<std::pair<int, std::string>> run_frames(LauncherModel* m, int frames) {
    std::vector<std::pair<int, std::string>> ran;
    // A frame on which the step returns null runs no command and adds no entry, so gaps in the
    // frame numbers are waiting time. The loop ends at the first nonzero pending_action, or at
    // `frames` if the script never finishes.
    for (int f = 1; f <= frames && m->pending_action == 0; ++f)
        if (const char* c = launcher_debug_step(nullptr, m)) ran.emplace_back(f, c);
    return ran;
}

// The blank piece between the semicolons is dropped, which leaves three commands. view:settings
// runs on frame 1, wait:3 takes frames 2 to 4, and the shot runs on frame 5.
TEST(LauncherScript, SplittingAndTheFrameOfEachCommand) {
    auto m = std::make_unique<LauncherModel>();
    launcher_debug_init_script("view:settings; ;wait:3;shot:a.png");
    ASSERT_EQ(launcher_debug_command_count(), 3);
    EXPECT_STREQ(launcher_debug_command(2), "shot:a.png");
    const auto ran = run_frames(m.get(), 20);
    ASSERT_EQ(ran.size(), 3u);
    EXPECT_EQ(ran[0], std::make_pair(1, std::string("view:settings")));
    EXPECT_EQ(m->view, 1) << "the settings page opens on the first frame";
    EXPECT_EQ(ran[2], std::make_pair(5, std::string("shot:a.png")));
    EXPECT_EQ(m->pending_action, 2) << "a script that runs out closes the launcher";

    // Seventy commands go in and the count stops at 64, so a longer script loses its tail.
    std::string seventy;
    for (int i = 0; i < 70; ++i) seventy += "wait:1;";
    launcher_debug_init_script(seventy.c_str());
    EXPECT_EQ(launcher_debug_command_count(), 64);
    launcher_debug_init_script("");
    EXPECT_FALSE(launcher_debug_active());
}

// A refused command still uses its turn and is still reported, so all six appear in `ran`. Player
// 12 is brought down to 7, while the unknown view leaves the page at 0.
TEST(LauncherScript, RefusedArgumentsAreTakenAndDoNothing) {
    auto m = std::make_unique<LauncherModel>();
    launcher_debug_init_script("click:10,20,9;padaxis:6,100;padaxis:0,40000;player:12;view:nowhere;quit");
    const auto ran = run_frames(m.get(), 10);
    ASSERT_EQ(ran.size(), 6u);
    EXPECT_EQ(m->config_player, 7) << "clamped";
    EXPECT_EQ(m->view, 0);
    EXPECT_EQ(m->pending_action, 2);
}

// A netplay wait that answers "not yet" until frame `g_ready_at`.
int g_frame = 0, g_ready_at = 0;
// The step asks the handler once a frame, so counting the calls gives the frame number.
int waiting_handler(LauncherModel*, const char*) { return ++g_frame >= g_ready_at ? 1 : 0; }

TEST(LauncherScript, ABoundedWaitGoesOnWhenItEndsInTimeAndStopsTheScriptWhenNot) {
    launcher_debug_set_netplay_handler(waiting_handler);
    // A wait bounded to 5 frames passes if it is ready on frame 5. If it would be ready on frame
    // 6, it is reported on frame 5 and view:settings never runs. A bound of 0 or x is reported
    // whole on frame 1 and stops the script in the same way.
    struct Case {
        const char* script;
        int ready_at;
        std::vector<std::pair<int, std::string>> ran;
    } cases[] = {
        {"within:5:netplay:wait-x;view:settings", 5, {{5, "netplay:wait-x"}, {6, "view:settings"}}},
        {"within:5:netplay:wait-x;view:settings", 6, {{5, "netplay:wait-x"}}},
        {"netplay:wait-x;view:settings", 40, {{40, "netplay:wait-x"}, {41, "view:settings"}}},
        {"within:3:view:settings;quit", 1, {{1, "view:settings"}, {2, "quit"}}},
        {"within:0:view:settings;quit", 1, {{1, "within:0:view:settings"}}},
        {"within:x:view:settings;quit", 1, {{1, "within:x:view:settings"}}},
    };
    for (const Case& c : cases) {
        auto m = std::make_unique<LauncherModel>();
        // The counter is shared by the cases, so it starts again at zero for each one.
        g_frame = 0, g_ready_at = c.ready_at;
        launcher_debug_init_script(c.script);
        EXPECT_EQ(run_frames(m.get(), 60), c.ran) << c.script;
        EXPECT_EQ(m->pending_action, 2) << c.script;
    }
    // The handler is global and would otherwise answer the netplay command of the next test.
    launcher_debug_set_netplay_handler(nullptr);
}

TEST(LauncherScript, PlayKeepsThePlaceForTheNextRun) {
    auto m = std::make_unique<LauncherModel>();
    launcher_debug_init_script("netplay:wait-start;quit");
    // run_frames does nothing while an action is pending, so the step is called directly here. It
    // returns null, yet the script moves past the wait, and the resumed run starts at quit.
    m->pending_action = 1;
    EXPECT_EQ(launcher_debug_step(nullptr, m.get()), nullptr);
    launcher_debug_init();  // the next launcher run resumes
    m->pending_action = 0;
    const auto ran = run_frames(m.get(), 3);
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0].second, "quit");
}

}  // namespace
