// The register rules of the precision layer that only make a destination
// plain (or copy a register's shadow for a move), written in line for the
// interpreter's tracking steps: outside CPU mode and source tracking most
// ALU results and every multiply or divide land there, and a call per step
// cost more than the rule. Each returns false where the full hook must run;
// it then has done nothing. The rules and counts are the hooks' own
// (console/gte/pgxp_cpu.cpp), so the shadows come out byte for byte as the
// hooks leave them.
//
// Emulation thread only.
#pragma once

#include <cstdint>

#include "psx_pgxp.h"

// The part of the layer's state these rules touch (the layer's own record
// begins with it).
struct PgxpRegisterState {
    PGXPValue gpr[34];  // HI and LO at 32 and 33
    PGXPScalar gpr_s[34];
    uint32_t gen;
    int32_t cpu_mode;
    uint64_t* sources;  // source tracking's tags, or null
    PGXPHookStats hooks;
};
extern PgxpRegisterState& psx_pgxp_regs;

namespace pgxp_plain {

__attribute__((always_inline)) inline void make_plain(PgxpRegisterState& s, PGXPValue* e, uint32_t v) {
    e->x = e->y = 0;
    e->depth = 0;
    e->flags = 0;
    e->value = v;
    e->generation = s.gen;
}

// The shadow's changes when the integer it records is v (source tags
// aside). Nothing is written when it records v already: a narrow write
// there stalled the whole-entry copy that mostly follows.
__attribute__((always_inline)) inline void reconcile_flags(PGXPValue* e, uint32_t v) {
    if (e->value != v) {
        e->flags &= static_cast<uint16_t>(~(kProjection | kUnclamped));
        if ((e->flags & kXValid) && ((e->value ^ v) & 0xFFFFu))
            e->flags &= static_cast<uint16_t>(~(kXValid | kDepthValid | kXRounded));
        if ((e->flags & kYValid) && ((e->value ^ v) & 0xFFFF0000u))
            e->flags &= static_cast<uint16_t>(~(kYValid | kDepthValid | kYRounded));
        e->value = v;
    }
}

// A whole shadow's copy in fixed pieces (a plain assignment of the 36 bytes
// became a string move in the interpreter's steps, slower than the rule).
__attribute__((always_inline)) inline void copy(PGXPValue* d, const PGXPValue* src) {
    static_assert(sizeof(PGXPValue) == 36);
    unsigned char head[16], mid[16], tail[4];
    __builtin_memcpy(head, src, 16);
    __builtin_memcpy(mid, reinterpret_cast<const unsigned char*>(src) + 16, 16);
    __builtin_memcpy(tail, reinterpret_cast<const unsigned char*>(src) + 32, 4);
    __builtin_memcpy(d, head, 16);
    __builtin_memcpy(reinterpret_cast<unsigned char*>(d) + 16, mid, 16);
    __builtin_memcpy(reinterpret_cast<unsigned char*>(d) + 32, tail, 4);
}

// An exact constant's shadow: each half its integer's own and nothing else.
// A constant the program builds (r0, LUI, an immediate on r0 or on a LUI's
// value, a move or store of r0) is known exactly, so a vertex built from one
// is as precise as a projected one.
__attribute__((always_inline)) inline void make_exact(PgxpRegisterState& s, PGXPValue* e, uint32_t v) {
    make_plain(s, e, v);
    e->x = static_cast<int32_t>(v << 16);
    e->y = static_cast<int32_t>(v & 0xFFFF0000u);
    e->flags = kXValid | kYValid;
}

// Whether e is a LUI's exact value v, the upper half of a constant an
// immediate completes (its low half 0). A value whose low half an immediate
// already set is not taken further: a counter stepped from a constant stays
// plain, as it did, so loops keep their cheap rules.
__attribute__((always_inline)) inline bool is_exact_upper(const PgxpRegisterState& s, const PGXPValue& e, uint32_t v) {
    return (v & 0xFFFFu) == 0 && e.flags == (kXValid | kYValid) && e.generation == s.gen && e.value == v && e.x == 0 &&
           e.y == static_cast<int32_t>(v);
}

// Whether register r's shadow holds a precise half a rule could carry.
__attribute__((always_inline)) inline bool has_half(const PgxpRegisterState& s, uint32_t r) {
    const PGXPValue& v = s.gpr[r];
    return r != 0 && v.generation == s.gen && (v.flags & (kXValid | kYValid)) != 0;
}

// A move's copy of register r's shadow into d (r0 is the exact 0).
__attribute__((always_inline)) inline void move(PgxpRegisterState& s, PGXPValue* d, uint32_t r, uint32_t v) {
    const PGXPValue* src = &s.gpr[r];
    if (r == 0) {
        make_exact(s, d, v);
    } else if (src->generation == s.gen) {
        if (d != src) copy(d, src);
        reconcile_flags(d, v);
    } else {
        make_plain(s, d, v);
    }
}

}  // namespace pgxp_plain

