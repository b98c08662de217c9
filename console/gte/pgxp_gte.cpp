// GTE-side tracking: the screen-XY FIFO shadow, COP2 transfers between the
// GTE, the CPU registers and memory, exact projection, precise MVMVA and the
// precise NCLIP determinant.
#include <algorithm>

#include "pgxp_internal.h"

using namespace pgxp_detail;
using PSXMorvek::GTE::PGXPMvmva;

namespace {

constexpr int kSxy0 = 12, kSxy1 = 13, kSxy2 = 14, kSxyp = 15;

inline void mirror_14_to_15() { pv_copy(&g_pgxp.gte[kSxyp], &g_pgxp.gte[kSxy2]); }
inline void mirror_15_to_14() { pv_copy(&g_pgxp.gte[kSxy2], &g_pgxp.gte[kSxyp]); }
inline void fifo_mirror(uint32_t n) {
    if (n == kSxy2) mirror_14_to_15();
    else if (n == kSxyp) mirror_15_to_14();
}
inline void fifo_advance() {
    PgxpState& s = g_pgxp;
    pv_copy(&s.gte[kSxy0], &s.gte[kSxy1]);
    pv_copy(&s.gte[kSxy1], &s.gte[kSxy2]);
}

int32_t clamp_coord(double v) {
    constexpr double kLo = -268435456.0, kHi = 268435455.0;  // +-2^28
    if (v < kLo) return static_cast<int32_t>(kLo);
    return static_cast<int32_t>(std::floor(std::min(v, kHi)));
}

// Precise matrix/vector entry under the MVMVA rule.
double precise_half(const PGXPValue& sh, bool high, int16_t n) {
    if (!current(sh)) return n;
    const uint16_t valid = high ? kYValid : kXValid, rounded = high ? kYRounded : kXRounded;
    const uint32_t half = high ? sh.value >> 16 : sh.value & 0xFFFFu;
    if (!(sh.flags & valid) || static_cast<int16_t>(half) != n) return n;
    const int32_t p = high ? sh.y : sh.x;
    const double d = (int64_t(p) - int64_t(n) * 65536) / 65536.0;
    const bool ok = (sh.flags & rounded) ? (d > -1.0 && d < 2.0) : (int64_t(p) >> 16) == n;
    return ok ? p / 65536.0 : n;
}

}  // namespace

void psx_pgxp_cop2(CPUState*, uint32_t w, uint32_t value, uint32_t address) {
    if (!g_pgxp_active) return;
    PgxpState& s = g_pgxp;
    ++s.hooks.cop2;
    const uint32_t op = w >> 26, rt = (w >> 16) & 31u, n = (w >> 11) & 31u, rs = (w >> 21) & 31u;
    if (op == 0x32) {  // LWC2
        PGXPValue* e = map_address(address);
        PGXPValue* d = &s.gte[rt];
        if (e) journal(e);
        if (e && current(*e)) {
            reconcile(e, value);
            pv_copy(d, e);
        } else {
            make_plain(d, value);
        }
        scalar_invalidate(&s.gte_s[rt]);
        fifo_mirror(rt);
        return;
    }
    if (op == 0x3A) {  // SWC2
        PGXPValue* e = map_address(address);
        if (!e) return;
        journal(e);
        PGXPValue* r = &s.gte[rt];
        const PGXPValue before = *r;
        if (current(*r)) {
            reconcile(r, value);
            pv_copy(e, r);
        } else {
            make_plain(e, value);
        }
        note_store(58, static_cast<uint8_t>(rt), &before, address, value, e);
        return;
    }
    if (op != 0x12) return;
    switch (rs) {
        case 0:  // MFC2
        case 2: {  // CFC2
            if (rt == 0) return;
            if (rs == 2 && !s.cpu_mode) {
                make_plain(&s.gpr[rt], value);
                scalar_invalidate(&s.gpr_s[rt]);
                return;
            }
            PGXPValue* src = rs == 0 ? &s.gte[n] : &s.gtc[n];
            const PGXPScalar& ss = rs == 0 ? s.gte_s[n] : s.gtc_s[n];
            if (current(*src)) {
                reconcile(src, value);
                pv_copy(&s.gpr[rt], src);
            } else {
                make_plain(&s.gpr[rt], value);
            }
            if (s.cpu_mode && current_with(ss, value)) s.gpr_s[rt] = ss;
            else scalar_invalidate(&s.gpr_s[rt]);
            return;
        }
        case 4: {  // MTC2
            PGXPValue* src = rt ? &s.gpr[rt] : nullptr;
            if (src && current(*src)) {
                reconcile(src, value);
                pv_copy(&s.gte[n], src);
            } else {
                make_plain(&s.gte[n], value);
            }
            scalar_invalidate(&s.gte_s[n]);
            if (s.cpu_mode && n >= 8 && n <= 11 && rt != 0) {
                if (current_with(s.gpr_s[rt], value) && static_cast<int32_t>(value) == sext16_i32(value))
                    s.gte_s[n] = s.gpr_s[rt];
            } else {
                fifo_mirror(n);
            }
            return;
        }
        case 6: {  // CTC2
            if (s.cpu_mode && rt != 0) {
                copy_or_plain(&s.gtc[n], &s.gpr[rt], value);
                if (current_with(s.gpr_s[rt], value)) s.gtc_s[n] = s.gpr_s[rt];
                else scalar_invalidate(&s.gtc_s[n]);
            } else {
                make_plain(&s.gtc[n], value);
                scalar_invalidate(&s.gtc_s[n]);
            }
            return;
        }
        default: return;
    }
}

