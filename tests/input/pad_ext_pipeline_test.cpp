// The per-port pad pipeline with plug-in sources and transforms: a fake
// source, the runtime's registries and a host pad from a fake capture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clock_test_device.h"
#include "input/pad_ext.h"
#include "input/host_events.h"
#include "input/mod_pad_host.h"
#include "input/pad_mapping.h"
#include "input/player_seats.h"
#include "input/port_sampling.h"
#include "psx_input_services.h"
#include "psx_io.h"
#include "psx_mod_pad.h"
#include "psx_irq.h"
#include "psx_sio.h"
#include "virtual_gamepad.h"

namespace {

// Runs port 1 through pad_ext_resolve and checks which pad comes out. In a frame the plug-in
// source's record is joined with the host pad, a transform may rewrite the result, and the guard
// can put it back to rest; removing a source or transform leaves one neutral frame before the host
// pad returns. Registrations are shared by the process, so the fixture clears them and runs out
// the release frames. Later tests cover the digital pad reader, the controller policy, port
// swapping and the rumble seat. Button words are active low, so 0xBFFF has only bit 14, Cross,
// held.
constexpr uint16_t kHostButtons = 0xBFFF;  // Cross held on the host pad
uint16_t s_host_buttons = kHostButtons;
int s_source_calls;
// Counts down the frames on which the source answers with a wrong size. SetUp does not reset it,
// so a test that registers bad_then_good_source sets it first.
int s_bad_frames;

int s_guard;

// Ignores the guard, so that the pipeline's own release shows.
int capture_host(void*, int, PsxNetPad* out, int) {
    *out = PsxNetPad{s_host_buttons, 0x20, 0x80, 0x80, 0x80, 1, 1};
    return 1;
}

int guard_active(void*) { return s_guard; }

int bad_then_good_source(PSXModControllerState* s) {
    ++s_source_calls;
    if (s_bad_frames > 0) {
        --s_bad_frames;
        // Only the size is changed. The other fields keep the neutral values the caller filled in,
        // which is why the log line reports 0xffff, 128 and analog 1.
        s->struct_size = 32;
        return 1;
    }
    *s = {28, 0xFFFE, 0, 255, 128, 128, 0};  // Select, analog off
    return 1;
}

// The runtime's table with a fake host pad and guard.
const PadExtHooks kHooks = [] {
    // Starts from the runtime's own table, so anything not replaced below runs as it does in the
    // program. The null hooks leave the fake capture as the only host input.
    PadExtHooks h = kRuntimePadExtHooks;
    h.capture_local = capture_host;
    h.guard_active = guard_active;
    h.host_extras = nullptr;
    h.host_pad = nullptr;
    return h;
}();

class PadPipeline : public ::testing::Test {
  protected:
    void SetUp() override {
        clock_test_reset();
        interrupts_init();
        sio_init();
        for (PlayerInput& p : g_seats.players) p = PlayerInput{};
        s_source_calls = 0;
        s_guard = 0;
        s_host_buttons = kHostButtons;
    }
    void TearDown() override {
        psx_mod_set_controller_source(1, nullptr);
        psx_mod_set_pad_transform(1, nullptr);
        mod_pad_ext_reset();
        // A removed source and a removed transform each owe one neutral frame, and these are
        // delivered one after the other. Two frames use both up, so the next test does not start
        // with a leftover release.
        for (int i = 0; i < 2; ++i) {
            mod_controller_source_begin_frame();
            PsxNetPad pad;
            pad_ext_resolve(&kHooks, 1, &pad);
        }
        psx_io_attach_sio(nullptr);
        clock_test_reset();
    }
    PsxNetPad frame() {
        // Opens a new frame for the source, which otherwise would answer again with the record it
        // gave before.
        mod_controller_source_begin_frame();
        PsxNetPad pad{};
        EXPECT_TRUE(pad_ext_resolve(&kHooks, 1, &pad));
        return pad;
    }
};

std::string bad_line(unsigned count) {
    // The number printed here is the zero-based slot. The policy's message and its query count the
    // same slot as player 2.
    return "psxmorvek: mod controller source (player 1) returned an invalid state (struct_size 32, expected 28; "
           "buttons 0xffff lx 128 ly 128 rx 128 ry 128 analog 1); delivering neutral (" +
           std::to_string(count) + " so far)\n";
}

TEST_F(PadPipeline, BadRecordsGiveNeutralThenReleaseThenHostPad) {
    // The log speaks on the first bad frame and then after 600 more, so 1201 bad frames give
    // exactly three lines, at 1, 601 and 1201.
    s_bad_frames = 1201;
    s_host_buttons = 0xFFFF;  // the player leaves the host pad alone
    ASSERT_EQ(psx_mod_set_controller_source(1, bad_then_good_source), 1);
    testing::internal::CaptureStderr();
    for (int f = 0; f < 1201; ++f) {
        const PsxNetPad pad = frame();
        ASSERT_EQ(pad.buttons, 0xFFFF) << "frame " << f;
        ASSERT_EQ(pad.lx, 128);
        ASSERT_EQ(pad.rx, 128);
        ASSERT_EQ(pad.valid, 1);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), bad_line(1) + bad_line(601) + bad_line(1201));
    EXPECT_EQ(s_source_calls, 1201);

