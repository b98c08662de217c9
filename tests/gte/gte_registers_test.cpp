// Register moves: canonical words, sign/zero extension, the SXY FIFO, the
// IRGB/ORGB conversion, LZCS/LZCR and the FLAG write rule.
#include <gtest/gtest.h>

#include <vector>

#include "gte_test_util.h"

using namespace gte_test;
using namespace PSXMorvek::GTE;

namespace {

// Every test starts with the module's defaults and a zeroed context. The module reset matters
// because attached operations and sandbox state live outside the context and would carry over from
// one test to the next.
class GteRegisters : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_gte_module();
        cpu = zero_cpu();
    }
    CPUState cpu;
};

// One round trip: the word written to a register and the word expected when it is read back. ctrl
// selects the control file instead of the data file.
struct MoveCase {
    bool ctrl;
    uint8_t reg;
    uint32_t write;
    uint32_t read;
};

TEST_F(GteRegisters, ExtensionOnWriteAndReadBack) {
    const MoveCase cases[] = {
        // 16-bit signed data registers: VZ0..2, IR0..3.
        {false, 1, 0x0000FFFF, 0xFFFFFFFF},
        {false, 3, 0x12348000, 0xFFFF8000},
        {false, 5, 0x00007FFF, 0x7FFF},
        {false, 8, 0x0000FFFF, 0xFFFFFFFF},
        {false, 9, 0x0000FFFF, 0xFFFFFFFF},
        {false, 10, 0x0000FFFF, 0xFFFFFFFF},
        {false, 11, 0x0000FFFF, 0xFFFFFFFF},
        // Unsigned: OTZ, SZ0..3.
        {false, 7, 0xFFFF8000, 0x00008000},
        {false, 16, 0xFFFF8000, 0x00008000},
        {false, 19, 0xABCD1234, 0x1234},
        // Raw words.
        {false, 0, 0x80017FFF, 0x80017FFF},
        {false, 6, 0xDEADBEEF, 0xDEADBEEF},
        {false, 24, 0x80000000, 0x80000000},
        {false, 23, 0x12345678, 0x12345678},
        // Control: RT33, L33, LB3, H (read quirk), DQA, ZSF3, ZSF4 sign-extend.
        {true, 4, 0x0000FFFF, 0xFFFFFFFF},
        {true, 12, 0x0000FFFF, 0xFFFFFFFF},
        {true, 20, 0x0000FFFF, 0xFFFFFFFF},
        {true, 26, 0x0000FFFF, 0xFFFFFFFF},
        {true, 27, 0x0000FFFF, 0xFFFFFFFF},
        {true, 29, 0x0000FFFF, 0xFFFFFFFF},
        {true, 30, 0x0000FFFF, 0xFFFFFFFF},
        {true, 5, 0x80000001, 0x80000001},
        {true, 28, 0xFFFF0000, 0xFFFF0000},
        // FLAG: bits 0-11 dropped, bit 31 only from the summary mask.
        {true, 31, 0xFFFFFFFF, 0xFFFFF000},
        {true, 31, 0x00001000, 0x00001000},
        {true, 31, 0x00002000, 0x80002000},
        {true, 31, 0x00400000, 0x00400000},
        {true, 31, 0x00000FFF, 0x00000000},
    };
    for (const auto& c : cases) {
        // Each row starts from zero, so registers written by earlier rows cannot influence it.
        cpu = zero_cpu();
        if (c.ctrl) {
            gte_write_ctrl(&cpu, c.reg, c.write);
            EXPECT_EQ(gte_read_ctrl(&cpu, c.reg), c.read) << "ctrl " << int(c.reg);
        } else {
            gte_write_data(&cpu, c.reg, c.write);
            EXPECT_EQ(gte_read_data(&cpu, c.reg), c.read) << "data " << int(c.reg);
        }
    }
}

// The same 16 bits have two meanings: a register read gives -1, while the decoded state that
// commands work on holds 65535.
TEST_F(GteRegisters, HReadsSignExtendedButCommandsUseItUnsigned) {
    gte_write_ctrl(&cpu, 26, 0xFFFF);
    EXPECT_EQ(gte_read_ctrl(&cpu, 26), 0xFFFFFFFFu);
    GTEState s{};
    gte_load_state(&s, &cpu);
    EXPECT_EQ(s.H, 65535);
}

