// Load-delay, branch-delay, unaligned-access and exception cases of the
// instruction core as assembled snippets in one table.
#include <functional>

#include <gtest/gtest.h>

#include "interp_harness.h"
#include "psx_bios.h"
#include "psx_memory.h"

using namespace mips;
using kvtest::kCodeBase;

namespace {

// Data lies well away from the snippet code at kCodeBase, so the stores under test can't overwrite
// instructions. The longest user, the SWL/SWR case, covers 32 bytes from here.
constexpr uint32_t kData = 0x80020000u;

// One case for both drivers. The code is placed first, then setup fills registers and memory on a
// reset machine, and check sees the final state with the address where the run stopped. The block
// driver uses k1 to report that address and clears it afterwards, so a snippet can't use k1 for
// its own results.
struct Snippet {
    const char* name;
    std::vector<uint32_t> code;
    std::function<void(CPUState&)> setup;
    std::function<void(const CPUState&, const kvtest::RunResult&)> check;
    bool stepped_only = false;  // the block driver ends an aborted block with pc 0 instead
};

// Extracts the exception code from bits 2 to 6 of Cause. The values used below are 4 and 5 for
// address errors on load or fetch and on store, 8 syscall, 9 break, 10 reserved instruction, 11
// coprocessor unusable and 12 overflow.
uint32_t cause_code(const CPUState& c) { return (c.cop0[PSX_COP0_CAUSE] >> 2) & 31u; }

const std::vector<Snippet>& snippets() {
    // Built on first use and shared by both tests. The lambdas capture nothing and take the
    // machine as it is, so each case can run again after a reset.
    static const std::vector<Snippet> table = {
        {"load delay hides the loaded value from the next instruction",
         {lw(v0, 0, a0), addu(v1, v0, zero), addu(t0, v0, zero)},
         [](CPUState& c) {
             c.r[a0] = kData;
             c.r[v0] = 111;
             kvtest::poke_word(kData, 999);
         },
         [](const CPUState& c, const kvtest::RunResult&) {
             // The ADDU right after the load still reads 111; the loaded 999 lands once that
             // instruction is done, in time for the second ADDU.
             EXPECT_EQ(c.r[v1], 111u);
             EXPECT_EQ(c.r[t0], 999u);
             EXPECT_EQ(c.r[v0], 999u);
         }},
        {"an instruction that writes the target in the delay slot wins",
         {lw(v0, 0, a0), addiu(v0, zero, 5), addu(v1, v0, zero)},
         [](CPUState& c) {
             c.r[a0] = kData;
             kvtest::poke_word(kData, 999);
         },
         [](const CPUState& c, const kvtest::RunResult&) {
             // The ADDIU writes v0 while the load is in flight, and the load must then be dropped.
             // If it landed afterwards, v1 would read 999.
             EXPECT_EQ(c.r[v0], 5u);
             EXPECT_EQ(c.r[v1], 5u);
         }},
        {"LWL/LWR pair assembles an unaligned word; the next sees the old value",
         {lwl(v0, 4, a0), lwr(v0, 1, a0), addu(v1, v0, zero), addu(t0, v0, zero)},
         [](CPUState& c) {
             c.r[a0] = kData;
             c.r[v0] = 0xDEADBEEF;
             kvtest::poke_word(kData, 0x44332211);
             kvtest::poke_word(kData + 4, 0x88776655);
         },
         [](const CPUState& c, const kvtest::RunResult&) {
             // LWL at offset 0 of the second word supplies the top byte 0x55, and LWR at offset 1
             // of the first supplies 0x443322. LWR merges with the value still in flight, so the
             // half-built word doesn't show in v0: v1 reads the old 0xDEADBEEF.
             EXPECT_EQ(c.r[v1], 0xDEADBEEFu);
             EXPECT_EQ(c.r[t0], 0x55443322u);
         }},
        {"a load equal to the register's value arms nothing",
         {lw(v0, 0, a0)},
         [](CPUState& c) {
             c.r[a0] = kData;
             c.r[v0] = 7;
             kvtest::poke_word(kData, 7);
         },
         [](const CPUState& c, const kvtest::RunResult&) { EXPECT_EQ(c.r[v0], 7u); }},
        {"a load with rt = 0 leaves r0 at 0",
         {lw(zero, 0, a0), addu(v1, zero, zero)},
         [](CPUState& c) {
             c.r[a0] = kData;
             kvtest::poke_word(kData, 0x1234);
         },
         [](const CPUState& c, const kvtest::RunResult&) {
             EXPECT_EQ(c.r[0], 0u);
             EXPECT_EQ(c.r[v1], 0u);
         }},
        {"a load in a taken branch's delay slot is delayed at the target",
         {beq(zero, zero, 2), lw(v0, 0, a0), addiu(t1, zero, 1), addu(v1, v0, zero), addu(t0, v0, zero)},
         [](CPUState& c) {
             c.r[a0] = kData;
             c.r[v0] = 3;
             kvtest::poke_word(kData, 42);
         },
         [](const CPUState& c, const kvtest::RunResult&) {
             // The branch offset counts words from the delay slot: +4 plus 2 * 4 is +12, the
             // fourth instruction, so t1 is skipped. The pending load has to survive the jump,
             // since the first instruction at the target still reads 3 and the second reads 42.
             EXPECT_EQ(c.r[t1], 0u);
             EXPECT_EQ(c.r[v1], 3u);
             EXPECT_EQ(c.r[t0], 42u);
         }},
        {"branch condition uses values from before the delay slot",
         {beq(v0, zero, 2), addiu(v0, zero, 1), addiu(t1, zero, 9), addiu(t2, zero, 8)},
         [](CPUState& c) { c.r[v0] = 0; },
         [](const CPUState& c, const kvtest::RunResult&) {
             // The slot sets v0 to 1, but the branch had already compared 0 with 0. Testing after
             // the slot would fall through and set t1 to 9.
             EXPECT_EQ(c.r[v0], 1u);
             EXPECT_EQ(c.r[t1], 0u);
             EXPECT_EQ(c.r[t2], 8u);
         }},
        {"not-taken BEQ falls through to PC + 8",
         {beq(v0, v1, 3), addiu(t0, zero, 1), addiu(t1, zero, 2)},
         [](CPUState& c) {
             c.r[v0] = 1;
             c.r[v1] = 2;
         },
         [](const CPUState& c, const kvtest::RunResult&) {
             EXPECT_EQ(c.r[t0], 1u);
             EXPECT_EQ(c.r[t1], 2u);
         }},
        {"BLTZAL with rs = 31 tests the old r31 and links even when not taken",
         {bltzal(ra, 3), nop(), addiu(t1, zero, 2)},
         [](CPUState& c) { c.r[ra] = 5; },
         [](const CPUState& c, const kvtest::RunResult&) {
             // The old r31 is 5, so the branch isn't taken. Writing the link first would make the
             // test read kCodeBase + 8, which is negative as a signed word, and the branch would
             // skip the last instruction.
             EXPECT_EQ(c.r[ra], kCodeBase + 8);
             EXPECT_EQ(c.r[t1], 2u);
         }},
        {"JAL links PC + 8 and runs its delay slot",
         {jal(kCodeBase + 12), addiu(t0, zero, 4), addiu(t1, zero, 1), addiu(t2, zero, 2)},
         [](CPUState&) {},
         [](const CPUState& c, const kvtest::RunResult&) {
             EXPECT_EQ(c.r[ra], kCodeBase + 8);
             EXPECT_EQ(c.r[t0], 4u);
             EXPECT_EQ(c.r[t1], 0u);
             EXPECT_EQ(c.r[t2], 2u);
         }},
        {"LWL at every byte offset",
         {lwl(t0, 0, a0), lwl(t1, 1, a0), lwl(t2, 2, a0), lwl(t3, 3, a0), nop()},
         [](CPUState& c) {
             c.r[a0] = kData;
             // The known pattern AABBCCDD shows which register bytes each load leaves alone. The
             // closing NOP gives the last load an instruction to land behind.
             c.r[t0] = c.r[t1] = c.r[t2] = c.r[t3] = 0xAABBCCDD;
             kvtest::poke_word(kData, 0x44332211);
         },
         [](const CPUState& c, const kvtest::RunResult&) {
             // At byte offset n, LWL puts the n + 1 bytes up to that address in the top of the
             // register. Offset 1 takes 0x2211 and keeps CCDD.
             EXPECT_EQ(c.r[t0], 0x11BBCCDDu);
             EXPECT_EQ(c.r[t1], 0x2211CCDDu);
             EXPECT_EQ(c.r[t2], 0x332211DDu);
             EXPECT_EQ(c.r[t3], 0x44332211u);
         }},
        {"LWR at every byte offset",
         {lwr(t0, 0, a0), lwr(t1, 1, a0), lwr(t2, 2, a0), lwr(t3, 3, a0), nop()},
         [](CPUState& c) {
             c.r[a0] = kData;
             c.r[t0] = c.r[t1] = c.r[t2] = c.r[t3] = 0xAABBCCDD;
             kvtest::poke_word(kData, 0x44332211);
         },
         [](const CPUState& c, const kvtest::RunResult&) {
             // LWR is the mirror image: at offset n it fills the low 4 - n bytes and keeps the
             // rest, so offset 1 brings in 0x443322 below the old AA.
             EXPECT_EQ(c.r[t0], 0x44332211u);
             EXPECT_EQ(c.r[t1], 0xAA443322u);
             EXPECT_EQ(c.r[t2], 0xAABB4433u);
             EXPECT_EQ(c.r[t3], 0xAABBCC44u);
         }},
        {"SWL and SWR at every byte offset",
         {swl(t0, 0, a0), swl(t0, 5, a0), swl(t0, 10, a0), swl(t0, 15, a0), swr(t0, 16, a0), swr(t0, 21, a0),
          swr(t0, 26, a0), swr(t0, 31, a0)},
         [](CPUState& c) {
             c.r[a0] = kData;
             c.r[t0] = 0x44332211;
             // Each of the eight stores gets its own word. The SWL offsets 0, 5, 10 and 15 are
             // byte offsets 0 to 3 in words 0 to 3, and the SWR offsets 16, 21, 26 and 31 do the
             // same in words 4 to 7, so no store hides another's result.
             for (uint32_t i = 0; i < 8; ++i) kvtest::poke_word(kData + 4 * i, 0xAABBCCDD);
         },
         [](const CPUState&, const kvtest::RunResult&) {
             EXPECT_EQ(kvtest::peek_word(kData + 0), 0xAABBCC44u);
             EXPECT_EQ(kvtest::peek_word(kData + 4), 0xAABB4433u);
             EXPECT_EQ(kvtest::peek_word(kData + 8), 0xAA443322u);
             EXPECT_EQ(kvtest::peek_word(kData + 12), 0x44332211u);
             EXPECT_EQ(kvtest::peek_word(kData + 16), 0x44332211u);
             EXPECT_EQ(kvtest::peek_word(kData + 20), 0x332211DDu);
             EXPECT_EQ(kvtest::peek_word(kData + 24), 0x2211CCDDu);
             EXPECT_EQ(kvtest::peek_word(kData + 28), 0x11BBCCDDu);
         }},
        {"DIV by zero of a non-negative and a negative dividend, DIV overflow, DIVU by zero",
         {div(a0, zero), mflo(t0), mfhi(t1), div(a1, zero), mflo(t2), mfhi(t3), div(a2, a3), mflo(s0), mfhi(s1),
          divu(v0, zero), mflo(v1), mfhi(at)},
         [](CPUState& c) {
             c.r[a0] = 5;
             c.r[a1] = (uint32_t)-5;
             // The most negative number divided by -1 doesn't fit in 32 bits. Both this and
             // division by zero are undefined in C++, so the core can't pass these operands
             // straight to the host's signed division.
             c.r[a2] = 0x80000000u;
             c.r[a3] = 0xFFFFFFFFu;
             c.r[v0] = 7;
         },
         [](const CPUState& c, const kvtest::RunResult&) {
             // Division by zero raises no exception. HI keeps the dividend, and LO is -1 for a
             // dividend of 0 or more and 1 for a negative one; DIVU gives all ones in LO.
             EXPECT_EQ(c.r[t0], 0xFFFFFFFFu);
             EXPECT_EQ(c.r[t1], 5u);
             EXPECT_EQ(c.r[t2], 1u);
             EXPECT_EQ(c.r[t3], (uint32_t)-5);
             EXPECT_EQ(c.r[s0], 0x80000000u);
             EXPECT_EQ(c.r[s1], 0u);
             EXPECT_EQ(c.r[v1], 0xFFFFFFFFu);
             EXPECT_EQ(c.r[at], 7u);
         }},
        {"signed and unsigned 64-bit products",
         {mult(a0, a1), mflo(t0), mfhi(t1), R(0x19, a0, a1, 0), mflo(t2), mfhi(t3)},
         [](CPUState& c) {
             c.r[a0] = (uint32_t)-3;
             c.r[a1] = 0x40000000u;
         },
         [](const CPUState& c, const kvtest::RunResult&) {
             // The low words agree and the high words differ. Signed, -3 * 0x40000000 is
             // 0xFFFFFFFF40000000; unsigned, the first factor is 0xFFFFFFFD and the product is
             // 0x3FFFFFFF40000000.
             EXPECT_EQ(c.r[t0], 0x40000000u);
             EXPECT_EQ(c.r[t1], 0xFFFFFFFFu);
             EXPECT_EQ(c.r[t2], 0x40000000u);
             EXPECT_EQ(c.r[t3], 0x3FFFFFFFu);
         }},
        {"ADD overflow raises the overflow exception and leaves rd alone",
         {add(v0, a0, a1)},
         [](CPUState& c) {
             c.r[a0] = 0x7FFFFFFF;
             c.r[a1] = 1;
             c.r[v0] = 77;
         },
         [](const CPUState& c, const kvtest::RunResult& r) {
             // 0x80000080 is the general exception vector in RAM. The faulting instruction must
             // have no effect on rd, and EPC points at it so that a handler can find it.
             EXPECT_EQ(r.pc, 0x80000080u);
             EXPECT_EQ(c.r[v0], 77u);
             EXPECT_EQ(cause_code(c), 12u);
             EXPECT_EQ(c.cop0[PSX_COP0_EPC], kCodeBase);
         }},
        {"ADDU wraps without an exception",
         {addu(v0, a0, a1), addi(v1, a0, -1), sub(t0, a1, a0)},
         [](CPUState& c) {
             c.r[a0] = 0x7FFFFFFF;
             c.r[a1] = 1;
         },
         [](const CPUState& c, const kvtest::RunResult& r) {
             // Reaching the end shows that none of the three trapped. ADDI and SUB can raise
             // overflow, but their results fit here: 0x7FFFFFFF - 1, and 1 - 0x7FFFFFFF, which is
             // 0x80000002.
             EXPECT_EQ(r.pc, kCodeBase + 12);
             EXPECT_EQ(c.r[v0], 0x80000000u);
             EXPECT_EQ(c.r[v1], 0x7FFFFFFEu);
             EXPECT_EQ(c.r[t0], 0x80000002u);
         }},
        {"ADDI overflow raises the overflow exception",
         {addi(v0, a0, 1)},
         [](CPUState& c) { c.r[a0] = 0x7FFFFFFF; },
         [](const CPUState& c, const kvtest::RunResult& r) {
             EXPECT_EQ(r.pc, 0x80000080u);
             EXPECT_EQ(cause_code(c), 12u);
         }},
        {"JR to a misaligned target: the jump and its slot complete, the fetch faults",
         {jr(a0), addiu(t0, zero, 1)},
         [](CPUState& c) {
             c.r[a0] = 0x80010102;
             // BD is set beforehand so that the check can tell a cleared bit from one that was
             // left untouched.
             c.cop0[PSX_COP0_CAUSE] = 0x80000000u;
         },
         [](const CPUState& c, const kvtest::RunResult& r) {
             // The fault belongs to the fetch, not to the jump. EPC and BadVaddr (register 8) both
             // hold the target, BD is clear although a delay slot has just run, and the slot's
             // write to t0 stands.
             EXPECT_EQ(r.pc, 0x80000080u);
             EXPECT_EQ(c.cop0[8], 0x80010102u);
             EXPECT_EQ(c.cop0[PSX_COP0_EPC], 0x80010102u);
             EXPECT_EQ(cause_code(c), 4u);
             EXPECT_EQ(c.cop0[PSX_COP0_CAUSE] & 0x80000000u, 0u);
             EXPECT_EQ(c.r[t0], 1u);
         }},
        {"misaligned LW and SW raise address errors with BadVaddr",
         {lw(v0, 2, a0)},
         [](CPUState& c) {
             c.r[a0] = kData;
             c.r[v0] = 5;
         },
         [](const CPUState& c, const kvtest::RunResult& r) {
             EXPECT_EQ(r.pc, 0x80000080u);
             // BadVaddr holds the full unaligned address, and the failed load leaves v0 at 5.
             EXPECT_EQ(c.cop0[8], kData + 2);
             EXPECT_EQ(cause_code(c), 4u);
             EXPECT_EQ(c.r[v0], 5u);
         }},
        {"misaligned SH raises an address error on store",
         {sh(v0, 1, a0)},
         [](CPUState& c) {
             c.r[a0] = kData;
             // This sets the BEV bit, which moves the general vector from RAM to 0xBFC00180 in the
             // ROM. The block driver test needs a stub there for this case.
             c.cop0[PSX_COP0_SR] = 0x00400000;
         },
         [](const CPUState& c, const kvtest::RunResult& r) {
             EXPECT_EQ(r.pc, 0xBFC00180u);
             EXPECT_EQ(cause_code(c), 5u);
         }},
        {"an exception in a delay slot names the branch and sets BD",
         {j(kCodeBase + 16), lw(v0, 1, a0)},
         [](CPUState& c) { c.r[a0] = kData; },
         [](const CPUState& c, const kvtest::RunResult& r) {
             EXPECT_EQ(r.pc, 0x80000080u);
             // The load at +4 faults, but EPC names the jump at +0. Returning to the slot alone
             // would lose the jump, so BD tells the handler that the instruction at fault is the
             // one after EPC.
             EXPECT_EQ(c.cop0[PSX_COP0_EPC], kCodeBase);
             EXPECT_EQ(c.cop0[PSX_COP0_CAUSE] >> 31, 1u);
         }},
        {"exception entry pushes the KU/IE stack",
         {R(0x01, 0, 0, 0)},
         [](CPUState& c) { c.cop0[PSX_COP0_SR] = 0x0000000D; },
         [](const CPUState& c, const kvtest::RunResult&) {
             // The low six bits are three KU/IE pairs, moved up by one pair on entry: 0x0D
             // (001101) becomes 0x34 (110100). The new current pair is 00, kernel mode with
             // interrupts off.
             EXPECT_EQ(c.cop0[PSX_COP0_SR], 0x34u);
             EXPECT_EQ(cause_code(c), 10u);
         }},
        {"LWC1 with CU1 clear: coprocessor unusable, CE 1",
         {I(0x31, 0, 0, 0)},
         [](CPUState&) {},
         [](const CPUState& c, const kvtest::RunResult& r) {
             EXPECT_EQ(r.pc, 0x80000080u);
             EXPECT_EQ(cause_code(c), 11u);
             // CE, bits 28 and 29 of Cause, names the coprocessor that was refused, so a handler
             // can tell this case from the MFC2 one below.
             EXPECT_EQ((c.cop0[PSX_COP0_CAUSE] >> 28) & 3u, 1u);
         }},
        {"COP3, LWC1 and SWC3 with their CU bits set do nothing",
         {0x4C000000u, I(0x31, a0, v0, 0), I(0x3B, a0, v0, 0), nop()},
         [](CPUState& c) {
             c.cop0[PSX_COP0_SR] = 0xF0000000u;
             c.r[a0] = kData;
             c.r[v0] = 7;
             kvtest::poke_word(kData, 0x12345678);
         },
         [](const CPUState& c, const kvtest::RunResult& r) {
             // Reaching the end address shows that no exception was raised. Register and memory
             // must also be unchanged: LWC1 doesn't load into a general register, and SWC3 doesn't
             // store v0 over the word.
             EXPECT_EQ(r.pc, kCodeBase + 16);
             EXPECT_EQ(c.r[v0], 7u);
             EXPECT_EQ(kvtest::peek_word(kData), 0x12345678u);
         }},
        {"MFC2 with CU2 clear: coprocessor unusable, CE 2, EPC at it",
         {nop(), mfc2(v0, 0), nop()},
         [](CPUState&) {},
         [](const CPUState& c, const kvtest::RunResult& r) {
             EXPECT_EQ(r.pc, 0x80000080u);
             EXPECT_EQ(cause_code(c), 11u);
             EXPECT_EQ((c.cop0[PSX_COP0_CAUSE] >> 28) & 3u, 2u);
             // The leading NOP puts the MFC2 at +4, so an EPC that merely held the start of the
             // run would fail here.
             EXPECT_EQ(c.cop0[PSX_COP0_EPC], kCodeBase + 4);
         }},
        {"MTC0 in user mode with CU0 clear: coprocessor unusable, CE 0",
         {mtc0(zero, 12), nop()},
         [](CPUState& c) {
             // SR 2 means user mode with CU0 clear, and both matter, since kernel mode may use
             // coprocessor 0 without CU0. Cause starts with CE = 3 so that the expected 0 has to
             // be written, not just left over.
             c.cop0[PSX_COP0_SR] = 0x00000002u;
             c.cop0[PSX_COP0_CAUSE] = 0x30000000u;
         },
         [](const CPUState& c, const kvtest::RunResult& r) {
             EXPECT_EQ(r.pc, 0x80000080u);
             EXPECT_EQ(cause_code(c), 11u);
             EXPECT_EQ((c.cop0[PSX_COP0_CAUSE] >> 28) & 3u, 0u);
         }},
        {"COP0 with rs 0x10 and funct 0x01 (TLBR, absent on the console) does nothing",
         {0x42000001u, nop()},
         [](CPUState&) {},
         [](const CPUState&, const kvtest::RunResult& r) { EXPECT_EQ(r.pc, kCodeBase + 8); }},
        {"REGIMM with rt 2 is reserved",
         {I(0x01, 0, 2, 0)},
         [](CPUState&) {},
         [](const CPUState& c, const kvtest::RunResult& r) {
             EXPECT_EQ(r.pc, 0x80000080u);
             EXPECT_EQ(cause_code(c), 10u);
         }},
        {"a branch in a delay slot: its slot is the first target, its offset counts from there",
         {beq(zero, zero, 3), beq(zero, zero, 2), addiu(v0, v0, 0x10), nop(), addiu(v0, v0, 1), addiu(v1, v1, 1)},
         [](CPUState& c) { c.r[v0] = c.r[v1] = 0; },
         [](const CPUState& c, const kvtest::RunResult& r) {
             // The first branch goes to +16, and the second sits in its slot. The second's own
             // slot is therefore the instruction at +16, and its offset counts from there: 16 + 2
             // * 4 = 24, the end. So v0 gains 1 once, the 0x10 at +8 is skipped and so is the v1
             // increment at +20.
             EXPECT_FALSE(r.aborted);
             EXPECT_EQ(r.pc, kCodeBase + 24);
             EXPECT_EQ(c.r[v0], 1u);
             EXPECT_EQ(c.r[v1], 0u);
         }},
        {"MTC0 to Cause changes only the software-interrupt bits",
         {mtc0(a0, 13), mfc0(v0, 13), nop()},
         [](CPUState& c) {
             c.r[a0] = 0xFFFFFFFF;
             c.cop0[PSX_COP0_CAUSE] = 0x00000400;
         },
         [](const CPUState& c, const kvtest::RunResult&) {
             // Bits 8 and 9 are the two writable ones. Writing all ones adds 0x300 to the 0x400
             // already there, and that hardware interrupt bit is neither cleared nor joined by
             // others.
             EXPECT_EQ(c.cop0[PSX_COP0_CAUSE], 0x00000700u);
             EXPECT_EQ(c.r[v0], 0x00000700u);
         }},
        {"RFE pops the KU/IE stack",
         {rfe()},
         [](CPUState& c) { c.cop0[PSX_COP0_SR] = 0x0000003C; },
         [](const CPUState& c, const kvtest::RunResult&) { EXPECT_EQ(c.cop0[PSX_COP0_SR], 0x0000003Fu); }},
        {"MTC2/MFC2 move plain GTE data words",
         {mtc2(a0, 0), nop(), mfc2(v0, 0), nop()},
         [](CPUState& c) {
             // CU2 has to be on, or the first MTC2 would raise coprocessor unusable.
             c.cop0[PSX_COP0_SR] = 0x40000000u;
             c.r[a0] = 0x00010002;
         },
         [](const CPUState& c, const kvtest::RunResult&) { EXPECT_EQ(c.r[v0], 0x00010002u); }},
        {"LWC2 and SWC2 move words between memory and GTE data registers",
         {I(0x32, a0, 0, 0), nop(), I(0x3A, a0, 0, 8), nop()},
         [](CPUState& c) {
             c.cop0[PSX_COP0_SR] = 0x40000000u;
             c.r[a0] = kData;
             kvtest::poke_word(kData, 0x12345678);
         },
         [](const CPUState&, const kvtest::RunResult&) { EXPECT_EQ(kvtest::peek_word(kData + 8), 0x12345678u); }},
        {"two loads to one register back to back: the second's slot still sees the first's old value",
         {lw(v0, 0, a0), lw(v0, 4, a0), addu(v1, v0, zero), addu(t0, v0, zero)},
         [](CPUState& c) {
             c.r[a0] = kData;
             c.r[v0] = 111;
             kvtest::poke_word(kData, 222);
             kvtest::poke_word(kData + 4, 333);
         },
         [](const CPUState& c, const kvtest::RunResult&) {
             // The second load replaces the first while it is in flight, so 222 is seen by no
             // instruction: v1 reads the original 111 and t0 reads 333.
             EXPECT_EQ(c.r[v1], 111u);
             EXPECT_EQ(c.r[t0], 333u);
         }},
        {"LWL in a load's delay slot merges with the value in flight",
         {lw(v0, 0, a0), lwl(v0, 5, a0), addu(v1, v0, zero), addu(t0, v0, zero)},
         [](CPUState& c) {
             c.r[a0] = kData;
             c.r[v0] = 111;
             kvtest::poke_word(kData, 0xAABBCCDD);
             kvtest::poke_word(kData + 4, 0x44332211);
         },
         [](const CPUState& c, const kvtest::RunResult&) {
             // The address is +5, byte offset 1, so 0x2211 goes on top. The lower half must come
             // from the pending 0xAABBCCDD, giving 0x2211CCDD; merging with the register's 111
             // would give 0x2211006F. The reader in the slot still sees 111.
             EXPECT_EQ(c.r[v1], 111u);
             EXPECT_EQ(c.r[t0], 0x2211CCDDu);
         }},
        {"MTC0 in a load's delay slot moves the old value; MFC0 to the target wins",
         {lw(v0, 0, a0), mtc0(v0, 3), lw(v1, 0, a0), mfc0(v1, 3), addu(t0, v1, zero)},
         [](CPUState& c) {
             c.r[a0] = kData;
             c.r[v0] = 111;
             c.r[v1] = 5;
             kvtest::poke_word(kData, 222);
         },
         [](const CPUState& c, const kvtest::RunResult&) {
             // MTC0 copies v0 before 222 lands, so register 3 gets 111. MFC0 then writes v1 while
             // the second load is pending and cancels it. The next instruction already reads 111:
             // a t0 of 5 would mean that the MFC0 result came late, and 222 that the load won.
             EXPECT_EQ(c.cop0[3], 111u);
             EXPECT_EQ(c.r[v0], 222u);
             EXPECT_EQ(c.r[v1], 111u);
             EXPECT_EQ(c.r[t0], 111u);
         }},
        {"a load in a not-taken branch's delay slot is delayed at the fall-through",
         {bne(zero, zero, 5), lw(v0, 0, a0), addu(v1, v0, zero), addu(t0, v0, zero)},
         [](CPUState& c) {
             c.r[a0] = kData;
             c.r[v0] = 3;
             kvtest::poke_word(kData, 42);
         },
         [](const CPUState& c, const kvtest::RunResult&) {
             // The branch compares zero with itself for inequality and is not taken. The load
             // delay must carry over to the fall-through path just as it does to a taken target.
             EXPECT_EQ(c.r[v1], 3u);
             EXPECT_EQ(c.r[t0], 42u);
         }},
        {"a load in a JR's delay slot is delayed at the target",
         {jr(a1), lw(v0, 0, a0), addiu(t1, zero, 1), addu(v1, v0, zero), addu(t0, v0, zero)},
         [](CPUState& c) {
             c.r[a0] = kData;
             // The target is the fourth instruction, so the ADDIU to t1 is jumped over and the
             // first reader of v0 sits right at the target.
             c.r[a1] = kCodeBase + 12;
             c.r[v0] = 3;
             kvtest::poke_word(kData, 42);
         },
         [](const CPUState& c, const kvtest::RunResult&) {
             EXPECT_EQ(c.r[t1], 0u);
             EXPECT_EQ(c.r[v1], 3u);
             EXPECT_EQ(c.r[t0], 42u);
         }},
        {"JALR to a misaligned target: linked, slot run, the fetch at the target faults",
         {jalr(ra, a0), addiu(t0, zero, 1)},
         [](CPUState& c) {
             c.r[a0] = 0x80010101;
             c.r[ra] = 9;
         },
         [](const CPUState& c, const kvtest::RunResult& r) {
             // The link and the slot are complete before the fetch fails, so r31 has changed from
             // 9 to kCodeBase + 8 although the jump ends in an exception.
             EXPECT_EQ(r.pc, 0x80000080u);
             EXPECT_EQ(c.cop0[8], 0x80010101u);
             EXPECT_EQ(c.cop0[PSX_COP0_EPC], 0x80010101u);
             EXPECT_EQ(cause_code(c), 4u);
             EXPECT_EQ(c.cop0[PSX_COP0_CAUSE] & 0x80000000u, 0u);
             EXPECT_EQ(c.r[ra], kCodeBase + 8);
             EXPECT_EQ(c.r[t0], 1u);
         }},
        {"JALR through a register other than ra to a misaligned target",
         {jalr(t3, a0), addiu(t0, zero, 1)},
         [](CPUState& c) { c.r[a0] = 0x80010106; },
         [](const CPUState& c, const kvtest::RunResult& r) {
             EXPECT_EQ(r.pc, 0x80000080u);
             EXPECT_EQ(c.cop0[PSX_COP0_EPC], 0x80010106u);
             EXPECT_EQ(c.cop0[8], 0x80010106u);
             EXPECT_EQ(c.r[t3], kCodeBase + 8);
             EXPECT_EQ(c.r[t0], 1u);
         }},
        {"SYSCALL in a JAL's delay slot: EPC names the JAL, BD set, r31 linked",
         {jal(kCodeBase + 16), syscall_()},
         [](CPUState&) {},
         [](const CPUState& c, const kvtest::RunResult& r) {
             // The JAL has already written r31 when its slot traps. That does no harm on a restart
             // from EPC, because running the JAL again writes the same link.
             EXPECT_EQ(r.pc, 0x80000080u);
             EXPECT_EQ(cause_code(c), 8u);
             EXPECT_EQ(c.cop0[PSX_COP0_EPC], kCodeBase);
             EXPECT_EQ(c.cop0[PSX_COP0_CAUSE] >> 31, 1u);
             EXPECT_EQ(c.r[ra], kCodeBase + 8);
         }},
        {"BREAK enters the vector with code 9 and BD clear",
         {0x0001004Du},
         [](CPUState& c) { c.cop0[PSX_COP0_CAUSE] = 0x80000000u; },
         [](const CPUState& c, const kvtest::RunResult& r) {
             EXPECT_EQ(r.pc, 0x80000080u);
             EXPECT_EQ(cause_code(c), 9u);
             EXPECT_EQ(c.cop0[PSX_COP0_EPC], kCodeBase);
             EXPECT_EQ(c.cop0[PSX_COP0_CAUSE] >> 31, 0u);
         }},
        {"unused SPECIAL function 0x01 is reserved",
         {R(0x01, a0, a1, v0), nop()},
         [](CPUState&) {},
         [](const CPUState& c, const kvtest::RunResult& r) {
             EXPECT_EQ(r.pc, 0x80000080u);
             EXPECT_EQ(cause_code(c), 10u);
         }},
        {"byte and half loads sign- and zero-extend",
         {lb(t0, 0, a0), lbu(t1, 0, a0), lh(t2, 2, a0), lhu(t3, 2, a0), nop()},
         [](CPUState& c) {
             c.r[a0] = kData;
             kvtest::poke_word(kData, 0x8001FF80);
         },
         [](const CPUState& c, const kvtest::RunResult&) {
             // The word's lowest byte is 0x80 and its upper half 0x8001. Both have the sign bit
             // set, so the signed loads fill the upper bits with ones and the unsigned ones with
             // zeros.
             EXPECT_EQ(c.r[t0], 0xFFFFFF80u);
             EXPECT_EQ(c.r[t1], 0x80u);
             EXPECT_EQ(c.r[t2], 0xFFFF8001u);
             EXPECT_EQ(c.r[t3], 0x8001u);
         }},
    };
    return table;
}

}  // namespace