void pgxp_gte_reg_written(uint32_t reg, uint32_t value) {
    PgxpState& s = g_pgxp;
    if (s.suppress || reg > 31) return;
    if (reg == kSxyp) {
        fifo_advance();
        make_plain(&s.gte[kSxy2], value);
        mirror_14_to_15();
        return;
    }
    make_plain(&s.gte[reg], value);
    if (reg == kSxy2) mirror_14_to_15();
}

void pgxp_gte_push_sxy(int32_t x, int32_t y, uint32_t depth, uint32_t sxy) {
    if (!g_pgxp_active) return;
    PgxpState& s = g_pgxp;
    ++s.stats.produced;
    fifo_advance();
    PGXPValue& d = s.gte[kSxy2];
    d.x = x;
    d.y = y;
    d.depth = static_cast<uint16_t>(depth);
    d.flags = kXValid | kYValid;
    if (d.depth) d.flags |= kDepthValid;
    d.value = sxy;
    d.generation = s.gen;
    source_set(&d, 0);
    mirror_14_to_15();
}

void pgxp_gte_mark_unclamped(uint32_t depth) {
    if (!g_pgxp_active) return;
    PGXPValue& d = g_pgxp.gte[kSxy2];
    d.flags |= kUnclamped;
    d.projection[2] = static_cast<float>(depth);
    mirror_14_to_15();
}

void pgxp_gte_set_projection(const float record[4]) {
    if (!g_pgxp_active || !g_pgxp.projection_tracking || !record) return;
    PGXPValue& d = g_pgxp.gte[kSxy2];
    d.flags |= kProjection;
    std::memcpy(d.projection, record, sizeof d.projection);
    mirror_14_to_15();
}

