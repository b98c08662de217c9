// Byte scripts through the port as a title's driver runs them: each row
// sets up the ports, then runs selections and checks every reply byte, which
// bytes were acknowledged with IRQ 7, and the IRQ's distance from the write.
#include <functional>

#include "sio_driver.h"

namespace {

using namespace siotest;

// The pad sends the low byte first, so expected replies list kLo before kHi.
constexpr uint16_t kButtons = 0x7FBE;  // lo 0xBE, hi 0x7F
constexpr uint8_t kLo = 0xBE, kHi = 0x7F;
// A byte shifts for 1088 cycles and its acknowledge follows 170 cycles later, so IRQ 7 comes 1258
// cycles after the data write.
constexpr uint64_t kAckDistance = 1088 + 170;

// One selection. The reply is compared with in as a whole, and acks holds one character per byte
// sent, so out, in and acks must have the same length.
struct Step {
    std::vector<uint8_t> out;
    std::vector<uint8_t> in;
    const char* acks;
    // ORed into the control value that selects the port; kSlot2 here addresses the second slot.
    uint16_t ctrl_extra = 0;
    std::function<void()> after = {};  // host actions and checks after the selection
};

// The steps run in order on one bring-up, so configuration mode, the rumble map or a lock set by
// one selection still holds in the next.
struct Script {
    const char* name;
    std::function<void()> setup;
    std::vector<Step> steps;
};

void digital(int port) {
    sio_set_pad_connected(port, 1);
    sio_set_pad_state_slot(port, kButtons);
}

// The stick values come back on the wire as 0x33, 0x44, 0x11, 0x22: the second pair is sent before
// the first.
void dualshock(int port) {
    digital(port);
    sio_set_pad_analog(port, 1, 0x11, 0x22, 0x33, 0x44);
}

const std::vector<uint8_t> kPoll5 = {0x01, 0x42, 0x00, 0x00, 0x00};
const std::vector<uint8_t> kPoll9 = {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
// Puts the address byte, the command and a zero before the parameters, then fills up with zeros to
// nine bytes. Command 0x44 with 0x01, 0x03 becomes 01 44 00 01 03 00 00 00 00. There is room for
// six parameters; resize would cut off more.
std::vector<uint8_t> script_cmd9(uint8_t c, std::vector<uint8_t> params) {
    std::vector<uint8_t> v = {0x01, c, 0x00};
    for (uint8_t b : params) v.push_back(b);
    v.resize(9, 0x00);
    return v;
}

// Built once, on the first call. Rows that switch on pad swapping or the legacy configuration
// switch it off again in their last hook, so a new step added after that hook would run without
// it.
const std::vector<Script>& scripts() {
    static const std::vector<Script> k = {
        {"digital poll", [] { digital(0); }, {{kPoll5, {0xFF, 0x41, 0x5A, kLo, kHi}, "11110"}}},
        {"nothing connected answers 0xFF without ACK", [] {}, {{kPoll5, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "00000"}}},
        {"slot 2 reaches port 1, an analog pad with its sticks",
         [] { dualshock(1); },
         {{kPoll9, {0xFF, 0x73, 0x5A, kLo, kHi, 0x33, 0x44, 0x11, 0x22}, "111111110", kSlot2},
          {kPoll5, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "00000"}}},
        {"swapped pads: slot 1 reaches port 1",
         [] {
             // The pad sits on port 1 and the selection leaves the slot bit clear, so only the
             // swap can lead to it. The poll stops after five bytes of a nine-byte answer, which
             // is why its last byte is still acknowledged ("11111"), unlike the fifth byte of a
             // digital pad.
             dualshock(1);
             sio_set_pads_swapped(1);
         },
         {{kPoll5, {0xFF, 0x73, 0x5A, kLo, kHi}, "11111", 0, [] { sio_set_pads_swapped(0); }}}},
        {"DualShock: configuration mode, analog, lock; a later host toggle is dropped",
         [] { digital(0); },
         {{script_cmd9(0x43, {0x01}),
           {0xFF, 0x41, 0x5A, kLo, kHi, 0xFF, 0xFF, 0xFF, 0xFF},
           "111100000",
           0,
           [] { EXPECT_EQ(sio_get_pad_config_mode(0), 1); }},
          {kPoll9, {0xFF, 0xF3, 0x5A, kLo, kHi, 0x80, 0x80, 0x80, 0x80}, "111111110"},
          {script_cmd9(0x44, {0x01, 0x03}),
           {0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0},
           "111111110",
           0,
           [] {
               // Command 0x44 carried 0x01 for analog and 0x03 for the lock; the pad had entered
               // this row as digital.
               EXPECT_EQ(sio_get_pad_analog(0), SIO_PAD_DUALSHOCK);
               EXPECT_EQ(sio_get_pad_mode_locked(0), 1);
           }},
          {script_cmd9(0x43, {0x00}),
           {0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0},
           "111111110",
           0,
           [] {
               // The exit command itself was still answered with 0xF3, because the ID goes out
               // before the parameter that ends configuration mode comes in. The new ID shows in
               // the next poll.
               EXPECT_EQ(sio_get_pad_config_mode(0), 0);
               EXPECT_EQ(sio_toggle_pad_mode(0), 0);  // locked: the analog button is refused
               // The poll that follows must still answer 0x73, which shows that the request did
               // not get past the lock.
               sio_request_pad_type(0, SIO_PAD_DIGITAL);  // waits while locked
           }},
          {kPoll9,
           {0xFF, 0x73, 0x5A, kLo, kHi, 0x80, 0x80, 0x80, 0x80},
           "111111110",
           0,
           [] { EXPECT_EQ(sio_get_pad_analog(0), SIO_PAD_DUALSHOCK); }}}},
        {"DualShock: an unlocked toggle applies at the next selection",
         [] {
             digital(0);
             // A result of 1 means the toggle was accepted; the locked pad in the row above
             // returns 0.
             EXPECT_EQ(sio_toggle_pad_mode(0), 1);
             EXPECT_EQ(sio_get_pad_analog(0), SIO_PAD_DIGITAL);  // not before the guest's next byte
         },
         {{kPoll5, {0xFF, 0x73, 0x5A, kLo, kHi}, "11111"}}},
        {"rumble map: first parameter drives the small motor, second the large",
         [] { dualshock(0); },
         {{script_cmd9(0x43, {0x01}), {0xFF, 0x73, 0x5A, kLo, kHi, 0x33, 0x44, 0x11, 0x22}, "111111110"},
          {script_cmd9(0x4D, {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}),
           {0xFF, 0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
           "111111110"},
          {script_cmd9(0x4D, {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}),
           {0xFF, 0xF3, 0x5A, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF},
           "111111110"},
          {script_cmd9(0x43, {0x00}), {0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, "111111110"},
          {{0x01, 0x42, 0x00, 0x40, 0xC0, 0x00, 0x00, 0x00, 0x00},
           {0xFF, 0x73, 0x5A, kLo, kHi, 0x33, 0x44, 0x11, 0x22},
           "111111110",
           0,
           [] {
               // The map 00 01 gives the first parameter byte of a poll to the small motor and the
               // second to the large one, so 0x40 and 0xC0 land there. The call returns 0xC0, the
               // larger of the two. Starting both at zero makes the checks fail if the call leaves
               // them unwritten.
               uint8_t small = 0, large = 0;
               EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0xC0);
               EXPECT_EQ(small, 0x40);
               EXPECT_EQ(large, 0xC0);
           }}}},
        {"configuration queries and an unknown command",
         [] { dualshock(0); },
         {{script_cmd9(0x43, {0x01}), {0xFF, 0x73, 0x5A, kLo, kHi, 0x33, 0x44, 0x11, 0x22}, "111111110"},
          {script_cmd9(0x45, {}), {0xFF, 0xF3, 0x5A, 0x01, 0x02, 0x01, 0x02, 0x01, 0x00}, "111111110"},
          {script_cmd9(0x46, {0x01}), {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x01, 0x01, 0x01, 0x14}, "111111110"},
          {script_cmd9(0x47, {}), {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00}, "111111110"},
          {script_cmd9(0x4C, {0x01}), {0xFF, 0xF3, 0x5A, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00}, "111111110"},
          {{0x01, 0x48, 0x00}, {0xFF, 0xFF, 0xFF}, "100"}}},
        {"digital pad outside configuration mode refuses queries with its ID",
         [] { digital(0); },
         {{{0x01, 0x45, 0x00}, {0xFF, 0x41, 0xFF}, "100"}}},
        {"legacy configuration: 0x45 answers at once and 0x43 changes nothing",
         [] {
             dualshock(0);
             // With this switch on, 0x45 gets an 0xF3 answer without an earlier 0x43, and the pad
             // is not in configuration mode after a 0x43 either.
             sio_set_legacy_cfg(1);
         },
         {{script_cmd9(0x45, {}), {0xFF, 0xF3, 0x5A, 0x03, 0x01, 0x01, 0x02, 0x01, 0x00}, "111111110"},
          {script_cmd9(0x43, {0x01}),
           {0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0},
           "111111110",
           0,
           [] {
               EXPECT_EQ(sio_get_pad_config_mode(0), 0);
               // Switched off here because the hook is the last code this row runs.
               sio_set_legacy_cfg(0);
           }}}},
        {"JogCon steering 0x80 to 0x90 turns right",
         [] {
             digital(0);
             // 0x80 is the centre, and the reply carries the distance from it as a signed 16-bit
             // value, low byte first, then a direction. 0x90 gives 0x0010 (10 00) with direction
             // 1; 0x70 gives -0x10, or 0xFFF0 (F0 FF), with direction 2.
             sio_set_pad_type(0, SIO_PAD_JOGCON, 0x80, 0x80, 0x80, 0x80);
         },
         {{kPoll9,
           {0xFF, 0xE3, 0x5A, kLo, kHi, 0x00, 0x00, 0x00, 0x00},
           "111111110",
           0,
           [] { sio_set_pad_sticks(0, 0x90, 0x80, 0x80, 0x80); }},
          {kPoll9,
           {0xFF, 0xE3, 0x5A, kLo, kHi, 0x10, 0x00, 0x01, 0x00},
           "111111110",
           0,
           [] { sio_set_pad_sticks(0, 0x70, 0x80, 0x80, 0x80); }},
          {kPoll9, {0xFF, 0xE3, 0x5A, kLo, kHi, 0xF0, 0xFF, 0x02, 0x00}, "111111110"}}},
        {"JogCon motor byte through the rumble map",
         [] {
             digital(0);
             // The map's first parameter 0x00 ties the motor to the first parameter byte of a
             // poll. The later selection ends right after that byte, so the motor command has to
             // take effect without the rest of the poll.
             sio_set_pad_type(0, SIO_PAD_JOGCON, 0x80, 0x80, 0x80, 0x80);
         },
         {{script_cmd9(0x43, {0x01}), {0xFF, 0xE3, 0x5A, kLo, kHi, 0x00, 0x00, 0x00, 0x00}, "111111110"},
          {script_cmd9(0x4D, {0x00}), {0xFF, 0xF3, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "111111110"},
          {script_cmd9(0x43, {0x00}), {0xFF, 0xF3, 0x5A, 0, 0, 0, 0, 0, 0}, "111111110"},
          {{0x01, 0x42, 0x00, 0x37},
           {0xFF, 0xE3, 0x5A, kLo},
           "1111",
           0,
           [] {
               uint8_t cmd = 0, strength = 0;
               // The motor byte 0x37 splits into two halves: the low one, 7, is returned and the
               // high one, 3, is stored in cmd. The next poll echoes the command as 0x30 in its
               // eighth byte.
               EXPECT_EQ(sio_get_pad_jogcon_motor(0, &cmd, &strength), 7);
               EXPECT_EQ(cmd, 3);
           }},
          {kPoll9, {0xFF, 0xE3, 0x5A, kLo, kHi, 0x00, 0x00, 0x30, 0x00}, "111111110"}}},
        {"NeGcon twist and analog buttons; its other commands are not acknowledged",
         [] {
             digital(0);
             // The first stick value is the twist here: 0x60 is the first byte after the buttons,
             // followed by the three analog button values.
             sio_set_pad_type(0, SIO_PAD_NEGCON, 0x60, 0x80, 0x80, 0x80);
             sio_set_pad_negcon(0, 0x10, 0x20, 0x30);
         },
         {{kPoll9, {0xFF, 0x23, 0x5A, kLo, kHi, 0x60, 0x10, 0x20, 0x30}, "111111110"},
          {{0x01, 0x43, 0x00}, {0xFF, 0x23, 0xFF}, "100"}}},
        {"mouse: motion carries over, a short click is reported once",
         [] {
             sio_set_pad_connected(0, 1);
             sio_set_port_device(0, SIO_DEVICE_MOUSE);
             // One report carries at most 127 counts to the right, so 300 is spread over three
             // polls: 0x7F, 0x7F and 0x2E (127 + 127 + 46). The -5 fits into the first one as
             // 0xFB, and later polls report 0 for it.
             sio_mouse_add_motion(0, 300, -5);
             // The pressed button reads as a zero bit: the first poll shows 0xF4, the following
             // ones 0xFC.
             sio_mouse_latch_press(0, 1, 0);
         },
         {{{0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0x12, 0x5A, 0xFF, 0xF4, 0x7F, 0xFB}, "1111110"},
          {{0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0x12, 0x5A, 0xFF, 0xFC, 0x7F, 0x00}, "1111110"},
          {{0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00}, {0xFF, 0x12, 0x5A, 0xFF, 0xFC, 0x2E, 0x00}, "1111110"}}},
        {"GunCon aim",
         [] {
             sio_set_pad_connected(0, 1);
             sio_set_port_device(0, SIO_DEVICE_GUNCON);
             // The three values go out in this order, low byte first: 0xDFF7 as F7 DF, 0x01AB as
             // AB 01, 0x0077 as 77 00.
             sio_set_guncon_state(0, 0xDFF7, 0x01AB, 0x0077);
         },
         {{kPoll9, {0xFF, 0x63, 0x5A, 0xF7, 0xDF, 0xAB, 0x01, 0x77, 0x00}, "111111110"},
          {{0x01, 0x43, 0x00}, {0xFF, 0xFF, 0xFF}, "100"}}},
        {"a byte other than 0x01 or 0x81 addresses nobody",
         [] { digital(0); },
         {{{0x42, 0x00}, {0xFF, 0xFF}, "00"}, {{0x42, 0x01, 0x42, 0x00}, {0xFF, 0xFF, 0x41, 0x5A}, "0111"}}},
        {"no memory card: the address byte is not acknowledged, the pad still answers",
         [] { digital(0); },
         {{{0x81, 0x52, 0x00}, {0xFF, 0xFF, 0xFF}, "000"}, {kPoll5, {0xFF, 0x41, 0x5A, kLo, kHi}, "11110"}}},
    };
    return k;
}

class PadScripts : public SioDriverTest {};

TEST_F(PadScripts, EveryScriptAnswersItsBytesWithTheRightAcksAndIrqDistance) {
    for (const Script& sc : scripts()) {
        SCOPED_TRACE(sc.name);
        // The fixture brings the port up once per test, but this test runs many scripts, so the
        // same three calls are repeated for each one in the fixture's order.
        clock_test_reset();
        interrupts_init();
        sio_init();
        sc.setup();
        for (size_t i = 0; i < sc.steps.size(); ++i) {
            SCOPED_TRACE("selection " + std::to_string(i));
            const Step& st = sc.steps[i];
            TransferSeen t = transfer(st.out, st.ctrl_extra);
            EXPECT_EQ(t.reply, st.in);
            EXPECT_EQ(t.acks, st.acks);
            // irq_after has entries only for acknowledged bytes, so a selection without any passes
            // here and is judged by acks alone.
            for (uint64_t d : t.irq_after) EXPECT_EQ(d, kAckDistance);
            // Runs after the deselect. Most steps leave the hook empty, and calling an empty
            // std::function would throw.
            if (st.after) st.after();
        }
    }
}

TEST_F(PadScripts, FirstFourBytesOfADigitalPollRaiseIrq7AtTheirCycles) {
    digital(0);
    // Taken as a baseline so that the check at the end counts this poll alone.
    const uint64_t irqs0 = sio_get_counters().ack_irqs;
    // The port is driven by hand instead of through transfer(), which would deselect at the end
    // and measures each IRQ from its own byte, not from the start of the poll.
    wr(kCtrl, kPollCtrl);
    const uint64_t start = psx_get_cycle_count();
    std::vector<uint64_t> irq_cycles;
    for (uint8_t b : kPoll5) {
        ByteSeen s = exchange_byte(b);
        if (s.irq) irq_cycles.push_back(psx_get_cycle_count() - start);
    }
    // Each byte is written the moment the previous IRQ is taken.
    EXPECT_EQ(irq_cycles, (std::vector<uint64_t>{1258, 2516, 3774, 5032}));
    // The fifth byte completed 1,088 cycles after its write; nothing follows.
    EXPECT_EQ(psx_get_cycle_count() - start, 5032u + 1088u);
    // The value means that no event is pending: the last byte of the answer gets no acknowledge.
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 0xFFFFFFFFu);
    EXPECT_EQ(sio_get_counters().ack_irqs - irqs0, 4u);
}

}  // namespace
