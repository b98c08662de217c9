// Guest programs booted from the project's boot ROM on the real devices read
// values the console is known to give; each row is one reading.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../disc/disc_test_util.h"
#include "psx_bus_diag.h"
#include "psx_cdrom.h"
#include "psx_clock.h"
#include "psx_console.h"
#include "psx_memory.h"
#include "psx_scheduler.h"

namespace {

// The guest programs leave their readings here as consecutive 32-bit words: reading i lies at
// kResults + 4 * i, so index 7 is at 0x8018001C. The indices in the tables below must match the
// slots each program stores to.
constexpr uint32_t kResults = 0x80180000u;
// A program stores this word in the slot its test passes as done_index. Without it a run that
// stopped early would show up only as a list of wrong readings.
constexpr uint32_t kDone = 0x600DF00Du;

// Reads the RAM array directly, not through the bus, so a read has no device side effects. The
// first mask strips the segment bits (0x80180000 becomes 0x00180000) and the second folds the
// result into the RAM size, so a device address would quietly read some RAM word instead.
uint32_t peek(uint32_t addr) {
    uint32_t v;
    // The copy avoids an unaligned or aliasing access through a uint32_t pointer. The bytes are
    // taken in host order, which gives the guest's word on a little-endian host.
    std::memcpy(&v, g_psx_ram + (addr & 0x1FFFFFFFu & g_psx_ram_mask), 4);
    return v;
}

// Boots `exe` through the boot ROM on every real device, with `disc` in the
// drive (empty: none), and runs it to its end.
bool run_program(const std::string& exe_name, const std::string& disc) {
    const std::string rom = std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom";
    std::vector<uint8_t> exe = disc_test::read_bytes(std::string(KV_BINARY_DIR) + "/fixtures/" + exe_name);
    // The config borrows its path pointers, so rom must be a named string that outlives the init
    // call, not a temporary. An empty drive is passed as a null pointer, not as an empty path.
    const PsxConsoleConfig cfg{rom.c_str(), disc.empty() ? nullptr : disc.c_str()};
    char err[256] = {};
    // The short circuit matters: the executable is loaded only into a console that came up. Either
    // failing call reports through err, which starts zeroed and so prints as an empty string if
    // nothing is written to it.
    if (!psx_console_init(&cfg, err, sizeof err) ||
        !psx_console_load_exe(exe.data(), exe.size(), nullptr, err, sizeof err)) {
        // ADD_FAILURE records the failure without returning, which the ASSERT macros could not do
        // here because they need a void function. The false result then makes the caller's
        // ASSERT_TRUE end the test.
        ADD_FAILURE() << err;
        return false;
    }
    psx_scheduler_run(psx_console_cpu());
    psx_cyc_batch_flush();
    // The tests call peek and the TTY snapshot only after this function returns, so guest RAM and
    // the TTY buffer have to keep their contents across both shutdowns.
    psx_console_shutdown();
    cdrom_shutdown();
    // True means only that the console booted and the run returned. Whether the guest reached its
    // last step is decided by the marker in check.
    return true;
}

// The index counts words, not bytes. The comparison covers all 32 bits, so expect must include the
// extension the program stores: a 16-bit all-ones value is 0xFFFF, while a sign-extended -0x8000
// is 0xFFFF8000.
struct Reading {
    const char* name;
    uint32_t index;
    uint32_t expect;
};

// A failed ASSERT leaves only this helper, so statements after a call to check still run. The
// marker's slot need not follow the last reading: the CD-ROM program has it at 12 with readings at
// 13 to 16.
void check(const std::vector<Reading>& rows, uint32_t done_index) {
    ASSERT_EQ(peek(kResults + 4 * done_index), kDone) << "the program did not reach its end";
    // EXPECT lets the loop go on, so one run reports every wrong row. The value is repeated in hex
    // because gtest prints integers in decimal.
    for (const Reading& r : rows)
        EXPECT_EQ(peek(kResults + 4 * r.index), r.expect)
            << r.name << std::hex << " got 0x" << peek(kResults + 4 * r.index);
}

TEST(ConsoleFidelity, GpuStatusAndRectangles) {
    ASSERT_TRUE(run_program("fid_gpu.exe", ""));
    // A word holds two 16-bit pixels, so 0x03E003E0 is two green ones and 0x001F001F two of the
    // red fill. Widths are masked to 10 bits: 0x400 & 0x3FF is 0 and 0x402 & 0x3FF is 2.
    check(
        {
            {"GPUSTAT after GP1(00): bit 13 set while interlace is off", 0, 0x14802000u},
            {"E1 bit 11 without GP1(09) leaves bit 15 clear", 1, 0},
            {"GP1(09) 1 lets E1 bit 11 set bit 15", 2, 1},
            {"the GP1(09) permission survives GP1(00)", 3, 1},
            {"GP1(09) 0 withdraws it", 4, 0},
            {"0x400-wide rectangle draws nothing; 0x402 draws 2 pixels", 5, 0x03E003E0u},
            {"pixels past the masked width keep the fill", 6, 0x001F001Fu},
        },
        7);
}

TEST(ConsoleFidelity, CdromStatusAndPositions) {
    disc_test::TempDir dir;
    disc_test::Fixture fx = disc_test::make_fixture(dir, 40);
    ASSERT_TRUE(run_program("fid_cdrom.exe", fx.set.cue_path));
    // Two-byte answers carry the interrupt number above the status: 0x0342 is INT3 with seeking
    // (0x40) and motor on (0x02). Positions are BCD with the first byte lowest, so 0x02160200
    // reads 00:02:16, mode 2. In the pregap the relative time counts down to 0 at frame 74, hence
    // 6 at frame 68.
    check(
        {
            {"Init completes with the motor on", 0, 0x0202u},
            {"SeekL completes with the motor on and no read bit", 1, 0x0202u},
            {"GetlocL after a seek answers", 2, 3},
            {"GetlocL gives the sought sector's header", 3, 0x02160200u},
            {"GetStat after the seek", 4, 0x02u},
            {"ReadN's first answer while its seek runs", 5, 0x0342u},
            {"GetStat while a read's seek runs", 6, 0x42u},
            {"unknown command answers INT5", 7, 5},
            {"with two bytes", 8, 2},
            {"error status then 0x40", 9, 0x4003u},
            {"GetlocP in the pregap: track 01 index 00 rel 00:00:06", 10, 0x00000001u},
            {"absolute 00:01:68", 11, 0x68010006u},
            {"GetlocL during ReadN from 00:02:20, two sectors in", 13, 0x02210200u},
            {"GetlocP: track 01 index 01, relative 00:00", 14, 0x00000101u},
            {"relative frame 21, absolute 00:02:21 as GetlocL", 15, 0x21020021u},
            {"GetStat while data arrives: reading, motor on", 16, 0x22u},
        },
        12);
}

TEST(ConsoleFidelity, GteRtptDepthSaturation) {
    ASSERT_TRUE(run_program("fid_gte.exe", ""));
    // Indices up to 31 are the GTE register numbers, with FLAG from control register 31; a second
    // command's results start at 33, after the marker. SXY words hold Y above X, so 0xFC0003FF is
    // Y -1024, X 1023, both limits. In 0x80440000, bit 22 is IR3 and bit 18 SZ3; bit 31 sums up
    // errors but leaves out bit 22, so SZ3 is what sets it.
    check(
        {
            {"IR0", 8, 0xC},
            {"SXY0", 12, 0xFC0003FFu},
            {"SXY1", 13, 0x03FFFC00u},
            {"SXY2", 14, 0x03FFFC00u},
            {"SXYP", 15, 0x03FFFC00u},
            {"SZ1", 17, 0},
            {"SZ2", 18, 0xFFFF},
            {"SZ3 saturates high from a positive MAC3", 19, 0xFFFF},
            {"MAC0", 24, 0xCFE9},
            {"MAC3", 27, 0x7FFDFE40u},
            {"FLAG", 31, 0x93C7E000u},
            {"sf=0, Z row 2^31: SZ1 saturates high", 33, 0xFFFF},
            {"SZ2", 34, 0xFFFF},
            {"SZ3", 35, 0xFFFF},
            {"MAC3 wraps negative", 36, 0x80000000u},
            {"IR3", 37, 0xFFFF8000u},
            {"FLAG: SZ3 and IR3 saturated, no divide overflow", 38, 0x80440000u},
        },
        32);
}

TEST(ConsoleFidelity, DmaRegistersAfterTransfers) {
    ASSERT_TRUE(run_program("fid_dma.exe", ""));
    // DICR 0x84848000 breaks down into master flag (31), channel 2 flag (26), master enable (23),
    // channel 2 enable (18) and bus error (15). CHCR 0x00000201 is slice mode from RAM with the
    // start bit 24 cleared again.
    check(
        {
            {"MADR keeps 24 bits", 0, 0x00123456u},
            {"slice mode runs the block count down", 1, 0x00000008u},
            {"MADR ends past the last block", 2, 64},
            {"CHCR after a slice transfer", 3, 0x00000201u},
            {"a list ends on next address 0x800000, which MADR keeps", 4, 0x00800000u},
            {"DICR: channel flag, bus error and master flag", 5, 0x84848000u},
            {"OT clear in slice mode writes the end marker", 6, 0x00FFFFFFu},
            {"and links each entry to the one below", 7, 1},
            {"OT CHCR after the transfer", 8, 0x00000002u},
            {"OT CHCR keeps only bits 24, 28 and 30 of a write", 9, 0x40000002u},
            {"a disabled channel moves nothing", 10, 0xDEADBEEFu},
            {"and keeps CHCR as written", 11, 0x11000002u},
        },
        12);
}

TEST(ConsoleFidelity, RootCounterZeroCountsDots) {
    ASSERT_TRUE(run_program("fid_timers.exe", ""));
    // The guest judges its own counts and stores 1 for a pass, so a failing row shows the verdict
    // and not the count. The divisors follow from 2560 video cycles of display per line: 2560 / 8
    // is 320 and 2560 / 4 is 640.
    check(
        {
            {"320 dots wide: the 8-divisor dot clock", 0, 1},
            {"640 dots wide: the 4-divisor dot clock", 1, 1},
            {"368 dots wide: the 7-divisor dot clock", 2, 1},
            {"a mode write restarts the count", 3, 1},
        },
        4);
}

TEST(ConsoleFidelity, RootCounterZeroFollowsTheHorizontalBlank) {
    ASSERT_TRUE(run_program("fid_hblank.exe", ""));
    // These are guest verdicts too. The blank's 853 cycles are what the display part leaves of a
    // line: 3413 - 2560.
    check(
        {
            {"sync mode 0 pauses during the blank", 0, 1},
            {"and counts the display part of each line, 2560 of 3413", 1, 1},
            {"sync mode 1 resets at each blank: the count tops out at one line", 2, 1},
            {"sync mode 2 counts the blank's 853 video cycles", 3, 1},
            {"and holds them outside the blank", 4, 1},
            {"sync mode 3 waits for a blank", 5, 1},
            {"then runs free across lines", 6, 1},
            {"without sync enable the counter runs free", 7, 1},
            {"an empty display range: mode 0 never counts", 8, 1},
            {"mode 1 never resets", 9, 1},
            {"mode 3 starts at once", 10, 1},
        },
        11);
}

TEST(ConsoleFidelity, ProcessorDelaySlotsBusErrorsAndCoprocessors) {
    ASSERT_TRUE(run_program("fid_cpu.exe", ""));
    // Exception code 11, coprocessor unusable, in place at CAUSE bits 2 to 6, which gives 0x2C.
    // The coprocessor's number goes in bits 28 and 29, so COP2 reads 0x2000002C and COP0 adds
    // nothing. Bus errors on a fetch use code 6 in the same way.
    constexpr uint32_t kCpu = 11u << 2;
    check(
        {
            {"J in a J's delay slot: first target once, then the second", 0, 0x101},
            {"B in a B's delay slot counts from the first target", 1, 0x101},
            {"JAL in a J's delay slot links the first target + 4", 2, 0x401},
            {"fetch from the scratchpad: bus error", 3, 6u << 2},
            {"with EPC at the fetch", 4, 0x1F800000u},
            {"fetch from device registers: bus error", 5, 6u << 2},
            {"with EPC at the fetch", 6, 0x1F801800u},
            {"MFC2 with CU2 clear", 7, 0x20000000u | kCpu},
            {"MTC2 with CU2 clear", 8, 0x20000000u | kCpu},
            {"CFC2 with CU2 clear", 9, 0x20000000u | kCpu},
            {"CTC2 with CU2 clear", 10, 0x20000000u | kCpu},
            {"LWC2 with CU2 clear", 11, 0x20000000u | kCpu},
            {"SWC2 with CU2 clear", 12, 0x20000000u | kCpu},
            {"GTE command with CU2 clear", 13, 0x20000000u | kCpu},
            {"COP1 with CU1 clear", 14, 0x10000000u | kCpu},
            {"LWC3 with CU3 clear", 15, 0x30000000u | kCpu},
            {"SWC1 with CU1 clear", 16, 0x10000000u | kCpu},
            {"the exception names the instruction", 17, 0},
            {"enabled: COP1/COP3, LWC/SWC 0, 1, 3 and missing COP0 operations raise nothing", 18, 0},
            {"MFC0 in user mode with CU0 clear", 19, kCpu},
            {"MFC0 in user mode with CU0 set reads SR", 20, 0x10000002u},
            {"and raises nothing", 21, 0},
            {"SWC0 with CU0 clear in kernel mode: COP0 has no load or store", 22, kCpu},
            {"LWC0 likewise", 23, kCpu},
        },
        24);
}

TEST(ConsoleFidelity, TimedLoadsByRegionAndLoadUse) {
    ASSERT_TRUE(run_program("fid_loads.exe", ""));
    // The overlap rows add up as issue, wait and the 5 other instructions: 1 + 2 + 5 = 8 when the
    // result is left alone, 1 + 4 + 5 = 10 when it is used at once.
    check(
        {
            {"lw back to back from cached RAM: 7 cycles", 0, 7},
            {"from the BIOS ROM at its boot timing (8-bit bus, 8 + 3 x 7)", 1, 29},
            {"from an on-die register", 2, 5},
            {"on-die lw, slot, 4 independent: 2 cycles beyond the issue and the 5 others", 3, 8},
            {"the first after the slot reads the result: no overlap, 4 beyond", 4, 10},
            {"any on-die register at the same speed (memory control's RAM size)", 5, 5},
        },
        6);
}

TEST(ConsoleFidelity, NarrowStoresToDeviceRegisters) {
    // The TTY buffer outlives a run, so text from an earlier program would break the exact
    // comparison at the end.
    psx_guest_tty_reset();
    testing::internal::CaptureStderr();
    bool ran = run_program("fid_stores.exe", "");
    // The capture has to end before the ASSERT can return, since gtest aborts when a later test
    // starts a second capture. The text itself is not needed here.
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ran);
    // The device sees the whole register shifted to its lane: 0x12345678 << 16 is 0x56780000, of
    // which MADR's 24 bits keep 0x00780000.
    check(
        {
            {"SB 0x12345678 to D_MADR0: the whole register, 24 bits kept", 0, 0x00345678u},
            {"SB to D_MADR0 + 1 shifts the register one lane up", 1, 0x00CCDD00u},
            {"SH to D_MADR0 + 2 replaces the low half with zeros", 2, 0x00780000u},
            {"SB to I_MASK sets the bits above the stored byte", 3, 0x700u},
            {"SB to a counter target writes 16 bits", 4, 0x5678u},
            {"SH to the target's upper half writes 0", 5, 0},
            {"unused expansion 2: word reads all ones", 6, 0xFFFFFFFFu},
            {"half", 7, 0xFFFFu},
            {"byte", 8, 0xFFu},
            {"MDECSTAT after SB, SH and SW of 0x12345678 to the control port", 9, 0x80040000u},
            {"MDECSTAT after a reset", 10, 0x80040000u},
        },
        11);
    uint8_t buf[16] = {};
    uint64_t total = 0;
    uint64_t n = psx_guest_tty_snapshot(buf, sizeof buf, &total);
    EXPECT_EQ(std::string((const char*)buf, n), "ok\n") << "the expansion serial port feeds the guest TTY";
}

