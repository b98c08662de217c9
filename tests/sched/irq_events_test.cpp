// Scheduled events of the interrupt controller: vertical blank, the memory
// card hold, SPU sample events and the cycles to the next enabled interrupt.
#include <cstdlib>

#include "device_tables.h"
#include "guest_rows.h"
#include "psx_host_options.h"
#include "psx_io.h"
#include "psx_timers.h"

namespace {

int g_pumps = 0;
void pump() { ++g_pumps; }
const PsxMidframeAudioOps kPump = {.pump = pump};

// The device callbacks in SetUp capture nothing, so the values they report live here at file scope
// and must be cleared before each test.
uint32_t g_sio_seq = 0;
bool g_card_busy = false;
uint16_t g_spu_ctrl = 0;

class IrqEventsTest : public DispatchEnv {
  protected:
    void SetUp() override {
        DispatchEnv::SetUp();
        g_pumps = 0;
        g_sio_seq = 0;
        g_card_busy = false;
        g_spu_ctrl = 0;
        PsxSioDevice sio = {};
        sio.get_seq = [] { return g_sio_seq; };
        sio.card_protocol_active = [] { return g_card_busy; };
        sio = complete_device(sio);
        psx_io_attach_sio(&sio);
        PsxSpuDevice spu = {};
        spu.ctrl_read = [] { return g_spu_ctrl; };
        spu = complete_device(spu);
        psx_io_attach_spu(&spu);
        // Each test starts with no pump attached; one that counts pumps attaches kPump itself.
        psx_set_midframe_audio_pump(nullptr);
    }
    void TearDown() override {
        psx_io_attach_sio(nullptr);
        psx_io_attach_spu(nullptr);
        psx_set_midframe_audio_pump(nullptr);
        // SampleEventSwitch leaves its last value in this option, so it is unset here for the
        // tests that follow.
        psx_host_option_set("PSX_SPU_SAMPLE_EVENTS", nullptr);
        DispatchEnv::TearDown();
    }
    // A zero g_psx_vblank_cycles falls back to the NTSC frame length, so the result is a usable
    // divisor and offset.
    uint32_t frame() const { return g_psx_vblank_cycles ? g_psx_vblank_cycles : PSX_FRAME_CYCLES_NTSC; }
};

}  // namespace

TEST_F(IrqEventsTest, TwoAndAHalfFramesRaiseVblankTwice) {
    psx_set_midframe_audio_pump(&kPump);
    uint64_t raised = g_vblank_raise_count;
    // One service call must catch up on both whole frames and keep the remainder: 5/2 - 2 leaves
    // half a frame on the counter.
    interrupts_set_cycles_since_vblank(frame() * 5 / 2);
    interrupts_service_scheduled_events();
    EXPECT_EQ(g_vblank_raise_count - raised, 2u);
    EXPECT_EQ(g_pumps, 2);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), frame() / 2);
    EXPECT_EQ(psx_irq_stat() & 1u, 1u);
    // Written as a subtraction because an odd frame length makes the two halves differ by one
    // cycle.
    EXPECT_EQ(interrupts_cycles_to_vblank(), frame() - frame() / 2);
}

TEST_F(IrqEventsTest, BusyMemoryCardHoldsTheVblankForTenFrames) {
    g_card_busy = true;
    interrupts_resync_sio_progress();  // no progress from now on
    uint64_t raised = g_vblank_raise_count;
    uint64_t hold = 10ull * frame();
    psx_advance_cycles((uint32_t)(hold - frame() / 10));  // 9.9 frames
    // A full frame has elapsed, so a vertical blank is due and only the card hold can keep it
    // back.
    interrupts_set_cycles_since_vblank(frame());
    interrupts_service_scheduled_events();
    EXPECT_EQ(g_vblank_raise_count, raised);
    // Adds back the same rounded tenth subtracted above, so the clock lands exactly on the
    // ten-frame hold.
    psx_advance_cycles(frame() / 10);
    interrupts_service_scheduled_events();
    EXPECT_EQ(g_vblank_raise_count, raised + 1);
}

TEST_F(IrqEventsTest, SpuSampleEvents) {
    // No pump: nothing is armed.
    g_spu_ctrl = 0x40;
    // The IRQ enable bit is already set, which leaves the missing pump as the only reason for the
    // "no event" value.
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);
    psx_set_midframe_audio_pump(&kPump);
    // Put the clock on a sample boundary, then one cycle past it.
    uint64_t now = psx_get_cycle_count();
    // The step is 1 to 768 cycles. From cycle 1000, 1000 % 768 is 232, so it advances 536 to 1536,
    // which is 2 * 768.
    psx_advance_cycles((uint32_t)(768 - now % 768));
    g_pumps = 0;
    psx_spu_sample_event_service();
    EXPECT_EQ(g_pumps, 1);
    psx_advance_cycles(1);
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 767u);
    g_spu_ctrl = 0;  // SPU IRQ enable clear
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu);
}

TEST_F(IrqEventsTest, SampleEventSwitch) {
    psx_set_midframe_audio_pump(&kPump);
    g_spu_ctrl = 0x40;
    const struct {
        const char* v;
        bool on;
    } cases[] = {{"0", false}, {"00", true}, {"1", true}, {"", true}};
    // "00" counts as on, so the switch compares the text and does not parse a number.
    for (const auto& c : cases) {
        psx_host_option_set("PSX_SPU_SAMPLE_EVENTS", c.v);
        interrupts_events_init();  // the switch is read again after a reset
        EXPECT_EQ(psx_spu_sample_event_cycles_to_next() != 0xFFFFFFFFu, c.on) << '"' << c.v << '"';
    }
}

TEST_F(IrqEventsTest, NextEnabledInterrupt) {
    psx_irq_set_mask(0);
    EXPECT_EQ(cycles_to_next_event(), 0xFFFFFFFFu);
    // Bit 0 is the vertical blank, so with 100 cycles gone the rest of the frame is the answer.
    psx_irq_set_mask(1);
    interrupts_set_cycles_since_vblank(100);
    EXPECT_EQ(cycles_to_next_event(), frame() - 100);
}

TEST_F(IrqEventsTest, IP2FollowsStatAndMask) {
    psx_irq_set_mask(0);
    psx_irq_refresh_cause_ip2();
    // The request is latched while masked, so IP2 must stay clear.
    psx_irq_raise(PSX_IRQ_CDROM, 0);
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE] & PSX_CAUSE_IP2, 0u);
    // Unmasking through the guest's register must raise IP2 for the request already pending, with
    // no refresh call from the test.
    psx_write_word(0x1F801074u, 1u << PSX_IRQ_CDROM);
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE] & PSX_CAUSE_IP2, PSX_CAUSE_IP2);
}
