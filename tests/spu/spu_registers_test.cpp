#include <gtest/gtest.h>

#include "psx_io.h"
#include "psx_irq.h"
#include "psx_spu.h"

namespace {

constexpr uint32_t kCtrlReg = 0x1F801DAA, kStatReg = 0x1F801DAE, kIrqAddrReg = 0x1F801DA4, kXferAddrReg = 0x1F801DA6,
                   kXferDataReg = 0x1F801DA8;

class SpuRegisters : public ::testing::Test {
  protected:
    void SetUp() override {
        interrupts_init();
        spu_init();
    }
    void TearDown() override {
        psx_io_attach_spu(nullptr);
        interrupts_init();
    }
};

TEST_F(SpuRegisters, TransferPortAndDmaReachSoundRam) {
    spu_write(kXferAddrReg, 0x0100);  // byte 0x800
    EXPECT_EQ(spu_transfer_addr(), 0x800u);
    spu_write(kXferDataReg, 0xBEEF);
    spu_write(kXferDataReg, 0x1234);
    uint8_t b[4];
    ASSERT_EQ(spu_ram_peek(0x800, b, 4), 4u);
    EXPECT_EQ(b[0], 0xEF);
    EXPECT_EQ(b[1], 0xBE);
    EXPECT_EQ(b[2], 0x34);
    EXPECT_EQ(b[3], 0x12);

    spu_write(kXferAddrReg, 0x0200);
    spu_dma_write(0xA1B2C3D4);
    spu_write(kXferAddrReg, 0x0200);
    EXPECT_EQ(spu_dma_read(), 0xA1B2C3D4u);
    EXPECT_EQ(spu_transfer_addr(), 0x1004u);

    // The last word of sound RAM is written, then the address wraps to 0.
    spu_write(kXferAddrReg, 0xFFFF);
    EXPECT_EQ(spu_transfer_addr(), 0x7FFF8u);
    spu_dma_write(1);
    spu_dma_write(2);
    EXPECT_EQ(spu_transfer_addr(), 0u);
    EXPECT_EQ(spu_ram_peek(0x7FFFF, b, 4), 1u);
    EXPECT_EQ(spu_ram_peek(0x80000, b, 4), 0u);
    EXPECT_EQ(spu_ram_peek(0, nullptr, 4), 0u);
}

TEST_F(SpuRegisters, IrqAddressRaisesOnceUntilAcknowledged) {
    spu_write(kIrqAddrReg, 0x0101);  // byte 0x808
    spu_write(kXferAddrReg, 0x0100);  // byte 0x800, not the IRQ unit
    spu_write(kCtrlReg, 0x8040);
    EXPECT_EQ(spu_irq_can_raise(), 1);
    spu_write(kXferDataReg, 1);  // 0x800
    spu_write(kXferDataReg, 1);
    spu_write(kXferDataReg, 1);
    spu_write(kXferDataReg, 1);
    EXPECT_EQ(psx_irq_stat() & (1u << 9), 0u);
    spu_write(kXferDataReg, 1);  // 0x808
    EXPECT_NE(psx_irq_stat() & (1u << 9), 0u);
    EXPECT_EQ(spu_irq_flag(), 1u);
    EXPECT_EQ(spu_read(kStatReg) & 0x40u, 0x40u);

    psx_irq_set_stat(0);
    spu_write(kXferAddrReg, 0x0101);
    EXPECT_EQ(psx_irq_stat(), 0u);  // flag still set: no second raise
    spu_write(kCtrlReg, 0x8000);
    EXPECT_EQ(spu_irq_flag(), 0u);
    spu_write(kCtrlReg, 0x8040);  // enabled again while the address matches
    EXPECT_NE(psx_irq_stat() & (1u << 9), 0u);
}

TEST_F(SpuRegisters, ComputedReads) {
    spu_write(kCtrlReg, 0x0025);
    EXPECT_EQ(spu_read(kStatReg), 0x00A5u);  // mode bits, bit 7 = control bit 5
    EXPECT_EQ(spu_ctrl_read(), 0x0025u);

    // Voice 3 left volume: fixed 0x1000 reads back as written; the current
    // volume window shows it doubled; in sweep mode both show the level.
    const uint32_t vol = 0x1F801C00 + 3 * 0x10, cur = 0x1F801E00 + 3 * 4;
    spu_write(vol, 0x1000);
    EXPECT_EQ(spu_read(vol), 0x1000u);
    EXPECT_EQ(spu_read(cur), 0x2000u);
    spu_write(vol, 0x8005);
    EXPECT_EQ(spu_read(vol), 0x2000u);
    EXPECT_EQ(spu_read(cur), 0x2000u);
    EXPECT_EQ(spu_read(0x1F801C00 + 3 * 0x10 + 0xC), 0u);  // no envelope runs

    spu_write(0x1F801D88, 0x0003);
    spu_write(0x1F801D8A, 0x0080);
    EXPECT_EQ(spu_kon_latch(), 0x00800003u);
    EXPECT_EQ(spu_key_on_count(), 3u);
    EXPECT_EQ(spu_read(0x1F801D9C), 0u);
    EXPECT_EQ(spu_read(0x1F801BFE), 0u);  // outside the window
}

TEST_F(SpuRegisters, TheBusReachesTheSpu) {
    psx_io_write(kCtrlReg, 0x0010, 2);
    EXPECT_EQ(psx_io_read(kStatReg, 2), 0x0010u);
    EXPECT_EQ(psx_io_spu_ctrl_read(), 0x0010u);
}

}  // namespace
