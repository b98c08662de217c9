// Port timing with a device that answers: the ACK pulse and its status bit,
// a byte buffered behind one that is acknowledged, cancels and resets in the
// middle of a poll, and the synchronous pad mode.
#include <cstdlib>

#include "psx_host_options.h"
#include "sio_driver.h"

namespace {

using namespace siotest;

class SioPacing : public SioDriverTest {
  protected:
    void SetUp() override {
        SioDriverTest::SetUp();
        sio_set_pad_connected(0, 1);
        sio_set_pad_state_slot(0, 0x1234);
    }
    // Steps guest time to the port's next event.
    static void step() { psx_advance_cycles(sio_cycles_to_irq(0xFF)); }
};

TEST_F(SioPacing, AckBitShowsForTwoStatusReadsAndControlBit4ClearsIt) {
    wr(kCtrl, kPollCtrl);
    wr(kData, 0x01);
    step();  // byte done: the ACK pulse is on its way
    EXPECT_EQ(rd(kStat) & 0x287u, 0x007u);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 170u);
    step();
    EXPECT_EQ(rd(kStat) & 0x280u, 0x280u);
    EXPECT_EQ(rd(kStat) & 0x280u, 0x280u);
    EXPECT_EQ(rd(kStat) & 0x280u, 0x200u);  // third read: ACK dropped, IRQ stays
    EXPECT_NE(psx_irq_stat() & (1u << 7), 0u);

    wr(kData, 0x42);
    step();
    step();
    EXPECT_EQ(sio_peek_stat() & 0x280u, 0x280u);
    wr(kCtrl, kPollCtrl | kAck);
    EXPECT_EQ(rd(kStat) & 0x280u, 0u);
    EXPECT_EQ(rd(kData), 0x41u);
}

TEST_F(SioPacing, WithoutAckInterruptEnableTheAckPulseRaisesNothing) {
    wr(kCtrl, kTxEn | kSelect);
    wr(kData, 0x01);
    step();
    step();
    EXPECT_EQ(rd(kStat) & 0x280u, 0x080u);
    EXPECT_EQ(psx_irq_stat() & (1u << 7), 0u);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 0xFFFFFFFFu);
}

TEST_F(SioPacing, AStaleAckBitDoesNotPassForTheNextBytesAcknowledge) {
    // A polling driver: no ACK interrupt, no status reads, so the ACK bit of
    // the fourth byte still shows when the fifth (never acknowledged) ends.
    wr(kCtrl, kTxEn | kSelect);
    for (uint8_t b : {0x01, 0x42, 0x00, 0x00}) {
        wr(kData, b);
        step();
        step();
        rd(kData);
    }
    ASSERT_EQ(sio_peek_stat() & 0x80u, 0x80u);
    wr(kCtrl, kPollCtrl);
    wr(kData, 0x00);
    step();
    EXPECT_EQ(rd(kData), 0x12u);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 0xFFFFFFFFu);  // no ACK pulse follows
    EXPECT_EQ(sio_peek_stat() & 0x280u, 0u);
    EXPECT_EQ(psx_irq_stat() & (1u << 7), 0u);
}

TEST_F(SioPacing, BufferedByteShiftsWhileTheFirstOnesAckIsInFlight) {
    wr(kCtrl, kPollCtrl);
    const uint64_t t0 = psx_get_cycle_count();
    wr(kData, 0x01);
    wr(kData, 0x42);
    step();
    EXPECT_EQ(psx_get_cycle_count() - t0, 1088u);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 170u);  // the ACK comes before the second byte ends
    step();
    EXPECT_EQ(psx_get_cycle_count() - t0, 1258u);
    EXPECT_NE(psx_irq_stat() & (1u << 7), 0u);
    step();
    EXPECT_EQ(psx_get_cycle_count() - t0, 2176u);
    EXPECT_EQ(rd(kData), 0x41u);
    step();  // the second ACK: the interrupt is still unacknowledged, so no new edge
    EXPECT_EQ(psx_get_cycle_count() - t0, 2346u);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 0xFFFFFFFFu);
    SioPaceState ps;
    sio_get_pace_state(&ps);
    EXPECT_EQ(ps.v[0], 1);
    EXPECT_EQ(ps.v[1], 64);
    EXPECT_EQ(ps.v[7], 2);  // the pad owns the bus
}

TEST_F(SioPacing, CancelResetAndDeselectEndAPollSoTheNextStartsClean) {
    // Transmit enable falls while the command byte shifts: the pad never sees it.
    wr(kCtrl, kPollCtrl);
    exchange_byte(0x01);
    wr(kData, 0x42);
    wr(kCtrl, kSelect | kAckIrq);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 0xFFFFFFFFu);
    EXPECT_EQ(rd(kStat) & 0x5u, 0x5u);
    wr(kCtrl, kPollCtrl);
    EXPECT_EQ(exchange_byte(0x42).reply, 0x41);  // still waiting for its command

    // Deselect in the middle of the reply.
    wr(kCtrl, 0);
    EXPECT_EQ(transfer({0x01, 0x42, 0x00, 0x00, 0x00}).reply, (std::vector<uint8_t>{0xFF, 0x41, 0x5A, 0x34, 0x12}));

    // Port reset in the middle of a poll.
    wr(kCtrl, kPollCtrl);
    exchange_byte(0x01);
    exchange_byte(0x42);
    wr(kCtrl, kReset);
    EXPECT_EQ(rd(kStat), 0x0005u);
    EXPECT_EQ(rd(kCtrl), 0u);
    EXPECT_EQ(transfer({0x01, 0x42, 0x00, 0x00, 0x00}).acks, "11110");
}

TEST_F(SioPacing, SynchronousPadModeAnswersAtOnceAndAcksAfter1258Cycles) {
    psx_host_option_set("PSX_SIO_PAD_SYNC_RX", "1");
    sio_init();  // the switch is read at the first transmit after bring-up
    sio_set_pad_connected(0, 1);
    sio_set_pad_state_slot(0, 0x1234);
    TransferSeen t = transfer({0x01, 0x42, 0x00, 0x00, 0x00});
    EXPECT_EQ(t.reply, (std::vector<uint8_t>{0xFF, 0x41, 0x5A, 0x34, 0x12}));
    EXPECT_EQ(t.acks, "11110");
    for (uint64_t d : t.irq_after) EXPECT_EQ(d, 1258u);

    // The reply is there before any guest time passes.
    wr(kCtrl, kPollCtrl);
    wr(kData, 0x01);
    EXPECT_EQ(rd(kStat) & 0x2u, 0x2u);
    wr(kCtrl, 0);
    // Card traffic is still paced.
    wr(kCtrl, kPollCtrl);
    wr(kData, 0x81);
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 1088u);
    wr(kCtrl, 0);
    psx_host_option_set("PSX_SIO_PAD_SYNC_RX", nullptr);
    sio_init();
}

}  // namespace
