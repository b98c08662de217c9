#include "overlay_translate.h"

#include <cstdarg>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <set>

namespace {

// The words one grant covers at most (the host reads a tag for each).
constexpr uint32_t kMaxGrant = 32;

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
    char b[256];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(b, sizeof b, f, ap);
    va_end(ap);
    return b;
}

// The C statement of one register-only instruction, or false.
bool effect(uint32_t w, std::string* s) {
    const uint32_t op = w >> 26, rs = (w >> 21) & 31u, rt = (w >> 16) & 31u, rd = (w >> 11) & 31u, sa = (w >> 6) & 31u;
    const uint32_t uimm = w & 0xFFFFu, simm = uint32_t(int32_t(int16_t(w & 0xFFFFu)));
    auto to = [s](uint32_t r, const std::string& e) {
        // An empty body, not a bare comment: the guarded step must not take
        // the next line as its body.
        *s = r ? fmt("r[%u] = ", r) + e + ";" : std::string("{} /* to r0 */");
        return true;
    };
    if (op == 0) {
        switch (w & 0x3Fu) {
            case 0x00: return to(rd, fmt("r[%u] << %u", rt, sa));
            case 0x02: return to(rd, fmt("r[%u] >> %u", rt, sa));
            case 0x03: return to(rd, fmt("(uint32_t)((int32_t)r[%u] >> %u)", rt, sa));
            case 0x04: return to(rd, fmt("r[%u] << (r[%u] & 31u)", rt, rs));
            case 0x06: return to(rd, fmt("r[%u] >> (r[%u] & 31u)", rt, rs));
            case 0x07: return to(rd, fmt("(uint32_t)((int32_t)r[%u] >> (r[%u] & 31u))", rt, rs));
            case 0x21: return to(rd, fmt("r[%u] + r[%u]", rs, rt));
            case 0x23: return to(rd, fmt("r[%u] - r[%u]", rs, rt));
            case 0x24: return to(rd, fmt("r[%u] & r[%u]", rs, rt));
            case 0x25: return to(rd, fmt("r[%u] | r[%u]", rs, rt));
            case 0x26: return to(rd, fmt("r[%u] ^ r[%u]", rs, rt));
            case 0x27: return to(rd, fmt("~(r[%u] | r[%u])", rs, rt));
            case 0x2A: return to(rd, fmt("(uint32_t)((int32_t)r[%u] < (int32_t)r[%u])", rs, rt));
            case 0x2B: return to(rd, fmt("(uint32_t)(r[%u] < r[%u])", rs, rt));
            default: return false;
        }
    }
    switch (op) {
        case 0x09: return to(rt, fmt("r[%u] + 0x%08Xu", rs, simm));
        case 0x0A: return to(rt, fmt("(uint32_t)((int32_t)r[%u] < (int32_t)0x%08Xu)", rs, simm));
        case 0x0B: return to(rt, fmt("(uint32_t)(r[%u] < 0x%08Xu)", rs, simm));
        case 0x0C: return to(rt, fmt("r[%u] & 0x%04Xu", rs, uimm));
        case 0x0D: return to(rt, fmt("r[%u] | 0x%04Xu", rs, uimm));
        case 0x0E: return to(rt, fmt("r[%u] ^ 0x%04Xu", rs, uimm));
        case 0x0F: return to(rt, fmt("0x%08Xu", uimm << 16));
        default: return false;
    }
}

// Jumps, branches and calls (with the reserved REGIMM forms).
bool transfers(uint32_t w) {
    const uint32_t op = w >> 26;
    return (op >= 1 && op <= 7) || (op == 0 && ((w & 0x3Fu) == 0x08 || (w & 0x3Fu) == 0x09));
}

// Calls come back to the word after their delay slot.
bool links(uint32_t w) { return (w >> 26) == 3 || (w >> 26 == 0 && (w & 0x3Fu) == 0x09); }

// Jumps through a register: their target is known only at run time.
bool through_register(uint32_t w) { return w >> 26 == 0 && ((w & 0x3Fu) == 0x08 || (w & 0x3Fu) == 0x09); }

