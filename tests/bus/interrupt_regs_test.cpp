/*
 * Drives the interrupt status and mask registers through guest stores and checks the resulting
 * register, the Cause bit, the trace and the serial port call. A status store is ANDed into the
 * register, so zeros acknowledge, while a mask store replaces it. Interrupt state carries over
 * between steps of a test, so their order matters.
 */
#include "bus_fixture.h"

namespace {

TEST_F(BusTest, IStatAcknowledgeRules) {
    struct Row {
        uint32_t before;
        uint32_t addr;
        unsigned width;
        uint32_t value;
        uint32_t after;
        // Expected rise of the acknowledge counter: 1 where the store takes bit 0 from 1 to 0. The
        // row that starts at 0x0FE has bit 0 clear already, so it expects 0.
        unsigned vblank_acks;
    } rows[] = {
        {0x7FF, 0x1F801070, 4, 0xFFFFFFFF, 0x7FF, 0},
        {0x7FF, 0x1F801070, 4, 0, 0, 1},
        // Narrow stores write the whole register: the source shifted to the
        // addressed lane, zeros (acknowledgements) in the other lanes.
        {0x7FF, 0x1F801072, 2, 0xFFFF, 0, 1},
        {0x7FF, 0x1F801070, 1, 0xFE, 0x0FE, 1},
        {0x0FE, 0x1F801070, 1, 0xFE, 0x0FE, 0},
        {0x7FF, 0x1F801071, 1, 0x07, 0x700, 1},
        {0x7FF, 0x1F801070, 2, 0xFF00, 0x700, 1},
        {0x7FF, 0x1F801070, 1, 0x7FF, 0x7FF, 0},  // the byte store's source register is all there
    };
    for (const Row& r : rows) {
        psx_irq_set_stat(r.before);
        uint64_t acks = g_vblank_ack_count;
        // The value is passed uncast because the last row needs bits above the low byte: 0x7FF
        // keeps all eleven flags, where 0xFF would leave 0x0FF.
        if (r.width == 4) psx_write_word(r.addr, r.value);
        else if (r.width == 2) psx_write_half(r.addr, r.value);
        else psx_write_byte(r.addr, r.value);
        EXPECT_EQ(psx_irq_stat(), r.after) << std::hex << r.addr << " " << r.value;
        EXPECT_EQ(g_vblank_ack_count - acks, r.vblank_acks);
    }
}

TEST_F(BusTest, IMaskWritesDriveCauseIp2) {
    psx_irq_raise(PSX_IRQ_CDROM, 0);
    EXPECT_EQ(cause & PSX_CAUSE_IP2, 0u);
    // No new raise happens here: unmasking the pending request is enough to set IP2.
    psx_write_half(0x1F801074, 0x0004);
    EXPECT_EQ(psx_irq_mask(), 0x4u);
    EXPECT_NE(cause & PSX_CAUSE_IP2, 0u);
    psx_write_word(0x1F801070, ~(1u << PSX_IRQ_CDROM));
    EXPECT_EQ(cause & PSX_CAUSE_IP2, 0u);
    psx_write_word(0x1F801074, 0xFFFFFFFF);
    EXPECT_EQ(psx_irq_mask(), 0x7FFu);
    psx_write_byte(0x1F801075, 0x00);  // the whole register is written, not one lane
    EXPECT_EQ(psx_irq_mask(), 0u);
    psx_write_byte(0x1F801074, 0xFF);
    EXPECT_EQ(psx_irq_mask(), 0x0FFu);
    cause = 0x12345678 & ~PSX_CAUSE_IP2;
    // The mask is 0xFF at this point and has to cover this source, or IP2 would stay clear.
    psx_irq_raise(PSX_IRQ_TIMER1, 1);
    EXPECT_EQ(cause, (0x12345678u & ~PSX_CAUSE_IP2) | PSX_CAUSE_IP2);  // no other Cause bit changes
}

TEST_F(BusTest, IMaskTraceRecordsEveryWrite) {
    int32_t next;
    uint32_t count;
    memory_get_imask_trace(&next, &count);
    uint32_t set0 = memory_get_imask_bit7_set_count();
    // Fills the 4096-entry ring up to its end, so the next store lands in record 0. With next at
    // 4090 this makes 6 stores. They write 0, so they leave the bit 7 set count alone.
    for (int i = 0; i < 4096 - next; i++) psx_write_word(0x1F801074, 0);
    psx_write_half(0x1F801074, 0x0080);
    uint32_t count2;
    const PsxImaskTraceRecord* t = memory_get_imask_trace(&next, &count2);
    EXPECT_EQ(next, 1);
    EXPECT_EQ(t[0].width, 16);
    EXPECT_EQ(t[0].bit7_set, 1);
    EXPECT_EQ(t[0].new_mask, 0x80u);
    EXPECT_EQ(memory_get_imask_bit7_set_count(), set0 + 1);
    // t is not fetched again: it points at the live records, so record 1 shows up through it.
    psx_write_byte(0x1F801074, 0x00);
    EXPECT_EQ(t[1].bit7_cleared, 1);
    EXPECT_EQ(t[1].width, 8);
}

TEST_F(BusTest, IMaskWriteTellsTheSerialPort) {
    attach_device_doubles();
    psx_write_word(0x1F801074, 0x81);
    EXPECT_EQ(device_log().joined(), "sio.imask 00000000=81");
}

}  // namespace