TEST_F(GteRegisters, SxyFifoPushAndSxy2Write) {
    // Register 15 is the push port. Three pushes fill registers 12 to 14 with the oldest entry
    // first, and reading 15 returns the newest.
    gte_write_data(&cpu, 15, 0xA);
    gte_write_data(&cpu, 15, 0xB);
    gte_write_data(&cpu, 15, 0xC);
    EXPECT_EQ(gte_read_data(&cpu, 12), 0xAu);
    EXPECT_EQ(gte_read_data(&cpu, 13), 0xBu);
    EXPECT_EQ(gte_read_data(&cpu, 14), 0xCu);
    EXPECT_EQ(gte_read_data(&cpu, 15), 0xCu);
    // A write to SXY2 does not push; SXYP follows it.
    gte_write_data(&cpu, 14, 0xD);
    EXPECT_EQ(gte_read_data(&cpu, 13), 0xBu);
    EXPECT_EQ(gte_read_data(&cpu, 15), 0xDu);
    // The stored word is checked as well as the read, so a write to register 14 must also refresh
    // its mirror in the context.
    EXPECT_EQ(cpu.gte_data[15], 0xDu);
}

TEST_F(GteRegisters, IrgbOrgbConversion) {
    // Each 5-bit colour field is expanded by a shift of 7: 31 << 7 is 0xF80. The three fields go
    // to IR1, IR2 and IR3.
    gte_write_data(&cpu, 28, 0x7FFF);
    EXPECT_EQ(gte_read_data(&cpu, 9), 0x0F80u);
    EXPECT_EQ(gte_read_data(&cpu, 10), 0x0F80u);
    EXPECT_EQ(gte_read_data(&cpu, 11), 0x0F80u);
    EXPECT_EQ(gte_read_data(&cpu, 28), 0x7FFFu);
    EXPECT_EQ(gte_read_data(&cpu, 29), 0x7FFFu);

    // Converting back clamps before packing. A negative IR gives 0, and 0x7FFF >> 7 is 255, which
    // is held at 31.
    gte_write_data(&cpu, 9, 0xFFFF);  // IR1 = -1
    EXPECT_EQ(gte_read_data(&cpu, 29) & 0x1F, 0u);
    gte_write_data(&cpu, 9, 0x7FFF);
    EXPECT_EQ(gte_read_data(&cpu, 29) & 0x1F, 31u);
    gte_write_data(&cpu, 9, 0x0100);  // 0x100 >> 7 = 2
    EXPECT_EQ(gte_read_data(&cpu, 29) & 0x1F, 2u);
    // Registers 28 and 29 share one converted value, and both stored words must follow a change of
    // IR1.
    EXPECT_EQ(cpu.gte_data[28], cpu.gte_data[29]);

    // Writes to ORGB and LZCR change nothing observable.
    std::vector<uint32_t> before(cpu.gte_data, cpu.gte_data + 32);
    // The snapshot is taken before these two writes, and all 32 registers are then compared with
    // it, so a side effect on some other register would show too.
    gte_write_data(&cpu, 29, 0x1234);
    gte_write_data(&cpu, 31, 0x1234);
    for (uint8_t n = 0; n < 32; ++n) EXPECT_EQ(gte_read_data(&cpu, n), before[n]) << int(n);
}

// The count is of leading bits equal to bit 31, not of zeros alone. 0xC0000000 starts with two
// ones and gives 2, 0x40000000 starts with one zero and gives 1, and both all-zero and all-one
// words give 32.
TEST_F(GteRegisters, LeadingZeroCount) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 32},         {0xFFFFFFFF, 32}, {1, 31},          {0x80000000, 1}, {0x40000000, 1},
        {0xC0000000, 2}, {0x0000FFFF, 16}, {0xFFFF0000, 16}, {0x7FFFFFFF, 1}, {0xFFFFFFFE, 31},
    };
    for (auto [lzcs, lzcr] : cases) {
        gte_write_data(&cpu, 30, lzcs);
        EXPECT_EQ(gte_read_data(&cpu, 31), lzcr) << std::hex << lzcs;
        EXPECT_EQ(cpu.gte_data[31], lzcr);
    }
}

// Numbers past the file are ignored on write and read as 0. They must not be reduced to five bits:
// 32 would then become register 0 and the comparison of the whole context would fail.
TEST_F(GteRegisters, RegisterNumbersAbove31) {
    for (unsigned n : {32u, 33u, 63u, 255u}) {
        CPUState before = cpu;
        gte_write_data(&cpu, static_cast<uint8_t>(n), 0xFFFFFFFF);
        gte_write_ctrl(&cpu, static_cast<uint8_t>(n), 0xFFFFFFFF);
        EXPECT_EQ(std::memcmp(&before, &cpu, sizeof cpu), 0);
        EXPECT_EQ(gte_read_data(&cpu, static_cast<uint8_t>(n)), 0u);
        EXPECT_EQ(gte_read_ctrl(&cpu, static_cast<uint8_t>(n)), 0u);
    }
}