// Loads the interpreter arms a delayed load for (LB..LWR), and of them the
// ones this code runs through the table's timed load slots.
bool arms_load(uint32_t w) { return (w >> 26) >= 0x20 && (w >> 26) <= 0x26; }
bool plain_load(uint32_t w) {
    const uint32_t op = w >> 26;
    return op == 0x20 || op == 0x21 || op == 0x23 || op == 0x24 || op == 0x25;
}
// SB, SH, SW.
bool plain_store(uint32_t w) { return (w >> 26) == 0x28 || (w >> 26) == 0x29 || (w >> 26) == 0x2B; }
// A store no register value can misalign (a byte, or an aligned offset from
// r0), so it never goes the exec slot's way.
bool store_always_aligned(uint32_t w) {
    const uint32_t op = w >> 26, width = op == 0x28 ? 1u : op == 0x29 ? 2u : 4u;
    return op == 0x28 || (((w >> 21) & 31u) == 0 && (w & (width - 1u)) == 0);
}
// SYSCALL and BREAK leave a pending delayed load where it stood.
bool system_call(uint32_t w) { return w >> 26 == 0 && ((w & 0x3Fu) == 0x0C || (w & 0x3Fu) == 0x0D); }
// A move to COP0 may arm the data breakpoint (DCIC, SR), which the table's
// store slots do not check: native code leaves after it.
bool cop0_debug_move(uint32_t w) {
    const uint32_t rd = (w >> 11) & 31u;
    return (w >> 26) == 0x10 && ((w >> 21) & 31u) == 4 && (rd == 7 || rd == 12);
}
// MFHI, MFLO, MTHI and MTLO: register moves that reach HI and LO (r[33]
// and r[34] of the context). A read waits for the multiply/divide unit
// through the table's stall slot first, after the word's own step (its
// cycle flushed to the open batch), as the interpreter's step of it does; a
// stall may run the clock's services, so a bail it raises ends the run
// (`bail`). A write is a plain move (no wait, the unit's timing unchanged).
bool hilo_move(uint32_t w, uint32_t pc, const std::string& bail, std::string* s) {
    if (w >> 26 != 0) return false;
    const uint32_t f = w & 0x3Fu, rs = (w >> 21) & 31u, rd = (w >> 11) & 31u;
    const uint32_t from = f == 0x10 ? 33u : 34u;
    switch (f) {
        case 0x10:
        case 0x12:
            *s = fmt("{ FL(0x%08Xu); ((void (*)(void*))cb[23])(r); ", pc) +
                 (rd ? fmt("r[%u] = r[%u]; ", rd, from) : std::string()) + "if (BAILED) " + bail + " }";
            return true;
        case 0x11: *s = fmt("r[33] = r[%u];", rs); return true;
        case 0x13: *s = fmt("r[34] = r[%u];", rs); return true;
        default: return false;
    }
}
// MULT, MULTU, DIV and DIVU: HI and LO (r[33], r[34]) get the results as
// the interpreter's forms give them (a zero divisor and 0x80000000 / -1 as
// the R3000A answers), then the unit starts through the table's slot 22
// with the latency slot 24 or 25 gives (37 for a division), after the
// word's own cycle was flushed to the open batch, as the interpreter's step
// of it does; the start commits the batch, so a bail it raises ends the run.
bool muldiv(uint32_t w, uint32_t pc, std::string* s) {
    if (w >> 26 != 0) return false;
    const uint32_t f = w & 0x3Fu;
    const std::string a = fmt("r[%u]", (w >> 21) & 31u), b = fmt("r[%u]", (w >> 16) & 31u);
    std::string res, lat;
    switch (f) {
        case 0x18:
            res = "{ const int64_t mp = (int64_t)(int32_t)" + a + " * (int64_t)(int32_t)" + b +
                  "; r[34] = (uint32_t)mp; r[33] = (uint32_t)((uint64_t)mp >> 32); }";
            lat = "((uint32_t (*)(int32_t))cb[24])((int32_t)" + a + ")";
            break;
        case 0x19:
            res = "{ const uint64_t mp = (uint64_t)" + a + " * " + b +
                  "; r[34] = (uint32_t)mp; r[33] = (uint32_t)(mp >> 32); }";
            lat = "((uint32_t (*)(uint32_t))cb[25])(" + a + ")";
            break;
        case 0x1A:
            res = "{ const int32_t dn = (int32_t)" + a + ", dd = (int32_t)" + b +
                  ";\n        if (dd == 0) { r[34] = dn >= 0 ? 0xFFFFFFFFu : 1u; r[33] = (uint32_t)dn; }\n"
                  "        else if ((uint32_t)dn == 0x80000000u && dd == -1) { r[34] = 0x80000000u; r[33] = 0u; }\n"
                  "        else { r[34] = (uint32_t)(dn / dd); r[33] = (uint32_t)(dn % dd); } }";
            lat = "37u";
            break;
        case 0x1B:
            res = "{ const uint32_t dn = " + a + ", dd = " + b +
                  ";\n        if (dd == 0u) { r[34] = 0xFFFFFFFFu; r[33] = dn; } else { r[34] = dn / dd; r[33] = dn % "
                  "dd; } }";
            lat = "37u";
            break;
        default: return false;
    }
    // The latency reads the operand before the results land (rs is no HI/LO).
    *s = "{ const uint32_t lat = " + lat + ";\n        " + res + "\n        " + fmt("FL(0x%08Xu);", pc) +
         "\n        ((void (*)(void*, uint32_t))cb[22])(r, lat);\n        if (BAILED) return; }";
    return true;
}
// Whether any register field of w names r (r != 0): a conservative use.
bool names_register(uint32_t w, uint32_t r) {
    return r != 0 && (((w >> 21) & 31u) == r || ((w >> 16) & 31u) == r || ((w >> 11) & 31u) == r);
}

// Whether the interpreter's step of w (a register-only word or a branch run
// in line) ends register r's countdown: its step clears the fields its roles
// name (rs and rt of an immediate form or a two-register branch, rt of LUI,
// rs of a one-register branch, rt and rd of a constant shift, all three of
// the other register forms, rs and rt of a store closing the run), as the
// interpreter's role tables have them.
bool step_ends(uint32_t w, uint32_t r) {
    const uint32_t op = w >> 26, f = w & 0x3Fu;
    uint32_t roles = 0;  // bit 0 rs, bit 1 rt, bit 2 rd
    if (op == 0) roles = f <= 0x03 ? 6 : 7;
    else if (op == 1 || op == 6 || op == 7) roles = 1;
    else if (op == 4 || op == 5 || (op >= 0x09 && op <= 0x0E)) roles = 3;
    else if (op == 0x0F) roles = 2;
    else if (plain_store(w)) roles = 3;
    return r != 0 && (((roles & 1u) && ((w >> 21) & 31u) == r) || ((roles & 2u) && ((w >> 16) & 31u) == r) ||
                      ((roles & 4u) && ((w >> 11) & 31u) == r));
}

// The bytes a plain load or store moves.
uint32_t access_width(uint32_t op) {
    return op == 0x20 || op == 0x24 || op == 0x28 ? 1u : op == 0x21 || op == 0x25 || op == 0x29 ? 2u : 4u;
}
// A plain load's timed load slot in C, its value widened as the load does.
const char* load_slot(uint32_t op) {
    const uint32_t width = access_width(op);
    return width == 4   ? "((LoadW)cb[17])"
           : width == 2 ? (op == 0x21 ? "(uint32_t)(int32_t)(int16_t)((LoadH)cb[18])" : "(uint32_t)((LoadH)cb[18])")
                        : (op == 0x20 ? "(uint32_t)(int32_t)(int8_t)((LoadB)cb[19])" : "(uint32_t)((LoadB)cb[19])");
}

uint32_t word_at(const uint8_t* b, uint32_t off) {
    return uint32_t(b[off]) | uint32_t(b[off + 1]) << 8 | uint32_t(b[off + 2]) << 16 | uint32_t(b[off + 3]) << 24;
}

}  // namespace