    // A button on either the source or the host pad counts as held.
    s_host_buttons = kHostButtons;
    const PsxNetPad good = frame();
    // With active-low words, joining two pads is an AND: 0xBFFF & 0xFFFE = 0xBFFE, so Cross from
    // the host and the source's own button are both held.
    EXPECT_EQ(good.buttons, kHostButtons & 0xFFFE);
    EXPECT_EQ(good.lx, 128) << "analog 0 centres the sticks";
    EXPECT_EQ(good.ly, 128);

    ASSERT_EQ(psx_mod_set_controller_source(1, nullptr), 1);
    const PsxNetPad released = frame();
    EXPECT_EQ(released.buttons, 0xFFFF) << "one released neutral frame";
    EXPECT_EQ(released.valid, 1);
    const PsxNetPad host = frame();
    EXPECT_EQ(host.buttons, kHostButtons) << "then the host pad again";
}

TEST_F(PadPipeline, SourceRunsOncePerFrame) {
    s_bad_frames = 0;
    psx_mod_set_controller_source(1, bad_then_good_source);
    mod_controller_source_begin_frame();
    PSXModControllerState st;
    // Neither 0 nor 1, so the check below proves that the call wrote the flag.
    int released = 7;
    EXPECT_TRUE(mod_controller_source_sample(1, &st, &released));
    EXPECT_TRUE(mod_controller_source_sample(1, &st, &released));
    EXPECT_EQ(s_source_calls, 1);
    EXPECT_EQ(released, 0);
    EXPECT_EQ(st.buttons, 0xFFFEu);
}

int bad_type_transform(const PSXModPadFrame*, PSXModPadOutput* out, const PSXModPadTransform*) {
    out->type = 3;
    // Zero would mean that every button is held, so any leak of this rejected output into the pad
    // would show at once.
    out->buttons = 0x0000;
    return 1;
}

TEST_F(PadPipeline, TransformValidation) {
    // allowed_types is a bit mask by type. 0x2 allows type 1 only, so an initial type of 0 is
    // refused; 0x3 with initial type 1 is accepted below.
    PSXModPadTransform t{24, 0x2, 0, bad_type_transform};
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_pad_transform(1, &t), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "psxmorvek: mod pad transform (player 1) rejected: struct_size 24 (expected 24), callback set, "
              "allowed_types 0x2, initial_type 0\n");
    t = {24, 0x3, 1, bad_type_transform};
    ASSERT_EQ(psx_mod_set_pad_transform(1, &t), 1);
    EXPECT_EQ(mod_pad_transform_initial_type(1), 1);
    testing::internal::CaptureStderr();
    const PsxNetPad pad = frame();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "psxmorvek: mod pad transform (player 1) returned an invalid frame (struct_size 40, type 3, buttons "
              "0x0); delivering neutral (1 so far)\n");
    EXPECT_EQ(pad.buttons, 0xFFFF);
    // The neutral pad still carries the transform's initial type, so a bad answer does not change
    // what kind of pad the port presents.
    EXPECT_EQ(pad.type, 1);
    EXPECT_EQ(pad.rx, 128);
}

