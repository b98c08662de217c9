// The CPU-side rules as guest snippets run by the interpreter: each starts
// with a precise vertex word in memory and checks the shadow that results.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pgxp_test_util.h"
#include "psx_pgxp_plain_rules.h"

using namespace mips;
using namespace pgxptest;

namespace {

// Checks the shadows that the CPU hooks leave beside registers and memory. The table of rules runs
// short guest snippets through the interpreter and inspects the entries that result. The next two
// tests hold shortcuts against the full hook calls: both paths start from the same psx_pgxp_regs
// contents and must end with equal bytes. The loop tests mark the registers, step one iteration
// and ask whether it left the shadows unchanged, which decides if a skip may stand in for more
// iterations. All of them share one global layer, so layer_defaults() comes first and the modes a
// test needs are set after it.
constexpr uint32_t kData = 0x80050000u, kOther = 0x80050100u;
constexpr int32_t kX = 12 * 65536 + 0x4000, kY = 34 * 65536 + 0x2000;  // 12.25, 34.125
// The integer parts of kY and kX packed as a vertex word, y above x: 0x0022000C.
constexpr uint32_t kWord = (34u << 16) | 12u;

// A copy of one entry taken at the time of the call. `current` is 0 for a stale entry, and x and y
// are 16.16 values for the lower and upper half of the word.
struct Shadow {
    int current = 0;
    uint32_t value = 0;
    uint16_t flags = 0, depth = 0;
    int32_t x = 0, y = 0;
};
// Selector 1 reads the register shadows, by register number.
Shadow gpr(uint32_t r) {
    Shadow s;
    pgxp_debug_shadow(1, r, &s.current, &s.value, &s.flags, &s.x, &s.y, &s.depth);
    return s;
}
// Selector 0 reads the memory shadows, by guest address.
Shadow mem(uint32_t a) {
    Shadow s;
    pgxp_debug_shadow(0, a, &s.current, &s.value, &s.flags, &s.x, &s.y, &s.depth);
    return s;
}

struct Rule {
    const char* name;
    bool cpu_mode;
    // Runs from the first word to the end of the list, so a branch must land inside it. A load
    // needs an instruction after it for its delay slot before its result can be checked.
    std::vector<uint32_t> code;
    std::function<void(const CPUState&)> check;
};

// On entry a0 points at kData, which holds the precise vertex, and a3 at kOther, which holds
// 0xABCD0000 with no shadow of its own. The registers a1 = 0x77, a2 = 0x1000 and v0 = 111 are
// plain numbers.
const Rule kRules[] = {
    {"LH of the high half gives the vertex's precise y as x",
     false,
     {lh(v0, 2, a0), nop()},
     [](const CPUState&) {
         // Offset 2 is the upper half in little-endian memory. The loaded half becomes the low
         // half of the register, so the precise y moves into x, while y describes the sign
         // extension, 0 for 34.
         const Shadow s = gpr(v0);
         EXPECT_EQ(s.value, 34u);
         EXPECT_EQ(s.flags, kXValid | kYValid);
         EXPECT_EQ(s.x, kY);
         EXPECT_EQ(s.y, 0);
     }},
    {"ORI from $zero is an exact constant",
     false,
     {ori(v0, zero, 0x1234)},
     [](const CPUState&) {
         const Shadow s = gpr(v0);
         EXPECT_EQ(s.flags, kXValid | kYValid);
         EXPECT_EQ(s.x, 0x1234 * 65536);
         EXPECT_EQ(s.y, 0);
     }},
    {"LUI then ORI is a fully valid constant",
     false,
     {lui(v0, 0x12), ori(v0, v0, 0x345)},
     [](const CPUState&) {
         // LUI supplies the upper half (y = 0x12) and ORI the lower (x = 0x345), neither with a
         // fraction.
         const Shadow s = gpr(v0);
         EXPECT_EQ(s.value, 0x120345u);
         EXPECT_EQ(s.flags, kXValid | kYValid);
         EXPECT_EQ(s.x, 0x345 * 65536);
         EXPECT_EQ(s.y, 0x12 * 65536);
     }},
    // A backdrop's corners as a game builds them: each is known exactly.
    {"LUI, immediates on $zero or on a LUI's value, moves and stores of $zero are exact constants",
     false,
     {lui(v0, 240), addiu(v1, v0, 320), addiu(t0, zero, 320), addiu(t1, t0, -0x7FFF), addu(t2, zero, zero),
      sw(zero, 0, a3), sh(zero, 6, a0), addiu(t3, a1, 1)},
     [](const CPUState& c) {
         // An exact constant's halves follow from the register alone. v1 is 0x00F00140, so x is
         // 0x0140 << 16, or 320.0, and y is 0x00F00000, or 240.0.
         for (uint32_t r : {v0, v1, t0, t2}) {
             const Shadow s = gpr(r);
             EXPECT_EQ(s.value, c.r[r]) << r;
             EXPECT_EQ(s.flags, kXValid | kYValid) << r;
             EXPECT_EQ(s.x, static_cast<int32_t>(c.r[r] << 16)) << r;
             EXPECT_EQ(s.y, static_cast<int32_t>(c.r[r] & 0xFFFF0000u)) << r;
         }
         EXPECT_EQ(gpr(v1).y, 240 * 65536);
         EXPECT_EQ(gpr(v1).x, 320 * 65536);
         // The word held 0xABCD0000 before, so the zero value and valid flags can come only from
         // the store of $zero.
         const Shadow z = mem(kOther);
         EXPECT_EQ(z.value, 0u);
         EXPECT_EQ(z.flags, kXValid | kYValid);
         EXPECT_EQ(z.x | z.y, 0);
         // The halfword store at kData + 6 covers the upper half of this word, so y is the half to
         // check.
         const Shadow h = mem(kData + 4);
         EXPECT_TRUE(h.flags & kYValid);
         EXPECT_EQ(h.y, 0);
         EXPECT_EQ(gpr(t3).flags, 0) << "an immediate on a register of unknown origin stays plain";
         EXPECT_EQ(gpr(t1).flags, 0) << "a counter stepped from a constant stays plain";
     }},
    {"an immediate on a LUI's value in CPU mode is exact across a borrow",
     true,
     {lui(v0, 2), addiu(v1, v0, -0x10)},
     [](const CPUState& c) {
         // 0x20000 - 0x10 is 0x1FFF0. The low half 0xFFF0 reads as -16, and the borrow takes the
         // upper half from 2 to 1.
         const Shadow s = gpr(v1);
         EXPECT_EQ(c.r[v1], 0x1FFF0u);
         EXPECT_EQ(s.flags, kXValid | kYValid);
         EXPECT_EQ(s.x, -0x10 * 65536);
         EXPECT_EQ(s.y, 1 * 65536);
     }},
    {"ADDU of two plain registers in CPU mode is plain",
     true,
     {addu(v0, a1, a2)},
     [](const CPUState& c) {
         const Shadow s = gpr(v0);
         // Plain does not mean stale: the entry is current and carries the sum 0x1077, but has no
         // precise half.
         EXPECT_TRUE(s.current);
         EXPECT_EQ(s.flags, 0);
         EXPECT_EQ(s.value, c.r[v0]);
     }},
    {"ADDIU 0 copies the shadow outside CPU mode",
     false,
     {lw(v1, 0, a0), nop(), addiu(v0, v1, 0)},
     [](const CPUState&) {
         const Shadow s = gpr(v0);
         // The mask keeps other flags out of the comparison. Depth has to travel with x and y in a
         // copy.
         EXPECT_EQ(s.flags & (kXValid | kYValid | kDepthValid), kXValid | kYValid | kDepthValid);
         EXPECT_EQ(s.x, kX);
         EXPECT_EQ(s.y, kY);
     }},
    {"ADDIU with an immediate outside CPU mode is plain",
     false,
     {lw(v1, 0, a0), nop(), addiu(v0, v1, 3)},
     [](const CPUState&) { EXPECT_EQ(gpr(v0).flags, 0); }},
    {"ADDIU with an immediate in CPU mode moves the precise x",
     true,
     {lw(v1, 0, a0), nop(), addiu(v0, v1, 3)},
     [](const CPUState&) {
         // The immediate is added to the low half in 16.16, so 12.25 becomes 15.25 and the
         // fraction survives.
         const Shadow s = gpr(v0);
         EXPECT_EQ(s.flags & (kXValid | kYValid), kXValid | kYValid);
         EXPECT_EQ(s.x, kX + 3 * 65536);
         EXPECT_EQ(s.y, kY);
     }},
    {"the delay slot sees the old shadow, the next instruction the loaded one",
     false,
     {lw(v0, 0, a0), addu(v1, v0, zero), addu(t0, v0, zero)},
     [](const CPUState&) {
         // The instruction in the load's delay slot still reads v0 as it was, 111, and its shadow
         // must match that value. The one after it sees the vertex.
         EXPECT_EQ(gpr(v1).flags, 0);
         EXPECT_EQ(gpr(v1).value, 111u);
         EXPECT_EQ(gpr(t0).x, kX);
         EXPECT_EQ(gpr(t0).flags & kXValid, kXValid);
     }},
    {"a delay slot that writes the target keeps its own result",
     false,
     {lw(v0, 0, a0), addiu(v0, zero, 5), addu(v1, v0, zero)},
     [](const CPUState& c) {
         // The write in the delay slot wins over the pending load, so neither the loaded word nor
         // its shadow may land on v0 afterwards.
         EXPECT_EQ(c.r[v0], 5u);
         EXPECT_EQ(gpr(v0).value, 5u);
         EXPECT_EQ(gpr(v0).x, 5 * 65536) << "the constant 5, not the loaded vertex";
         EXPECT_EQ(gpr(v1).value, 5u);
     }},
    {"SH into a stale entry: the other half reads 0",
     false,
     {sh(a1, 0, a3), nop()},
     [](const CPUState&) {
         // Memory now holds 0xABCD0077, but nothing was known about the upper half, so the shadow
         // takes it as 0 instead of reading memory.
         const Shadow s = mem(kOther);
         EXPECT_TRUE(s.current);
         EXPECT_EQ(s.value, 0x00000077u) << "not the memory's real other half";
     }},
    {"LH halves packed with SLL 16, ANDI and OR keep both precise halves",
     true,
     {lh(t1, 0, a0), lh(t2, 2, a0), nop(), sll(t2, t2, 16), I(0x0C, t1, t1, 0xFFFF), or_(t3, t1, t2), sw(t3, 0, a3)},
     [](const CPUState& c) {
         // t1 ends as 12 and t2 as 34 << 16. SLL by 16 carries the precise y from the x half,
         // where LH put it, into the y half, ANDI keeps the low half, and OR joins the two.
         EXPECT_EQ(c.r[t3], kWord);
         const Shadow s = mem(kOther);
         EXPECT_EQ(s.value, kWord);
         EXPECT_EQ(s.flags & (kXValid | kYValid), kXValid | kYValid);
         EXPECT_EQ(s.x, kX);
         EXPECT_EQ(s.y, kY);
     }},
    {"moves through ADDU and SUB with $zero keep the shadow outside CPU mode, onto themselves too",
     false,
     {lw(v1, 0, a0), nop(), addu(v0, zero, v1), sub(v0, v0, zero)},
     [](const CPUState&) {
         // The SUB reads and writes v0, so the rule must not clear the destination before it has
         // copied the source.
         const Shadow s = gpr(v0);
         EXPECT_EQ(s.value, kWord);
         EXPECT_EQ(s.flags & (kXValid | kYValid), kXValid | kYValid);
         EXPECT_EQ(s.x, kX);
         EXPECT_EQ(s.y, kY);
     }},
    {"ADDU, SLL, MTHI and MFHI of a precise register outside CPU mode are plain",
     false,
     {lw(v1, 0, a0), nop(), addu(v0, v1, a1), sll(t0, v1, 16), R(0x11, v1, 0, 0), mfhi(t1)},
     [](const CPUState& c) {
         // The results, such as 12 << 16 in t0, are ordinary numbers outside CPU mode: the entries
         // follow the registers but lose both precise halves.
         for (uint32_t r : {uint32_t(v0), uint32_t(t0), uint32_t(t1)}) {
             const Shadow s = gpr(r);
             EXPECT_TRUE(s.current) << r;
             EXPECT_EQ(s.flags, 0) << r;
             EXPECT_EQ(s.value, c.r[r]) << r;
         }
     }},
    {"a branch that reads the target in a load's delay slot still lets the loaded shadow land",
     false,
     {lw(v0, 0, a0), beq(v0, v0, 2), nop(), nop(), nop(), addu(t0, v0, zero)},
     [](const CPUState&) {
         // The branch compares v0 with itself, so it is taken whichever value it sees. Offset 2
         // lands on the fifth word, a nop ahead of the ADDU that reads the loaded value.
         EXPECT_EQ(gpr(t0).x, kX);
         EXPECT_EQ(gpr(t0).flags & kXValid, kXValid);
     }},
    {"a partial SWL makes the entry stale",
     false,
     {lw(v1, 0, a0), nop(), I(0x2A, a0, v1, 1)},
     [](const CPUState&) { EXPECT_FALSE(mem(kData).current); }},
};

struct CpuRules : ::testing::TestWithParam<Rule> {};

// Builds the same machine for each row, runs its snippet and hands the final CPU state to the
// row's check.
TEST_P(CpuRules, Holds) {
    const Rule& r = GetParam();
    CPUState c{};
    ASSERT_TRUE(kvtest::machine_reset(&c));
    layer_defaults();
    ASSERT_EQ(pgxp_set_enabled(1), 1);
    // Set after layer_defaults(), so the row's mode is the one in force when the snippet runs.
    pgxp_set_cpu_mode(r.cpu_mode);
    kvtest::poke_word(kData, kWord);
    kvtest::poke_word(kOther, 0xABCD0000u);
    // Poking writes guest memory alone. This push and the store after it give kData its shadow,
    // with the same word value kWord as the memory.
    pgxp_gte_push_sxy(kX, kY, 500, kWord);
    pgxp_store_gte_reg(kData, 14);
    // Written straight into the CPU state, past the hooks, so the tracker knows no origin for
    // these numbers. The rows that expect a plain result from a1 depend on that.
    c.r[a0] = kData;
    c.r[a1] = 0x77;
    c.r[a2] = 0x1000;
    c.r[a3] = kOther;
    c.r[v0] = 111;
    kvtest::poke_words(kvtest::kCodeBase, r.code);
    kvtest::step_until(&c, kvtest::kCodeBase, kvtest::kCodeBase + 4 * uint32_t(r.code.size()));
    r.check(c);
    layer_defaults();
}

// Test names may hold only letters, digits and underscores, so the rule's sentence is converted.
// The index in front keeps names apart even if two sentences convert to the same text.
INSTANTIATE_TEST_SUITE_P(Table, CpuRules, ::testing::ValuesIn(kRules), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return std::to_string(info.index) + "_" + n;
});