std::string overlay_translate_preamble() {
    return "#include <stdint.h>\n"
           "typedef struct {\n"
           "    void* memory[6];\n"
           "    void (*charge)(uint32_t);\n"
           "    int (*step)(void* ctx, uint32_t pc, uint32_t word);\n"
           "    int (*exec)(void* ctx, uint32_t pc, uint32_t word);\n"
           "} Host;\n"
           "static const Host* h;\n"
           "static void* const* cb;\n"
           // A loader that grants words after a step their common charge in
           // line hands its grant; under any other every word is stepped.
           "typedef struct {\n"
           "    int (*grant)(void* ctx, uint32_t pc, uint32_t word, uint32_t len, uint32_t done);\n"
           "    uint32_t* batch;\n"
           "    uint64_t* insns;\n"
           "    uint64_t* steps;\n"
           "    uint32_t* stepped_pc;\n"
           "} Grant;\n"
           "static int by_step(void* c, uint32_t pc, uint32_t w, uint32_t len, uint32_t done) {\n"
           "    (void)len;\n"
           "    (void)done;\n"
           "    return h->step(c, pc, w) ? -1 : 0;\n"
           "}\n"
           "static const Grant plain = {by_step, 0, 0, 0, 0};\n"
           "static const Grant* g = &plain;\n"
           "void overlay_bind_grant(const Grant* x) { g = x; }\n"
           // A word's step: in line while the last step's grant lasts (n
           // words more), else asked with the words counted in line since
           // (u); 1 when the interpreter ran the word.
           "#define ST(pc, w, len) (n ? (--n, ++u, 0) : (n = g->grant(r, pc, w, len, u), u = 0, n < 0 ? (n = 0, 1) : "
           "0))\n"
           // Before any other call or a return: the words counted in line go
           // in, the last of them at p, and the grant ends.
           "#define FL(p) do { if (u) { *g->batch += u; *g->insns += u; *g->steps += u; *g->stepped_pc = (p); u = 0; } "
           "n = 0; } while (0)\n"
           // A loader that takes the steps after a load at once hands its
           // entry for the word after the load; under any other the grant
           // is asked and its words counted at once.
           "typedef struct {\n"
           "    int (*after_load)(void* ctx, uint32_t pc, uint32_t word, uint32_t len, uint32_t reg, uint32_t use);\n"
           "} LoadWait;\n"
           "static int by_grant(void* c, uint32_t pc, uint32_t w, uint32_t len, uint32_t reg, uint32_t use) {\n"
           "    (void)reg;\n"
           "    (void)use;\n"
           "    const int k = g->grant(c, pc, w, len, 0u);\n"
           "    if (k > 0) { *g->batch += (uint32_t)k; *g->insns += (uint32_t)k; *g->steps += (uint32_t)k; "
           "*g->stepped_pc = pc + 4u * (uint32_t)k; }\n"
           "    return k;\n"
           "}\n"
           "static const LoadWait by_grant_only = {by_grant};\n"
           "static const LoadWait* lw = &by_grant_only;\n"
           "void overlay_bind_load_wait(const LoadWait* x) { lw = x; }\n"
           // A loader that takes a call on without leaving this code hands
           // its entry; under any other the code leaves at every call.
           // `plain` is set while the interpreter takes a JAL as a jump
           // (its callee then dispatched as any target): the JAL and a
           // register-only or store delay slot may then run in line.
           // `armed`: a delayed load waits to land (a callee run in place
           // left one: the code leaves at its return).
           "typedef struct {\n"
           "    int (*call)(void* ctx, uint32_t to, uint32_t ret);\n"
           "    const int32_t* plain;\n"
           "    const int32_t* armed;\n"
           "} Call;\n"
           "static int by_leaving(void* c, uint32_t to, uint32_t ret) {\n"
           "    (void)c;\n"
           "    (void)to;\n"
           "    (void)ret;\n"
           "    return 0;\n"
           "}\n"
           "static const int32_t never = 0, always = 1;\n"
           "static const Call leaving = {by_leaving, &never, &always};\n"
           "static const Call* ca = &leaving;\n"
           "void overlay_bind_call(const Call* x) { ca = x; }\n"
           // The step of the word after a load of reg, and of the n words
           // after it, taken at once: they run on without a step, u counting
           // back to 0 (no call comes before the last of them).
           "#define SL(pc, w, len, reg, use) (n = lw->after_load(r, pc, w, len, reg, use), n < 0 ? (n = 0, 1) : "
           "(u = 0u - (uint32_t)n, 0))\n"
           "uint32_t overlay_abi(void) { return 0x28; }\n"
           "void overlay_bind(const Host* x) { h = x; }\n"
           "void overlay_init(void* const* t) { cb = t; }\n"
           "uint32_t overlay_resumes(void) { return 1; }\n"
           "typedef int (*CheckAt)(void* ctx, uint32_t resume);\n"
           // The table's instruction fetch, timed loads and bus stores.
           "typedef void (*Fetch)(void* ctx, uint32_t pc);\n"
           "typedef uint32_t (*LoadW)(void* ctx, uint32_t a, uint32_t rt, uint32_t mask);\n"
           "typedef uint16_t (*LoadH)(void* ctx, uint32_t a, uint32_t rt, uint32_t mask);\n"
           "typedef uint8_t (*LoadB)(void* ctx, uint32_t a, uint32_t rt, uint32_t mask);\n"
           "typedef void (*Store)(uint32_t a, uint32_t v);\n"
           "#define BAILED (*(volatile int32_t*)cb[9] != 0)\n"
           "typedef void (*BadEntry)(void* ctx, uint32_t owner, uint32_t pc);\n"
           // A loader whose resume check answers whether a loop back may stay
           // native says so; with any other the answer is never read.
           "static uint32_t answers;\n"
           "void overlay_check_answers(uint32_t on) { answers = on == 1u; }\n"
           // The interpreter's check after a transfer, resuming at p: 0 when
           // the delivery sent the guest elsewhere (a thread switch), 2 when a
           // transfer back to p may jump there natively, else 1.
           "static inline int at(uint32_t* r, uint32_t p) {\n"
           "    const int go = ((CheckAt)cb[2])(r, p);\n"
           "    if (r[32] == 0u) r[32] = p;\n"
           "    if (r[32] != p) return 0;\n"
           "    return answers && go == 1 ? 2 : 1;\n"
           "}\n";
}

namespace {

// The words code entered at `from` reaches: every path is followed to a
// jump through a register (the return among them), a jump out of the window
// or below `floor`, or a word already reached. A call comes back after its
// delay slot.
bool reach(const uint8_t* bytes, uint32_t base, uint32_t size, uint32_t from, uint32_t floor, std::set<uint32_t>* out,
           std::string* why, const std::vector<uint32_t>* cases = nullptr, std::set<uint32_t>* roots = nullptr) {
    auto inside = [&](uint32_t pc) { return pc >= base && pc - base + 4 <= size; };
    auto word = [&](uint32_t pc) { return word_at(bytes, pc - base); };
    std::set<uint32_t>& reached = *out;
    reached.clear();
    std::vector<uint32_t> todo{from};
    bool table = false;  // a jump through a register other than the return was reached
    for (;;) {
        if (todo.empty() && table && cases) {
            // The words a jump table's cases run that the walk did not reach
            // (the capture saw them run): the first of each such stretch is a
            // start of its own, walked before the next is looked for.
            for (uint32_t pc : *cases)
                if (!reached.count(pc) &&
                    (reached.count(pc - 4) || !std::binary_search(cases->begin(), cases->end(), pc - 4))) {
                    todo.push_back(pc);
                    if (roots) roots->insert(pc);
                    break;
                }
        }
        if (todo.empty()) break;
        uint32_t pc = todo.back();
        todo.pop_back();
        while (!reached.count(pc)) {
            if (!inside(pc)) {
                *why = fmt("runs past its window at 0x%08X", pc);
                return false;
            }
            reached.insert(pc);
            const uint32_t w = word(pc);
            if (!transfers(w)) {
                pc += 4;
                continue;
            }
            const uint32_t slot = pc + 4;
            if (!inside(slot)) {
                *why = fmt("runs past its window at 0x%08X", slot);
                return false;
            }
            reached.insert(slot);
            if (transfers(word(slot))) {
                *why = fmt("a jump or branch 0x%08X in the delay slot at 0x%08X", word(slot), slot);
                return false;
            }
            const uint32_t op = w >> 26;
            if (links(w)) {
                pc = slot + 4;
                continue;
            }
            if (through_register(w)) {
                table = table || ((w >> 21) & 31u) != 31u;
                break;
            }
            const uint32_t t = op == 2 ? (slot & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2)
                                       : slot + (uint32_t(int32_t(int16_t(w & 0xFFFFu))) << 2);
            if (t >= floor && inside(t)) todo.push_back(t);
            if (op == 2) break;
            pc = slot + 4;  // not taken
        }
    }
    return true;
}

}  // namespace