// A port a plug-in's transform drives is not live: its first pad is the
// transform's initial type, whatever the seat's own mode.
TEST_F(PadPipeline, APadTransformsInitialTypeIsThePortsFirstPad) {
    PlayerInput& seat = g_seats.players[1];
    seat.device = PSX_SEAT_KEYBOARD;
    seat.pad_mode = 2;
    EXPECT_TRUE(live_pad_mode(1));
    PSXModPadTransform t{24, 0x3, 1, bad_type_transform};
    ASSERT_EQ(psx_mod_set_pad_transform(1, &t), 1);
    EXPECT_FALSE(live_pad_mode(1));
    // Registering alone does not touch the console side; this call applies the new pad type to the
    // port.
    refresh_player_devices();
    EXPECT_EQ(sio_get_pad_analog(1), 1) << "analog, though the seat says digital";
    EXPECT_EQ(sio_get_pad_config_capable(1), 1);
    // Both values are turned round and the transform is registered again in place, so neither
    // result can come from a fixed default.
    t.initial_type = 0;
    seat.pad_mode = 1;
    ASSERT_EQ(psx_mod_set_pad_transform(1, &t), 1);
    refresh_player_devices();
    EXPECT_EQ(sio_get_pad_analog(1), 0) << "digital, though the seat says analog";
    ASSERT_EQ(psx_mod_set_pad_transform(1, nullptr), 1);
    EXPECT_TRUE(live_pad_mode(1));
}

int cross_to_circle(const PSXModPadFrame* in, PSXModPadOutput* out, const PSXModPadTransform*) {
    // The bit is set, so Cross is up: the transform declines, and the pad goes through unchanged.
    if (in->buttons & 0x4000) return 0;
    // 0xBFFF with bit 14 set is 0xFFFF; clearing bit 13 then gives 0xDFFF, which is Circle held
    // and Cross released.
    out->buttons = (in->buttons | 0x4000) & ~0x2000u;
    out->lx = 0x10;
    return 1;
}

TEST_F(PadPipeline, TheGuardKeepsATransformedPortAtRestAndARemovalLeavesOneNeutralFrame) {
    const PSXModPadTransform t{24, 0x3, 1, cross_to_circle};
    ASSERT_EQ(psx_mod_set_pad_transform(1, &t), 1);
    EXPECT_TRUE(mod_pad_ext_registered());
    PsxNetPad pad = frame();
    EXPECT_EQ(pad.buttons, 0xDFFF) << "Cross became Circle";
    EXPECT_EQ(pad.lx, 0x10);
    // capture_host ignores the guard and still reports Cross, so a neutral pad here can only come
    // from the pipeline itself.
    s_guard = 1;
    pad = frame();
    EXPECT_EQ(pad.buttons, 0xFFFF) << "the transform ran, the guard released its pad";
    EXPECT_EQ(pad.lx, 0x80);
    EXPECT_EQ(pad.type, 1);
    s_guard = 0;
    ASSERT_EQ(psx_mod_set_pad_transform(1, nullptr), 1);
    // The registration counts until its neutral frame has been delivered. If it ended at once,
    // port sampling would leave this path and the release would be skipped.
    EXPECT_TRUE(mod_pad_ext_registered()) << "until the release frame";
    pad = frame();
    EXPECT_EQ(pad.buttons, 0xFFFF);
    EXPECT_FALSE(mod_pad_ext_registered()) << "port sampling takes its own path again";
    pad = frame();
    EXPECT_EQ(pad.buttons, kHostButtons);
    EXPECT_EQ(pad.lx, 0x20) << "the host pad's own sticks";
}

TEST_F(PadPipeline, ASessionResetDropsSourcesAndTransformsWithOneReleaseEach) {
    psx_mod_set_controller_source(1, bad_then_good_source);
    const PSXModPadTransform t{24, 0x3, 1, cross_to_circle};
    psx_mod_set_pad_transform(1, &t);
    s_bad_frames = 0;
    // The AND of source and host is 0xBFFE; the transform then lifts Cross and presses Circle,
    // giving 0xDFFE.
    EXPECT_EQ(frame().buttons, 0xDFFE);
    mod_pad_ext_reset();
    EXPECT_FALSE(mod_controller_source_present(1));
    EXPECT_EQ(mod_pad_transform_initial_type(1), -1);
    EXPECT_EQ(frame().buttons, 0xFFFF) << "the source's release";
    // Still the one call from before the reset: the release frame is made without asking the
    // dropped source.
    EXPECT_EQ(s_source_calls, 1);
    EXPECT_EQ(frame().buttons, 0xFFFF) << "the transform's release";
    EXPECT_EQ(frame().buttons, kHostButtons);
    EXPECT_FALSE(mod_pad_ext_registered());
}

