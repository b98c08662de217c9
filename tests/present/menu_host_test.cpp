// The menu host table's answers with no game around it (no window, no disc
// roster, no OpenGL, no save states): what each callback accepts or refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "psx_host_hooks.h"
#include "psx_mod_runtime.h"
#include "psx_mod_services.h"
#include "psx_mod_state.h"
#include "psx_menu_host.h"
#include "psx_overlay_attach.h"
#include "psx_overlay_menu.h"
#include "psx_scheduler.h"
#include "psx_video_live.h"
#include "test_files.h"

namespace {

// Drives the menu's callback table the way a menu would: a call through g_menu_host is refused or
// posts a wish, and menu_host_service carries waiting wishes out. Small independent cases run from
// a table, and separate tests add a second thread, an installed mods folder and a session to quit.
// The host, the mod runtime and the provider are process-wide, so the tests call menu_host_reset
// before posting and put back what they attached.
struct HostCase {
    const char* name;
    std::function<void()> run;
};

// An entry may rely on a host with nothing posted, because the loop that runs the table resets and
// refreshes it first. What reaches beyond that, such as a registered provider, is cleared by the
// entry itself.
const HostCase kCases[] = {
    {"window scale 5 is refused, as is any scale without a window",
     [] {
         // Scale 2 is tried as well as 5 so that the missing window, not the range, is a reason
         // for refusal; the row also reports itself disabled.
         EXPECT_EQ(g_menu_host.session_set(1, 5), 0);
         EXPECT_EQ(g_menu_host.session_set(1, 2), 0);
         EXPECT_EQ(g_menu_host.session_enabled(1), 0);
     }},
    {"volume 100 is taken and read back while it waits",
     [] {
         // 100 is the top of the range and 101 the first value refused. No service call runs in
         // between, so the value read back is the waiting post.
         EXPECT_EQ(g_menu_host.session_set(2, 100), 1);
         int v = -1;
         EXPECT_EQ(g_menu_host.session_get(2, &v), 1);
         EXPECT_EQ(v, 100);
         EXPECT_EQ(g_menu_host.session_set(2, 101), 0);
     }},
    {"the port swap takes 0 or 1",
     [] {
         EXPECT_EQ(g_menu_host.session_enabled(3), 1);
         EXPECT_EQ(g_menu_host.session_set(3, 2), 0);
         EXPECT_EQ(g_menu_host.session_set(3, 1), 1);
         int v = -1;
         EXPECT_EQ(g_menu_host.session_get(3, &v), 1);
         EXPECT_EQ(v, 1);
     }},
    {"row 13 is never served, the look rows not without their packages; 9 and 14 need the OpenGL renderer",
     [] {
         // 0 and 15 lie just outside the rows 1 to 14. All three callbacks must agree, so a row
         // shown as disabled can't be changed or read by calling it anyway.
         for (int row : {6, 7, 8, 9, 10, 11, 12, 13, 14, 0, 15}) {
             SCOPED_TRACE(row);
             int v = -1;
             EXPECT_EQ(g_menu_host.session_enabled(row), 0);
             EXPECT_EQ(g_menu_host.session_set(row, 0), 0);
             EXPECT_EQ(g_menu_host.session_get(row, &v), 0);
         }
         // Row 2 is readable, as the volume case shows, so this 0 comes from the null pointer
         // alone.
         EXPECT_EQ(g_menu_host.session_get(2, nullptr), 0);
     }},
    {"no disc in the drive: no reinsert; a cold restart is always taken",
     [] {
         EXPECT_EQ(g_menu_host.session_set(4, 1), 0);
         // Row 5 works as a trigger: 1 asks for the restart, and 2 is not a value it knows.
         EXPECT_EQ(g_menu_host.session_set(5, 1), 1);
         EXPECT_EQ(g_menu_host.session_set(5, 2), 0);
     }},
    {"a disc outside the roster is -1, disc 0 too",
     [] {
         EXPECT_EQ(g_menu_host.disc_insert(0), -1);
         EXPECT_EQ(g_menu_host.disc_insert(1), -1);
         EXPECT_EQ(g_menu_host.disc_count(), 0);
     }},
    {"an exit of an unknown kind quits; each post answers the one before",
     [] {
         // The answer is the post that was waiting, as its kind plus one, with 0 for none. Kind 7
         // finds nothing waiting and is stored as a quit (kind 0), so the next call answers 1;
         // that call's kind 2 is then answered as 3.
         EXPECT_EQ(g_menu_host.request_exit(7), 0);
         EXPECT_EQ(g_menu_host.request_exit(2), 1);
         EXPECT_EQ(g_menu_host.request_exit(0), 3);
     }},
    {"slot 12 is not a menu slot, and without save states nothing is posted",
     [] {
         // Twelve slots are numbered 0 to 11. Slot 0 is in range, so its refusal comes from the
         // absent save states.
         EXPECT_EQ(g_menu_host.state_slot_count(), 12);
         EXPECT_EQ(g_menu_host.state_save(12), 0);
         EXPECT_EQ(g_menu_host.state_save(0), 0);
         EXPECT_EQ(g_menu_host.state_load(0), 0);
         EXPECT_EQ(menu_host_pending_state(), 0);
     }},
    {"a null video record is refused; the pause wish follows set_paused",
     [] {
         EXPECT_EQ(g_menu_host.video_apply(nullptr), 0);
         // Nothing to compare here: the call only has to return without writing through the null
         // pointer.
         g_menu_host.video_get(nullptr);
         EXPECT_EQ(g_menu_host.set_paused(1), 1);
         EXPECT_EQ(menu_host_pause_wanted(), 1);
         EXPECT_EQ(g_menu_host.set_paused(0), 1);
         EXPECT_EQ(menu_host_pause_wanted(), 0);
     }},
    {"a provider of another version is refused and the registered one kept; null clears",
     [] {
         const PsxMenuProvider* builtin = overlay_menu_provider();
         ASSERT_NE(builtin, nullptr);
         EXPECT_EQ(builtin->version, 2);
         EXPECT_EQ(psx_menu_set_provider(builtin), 1);
         // The copy differs from the accepted provider only in its version. The host hands back
         // the very pointer it was given, so a registered provider must outlive its registration;
         // this local one would not.
         PsxMenuProvider old = *builtin;
         old.version = 1;
         EXPECT_EQ(psx_menu_set_provider(&old), 0);
         EXPECT_EQ(psx_menu_provider(), builtin);
         EXPECT_EQ(psx_menu_set_provider(nullptr), 1);
         EXPECT_EQ(psx_menu_provider(), nullptr);
     }},
    {"without an OpenGL window nothing attaches and the host takes no input",
     [] {
         // A valid provider is registered first, so that setup fails for want of a window and not
         // of a menu.
         EXPECT_EQ(psx_menu_set_provider(overlay_menu_provider()), 1);
         EXPECT_EQ(morvek_overlay_setup(), 0);
         EXPECT_EQ(morvek_overlay_attached(), 0);
         morvek_overlay_service();
         EXPECT_EQ(psx_host_ui_capture_active(), 0);
         psx_menu_set_provider(nullptr);
     }},
};

// A menu posts from its own thread while the emulation thread refreshes the
// snapshot; the last post is the one that waits.
TEST(MenuHost, PostsFromAnotherThreadWhileTheSnapshotRefreshes) {
    menu_host_reset();
    std::thread menu([] {
        for (int v = 0; v <= 100; ++v) {
            EXPECT_EQ(g_menu_host.session_set(2, v), 1);
            PsxHostVideoSettings video{};
            g_menu_host.video_get(&video);
            // Only the refused bit is tested; other bits in the answer are allowed.
            EXPECT_EQ(g_menu_host.video_apply(&video) & kMenuHostVideoRefused, 0);
        }
    });
    int v = -1;
    for (int i = 0; i < 200; ++i) {
        menu_host_refresh();
        // A read must succeed at any moment, whichever post or snapshot it meets, so only the
        // success is checked until the thread has ended.
        EXPECT_EQ(g_menu_host.session_get(2, &v), 1);
    }
    // After the join no more posts can come, and nothing has serviced the host, so the last
    // volume, 100, must still be waiting.
    menu.join();
    EXPECT_EQ(g_menu_host.session_get(2, &v), 1);
    EXPECT_EQ(v, 100);
    menu_host_reset();
}

TEST(MenuHost, AnswersWithNoGameAround) {
    EXPECT_EQ(g_menu_host.version, 2);
    EXPECT_EQ(g_menu_host.netplay_active(), 0);
    for (const HostCase& c : kCases) {
        SCOPED_TRACE(c.name);
        menu_host_reset();
        menu_host_refresh();
        c.run();
    }
    menu_host_reset();
}

// The look rows over a mods folder of their own: a crt-filter feature
// without scanlines serves row 8 and not row 10; the smoothing row takes
// its values as the answers say (nothing posted for 0 while the feature is
// off; otherwise the switch and the option, applying once the feature runs).
TEST(MenuHost, TheLookRowsFollowTheListedEnhancementFeatures) {
    const std::filesystem::path root = kvtest::fresh_dir("menu_host_look") / "mods";
    // The folder names repeat the manifest's id and version. The body lands after the [[target]]
    // table, so it must open with a table header of its own or its keys would belong to the
    // target.
    auto package = [&](const std::string& id, const std::string& body) {
        kvtest::put_text(root / "installed" / id / "1.0.0" / "manifest.toml",
                         "format_version = 10\nid = \"" + id +
                             "\"\nversion = \"1.0.0\"\nname = \"N\"\n[[target]]\ngame_id = \"*\"\n" + body);
    };
    package("psx.enhancement.crt-filter", "[[feature]]\nid = \"crt-filter\"\nname = \"CRT\"\n");
    package(
        "psx.enhancement.image-filtering",
        "[[feature]]\nid = \"image-filtering\"\nname = \"F\"\n"
        "[[option]]\nfeature = \"image-filtering\"\nid = \"smoothing\"\nlabel = \"S\"\ntype = \"choice\"\n"
        "default = \"default\"\n[[option.choice]]\nvalue = \"default\"\nlabel = \"D\"\n"
        "[[option.choice]]\nvalue = \"smooth\"\nlabel = \"M\"\n[[option.choice]]\nvalue = \"sharp\"\nlabel = \"H\"\n");
    std::string error;
    ASSERT_TRUE(PSXMorvekV4::mod_runtime_initialize(root, "KV", 0, {}, &error)) << error;
    menu_host_reset();
    struct Row {
        int row, enabled;
    } const rows[] = {{6, 0}, {7, 0}, {8, 1}, {10, 0}, {11, 1}, {12, 0}};
    for (const Row& r : rows) EXPECT_EQ(g_menu_host.session_enabled(r.row), r.enabled) << r.row;
    int v = -1;
    // The answers differ: 0 refuses, 1 takes the value, and 2 takes it but it applies only once
    // the feature runs.
    EXPECT_EQ(g_menu_host.session_set(11, 0), 1) << "off and asked for the default: nothing to do";
    EXPECT_EQ(g_menu_host.session_get(11, &v), 1);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(g_menu_host.session_set(11, 3), 0) << "one past the last value";
    // Values index the manifest's choices in order: 0 default, 1 smooth, 2 sharp. After the
    // service call the feature is on and the option reads "sharp".
    EXPECT_EQ(g_menu_host.session_set(11, 2), 2) << "applies once the feature runs";
    menu_host_service();
    PSXMorvekV4::ModPackageManager& m = PSXMorvekV4::mod_runtime_manager();
    EXPECT_TRUE(m.feature_enabled("psx.enhancement.image-filtering", "image-filtering"));
    EXPECT_EQ(m.feature_option_value("psx.enhancement.image-filtering", "image-filtering", "smoothing"), "sharp");
    // The choice must also reach state.toml on disk, not just the manager in memory.
    const std::string state = kvtest::text_of(root / "state.toml");
    EXPECT_NE(state.find("\"smoothing\" = \"sharp\""), std::string::npos) << state;
    EXPECT_EQ(g_menu_host.session_set(8, 1), 2);
    EXPECT_EQ(g_menu_host.mod_set(nullptr, "f", nullptr, "true"), 0);
    menu_host_service();
    EXPECT_TRUE(m.feature_enabled("psx.enhancement.crt-filter", "crt-filter"));
    // Starting the runtime again with an empty root takes it off this test's folder before later
    // tests use it.
    PSXMorvekV4::mod_runtime_initialize({}, "", 0, {}, &error);
    menu_host_reset();
}

}  // namespace