int pgxp_project_precise(int64_t mac1, int64_t mac2, int64_t mac3, uint32_t shift, int32_t ir1, int32_t ir2,
                         uint32_t sz3, uint32_t h, int32_t ofx, int32_t ofy, int32_t xnum, int32_t xden, int32_t* x,
                         int32_t* y) {
    if (shift != 12 || xden <= 0 || mac3 <= 4095) return 0;
    const bool preserve = g_pgxp.preserve_projection != 0;
    constexpr int64_t kWide = int64_t(1) << 43;
    int kind = 0;
    uint32_t expected = 0;
    const bool unsat = ir1 == (mac1 >> 12) && ir2 == (mac2 >> 12);
    if (unsat && mac3 < 0x10000000) {
        kind = 1;
        expected = static_cast<uint32_t>(mac3 >> 12);
    } else {
        if (!preserve) return 0;
        if (!unsat && !(mac1 >= -kWide && mac1 < kWide && mac2 >= -kWide && mac2 < kWide)) return 0;
        auto clamp16 = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, -0x8000, 0x7FFF)); };
        if (ir1 != clamp16(mac1 >> 12) || ir2 != clamp16(mac2 >> 12) || !(mac3 >= -kWide && mac3 < kWide)) return 0;
        kind = 2;
        expected = mac3 > 0xFFFFFFF ? 0xFFFFu : static_cast<uint32_t>(mac3 >> 12);
    }
    if (sz3 != expected || !(int64_t(h) < 2 * (mac3 >> 12))) return 0;
    const double d = static_cast<double>(h) * 65536.0 / static_cast<double>(mac3);
    const double px = static_cast<double>(mac1) * d * xnum / xden + ofx;
    const double py = static_cast<double>(mac2) * d + ofy;
    if (x) *x = clamp_coord(px);
    if (y) *y = clamp_coord(py);
    return kind;
}

int pgxp_ppp_accept(int32_t x, int32_t y, uint32_t sxy) {
    const int32_t sx = sext16_i32(sxy), sy = sext16_i32(sxy >> 16);
    const bool preserve = g_pgxp.preserve_projection != 0;
    auto ok = [&](int32_t p, int32_t n) {
        if (preserve && n >= -1023 && n <= 1022) {
            const int64_t d = int64_t(p) - int64_t(n) * 65536;
            return d >= -0x3FFFF && d <= 0x4FFFF;
        }
        return (p >> 16) == n;
    };
    const bool accepted = ok(x, sx) && ok(y, sy);
    if (accepted) ++g_pgxp.stats.ppp_produced;
    else ++g_pgxp.stats.ppp_window_fallback;
    return accepted ? 1 : 0;
}

