// Host events pushed into SDL's queue under the dummy video driver: keymap
// actions with their repeat rules, port swap, window close, gamepad unplug.
#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/host_keymap.h"
#include "input/host_events.h"
#include "input/host_hotkeys.h"
#include "input/player_seats.h"
#include "input/port_sampling.h"
#include "psx_exit_origin.h"
#include "psx_host_audio.h"
#include "psx_host_options.h"
#include "psx_input_services.h"
#include "psx_pause_loops.h"
#include "psx_session_options.h"
#include "virtual_gamepad.h"

namespace {

using kvtest::VirtualPad;

// The recording callbacks are lambdas without captures and cannot reach the fixture, so they write
// through this pointer. It is valid only while a fixture object lives, and SetUp points it at the
// current one.
std::vector<std::string>* g_calls;

constexpr HostEventOps kRecordingOps = {
    .quit = [] { g_calls->push_back("quit"); },
    .savestate_submit_slot =
        [](int slot, int save) {
            g_calls->push_back("slot " + std::to_string(slot) + (save ? " save" : " load"));
            return 1;
        },
};

// The event starts zeroed, and both the keycode and the scancode are filled in because the keymap
// can match on either.
void push_key(SDL_Keycode key, SDL_Scancode sc, uint16_t mods, bool repeat = false) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = sc;
    e.key.keysym.mod = mods;
    e.key.repeat = repeat ? 1 : 0;
    ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
}

class HostEvents : public kvtest::VirtualPadTest {
  protected:
    // The keymap, hotkeys, seats, volume and on-screen text are globals that outlive a test, so
    // each is put into a known state here. The queue is flushed after the event subsystem starts,
    // so that leftover events do not reach the first drain. The volume of 50 is the base for the
    // numbers in the keymap table.
    void SetUp() override {
        kvtest::VirtualPadTest::SetUp();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0);
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        host_keymap_load(nullptr);
        host_hotkeys_reset();
        for (PlayerInput& p : g_seats.players) p = PlayerInput{};
        g_calls = &calls;
        host_events_attach(&kRecordingOps);
        g_port_sampling.ports_swapped = false;
        host_volume_set(50);
        host_osd_show("", 0);
    }
    // The callbacks are detached first, since they write into a vector that dies with the fixture.
    // The base class is torn down last, after the seats have let go of their pads.
    void TearDown() override {
        host_events_attach(nullptr);
        player_seats_reset();
        for (PlayerInput& p : g_seats.players) p = PlayerInput{};
        g_port_sampling.ports_swapped = false;
        host_hotkeys_reset();
        SDL_QuitSubSystem(SDL_INIT_EVENTS);
        kvtest::VirtualPadTest::TearDown();
    }
    std::vector<std::string> calls;
};

