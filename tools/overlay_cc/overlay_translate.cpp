#include "overlay_translate.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>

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
           "uint32_t overlay_abi(void) { return 0x28; }\n"
           "void overlay_bind(const Host* x) { h = x; }\n"
           "void overlay_init(void* const* t) { cb = t; }\n"
           "uint32_t overlay_resumes(void) { return 1; }\n"
           "typedef void (*CheckAt)(void* ctx, uint32_t resume);\n"
           "typedef void (*BadEntry)(void* ctx, uint32_t owner, uint32_t pc);\n";
}

bool overlay_translate_function(const uint8_t* bytes, uint32_t base, uint32_t size, uint32_t entry,
                                OverlayTranslation* out, std::string* why) {
    if (entry < base || (entry & 3u) || entry - base >= size) {
        *why = "entry outside its window";
        return false;
    }
    // Every instruction but the return's delay slot is a place to start:
    // r[32] (CPUState.pc) names it, 0 the entry.
    std::string body, starts = fmt("void func_%08X(uint32_t* r) {\n    switch (r[32]) {\n    case 0u: break;\n", entry);
    uint32_t pc = entry;
    bool ret_seen = false, after_load = false;
    for (uint32_t n = 0; n < kMaxWords; ++n, pc += 4) {
        if (pc - base + 4 > size) {
            *why = fmt("runs past its window at 0x%08X", pc);
            return false;
        }
        const uint32_t w = word_at(bytes, pc - base);
        const uint32_t op = w >> 26;
        if (!ret_seen) {
            starts += fmt("    case 0x%08Xu: goto at_%08X;\n", pc, pc);
            body += fmt("at_%08X:\n", pc);
        }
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
            // The interpreter checks interrupts at the taken return, resuming
            // at its target; a delivery that switched threads leaves its own.
            body += "    r[32] = target;\n    ((CheckAt)cb[2])(r, target);\n}\n";
            // Anywhere else is no place this code can start.
            out->c = starts + "    default: ((BadEntry)cb[16])(r, 0u, r[32]); return;\n    }\n" + body;
            out->length = pc + 4 - entry;
            return true;
        }
    }
    *why = "longer than 4096 instructions";
    return false;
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
        win.entries.assign(starts.begin(), starts.end());
        out->push_back(std::move(win));
    }
    return true;
}