// The rules the interpreter's tracking steps take in line leave the register
// shadows, scalars and counts byte for byte as the hook does, for every ALU
// form and multiply or divide, over operand shadows that are stale, plain,
// precise in either half, unclamped or aliased with the destination, with
// CPU mode and source tracking off and on (where the hook's rule is taken).
TEST(PgxpCpuRules, TheInlineRulesLeaveWhatTheHooksLeave) {
    layer_defaults();
    ASSERT_EQ(pgxp_set_enabled(1), 1);
    // A reference to the live global state: assigning to it below puts back the shadows both paths
    // work on.
    PgxpRegisterState& s = psx_pgxp_regs;
    struct Form {
        uint32_t op, funct;
        // Returns true when the inline rule did the whole job, and false when the hook has to be
        // called instead.
        bool (*quick)(uint32_t, uint32_t, uint32_t, uint32_t);
        void (*hook)(CPUState*, uint32_t, uint32_t, uint32_t, uint32_t);
    };
    std::vector<Form> forms;
// Opcode and function code are template arguments, so the forms are collected by expanding a list
// rather than by a runtime loop.
#define PGXP_ALU_FORM(op, funct) \
    forms.push_back({op, funct, psx_pgxp_alu_plain<op, funct>, psx_pgxp_alu_form<op, funct>});
    PGXP_ALU_FORMS(PGXP_ALU_FORM)
#undef PGXP_ALU_FORM
    // Operand shadows: flags, halves, depth, whether current, the value's relation.
    struct Seed {
        uint16_t flags;
        bool current, same_value, exact = false;
    };
    // Fields are flags, current, same_value and exact. Pairing the nine seeds for both operands
    // gives 81 combinations for each register choice.
    const Seed seeds[] = {{0, false, true},
                          {0, true, true},
                          {kXValid, true, true},
                          {kYValid | kYRounded, true, true},
                          {kXValid | kYValid | kDepthValid, true, true},
                          {kXValid | kYValid | kUnclamped | kProjection, true, true},
                          {kXValid | kYValid, true, false},
                          {kXValid | kYValid | kXRounded, false, true},
                          {kXValid | kYValid, true, true, true}};
    // Both halves set, each half alone, zero, and a negative number, so rules that test a half for
    // zero or sign take both ways.
    const uint32_t values[] = {0x00120034u, 0x00120000u, 0x00000034u, 0u, 0xFFFF8000u};
    // In the order rs, rt, rd: distinct registers, a destination that is also a source, all three
    // the same, and $zero in each place.
    const uint32_t regs[][3] = {{5, 6, 7}, {5, 6, 5}, {0, 6, 7}, {5, 0, 7}, {5, 6, 0}, {6, 6, 6}, {0, 0, 7}};
    const uint32_t imms[] = {0, 0x0010, 0xFFF0};
    // A fixed starting value makes the draws the same on each run, so a failing word can be
    // reproduced.
    uint32_t rng = 12345, compared = 0, quick = 0;
    auto next = [&rng] { return rng = rng * 1103515245u + 12345u; };
    // Mode 0 has both options off, mode 1 turns on CPU mode and mode 2 source tracking.
    for (int mode = 0; mode < 3; ++mode) {
        pgxp_set_cpu_mode(mode == 1);
        pgxp_set_source_tracking(mode == 2);
        for (const Form& f : forms)
            for (const auto& r : regs)
                for (const Seed& a : seeds)
                    for (const Seed& b : seeds) {
                        const uint32_t rs = r[0], rt = r[1], rd = r[2];
                        const uint32_t av = values[next() % 5], bv = values[next() % 5], imm = imms[next() % 3];
                        // Opcode 0 encodes rd and a fixed shift amount of 3. The other forms have
                        // no rd field, so the low 16 bits take the immediate.
                        const uint32_t w = f.op == 0 ? (rs << 21) | (rt << 16) | (rd << 11) | (3u << 6) | f.funct
                                                     : (f.op << 26) | (rs << 21) | (rt << 16) | imm;
                        pgxp_invalidate_all();
                        // Fills the other entries too, not just the operands, so a rule that
                        // writes the wrong register shows up in the comparison.
                        for (uint32_t i = 0; i < 34; ++i) {
                            // Registers that are not operands draw from the first eight seeds; the
                            // ninth, exact one is used for operands alone.
                            const Seed& k = i == rs ? a : (i == rt ? b : seeds[next() % 8]);
                            const uint32_t v = i == rs ? av : (i == rt ? bv : next());
                            PGXPValue& e = s.gpr[i];
                            // The integer parts agree with v and the fractions are random, as in a
                            // real precise value.
                            e.x = static_cast<int32_t>(((v & 0xFFFFu) << 16) | (next() & 0xFFFFu));
                            e.y = static_cast<int32_t>((v & 0xFFFF0000u) | (next() & 0xFFFFu));
                            // The form a LUI leaves: no x, and y equal to the upper half without a
                            // fraction. It fits 0x00120000, while for 0x00120034 the zero x
                            // disagrees with the value, and the rules must treat both alike.
                            if (k.exact) {
                                e.x = 0;
                                e.y = static_cast<int32_t>(v & 0xFFFF0000u);
                            }
                            e.depth = static_cast<uint16_t>(next());
                            e.flags = k.flags;
                            // Flipping the lowest bit of each half makes both halves disagree with
                            // the register.
                            e.value = k.same_value ? v : v ^ 0x00010001u;
                            // One generation behind the global counter is what makes an entry
                            // stale.
                            e.generation = k.current ? s.gen : s.gen - 1;
                            for (float& p : e.projection) p = static_cast<float>(next() & 0xFFFu);
                            s.gpr_s[i] = {static_cast<double>(static_cast<int32_t>(v)) + 0.25, v,
                                          (next() & 1) ? s.gen : 0u};
                        }
                        // $zero reads as 0 whatever value was drawn for its entry.
                        const uint32_t first = rs ? av : 0, second = f.op == 0 ? (rt ? bv : 0) : imm;
                        // Not what the instruction would compute. Both paths get the same
                        // arbitrary result, since the test compares how shadows are derived and
                        // not the arithmetic.
                        const uint32_t result = av * 7u + second;
                        const PgxpRegisterState before = s;
                        // When the inline rule declines, the form's own hook runs, so these rounds
                        // still compare that specialised hook with the general one below.
                        if (!f.quick(w, result, first, second)) f.hook(nullptr, w, result, first, second);
                        else ++quick;
                        const PgxpRegisterState inline_result = s;
                        // Both paths must start from identical entries, so the first outcome is
                        // saved and the state put back before the reference call.
                        s = before;
                        psx_pgxp_alu(nullptr, w, result, first, second);
                        const std::string what = "word " + std::to_string(w) + " mode " + std::to_string(mode);
                        // Raw bytes, so the projection floats, the depth and the generation count
                        // as well as the halves.
                        ASSERT_EQ(0, std::memcmp(inline_result.gpr, s.gpr, sizeof s.gpr)) << what;
                        ASSERT_EQ(0, std::memcmp(inline_result.gpr_s, s.gpr_s, sizeof s.gpr_s)) << what;
                        // An inline rule must count itself as one hook call, or the statistics
                        // would depend on the path taken.
                        ASSERT_EQ(inline_result.hooks.alu, s.hooks.alu) << what;
                        ++compared;
                    }
        // MULT, MULTU, DIV and DIVU. They run over the shadows that the last ALU round left in
        // this mode.
        for (uint32_t funct : {0x18u, 0x19u, 0x1Au, 0x1Bu}) {
            const uint32_t w = (5u << 21) | (6u << 16) | funct;
            const PgxpRegisterState before = s;
            if (!psx_pgxp_muldiv_plain(0x1234u, 0x5678u)) psx_pgxp_muldiv(nullptr, w, 0x1234u, 0x5678u, 3, 4);
            const PgxpRegisterState inline_result = s;
            s = before;
            psx_pgxp_muldiv(nullptr, w, 0x1234u, 0x5678u, 3, 4);
            EXPECT_EQ(0, std::memcmp(inline_result.gpr, s.gpr, sizeof s.gpr)) << funct;
            EXPECT_EQ(0, std::memcmp(inline_result.gpr_s, s.gpr_s, sizeof s.gpr_s)) << funct;
            EXPECT_EQ(inline_result.hooks.muldiv, s.hooks.muldiv) << funct;
        }
    }
    // Without this, an inline rule that always declined would pass, as the hook would do all the
    // work. Each mode contributes 7 * 9 * 9 = 567 rounds for each form.
    EXPECT_GT(quick, compared / 4) << "the inline rules took most forms outside CPU mode";
    layer_defaults();
}

