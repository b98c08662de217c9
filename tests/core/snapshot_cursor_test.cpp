// The shared snapshot cursor: counting pass, bounds, sticky failure.
#include <gtest/gtest.h>

#include "psx_snapshot.h"

TEST(SnapshotCursor, CountsWritesAndReadsBackLittleEndian) {
    PsxSnapCursor n = psx_snap_counter();
    EXPECT_TRUE(pst_w_u8(&n, 1) && pst_w_u16(&n, 2) && pst_w_u32(&n, 3) && pst_w_u64(&n, 4));
    EXPECT_EQ(n.count, 15u);

    uint8_t buf[15] = {};
    PsxSnapCursor w = psx_snap_writer(buf, sizeof buf);
    EXPECT_TRUE(pst_w_u8(&w, 0xA1) && pst_w_u16(&w, 0xB2C3) && pst_w_u32(&w, 0xD4E5F607u) &&
                pst_w_u64(&w, 0x1122334455667788ull));
    EXPECT_EQ(w.count, 15u);
    EXPECT_EQ(buf[1], 0xC3);  // low byte first
    EXPECT_EQ(buf[3], 0x07);

    PsxSnapCursor r = psx_snap_reader(buf, sizeof buf);
    uint8_t a = 0;
    uint16_t b = 0;
    uint32_t c = 0;
    uint64_t d = 0;
    EXPECT_TRUE(pst_r_u8(&r, &a) && pst_r_u16(&r, &b) && pst_r_u32(&r, &c) && pst_r_u64(&r, &d));
    EXPECT_EQ(a, 0xA1);
    EXPECT_EQ(b, 0xB2C3);
    EXPECT_EQ(c, 0xD4E5F607u);
    EXPECT_EQ(d, 0x1122334455667788ull);
    EXPECT_EQ(psx_snap_left(&r), 0u);
    EXPECT_FALSE(pst_r_u8(&r, &a));
}

// A field that does not fit fails without moving, and a smaller one after it
// must not slip into the gap: the stream would be silently misaligned.
TEST(SnapshotCursor, AFailureIsSticky) {
    uint8_t buf[6] = {};
    PsxSnapCursor w = psx_snap_writer(buf, sizeof buf);
    EXPECT_TRUE(pst_w_u32(&w, 1));
    EXPECT_FALSE(pst_w_u32(&w, 2));
    EXPECT_EQ(w.count, 4u);
    EXPECT_FALSE(pst_w_u16(&w, 3));
    EXPECT_NE(w.failed, 0u);

    PsxSnapCursor r = psx_snap_reader(buf, sizeof buf);
    uint32_t v = 0;
    uint16_t h = 0;
    EXPECT_TRUE(pst_r_u32(&r, &v));
    EXPECT_FALSE(pst_r_u32(&r, &v));
    EXPECT_FALSE(pst_r_u16(&r, &h));

    PsxSnapCursor none = psx_snap_reader(nullptr, 0);
    EXPECT_FALSE(pst_r_u8(&none, nullptr));
}