TEST(PadExt, ExclusiveCaptureTakesOnlyTheSeatsOwnDevice) {
    struct Case {
        uint32_t device, pad_mode;
        int result, type;
    } cases[] = {
        {PSX_SEAT_NONE, 1, 0, 0},     {PSX_SEAT_MOUSE, 1, 0, 0},    {PSX_SEAT_GUNCON, 1, 0, 0},
        {PSX_SEAT_KEYBOARD, 2, 1, 0}, {PSX_SEAT_KEYBOARD, 1, 1, 1}, {PSX_SEAT_KEYBOARD, 3, 1, 3},
    };
    for (const Case& c : cases) {
        g_seats.players[0].device = c.device;
        g_seats.players[0].pad_mode = c.pad_mode;
        // Filled with junk, so a field the function fails to write would show up in the checks.
        PsxNetPad pad{0, 1, 2, 3, 4, 9, 9};
        EXPECT_EQ(capture_pad_slot_exclusive(0, &pad, 0), c.result) << c.device << "/" << c.pad_mode;
        EXPECT_EQ(pad.type, c.type) << c.device << "/" << c.pad_mode;
        EXPECT_EQ(pad.valid, c.result) << "the empty record when there is no pad";
        EXPECT_EQ(pad.buttons, 0xFFFF);
    }
    g_seats.players[0] = PlayerInput{};
}

}  // namespace

namespace {

// Reads of one button (Cross, bit 14) on consecutive frames of a fake press
// history: `taps` new presses before each read, `held` whether it is down.
struct Read {
    uint32_t taps;
    bool held;
    // 0 means the read only primed the state and has no word to give; 1 means a word was written.
    int result;
    bool pressed;
};

// The state and the running press totals live across the whole list, and the frame number rises by
// one per read, so a row means something only after the rows before it.
void run_reads(const std::vector<Read>& reads, uint64_t first_frame = 10) {
    PSXModDigitalPadState st{};
    st.struct_size = sizeof st;
    uint32_t presses[16] = {};
    uint64_t frame = first_frame;
    for (size_t i = 0; i < reads.size(); ++i) {
        // The counter is a total since the start, not a count per frame; the step finds new
        // presses from the difference to the last read.
        presses[14] += reads[i].taps;
        uint32_t out = 0xDEAD;
        const int r = mod_digital_pad_step(&st, reads[i].held ? 1u << 14 : 0, 7, presses, frame++, 0, &out);
        EXPECT_EQ(r, reads[i].result) << "read " << i;
        // The word is checked only when one was delivered, since a priming read promises nothing
        // about it.
        if (r) { EXPECT_EQ((out >> 14) & 1u, reads[i].pressed ? 1u : 0u) << "read " << i; }
    }
}

}  // namespace

TEST(ModDigitalPad, EveryPressBetweenReadsIsDeliveredAndAHeldButtonStays) {
    SCOPED_TRACE("three taps between two reads");
    // Three taps come out as down, up, down, up, down, up over six reads. The up frames are
    // needed, or a game would see one long press.
    run_reads({{0, false, 0, false},
               {3, false, 1, true},
               {0, false, 1, false},
               {0, false, 1, true},
               {0, false, 1, false},
               {0, false, 1, true},
               {0, false, 1, false}});
    SCOPED_TRACE("held without new presses");
    run_reads({{0, false, 0, false}, {1, true, 1, true}, {0, true, 1, true}, {0, true, 1, true}, {0, false, 1, false}});
    SCOPED_TRACE("a jump of five presses primes again");
    // Too many presses to play back one by one, so the state starts afresh and they are dropped.
    run_reads({{0, false, 0, false}, {5, false, 0, false}, {0, false, 1, false}});
}

