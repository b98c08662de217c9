// The built-in menu provider against a fake host built in code: the host
// version it takes and the one-disc rule, its item sets, the texts its
// settings and actions show, the pad chord once per chord, and drawing into
// an EGL context on llvmpipe without disturbing the caller's ImGui context,
// pixel for pixel as ImGui's own OpenGL3 backend draws the same menu.
#include <gtest/gtest.h>
#include <imgui.h>

#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backends/imgui_impl_opengl3.h"
#include "fake_menu_host.h"
#include "morvek_launcher.h"
#include "psx_gl_host.h"
#include "psx_host_input.h"
#include "psx_menu_host.h"
#include "psx_overlay_menu.h"
#include "psx_runtime_ui.h"
#include "psx_video_live.h"

namespace {

// Drives the built-in menu provider through its own function table, with hosts whose callbacks
// record what was asked and give answers chosen by the test. A test attaches a host, opens the
// menu or sends it events, and reads the outcome from the model, the status line and the call log.
// Answers and log are globals, since the callbacks capture nothing, so each scene resets them
// before it attaches. The drawing tests render into an off-screen context and read the pixels
// back. The provider is one shared object: what one attach leaves behind would reach the next, so
// it is detached in between.
int g_paused_calls = 0;

// Answers every pause request with 1, so opening the menu counts as having paused the game. The
// false leaves out the host's settings.
PsxMenuHost fake_host() {
    return kvtest::fake_menu_host(
        [](int) {
            ++g_paused_calls;
            return 1;
        },
        false);
}

// on_game_window is set because the event has to look as if it came from the game's own window.
PsxHostEvent pad(int button, bool down) {
    PsxHostEvent e{};
    e.type = down ? PSX_HOST_EVENT_GAMEPAD_BUTTON_DOWN : PSX_HOST_EVENT_GAMEPAD_BUTTON_UP;
    e.button = button;
    e.on_game_window = true;
    return e;
}

// Gives each test a current GL context and the provider, but leaves attaching to the test. Without
// EGL the test is skipped with p still null, and TearDown runs even then, which is why it checks
// both pointers.
class OverlayProvider : public ::testing::Test {
  protected:
    void SetUp() override {
        gl = gl_host_egl();
        // The size applies to the context created next, so it has to come before create.
        gl_host_egl_set_size(320, 240);
        ctx = gl->create(nullptr);
        if (!ctx) GTEST_SKIP() << "no EGL context: " << gl->error();
        ASSERT_EQ(gl->make_current(nullptr, ctx), 1);
        p = overlay_menu_provider();
    }
    void TearDown() override {
        // Detach comes first, while the context is still current, so that any GL objects the
        // provider made can be released in it. Only then is the context unbound and destroyed.
        if (p) p->detach(p->user_data);
        if (ctx) {
            gl->make_current(nullptr, nullptr);
            gl->destroy(ctx);
        }
    }
    const GlHost* gl = nullptr;
    void* ctx = nullptr;
    const PsxMenuProvider* p = nullptr;
};

TEST_F(OverlayProvider, OnlyAVersionTwoHostIsTaken) {
    PsxMenuHost old = fake_host();
    old.version = 1;
    EXPECT_EQ(p->attach(p->user_data, nullptr, &old), 0);
    EXPECT_EQ(p->attach(p->user_data, nullptr, nullptr), 0);
    // Static, because TearDown detaches after the body's locals are gone and the provider may hold
    // the pointer until then.
    static const PsxMenuHost host = fake_host();
    EXPECT_EQ(p->attach(p->user_data, nullptr, &host), 1);
}

// What the recording host was asked, and what it answers.
struct Calls {
    std::vector<std::string> log;
    // The answers pick the path the provider takes. For video_answer, 0 is applied, 1 needs a
    // restart and the top bit means after the match; for set_answer, 0 is refused, 1 applied and 2
    // needs a quick restart. A paused_answer of 0 means the game keeps running.
    int discs = 2, online = 0, paused_answer = 1, video_answer = 0, set_answer = 1;
};
Calls g_calls;

// Starts from the fake host and replaces the callbacks the tests watch, each of which logs one
// line or reads its answer from g_calls at call time. A test can therefore change an answer while
// the host is attached.
PsxMenuHost recording_host(bool sessions) {
    PsxMenuHost h = kvtest::fake_menu_host(
        [](int on) {
            g_calls.log.push_back("paused " + std::to_string(on));
            return g_calls.paused_answer;
        },
        sessions);
    h.disc_count = [] { return g_calls.discs; };
    h.netplay_active = [] { return g_calls.online; };
    h.video_apply = [](const PsxHostVideoSettings* v) {
        g_calls.log.push_back("video renderer=" + std::to_string(v->renderer) +
                              " fullscreen=" + std::to_string(v->fullscreen));
        return g_calls.video_answer;
    };
    h.request_exit = [](int how) {
        g_calls.log.push_back("exit " + std::to_string(how));
        return 0;
    };
    // A host without settings is told by its null callbacks; the items that depend on them then
    // stay out of the menu.
    if (!sessions) h.session_get = nullptr, h.session_set = nullptr, h.session_enabled = nullptr;
    if (sessions)
        h.session_set = [](int id, int value) {
            g_calls.log.push_back("set " + std::to_string(id) + "=" + std::to_string(value));
            return g_calls.set_answer;
        };
    return h;
}

// A missing model gives an empty list, so a comparison fails with a readable message instead of a
// crash.
std::vector<std::string> keys_of(const MorvekRuntimeUi* ui) {
    std::vector<std::string> keys;
    for (size_t i = 0; ui && i < ui->desc.item_count; ++i) keys.push_back(ui->desc.items[i].key);
    return keys;
}

// Null when nothing is attached or the key is not in the current set. The pointer belongs to the
// model, so look it up again after a new attach.
const MorvekRuntimeUiItem* item(const char* key) {
    const MorvekRuntimeUi* ui = overlay_menu_model();
    for (size_t i = 0; ui && i < ui->desc.item_count; ++i)
        if (!std::strcmp(ui->desc.items[i].key, key)) return &ui->desc.items[i];
    return nullptr;
}

// The item callbacks as the menu calls them.
int set(const char* key, int value) {
    // Needs an attached provider: the model is used without a check here and in act.
    const MorvekRuntimeUi* ui = overlay_menu_model();
    return ui->desc.set(ui->desc.user, item(key), value);
}
void act(const char* key) {
    const MorvekRuntimeUi* ui = overlay_menu_model();
    ui->desc.action(ui->desc.user, item(key));
}
// The text counts only while status_frames is above zero; a message that has run out reads as
// empty even if its characters are still there.
std::string status() { return overlay_menu_model()->status_frames ? overlay_menu_model()->status : ""; }

TEST_F(OverlayProvider, AsTheProgramsOwnItTakesOnlyTitlesOfTwoOrMoreDiscs) {
    // The last row is the contrast: the same single disc that is refused for the program's own
    // provider is taken when builtin_provider is 0.
    const struct { int builtin, discs, attached; } rows[] = {{1, 1, 0}, {1, 0, 0}, {1, 2, 1}, {1, 3, 1}, {0, 1, 1}};
    for (const auto& r : rows) {
        g_calls = {};
        g_calls.discs = r.discs;
        static PsxMenuHost host;
        host = recording_host(false);
        host.builtin_provider = r.builtin;
        EXPECT_EQ(p->attach(p->user_data, nullptr, &host), r.attached) << r.builtin << " " << r.discs;
        // A refused attach must leave no model behind, or callers would find a menu that has no
        // host.
        EXPECT_EQ(overlay_menu_model() != nullptr, r.attached == 1);
        p->detach(p->user_data);
    }
}

TEST_F(OverlayProvider, TheItemsFollowTheHostsSettingsAndDiscs) {
    // The order matters, as the lists are compared whole. Fullscreen stands first because the
    // items that come with settings are inserted right after it.
    const std::vector<std::string> base = {
        "display.fullscreen", "system.resume",     "system.pause_in_menu",   "system.return_to_launcher",
        "system.quit",        "graphics.renderer", "graphics.render_thread", "graphics.present_thread",
        "graphics.vsync"};
    const std::vector<std::string> discs = {"media.disc", "media.insert"};
    const std::vector<std::string> rows = {
        "input.controller_port", "system.restart_game",   "graphics.internal_resolution",
        "graphics.pgxp",         "graphics.antialiasing", "graphics.crt_filter",
        "display.scanlines",     "display.smoothing",     "display.texture_filtering",
        "display.dithering"};
    // Takes its first list by value and returns the extended copy, so base and rows can be reused.
    // The braces around two iterators in the calls below build a vector from that range.
    auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::vector<std::string> with_settings = {"display.fullscreen", "display.window_scale", "audio.volume"};
    // With settings and two discs this comes to 24 keys: 3 at the front, 8 from base without its
    // first, 2 for choosing a disc, 1 for reinserting, and the 10 in rows.
    with_settings = join(join(join(with_settings, {base.begin() + 1, base.end()}), discs), {"media.reinsert"});
    std::vector<std::string> one_disc = {"display.fullscreen", "display.window_scale", "audio.volume"};
    // A single disc leaves nothing to choose, so the two disc items go, but reinserting it still
    // makes sense. With no disc that item goes too.
    one_disc = join(join(one_disc, {base.begin() + 1, base.end()}), {"media.reinsert"});
    const struct {
        const char* name;
        bool sessions;
        int discs;
        std::vector<std::string> keys;
    } cases[] = {
        {"no settings, two discs", false, 2, join(base, discs)},
        {"no settings, one disc", false, 1, base},
        {"settings, two discs", true, 2, join(with_settings, rows)},
        {"settings, one disc", true, 1, join(one_disc, rows)},
        {"settings, no disc", true, 0,
         join(join({"display.fullscreen", "display.window_scale", "audio.volume"}, {base.begin() + 1, base.end()}),
              rows)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_calls = {};
        g_calls.discs = c.discs;
        static PsxMenuHost host;
        host = recording_host(c.sessions);
        ASSERT_EQ(p->attach(p->user_data, nullptr, &host), 1);
        EXPECT_EQ(keys_of(overlay_menu_model()), c.keys);
        ASSERT_NE(item("graphics.renderer"), nullptr);
        EXPECT_EQ(item("graphics.renderer")->choice_count, 2u) << "no launcher record: Software and OpenGL";
        EXPECT_EQ(item("graphics.vsync")->choice_count, 3u) << "no variable refresh offered";
        if (c.discs >= 2) {
            const MorvekRuntimeUi* ui = overlay_menu_model();
            EXPECT_EQ(item("media.disc")->max, c.discs);
            EXPECT_EQ(morvek_runtime_ui_item_enabled(ui, item("media.insert")), 1);
            // Changed after the attach and seen at once: whether an item is enabled is asked of
            // the host each time, not fixed when the model is built.
            g_calls.online = 1;
            EXPECT_EQ(morvek_runtime_ui_item_enabled(ui, item("media.insert")), 0) << "no disc changes online";
            EXPECT_EQ(morvek_runtime_ui_item_enabled(ui, item("media.disc")), 0);
        }
        p->detach(p->user_data);
    }
}

// The texts a setting or an action leaves on the status line, and what the
// host was asked for it.
// The launcher's record of the game decides the renderer choices (two
// without one, or when its count is out of range) and their labels; an
// enabled mod feature that holds VSync disables the VSync row.
MorvekLauncherCGameInfo g_info;
// The provider reads these through the callback below, so a row fills them before it attaches.
MorvekLauncherCModFeature g_features[2];

TEST_F(OverlayProvider, TheLaunchersRecordGivesTheRenderersAndTheVsyncHold) {
    static const char* const kLabels[] = {"Soft", "GL", "VK"};
    // Static because g_info, a global, keeps its address after the test has ended.
    static MorvekLauncherCModProvider mods{};
    mods.feature_count = [](void*) { return 2; };
    mods.feature_get = [](void*, int32_t i, MorvekLauncherCModFeature* out) {
        *out = g_features[i];
        return 1;
    };
    // In the row with a count of 4 the model falls back to two renderers and its own labels, the
    // same result as with no record at all.
    const struct {
        const char* name;
        int count;
        bool labels, record;
        unsigned enabled, vsync_off;  // the second feature's flags
        size_t choices;
        const char* third;
        int vsync_enabled;
    } cases[] = {
        {"no record", 0, false, false, 0, 0, 2, nullptr, 1},
        {"three with labels", 3, true, true, 0, 1, 3, "VK", 1},
        {"count out of range", 4, false, true, 0, 0, 2, nullptr, 1},
        {"a feature holds vsync", 2, false, true, 1, 1, 2, nullptr, 0},
        {"an enabled feature that leaves vsync", 2, false, true, 1, 0, 2, nullptr, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_info = MorvekLauncherCGameInfo{};
        g_info.renderer_count = c.count;
        g_info.renderer_labels = c.labels ? kLabels : nullptr;
        g_info.mod_provider = &mods;
        g_features[0] = MorvekLauncherCModFeature{};
        // Set in every row, so a provider that looked at vsync_off without enabled would fail the
        // rows that expect the VSync item enabled.
        g_features[0].vsync_off = 1;  // not enabled: no hold
        g_features[1] = MorvekLauncherCModFeature{};
        g_features[1].enabled = c.enabled;
        g_features[1].vsync_off = c.vsync_off;
        static PsxMenuHost host;
        host = fake_host();
        // A named function pointer, because the conditional below cannot find a common type for a
        // lambda and nullptr.
        void (*fill)(MorvekLauncherCGameInfo*) = [](MorvekLauncherCGameInfo* out) { *out = g_info; };
        host.launcher_game_info = c.record ? fill : nullptr;
        ASSERT_EQ(p->attach(p->user_data, nullptr, &host), 1);
        const MorvekRuntimeUiItem* r = item("graphics.renderer");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->choice_count, c.choices);
        // The value is an index into the choices: three renderers give 0 to 2.
        EXPECT_EQ(r->max, int(c.choices) - 1);
        if (c.third) {
            // The third label exists only when there are three choices; reading it in the other
            // rows would go past the end.
            EXPECT_STREQ(r->choices[2], c.third);
        } else {
            EXPECT_STREQ(r->choices[1], "OpenGL");
        }
        EXPECT_EQ(item("graphics.vsync")->choice_count, 3u) << "no variable-refresh offer in the record";
        EXPECT_EQ(morvek_runtime_ui_item_enabled(overlay_menu_model(), item("graphics.vsync")), c.vsync_enabled);
        p->detach(p->user_data);
    }
}

TEST_F(OverlayProvider, SettingsAndActionsSayWhatTheyDid) {
    static PsxMenuHost host;
    const char* const kQuick = "Applies with a quick restart when you close the menu";
    // Starts a scene from nothing: the old host is let go before its storage is overwritten, then
    // the new one is attached and the menu opened. Opening logs a pause request, so the log is
    // cleared last and holds only what the scene causes. The scenes share one host variable and
    // must not overlap.
    auto fresh = [&](bool sessions) {
        p->detach(p->user_data);
        g_calls = {};
        host = recording_host(sessions);
        ASSERT_EQ(p->attach(p->user_data, nullptr, &host), 1);
        p->set_open(p->user_data, 1);
        g_calls.log.clear();
    };
    {
        SCOPED_TRACE("a setting refused online");
        fresh(true);
        g_calls.set_answer = 0;
        g_calls.online = 1;
        EXPECT_EQ(set("display.window_scale", 3), 0);
        EXPECT_EQ(status(), "Unavailable online");
        g_calls.online = 0;
        // The message from the refusal above would still be showing, and the next check could not
        // tell it from a new one.
        morvek_runtime_ui_set_status(const_cast<MorvekRuntimeUi*>(overlay_menu_model()), "");
        EXPECT_EQ(set("display.window_scale", 3), 0);
        EXPECT_EQ(status(), "") << "refused offline: nothing said";
    }
    {
        SCOPED_TRACE("a video change during a match");
        fresh(false);
        // The change is accepted, so set returns 1, but it is neither applied now nor a reason to
        // restart; closing the menu must then end with the pause let go and no exit.
        g_calls.video_answer = int(0x80000000u);
        EXPECT_EQ(set("display.fullscreen", 1), 1);
        EXPECT_EQ(status(), "Applies after the match");
        p->set_open(p->user_data, 0);
        EXPECT_EQ(g_calls.log.back(), "paused 0") << "no restart asked";
    }
    {
        SCOPED_TRACE("renderer 2 of 2, then a renderer that needs a restart");
        fresh(false);
        // Two choices allow 0 and 1. The provider turns 2 down by itself, before the host hears of
        // it.
        EXPECT_EQ(set("graphics.renderer", 2), 0);
        // The front of the log is read only when the check fails, so an empty log does no harm
        // here.
        EXPECT_TRUE(g_calls.log.empty()) << g_calls.log.front();
        g_calls.video_answer = 1;
        EXPECT_EQ(set("graphics.renderer", 0), 1);
        EXPECT_EQ(g_calls.log.back(), "video renderer=0 fullscreen=0");
        // The status line holds 47 characters and the text has 52, so it ends at "close the".
        EXPECT_EQ(status(), std::string(kQuick).substr(0, 47));
        p->set_open(p->user_data, 0);
        EXPECT_EQ(g_calls.log.back(), "exit 2") << "the quick restart is asked as the menu closes";
    }
    {
        SCOPED_TRACE("a host setting that needs a quick restart");
        fresh(true);
        g_calls.set_answer = 2;
        // The host's 2 does not reach the caller: set reports plain success, and the restart is
        // remembered until the menu closes.
        EXPECT_EQ(set("display.dithering", 2), 1);
        EXPECT_EQ(g_calls.log.back(), "set 14=2");
        EXPECT_EQ(status(), std::string(kQuick).substr(0, 47));
        p->set_open(p->user_data, 0);
        EXPECT_EQ(g_calls.log.back(), "exit 2");
    }
    {
        SCOPED_TRACE("restart armed, disarmed by Resume, then pressed twice");
        fresh(true);
        const std::string warn =
            std::string("Press again to restart the game. Unsaved progress is lost.").substr(0, 47);
        act("system.restart_game");
        EXPECT_EQ(status(), warn);
        // Leaving the menu takes back the first press. Otherwise a press much later would restart
        // the game without a new warning.
        act("system.resume");
        EXPECT_EQ(p->is_open(p->user_data), 0);
        p->set_open(p->user_data, 1);
        act("system.restart_game");
        EXPECT_EQ(status(), warn) << "disarmed: the next press warns again";
        // Two presses so far, but never two in a row: nothing may have asked for an exit yet.
        for (const std::string& call : g_calls.log) EXPECT_EQ(call.find("exit"), std::string::npos) << call;
        act("system.restart_game");
        // The order is part of the contract: the restart setting is stored first, then the pause
        // is let go, and the exit request comes last.
        const std::vector<std::string> tail = {"set 5=1", "paused 0", "exit 2"};
        // Guards the line below, where stepping back three from the end of a shorter log would be
        // undefined.
        ASSERT_GE(g_calls.log.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(g_calls.log.end() - 3, g_calls.log.end()), tail);
        EXPECT_EQ(p->is_open(p->user_data), 0);
    }
    {
        SCOPED_TRACE("restart the host does not offer now");
        fresh(true);
        // Replaced while the host is attached; the action asks whether setting 5 is offered at the
        // moment of the press, and gives its own message instead of the warning.
        host.session_enabled = [](int id) { return id == 5 ? 0 : 1; };
        act("system.restart_game");
        EXPECT_EQ(status(), "Restart is unavailable online.");
    }
    {
        SCOPED_TRACE("opening online with pause in menu");
        fresh(false);
        // The scene opened with the pause granted, so the menu is closed first and opened again
        // with the pause refused.
        p->set_open(p->user_data, 0);
        g_calls.paused_answer = 0;
        p->set_open(p->user_data, 1);
        EXPECT_EQ(g_calls.log.back(), "paused 1");
        EXPECT_EQ(status(), "Online: the game keeps running");
        p->set_open(p->user_data, 0);
        // Closing added nothing to the log. A "paused 0" here would let go of a pause the menu
        // does not hold.
        EXPECT_EQ(g_calls.log.back(), "paused 1") << "a pause never taken is not let go";
    }
    {
        SCOPED_TRACE("a disc the host could not insert");
        fresh(false);
        // Two different failures: disc 2 gets the answer 3, which has its own message, and other
        // discs get 1, which falls to the general one.
        host.disc_insert = [](int disc) { return disc == 2 ? 3 : 1; };
        // The host has two discs, so 3 is out of range. Choosing a disc only sets the value;
        // nothing is inserted until media.insert is pressed.
        EXPECT_EQ(set("media.disc", 3), 0);
        EXPECT_EQ(set("media.disc", 2), 1);
        act("media.insert");
        // This text is exactly 47 characters long and so just fits without being cut.
        EXPECT_EQ(status(), "Disc changes are unavailable in this game mode.");
        EXPECT_EQ(set("media.disc", 1), 1);
        act("media.insert");
        EXPECT_EQ(status(), "That disc could not be inserted.");
    }
}

TEST_F(OverlayProvider, BackWithTheLeftStickTogglesOncePerChord) {
    static const PsxMenuHost host = fake_host();
    ASSERT_EQ(p->attach(p->user_data, nullptr, &host), 1);
    // Each row starts from the state the row before it left, so their order cannot be changed.
    // Whether a release is consumed depends on the menu being open at that moment, not on who took
    // the press: the second release of Back goes to the game although its press closed the menu.
    struct Step {
        int button;
        bool down;
        int consumed, open;
    } steps[] = {
        {7, true, 0, 0},  // the stick button alone is the game's
        {4, true, 1, 1},  // Back with it: the menu opens
        {4, true, 1, 1},  // a second down while both stay held: no second toggle
        {4, false, 1, 1},  // let go while open: the menu's
        {4, true, 1, 0},  // pressed again: closes
        {4, false, 0, 0},  // closed: the game's
        {7, false, 0, 0},
    };
    for (const Step& s : steps) {
        const PsxHostEvent e = pad(s.button, s.down);
        EXPECT_EQ(p->event(p->user_data, &e), s.consumed) << s.button << (s.down ? " down" : " up");
        EXPECT_EQ(p->is_open(p->user_data), s.open) << s.button << (s.down ? " down" : " up");
    }
    PsxHostEvent key{};
    key.type = PSX_HOST_EVENT_KEY_DOWN;
    key.scancode = 67;  // F10
    key.on_game_window = true;
    EXPECT_EQ(p->event(p->user_data, &key), 1);
    EXPECT_EQ(p->is_open(p->user_data), 1);
    // The flag stays set on the shared event until it is reset below; the closing shortcut needs a
    // fresh press.
    key.repeat = true;  // a held F10 does not toggle again
    p->event(p->user_data, &key);
    EXPECT_EQ(p->is_open(p->user_data), 1);
    PsxHostEvent axis{};
    axis.type = PSX_HOST_EVENT_GAMEPAD_AXIS_MOTION;
    EXPECT_EQ(p->event(p->user_data, &axis), 1);  // taken while open
    key.repeat = false;
    key.scancode = 15;  // Ctrl+L
    key.mods = 0x0040;
    p->event(p->user_data, &key);
    EXPECT_EQ(p->is_open(p->user_data), 0);
    // The same event as above, now passed on: with the menu closed the sticks belong to the game
    // again.
    EXPECT_EQ(p->event(p->user_data, &axis), 0);
}

TEST_F(OverlayProvider, DrawingKeepsTheCallersContextAndPaintsTheFrame) {
    static const PsxMenuHost host = fake_host();
    // Stands for the program's own ImGui context. Attach, draw and detach may each switch
    // contexts, and each has to put this one back.
    ImGuiContext* mine = ImGui::CreateContext();
    ImGui::SetCurrentContext(mine);
    ASSERT_EQ(p->attach(p->user_data, nullptr, &host), 1);
    EXPECT_EQ(ImGui::GetCurrentContext(), mine);
    p->set_open(p->user_data, 1);
    // A frame without width draws nothing and reports 0, and this early way out has to restore the
    // context as well.
    EXPECT_EQ(p->draw(p->user_data, 0, 240), 0);
    EXPECT_EQ(ImGui::GetCurrentContext(), mine);

    using Clear = void (*)(unsigned);
    using ClearColor = void (*)(float, float, float, float);
    using ReadPixels = void (*)(int, int, int, int, unsigned, unsigned, void*);
    using Finish = void (*)();
    // Fetched through the host, as the test links no GL loader of its own.
    const auto clear_color = reinterpret_cast<ClearColor>(gl->get_proc("glClearColor"));
    const auto clear = reinterpret_cast<Clear>(gl->get_proc("glClear"));
    const auto read = reinterpret_cast<ReadPixels>(gl->get_proc("glReadPixels"));
    const auto finish = reinterpret_cast<Finish>(gl->get_proc("glFinish"));
    ASSERT_TRUE(clear_color && clear && read && finish);
    // Black with nothing drawn, so a pixel with any colour must come from the menu.
    clear_color(0, 0, 0, 1);
    clear(0x4000);  // colour
    EXPECT_EQ(p->draw(p->user_data, 320, 240), 1);
    EXPECT_EQ(ImGui::GetCurrentContext(), mine);
    finish();
    std::vector<uint8_t> px(320 * 240 * 4);
    read(0, 0, 320, 240, 0x1908 /* RGBA */, 0x1401 /* unsigned byte */, px.data());
    size_t lit = 0;
    // Alpha is left out of the test because the clear itself sets it, which would make every pixel
    // count.
    for (size_t i = 0; i < px.size(); i += 4) lit += (px[i] | px[i + 1] | px[i + 2]) ? 1 : 0;
    // The bound is 19,200 of 76,800 pixels, low enough not to depend on the exact layout.
    EXPECT_GT(lit, 320u * 240u / 4) << "the menu's window covers the frame's middle";
    // Detached by hand so that the context can be checked before it is destroyed. TearDown
    // detaches once more, so a second detach has to be harmless.
    p->detach(p->user_data);
    EXPECT_EQ(ImGui::GetCurrentContext(), mine);
    ImGui::DestroyContext(mine);
}

// The provider draws flat shapes without sampling the font atlas; over a
// game picture the frame is the one ImGui's own OpenGL3 backend gives for
// the same menu: the dimmed game around the window, the window, its panes
// and text, every pixel at 1920x1080 (named probes say where it differs).
// The present darkens the game under the open menu by the share the
// provider reports; here the picture is cleared to that darker colour.
TEST_F(OverlayProvider, TheMenuLooksAsImGuisOwnBackendDrawsIt) {
    constexpr int W = 1920, H = 1080;
    // The fixture's context has the small size, so it is replaced. Storing the new one in ctx
    // leaves it to TearDown, and a failed create leaves null, which TearDown skips.
    gl->make_current(nullptr, nullptr);
    gl->destroy(ctx);
    gl_host_egl_set_size(W, H);
    ctx = gl->create(nullptr);
    ASSERT_TRUE(ctx) << gl->error();
    ASSERT_EQ(gl->make_current(nullptr, ctx), 1);
    using Clear = void (*)(unsigned);
    using ClearColor = void (*)(float, float, float, float);
    using ReadPixels = void (*)(int, int, int, int, unsigned, unsigned, void*);
    using Finish = void (*)();
    const auto clear_color = reinterpret_cast<ClearColor>(gl->get_proc("glClearColor"));
    const auto clear = reinterpret_cast<Clear>(gl->get_proc("glClear"));
    const auto read = reinterpret_cast<ReadPixels>(gl->get_proc("glReadPixels"));
    const auto finish = reinterpret_cast<Finish>(gl->get_proc("glFinish"));
    ASSERT_TRUE(clear_color && clear && read && finish);
    // Captured by reference and set once the menu is open, before the first frame, so that both
    // renderings start from the same background.
    float dim = 0;
    // Draws the same scene with whichever renderer it is given and returns the last picture, so
    // that the two results differ only by the renderer.
    const auto frame = [&](const auto& draw) {
        std::vector<uint8_t> px(size_t(W) * H * 4);
        const float game[3] = {64.0f / 255, 128.0f / 255, 191.0f / 255};  // the game's picture
        for (int i = 0; i < 3; ++i) {  // the layout settles over the first frames
            // With a dim of 150/255 the share left is 105/255: 64, 128 and 191 become about 26, 53
            // and 79, the values of the game probes below. Clearing on every pass keeps
            // translucent shapes from building up.
            clear_color(game[0] * (1 - dim), game[1] * (1 - dim), game[2] * (1 - dim), 1.0f);
            clear(0x4000);
            draw();
        }
        finish();
        read(0, 0, W, H, 0x1908 /* RGBA */, 0x1401 /* unsigned byte */, px.data());
        return px;
    };
    static const PsxMenuHost host = fake_host();
    ASSERT_EQ(p->attach(p->user_data, nullptr, &host), 1);
    EXPECT_EQ(overlay_menu_backdrop_dim(), 0.0f) << "closed: the game is not darkened";
    p->set_open(p->user_data, 1);
    dim = overlay_menu_backdrop_dim();
    EXPECT_EQ(dim, 150.0f / 255.0f);
    const std::vector<uint8_t> provider = frame([&] { EXPECT_EQ(p->draw(p->user_data, W, H), 1); });

    ImGuiContext* ref = ImGui::CreateContext();
    ImGui::SetCurrentContext(ref);
    // No settings file is read or written, so a window layout saved by an earlier run cannot move
    // the reference menu.
    ImGui::GetIO().IniFilename = nullptr;
    ASSERT_TRUE(ImGui_ImplOpenGL3_Init("#version 330 core"));
    // The same model the provider drew, so the provider stays attached and open while the
    // reference is rendered.
    auto* model = const_cast<MorvekRuntimeUi*>(overlay_menu_model());
    const std::vector<uint8_t> backend = frame([&] {
        // There is no platform backend, so size, scale, time step and mouse have to be filled in
        // before each new frame. The mouse position is ImGui's mark for no mouse, which keeps
        // items from being highlighted.
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = ImVec2(float(W), float(H));
        io.DisplayFramebufferScale = ImVec2(1, 1);
        io.DeltaTime = 1.0f / 60.0f;
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        ImGui_ImplOpenGL3_NewFrame();
        ImGui::NewFrame();
        morvek_runtime_ui_render_imgui(model);
        ImGui::Render();
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    });
    // The backend goes before the context that holds its data, and while the GL context is still
    // current to delete its objects.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui::DestroyContext(ref);

    const auto at = [&](const std::vector<uint8_t>& px, int x, int y) {  // from the top left
        // glReadPixels returns the bottom row first, so the row is turned over: y = 20 from the
        // top is row 1059 of 1080.
        const uint8_t* q = &px[(size_t(H - 1 - y) * W + size_t(x)) * 4];
        return std::to_string(q[0]) + "," + std::to_string(q[1]) + "," + std::to_string(q[2]);
    };
    // The window is 1170x1008 in the middle: 375..1545 by 36..1044. Beside
    // each probe, what it showed when a full-screen dim was drawn under the
    // window and the panes were blended over it: the folded colours give
    // the same picture within a level.
    const struct {
        // The probe at 377, 38 lies two pixels inside the window's rectangle, yet the game's
        // colour is expected there: the corner of the window is not filled.
        const char* name;
        int x, y;
        int before[3];
    } probes[] = {{"dimmed_game_corner", 20, 20, {26, 53, 79}},  {"dimmed_game_left", 200, 540, {26, 53, 79}},
                  {"window_margin", 400, 60, {11, 13, 22}},      {"sections_pane", 500, 700, {17, 24, 38}},
                  {"items_pane", 1200, 800, {17, 24, 38}},       {"footer", 700, 1010, {11, 13, 22}},
                  {"window_corner_edge", 377, 38, {26, 53, 79}}, {"dimmed_game_bottom", 960, 1070, {26, 53, 79}}};
    for (const auto& pr : probes) {
        SCOPED_TRACE(pr.name);
        // Compared as text so that a failure prints both colours.
        EXPECT_EQ(at(provider, pr.x, pr.y), at(backend, pr.x, pr.y));
        const uint8_t* q = &provider[(size_t(H - 1 - pr.y) * W + size_t(pr.x)) * 4];
        for (int ch = 0; ch < 3; ++ch) EXPECT_LE(std::abs(int(q[ch]) - pr.before[ch]), 1) << at(provider, pr.x, pr.y);
    }
    // Two pictures without a menu would also match each other; this rules that out.
    EXPECT_NE(at(provider, 500, 700), at(provider, 20, 20)) << "the menu's pane is drawn";
    size_t differ = 0;
    // Compares red, green and blue only; a difference in alpha alone does not count.
    for (size_t i = 0; i < provider.size(); i += 4) differ += std::memcmp(&provider[i], &backend[i], 3) != 0;
    EXPECT_EQ(differ, 0u);
}

}  // namespace
