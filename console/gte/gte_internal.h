// Module state shared by the GTE's source files.
#pragma once

#include <cstdint>

#include "psx_gte.h"
#include "psx_gte_projection.h"

namespace PSXMorvek::GTE::detail {

extern GtePrecisionOps g_gte_precision;
extern GteTrackingOps g_gte_tracking;
// The command path's own state, read on every command.
struct GteRunState {
    uint32_t replay_sandbox;  // 1 while a replay mutes side effects
    uint32_t caller_ra;  // guest return address of the routine issuing the command
    uint32_t saved_caller_ra;  // caller_ra when the sandbox opened
    // Undefined opcodes: the console ignores them; the first one is reported.
    uint32_t undefined_count;
    bool undefined_reported;
    int fail_fast;  // -1: not read from the environment yet
};
extern GteRunState g_gte_run;

inline bool sandbox_on() { return g_gte_run.replay_sandbox != 0; }

inline uint32_t sext16(uint32_t v) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(v))); }
inline uint32_t zext16(uint32_t v) { return v & 0xFFFFu; }

// ORGB from IR1-IR3: five bits each of IR >> 7, clamped to 0-31.
inline uint32_t orgb_of(int16_t ir1, int16_t ir2, int16_t ir3) {
    auto c = [](int16_t ir) -> uint32_t {
        if (ir <= 0) return 0;
        const uint32_t v = static_cast<uint32_t>(ir) >> 7;
        return v > 31 ? 31 : v;
    };
    return c(ir1) | (c(ir2) << 5) | (c(ir3) << 10);
}

// Register groups of the decoded state, each loaded from and stored to its
// canonical words as a whole.
enum : uint32_t {
    kGroupV = 1u << 0,  // data 0-5
    kGroupRgbc = 1u << 1,  // data 6
    kGroupOtz = 1u << 2,  // data 7
    kGroupIr = 1u << 3,  // data 8-11, stored with ORGB (28, 29)
    kGroupSxy = 1u << 4,  // data 12-15
    kGroupSz = 1u << 5,  // data 16-19
    kGroupRgb = 1u << 6,  // data 20-22
    kGroupRes1 = 1u << 7,  // data 23
    kGroupMac = 1u << 8,  // data 25-27
    kGroupLzc = 1u << 9,  // data 30-31
    kGroupRt = 1u << 10,  // control 0-7
    kGroupLl = 1u << 11,  // control 8-15
    kGroupLc = 1u << 12,  // control 16-23
    kGroupProj = 1u << 13,  // control 24-28
    kGroupZsf = 1u << 14,  // control 29-30
    kGroupFlag = 1u << 15,  // control 31
    kGroupMac0 = 1u << 16,  // data 24
    kGroupAll = (1u << 17) - 1,
};
inline uint32_t pair(int16_t lo, int16_t hi) {
    return static_cast<uint16_t>(lo) | (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16);
}

inline void load_matrix(int16_t m[3][3], const uint32_t* w) {
    int16_t* e = &m[0][0];
    for (int i = 0; i < 4; ++i) {
        e[2 * i] = static_cast<int16_t>(w[i]);
        e[2 * i + 1] = static_cast<int16_t>(w[i] >> 16);
    }
    e[8] = static_cast<int16_t>(w[4]);
}

inline void store_matrix(uint32_t* w, const int16_t m[3][3]) {
    const int16_t* e = &m[0][0];
    for (int i = 0; i < 4; ++i) w[i] = pair(e[2 * i], e[2 * i + 1]);
    w[4] = sext16(static_cast<uint16_t>(e[8]));
}