// A load the window of the delayed load before it hides a register from
// leaves, in one call, what that window's begin, the load's own calls and
// the window's end leave: the shadows, the marks, the counts and the windows
// later steps find (each register's window begun and ended after it), with
// the window armed or not, gone stale, cancelled by the load itself, and
// the load's own window none, armed or passed.
TEST(PgxpCpuRules, AHiddenLoadLeavesWhatItsWindowsCallsLeave) {
    // kHidden is the target of the earlier load, which reads kFrom. The load under test reads kAt.
    constexpr uint32_t kHidden = 5, kAt = 0x80040000u, kFrom = 0x80040010u;
    struct Case {
        const char* name;
        // `then` says what happens to the load's own window afterwards: 0 nothing, 1 armed, 2
        // passed. An rt equal to kHidden means the load overwrites the register being hidden.
        uint32_t rt, then;
        bool armed, stale;
    };
    const Case cases[] = {{"armed, none after", 7, 0, true, false},
                          {"armed, armed after", 7, 1, true, false},
                          {"armed, passed after", 7, 2, true, false},
                          {"cancelled", kHidden, 1, true, false},
                          {"into r0", 0, 0, true, false},
                          {"not armed", 7, 1, false, false},
                          {"stale window", 7, 2, true, true}};
    PgxpRegisterState& s = psx_pgxp_regs;
    struct After {
        PgxpRegisterState regs;
        uint32_t mask;
        PGXPValue windows[2][2];  // each register's shadow with its window begun, then ended
    };
    // Builds the same starting state on each call, then takes either the single fused call or the
    // sequence of separate ones.
    auto run = [&](const Case& c, bool fused) {
        layer_defaults();
        pgxp_set_enabled(1);
        // Entries store the generation, so a differing counter would make the byte comparison fail
        // for two equal outcomes.
        pgxp_test_set_generation(100);  // both runs at one generation
        // Drops a window the run before may have left open.
        psx_pgxp_load_delay_discard();
        // Precise words to load, and register shadows that differ from them.
        std::memset(s.gpr, 0, sizeof s.gpr);
        std::memset(s.gpr_s, 0, sizeof s.gpr_s);
        // The hook counter keeps growing over the runs, so the difference is what gets compared.
        const uint64_t loads = s.hooks.load;
        for (uint32_t r = 1; r < 32; ++r) {
            PGXPValue& e = s.gpr[r];
            e = PGXPValue{};
            // Each register gets its own pair of halves, and the value is put together from them.
            // Register 9 has x = 0x90009 and y = 0x1B001B, so its value is 0x001B0009.
            e.x = static_cast<int32_t>(r * 0x10001u);
            e.y = static_cast<int32_t>(r * 0x30003u);
            e.flags = kXValid | kYValid;
            e.value = (e.y & 0xFFFF0000u) | (static_cast<uint32_t>(e.x) >> 16);
            e.generation = s.gen;
        }
        // Copies the shadows of registers 9 and 11 to the two addresses, so a load from there
        // brings a value that differs from the one its target holds.
        psx_pgxp_store(nullptr, I(0x2B, 0, 9, 0), kAt, s.gpr[9].value);
        psx_pgxp_store(nullptr, I(0x2B, 0, 11, 0), kFrom, s.gpr[11].value);
        // Starts with all bits set, so that a bit cleared by one path and not by the other is
        // seen.
        psx_pgxp_plain_mask = ~0u;
        const uint32_t lw = I(0x23, 0, c.rt, 0), value = s.gpr[9].value;
        if (c.armed) psx_pgxp_load_form<0x23>(nullptr, I(0x23, 0, kHidden, 0x10), kFrom, s.gpr[11].value, 1);
        // Comes after the earlier load, so the window it armed belongs to an invalidated state.
        if (c.stale) pgxp_invalidate_all();
        if (fused) {
            psx_pgxp_load_hidden_form<0x23>(nullptr, lw, kAt, value, kHidden, c.then);
        } else {
            psx_pgxp_load_delay_begin(kHidden);
            psx_pgxp_load_delay_prepare(c.rt);
            psx_pgxp_load(nullptr, lw, kAt, value);
            // The second argument tells the window's end that the load wrote the hidden register
            // itself, which is the cancelled case.
            psx_pgxp_load_delay_end(kHidden, c.rt == kHidden);
            if (c.then == 1) psx_pgxp_load_delay_arm(c.rt);
            else if (c.then == 2) psx_pgxp_load_delay_pass(c.rt);
        }
        After a;
        // Taken before the windows below are opened, since beginning and ending them changes the
        // register shadows.
        a.regs = s;
        a.regs.hooks.load -= loads;
        a.mask = psx_pgxp_plain_mask;
        const uint32_t regs[2] = {kHidden, c.rt};
        for (int i = 0; i < 2; ++i) {
            // A window that the load left behind can't be read directly. Opening and closing it
            // for both registers shows through the shadows what later steps would find.
            psx_pgxp_load_delay_begin(regs[i]);
            a.windows[i][0] = s.gpr[regs[i]];
            psx_pgxp_load_delay_end(regs[i], 0);
            a.windows[i][1] = s.gpr[regs[i]];
        }
        return a;
    };
    for (const Case& c : cases) {
        const After calls = run(c, false), fused = run(c, true);
        EXPECT_EQ(0, std::memcmp(fused.regs.gpr, calls.regs.gpr, sizeof calls.regs.gpr)) << c.name;
        EXPECT_EQ(0, std::memcmp(fused.regs.gpr_s, calls.regs.gpr_s, sizeof calls.regs.gpr_s)) << c.name;
        EXPECT_EQ(fused.regs.hooks.load, calls.regs.hooks.load) << c.name;
        EXPECT_EQ(fused.mask, calls.mask) << c.name;
        EXPECT_EQ(0, std::memcmp(fused.windows, calls.windows, sizeof calls.windows)) << c.name;
    }
    layer_defaults();
}