TEST_F(GteRegisters, ReadsDeriveFromNonCanonicalWords) {
    // A restored context may hold stale high halves; reads must not trust them.
    cpu.gte_data[1] = 0x1234FFFF;
    // These words are stored directly, past the write rules, to build a state that normal moves
    // would not leave. Register 15 disagrees with 14, and 28 and 31 are not updated for the new
    // IR1 and LZCS.
    cpu.gte_data[7] = 0xFFFF0001;
    cpu.gte_data[9] = 0x00000F80;
    cpu.gte_data[14] = 0x55;
    cpu.gte_data[15] = 0x66;
    cpu.gte_data[30] = 1;
    EXPECT_EQ(gte_read_data(&cpu, 1), 0xFFFFFFFFu);
    EXPECT_EQ(gte_read_data(&cpu, 7), 1u);
    EXPECT_EQ(gte_read_data(&cpu, 15), 0x55u);
    // IR1 is 0xF80, which packs to 31 in the lowest field, while IR2 and IR3 are still zero.
    EXPECT_EQ(gte_read_data(&cpu, 28), 31u);
    EXPECT_EQ(gte_read_data(&cpu, 31), 31u);
    // The reads above give the right values from stale words; this call must also rewrite the
    // stored words themselves.
    gte_canonicalize_cpu_state(&cpu);
    EXPECT_EQ(cpu.gte_data[1], 0xFFFFFFFFu);
    EXPECT_EQ(cpu.gte_data[7], 1u);
    EXPECT_EQ(cpu.gte_data[15], 0x55u);
    EXPECT_EQ(cpu.gte_data[31], 31u);
}

// The hook is a plain function with no user pointer, so it records into file-level storage. A test
// must set the count to 0 before it relies on it.
int s_reported[64];
int s_reported_n;
void record_reg_written(uint32_t reg, uint32_t) { s_reported[s_reported_n++] = static_cast<int>(reg); }

TEST_F(GteRegisters, SxyWritesReportedOutsideSandboxOnly) {
    // Starting from the complete quiet table keeps the other slots callable while one is watched.
    GtePrecisionOps ops = quiet_precision_ops();
    ops.pgxp_gte_reg_written = record_reg_written;
    ASSERT_TRUE(gte_attach_precision(&ops));
    s_reported_n = 0;
    // 11 and 16 are the neighbours of the SXY registers and must not be reported, so six writes
    // give four reports.
    for (uint8_t n : {11, 12, 13, 14, 15, 16}) gte_write_data(&cpu, n, 1);
    ASSERT_EQ(s_reported_n, 4);
    EXPECT_EQ(s_reported[0], 12);
    EXPECT_EQ(s_reported[1], 13);
    EXPECT_EQ(s_reported[2], 14);
    EXPECT_EQ(s_reported[3], 15);
    // Inside the replay sandbox the write still runs but must not reach the hook, so the count
    // stays at 4.
    ASSERT_EQ(gte_replay_side_effects_begin(), 1u);
    gte_write_data(&cpu, 15, 2);
    gte_replay_side_effects_end();
    EXPECT_EQ(s_reported_n, 4);
}

// The same moves on a decoded GTEState, with no CPU context involved. Since these are separate
// entry points, a change to a register rule has to hold for both sets.
TEST_F(GteRegisters, DecodedStateMovesFollowTheSameRules) {
    GTEState s{};
    gte_mtc2(&s, 28, 0x7FFF);
    EXPECT_EQ(s.IR[1], 0x0F80);
    EXPECT_EQ(gte_mfc2(&s, 29), 0x7FFFu);
    // Pushing 7 and then 8 leaves them in entries 1 and 2, and entry 3 repeats the newest.
    gte_mtc2(&s, 15, 7);
    gte_mtc2(&s, 15, 8);
    EXPECT_EQ(s.SXY[1], 7u);
    EXPECT_EQ(s.SXY[2], 8u);
    EXPECT_EQ(s.SXY[3], 8u);
    gte_mtc2(&s, 1, 0xFFFF);
    EXPECT_EQ(gte_mfc2(&s, 1), 0xFFFFFFFFu);
    gte_mtc2(&s, 30, 0x40000000);
    EXPECT_EQ(gte_mfc2(&s, 31), 1u);
    EXPECT_EQ(gte_mfc2(&s, 32), 0u);
    gte_ctc2(&s, 26, 0xFFFF);
    EXPECT_EQ(s.H, 0xFFFF);
    EXPECT_EQ(gte_cfc2(&s, 26), 0xFFFFFFFFu);
    gte_ctc2(&s, 31, 0x00002000);
    EXPECT_EQ(gte_cfc2(&s, 31), 0x80002000u);
    // The low half is stored as a signed matrix element, so 0x8000 becomes -32768.
    gte_ctc2(&s, 4, 0x8000);
    EXPECT_EQ(s.RT[2][2], -0x8000);
}

}  // namespace