TEST(ConsoleFidelity, PartialStoresToDeviceRegisters) {
    ASSERT_TRUE(run_program("fid_lanes.exe", ""));
    // SWL at +k puts value >> 8 * (3 - k) on the bus and SWR at +k puts value << 8 * k, so SWR +1
    // gives 0xBBCCDD00. The SPU rows show which halfwords of that word are latched: here only the
    // low one, 0xDD00.
    check(
        {
            {"SWL +0 of 0xAABBCCDD to DPCR: the shifted word, nothing kept", 0, 0x000000AAu},
            {"SWL +1", 1, 0x0000AABBu},
            {"SWL +2", 2, 0x00AABBCCu},
            {"SWL +3", 3, 0xAABBCCDDu},
            {"SWR +0", 4, 0xAABBCCDDu},
            {"SWR +1", 5, 0xBBCCDD00u},
            {"SWR +2", 6, 0xCCDD0000u},
            {"SWR +3", 7, 0xDD000000u},
            {"SPU, SWL +0: one byte on the even lane latches its halfword", 8, 0x000000AAu},
            {"SPU, SWL +2: three bytes, the low halfword only", 9, 0x0000BBCCu},
            {"SPU, SWL +3: both halfwords", 10, 0xAABBCCDDu},
            {"SPU, SWR +1: three bytes, the low halfword only", 11, 0x0000DD00u},
            {"SPU, SWR +2: the high halfword", 12, 0xCCDD0000u},
            {"SPU, SWR +3: the odd lane alone writes nothing", 13, 0},
            {"SPU, SB +0", 14, 0x0000CCDDu},
            {"SPU, SB +1 writes nothing", 15, 0},
            {"SPU, SB +2 reaches the next register", 16, 0xCCDD0000u},
            {"SH to GP1: GP1(08) 320 wide", 17, 1},
            {"SB of 3 to GP1 + 3: GP1(03) turns the display on", 18, 0},
            {"SH to GP0: texture page", 19, 0xF},
            {"SWL to GP0 leaves a VRAM-to-CPU transfer unread", 20, 1},
            {"GPUREAD then gives the transfer's word", 21, 0x12345678u},
        },
        22);
}

TEST(ConsoleFidelity, BiosPutcharReachesTheGuestTty) {
    psx_guest_tty_reset();
    testing::internal::CaptureStderr();
    bool ran = run_program("fid_tty.exe", "");
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ran);
    // There are no readings to compare; the marker in the first slot is the only word checked.
    check({}, 0);
    uint8_t buf[64] = {};
    uint64_t total = 0;
    uint64_t n = psx_guest_tty_snapshot(buf, sizeof buf, &total);
    EXPECT_EQ(std::string((const char*)buf, n), "kv tty ok\n");
    // The snapshot holds exactly the guest's bytes, while stderr adds a prefix and may carry other
    // lines, so this one is a search and not an equality.
    EXPECT_NE(log.find("tty: kv tty ok"), std::string::npos) << log;
}

}  // namespace
