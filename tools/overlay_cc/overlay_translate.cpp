#include "overlay_translate.h"

#include <cstdarg>
#include <cstdio>

namespace {

constexpr uint32_t kJrRa = 0x03E00008u;
constexpr uint32_t kMaxWords = 4096;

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
        *s = r ? fmt("r[%u] = ", r) + e + ";" : std::string("/* to r0 */");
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
           "uint32_t overlay_abi(void) { return 0x28; }\n"
           "void overlay_bind(const Host* x) { h = x; }\n";
}

bool overlay_translate_function(const uint8_t* bytes, uint32_t base, uint32_t size, uint32_t entry,
                                OverlayTranslation* out, std::string* why) {
    if (entry < base || (entry & 3u) || entry - base >= size) {
        *why = "entry outside its window";
        return false;
    }
    std::string body = fmt("void func_%08X(uint32_t* r) {\n", entry);
    uint32_t pc = entry;
    bool ret_seen = false, after_load = false;
    for (uint32_t n = 0; n < kMaxWords; ++n, pc += 4) {
        if (pc - base + 4 > size) {
            *why = fmt("runs past its window at 0x%08X", pc);
            return false;
        }
        const uint32_t w = word_at(bytes, pc - base);
        const uint32_t op = w >> 26;
        if (w == kJrRa) {
            if (ret_seen || after_load) {
                *why = fmt("the return at 0x%08X is a delay slot", pc);
                return false;
            }
            // The target is read before the delay slot runs.
            body += fmt("    h->step(r, 0x%08Xu, 0x%08Xu);\n    const uint32_t target = r[31];\n", pc, w);
            ret_seen = true;
            continue;
        }
        if (transfers(w)) {
            *why = fmt("a jump or branch 0x%08X at 0x%08X", w, pc);
            return false;
        }
        // After a load the interpreter's block runs and its single steps
        // disagree by a cycle over an instruction writing r0 (a no-op in the
        // load's delay slot); such a function stays interpreted.
        if (after_load && op == 0 && ((w >> 11) & 31u) == 0 && (w & 0x3Fu) != 0x08 && (w & 0x3Fu) != 0x09 &&
            ((w & 0x3Fu) <= 0x07 || (w & 0x3Fu) >= 0x20)) {
            *why = fmt("a write to r0 in a load's delay slot at 0x%08X", pc);
            return false;
        }
        std::string s;
        if (effect(w, &s)) {
            body += fmt("    if (!h->step(r, 0x%08Xu, 0x%08Xu)) ", pc, w) + s + "\n";
        } else if (ret_seen) {
            // The interpreter runs a return's delay slot under its own rules.
            *why = fmt("instruction 0x%08X in the return's delay slot at 0x%08X", w, pc);
            return false;
        } else {
            body += fmt("    if (h->exec(r, 0x%08Xu, 0x%08Xu)) return;\n", pc, w);
        }
        after_load = op >= 0x20 && op <= 0x26;
        if (ret_seen) {
            body += "    r[32] = target;\n}\n";
            out->c = body;
            out->length = pc + 4 - entry;
            return true;
        }
    }
    *why = "longer than 4096 instructions";
    return false;
}