// The menu's way back: a session the launcher started ends into the
// launcher (once, for the loop after it), a room's match ends into the room
// (said as the match's end); any other session quits. Quitting a room's
// match ends it into the room too.
TEST(MenuHost, TheWayBackEndsIntoALauncherThatRanAndOtherwiseQuits) {
    // Both are static because the lambdas capture nothing and the host is handed a pointer to the
    // table.
    static int quits = 0;
    static const MenuHostSessionOps ops = {.quit = [] { ++quits; }, .relaunch = [](int) {}};
    ASSERT_TRUE(menu_host_attach_session(&ops));
    for (const int launcher : {MENU_FRONT_END_NONE, MENU_FRONT_END_GAME, MENU_FRONT_END_MATCH}) {
        SCOPED_TRACE(launcher);
        menu_host_reset();
        menu_host_set_front_end(launcher);
        quits = 0;
        g_menu_host.request_exit(1);
        // Capture has to start before the service call, which is where the line is printed.
        testing::internal::CaptureStdout();
        menu_host_service();
        const std::string out = testing::internal::GetCapturedStdout();
        MenuHostFrontEndReturn back;
        EXPECT_EQ(menu_host_take_front_end(&back), launcher != MENU_FRONT_END_NONE);
        EXPECT_EQ(quits, launcher ? 0 : 1);
        EXPECT_EQ(out.find("psxmorvek: netplay ended (menu_to_frontend) \xE2\x80\x94 returning to lobby") !=
                      std::string::npos,
                  launcher == MENU_FRONT_END_MATCH)
            << out;
        if (launcher) {
            EXPECT_EQ(back.from_menu, launcher == MENU_FRONT_END_GAME) << "a match goes back into its room";
            EXPECT_FALSE(back.launch_to_start) << "no room is waiting";
        }
        EXPECT_EQ(psx_return_to_lobby_requested(), 0u) << "the loop took the request";
        EXPECT_FALSE(menu_host_take_front_end(&back)) << "taken once";
    }
    // Same walk with kind 0, a plain quit. A launcher's own game now quits too; only a match still
    // returns, with menu_quit as the reason in its line.
    for (const int launcher : {MENU_FRONT_END_NONE, MENU_FRONT_END_GAME, MENU_FRONT_END_MATCH}) {
        SCOPED_TRACE(launcher);
        menu_host_reset();
        menu_host_set_front_end(launcher);
        quits = 0;
        g_menu_host.request_exit(0);
        testing::internal::CaptureStdout();
        menu_host_service();
        const std::string out = testing::internal::GetCapturedStdout();
        MenuHostFrontEndReturn back;
        const bool match = launcher == MENU_FRONT_END_MATCH;
        EXPECT_EQ(menu_host_take_front_end(&back), match);
        EXPECT_EQ(quits, match ? 0 : 1);
        EXPECT_EQ(out.find("psxmorvek: netplay ended (menu_quit) \xE2\x80\x94 returning to lobby") != std::string::npos,
                  match)
            << out;
        EXPECT_FALSE(back.from_menu);
    }
    // Detaching keeps later tests from reaching this test's quit counter.
    menu_host_set_front_end(0);
    menu_host_attach_session(nullptr);
}