// gte_load_state / gte_store_state for some groups. A store always leaves
// data 15 equal to data 14. MAC0 is a group of its own: the cheapest
// commands write only it, and a wide copy of MAC0-3 just after its narrow
// store would stall the load.
template <uint32_t Groups>
inline void load_groups(GTEState* s, const CPUState* cpu) {
    const uint32_t* d = cpu->gte_data;
    const uint32_t* c = cpu->gte_ctrl;
    if constexpr (Groups & kGroupV) {
        for (int i = 0; i < 3; ++i) {
            s->V[i].x = static_cast<int16_t>(d[2 * i]);
            s->V[i].y = static_cast<int16_t>(d[2 * i] >> 16);
            s->V[i].z = static_cast<int16_t>(d[2 * i + 1]);
        }
    }
    if constexpr (Groups & kGroupSxy) {
        s->SXY[0] = d[12];
        s->SXY[1] = d[13];
        s->SXY[2] = d[14];
        s->SXY[3] = d[14];
    }
    if constexpr (Groups & kGroupSz)
        for (int i = 0; i < 4; ++i) s->SZ[i] = static_cast<uint16_t>(d[16 + i]);
    if constexpr (Groups & kGroupRgbc) s->RGBC = d[6];
    if constexpr (Groups & kGroupRgb) {
        s->RGB[0] = d[20];
        s->RGB[1] = d[21];
        s->RGB[2] = d[22];
    }
    if constexpr (Groups & kGroupRes1) s->RES1 = d[23];
    if constexpr (Groups & kGroupRt) {
        load_matrix(s->RT, c + 0);
        s->TR[0] = static_cast<int32_t>(c[5]);
        s->TR[1] = static_cast<int32_t>(c[6]);
        s->TR[2] = static_cast<int32_t>(c[7]);
    }
    if constexpr (Groups & kGroupLl) {
        load_matrix(s->LLM, c + 8);
        s->BK[0] = static_cast<int32_t>(c[13]);
        s->BK[1] = static_cast<int32_t>(c[14]);
        s->BK[2] = static_cast<int32_t>(c[15]);
    }
    if constexpr (Groups & kGroupLc) {
        load_matrix(s->LCM, c + 16);
        s->FC[0] = static_cast<int32_t>(c[21]);
        s->FC[1] = static_cast<int32_t>(c[22]);
        s->FC[2] = static_cast<int32_t>(c[23]);
    }
    if constexpr (Groups & kGroupProj) {
        s->OFX = static_cast<int32_t>(c[24]);
        s->OFY = static_cast<int32_t>(c[25]);
        s->H = static_cast<uint16_t>(c[26]);
        s->DQA = static_cast<int16_t>(c[27]);
        s->DQB = static_cast<int32_t>(c[28]);
    }
    if constexpr (Groups & kGroupZsf) {
        s->ZSF3 = static_cast<int16_t>(c[29]);
        s->ZSF4 = static_cast<int16_t>(c[30]);
    }
    if constexpr (Groups & kGroupIr)
        for (int i = 0; i < 4; ++i) s->IR[i] = static_cast<int16_t>(d[8 + i]);
    if constexpr (Groups & kGroupMac0) s->MAC[0] = static_cast<int32_t>(d[24]);
    if constexpr (Groups & kGroupMac)
        for (int i = 1; i < 4; ++i) s->MAC[i] = static_cast<int32_t>(d[24 + i]);
    if constexpr (Groups & kGroupOtz) s->OTZ = static_cast<uint16_t>(d[7]);
    if constexpr (Groups & kGroupLzc) {
        s->LZCS = d[30];
        s->LZCR = gte_lzcr(d[30]);
    }
    if constexpr (Groups & kGroupFlag) s->FLAG = c[31] & ~0xFFFu;
}