void pgxp_gte_mvmva(const PGXPMvmva* r) {
    if (!g_pgxp_active || !r) return;
    PgxpState& s = g_pgxp;
    // The results replace IR1-IR3 and MAC1-MAC3. The inputs are read first:
    // an IR vector (vx 3) is one of the registers the reset clears.
    auto reset_results = [&] {
        for (int k = 0; k < 3; ++k) {
            make_plain(&s.gte[25 + k], static_cast<uint32_t>(r->mac[k]));
            make_plain(&s.gte[9 + k], static_cast<uint32_t>(r->ir[k]));
            scalar_invalidate(&s.gte_s[25 + k]);
            scalar_invalidate(&s.gte_s[9 + k]);
        }
    };
    if (!s.cpu_mode || r->mx > 2 || r->tx == 2) {
        reset_results();
        return;
    }
    bool any = false;
    double m[9], v[3], t[3];
    const uint32_t base = r->mx * 8;
    for (int i = 0; i < 9; ++i) {
        m[i] = precise_half(s.gtc[base + i / 2], (i & 1) != 0, r->m[i]);
        any |= m[i] != r->m[i];
    }
    if (r->vx <= 2) {
        v[0] = precise_half(s.gte[2 * r->vx], false, r->v[0]);
        v[1] = precise_half(s.gte[2 * r->vx], true, r->v[1]);
        v[2] = precise_half(s.gte[2 * r->vx + 1], false, r->v[2]);
    } else {
        for (int k = 0; k < 3; ++k) {
            const uint32_t iv = static_cast<uint32_t>(static_cast<int32_t>(r->v[k]));
            const PGXPValue& sh = s.gte[9 + k];
            v[k] = r->v[k];
            if (current_with(s.gte_s[9 + k], iv)) {
                v[k] = s.gte_s[9 + k].scalar;
            } else if (current(sh) && sh.value == iv && (sh.flags & (kXValid | kYValid)) == (kXValid | kYValid) &&
                       sh.y == (r->v[k] < 0 ? -65536 : 0)) {
                v[k] = sh.x / 65536.0;
            }
        }
    }
    for (int k = 0; k < 3; ++k) any |= v[k] != r->v[k];
    for (int k = 0; k < 3; ++k) {
        t[k] = static_cast<double>(r->t[k]);
        if (r->tx > 1) continue;
        const uint32_t reg = (r->tx == 0 ? 5 : 13) + k;
        const uint32_t iv = static_cast<uint32_t>(r->t[k] >> 12);
        const PGXPValue& sh = s.gtc[reg];
        if (current_with(s.gtc_s[reg], iv)) {
            t[k] = s.gtc_s[reg].scalar * 4096.0;
        } else if (current(sh) && sh.value == iv && (sh.flags & (kXValid | kYValid)) == (kXValid | kYValid) &&
                   (iv <= 0xFFFFu || static_cast<int32_t>(iv) == sext16_i32(iv)) &&
                   sh.y == static_cast<int32_t>(iv & 0xFFFF0000u)) {
            t[k] = sh.x / 65536.0 * 4096.0;
            if (iv <= 0xFFFFu && (iv & 0x8000u)) t[k] += 65536.0 * 4096.0;
        }
        any |= t[k] != static_cast<double>(r->t[k]);
    }
    reset_results();
    if (!any) return;
    static constexpr uint32_t kMacBits[3] = {(1u << 30) | (1u << 27), (1u << 29) | (1u << 26), (1u << 28) | (1u << 25)};
    static constexpr uint32_t kIrBits[3] = {1u << 24, 1u << 23, 1u << 22};
    for (int k = 0; k < 3; ++k) {
        if (r->flag & kMacBits[k]) continue;
        const int64_t dot =
            int64_t(r->m[3 * k]) * r->v[0] + int64_t(r->m[3 * k + 1]) * r->v[1] + int64_t(r->m[3 * k + 2]) * r->v[2];
        if (r->mac[k] != static_cast<int32_t>((r->t[k] + dot) >> r->shift)) continue;
        double res = t[k] + m[3 * k] * v[0] + m[3 * k + 1] * v[1] + m[3 * k + 2] * v[2];
        if (r->shift == 12) res *= 1.0 / 4096.0;
        scalar_set(&s.gte_s[25 + k], res, static_cast<uint32_t>(r->mac[k]));
        if (!(r->flag & kIrBits[k]) && r->ir[k] == r->mac[k])
            scalar_set(&s.gte_s[9 + k], res, static_cast<uint32_t>(r->ir[k]));
    }
}

void pgxp_gte_op_end(uint32_t command) {
    PgxpState& s = g_pgxp;
    scalar_invalidate(&s.gte_s[24]);
    if (command == 6 || command == 18 || command == 45 || command == 46) return;
    for (int i = 8; i <= 11; ++i) scalar_invalidate(&s.gte_s[i]);
    for (int i = 25; i <= 27; ++i) scalar_invalidate(&s.gte_s[i]);
}

bool pgxp_gte_nclip_precise(const uint32_t sxy[3], int64_t* result) {
    if (!g_pgxp_active || !g_pgxp.enabled || !sxy) return false;
    const PgxpState& s = g_pgxp;
    const bool preserve = s.preserve_projection != 0;
    int64_t x[3], y[3];
    for (int i = 0; i < 3; ++i) {
        const PGXPValue& v = s.gte[kSxy0 + i];
        if (!current(v) || (v.flags & (kXValid | kYValid)) != (kXValid | kYValid) || v.value != sxy[i]) return false;
        const int32_t n[2] = {sext16_i32(v.value), sext16_i32(v.value >> 16)};
        const int32_t p[2] = {v.x, v.y};
        const bool rounded[2] = {(v.flags & kXRounded) != 0, (v.flags & kYRounded) != 0};
        for (int k = 0; k < 2; ++k) {
            const int64_t d = int64_t(p[k]) - int64_t(n[k]) * 65536;
            if (!(preserve && (v.flags & kUnclamped))) {
                bool ok;
                if (rounded[k]) ok = d >= -0xFFFF && d <= 0x1FFFF;
                else if (preserve && n[k] >= -1023 && n[k] <= 1022) ok = d >= -0x3FFFF && d <= 0x4FFFF;
                else ok = (p[k] >> 16) == n[k];
                if (!ok) return false;
            }
            if (!tolerance_ok(static_cast<int32_t>(std::clamp<int64_t>(d, INT32_MIN, INT32_MAX)))) return false;
        }
        x[i] = v.x;
        y[i] = v.y;
    }
    ++g_pgxp.stats.nclip_precise;
    if (result) *result = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
    return true;
}