TEST(ModDigitalPad, ASkippedFrameOrAnotherHistoryPrimesAgainAndTheSameFrameRepeats) {
    PSXModDigitalPadState st{};
    st.struct_size = sizeof st;
    uint32_t presses[16] = {}, out = 0;
    EXPECT_EQ(mod_digital_pad_step(&st, 0, 1, presses, 5, 0x8000, &out), 0);
    EXPECT_EQ(st.last_word, 0x8000u) << "primed with the caller's word";
    // Frame 5 is asked for twice. The repeat returns the stored word and ignores the new
    // arguments, so several reads in one frame agree.
    EXPECT_EQ(mod_digital_pad_step(&st, 0, 1, presses, 5, 0, &out), 1);
    EXPECT_EQ(out, 0x8000u) << "the same frame answers the last word";
    EXPECT_EQ(mod_digital_pad_step(&st, 0, 1, presses, 7, 0, &out), 0) << "a frame skipped";
    EXPECT_EQ(mod_digital_pad_step(&st, 0, 2, presses, 8, 0, &out), 0) << "a new epoch";
    // Frame 9 directly follows frame 8 in the same epoch, so reading works again after the two
    // primings.
    EXPECT_EQ(mod_digital_pad_step(&st, 0, 2, presses, 9, 0, &out), 1);
    // A state of the wrong size is never touched.
    PSXModDigitalPadState bad{};
    bad.struct_size = 151;
    EXPECT_EQ(psx_mod_read_digital_pad(0, &bad, 0, &out), 0);
    EXPECT_EQ(bad.struct_size, 151u);
}

namespace {

uint32_t s_policy_answer;
PSXModControllerPolicyQuery s_policy_query;

uint32_t policy(const PSXModControllerPolicyQuery* q) {
    // Copied, so that the test can look at the query after the call has returned.
    s_policy_query = *q;
    return s_policy_answer;
}

int analog_source(PSXModControllerState* s) {
    *s = {28, 0xFFFF, 0x10, 0x20, 0x30, 0x40, 1};
    return 1;
}

}  // namespace

TEST_F(PadPipeline, AControllerPolicyChoosesTheSourcedPadsModeAndAnInvalidAnswerKeepsTheHosts) {
    // A refused registration leaves nothing behind; the accepted one follows.
    EXPECT_EQ(psx_mod_set_controller_presentation_policy(1, policy, 3, 0), 0);
    ASSERT_EQ(psx_mod_set_controller_presentation_policy(1, policy, 1, 1), 1);
    ASSERT_EQ(psx_mod_set_controller_source(1, analog_source), 1);
    // Mode 1 is the host's analog mode, the one that must win when the policy answers with the
    // invalid 3.
    g_seats.players[1].pad_mode = 1;
    struct Case {
        uint32_t answer;
        int type;
        uint8_t lx;
        const char* line;
    } cases[] = {
        {2, 0, 0x80, ""},  // digital: centred sticks
        {1, 1, 0x10, ""},
        {3, 1, 0x10, "psxmorvek: mod controller policy returned invalid mode 3 (player 2)\n"},  // the host's mode
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        s_policy_answer = c.answer;
        testing::internal::CaptureStderr();
        const PsxNetPad pad = frame();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        EXPECT_EQ(pad.type, c.type);
        EXPECT_EQ(pad.lx, c.lx);
        EXPECT_EQ(s_policy_query.struct_size, 48u);
        EXPECT_EQ(s_policy_query.player, 2u);
        EXPECT_EQ(s_policy_query.host_mode, 1u);
        // The policy sees the source's raw sticks, even in the row where its digital answer
        // centres the delivered pad.
        EXPECT_EQ(s_policy_query.sticks[3], 0x40u);
    }
    mod_pad_ext_reset();
    EXPECT_EQ(mod_controller_policy(1), nullptr) << "a session start drops it";
}

TEST(ModLocalSticks, ARefusedReadLeavesCentredBytes) {
    uint8_t st[4] = {1, 2, 3, 4};
    EXPECT_EQ(psx_mod_read_local_pad_sticks(2, st), 0);
    // Packs the four bytes into one number, so a single comparison covers them all. The last is
    // widened first because shifting it by 24 could overflow a signed int.
    EXPECT_EQ(st[0] | (st[1] << 8) | (st[2] << 16) | (uint32_t(st[3]) << 24), 0x80808080u);
    // A host that finds no stick may have written into the bytes: they are
    // centred again.
    static const ModPadHostOps ops{nullptr, nullptr, nullptr, [](uint32_t, uint8_t out[4]) {
                                       out[0] = 9;
                                       return 0;
                                   }};
    mod_set_pad_host_ops(&ops);
    EXPECT_EQ(psx_mod_read_local_pad_sticks(0, st), 0);
    EXPECT_EQ(st[0], 0x80);
    // Takes the fake host out again so that later tests do not read through it.
    mod_set_pad_host_ops(nullptr);
}