// Runs the table one instruction at a time through step_until. A failed check is reported under
// the snippet's name and the loop goes on, while a failed machine reset ends the test, since later
// cases would start from an unknown state.
TEST(InterpSnippets, Table) {
    CPUState ctx;
    for (const Snippet& s : snippets()) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(kvtest::machine_reset(&ctx));
        kvtest::poke_words(kCodeBase, s.code);
        s.setup(ctx);
        // The end is the address just past the last word, and checks that expect no exception
        // compare r.pc with it.
        uint32_t end = kCodeBase + 4 * (uint32_t)s.code.size();
        kvtest::RunResult r = kvtest::step_until(&ctx, kCodeBase, end);
        s.check(ctx, r);
        // Register 0 must read 0 after every snippet, whatever the case itself was about.
        EXPECT_EQ(ctx.r[0], 0u);
    }
}

// The same table through the interpreter back end's block driver, which runs
// delay slots, the load-delay carry and exceptions on its own path. Each
// snippet ends in a stub that names where it stopped in k1 and jumps to 0;
// both exception vectors hold such a stub too.
TEST(InterpSnippets, TableThroughTheBlockDriver) {
    // For 0x80000080 this gives LUI 0x8000, ORI 0x0080, JR zero and a NOP for the jump's slot. The
    // stub changes no register but k1, so the values a check reads come through intact.
    auto stub = [](uint32_t where) {
        return std::vector<uint32_t>{lui(k1, where >> 16), ori(k1, k1, where & 0xFFFFu), jr(zero), nop()};
    };
    std::vector<uint32_t> rom_vec = stub(0xBFC00180u);
    // The image reaches just past the stub at offset 0x180, which the CPU sees at 0xBFC00180. All
    // other bytes are 0, and a zero word is a NOP.
    std::vector<uint8_t> rom(0x180 + 4 * rom_vec.size(), 0);
    std::memcpy(rom.data() + 0x180, rom_vec.data(), 4 * rom_vec.size());
    CPUState ctx;
    for (const Snippet& s : snippets()) {
        if (s.stepped_only) continue;
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(kvtest::machine_reset(&ctx, &rom));
        const char* err = nullptr;
        ASSERT_TRUE(interp_bios_backend_activate(&err)) << (err ? err : "");
        uint32_t end = kCodeBase + 4 * (uint32_t)s.code.size();
        kvtest::poke_words(0x80000080u, stub(0x80000080u));
        kvtest::poke_words(kCodeBase, s.code);
        // The end depends on the snippet's length, so this stub is placed anew for each case. Its
        // first instructions also give a load at the very end of a snippet time to land.
        kvtest::poke_words(end, stub(end));
        s.setup(ctx);
        // Returns once a stub has jumped to 0. A snippet without an exception leaves through the
        // stub at its end, the others through one of the two vectors.
        psx_dispatch(&ctx, kCodeBase);
        // Builds the same kind of result as the stepper, with k1 in place of the stop address, so
        // the checks on r.pc work unchanged.
        kvtest::RunResult r = {ctx.r[k1], 0, g_unsupported_seen != 0};
        // Done after k1 has been copied and before the check, so that the register state shows no
        // trace of the stub.
        ctx.r[k1] = 0;
        EXPECT_FALSE(r.aborted);
        s.check(ctx, r);
        EXPECT_EQ(ctx.r[0], 0u);
    }
}