bool overlay_translate_function(const uint8_t* bytes, uint32_t base, uint32_t size, uint32_t entry,
                                OverlayTranslation* out, std::string* why, const std::vector<uint32_t>* entries,
                                const std::vector<uint32_t>* executed, const std::vector<uint32_t>* calls) {
    if (entry < base || (entry & 3u) || entry - base >= size) {
        *why = "entry outside its window";
        return false;
    }
    auto word = [&](uint32_t pc) { return word_at(bytes, pc - base); };
    // A jump table's cases: the words seen run from the entry up to the
    // next function, the next address called or the next start that comes
    // right after a return (and its delay slot, then any zero words).
    std::vector<uint32_t> cases;
    if (executed) {
        uint32_t end = base + size;
        if (calls)
            for (uint32_t c : *calls)
                if (c > entry) end = std::min(end, c);
        constexpr uint32_t kReturn = 0x03E00008u;  // jr ra
        auto after_return = [&](uint32_t e) {
            uint32_t q = e - 4;
            for (int k = 0; k < 4 && q > base && word(q) == 0; ++k) q -= 4;
            return q >= base && (word(q) == kReturn || (q - 4 >= base && word(q - 4) == kReturn));
        };
        if (entries)
            for (uint32_t e : *entries)
                if (e > entry && e < end && after_return(e)) end = e;
        for (uint32_t pc : *executed)
            if (pc >= entry && pc < end) cases.push_back(pc);
    }
    // The words the function reaches from its entry.
    std::set<uint32_t> reached, roots;
    if (!reach(bytes, base, size, entry, entry, &reached, why, &cases, &roots)) {
        out->words = std::move(reached);
        return false;
    }
    // The vectors an exception in a delay slot leaves in CPUState.pc are no
    // target of this code.
    for (uint32_t v : {0x80000080u, 0xBFC00180u})
        if (reached.count(v)) {
            *why = fmt("holds the exception vector 0x%08X", v);
            out->words = std::move(reached);
            return false;
        }

    // The places a run can begin or resume: the entry, the window's other
    // starts, the targets of its branches and jumps, the transfers (an
    // exception in a delay slot returns there) and the words after them
    // (calls return there, branches fall through), and the words the exec
    // slot runs and those after them, which an exception may return to or
    // past. r[32] (CPUState.pc) names the start,
    // 0 the entry; anywhere else is no start (the interpreter goes on
    // there). Only these are labels, so a long function's C stays quick to
    // compile. The body runs with CPUState.pc 0, as interpreted code.
    std::string starts = fmt(
        "void func_%08X(uint32_t* r) {\n    const uint32_t start = r[32];\n    int32_t n = 0;\n    uint32_t u = 0;\n"
        "    r[32] = 0u;\n    switch (start) {\n"
        "    case 0u: goto at_%08X;\n",
        entry, entry);
    std::string body;
    // Forward targets are labels. A transfer back (a loop) goes to its label
    // too while the check there said the run may go on (`k` is its answer:
    // no deadline, safe point, interrupt or slice end waits at the boundary,
    // no poll skip would pass over the loop); else it leaves the native run,
    // which the loader resumes at its target after the interpreter's boundary
    // there, so a loop waiting for host work (a debug command, the next
    // frame's input) still gets it. A call's return is no check: past it the
    // run leaves for a target behind it.
    auto go = [&](uint32_t t, uint32_t from, bool checked) {
        if (!reached.count(t)) return fmt("r[32] = 0x%08Xu; return;", t);
        if (t > from) return fmt("r[32] = 0u; goto at_%08X;", t);
        if (!checked) return fmt("r[32] = 0x%08Xu; return;", t);
        return fmt("if (k == 2) { r[32] = 0u; goto at_%08X; } return;", t);
    };
    // Where a delayed load may still be pending as the word runs: after a
    // call (the callee's last delay slot), at the targets of a transfer whose
    // delay slot loads, after SYSCALL/BREAK and after a load run through the
    // exec slot. A load runs through the table's timed load slots, its value
    // written at once, only where none is pending and the next word, run in
    // line, names no register the load writes (the interpreter's delayed
    // write would show it nothing else).
    // A plain load in the delay slot of a branch or J runs in line too, its
    // value written at once, where no delayed load can be pending at the
    // branch (no load, call or SYSCALL/BREAK right before it, no transfer
    // with a loading slot to it) and the first word on each way on is no
    // transfer and names no register the load writes.
    auto target_of = [](uint32_t pc, uint32_t w) {
        return w >> 26 == 2 ? ((pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2)
                            : pc + 4 + (uint32_t(int32_t(int16_t(w & 0xFFFFu))) << 2);
    };
    std::set<uint32_t> slot_loads, loading_targets;
    for (uint32_t pc : reached) {
        const uint32_t w = word(pc);
        if (transfers(w) && !links(w) && !through_register(w) && arms_load(word(pc + 4)))
            loading_targets.insert(target_of(pc, w));
    }
    for (uint32_t pc : reached) {
        // Only a transfer's delay slot is read: the window's last word may be
        // any other.
        const uint32_t w = word(pc);
        if (!transfers(w) || links(w) || through_register(w)) continue;
        const uint32_t sw = word(pc + 4), rt = (sw >> 16) & 31u;
        if (!plain_load(sw) || rt == 0) continue;
        if ((w >> 26) == 1 && ((w >> 16) & 31u) > 1) continue;
        if (loading_targets.count(pc) ||
            (reached.count(pc - 4) &&
             (arms_load(word(pc - 4)) || system_call(word(pc - 4)) || transfers(word(pc - 4)))) ||
            (reached.count(pc - 8) && links(word(pc - 8))))
            continue;
        std::vector<uint32_t> ways{target_of(pc, w)};
        if (w >> 26 != 2) ways.push_back(pc + 8);
        bool ok = true;
        for (uint32_t on : ways) {
            const uint32_t nw = reached.count(on) ? word(on) : 0;
            ok = ok && reached.count(on) && !transfers(nw) && !system_call(nw) && !names_register(nw, rt);
        }
        if (ok) slot_loads.insert(pc);
    }
    std::set<uint32_t> pending, timed_loads;
    for (uint32_t pc : reached) {
        const uint32_t w = word(pc);
        if (system_call(w)) pending.insert(pc + 4);
        if (!transfers(w)) continue;
        const uint32_t slot = pc + 4;
        if (links(w)) {
            // A JAL or JALR comes back here only with no load pending (the
            // loader's call entry and a native start check it, and code
            // that ran the callee in place leaves when one is), unless its
            // slot armed one and was entered at.
            if (((w >> 26) != 3 && (w >> 26) != 0) || arms_load(word(slot))) pending.insert(slot + 4);
        } else if (through_register(w) && arms_load(word(slot))) {
            pending.insert(roots.begin(), roots.end());  // a jump table's slot loads
        } else if (!through_register(w) && arms_load(word(slot)) && !slot_loads.count(pc)) {
            pending.insert(w >> 26 == 2 ? (slot & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2)
                                        : slot + (uint32_t(int32_t(int16_t(w & 0xFFFFu))) << 2));
            pending.insert(slot + 4);
        }
    }
    for (uint32_t pc : reached) {
        const uint32_t w = word(pc);
        if (plain_load(w) && !pending.count(pc) && reached.count(pc + 4)) {
            // A transfer next that reads no register the load writes (nor
            // links into it) sees what the delayed write would show it; its
            // delay slot comes after the delay.
            const uint32_t next = word(pc + 4), rt = (w >> 16) & 31u;
            if (!system_call(next) && !names_register(next, rt) && !(transfers(next) && links(next) && rt == 31))
                timed_loads.insert(pc);
        }
        if (arms_load(w) && !timed_loads.count(pc)) pending.insert(pc + 4);
    }
    std::set<uint32_t> labels{entry};
    if (entries) labels.insert(entries->begin(), entries->end());
    labels.insert(roots.begin(), roots.end());
    for (uint32_t pc : reached) {
        const uint32_t w = word(pc);
        std::string sc;
        if (transfers(w)) {
            const uint32_t slot = pc + 4;
            if (!through_register(w) && !links(w)) {
                const uint32_t t = w >> 26 == 2 ? (slot & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2)
                                                : slot + (uint32_t(int32_t(int16_t(w & 0xFFFFu))) << 2);
                labels.insert(t);
            }
            // An exception in the delay slot returns to the transfer.
            labels.insert(pc);
            labels.insert(slot + 4);
        } else if (!effect(w, &sc) && !timed_loads.count(pc) && !plain_store(w)) {
            labels.insert(pc);
            labels.insert(pc + 4);
        }
    }
    for (auto it = labels.begin(); it != labels.end();) it = reached.count(*it) ? std::next(it) : labels.erase(it);
    // A branch or J whose delay slot only moves registers runs in line: the
    // step slot charges each word as the interpreter's step does.
    // The condition of a branch or J that does not link, in C.
    auto condition = [&](uint32_t w, std::string* cond) {
        const uint32_t o = w >> 26, rs = (w >> 21) & 31u, rt = (w >> 16) & 31u;
        switch (o) {
            case 1:
                if (rt > 1) return false;
                *cond = fmt(rt ? "(int32_t)r[%u] >= 0" : "(int32_t)r[%u] < 0", rs);
                return true;
            case 2: *cond = "1"; return true;
            case 4: *cond = fmt("r[%u] == r[%u]", rs, rt); return true;
            case 5: *cond = fmt("r[%u] != r[%u]", rs, rt); return true;
            case 6: *cond = fmt("(int32_t)r[%u] <= 0", rs); return true;
            case 7: *cond = fmt("(int32_t)r[%u] > 0", rs); return true;
            default: return false;
        }
    };
    auto in_line = [&](uint32_t w, uint32_t slot, std::string* cond, std::string* slot_c) {
        return effect(word(slot), slot_c) && condition(w, cond);
    };
    // The words whose step may come straight after pc's with no call
    // between, so a grant at pc covers them: register-only words falling
    // through, an in-line branch and its slot; last, an aligned store, a
    // load or a word of the multiply/divide unit (their own slots come after
    // the step, the count put in first).
    std::map<uint32_t, uint32_t> after;
    auto steps_first = [&](uint32_t pc) {
        std::string c, sc;
        const uint32_t w = word(pc);
        return effect(w, &sc) || plain_store(w) || timed_loads.count(pc) || muldiv(w, pc, &sc) ||
               hilo_move(w, pc, "return;", &sc) ||
               (transfers(w) && !links(w) && !through_register(w) &&
                (in_line(w, pc + 4, &c, &sc) || (hilo_move(word(pc + 4), pc + 4, "return;", &sc) && condition(w, &c))));
    };
    for (auto it = reached.rbegin(); it != reached.rend(); ++it) {
        const uint32_t pc = *it, w = word(pc);
        std::string sc;
        uint32_t n = 0;
        if (transfers(w)) n = 1;  // an in-line branch's slot
        else if (effect(w, &sc) && reached.count(pc + 4) && steps_first(pc + 4))
            n = std::min<uint32_t>(kMaxGrant, 1 + after[pc + 4]);
        after[pc] = n;
    }
    auto len_after = [&](uint32_t pc) { return after[pc]; };
    bool tables = false;  // a jump table goes on through the cases switch
    // The address of the access in the delay slot of the branch w at pc, and
    // for one a register may misalign the branch's way to the exec slot.
    auto slot_address = [&](uint32_t pc, uint32_t w) {
        const uint32_t sw = word(pc + 4), width = access_width(sw >> 26);
        std::string c = fmt("    { const uint32_t a = r[%u] + 0x%08Xu;\n", (sw >> 21) & 31u,
                            uint32_t(int32_t(int16_t(sw & 0xFFFFu))));
        return c + (width > 1 ? fmt("    if (a & %uu) { FL(0x%08Xu); h->exec(r, 0x%08Xu, 0x%08Xu); }\n    else ",
                                    width - 1, pc - 4, pc, w)
                              : std::string("    "));
    };
    for (auto it = reached.begin(); it != reached.end(); ++it) {
        const uint32_t pc = *it, w = word(pc), op = w >> 26;
        bool left = false;
        // A jump to address 0 through a register other than the return ends
        // the program, which a native run cannot say (its callers read 0 as a
        // plain return): the interpreter takes that jump, so the run leaves
        // before it and never starts there.
        const bool ends_at_zero = through_register(w) && !links(w) && ((w >> 21) & 31u) != 31u;
        if (labels.count(pc)) {
            if (!ends_at_zero) starts += fmt("    case 0x%08Xu: goto at_%08X;\n", pc, pc);
            body += fmt("at_%08X:\n", pc);
        }
        std::string s;
        if (transfers(w)) {
            // The interpreter runs the transfer and its delay slot (the slot's
            // charge, load delay and exceptions as it has them) and leaves
            // where it goes in CPUState.pc; it checks interrupts there.
            const uint32_t slot = pc + 4;
            if (ends_at_zero)
                body += fmt("    if (r[%u] == 0u) { FL(0x%08Xu); r[32] = 0x%08Xu; return; }\n", (w >> 21) & 31u, pc - 4,
                            pc);
            if (links(w) && (op == 3 || op == 0)) {
                // A call it ran through comes back here. One the JAL or JALR
                // left for its target (CPUState.pc) the loader's call entry
                // takes on as the interpreter would, coming back here when
                // the callee returned and the caller's code may go on; one it
                // left to be interpreted, or an exception (CPUState.pc the
                // vector, no function's entry), ends the native run.
                const uint32_t t = (slot & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2);
                const std::string to = op == 3 ? fmt("0x%08Xu", t) : fmt("r[%u]", (w >> 21) & 31u);
                const uint32_t sw = word(slot), srs = (sw >> 21) & 31u;
                const bool vector = t == 0x80000080u || t == 0xBFC00180u;
                bool address = false;  // the store's address block stays open
                if (op == 3 && !vector && effect(sw, &s)) {
                    // A register-only slot: the JAL's step, its link, the
                    // slot's step and effect in line, as the interpreter
                    // runs them when it takes the JAL as a jump (else, or
                    // when it ran them itself, as below).
                    body += fmt("    if (*ca->plain) {\n        if (!ST(0x%08Xu, 0x%08Xu, 1u)) {\n            r[31] = "
                                "0x%08Xu;\n",
                                pc, w, slot + 4) +
                            fmt("            if (!ST(0x%08Xu, 0x%08Xu, 0u)) ", slot, sw) + s +
                            fmt("\n            r[32] = 0x%08Xu;\n        }\n        FL(0x%08Xu);\n", t, slot) +
                            fmt("        if (r[32] != 0x%08Xu || !ca->call(r, 0x%08Xu, 0x%08Xu)) return;\n    } else\n",
                                t, t, slot + 4);
                } else if (op == 3 && !vector && plain_store(sw)) {
                    // A store in the slot, through the table's bus store slot,
                    // its address read after the link (which it may use); one
                    // a register misaligns goes the exec slot's way below, so
                    // its exception names the JAL.
                    const uint32_t width = access_width(sw >> 26);
                    address = true;
                    body +=
                        fmt("    { const uint32_t a = %s + 0x%08Xu;\n",
                            srs == 31 ? fmt("0x%08Xu", slot + 4).c_str() : fmt("r[%u]", srs).c_str(),
                            uint32_t(int32_t(int16_t(sw & 0xFFFFu)))) +
                        fmt("    if (*ca->plain && (a & %uu) == 0u) {\n        if (!ST(0x%08Xu, 0x%08Xu, 1u)) {\n",
                            width - 1, pc, w) +
                        fmt("            r[31] = 0x%08Xu;\n            if (!ST(0x%08Xu, 0x%08Xu, 0u)) { FL(0x%08Xu); "
                            "*(uint32_t*)cb[46] = 0x%08Xu; ((Store)cb[%u])(a, r[%u]); }\n",
                            slot + 4, slot, sw, slot, slot,
                            width == 4   ? 58u
                            : width == 2 ? 59u
                                         : 60u,
                            (sw >> 16) & 31u) +
                        fmt("            if (BAILED) return;\n            r[32] = 0x%08Xu;\n        }\n        "
                            "FL(0x%08Xu);\n",
                            t, slot) +
                        fmt("        if (r[32] != 0x%08Xu || !ca->call(r, 0x%08Xu, 0x%08Xu)) return;\n    } else\n", t,
                            t, slot + 4);
                }
                body += fmt("    { FL(0x%08Xu);\n    const uint32_t to = ", pc - 4) + to + ";\n" +
                        fmt("    if (h->exec(r, 0x%08Xu, 0x%08Xu)) {\n        if (to == 0x80000080u || to == "
                            "0xBFC00180u || "
                            "!ca->call(r, to, 0x%08Xu)) return;\n    } else if (*ca->armed) {\n"
                            "        r[32] = 0x%08Xu;\n        return;\n    } }%s\n    ",
                            pc, w, slot + 4, slot + 4, address ? " }" : "") +
                        go(slot + 4, pc, false) + "\n";
            } else if (links(w)) {
                // A call it ran through comes back here; one it left to be
                // interpreted (or an exception) ends the native run.
                body += fmt("    FL(0x%08Xu);\n    if (h->exec(r, 0x%08Xu, 0x%08Xu)) return;\n    ", pc - 4, pc, w) +
                        go(slot + 4, pc, false) + "\n";
            } else if (through_register(w) && ((w >> 21) & 31u) != 31u && !roots.empty()) {
                // A jump table: a target among this function's starts goes on
                // there natively while the check after the jump lets the run
                // go on; anywhere else the run leaves.
                body +=
                    fmt("    FL(0x%08Xu);\n    h->exec(r, 0x%08Xu, 0x%08Xu);\n    { const int k = at(r, r[32]);\n"
                        "    if (k == 2) goto cases;\n    return; }\n",
                        pc - 4, pc, w);
                tables = true;
            } else if (through_register(w) &&
                       (effect(word(slot), &s) || hilo_move(word(slot), slot, "{ r[32] = to; return; }", &s))) {
                // A jump through a register (the return among them) whose
                // slot only moves registers (HI and LO among them) runs in
                // line too: its target is read before the slot runs.
                body += fmt("    if (!ST(0x%08Xu, 0x%08Xu, 1u)) {\n        const uint32_t to = r[%u];\n", pc, w,
                            (w >> 21) & 31u) +
                        fmt("        if (!ST(0x%08Xu, 0x%08Xu, 0u)) ", slot, word(slot)) + s +
                        fmt("\n        r[32] = to;\n    }\n    FL(0x%08Xu);\n    at(r, r[32]);\n    return;\n", slot);
            } else if (through_register(w)) {
                body += fmt("    FL(0x%08Xu);\n    h->exec(r, 0x%08Xu, 0x%08Xu);\n    at(r, r[32]);\n    return;\n",
                            pc - 4, pc, w);
            } else {
                const uint32_t t = op == 2 ? (slot & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2)
                                           : slot + (uint32_t(int32_t(int16_t(w & 0xFFFFu))) << 2);
                std::string cond, slot_c;
                if (in_line(w, slot, &cond, &slot_c)) {
                    // The condition reads the registers before the slot runs.
                    body += fmt("    if (!ST(0x%08Xu, 0x%08Xu, 1u)) {\n        const int taken = ", pc, w) + cond +
                            ";\n" + fmt("        if (!ST(0x%08Xu, 0x%08Xu, 0u)) ", slot, word(slot)) + slot_c +
                            fmt("\n        r[32] = taken ? 0x%08Xu : 0x%08Xu;\n    }\n    FL(0x%08Xu);\n", t, slot + 4,
                                slot);
                } else if (hilo_move(word(slot), slot, "return;", &slot_c) && condition(w, &cond)) {
                    // A move of HI or LO in the slot runs in line, the way on
                    // named before it (a stall in it may end the run).
                    body += fmt("    if (!ST(0x%08Xu, 0x%08Xu, 1u)) {\n        const int taken = ", pc, w) + cond +
                            ";\n" + fmt("        r[32] = taken ? 0x%08Xu : 0x%08Xu;\n", t, slot + 4) +
                            fmt("        if (!ST(0x%08Xu, 0x%08Xu, 0u)) ", slot, word(slot)) + slot_c +
                            fmt("\n    }\n    FL(0x%08Xu);\n", slot);
                } else if (slot_loads.count(pc) && condition(w, &cond)) {
                    // A load in the slot runs in line through the table's fetch
                    // and timed load slots, after the branch's step (the
                    // condition reads the registers first); one a register
                    // misaligns takes its branch to the exec slot, so its
                    // exception names the branch.
                    const uint32_t sw = word(slot), srs = (sw >> 21) & 31u, srt = (sw >> 16) & 31u;
                    const char* load = load_slot(sw >> 26);
                    body += slot_address(pc, w);
                    body += fmt("if (!ST(0x%08Xu, 0x%08Xu, 0u)) {\n        const int taken = ", pc, w) + cond + ";\n" +
                            fmt("        r[32] = taken ? 0x%08Xu : 0x%08Xu;\n", t, slot + 4) +
                            fmt("        FL(0x%08Xu);\n        ((Fetch)cb[21])(r, 0x%08Xu);\n        ", pc, slot) +
                            fmt("r[%u] = ", srt) + load +
                            fmt("(r, a, %uu, 0x%08Xu);\n        if (BAILED) return;\n    }\n    FL(0x%08Xu); }\n", srt,
                                1u << srs, slot);
                } else if (plain_store(word(slot)) && condition(w, &cond)) {
                    // A store in the slot runs in line too, through the table's
                    // bus store slot, its address taken before the branch (which
                    // writes no register); one a register misaligns goes the
                    // exec slot's way with its branch, so its exception names
                    // the branch as the interpreter's does.
                    const uint32_t sw = word(slot), srt = (sw >> 16) & 31u;
                    const uint32_t width = access_width(sw >> 26);
                    body += slot_address(pc, w);
                    body +=
                        fmt("if (!ST(0x%08Xu, 0x%08Xu, 1u)) {\n        const int taken = ", pc, w) + cond + ";\n" +
                        fmt("        r[32] = taken ? 0x%08Xu : 0x%08Xu;\n", t, slot + 4) +
                        fmt("        if (!ST(0x%08Xu, 0x%08Xu, 0u)) { FL(0x%08Xu); *(uint32_t*)cb[46] = 0x%08Xu; "
                            "((Store)cb[%u])(a, r[%u]); }\n        if (BAILED) return;\n    }\n    FL(0x%08Xu); }\n",
                            slot, sw, slot, slot,
                            width == 4   ? 58u
                            : width == 2 ? 59u
                                         : 60u,
                            srt, slot);
                } else {
                    body += fmt("    FL(0x%08Xu);\n    h->exec(r, 0x%08Xu, 0x%08Xu);\n", pc - 4, pc, w);
                }
                body += t <= pc && reached.count(t) ? "    { const int k = at(r, r[32]);\n    if (!k) return;\n"
                                                    : "    { if (!at(r, r[32])) return;\n";
                // An exception in the slot left its vector, which is none of these.
                body += fmt("    if (r[32] == 0x%08Xu) { ", t) + go(t, pc, true) + " }\n";
                if (op != 2) body += fmt("    if (r[32] == 0x%08Xu) { ", slot + 4) + go(slot + 4, pc, true) + " } }\n";
                else body += "    }\n";
                body += "    return;\n";
            }
        } else if (effect(w, &s) && timed_loads.count(pc - 4) && ((word(pc - 4) >> 16) & 31u) != 0) {
            // Right after a load: its wait's end is known here, the word
            // that ends it the first to name the loaded register in its
            // step. A store closing the run that a register may misalign
            // may go the exec slot's way: it is left out.
            const uint32_t reg = (word(pc - 4) >> 16) & 31u;
            uint32_t len = len_after(pc), use = 0;
            // The words taken at once end before a load (its own timed
            // slots charge it) or a word that waits for or starts the
            // multiply/divide unit, and with a store.
            for (uint32_t k = 1; k <= len; ++k) {
                const uint32_t x = word(pc + 4 * k);
                std::string xs;
                if (timed_loads.count(pc + 4 * k) || muldiv(x, pc + 4 * k, &xs) || hilo_move(x, pc + 4 * k, "", &xs))
                    len = k - 1;
                else if (plain_store(x)) len = store_always_aligned(x) ? k : k - 1;
                else continue;
                break;
            }
            for (uint32_t k = 1; k <= len && !use; ++k)
                if (step_ends(word(pc + 4 * k), reg)) use = k;
            body += fmt("    if (!SL(0x%08Xu, 0x%08Xu, %uu, %uu, %uu)) ", pc, w, len, reg, use) + s + "\n";
        } else if (effect(w, &s)) {
            body += fmt("    if (!ST(0x%08Xu, 0x%08Xu, %uu)) ", pc, w, len_after(pc)) + s + "\n";
        } else if (timed_loads.count(pc) || plain_store(w)) {
            // The address error (and any load or store the step slot hands
            // back to the interpreter, as with a delayed load pending) goes
            // the exec slot's way; a bail raised by the access ends the run.
            const uint32_t rs = (w >> 21) & 31u, rt = (w >> 16) & 31u;
            const uint32_t width = access_width(op);
            body += fmt("    { const uint32_t a = r[%u] + 0x%08Xu;\n", rs, uint32_t(int32_t(int16_t(w & 0xFFFFu))));
            body += width > 1 ? fmt("    if (a & %uu) { FL(0x%08Xu); if (h->exec(r, 0x%08Xu, 0x%08Xu)) return; } else ",
                                    width - 1, pc - 4, pc, w)
                              : std::string("    ");
            if (plain_store(w)) {
                body +=
                    fmt("{\n        if (!ST(0x%08Xu, 0x%08Xu, 0u)) { FL(0x%08Xu); *(uint32_t*)cb[46] = 0x%08Xu; "
                        "((Store)cb[%u])(a, r[%u]); }\n        if (BAILED) return;\n    } }\n",
                        pc, w, pc, pc,
                        width == 4   ? 58u
                        : width == 2 ? 59u
                                     : 60u,
                        rt);
            } else {
                const char* load = load_slot(op);
                // A load the grant covers has its tag present: its fetch
                // would charge nothing. Only a grant through the word before
                // reaches it.
                const bool covered = reached.count(pc - 4) && len_after(pc - 4) != 0;
                body += (covered ? fmt("{\n        const int hit = n != 0;\n        FL(0x%08Xu);\n        if (!hit) "
                                       "((Fetch)cb[21])(r, 0x%08Xu);\n        ",
                                       pc - 4, pc)
                                 : fmt("{\n        FL(0x%08Xu);\n        ((Fetch)cb[21])(r, 0x%08Xu);\n        ",
                                       pc - 4, pc)) +
                        (rt ? fmt("r[%u] = ", rt) : std::string("(void)")) + load +
                        fmt("(r, a, %uu, 0x%08Xu);\n        if (BAILED) return;\n    } }\n", rt, 1u << rs);
            }
        } else if (muldiv(w, pc, &s) || hilo_move(w, pc, "return;", &s)) {
            // A multiply, divide or move of HI or LO: its step, then in line.
            body += fmt("    if (!ST(0x%08Xu, 0x%08Xu, 0u)) ", pc, w) + s + "\n";
        } else if (cop0_debug_move(w)) {
            body += fmt(
                "    FL(0x%08Xu);\n    if (h->exec(r, 0x%08Xu, 0x%08Xu)) return;\n    r[32] = 0x%08Xu;\n    return;\n",
                pc - 4, pc, w, pc + 4);
            left = true;
        } else {
            body += fmt("    FL(0x%08Xu);\n    if (h->exec(r, 0x%08Xu, 0x%08Xu)) return;\n", pc - 4, pc, w);
        }
        // A word whose next is not reached (a delay slot one started at)
        // leaves the rest to the interpreter.
        if (!transfers(w) && !left && !reached.count(pc + 4))
            body += fmt("    FL(0x%08Xu);\n    r[32] = 0x%08Xu;\n    return;\n", pc, pc + 4);
    }
    // Anywhere else is no place this code can start.
    std::string cases_c;
    if (tables) {
        cases_c = "cases:\n    switch (r[32]) {\n";
        for (uint32_t l : labels) cases_c += fmt("    case 0x%08Xu: r[32] = 0u; goto at_%08X;\n", l, l);
        cases_c += "    default: return;\n    }\n";
    }
    out->c = starts + "    default: r[32] = start; ((BadEntry)cb[16])(r, 0u, start); return;\n    }\n" + body +
             cases_c + "}\n";
    out->first = entry;
    out->length = *reached.rbegin() + 4 - entry;
    out->words = std::move(reached);
    return true;
}

std::vector<OverlayWindowUnit> overlay_translate_window(const OverlayCaptureWindow& w) {
    std::vector<OverlayWindowUnit> units;
    const uint32_t size = uint32_t(w.bytes.size());
    for (const uint32_t entry : w.entries) {
        OverlayWindowUnit u;
        u.entry = entry;
        // The nearest function before it whose code starts at this word: of
        // several, its code reaches the fewest words from here.
        const OverlayWindowUnit* host = nullptr;
        for (const OverlayWindowUnit& h : units)
            if (h.ok && !h.t.words.empty() && h.t.words.count(entry) && (!host || h.entry > host->entry)) host = &h;
        std::set<uint32_t> from;
        if (host && reach(w.bytes.data(), w.base, size, entry, host->entry, &from, &u.why) &&
            std::includes(host->t.words.begin(), host->t.words.end(), from.begin(), from.end())) {
            // Its code runs the host's from here: the range is what that code
            // reaches, which may lie below the start (a loop back to the host's
            // head), so the loader's check of the bytes covers all it runs.
            u.ok = true;
            u.t.first = *from.begin();
            u.t.length = *from.rbegin() + 4 - u.t.first;
            u.t.c = fmt("void func_%08X(uint32_t* r) {\n    if (r[32] == 0u) r[32] = 0x%08Xu;\n    func_%08X(r);\n}\n",
                        entry, entry, host->entry);
        } else {
            u.why.clear();
            u.ok = overlay_translate_function(w.bytes.data(), w.base, size, entry, &u.t, &u.why, &w.entries,
                                              &w.executed, &w.calls);
        }
        units.push_back(std::move(u));
    }
    return units;
}

namespace {

bool decode_b64(const std::string& in, std::vector<uint8_t>* out) {
    auto val = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (in.size() % 4) return false;
    out->clear();
    for (size_t i = 0; i < in.size(); i += 4) {
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = in[i + k];
            if (c == '=' && i + 4 == in.size() && k >= 2) {
                v[k] = 0;
                ++pad;
            } else if (pad || (v[k] = val(c)) < 0) {
                return false;
            }
        }
        const uint32_t x = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
        out->push_back(uint8_t(x >> 16));
        if (pad < 2) out->push_back(uint8_t(x >> 8));
        if (pad < 1) out->push_back(uint8_t(x));
    }
    return true;
}

uint32_t hex_addr(const std::string& s) { return uint32_t(std::strtoul(s.c_str(), nullptr, 16)); }

}  // namespace

