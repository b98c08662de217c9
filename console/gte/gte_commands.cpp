// The 22 GTE commands on a decoded register file, with the hardware's
// saturation rules, FLAG bits and unsigned Newton-Raphson division.
#include <algorithm>
#include <array>
#include <utility>

#include "gte_entry.h"
#include "gte_internal.h"
#include "psx_gte_precision.h"
#include "psx_gte_projection.h"
#include "psx_ws_hooks.h"

using namespace PSXMorvek::GTE::detail;

namespace PSXMorvek::GTE {

// Seed of the divider: entry i = max(0, (0x40000 / (i + 0x100) + 1) / 2 - 0x101).
const uint8_t GTE_UNR_TABLE[257] = {
    0xFF, 0xFD, 0xFB, 0xF9, 0xF7, 0xF5, 0xF3, 0xF1, 0xEF, 0xEE, 0xEC, 0xEA, 0xE8, 0xE6, 0xE4, 0xE3, 0xE1, 0xDF, 0xDD,
    0xDC, 0xDA, 0xD8, 0xD6, 0xD5, 0xD3, 0xD1, 0xD0, 0xCE, 0xCD, 0xCB, 0xC9, 0xC8, 0xC6, 0xC5, 0xC3, 0xC1, 0xC0, 0xBE,
    0xBD, 0xBB, 0xBA, 0xB8, 0xB7, 0xB5, 0xB4, 0xB2, 0xB1, 0xB0, 0xAE, 0xAD, 0xAB, 0xAA, 0xA9, 0xA7, 0xA6, 0xA4, 0xA3,
    0xA2, 0xA0, 0x9F, 0x9E, 0x9C, 0x9B, 0x9A, 0x99, 0x97, 0x96, 0x95, 0x94, 0x92, 0x91, 0x90, 0x8F, 0x8D, 0x8C, 0x8B,
    0x8A, 0x89, 0x87, 0x86, 0x85, 0x84, 0x83, 0x82, 0x81, 0x7F, 0x7E, 0x7D, 0x7C, 0x7B, 0x7A, 0x79, 0x78, 0x77, 0x75,
    0x74, 0x73, 0x72, 0x71, 0x70, 0x6F, 0x6E, 0x6D, 0x6C, 0x6B, 0x6A, 0x69, 0x68, 0x67, 0x66, 0x65, 0x64, 0x63, 0x62,
    0x61, 0x60, 0x5F, 0x5E, 0x5D, 0x5D, 0x5C, 0x5B, 0x5A, 0x59, 0x58, 0x57, 0x56, 0x55, 0x54, 0x53, 0x53, 0x52, 0x51,
    0x50, 0x4F, 0x4E, 0x4D, 0x4D, 0x4C, 0x4B, 0x4A, 0x49, 0x48, 0x48, 0x47, 0x46, 0x45, 0x44, 0x43, 0x43, 0x42, 0x41,
    0x40, 0x3F, 0x3F, 0x3E, 0x3D, 0x3C, 0x3C, 0x3B, 0x3A, 0x39, 0x39, 0x38, 0x37, 0x36, 0x36, 0x35, 0x34, 0x33, 0x33,
    0x32, 0x31, 0x31, 0x30, 0x2F, 0x2E, 0x2E, 0x2D, 0x2C, 0x2C, 0x2B, 0x2A, 0x2A, 0x29, 0x28, 0x28, 0x27, 0x26, 0x26,
    0x25, 0x24, 0x24, 0x23, 0x22, 0x22, 0x21, 0x20, 0x20, 0x1F, 0x1E, 0x1E, 0x1D, 0x1D, 0x1C, 0x1B, 0x1B, 0x1A, 0x19,
    0x19, 0x18, 0x18, 0x17, 0x16, 0x16, 0x15, 0x15, 0x14, 0x14, 0x13, 0x12, 0x12, 0x11, 0x11, 0x10, 0x0F, 0x0F, 0x0E,
    0x0E, 0x0D, 0x0D, 0x0C, 0x0C, 0x0B, 0x0A, 0x0A, 0x09, 0x09, 0x08, 0x08, 0x07, 0x07, 0x06, 0x06, 0x05, 0x05, 0x04,
    0x04, 0x03, 0x03, 0x02, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00,
};

namespace {

// Inlined into the projection so the three divisions of RTPT overlap.
[[gnu::always_inline]] inline uint32_t unr_divide(uint32_t h, uint32_t z) {
    // Only the low 16 bits of z count. A zero z is given 16 leading zeros by hand, because
    // __builtin_clz(0) is undefined; it then ends at the 0x1FFFF limit for any non-zero h.
    z &= 0xFFFF;
    const int n = z == 0 ? 16 : __builtin_clz(z) - 16;
    // Shifting h and z by the same n keeps their ratio and puts a non-zero den in 0x8000-0xFFFF.
    // For h = z = 0x100, n is 7 and both become 0x8000.
    const uint32_t den = z << n;
    const uint64_t num = static_cast<uint64_t>(h) << n;
    // Bits 7-14 of den, rounded by 0x40, pick the seed. A den of 0xFFFF rounds up to index 256,
    // which is why the table holds 257 entries.
    const uint32_t u = GTE_UNR_TABLE[((den & 0x7FFF) + 0x40) >> 7] + 0x101u;
    // One Newton-Raphson step refines the seed. Continuing with den = 0x8000: u = 0x200, rec1 =
    // 0x10000, rec2 = 0x20000, and q comes out as 0x10000, which is 1.0 with 16 fraction bits. The
    // constants added before each shift do the rounding, so they cannot be dropped without
    // changing results.
    const uint32_t rec1 = (0x2000080u - den * u) >> 8;
    const uint32_t rec2 = (0x80u + rec1 * u) >> 8;
    const uint64_t q = (num * rec2 + 0x8000u) >> 16;
    return q > 0x1FFFF ? 0x1FFFFu : static_cast<uint32_t>(q);
}

}  // namespace

uint32_t gte_unr_divide(uint32_t h, uint32_t z) { return unr_divide(h, z); }

namespace {

// MAC1-MAC3 sums are held to a signed 44-bit range: -2^43 is still inside, 2^43 is the first value
// outside.
constexpr int64_t kMacMax = int64_t(1) << 43;

// Bit 19 of the command word picks a 12-bit right shift or none, and bit 10 raises the lower limit
// of the IR saturation from -0x8000 to 0. A command decodes them once and passes the pair to its
// helpers.
struct Cmd {
    uint32_t shift;
    bool lm;
    explicit Cmd(uint32_t w) : shift((w & (1u << 19)) ? 12u : 0u), lm((w & (1u << 10)) != 0) {}
};

// For i = 1, 2, 3 these give FLAG bits 30-28 for positive overflow, 27-25 for negative overflow
// and 24-22 for IR saturation. They do not serve MAC0 and IR0, which have flags of their own.
inline uint32_t mac_pos_bit(int i) { return 1u << (31 - i); }  // i = 1..3
inline uint32_t mac_neg_bit(int i) { return 1u << (28 - i); }
inline uint32_t ir_bit(int i) { return 1u << (25 - i); }

// Drops everything above bit 43 and sign-extends from it, so 2^43 becomes -2^43. The left shift is
// done unsigned because shifting a signed value that far could overflow.
inline int64_t wrap44(int64_t v) { return static_cast<int64_t>(static_cast<uint64_t>(v) << 20) >> 20; }

// The flag helpers take the FLAG word they set: a command's own, or a local
// the projection folds in at the end (FLAG in memory, read and written at
// every check, is a chain the whole command waits on).
inline int64_t check_mac(uint32_t& flag, int i, int64_t v) {
    if (v >= kMacMax) flag |= mac_pos_bit(i);
    else if (v < -kMacMax) flag |= mac_neg_bit(i);
    return v;
}
inline int64_t check_mac(GTEState* s, int i, int64_t v) { return check_mac(s->FLAG, i, v); }

// Guarded sum of a first term and three products: checked after every
// addition, wrapped to 44 bits between additions; the final sum is checked
// and left unwrapped. The products are of two 16-bit values (at most 2^30
// each), so with the first term far enough inside the range no partial sum
// can reach it: no flag, no wrap, one test.
inline int64_t guarded4(uint32_t& flag, int i, int64_t t0, int64_t t1, int64_t t2, int64_t t3) {
    constexpr int64_t kSafe = kMacMax - 3 * (int64_t(1) << 30);
    if (__builtin_expect(t0 < kSafe && t0 > -kSafe, 1)) return t0 + t1 + t2 + t3;
    int64_t acc = wrap44(check_mac(flag, i, t0 + t1));
    acc = wrap44(check_mac(flag, i, acc + t2));
    return check_mac(flag, i, acc + t3);
}
inline int64_t guarded4(GTEState* s, int i, int64_t t0, int64_t t1, int64_t t2, int64_t t3) {
    return guarded4(s->FLAG, i, t0, t1, t2, t3);
}

// Saturations without branches: their outcome follows the data, which a
// branch would often guess wrong.
inline int16_t sat_ir(uint32_t& flag, int i, int64_t x, bool lm) {
    // With lm set any negative value counts as saturated: -5 becomes 0 and raises the flag, while
    // without lm it passes unchanged.
    const int64_t lo = lm ? 0 : -0x8000;
    const int64_t c = x < lo ? lo : x > 0x7FFF ? 0x7FFF : x;
    flag |= c != x ? ir_bit(i) : 0u;
    return static_cast<int16_t>(c);
}
inline int16_t sat_ir(GTEState* s, int i, int64_t x, bool lm) { return sat_ir(s->FLAG, i, x, lm); }

inline int32_t mac_of(int64_t sum, uint32_t shift) { return static_cast<int32_t>(sum >> shift); }

// IR is saturated from the 32-bit MAC just stored, not from the wide sum: a sum of 2^32 at shift 0
// gives MAC 0 and IR 0 with no IR flag. Callers that still need the old IR value must read it
// before calling.
inline void set_mac_ir(GTEState* s, int i, int64_t sum, const Cmd& c) {
    s->MAC[i] = mac_of(sum, c.shift);
    s->IR[i] = sat_ir(s, i, s->MAC[i], c.lm);
}

// Derives the summary bit from the error bits, so it has to run after the last flag is raised. A
// second run changes nothing.
inline void finish(GTEState* s) {
    if (s->FLAG & GTE_FLAG_ERROR_MASK) s->FLAG |= GTE_FLAG_ERROR;
}

// Turns a MAC with 4 extra low bits into a byte: 0x800 gives 0x80, while 0x1230 gives 0x123, is
// held at 255 and raises the flag.
inline uint32_t colour_byte(GTEState* s, int32_t mac, uint32_t bit) {
    const int32_t v = mac >> 4;
    const int32_t c = v < 0 ? 0 : v > 255 ? 255 : v;
    s->FLAG |= c != v ? bit : 0u;
    return static_cast<uint32_t>(c);
}

inline void push_rgb_from_mac(GTEState* s) {
    const uint32_t r = colour_byte(s, s->MAC[1], GTE_FLAG_R_SAT);
    const uint32_t g = colour_byte(s, s->MAC[2], GTE_FLAG_G_SAT);
    const uint32_t b = colour_byte(s, s->MAC[3], GTE_FLAG_B_SAT);
    s->RGB[0] = s->RGB[1];
    s->RGB[1] = s->RGB[2];
    s->RGB[2] = (s->RGBC & 0xFF000000u) | (b << 16) | (g << 8) | r;
}

inline int64_t dot_row(const int16_t row[3], int64_t x, int64_t y, int64_t z) {
    return row[0] * x + row[1] * y + row[2] * z;
}

inline void light_transform(GTEState* s, const GTEVector& v, const Cmd& c) {
    for (int i = 1; i <= 3; ++i) set_mac_ir(s, i, dot_row(s->LLM[i - 1], v.x, v.y, v.z), c);
}

inline void light_color(GTEState* s, const Cmd& c) {
    // All three IR values feed every row, and set_mac_ir overwrites one of them per pass, so they
    // are copied out first.
    const int64_t ir1 = s->IR[1], ir2 = s->IR[2], ir3 = s->IR[3];
    for (int i = 1; i <= 3; ++i) {
        const int16_t* m = s->LCM[i - 1];
        set_mac_ir(s, i, guarded4(s, i, int64_t(s->BK[i - 1]) * 0x1000, m[0] * ir1, m[1] * ir2, m[2] * ir3), c);
    }
}

inline int64_t rgbc_byte(const GTEState* s, int i) { return (s->RGBC >> (8 * (i - 1))) & 0xFF; }

inline void color_multiply(GTEState* s, const Cmd& c) {
    // An IR of 0x1000 keeps the colour as it is: 0x80 * 0x1000 << 4 is 0x800000, the 12-bit shift
    // makes MAC 0x800, and colour_byte brings it back to 0x80. Each pass reads just its own IR, so
    // no copy is needed.
    for (int i = 1; i <= 3; ++i) set_mac_ir(s, i, (rgbc_byte(s, i) * s->IR[i]) << 4, c);
}

// FC interpolation of m1..m3 by IR0.
inline void depth_cue_from_mac(GTEState* s, const int64_t m[3], const Cmd& c) {
    for (int i = 1; i <= 3; ++i) {
        // First pass: the distance from m to the far colour goes into IR, with the signed limit
        // whatever lm says. This destroys the old IR1-IR3, so callers must have built m from them
        // beforehand.
        const int64_t t = check_mac(s, i, int64_t(s->FC[i - 1]) * 0x1000 - m[i - 1]);
        s->MAC[i] = mac_of(t, c.shift);
        s->IR[i] = sat_ir(s, i, s->MAC[i], false);
    }
    // Second pass: m plus that distance times IR0, where 0 keeps m and 0x1000 reaches FC. With m =
    // 0x800000, FC = 0, IR0 = 0x800 and a shift of 12, IR is -0x800, the sum is 0x400000 and MAC
    // is 0x400, half the original colour.
    for (int i = 1; i <= 3; ++i) set_mac_ir(s, i, m[i - 1] + int64_t(s->IR[i]) * s->IR[0], c);
}

inline void depth_cue_colour_ir(GTEState* s, const Cmd& c) {
    const int64_t m[3] = {(rgbc_byte(s, 1) * s->IR[1]) << 4, (rgbc_byte(s, 2) * s->IR[2]) << 4,
                          (rgbc_byte(s, 3) * s->IR[3]) << 4};
    depth_cue_from_mac(s, m, c);
}

// --- Perspective transformation ------------------------------------------------

// The arithmetic of one vertex up to the division, which reads nothing the
// layers write: RTPT runs it for all three vertices first, so their
// divisions overlap, and then pushes them through the layers in order.
struct VertexSums {
    int64_t xs, ys, zs;
    int32_t mac[3];
    int16_t ir[3];
    uint16_t sz3;
    uint32_t q;
};

// Returns the vertex's FLAG bits.
[[gnu::always_inline]] inline uint32_t vertex_sums(const int16_t (*rt)[3], const int32_t* tr, const GTEVector& v,
                                                   const Cmd& c, uint32_t h, VertexSums* o) {
    uint32_t flag = 0;
    auto row = [&](int i) {
        const int16_t* r = rt[i - 1];
        return guarded4(flag, i, int64_t(tr[i - 1]) * 0x1000, r[0] * int64_t(v.x), r[1] * int64_t(v.y),
                        r[2] * int64_t(v.z));
    };
    o->xs = row(1);
    o->ys = row(2);
    o->zs = row(3);
    o->mac[0] = mac_of(o->xs, c.shift);
    o->mac[1] = mac_of(o->ys, c.shift);
    o->mac[2] = mac_of(o->zs, c.shift);
    o->ir[0] = sat_ir(flag, 1, o->mac[0], c.lm);
    o->ir[1] = sat_ir(flag, 2, o->mac[1], c.lm);
    {
        // IR3 itself is limited from MAC3 like the others, yet its flag is decided by the sum
        // shifted by 12 against the signed range, whatever lm and the shift are. With lm set, a
        // depth of -5 yields IR3 = 0 and no flag, so sat_ir cannot be used here.
        const int32_t lo = c.lm ? 0 : -0x8000;
        o->ir[2] = static_cast<int16_t>(std::clamp<int32_t>(o->mac[2], lo, 0x7FFF));
        const int64_t z12 = o->zs >> 12;
        if (z12 < -0x8000 || z12 > 0x7FFF) flag |= GTE_FLAG_IR3_SAT;
    }

    // The screen depth comes from the 44-bit Z accumulator shifted by 12
    // whatever sf is, not from MAC3: at sf=0 a large depth must saturate
    // high, and a sum past the accumulator's range wraps as it does there.
    const int64_t z12 = wrap44(o->zs) >> 12;
    if (z12 < 0) {
        o->sz3 = 0;
        flag |= GTE_FLAG_SZ_OTZ_SAT;
    } else if (z12 > 0xFFFF) {
        o->sz3 = 0xFFFF;
        flag |= GTE_FLAG_SZ_OTZ_SAT;
    } else {
        o->sz3 = static_cast<uint16_t>(z12);
    }
    // The quotient must stay below 2.0, so h = 0x200 with a depth of 0x100 already counts as
    // overflow. A depth of 0 can never pass the test, since h is unsigned, so the divider is not
    // reached with it.
    if (h < 2u * o->sz3) {
        o->q = unr_divide(h, o->sz3);
    } else {
        o->q = 0x1FFFF;
        flag |= GTE_FLAG_DIV_OVERFLOW;
    }
    return flag;
}

// The screen position of a vertex from IR1, IR2 and its quotient, X scaled
// by xnum/xden; returns the FLAG bits.
struct ScreenPosition {
    int64_t x, y;  // 16.16 with offsets
    int32_t sx, sy;  // saturated
    uint32_t sxy;
};

[[gnu::always_inline]] inline uint32_t screen_position(int16_t ir1, int16_t ir2, uint32_t q, int32_t ofx, int32_t ofy,
                                                       int32_t xnum, int32_t xden, ScreenPosition* o) {
    uint32_t flag = 0;
    const int64_t x = xnum == xden ? int64_t(ir1) * q + ofx : int64_t(ir1) * q * xnum / xden + ofx;
    const int64_t y = int64_t(ir2) * q + ofy;
    // The overflow flags and the position both come from the full 64-bit sums: a sum past 32 bits
    // saturates on its own side instead of wrapping to the other.
    if (x > INT32_MAX || y > INT32_MAX) flag |= GTE_FLAG_MAC0_POS;
    if (x < INT32_MIN || y < INT32_MIN) flag |= GTE_FLAG_MAC0_NEG;

    int32_t sx = static_cast<int32_t>(std::clamp<int64_t>(x >> 16, INT32_MIN, INT32_MAX));
    int32_t sy = static_cast<int32_t>(std::clamp<int64_t>(y >> 16, INT32_MIN, INT32_MAX));
    if (sx < -0x400 || sx > 0x3FF) {
        sx = std::clamp(sx, -0x400, 0x3FF);
        flag |= GTE_FLAG_SX2_SAT;
    }
    if (sy < -0x400 || sy > 0x3FF) {
        sy = std::clamp(sy, -0x400, 0x3FF);
        flag |= GTE_FLAG_SY2_SAT;
    }
    o->x = x;
    o->y = y;
    o->sx = sx;
    o->sy = sy;
    // X is masked so the sign bits of a negative value do not spill into the Y half: sx = -1 and
    // sy = 2 pack to 0x0002FFFF.
    o->sxy = (static_cast<uint32_t>(sy) << 16) | (static_cast<uint32_t>(sx) & 0xFFFFu);
    return flag;
}

// MAC0 and IR0 of the last vertex (the depth cue); returns the FLAG bits.
[[gnu::always_inline]] inline uint32_t depth_cue_ir0(int16_t dqa, int32_t dqb, uint32_t q, int32_t* mac0,
                                                     int16_t* ir0) {
    // MAC0 keeps the low 32 bits, but IR0 is judged from the 64-bit value, so an overflowing sum
    // ends at 0 or 0x1000 by its true sign. In range, 0x800000 gives IR0 = 0x800.
    const int64_t m0 = int64_t(dqa) * q + dqb;
    *mac0 = static_cast<int32_t>(m0);
    if (m0 > INT32_MAX) {
        *ir0 = 0x1000;
        return GTE_FLAG_MAC0_POS | GTE_FLAG_IR0_SAT;
    }
    if (m0 < INT32_MIN) {
        *ir0 = 0;
        return GTE_FLAG_MAC0_NEG | GTE_FLAG_IR0_SAT;
    }
    const int64_t i0 = m0 >> 12;
    *ir0 = static_cast<int16_t>(std::clamp<int64_t>(i0, 0, 0x1000));
    return i0 < 0 || i0 > 0x1000 ? GTE_FLAG_IR0_SAT : 0u;
}

// The X fraction without the call while no squash or dome can apply.
[[gnu::always_inline]] inline void x_fraction(uint32_t sz3, int32_t* num, int32_t* den) {
    const LayerState& l = g_layers;
    if (l.squash_num == l.squash_den && !l.dome_on) {
        *num = *den = 1;
        return;
    }
    layer_x_fraction(sz3, sandbox_on(), num, den);
}

// Stores one vertex's results in the register file. The order matters: the depth FIFO moves before
// x_fraction reads SZ[3], and MAC1-3, IR1-3, SZ and SXY are all in place before the layers get the
// state.
[[gnu::always_inline]] inline void vertex_push(GTEState* s, const VertexSums& p, bool last, const Cmd& c, uint32_t h,
                                               bool layers) {
    s->MAC[1] = p.mac[0];
    s->MAC[2] = p.mac[1];
    s->MAC[3] = p.mac[2];
    s->IR[1] = p.ir[0];
    s->IR[2] = p.ir[1];
    s->IR[3] = p.ir[2];
    s->SZ[0] = s->SZ[1];
    s->SZ[1] = s->SZ[2];
    s->SZ[2] = s->SZ[3];
    s->SZ[3] = p.sz3;
    const uint32_t q = p.q;
    uint32_t flag = 0;

    int32_t xnum, xden;
    x_fraction(s->SZ[3], &xnum, &xden);
    if (layer_dome_probe_on()) layer_dome_probe(s->SZ[3], sandbox_on());
    ScreenPosition sp;
    flag |= screen_position(s->IR[1], s->IR[2], q, s->OFX, s->OFY, xnum, xden, &sp);
    s->SXY[0] = s->SXY[1];
    s->SXY[1] = s->SXY[2];
    s->SXY[2] = sp.sxy;
    s->SXY[3] = sp.sxy;

    if (__builtin_expect(layers, 0)) {
        const ProjectionVertex pv{.xs = p.xs,
                                  .ys = p.ys,
                                  .zs = p.zs,
                                  .shift = c.shift,
                                  .lm = c.lm,
                                  .h = h,
                                  .x = sp.x,
                                  .y = sp.y,
                                  .xnum = xnum,
                                  .xden = xden};
        layer_after_push(s, &pv, sp.sx, sp.sy);  // reads no FLAG
    } else {
        g_psx_ws_draw.note_gte_sxy(sp.sx, sp.sy);
    }

    // RTPT computes the depth cue from the third vertex's quotient alone, and after the layers
    // have run.
    if (last) flag |= depth_cue_ir0(s->DQA, s->DQB, q, &s->MAC[0], &s->IR[0]);
    s->FLAG |= flag;
}

// RTPS (N = 1) and RTPT (N = 3).
template <int N>
void project_vertices(GTEState* s, const Cmd& c) {
    const uint32_t h = layer_h_scaled(s->H);
    // Without precision tracking or geometry correction the layers only hand
    // each position to the widescreen rules: no record is built for them.
    const bool layers = g_gte_tracking.pgxp_gte_op_end != nullptr ||
                        (g_gte_precision.geometry_record != nullptr && gte_geometry_correction_enabled());
    VertexSums p[N];
    // Unrolled, so the three divisions are independent code the processor
    // overlaps.
#pragma GCC unroll 3
    for (int k = 0; k < N; ++k) s->FLAG |= vertex_sums(s->RT, s->TR, s->V[k], c, h, &p[k]);
#pragma GCC unroll 3
    // Vertices are pushed in index order because the FIFOs depend on it; after RTPT, SXY[0]-SXY[2]
    // hold V0-V2.
    for (int k = 0; k < N; ++k) vertex_push(s, p[k], k == N - 1, c, h, layers);
}

// --- Command bodies (FLAG already cleared; summary bit set by the caller) ----

void cmd_rtps(GTEState* s, uint32_t w) {
    project_vertices<1>(s, Cmd(w));
    // The count passed on is the number of vertices projected, and it is withheld in the sandbox;
    // the postfx note is made in both cases.
    if (!sandbox_on()) g_psx_ws_draw.note_gte_project(1);
    gte_postfx_projection_note(s);
}

void cmd_rtpt(GTEState* s, uint32_t w) {
    project_vertices<3>(s, Cmd(w));
    if (!sandbox_on()) g_psx_ws_draw.note_gte_project(3);
    gte_postfx_projection_note(s);
}

void cmd_nclip(GTEState* s, uint32_t) {
    const int64_t sx0 = static_cast<int16_t>(s->SXY[0]), sy0 = static_cast<int16_t>(s->SXY[0] >> 16);
    const int64_t sx1 = static_cast<int16_t>(s->SXY[1]), sy1 = static_cast<int16_t>(s->SXY[1] >> 16);
    const int64_t sx2 = static_cast<int16_t>(s->SXY[2]), sy2 = static_cast<int16_t>(s->SXY[2] >> 16);
    // Twice the signed area of the screen triangle, its sign giving the winding. (0,0), (10,0),
    // (0,10) yields 100, and swapping the last two points yields -100.
    const int64_t sum = sx0 * (sy1 - sy2) + sx1 * (sy2 - sy0) + sx2 * (sy0 - sy1);
    if (sum > INT32_MAX) s->FLAG = GTE_FLAG_MAC0_POS;
    else if (sum < INT32_MIN) s->FLAG = GTE_FLAG_MAC0_NEG;
    else s->FLAG = 0;
    int32_t mac0 = static_cast<int32_t>(sum);
    // The hook, when set, supplies MAC0; the flags were already decided from the integer sum.
    if (g_gte_tracking.nclip_exact) mac0 = g_gte_tracking.nclip_exact(s, mac0);
    s->MAC[0] = mac0;
}

void cmd_op(GTEState* s, uint32_t w) {
    const Cmd c(w);
    // Cross product of the RT diagonal with IR1-IR3. The IR values are copied because the first
    // result overwrites IR1, which the other two still need.
    const int64_t d1 = s->RT[0][0], d2 = s->RT[1][1], d3 = s->RT[2][2];
    const int64_t ir1 = s->IR[1], ir2 = s->IR[2], ir3 = s->IR[3];
    set_mac_ir(s, 1, d2 * ir3 - d3 * ir2, c);
    set_mac_ir(s, 2, d3 * ir1 - d1 * ir3, c);
    set_mac_ir(s, 3, d1 * ir2 - d2 * ir1, c);
}

void cmd_dpcs(GTEState* s, uint32_t w) {
    // A byte shifted by 16 has the scale of a MAC colour before the 12-bit shift: with IR0 = 0,
    // 0x80 becomes 0x800000, then 0x800, then 0x80 again in the FIFO.
    const int64_t m[3] = {rgbc_byte(s, 1) << 16, rgbc_byte(s, 2) << 16, rgbc_byte(s, 3) << 16};
    depth_cue_from_mac(s, m, Cmd(w));
    push_rgb_from_mac(s);
}

void cmd_intpl(GTEState* s, uint32_t w) {
    const int64_t m[3] = {int64_t(s->IR[1]) << 12, int64_t(s->IR[2]) << 12, int64_t(s->IR[3]) << 12};
    depth_cue_from_mac(s, m, Cmd(w));
    push_rgb_from_mac(s);
}

// MVMVA with its matrix and translation fields fixed (0-3) or read from the
// command word (-1); IrFixed 1: the vector is IR1-IR3 (0: one of V0-V2,
// -1: read from the word).
template <int MxFixed, int IrFixed, int CvFixed>
inline void mvmva(GTEState* s, uint32_t w) {
    const Cmd c(w);
    const uint32_t cv = CvFixed >= 0 ? uint32_t(CvFixed) : (w >> 13) & 3, vsel = IrFixed == 1 ? 3u : (w >> 15) & 3,
                   mx = MxFixed >= 0 ? uint32_t(MxFixed) : (w >> 17) & 3;

    // The named matrices are read in place: a copy of the decoded halves,
    // read back wide, stalls on the stores that decoded them.
    int16_t garbage[3][3];
    const int16_t(*m)[3] = garbage;
    switch (mx) {
        case 0: m = s->RT; break;
        case 1: m = s->LLM; break;
        case 2: m = s->LCM; break;
        default: {
            // Matrix 3 names no real matrix: its entries are put together from the red byte of
            // RGBC times 16, IR0, RT[0][2] and RT[1][1]. A red byte of 0x80 gives -0x800 and 0x800
            // in the first row.
            const int16_t r16 = static_cast<int16_t>((s->RGBC & 0xFF) << 4);
            garbage[0][0] = static_cast<int16_t>(-r16);
            garbage[0][1] = r16;
            garbage[0][2] = s->IR[0];
            garbage[1][0] = garbage[1][1] = garbage[1][2] = s->RT[0][2];
            garbage[2][0] = garbage[2][1] = garbage[2][2] = s->RT[1][1];
            break;
        }
    }
    // The vector is copied because each set_mac_ir below overwrites an IR that later rows still
    // need when IR1-IR3 is the source.
    int16_t v[3];
    if (vsel == 3) {
        v[0] = s->IR[1];
        v[1] = s->IR[2];
        v[2] = s->IR[3];
    } else {
        v[0] = s->V[vsel].x;
        v[1] = s->V[vsel].y;
        v[2] = s->V[vsel].z;
    }
    int64_t t[3] = {0, 0, 0};
    const int32_t* tsrc = cv == 0 ? s->TR : cv == 1 ? s->BK : cv == 2 ? s->FC : nullptr;
    if (tsrc)
        for (int i = 0; i < 3; ++i) t[i] = int64_t(tsrc[i]) * 0x1000;

    if (cv != 2) {
        for (int i = 1; i <= 3; ++i) {
            const int16_t* r = m[i - 1];
            set_mac_ir(s, i, guarded4(s, i, t[i - 1], r[0] * int64_t(v[0]), r[1] * int64_t(v[1]), r[2] * int64_t(v[2])),
                       c);
        }
    } else {
        // The far-colour path: FC and the first column only reach the flags.
        for (int i = 1; i <= 3; ++i) {
            const int16_t* r = m[i - 1];
            const int64_t ti = check_mac(s, i, t[i - 1] + r[0] * int64_t(v[0]));
            // Called for its flag alone; the saturated value is dropped and lm is ignored.
            sat_ir(s, i, ti >> c.shift, false);
            // MAC and IR take the second and third columns only. At shift 12, a row of {0x1000,
            // 0x1000, 0} and a vector of {5, 7, 0} give 7, not 12.
            set_mac_ir(s, i, r[1] * int64_t(v[1]) + r[2] * int64_t(v[2]), c);
        }
    }
    // The summary bit is set here so that the record below carries it, and because run_mvmva does
    // not call finish afterwards.
    finish(s);

    // The record uses the inputs copied above, as IR1-IR3 already hold the results. It lives on
    // the stack, so its pointer is good only during the call.
    if (!sandbox_on() && g_gte_precision.pgxp_gte_mvmva) {
        PGXPMvmva rec;
        rec.mx = mx;
        rec.vx = vsel;
        rec.tx = cv;
        rec.shift = c.shift;
        std::copy(&m[0][0], &m[0][0] + 9, rec.m);
        std::copy(v, v + 3, rec.v);
        std::copy(t, t + 3, rec.t);
        for (int i = 0; i < 3; ++i) {
            rec.mac[i] = s->MAC[i + 1];
            rec.ir[i] = s->IR[i + 1];
        }
        rec.flag = s->FLAG;
        g_gte_precision.pgxp_gte_mvmva(&rec);
    }
}

void cmd_mvmva(GTEState* s, uint32_t w) { mvmva<-1, -1, -1>(s, w); }

void cmd_ncds(GTEState* s, uint32_t w) {
    const Cmd c(w);
    // Each step hands its result on through IR: the normal becomes light intensities, those become
    // a colour, RGBC and the far colour are mixed in, and the MACs go to the FIFO. Reordering the
    // calls changes the result.
    light_transform(s, s->V[0], c);
    light_color(s, c);
    depth_cue_colour_ir(s, c);
    push_rgb_from_mac(s);
}

// Starts one step later than cmd_ncds: IR1-IR3 must already hold the light intensities.
void cmd_cdp(GTEState* s, uint32_t w) {
    const Cmd c(w);
    light_color(s, c);
    depth_cue_colour_ir(s, c);
    push_rgb_from_mac(s);
}

void cmd_ncdt(GTEState* s, uint32_t w) {
    const Cmd c(w);
    // Three pushes replace the whole colour FIFO, V0's colour ending at index 0. MAC1-3 and IR1-3
    // are left with the values of V2.
    for (int k = 0; k < 3; ++k) {
        light_transform(s, s->V[k], c);
        light_color(s, c);
        depth_cue_colour_ir(s, c);
        push_rgb_from_mac(s);
    }
}

void nccs_vector(GTEState* s, const GTEVector& v, const Cmd& c) {
    light_transform(s, v, c);
    light_color(s, c);
    color_multiply(s, c);
    push_rgb_from_mac(s);
}

void cmd_nccs(GTEState* s, uint32_t w) { nccs_vector(s, s->V[0], Cmd(w)); }

void cmd_ncct(GTEState* s, uint32_t w) {
    const Cmd c(w);
    for (int k = 0; k < 3; ++k) nccs_vector(s, s->V[k], c);
}

void cmd_cc(GTEState* s, uint32_t w) {
    const Cmd c(w);
    light_color(s, c);
    color_multiply(s, c);
    push_rgb_from_mac(s);
}

// RGBC does not scale the colour here, though push_rgb_from_mac still takes its top byte.
void ncs_vector(GTEState* s, const GTEVector& v, const Cmd& c) {
    light_transform(s, v, c);
    light_color(s, c);
    push_rgb_from_mac(s);
}

void cmd_ncs(GTEState* s, uint32_t w) { ncs_vector(s, s->V[0], Cmd(w)); }

void cmd_nct(GTEState* s, uint32_t w) {
    const Cmd c(w);
    for (int k = 0; k < 3; ++k) ncs_vector(s, s->V[k], c);
}

void cmd_sqr(GTEState* s, uint32_t w) {
    const Cmd c(w);
    for (int i = 1; i <= 3; ++i) set_mac_ir(s, i, int64_t(s->IR[i]) * s->IR[i], c);
}

void cmd_dcpl(GTEState* s, uint32_t w) {
    const Cmd c(w);
    depth_cue_colour_ir(s, c);
    push_rgb_from_mac(s);
}

void cmd_dpct(GTEState* s, uint32_t w) {
    const Cmd c(w);
    for (int k = 0; k < 3; ++k) {
        // Index 0 is read on every pass, but each push moves the FIFO down, so the passes take the
        // three original colours oldest first and leave their three results in the same order.
        const uint32_t rgb = s->RGB[0];
        const int64_t m[3] = {int64_t(rgb & 0xFF) << 16, int64_t((rgb >> 8) & 0xFF) << 16,
                              int64_t((rgb >> 16) & 0xFF) << 16};
        depth_cue_from_mac(s, m, c);
        push_rgb_from_mac(s);
    }
}

// MAC0 keeps the low 32 bits while OTZ is taken from the wide sum, so an overflow saturates OTZ by
// its true sign. A factor of 0x555 over three depths of 0x300 sums to 3144960, and the shift gives
// 767.
void set_otz_from_sum(GTEState* s, int64_t sum) {
    s->MAC[0] = static_cast<int32_t>(sum);
    if (sum > INT32_MAX) {
        s->OTZ = 0xFFFF;
        s->FLAG |= GTE_FLAG_MAC0_POS | GTE_FLAG_SZ_OTZ_SAT;
    } else if (sum < INT32_MIN) {
        s->OTZ = 0;
        s->FLAG |= GTE_FLAG_MAC0_NEG | GTE_FLAG_SZ_OTZ_SAT;
    } else {
        const int64_t z = sum >> 12;
        if (z < 0 || z > 0xFFFF) s->FLAG |= GTE_FLAG_SZ_OTZ_SAT;
        s->OTZ = static_cast<uint16_t>(std::clamp<int64_t>(z, 0, 0xFFFF));
    }
}

void cmd_avsz3(GTEState* s, uint32_t) {
    // Takes the three newest depths, leaving out SZ[0]; the first one is widened so the whole sum
    // is 64-bit.
    set_otz_from_sum(s, int64_t(s->ZSF3) * (int64_t(s->SZ[1]) + s->SZ[2] + s->SZ[3]));
}

void cmd_avsz4(GTEState* s, uint32_t) {
    set_otz_from_sum(s, int64_t(s->ZSF4) * (int64_t(s->SZ[0]) + s->SZ[1] + s->SZ[2] + s->SZ[3]));
}

void cmd_gpf(GTEState* s, uint32_t w) {
    const Cmd c(w);
    for (int i = 1; i <= 3; ++i) set_mac_ir(s, i, int64_t(s->IR[0]) * s->IR[i], c);
    push_rgb_from_mac(s);
}

void cmd_gpl(GTEState* s, uint32_t w) {
    const Cmd c(w);
    for (int i = 1; i <= 3; ++i) {
        if (c.shift == 0) {
            const uint32_t r =
                static_cast<uint32_t>(s->MAC[i]) + static_cast<uint32_t>(int32_t(s->IR[0]) * int32_t(s->IR[i]));
            s->MAC[i] = static_cast<int32_t>(r);
        } else {
            // The old MAC is raised by 12 bits to meet the product, then both come down together:
            // 0x100 with IR0 = 0x1000 and IR = 0x20 gives 0x120.
            s->MAC[i] = static_cast<int32_t>((int64_t(s->MAC[i]) * 0x1000 + int64_t(s->IR[0]) * s->IR[i]) >> 12);
        }
        s->IR[i] = sat_ir(s, i, s->MAC[i], c.lm);
    }
    push_rgb_from_mac(s);
}

using CmdFn = void (*)(GTEState*, uint32_t);

// Indexed by the low 6 bits of the command word. A null entry marks an opcode with no command, and
// being constexpr the table can supply template arguments to run_fixed.
struct CommandTable {
    CmdFn fn[64] = {};
    constexpr CommandTable() {
        fn[0x01] = cmd_rtps;
        fn[0x06] = cmd_nclip;
        fn[0x0C] = cmd_op;
        fn[0x10] = cmd_dpcs;
        fn[0x11] = cmd_intpl;
        fn[0x12] = cmd_mvmva;
        fn[0x13] = cmd_ncds;
        fn[0x14] = cmd_cdp;
        fn[0x16] = cmd_ncdt;
        fn[0x1B] = cmd_nccs;
        fn[0x1C] = cmd_cc;
        fn[0x1E] = cmd_ncs;
        fn[0x20] = cmd_nct;
        fn[0x28] = cmd_sqr;
        fn[0x29] = cmd_dcpl;
        fn[0x2A] = cmd_dpct;
        fn[0x2D] = cmd_avsz3;
        fn[0x2E] = cmd_avsz4;
        fn[0x30] = cmd_rtpt;
        fn[0x3D] = cmd_gpf;
        fn[0x3E] = cmd_gpl;
        fn[0x3F] = cmd_ncct;
    }
};
constexpr CommandTable kCommands;

// gte_run_command with the command known: FLAG cleared first, the summary bit
// last.
template <CmdFn Fn>
inline bool run_fixed(GTEState* s, uint32_t w) {
    s->FLAG = 0;
    // An undefined opcode still clears FLAG but touches nothing else and reports false.
    if constexpr (Fn == nullptr) return false;
    else {
        Fn(s, w);
        finish(s);
        return true;
    }
}

struct RunTable {
    GteRunFn op[64];
};

template <uint32_t... Op>
constexpr RunTable make_run_table(std::integer_sequence<uint32_t, Op...>) {
    return {{run_fixed<kCommands.fn[Op]>...}};
}
constexpr RunTable kRun = make_run_table(std::make_integer_sequence<uint32_t, 64>{});

// MVMVA's entry forms by matrix, vector kind and translation: each decodes
// only the matrix and vector groups its fields pick (a whole register file
// costs more than the command; the IR vector needs no V0-V2), with the
// command inlined.
constexpr uint32_t mvmva_group(uint32_t field) {
    // Serves both fields: translations 0, 1 and 2 (TR, BK, FC) name the same groups as matrices 0,
    // 1 and 2. A field of 3 adds none, so the groups behind matrix 3 are listed separately by the
    // entry below.
    return field == 0 ? uint32_t(kGroupRt) : field == 1 ? uint32_t(kGroupLl) : field == 2 ? uint32_t(kGroupLc) : 0u;
}

template <uint32_t Mx, uint32_t Ir, uint32_t Cv>
bool run_mvmva(GTEState* s, uint32_t w) {
    // run_fixed is bypassed, so FLAG is cleared here; mvmva sets the summary bit itself.
    s->FLAG = 0;
    mvmva<int(Mx), int(Ir), int(Cv)>(s, w);
    return true;
}

template <uint32_t Mx, uint32_t Ir, uint32_t Cv>
[[gnu::flatten]] void entry_mvmva_fixed(CPUState* cpu, uint32_t w, uint32_t pc, uint32_t how) {
    // The IR group is loaded even for V0-V2, because the whole group is stored again and the
    // command leaves IR0 unwritten. Matrix 3 adds RT and RGBC, from which its entries are built.
    constexpr uint32_t load = (Ir ? 0u : uint32_t(kGroupV)) | kGroupIr | mvmva_group(Mx) | mvmva_group(Cv) |
                              (Mx == 3 ? uint32_t(kGroupRt | kGroupRgbc) : 0u);  // MAC1-3 are all written
    entry_in_groups<0x12, load, kGroupIr | kGroupMac | kGroupFlag, run_mvmva<Mx, Ir, Cv>>(cpu, w, pc, how);
}

template <uint32_t... I>
constexpr std::array<GteEntryFn, 32> make_mvmva_table(std::integer_sequence<uint32_t, I...>) {
    // Index layout: matrix in bits 3-4, IR vector in bit 2, translation in bits 0-1. entry_mvmva
    // must build its index the same way; matrix 2 with the IR vector and translation 1 is entry
    // 21.
    return {{entry_mvmva_fixed<(I >> 3), (I >> 2) & 1, (I & 3)>...}};
}
constexpr std::array<GteEntryFn, 32> kMvmvaEntry = make_mvmva_table(std::make_integer_sequence<uint32_t, 32>{});

void entry_mvmva(CPUState* cpu, uint32_t w, uint32_t pc, uint32_t how) {
    // V0, V1 and V2 share a form, which reads the vector number from the word when it runs.
    const uint32_t ir = ((w >> 15) & 3) == 3;
    kMvmvaEntry[(((w >> 17) & 3) << 3) | (ir << 2) | ((w >> 13) & 3)](cpu, w, pc, how);
}

// RTPS and RTPT from the register words to the register words while only
// the widescreen rules' recency map sees a vertex (no precision layer, no X
// squash, no dome and no dome probe): decoding the file and pushing the
// FIFOs through memory, with a call between the pushes, cost RTPT about as
// much as its arithmetic. Anything else takes the decoded form.
inline bool projection_plain() {
    const LayerState& l = g_layers;
    // These tests mirror x_fraction, the dome probe and the layers condition in project_vertices.
    // A new per-vertex layer has to be added here too, or the fast path would pass it by.
    return !g_gte_tracking.pgxp_gte_op_end && l.squash_num == l.squash_den && !l.dome_on && !layer_dome_probe_on() &&
           !(g_gte_precision.geometry_record && gte_geometry_correction_enabled());
}

template <int N>
void entry_project(CPUState* cpu, uint32_t w, uint32_t pc, uint32_t how) {
    constexpr uint32_t kOp = N == 1 ? 0x01 : 0x30;
    if (__builtin_expect(!projection_plain(), 0))
        return entry_op_called<kOp, run_fixed<kCommands.fn[kOp]>>(cpu, w, pc, how);
    uint32_t* d = cpu->gte_data;
    uint32_t* ctrl = cpu->gte_ctrl;
    g_gte_run.caller_ra = cpu->r[31];
    const Cmd c(w);
    int16_t rt[3][3];
    load_matrix(rt, ctrl);
    const int32_t tr[3] = {static_cast<int32_t>(ctrl[5]), static_cast<int32_t>(ctrl[6]), static_cast<int32_t>(ctrl[7])};
    const int32_t ofx = static_cast<int32_t>(ctrl[24]), ofy = static_cast<int32_t>(ctrl[25]);
    const uint16_t hreg = static_cast<uint16_t>(ctrl[26]);
    const uint32_t h = layer_h_scaled(hreg);

    uint32_t flag = 0;
    VertexSums p[N];
#pragma GCC unroll 3
    for (int k = 0; k < N; ++k) {
        // Each vector takes two words: X and Y in the low and high halves of the first, Z in the
        // low half of the second.
        const GTEVector v{static_cast<int16_t>(d[2 * k]), static_cast<int16_t>(d[2 * k] >> 16),
                          static_cast<int16_t>(d[2 * k + 1])};
        flag |= vertex_sums(rt, tr, v, c, h, &p[k]);
    }
    ScreenPosition sp[N];
#pragma GCC unroll 3
    // 1/1 is right here because projection_plain ruled out squash and dome.
    for (int k = 0; k < N; ++k) flag |= screen_position(p[k].ir[0], p[k].ir[1], p[k].q, ofx, ofy, 1, 1, &sp[k]);
    int32_t mac0;
    int16_t ir0;
    flag |= depth_cue_ir0(static_cast<int16_t>(ctrl[27]), static_cast<int32_t>(ctrl[28]), p[N - 1].q, &mac0, &ir0);

    // The FIFOs as the decoded form leaves them: the oldest entries move
    // down, SXYP mirrors SXY2, and every SZ word is stored as 16 bits.
    uint32_t sxy[3] = {d[12], d[13], d[14]};
    uint32_t sz[4] = {d[16] & 0xFFFFu, d[17] & 0xFFFFu, d[18] & 0xFFFFu, d[19] & 0xFFFFu};
#pragma GCC unroll 3
    for (int k = 0; k < N; ++k) {
        sxy[0] = sxy[1];
        sxy[1] = sxy[2];
        sxy[2] = sp[k].sxy;
        sz[0] = sz[1];
        sz[1] = sz[2];
        sz[2] = sz[3];
        sz[3] = p[k].sz3;
    }
    const VertexSums& last = p[N - 1];
    d[8] = sext16(static_cast<uint16_t>(ir0));
    for (int i = 0; i < 3; ++i) {
        d[9 + i] = sext16(static_cast<uint16_t>(last.ir[i]));
        d[25 + i] = static_cast<uint32_t>(last.mac[i]);
    }
    // Words 28 and 29 are derived from IR1-IR3, so they are rewritten along with those.
    const uint32_t orgb = orgb_of(last.ir[0], last.ir[1], last.ir[2]);
    d[28] = orgb;
    d[29] = orgb;
    d[12] = sxy[0];
    d[13] = sxy[1];
    d[14] = sxy[2];
    d[15] = sxy[2];
    for (int i = 0; i < 4; ++i) d[16 + i] = sz[i];
    d[24] = static_cast<uint32_t>(mac0);
    // FLAG is replaced as a whole, which does the work of the clearing and of finish in the
    // decoded form.
    ctrl[31] = flag | ((flag & GTE_FLAG_ERROR_MASK) ? GTE_FLAG_ERROR : 0u);
    if (how & kEntryTimed) psx_gte_set(cpu, psx_gte_cmd_latency(kOp));

#pragma GCC unroll 3
    for (int k = 0; k < N; ++k) g_psx_ws_draw.note_gte_sxy(sp[k].sx, sp[k].sy);
    if (!sandbox_on()) g_psx_ws_draw.note_gte_project(N);
    gte_postfx_projection_note_words(hreg, ofx, ofy);
}

template <uint32_t Op>
constexpr GteEntryFn entry_for() {
    // RTPS, RTPT and MVMVA have entries of their own. The other opcodes go through entry_op,
    // undefined ones included, whose run_fixed returns false.
    if constexpr (Op == 0x12) return entry_mvmva;
    else if constexpr (Op == 0x01) return entry_project<1>;
    else if constexpr (Op == 0x30) return entry_project<3>;
    else return entry_op<Op, run_fixed<kCommands.fn[Op]>>();
}

template <uint32_t... Op>
constexpr GteEntryTable make_entry_table(std::integer_sequence<uint32_t, Op...>) {
    return {{entry_for<Op>()...}};
}

// Same order as run_fixed, with the command given as a pointer at run time. The gte_ functions
// below pass a word of 0 for commands that ignore it.
inline void run_standalone(GTEState* s, CmdFn fn, uint32_t w) {
    s->FLAG = 0;
    fn(s, w);
    finish(s);
}

}  // namespace

// Higher bits are ignored, so a whole command word may be passed.
bool gte_opcode_defined(uint32_t opcode) { return kCommands.fn[opcode & 0x3F] != nullptr; }

bool gte_run_command(GTEState* s, uint32_t w) { return kRun.op[w & 0x3F](s, w); }

void gte_rtps(GTEState* s, uint32_t w) { run_standalone(s, cmd_rtps, w); }
void gte_rtpt(GTEState* s, uint32_t w) { run_standalone(s, cmd_rtpt, w); }
void gte_nclip(GTEState* s) { run_standalone(s, cmd_nclip, 0); }
void gte_op(GTEState* s, uint32_t w) { run_standalone(s, cmd_op, w); }
void gte_dpcs(GTEState* s, uint32_t w) { run_standalone(s, cmd_dpcs, w); }
void gte_intpl(GTEState* s, uint32_t w) { run_standalone(s, cmd_intpl, w); }
void gte_mvmva(GTEState* s, uint32_t w) { run_standalone(s, cmd_mvmva, w); }
void gte_ncds(GTEState* s, uint32_t w) { run_standalone(s, cmd_ncds, w); }
void gte_cdp(GTEState* s, uint32_t w) { run_standalone(s, cmd_cdp, w); }
void gte_ncdt(GTEState* s, uint32_t w) { run_standalone(s, cmd_ncdt, w); }
void gte_nccs(GTEState* s, uint32_t w) { run_standalone(s, cmd_nccs, w); }
void gte_cc(GTEState* s, uint32_t w) { run_standalone(s, cmd_cc, w); }
void gte_ncs(GTEState* s, uint32_t w) { run_standalone(s, cmd_ncs, w); }
void gte_nct(GTEState* s, uint32_t w) { run_standalone(s, cmd_nct, w); }
void gte_sqr(GTEState* s, uint32_t w) { run_standalone(s, cmd_sqr, w); }
void gte_dpcl(GTEState* s, uint32_t w) { run_standalone(s, cmd_dcpl, w); }
void gte_dpct(GTEState* s, uint32_t w) { run_standalone(s, cmd_dpct, w); }
void gte_avsz3(GTEState* s) { run_standalone(s, cmd_avsz3, 0); }
void gte_avsz4(GTEState* s) { run_standalone(s, cmd_avsz4, 0); }
void gte_gpf(GTEState* s, uint32_t w) { run_standalone(s, cmd_gpf, w); }
void gte_gpl(GTEState* s, uint32_t w) { run_standalone(s, cmd_gpl, w); }
void gte_ncct(GTEState* s, uint32_t w) { run_standalone(s, cmd_ncct, w); }

void gte_nccs_internal(GTEState* s, int vector, uint32_t w) {
    // A vector outside 0-2 falls back to V0. FLAG is neither cleared nor summarised here, so new
    // bits add to those already there.
    nccs_vector(s, s->V[vector < 0 || vector > 2 ? 0 : vector], Cmd(w));
}

}  // namespace PSXMorvek::GTE

// The execution entry's forms, each command inlined into its own.
constexpr PSXMorvek::GTE::detail::GteEntryTable PSXMorvek::GTE::detail::g_gte_entry =
    PSXMorvek::GTE::make_entry_table(std::make_integer_sequence<uint32_t, 64>{});
