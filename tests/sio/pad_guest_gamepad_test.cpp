// The guest program of tests/fixtures/pad_poll polls the controller port
// while the host's per-frame sampling feeds it from a virtual gamepad whose
// buttons the test presses frame by frame: the title sees the presses in
// order, by position (south is Cross).
#include <set>

#include "input/pad_mapping.h"
#include "input/player_seats.h"
#include "input/port_sampling.h"
#include "interp_harness.h"
#include "interp_session.h"
#include "sio_driver.h"
#include "startup_globals.h"
#include "virtual_gamepad.h"

namespace {

using namespace siotest;

// Checks the whole input path, from a virtual SDL gamepad through host sampling to the words a
// guest program reads from the port. A periodic clock event plays the host frame: it sets the
// buttons from kFrames, pumps input and samples it while the guest polls. Afterwards the test
// reads the guest's log from memory and matches each word to a frame index. Those indices must
// never go backwards and must cover all four frames.
struct FramePress {
    bool south, east, start;
    // Pressed buttons read as 0: Cross clears bit 14 (0xBFFF), Circle also clears bit 13 (0x9FFF),
    // and Start clears bit 3 (0xFFF7).
    uint16_t word;
};
constexpr FramePress kFrames[4] = {
    {false, false, false, 0xFFFF},
    {true, false, false, 0xBFFF},
    {true, true, false, 0x9FFF},
    {false, false, true, 0xFFF7},
};
constexpr uint64_t kFrameCycles = 60000;
// At file scope, like s_pad, because the frame callback captures nothing.
int s_frame;
kvtest::VirtualPad s_pad;

class PadGuestGamepad : public SioDriverTest {
  protected:
    void SetUp() override {
        ASSERT_EQ(kvtest::virtual_pads_start(), 1);
        SioDriverTest::SetUp();
        input_config_parse_text("");
    }
    void TearDown() override {
        s_pad.detach();
        player_seats_reset();
        for (PlayerInput& p : g_seats.players) p = PlayerInput{};
        SioDriverTest::TearDown();
        psx_host_input_quit();
    }
};

TEST_F(PadGuestGamepad, TheTitleSeesTheVirtualPadsButtons) {
    std::vector<uint8_t> rom = kvtest::read_file(std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom");
    std::vector<uint8_t> exe = kvtest::read_file(std::string(KV_BINARY_DIR) + "/fixtures/pad_poll.exe");
    ASSERT_FALSE(rom.empty());
    ASSERT_FALSE(exe.empty());
    s_pad = kvtest::VirtualPad::attach(0x045E, 0x028E, "Guest Pad");
    set_player_device(0, "gamepad", 1);
    set_player_device(1, "none", 1);
    g_startup.offline_pad_count = 2;
    refresh_player_devices();
    ASSERT_NE(g_seats.players[0].gamepad, nullptr);

    s_frame = 0;
    ClockTestDevice* frame = clock_test_device_attach(PSX_CLOCK_SRC_CDROM);
    frame->record_advances = false;
    frame->set_period(kFrameCycles);
    frame->on_event = [](uint64_t) {
        // From the fourth event on, the last entry repeats, so Start stays held until the guest
        // has finished.
        const FramePress& f = kFrames[s_frame < 3 ? s_frame : 3];
        ++s_frame;
        SDL_JoystickSetVirtualButton(s_pad.joy, SDL_CONTROLLER_BUTTON_A, f.south);
        SDL_JoystickSetVirtualButton(s_pad.joy, SDL_CONTROLLER_BUTTON_B, f.east);
        SDL_JoystickSetVirtualButton(s_pad.joy, SDL_CONTROLLER_BUTTON_START, f.start);
        // SDL applies virtual button changes when it updates, so the pump has to come between
        // setting and sampling.
        psx_host_input_pump();
        host_input_sample_frame(-1, -1);
    };

    CPUState ctx;
    kvtest::SessionResult r = kvtest::run_session(&ctx, rom, exe, {});
    // Detached before the assertion, which would otherwise return with the callback still
    // attached.
    clock_test_device_detach(PSX_CLOCK_SRC_CDROM);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.exc_count, 0u);

    // Port 1 is a digital pad at rest before the first frame; port 2 is empty.
    EXPECT_EQ(kvtest::peek_word(0x80001000), 5u);
    // The reply count is at the base address and the replies follow as words, so base + 8 is the
    // second reply, the digital pad's ID.
    EXPECT_EQ(kvtest::peek_word(0x80001008), 0x41u);
    EXPECT_EQ(kvtest::peek_word(0x80001040), 1u);

    const uint32_t polls = kvtest::peek_word(0x80001080);
    ASSERT_EQ(polls, 24u);
    std::vector<int> seen;
    for (uint32_t k = 0; k < polls; ++k) {
        const uint32_t w = kvtest::peek_word(0x80001084 + 4 * k);
        int idx = -1;
        for (int f = 0; f < 4; ++f)
            if (w == kFrames[f].word) idx = f;
        ASSERT_GE(idx, 0) << "poll " << k << " read " << std::hex << w;
        // Several polls may fall within one frame, so equal indices are fine.
        if (!seen.empty()) { EXPECT_GE(idx, seen.back()) << "poll " << k; }
        seen.push_back(idx);
    }
    EXPECT_EQ(seen.back(), 3);
    EXPECT_EQ(std::set<int>(seen.begin(), seen.end()).size(), 4u);
}

}  // namespace