bool overlay_capture_read_windows(const std::string& text, std::vector<OverlayCaptureWindow>* out, unsigned* bad,
                                  std::string* why) {
    out->clear();
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_array()) {
        *why = "not a capture document";
        return false;
    }
    auto text_of = [](const nlohmann::json& j, const char* key) {
        const auto it = j.find(key);
        return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto addresses = [](const nlohmann::json& j, const char* key, std::set<uint32_t>* into) {
        const auto it = j.find(key);
        if (it == j.end() || !it->is_array()) return;
        for (const auto& e : *it)
            if (e.is_string()) into->insert(hex_addr(e.get<std::string>()));
    };
    for (const auto& w : doc) {
        OverlayCaptureWindow win;
        const auto size = w.is_object() ? w.find("size") : w.end();
        const auto guard = w.is_object() ? w.find("guard_bytes") : w.end();
        if (!w.is_object() || text_of(w, "schema") != "psxmorvek overlay capture v3" || size == w.end() ||
            !size->is_number_unsigned() || guard == w.end() || !guard->is_number_unsigned() ||
            !decode_b64(text_of(w, "bytes_b64"), &win.bytes) || win.bytes.size() != size->get<uint64_t>() ||
            guard->get<uint64_t>() > 4 || guard->get<uint64_t>() > win.bytes.size()) {
            ++*bad;
            continue;
        }
        win.base = hex_addr(text_of(w, "load_addr"));
        win.bytes.resize(win.bytes.size() - guard->get<size_t>());
        std::set<uint32_t> starts, executed;
        addresses(w, "dispatch_entry_pcs", &starts);
        addresses(w, "executed_pcs", &executed);
        // A call the interpreter followed in place enters at a run's start.
        for (uint32_t pc : executed)
            if (!executed.count(pc - 4)) starts.insert(pc);
        // A JAL the capture saw run names a function it called in place: a
        // start of its own (a jump table's cases still reach up to the next
        // dispatch entry, so a function its walk jumps into keeps them).
        std::set<uint32_t> called;
        addresses(w, "dispatch_entry_pcs", &called);
        for (uint32_t pc : executed) {
            const uint32_t off = pc - win.base;
            if (off + 4 > win.bytes.size() || (off & 3u)) continue;
            const uint32_t word = word_at(win.bytes.data(), off);
            // A J that ran may be a tail call: its target is a start too
            // (one inside a function enters that function's code).
            if (word >> 26 != 3 && word >> 26 != 2) continue;
            const uint32_t t = ((pc + 4) & 0xF0000000u) | ((word & 0x03FFFFFFu) << 2);
            if (executed.count(t)) starts.insert(t);
        }
        win.entries.assign(starts.begin(), starts.end());
        win.executed.assign(executed.begin(), executed.end());
        win.calls.assign(called.begin(), called.end());
        out->push_back(std::move(win));
    }
    return true;
}