template <uint32_t Groups>
inline void store_groups(CPUState* cpu, const GTEState* s) {
    uint32_t* d = cpu->gte_data;
    uint32_t* c = cpu->gte_ctrl;
    if constexpr (Groups & kGroupV) {
        for (int i = 0; i < 3; ++i) {
            d[2 * i] = pair(s->V[i].x, s->V[i].y);
            d[2 * i + 1] = sext16(static_cast<uint16_t>(s->V[i].z));
        }
    }
    if constexpr (Groups & kGroupRgbc) d[6] = s->RGBC;
    if constexpr (Groups & kGroupOtz) d[7] = s->OTZ;
    if constexpr (Groups & kGroupIr) {
        for (int i = 0; i < 4; ++i) d[8 + i] = sext16(static_cast<uint16_t>(s->IR[i]));
        const uint32_t orgb = orgb_of(s->IR[1], s->IR[2], s->IR[3]);
        d[28] = orgb;
        d[29] = orgb;
    }
    if constexpr (Groups & kGroupSxy) {
        d[12] = s->SXY[0];
        d[13] = s->SXY[1];
        d[14] = s->SXY[2];
        d[15] = s->SXY[3];
    } else if (d[15] != d[14]) {
        d[15] = d[14];  // the SXYP mirror, whoever left it stale (no store when it is not)
    }
    if constexpr (Groups & kGroupSz)
        for (int i = 0; i < 4; ++i) d[16 + i] = s->SZ[i];
    if constexpr (Groups & kGroupRgb) {
        d[20] = s->RGB[0];
        d[21] = s->RGB[1];
        d[22] = s->RGB[2];
    }
    if constexpr (Groups & kGroupRes1) d[23] = s->RES1;
    if constexpr (Groups & kGroupMac0) d[24] = static_cast<uint32_t>(s->MAC[0]);
    if constexpr (Groups & kGroupMac)
        for (int i = 1; i < 4; ++i) d[24 + i] = static_cast<uint32_t>(s->MAC[i]);
    if constexpr (Groups & kGroupLzc) {
        d[30] = s->LZCS;
        d[31] = s->LZCR;
    }
    if constexpr (Groups & kGroupRt) {
        store_matrix(c + 0, s->RT);
        c[5] = static_cast<uint32_t>(s->TR[0]);
        c[6] = static_cast<uint32_t>(s->TR[1]);
        c[7] = static_cast<uint32_t>(s->TR[2]);
    }
    if constexpr (Groups & kGroupLl) {
        store_matrix(c + 8, s->LLM);
        c[13] = static_cast<uint32_t>(s->BK[0]);
        c[14] = static_cast<uint32_t>(s->BK[1]);
        c[15] = static_cast<uint32_t>(s->BK[2]);
    }
    if constexpr (Groups & kGroupLc) {
        store_matrix(c + 16, s->LCM);
        c[21] = static_cast<uint32_t>(s->FC[0]);
        c[22] = static_cast<uint32_t>(s->FC[1]);
        c[23] = static_cast<uint32_t>(s->FC[2]);
    }
    if constexpr (Groups & kGroupProj) {
        c[24] = static_cast<uint32_t>(s->OFX);
        c[25] = static_cast<uint32_t>(s->OFY);
        c[26] = sext16(s->H);
        c[27] = sext16(static_cast<uint16_t>(s->DQA));
        c[28] = static_cast<uint32_t>(s->DQB);
    }
    if constexpr (Groups & kGroupZsf) {
        c[29] = sext16(static_cast<uint16_t>(s->ZSF3));
        c[30] = sext16(static_cast<uint16_t>(s->ZSF4));
    }
    if constexpr (Groups & kGroupFlag) c[31] = s->FLAG;
}

// One projected vertex of RTPS/RTPT as the precision layer sees it.
struct ProjectionVertex {
    int64_t xs, ys, zs;  // the sums
    uint32_t shift;
    bool lm;
    uint32_t h;  // H with the field-of-view scale
    int64_t x, y;  // projected, 16.16 with offsets
    int32_t xnum, xden;  // the X squash applied (1/1: none)
};

// Field-of-view scale of H, read per vertex.
struct LayerState {
    int32_t h_scale_num, h_scale_den;
    int32_t squash_num, squash_den;  // X scale of a display wider than 4:3 (1/1 at 4:3)
    // Sky-dome expansion: far vertices widened by dome_num/dome_den where the
    // projection is not squashed (native wide), off by default.
    int32_t dome_on, dome_num, dome_den;
    int32_t far_threshold;  // SZ3 at or beyond which a vertex is far background
    int32_t sz_min, sz_max;
    uint32_t sz_n, sz_far;  // the far test's statistics since the last read
    // The title's sky-dome call sites (29-bit): a vertex whose issuing
    // routine was called from one is kept out of the squash.
    uint32_t dome_sites[32];
    int32_t dome_sites_n;
};
// The X fraction a projected vertex at depth sz3 gets.
void layer_x_fraction(uint32_t sz3, bool sandbox, int32_t* num, int32_t* den);
// The sky-dome site probe: counts a vertex at or beyond its threshold under
// the issuing routine's return address (outside the sandbox only).
void layer_dome_probe(uint32_t sz3, bool sandbox);
extern LayerState g_layers;
// H with the field-of-view scale.
uint32_t layer_h_scaled_slow(uint32_t h);
inline uint32_t layer_h_scaled(uint32_t h) {
    return g_layers.h_scale_num == g_layers.h_scale_den ? h : layer_h_scaled_slow(h);
}
// gte_postfx_projection_note on the register values.
void gte_postfx_projection_note_words(uint32_t h, int32_t ofx, int32_t ofy);

// The dome probe's table: a free entry has no hits.
struct DomeProbe {
    int on = 0;
    int32_t threshold = 4000;
    struct Site {
        uint32_t ra, hits;
        int32_t max_sz;
    } sites[kDomeProbeSites] = {};
};
extern DomeProbe g_dome_probe;
inline bool layer_dome_probe_on() { return g_dome_probe.on != 0; }

// After the SXY push, outside the sandbox: the precision layer's records.
void layer_after_push(const GTEState* s, const ProjectionVertex* pv, int32_t sx2, int32_t sy2);

}  // namespace PSXMorvek::GTE::detail
