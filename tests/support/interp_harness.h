// Test harness of the interpreter: a tiny MIPS I assembler, a machine with
// RAM and a ROM image, and a stepping loop over exec_one_fetched.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "psx_cpu.h"
#include "psx_interp.h"

namespace mips {

enum : uint32_t {
    zero = 0,
    at = 1,
    v0 = 2,
    v1 = 3,
    a0 = 4,
    a1 = 5,
    a2 = 6,
    a3 = 7,
    t0 = 8,
    t1 = 9,
    t2 = 10,
    t3 = 11,
    s0 = 16,
    s1 = 17,
    k0 = 26,
    k1 = 27,
    gp = 28,
    sp = 29,
    fp = 30,
    ra = 31,
};

constexpr uint32_t R(uint32_t f, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | f;
}
constexpr uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu);
}
constexpr uint32_t nop() { return 0; }
constexpr uint32_t sll(uint32_t d, uint32_t t, uint32_t s) { return R(0x00, 0, t, d, s); }
constexpr uint32_t addu(uint32_t d, uint32_t s, uint32_t t) { return R(0x21, s, t, d); }
constexpr uint32_t add(uint32_t d, uint32_t s, uint32_t t) { return R(0x20, s, t, d); }
constexpr uint32_t sub(uint32_t d, uint32_t s, uint32_t t) { return R(0x22, s, t, d); }
constexpr uint32_t or_(uint32_t d, uint32_t s, uint32_t t) { return R(0x25, s, t, d); }
constexpr uint32_t slt(uint32_t d, uint32_t s, uint32_t t) { return R(0x2A, s, t, d); }
constexpr uint32_t jr(uint32_t s) { return R(0x08, s, 0, 0); }
constexpr uint32_t jalr(uint32_t d, uint32_t s) { return R(0x09, s, 0, d); }
constexpr uint32_t mult(uint32_t s, uint32_t t) { return R(0x18, s, t, 0); }
constexpr uint32_t div(uint32_t s, uint32_t t) { return R(0x1A, s, t, 0); }
constexpr uint32_t divu(uint32_t s, uint32_t t) { return R(0x1B, s, t, 0); }
constexpr uint32_t mfhi(uint32_t d) { return R(0x10, 0, 0, d); }
constexpr uint32_t mflo(uint32_t d) { return R(0x12, 0, 0, d); }
constexpr uint32_t addiu(uint32_t t, uint32_t s, int32_t i) { return I(0x09, s, t, (uint32_t)i); }
constexpr uint32_t addi(uint32_t t, uint32_t s, int32_t i) { return I(0x08, s, t, (uint32_t)i); }
constexpr uint32_t ori(uint32_t t, uint32_t s, uint32_t i) { return I(0x0D, s, t, i); }
constexpr uint32_t lui(uint32_t t, uint32_t i) { return I(0x0F, 0, t, i); }
constexpr uint32_t lb(uint32_t t, int32_t o, uint32_t s) { return I(0x20, s, t, (uint32_t)o); }
constexpr uint32_t lh(uint32_t t, int32_t o, uint32_t s) { return I(0x21, s, t, (uint32_t)o); }
constexpr uint32_t lwl(uint32_t t, int32_t o, uint32_t s) { return I(0x22, s, t, (uint32_t)o); }
constexpr uint32_t lw(uint32_t t, int32_t o, uint32_t s) { return I(0x23, s, t, (uint32_t)o); }
constexpr uint32_t lhu(uint32_t t, int32_t o, uint32_t s) { return I(0x25, s, t, (uint32_t)o); }
constexpr uint32_t lbu(uint32_t t, int32_t o, uint32_t s) { return I(0x24, s, t, (uint32_t)o); }
constexpr uint32_t lwr(uint32_t t, int32_t o, uint32_t s) { return I(0x26, s, t, (uint32_t)o); }
constexpr uint32_t sb(uint32_t t, int32_t o, uint32_t s) { return I(0x28, s, t, (uint32_t)o); }
constexpr uint32_t sh(uint32_t t, int32_t o, uint32_t s) { return I(0x29, s, t, (uint32_t)o); }
constexpr uint32_t swl(uint32_t t, int32_t o, uint32_t s) { return I(0x2A, s, t, (uint32_t)o); }
constexpr uint32_t sw(uint32_t t, int32_t o, uint32_t s) { return I(0x2B, s, t, (uint32_t)o); }
constexpr uint32_t swr(uint32_t t, int32_t o, uint32_t s) { return I(0x2E, s, t, (uint32_t)o); }
constexpr uint32_t beq(uint32_t s, uint32_t t, int32_t o) { return I(0x04, s, t, (uint32_t)o); }
constexpr uint32_t bne(uint32_t s, uint32_t t, int32_t o) { return I(0x05, s, t, (uint32_t)o); }
constexpr uint32_t bltzal(uint32_t s, int32_t o) { return I(0x01, s, 16, (uint32_t)o); }
constexpr uint32_t bgez(uint32_t s, int32_t o) { return I(0x01, s, 1, (uint32_t)o); }
constexpr uint32_t j(uint32_t target) { return (0x02u << 26) | ((target >> 2) & 0x03FFFFFFu); }
constexpr uint32_t jal(uint32_t target) { return (0x03u << 26) | ((target >> 2) & 0x03FFFFFFu); }
constexpr uint32_t mtc0(uint32_t t, uint32_t d) { return (0x10u << 26) | (4u << 21) | (t << 16) | (d << 11); }
constexpr uint32_t mfc0(uint32_t t, uint32_t d) { return (0x10u << 26) | (t << 16) | (d << 11); }
constexpr uint32_t rfe() { return 0x42000010u; }
constexpr uint32_t mtc2(uint32_t t, uint32_t d) { return (0x12u << 26) | (4u << 21) | (t << 16) | (d << 11); }
constexpr uint32_t mfc2(uint32_t t, uint32_t d) { return (0x12u << 26) | (t << 16) | (d << 11); }
constexpr uint32_t syscall_() { return 0x0000000Cu; }

}  // namespace mips

namespace kvtest {

constexpr uint32_t kCodeBase = 0x80010000u;

// Fresh machine: RAM zeroed, a ROM image (all zero unless given), clock at 0,
// load-delay state and icache reset, a context with the default bus slots.
bool machine_reset(CPUState* ctx, const std::vector<uint8_t>* rom = nullptr);

void poke_words(uint32_t addr, const std::vector<uint32_t>& words);
uint32_t peek_word(uint32_t addr);
void poke_word(uint32_t addr, uint32_t v);

struct RunResult {
    uint32_t pc;  // where the run stopped
    uint32_t steps;  // instructions stepped (delay slots not counted)
    bool aborted;
};

// Steps from `start` until pc reaches `end`, an exception vector, an abort,
// or `max_steps` instructions. `flat` steps as the interpreter back end does
// (the whole BIOS interpreted); otherwise SYSCALL, BREAK and calls go to the
// core's entries and the dispatcher as in a mixed session.
RunResult step_until(CPUState* ctx, uint32_t start, uint32_t end, uint32_t max_steps = 10000, bool flat = true);

// Reads a whole file; empty on failure.
std::vector<uint8_t> read_file(const std::string& path);

// The newest 4,096 bytes the guest printed on its TTY.
std::string guest_tty_text();
// Runs the console brought up by psx_console_init until the session ends,
// powers it off and returns what the guest printed; the guest cycles spent
// go to *cycles when given.
std::string run_console_to_end(uint64_t* cycles = nullptr);

}  // namespace kvtest
