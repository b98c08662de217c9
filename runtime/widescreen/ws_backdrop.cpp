// Backdrop placement in guest code: halfword X positions stored at the
// title's backdrop sites are mapped into the wide display, and the title's
// arithmetic that turns a camera X into tile columns is recognised so its
// first and last columns move out (the backdrop preload), with a ring of
// the adjustments for the debug server.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "psx_memory.h"
#include "psx_widescreen.h"
#include "psx_ws_engine.h"
#include "ws_internal.h"

namespace {

constexpr uint32_t kCameraHalf = 0x1F800176u;
constexpr uint32_t kDivideBy10 = 0x66666667u;  // MULT by it, MFHI, SRA: a division

struct RingEntry {
    uint32_t frame, pc;
    int32_t before, after;
    uint32_t base, dl;
    int32_t kind, step, ext, cam, cnt;
};

struct WsBackdrop {
    int32_t margin = 0;  // -2 adaptive, other negatives whole row, 0 off, positive that many columns
    RingEntry ring[512] = {};
    uint32_t seq = 0;
};
WsBackdrop s_bd;

// ---- Decoding -----------------------------------------------------------------
inline uint32_t op_of(uint32_t w) { return w >> 26; }
inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31u; }
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31u; }
inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31u; }
inline uint32_t fn_of(uint32_t w) { return w & 63u; }
inline int32_t simm_of(uint32_t w) { return int16_t(w & 0xFFFFu); }
inline bool is_addi(uint32_t w) { return op_of(w) == 0x08 || op_of(w) == 0x09; }
inline bool is_branch(uint32_t w) { return op_of(w) == 0x01 || (op_of(w) >= 0x04 && op_of(w) <= 0x07); }

// The register an instruction writes, 0 when none.
uint32_t written_reg(uint32_t w) {
    const uint32_t op = op_of(w);
    if (op == 0) {
        const uint32_t f = fn_of(w);
        return (f <= 7 || f == 0x09 || f == 0x10 || f == 0x12 || (f >= 0x20 && f <= 0x2B)) ? rd_of(w) : 0;
    }
    if ((op >= 0x08 && op <= 0x0F) || (op >= 0x20 && op <= 0x26)) return rt_of(w);
    if ((op == 0x10 || op == 0x12) && (rs_of(w) == 0 || rs_of(w) == 2)) return rt_of(w);  // MFC/CFC
    return 0;
}

inline bool ends_walk(uint32_t w, uint32_t reg) {
    const bool call = op_of(w) == 0x03 || (op_of(w) == 0 && fn_of(w) == 0x09);
    return call && !(reg >= 16 && reg <= 23);
}

// The guest words of the classified window.
struct Window {
    uint32_t first = 0, n = 0;
    uint32_t words[258] = {};
    uint32_t at(int i) const { return words[i]; }
    uint32_t addr(int i) const { return first + 4u * uint32_t(i); }
};

// The last writer of reg before index i, -1 when none is found within 48
// words. A point right after a J and its delay slot is reached only by a
// branch: the walk goes on from the delay slot of the one branch that
// targets it.
int last_writer(const Window& win, uint32_t reg, int i) {
    int k = i, steps = 0;
    while (k > 0 && steps < 48) {
        if (k >= 2 && op_of(win.at(k - 2)) == 0x02) {
            int from = -1, found = 0;
            for (int b = 0; b + 1 < int(win.n); ++b) {
                const uint32_t w = win.at(b);
                if (!is_branch(w)) continue;
                if (win.addr(b) + 4u + uint32_t(simm_of(w) * 4) == win.addr(k)) from = b, ++found;
            }
            if (found != 1) return -1;
            k = from + 2;
        }
        --k;
        ++steps;
        const uint32_t w = win.at(k);
        if (ends_walk(w, reg)) return -1;
        if (written_reg(w) == reg) return k;
    }
    return -1;
}

bool resolve_const(const Window& win, uint32_t reg, int i, int depth, uint32_t* out) {
    if (reg == 0) return *out = 0, true;
    if (depth > 3) return false;
    const int j = last_writer(win, reg, i);
    if (j < 0) return false;
    const uint32_t w = win.at(j);
    uint32_t v = 0;
    if (op_of(w) == 0x0F) return *out = (w & 0xFFFFu) << 16, true;
    if (is_addi(w) && resolve_const(win, rs_of(w), j, depth + 1, &v)) return *out = v + uint32_t(simm_of(w)), true;
    if (op_of(w) == 0x0D && resolve_const(win, rs_of(w), j, depth + 1, &v)) return *out = v | (w & 0xFFFFu), true;
    if (op_of(w) == 0 && (fn_of(w) == 0x21 || fn_of(w) == 0x25) && (rs_of(w) == 0 || rt_of(w) == 0))
        return resolve_const(win, rs_of(w) == 0 ? rt_of(w) : rs_of(w), j, depth + 1, out);
    return false;
}