// The rows run in order on shared state, so a row's volume depends on the ones before it: 50 goes
// to 55, 60, then back to 55, where it stays. Moving or adding a volume row changes the numbers in
// the rows below it.
TEST_F(HostEvents, KeymapActionsAndRepeats) {
    struct Case {
        const char* what;
        SDL_Keycode key;
        SDL_Scancode sc;
        uint16_t mods;
        bool repeat;
        int volume;
        const char* osd;
        const char* call;  // "" for none
    } cases[] = {
        {"keypad plus raises the volume", SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, 0, false, 55, "", ""},
        {"a repeated volume key keeps going", SDLK_KP_PLUS, SDL_SCANCODE_KP_PLUS, 0, true, 60, "", ""},
        {"keypad minus lowers it on repeat", SDLK_KP_MINUS, SDL_SCANCODE_KP_MINUS, 0, true, 55, "", ""},
        {"a repeated fullscreen key does nothing", SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT, true, 55, "", ""},
        {"F5 quick saves", SDLK_F5, SDL_SCANCODE_F5, 0, false, 55, "", "slot 12 save"},
        {"Shift+F5 quick loads", SDLK_F5, SDL_SCANCODE_F5, KMOD_LSHIFT, false, 55, "", "slot 12 load"},
        {"a repeated quick save does nothing", SDLK_F5, SDL_SCANCODE_F5, 0, true, 55, "", ""},
        {"F9 latches fast forward", SDLK_F9, SDL_SCANCODE_F9, 0, false, 55, "Fast forward: 4.0x (locked)", ""},
        {"F6 flips scanlines", SDLK_F6, SDL_SCANCODE_F6, 0, false, 55, "Scanlines on", ""},
        {"Ctrl+M needs the tools build", SDLK_m, SDL_SCANCODE_M, KMOD_LCTRL, false, 55,
         "Capture mark needs a debug-tools build", ""},
        {"Ctrl+C reinserts the disc", SDLK_c, SDL_SCANCODE_C, KMOD_LCTRL, false, 55, "CD reinsert", ""},
        {"Ctrl+F6 swaps the ports", SDLK_F6, SDL_SCANCODE_F6, KMOD_LCTRL, false, 55,
         "Controller 1 is in console port 2", ""},
    };
    // With the option unset, the speed in the F9 row's text comes from the preference.
    psx_host_option_set("PSX_FAST_FORWARD_SPEED", nullptr);
    for (const Case& c : cases) {
        calls.clear();
        // Clearing the text for each row makes an expected "" mean that this key showed nothing,
        // rather than that an older message was still there.
        host_osd_show("", 0);
        push_key(c.key, c.sc, c.mods, c.repeat);
        EXPECT_TRUE(drain_host_events()) << c.what;
        EXPECT_EQ(host_volume_get(), c.volume) << c.what;
        EXPECT_STREQ(host_osd_last_text(), c.osd) << c.what;
        const std::string call = calls.empty() ? "" : calls.back();
        EXPECT_EQ(call, c.call) << c.what;
    }
    // These are the effects left by the F9 and Ctrl+F6 rows, checked once the whole sequence has
    // run.
    EXPECT_TRUE(g_hotkeys.manual_turbo_latched);
    EXPECT_TRUE(g_port_sampling.ports_swapped);
    EXPECT_TRUE(savestate_input_guard_active()) << "the swap arms the input guard";
    // TearDown resets neither the input guard nor the scanlines the F6 row turned on, so the test
    // does it.
    input_guard_reset();
    g_session_options.video_scanlines = false;
}

TEST_F(HostEvents, QuickSlotBindingConflict) {
    const char* path = "kv_host_events_conflict.ini";
    const std::string full = testing::TempDir() + path;
    FILE* f = std::fopen(full.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("[KeyMap]\nQuickSave = F2\nQuickLoad = F2\n", f);
    std::fclose(f);
    // The file can be removed at once because the bindings are read during the load. The next
    // SetUp loads the defaults again, which drops this conflict.
    host_keymap_load(full.c_str());
    std::remove(full.c_str());
    calls.clear();
    push_key(SDLK_F2, SDL_SCANCODE_F2, 0);
    EXPECT_TRUE(drain_host_events());
    EXPECT_STREQ(host_osd_last_text(), "Quick save/load bindings conflict");
    // With one key bound to both actions neither is carried out, so a slot is not overwritten when
    // the player meant to load it.
    EXPECT_TRUE(calls.empty());
}

TEST_F(HostEvents, WindowCloseRecordsTheOriginAndQuits) {
    SDL_Event e{};
    e.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    EXPECT_TRUE(drain_host_events());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], "quit");
    EXPECT_STREQ(psx_crash_trace_exit_origin(), "sdl_window_close");
}

TEST_F(HostEvents, UnpluggingEitherSeatsPadReseatsBoth) {
    set_player_device(0, "gamepad", 1);
    set_player_device(1, "gamepad", 1);
    VirtualPad a = VirtualPad::attach(0x045E, 0x028E, "Pad A");
    VirtualPad b = VirtualPad::attach(0x045E, 0x02EA, "Pad B");
    refresh_player_devices();
    // Seats are filled in the order the pads were attached, and the reseating below is measured
    // against this start.
    ASSERT_EQ(g_seats.players[0].instance_id, a.id);
    ASSERT_EQ(g_seats.players[1].instance_id, b.id);
    // The host's own hot-plug events are drained; the removal is pushed.
    a.detach();
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    SDL_Event e{};
    e.type = SDL_CONTROLLERDEVICEREMOVED;
    // For a removal event SDL puts the instance id in this field, not the device index it uses
    // when a pad is added.
    e.cdevice.which = a.id;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    EXPECT_TRUE(drain_host_events());
    // Seat 1 is served first when the pads are dealt out again, so the remaining pad moves over
    // from seat 2, which is left empty.
    EXPECT_EQ(g_seats.players[0].instance_id, b.id) << "seat 1 takes the pad left";
    EXPECT_EQ(g_seats.players[1].gamepad, nullptr);
    b.detach();
    EXPECT_TRUE(drain_host_events());
}

}  // namespace