// psx_pgxp_alu_form<Op, Funct>(ctx, w, result, first, second) where its rule
// is one of these (the bitwise rules where no operand holds a precise half),
// given w's register fields (a decoded step has them at hand).
template <uint32_t Op, uint32_t Funct>
__attribute__((always_inline)) inline bool psx_pgxp_alu_plain_regs(uint32_t rs, uint32_t rt, uint32_t rd,
                                                                   uint32_t result, uint32_t first, uint32_t second) {
    // One flag for the common case: tracking on, outside CPU mode and
    // source tracking.
    if (__builtin_expect(!psx_pgxp_plain_enabled, 0)) return !g_pgxp_active;
    PgxpRegisterState& s = psx_pgxp_regs;
    constexpr bool kBitwise = (Op == 0 && Funct >= 0x24 && Funct <= 0x27) || (Op >= 0x0C && Op <= 0x0E);
    if constexpr (kBitwise) {
        if (Op == 0 && Funct == 0x25 && (rs == 0 || rt == 0)) {
            ++s.hooks.alu;
            if (rd != 0) pgxp_plain::move(s, &s.gpr[rd], rs == 0 ? rt : rs, result);
            return true;
        }
        if (Op != 0 && rs == 0) {
            ++s.hooks.alu;
            if (rt != 0) pgxp_plain::make_exact(s, &s.gpr[rt], result);
            return true;
        }
        // With no operand holding a precise half the rule keeps only the
        // halves the result's integer makes exact; else it is the hook's.
        if (pgxp_plain::has_half(s, rs) || (Op == 0 && pgxp_plain::has_half(s, rt))) return false;
        ++s.hooks.alu;
        const uint32_t dst = Op == 0 ? rd : rt;
        if (dst == 0) return true;
        PGXPValue* d = &s.gpr[dst];
        pgxp_plain::make_plain(s, d, result);
        uint16_t flags = 0;
        if ((result & 0xFFFFu) == 0) flags |= kXValid;
        if ((result >> 16) == 0) flags |= kYValid;
        if (Op == 0x0D && !(flags & kXValid) && (first & 0xFFFFu) == 0) {
            d->x = static_cast<int32_t>((second & 0xFFFFu) << 16);
            flags |= kXValid;
        }
        d->flags = flags;
        return true;
    } else if constexpr (Op == 0) {
        if constexpr (Funct == 0x11 || Funct == 0x13) {
            ++s.hooks.alu;
            pgxp_plain::make_plain(s, &s.gpr[Funct == 0x11 ? 32 : 33], result);
            return true;
        } else {
            ++s.hooks.alu;
            if (rd == 0) return true;
            PGXPValue* d = &s.gpr[rd];
            if constexpr (Funct >= 0x20 && Funct <= 0x23) {
                if (Funct < 0x22 && rs == 0) pgxp_plain::move(s, d, rt, result);
                else if (rt == 0) pgxp_plain::move(s, d, rs, result);
                else pgxp_plain::make_plain(s, d, result);
            } else {
                pgxp_plain::make_plain(s, d, result);
            }
            return true;
        }
    } else {
        ++s.hooks.alu;
        if (rt == 0) return true;
        PGXPValue* d = &s.gpr[rt];
        if constexpr (Op == 0x08 || Op == 0x09) {
            if ((second & 0xFFFFu) == 0) {
                pgxp_plain::move(s, d, rs, result);
                return true;
            }
            if (rs == 0 || pgxp_plain::is_exact_upper(s, s.gpr[rs], first)) {
                pgxp_plain::make_exact(s, d, result);
                return true;
            }
        }
        if constexpr (Op == 0x0F) pgxp_plain::make_exact(s, d, result);
        else pgxp_plain::make_plain(s, d, result);
        return true;
    }
}

template <uint32_t Op, uint32_t Funct>
__attribute__((always_inline)) inline bool psx_pgxp_alu_plain(uint32_t w, uint32_t result, uint32_t first,
                                                              uint32_t second) {
    return psx_pgxp_alu_plain_regs<Op, Funct>((w >> 21) & 31u, (w >> 16) & 31u, (w >> 11) & 31u, result, first, second);
}

// The ALU hook for a step into r0 (not MTHI or MTLO): every rule returns
// before it writes there, so only its count.
__attribute__((always_inline)) inline void psx_pgxp_alu_into_r0_plain() {
    if (g_pgxp_active) ++psx_pgxp_regs.hooks.alu;
}

// psx_pgxp_muldiv(ctx, w, hi, lo, ...) outside CPU mode: HI and LO plain.
__attribute__((always_inline)) inline bool psx_pgxp_muldiv_plain(uint32_t hi, uint32_t lo) {
    if (__builtin_expect(!psx_pgxp_plain_enabled, 0)) return !g_pgxp_active;
    PgxpRegisterState& s = psx_pgxp_regs;
    ++s.hooks.muldiv;
    pgxp_plain::make_plain(s, &s.gpr[32], hi);
    pgxp_plain::make_plain(s, &s.gpr[33], lo);
    s.gpr_s[32].generation = 0;
    s.gpr_s[33].generation = 0;
    return true;
}