// Comes from the camera halfword through at most 8 arithmetic steps.
bool is_camera(const Window& win, uint32_t reg, int i, int steps) {
    if (reg == 0 || steps > 8) return false;
    const int j = last_writer(win, reg, i);
    if (j < 0) return false;
    const uint32_t w = win.at(j);
    if (op_of(w) == 0x21 || op_of(w) == 0x25) {
        uint32_t base = 0;
        return resolve_const(win, rs_of(w), j, 1, &base) && base + uint32_t(simm_of(w)) == kCameraHalf;
    }
    if (is_addi(w)) return is_camera(win, rs_of(w), j, steps + 1);
    if (op_of(w) == 0 && (fn_of(w) == 0x21 || fn_of(w) == 0x23 || fn_of(w) == 0x25))
        return is_camera(win, rs_of(w), j, steps + 1) || is_camera(win, rt_of(w), j, steps + 1);
    return false;
}

// After MULT at m: the MFHI and the SRA by 5 that give the column index,
// then the title's two additions to it. Returns the number recorded (2) with
// their indices and immediates.
int edge_additions(const Window& win, int m, int at[2], int32_t add[2]) {
    int hi = -1, sra = -1;
    uint32_t idx = 0;
    for (int k = m + 1; k < int(win.n) && k <= m + 16; ++k) {
        const uint32_t w = win.at(k);
        if (hi < 0 && op_of(w) == 0 && fn_of(w) == 0x10) hi = k;
        else if (hi >= 0 && op_of(w) == 0 && fn_of(w) == 0x03 && rt_of(w) == rd_of(win.at(hi)) &&
                 ((w >> 6) & 31u) == 5) {
            sra = k;
            idx = rd_of(w);
            break;
        }
    }
    if (sra < 0 || idx == 0) return 0;
    int found = 0;
    uint32_t first_dst = 0;
    int end = std::min(int(win.n), sra + 9);
    for (int k = sra + 1; k < end && found < 2; ++k) {
        const uint32_t w = win.at(k);
        const uint32_t op = op_of(w);
        if (is_branch(w) || op == 0x03 || (op == 0 && fn_of(w) == 0x09)) return 0;
        if (op == 0x02) {
            end = std::min(end, k + 2);
            continue;
        }
        const uint32_t dst = written_reg(w);
        const bool special_add = op == 0 && (fn_of(w) == 0x21 || fn_of(w) == 0x25);
        if (is_addi(w) && rs_of(w) == idx) {
            at[found] = k, add[found] = simm_of(w);
        } else if (special_add && ((rs_of(w) == idx && rt_of(w) == 0) || (rt_of(w) == idx && rs_of(w) == 0))) {
            at[found] = k, add[found] = 0;
        } else if (found == 0 && op == 0 && (fn_of(w) == 0x21 || fn_of(w) == 0x23) &&
                   (rs_of(w) == idx || rt_of(w) == idx) && dst != 0) {
            idx = dst;  // the index moved by another register
            continue;
        } else {
            if (dst != 0 && (dst == idx || (found == 1 && dst == first_dst))) return 0;
            continue;
        }
        if (found == 0) first_dst = dst;
        ++found;
        if (dst == idx && found < 2) return 0;  // the index itself overwritten before the second
    }
    return found == 2 && add[0] != add[1] ? 2 : 0;
}

}  // namespace

int32_t psx_ws_backdrop_x(int32_t x) {
    const int64_t w = ws_disp_w(), h = w / 2, c = h, r = int64_t(x) - c;
    const auto div_away = [](int64_t n, int64_t half, int64_t d) { return (n + (n >= 0 ? half : -half)) / d; };
    if (ws_native_wide_active()) {
        const int64_t g = w + 2 * int64_t(ws_nw_configured_offset());
        return int32_t(c + div_away(g * r, h, w));
    }
    WsEngineView v;
    gpu_ws_engine_view(&v);
    if (v.xnum == v.xden || (v.mode != 0 && gpu_ws_present_native_43())) return x;
    return int32_t(c + div_away(int64_t(v.xnum) * r, v.xden / 2, v.xden));
}