// Poll skip's mark: an iteration whose hooks leave the register shadows as
// they found them is unchanged, and so is one whose counter, its shadow
// holding no halves, moves with its register (brought to the register after
// a skip); a counter that drops the precise halves it held is a change,
// and nothing is unchanged while source tracking runs.
TEST(PgxpCpuRules, ALoopsIterationIsUnchangedWhereItsShadowsStayOrFollowAPlainCounter) {
    struct Case {
        const char* name;
        std::vector<uint32_t> iteration;
        bool precise_counter, source_tracking;
        // The answer expected from psx_pgxp_loop_unchanged: 1 if the iteration may be skipped
        // over, 0 if not.
        int unchanged;
    };
    const Case cases[] = {
        {"a load of the same word", {lw(t0, 0, a3), 0u}, false, false, 1},
        {"a plain counter and a load", {addiu(v1, v1, -1), lw(t0, 0, a3), 0u}, false, false, 1},
        {"a counter that loses its precise halves", {addiu(v1, v1, 4)}, true, false, 0},
        {"source tracking", {lw(t0, 0, a3), 0u}, false, true, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CPUState c{};
        ASSERT_TRUE(kvtest::machine_reset(&c));
        layer_defaults();
        ASSERT_EQ(pgxp_set_enabled(1), 1);
        if (k.source_tracking) { ASSERT_TRUE(pgxp_set_source_tracking(1)); }
        kvtest::poke_word(kOther, 0xABCD0000u);
        c.r[a3] = kOther;
        c.r[v1] = 100;
        if (k.precise_counter) {
            // The counter starts as a precise vertex word loaded from memory.
            kvtest::poke_word(kData, kWord);
            pgxp_gte_push_sxy(kX, kY, 500, kWord);
            pgxp_store_gte_reg(kData, 14);
            c.r[a0] = kData;
            // The second word is a nop that fills the load's delay slot, so v1 holds the vertex
            // when stepping stops.
            kvtest::poke_words(kvtest::kCodeBase, {lw(v1, 0, a0), 0u});
            kvtest::step_until(&c, kvtest::kCodeBase, kvtest::kCodeBase + 8);
        }
        const uint32_t end = kvtest::kCodeBase + 4 * uint32_t(k.iteration.size());
        kvtest::poke_words(kvtest::kCodeBase, k.iteration);
        // The first iterations make the shadows plain and the load's window
        // take the path it keeps (as poll skip watches two before it skips);
        // the precise counter is marked as it was loaded.
        for (int i = 0; i < 2 && !k.precise_counter; ++i) kvtest::step_until(&c, kvtest::kCodeBase, end);
        uint32_t before[32];
        // The registers are copied at the same point as the mark, since the answer depends on how
        // both moved during one iteration.
        std::memcpy(before, c.r, sizeof before);
        psx_pgxp_loop_mark();
        kvtest::step_until(&c, kvtest::kCodeBase, end);
        EXPECT_EQ(psx_pgxp_loop_unchanged(before, c.r), k.unchanged);
        // Reached by the row with a plain counter: two warm-up steps take v1 from 100 to 98, and
        // the marked one to 97.
        if (k.unchanged && c.r[v1] != before[v1]) {
            c.r[v1] = 7;  // where a skip leaves the counter
            psx_pgxp_loop_skipped(c.r);
            EXPECT_EQ(psx_pgxp_regs.gpr[v1].value, 7u);
            EXPECT_EQ(psx_pgxp_regs.gpr[t0].value, 0xABCD0000u) << "the rest as the iteration left it";
        }
        layer_defaults();
    }
}

// A counter started from a constant (a wait loop's `lui; ori`, then an
// immediate step) holds the constant's exact form in CPU mode: its iteration
// is unchanged, and a skip leaves the exact form where the upper half held
// and a plain value where the skipped steps borrowed out of it.
TEST(PgxpCpuRules, ALoopsCounterFromAConstantKeepsItsExactFormAcrossASkip) {
    struct Case {
        const char* name;
        // 0x007A0100 shares its upper half 0x007A with the counter. 0x0079FF00 lies below it, so
        // steps on the way had to borrow.
        uint32_t skipped_to;
        bool exact;
    } const cases[] = {{"within its upper half", 0x007A0100u, true}, {"past a borrow", 0x0079FF00u, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        CPUState c{};
        ASSERT_TRUE(kvtest::machine_reset(&c));
        layer_defaults();
        ASSERT_EQ(pgxp_set_enabled(1), 1);
        pgxp_set_cpu_mode(1);
        kvtest::poke_words(kvtest::kCodeBase, {lui(v1, 0x7A), ori(v1, v1, 0x1200)});
        kvtest::step_until(&c, kvtest::kCodeBase, kvtest::kCodeBase + 8);
        kvtest::poke_words(kvtest::kCodeBase, {addiu(v1, v1, -1)});
        const uint32_t end = kvtest::kCodeBase + 4;
        // One step before the mark, so the marked iteration starts from a stepped counter and not
        // from the fresh LUI and ORI result.
        kvtest::step_until(&c, kvtest::kCodeBase, end);
        uint32_t before[32];
        std::memcpy(before, c.r, sizeof before);
        psx_pgxp_loop_mark();
        kvtest::step_until(&c, kvtest::kCodeBase, end);
        // 0x007A1200 less two steps of 1.
        ASSERT_EQ(c.r[v1], 0x007A11FEu);
        // The counter's x moved with the register, yet this counts as unchanged: the exact form
        // can be rebuilt from the register's value after a skip.
        ASSERT_EQ(psx_pgxp_loop_unchanged(before, c.r), 1);
        c.r[v1] = k.skipped_to;
        psx_pgxp_loop_skipped(c.r);
        const PGXPValue& v = psx_pgxp_regs.gpr[v1];
        EXPECT_EQ(v.value, k.skipped_to);
        if (k.exact) {
            // For 0x007A0100 x becomes 0x01000000, or 256.0, and y 0x007A0000, or 122.0.
            EXPECT_EQ(v.flags, kXValid | kYValid);
            EXPECT_EQ(uint32_t(v.x), k.skipped_to << 16);
            EXPECT_EQ(uint32_t(v.y), k.skipped_to & 0xFFFF0000u);
        } else {
            // After a borrow the value still follows the register, but neither half is claimed as
            // precise.
            EXPECT_EQ(v.flags, 0u);
        }
        layer_defaults();
    }
}

// The withdrawn operation brackets refuse, whichever end is reached.
TEST(PgxpCpuRules, LegacyOperationsAreRefused) {
    // Both ends are called on their own, so an end without a begin must throw as well.
    for (void (*op)() : {psx_pgxp_operation_begin, psx_pgxp_operation_end}) {
        try {
            op();
            FAIL() << "must not return";
        } catch (const std::logic_error& e) {
            // rfind with position 0 tests for a prefix, so the message may go on after this
            // sentence.
            EXPECT_EQ(std::string(e.what()).rfind("PSX_PGXP_OPERATIONS is DEPRECATED and disabled.", 0), 0u);
        }
    }
}

}  // namespace