// A plug-in's controller source on either port keeps the ports where they
// are: the swap is refused with its notice, and a swap made before the
// source came is not in effect while it drives its port.
TEST_F(PadPipeline, APlugInsSourceRefusesThePortSwap) {
    s_bad_frames = 0;
    g_port_sampling.ports_swapped = false;
    ASSERT_EQ(psx_mod_set_controller_source(1, bad_then_good_source), 1);
    controller_port_swap_toggle();
    EXPECT_FALSE(g_port_sampling.ports_swapped);
    EXPECT_STREQ(host_osd_last_text(), "Port swap is unavailable with this input setup");
    // Set directly, as the toggle would refuse. The wish to swap is kept but has no effect until
    // the source is gone, and then works again without another toggle.
    g_port_sampling.ports_swapped = true;
    EXPECT_FALSE(port_swap_effective());
    ASSERT_EQ(psx_mod_set_controller_source(1, nullptr), 1);
    EXPECT_TRUE(port_swap_effective());
    controller_port_swap_toggle();
    EXPECT_FALSE(g_port_sampling.ports_swapped);
    EXPECT_STREQ(host_osd_last_text(), "Controller 1 is in console port 1");
}

// Development input lets any connected gamepad speak for player 1: a pad
// nobody opened still raises the policy's stick and d-pad flags, and
// without any-gamepad reading it does not.
class AnyGamepadPolicy : public kvtest::VirtualPadTest {};

TEST_F(AnyGamepadPolicy, AConnectedPadNobodyOpenedCountsForThePolicy) {
    input_config_parse_text("");  // the built-in mapping
    ASSERT_EQ(psx_mod_set_controller_presentation_policy(0, policy, 1, 1), 1);
    kvtest::VirtualPad pad = kvtest::VirtualPad::attach(0x1209, 0x0A01, "kv any-gamepad pad");
    ASSERT_NE(pad.joy, nullptr);
    const PlayerInput none{};
    const uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
    s_policy_answer = 2;
    auto ask = [&](PadSources src) {
        // Cleared first, so the flags returned must come from this call. The string is the stick
        // flag followed by the d-pad flag: "10" is stick only.
        s_policy_query = {};
        EXPECT_EQ(controller_policy_resolve_mode(0, 1, 1, src, none, 0xFFFF, sticks), 2u);
        return std::to_string(s_policy_query.stick_active) + std::to_string(s_policy_query.dpad_active);
    };
    const PadSources any{0, 0, 1}, own_only{1, 0, 0};
    EXPECT_EQ(ask(any), "00");
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 20000);
    EXPECT_EQ(ask(any), "10");
    EXPECT_EQ(ask(own_only), "00") << "the seat has no device of its own";
    // Back to rest before the d-pad is pressed, so the two flags are seen apart.
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    EXPECT_EQ(ask(any), "01");
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_UP, false);
    EXPECT_EQ(ask(any), "00");
    // Removes the policy registered for port 0; this fixture is not PadPipeline, so no TearDown
    // shown here does it.
    mod_pad_ext_reset();
    pad.detach();
}

// Where a plug-in's rumble goes: its port's seat offline; in a match only
// this side's port, never while a tick is replayed, on the seat of the
// session's input player.
TEST(ModRumbleSeat, AMatchRumblesOnlyTheLocalPortOnTheInputPlayersSeat) {
    const struct {
        // Offline the port is the seat, and port 2 has none, hence -1. In a match the port must
        // equal local_port, and the input player then names the seat: port 0 with input player 1
        // rumbles seat 1. A replayed tick gives -1 even on the local port, or one rumble would be
        // felt again with each replay.
        uint32_t port;
        bool netplay, resim;
        int local_port, input_player, seat;
    } cases[] = {
        {0, false, false, -1, -1, 0}, {1, false, false, -1, -1, 1}, {2, false, false, -1, -1, -1},
        {0, true, false, 0, -1, 0},   {0, true, false, 0, 1, 1},    {1, true, false, 1, 0, 0},
        {1, true, false, 0, -1, -1},  {0, true, true, 0, -1, -1},   {1, true, false, 1, 1, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mod_pad_host_rumble_seat(c.port, c.netplay, c.resim, c.local_port, c.input_player), c.seat)
            << c.port << " " << c.netplay << c.resim << " " << c.local_port << " " << c.input_player;
}
