/*
 * Checks the port's registers and byte timing with no pad set up, so replies are 0xFF and no
 * acknowledge follows. Most tests write registers directly and move the port with sio_advance(),
 * which leaves the system clock out of it. The last one charges cycles to the clock instead and
 * checks that it delivers the byte by itself. The sequence number serves as proof that a byte was
 * completed, since it rises by one for each.
 */
#include <gtest/gtest.h>

#include "clock_test_device.h"
#include "psx_clock.h"
#include "psx_io.h"
#include "psx_sio.h"

namespace {

constexpr uint32_t kPortData = 0x1F801040, kPortStat = 0x1F801044, kPortMode = 0x1F801048, kPortCtrl = 0x1F80104A,
                   kPortBaud = 0x1F80104E;
constexpr uint32_t kPortTxEn = 1, kPortSelect = 2;

class SioPort : public ::testing::Test {
  protected:
    void SetUp() override {
        clock_test_reset();
        sio_init();
    }
    void TearDown() override {
        psx_io_attach_sio(nullptr);
        clock_test_reset();
    }
};

TEST_F(SioPort, PowerOnState) {
    // Bits 0 and 2: ready to send and idle, with no data waiting.
    EXPECT_EQ(sio_read(kPortStat), 0x0005u);
    EXPECT_EQ(sio_read(kPortData), 0xFFu);
    EXPECT_EQ(sio_read(kPortCtrl), 0u);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFF), 0xFFFFFFFFu);
    sio_write(kPortMode, 0x000D);
    sio_write(kPortBaud, 0x0088);
    EXPECT_EQ(sio_read(kPortMode), 0x000Du);
    EXPECT_EQ(sio_read(kPortBaud), 0x0088u);
}

TEST_F(SioPort, AByteShiftsFor1088CyclesAndNothingAnswers) {
    sio_write(kPortCtrl, kPortTxEn | kPortSelect);
    uint32_t seq = sio_get_seq();
    sio_write(kPortData, 0x01);
    EXPECT_EQ(sio_read(kPortStat) & 0x7u, 0u);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFF), 1088u);
    EXPECT_EQ(sio_cycles_to_irq(0x7F), 0xFFFFFFFFu);  // line 7 not asked for
    // Stopping one cycle short and then adding one pins the end of the byte to exactly 1088.
    sio_advance(1087);
    EXPECT_EQ(sio_get_seq(), seq);
    sio_advance(1);
    EXPECT_EQ(sio_get_seq(), seq + 1);
    EXPECT_EQ(sio_read(kPortStat), 0x0007u);  // ready, data, idle; no ACK, no IRQ
    EXPECT_EQ(sio_read(kPortData), 0xFFu);
    // Reading the data register emptied it, so bit 1 has dropped.
    EXPECT_EQ(sio_read(kPortStat), 0x0005u);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFF), 0xFFFFFFFFu);
}

TEST_F(SioPort, SecondByteWaitsInTheBufferAndAThirdIsDropped) {
    sio_write(kPortCtrl, kPortTxEn | kPortSelect);
    sio_write(kPortData, 0x01);
    sio_write(kPortData, 0x42);
    sio_write(kPortData, 0x00);
    EXPECT_EQ(sio_get_counters().tx_dropped, 1u);
    uint32_t seq = sio_get_seq();
    sio_advance(1088);
    EXPECT_EQ(sio_get_seq(), seq + 1);
    // The second byte moved into the shifter: the buffer has room again.
    EXPECT_EQ(sio_read(kPortStat) & 0x7u, 0x7u);
    // The buffered byte starts when the first one ends and takes a full 1088 cycles of its own.
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFF), 1088u);
    sio_advance(1088);
    EXPECT_EQ(sio_get_seq(), seq + 2);
    EXPECT_EQ(sio_read(kPortStat) & 0x7u, 0x7u);
}

TEST_F(SioPort, WritesWithTransmitDisabledAreLostAndDisablingCancels) {
    uint32_t seq = sio_get_seq();
    sio_write(kPortData, 0x01);
    // The byte is counted as gated and not kept: enabling transmission later does not send it.
    EXPECT_EQ(sio_get_counters().tx_gated, 1u);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFF), 0xFFFFFFFFu);

    sio_write(kPortCtrl, kPortTxEn | kPortSelect);
    sio_write(kPortData, 0x01);
    sio_write(kPortCtrl, kPortSelect);  // transmit enable falls mid-byte
    EXPECT_EQ(sio_read(kPortStat) & 0x5u, 0x5u);
    // Several times the length of a byte, so a transfer that was still running would show up in
    // the sequence number.
    sio_advance(5000);
    EXPECT_EQ(sio_get_seq(), seq);  // the byte never reached the wire's end

    sio_write(kPortCtrl, kPortTxEn | kPortSelect);
    sio_write(kPortData, 0x01);
    sio_write(kPortCtrl, 1u << 6);  // port reset
    EXPECT_EQ(sio_read(kPortStat), 0x0005u);
    EXPECT_EQ(sio_read(kPortCtrl), 0u);
    sio_advance(5000);
    EXPECT_EQ(sio_get_seq(), seq);
}

TEST_F(SioPort, TheClockStepsExactlyToTheEndOfAByte) {
    psx_devices_mmio_sync();
    sio_write(kPortCtrl, kPortTxEn | kPortSelect);
    sio_write(kPortData, 0x01);
    psx_devices_mmio_sync();
    // The clock holds its next stop as an absolute cycle, so the port's 1088 cycles are added to
    // the current count.
    EXPECT_EQ(psx_next_service_cycle, psx_cycle_count + 1088);
    EXPECT_EQ(psx_clock_deadline_source(), PSX_CLOCK_SRC_SIO);
    // Charged one at a time, as running code would do it, so the byte must appear on the exact
    // cycle without a call to sio_advance().
    for (int i = 0; i < 1087; ++i) psx_cyc_charge(1);
    EXPECT_EQ(sio_peek_stat() & 0x7u, 0u);
    psx_cyc_charge(1);
    EXPECT_EQ(sio_peek_stat() & 0x7u, 0x7u);
    // The bus reaches the port through its attachment.
    EXPECT_EQ(psx_io_read(kPortStat, 2), 0x0007u);
}

}  // namespace