void pgxp_store_gte_reg(uint32_t address, uint32_t reg) {
    if (!g_pgxp_active) return;
    PGXPValue* e = map_address(address);
    if (!e) return;
    journal(e);
    const PGXPValue& r = g_pgxp.gte[reg & 31u];
    if (!current(r)) return;
    ++g_pgxp.stats.swc2_stores;
    pv_copy(e, &r);
}

bool pgxp_store_flagged_gte_sxy(uint32_t address, uint32_t reg, uint32_t expected, uint32_t stored) {
    if (!g_pgxp_active || reg < 12 || reg > 15 || (address & 3u)) return false;
    if (((expected ^ stored) & 0x07FF07FFu) != 0) return false;
    const PGXPValue& r = g_pgxp.gte[reg];
    constexpr uint16_t kNeed = kXValid | kYValid | kDepthValid;
    if (!current(r) || r.value != expected || r.depth == 0 || (r.flags & kNeed) != kNeed) return false;
    const int64_t nx = int64_t(r.x) + int64_t(sext16_i32(stored) - sext16_i32(expected)) * 65536;
    const int64_t ny = int64_t(r.y) + int64_t(sext16_i32(stored >> 16) - sext16_i32(expected >> 16)) * 65536;
    if (nx < INT32_MIN || nx > INT32_MAX || ny < INT32_MIN || ny > INT32_MAX) return false;
    PGXPValue* e = map_address(address);
    if (!e) return false;
    journal(e);
    pv_copy(e, &r);
    e->value = stored;
    if (stored != expected) source_set(e, 0);
    e->x = static_cast<int32_t>(nx);
    e->y = static_cast<int32_t>(ny);
    return true;
}

bool pgxp_tag_gte_source(uint32_t index, uint32_t value, uint64_t tag) {
    if (!g_pgxp_active || !g_pgxp.source_tracking || index > 2) return false;
    PGXPValue& v = g_pgxp.gte[kSxy0 + index];
    if (!current(v) || v.value != value || (v.flags & (kXValid | kYValid)) != (kXValid | kYValid)) return false;
    source_set(&v, tag);
    if (index == 2) mirror_14_to_15();
    return true;
}

namespace {
bool projection_of(const PGXPValue* v, uint32_t value, float record[4]) {
    constexpr uint16_t kNeed = kXValid | kYValid | kProjection;
    if (!g_pgxp.enabled || !g_pgxp.projection_tracking || !v || !current(*v) || v->value != value ||
        (v->flags & kNeed) != kNeed)
        return false;
    if (record) std::memcpy(record, v->projection, sizeof v->projection);
    return true;
}
}  // namespace

bool pgxp_load_projection(uint32_t address, uint32_t value, float record[4]) {
    return projection_of(map_address(address), value, record);
}

float pgxp_get_unclamped_depth(uint32_t address, uint32_t value) {
    if (!g_pgxp_active || !g_pgxp.preserve_projection) return 0.0f;
    const PGXPValue* e = map_address(address);
    if (!e || !current(*e) || e->value != value ||
        (e->flags & (kDepthValid | kUnclamped)) != (kDepthValid | kUnclamped))
        return 0.0f;
    return e->projection[2];
}