int psx_ws_backdrop_preload() { return ws_auto_backdrop_on() && ws_native_wide_active(); }

void gpu_ws_set_backdrop_margin(int32_t m) { s_bd.margin = m; }
int32_t gpu_ws_backdrop_margin() { return s_bd.margin; }

uint32_t psx_ws_backdrop_value(uint32_t value, int right, int16_t step) {
    if (!psx_ws_backdrop_preload()) return value;
    const int64_t m = s_bd.margin, s = step < 0 ? -int64_t(step) : step;
    int64_t f = 0;
    if (m == -2) {
        const int64_t xm = psx_ws_x_margin(), w = ws_disp_w();
        if (xm > 0 && s != 0 && w > 0) f = std::min<int64_t>((s * xm + w - 1) / w, 0x3FFF);
    } else if (m < 0) {
        f = s;  // a whole row more on each side
    } else {
        f = std::min<int64_t>(m, 0x3FFF);
    }
    const int64_t v = int64_t(int32_t(value));
    const uint32_t result = uint32_t(std::clamp<int64_t>(right ? v + f : v - f, 0, 0x7FFF));
    if (!g_ws_bd_from_interp) psx_ws_backdrop_ring_note(0, right ? 2 : 1, int16_t(s), value, result, 0, 0, 0, 0, 0);
    g_ws_bd_from_interp = 0;
    return result;
}

int psx_ws_backdrop_kind_at(uint32_t count, uint32_t first_addr, uint32_t phys_pc, int16_t* value) {
    *value = 0;
    static Window win;
    win.first = first_addr;
    win.n = std::min<uint32_t>(count, 258);
    for (uint32_t i = 0; i < win.n; ++i) win.words[i] = psx_peek_word_untraced(first_addr + 4u * i);
    for (int m = 0; m < int(win.n); ++m) {
        const uint32_t w = win.at(m);
        if (op_of(w) != 0 || fn_of(w) != 0x18 || rs_of(w) == rt_of(w)) continue;
        uint32_t k = 0;
        const uint32_t a = rs_of(w), b = rt_of(w);
        const bool a_const = resolve_const(win, a, m, 0, &k) && k == kDivideBy10;
        const bool b_const = !a_const && resolve_const(win, b, m, 0, &k) && k == kDivideBy10;
        if (!(a_const ? is_camera(win, b, m, 0) : b_const && is_camera(win, a, m, 0))) continue;
        int at[2];
        int32_t add[2];
        if (!edge_additions(win, m, at, add)) continue;
        const int lo = add[0] < add[1] ? 0 : 1;
        for (int e = 0; e < 2; ++e) {
            if ((win.addr(at[e]) & 0x1FFFFFFFu) != (phys_pc & 0x1FFFFFFFu)) continue;
            *value = int16_t(std::abs(add[1] - add[0]));
            return e == lo ? 1 : 2;
        }
    }
    return 0;
}

void psx_ws_backdrop_ring_note(uint32_t pc, int kind, int16_t value, uint32_t input, uint32_t result, int32_t n,
                               int32_t h, uint32_t b, uint32_t r20, uint32_t r16) {
    s_bd.ring[s_bd.seq++ & 511u] = {ws_frame(), pc, int32_t(input), int32_t(result), r20, r16, kind, value,
                                    n,          h,  int32_t(b)};
}

int psx_ws_backdrop_ring_json(char* buffer, int size) {
    if (!buffer || size < 64) return 0;
    const uint32_t n = std::min<uint32_t>(s_bd.seq, 512);
    int len = std::snprintf(buffer, size_t(size), "\"seq\":%u,\"n\":%u,\"ents\":[", s_bd.seq, n);
    for (uint32_t i = s_bd.seq - n, k = 0; i != s_bd.seq && size - len >= 200; ++i, ++k) {
        const RingEntry& e = s_bd.ring[i & 511u];
        len += std::snprintf(buffer + len, size_t(size - len),
                             "%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,\"cam\":%d,"
                             "\"cnt\":%d,\"base\":\"%08x\",\"dl\":\"%08x\"}",
                             k ? "," : "", e.frame, e.pc, e.kind, e.step, e.before, e.after, e.ext, e.cam, e.cnt,
                             e.base, e.dl);
    }
    len += std::snprintf(buffer + len, size_t(size - len), "]");
    return len;
}
