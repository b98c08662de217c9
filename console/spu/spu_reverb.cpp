// The reverb unit at 22,050 Hz: reflections, four combs and two all-pass
// stages over a work area at the top of sound RAM. Every work-area read and
// write takes the IRQ test; with write enable clear the reads still happen.
#include "psx_le.h"
#include "spu_internal.h"

namespace {

enum : uint32_t {
    R_APF_OFF1 = 0x1C0 / 2,
    R_APF_OFF2 = 0x1C2 / 2,
    R_REFL1 = 0x1C4 / 2,
    R_COMB1 = 0x1C6 / 2,  // 1-4 consecutive
    R_REFL2 = 0x1CE / 2,
    R_APF_VOL1 = 0x1D0 / 2,
    R_APF_VOL2 = 0x1D2 / 2,
    R_SAME_L = 0x1D4 / 2,
    R_COMB1_L = 0x1D8 / 2,
    R_COMB2_L = 0x1DC / 2,
    R_SAME_SRC_L = 0x1E0 / 2,
    R_CROSS_L = 0x1E4 / 2,
    R_COMB3_L = 0x1E8 / 2,
    R_COMB4_L = 0x1EC / 2,
    R_CROSS_SRC_L = 0x1F0 / 2,
    R_APF1_L = 0x1F4 / 2,
    R_APF2_L = 0x1F8 / 2,
    R_IN_VOL_L = 0x1FC / 2,
};

struct Work {
    uint32_t base, size;
    bool irq;  // the IRQ test can match (control bits 15 and 6)
};

inline uint16_t reg(uint32_t r) { return g_spu.c.regs[r]; }
inline int32_t vol(uint32_t r) { return (int16_t)g_spu.c.regs[r]; }
// (x * y) >> 15 with 32-bit operands that may overflow in 32 bits.
inline int32_t mul(int32_t x, int32_t y) { return (int32_t)(((int64_t)x * y) >> 15); }

inline uint32_t addr(const Work& w, uint32_t r, int32_t d) {
    const int64_t size = w.size;
    int64_t x = (int64_t)reg(r) * 8 + g_spu.c.rev_cur + d - w.base;
    // Within one size of the area (the usual case) one step wraps it.
    if (x < 0) x += size;
    else if (x >= size) x -= size;
    if (x < 0 || x >= size) {
        x = ((int64_t)reg(r) * 8 + g_spu.c.rev_cur + d - w.base) % size;
        if (x < 0) x += size;
    }
    return (uint32_t)(w.base + x) & 0x7FFFEu;
}

inline int32_t rd(const Work& w, uint32_t r, int32_t d = 0) {
    const uint32_t a = addr(w, r, d);
    if (w.irq) spu_irq_check(a, 2);
    return (int16_t)psx_le16(g_spu.ram + a);
}

inline void wr(const Work& w, uint32_t r, int32_t v) {
    const uint32_t a = addr(w, r, 0);
    if (w.irq) spu_irq_check(a, 2);
    psx_put_le16(g_spu.ram + a, (uint16_t)spu_clamp16(v));
}

}  // namespace

void spu_reverb_step(int32_t in_l, int32_t in_r, bool we) {
    SpuCore& c = g_spu.c;
    Work w;
    w.base = (uint32_t)reg(SPU_R_REV_BASE) * 8;
    w.size = PSX_SPU_RAM_BYTES - w.base;
    w.irq = (reg(SPU_R_CTRL) & (SPU_CTRL_ENABLE | SPU_CTRL_IRQ)) == (SPU_CTRL_ENABLE | SPU_CTRL_IRQ);
    const int32_t refl1 = vol(R_REFL1), refl2 = vol(R_REFL2);
    const int32_t in_vl = we ? mul(vol(R_IN_VOL_L), in_l) : 0;
    const int32_t in_vr = we ? mul(vol(R_IN_VOL_L + 1), in_r) : 0;

    // Reflections: same side, then cross; each reads its previous sample and its source.
    {
        int32_t a = rd(w, R_SAME_L, -2), src = rd(w, R_SAME_SRC_L);
        if (we) wr(w, R_SAME_L, a + mul(refl1, mul(src, refl2) + in_vl - a));
        a = rd(w, R_SAME_L + 1, -2);
        src = rd(w, R_SAME_SRC_L + 1);
        if (we) wr(w, R_SAME_L + 1, a + mul(refl1, mul(src, refl2) + in_vr - a));
        a = rd(w, R_CROSS_L, -2);
        src = rd(w, R_CROSS_SRC_L + 1);
        if (we) wr(w, R_CROSS_L, a + mul(refl1, in_vl + mul(src, refl2) - a));
        a = rd(w, R_CROSS_L + 1, -2);
        src = rd(w, R_CROSS_SRC_L);
        if (we) wr(w, R_CROSS_L + 1, a + mul(refl1, in_vr + mul(src, refl2) - a));
    }

    const uint32_t comb_l[4] = {R_COMB1_L, R_COMB2_L, R_COMB3_L, R_COMB4_L};
    int32_t cl = 0, cr = 0;
    for (int k = 0; k < 4; ++k) cl += mul(vol(R_COMB1 + k), rd(w, comb_l[k]));
    for (int k = 0; k < 4; ++k) cr += mul(vol(R_COMB1 + k), rd(w, comb_l[k] + 1));

    const int32_t apf1 = vol(R_APF_VOL1), apf2 = vol(R_APF_VOL2);
    const int32_t d1 = -(int32_t)reg(R_APF_OFF1) * 8, d2 = -(int32_t)reg(R_APF_OFF2) * 8;

    const int32_t nl = cl - mul(apf1, rd(w, R_APF1_L, d1));
    int32_t pl = mul(apf1, spu_clamp16(nl));
    if (we) wr(w, R_APF1_L, nl);
    pl += rd(w, R_APF1_L, d1);
    const int32_t nr = cr - mul(apf1, rd(w, R_APF1_L + 1, d1));
    if (we) wr(w, R_APF1_L + 1, nr);
    int32_t sr = rd(w, R_APF1_L + 1, d1) + mul(apf1, spu_clamp16(nr));

    pl -= mul(apf2, rd(w, R_APF2_L, d2));
    int32_t ul = mul(apf2, spu_clamp16(pl));
    if (we) wr(w, R_APF2_L, pl);
    ul += rd(w, R_APF2_L, d2);
    sr -= mul(apf2, rd(w, R_APF2_L + 1, d2));
    if (we) wr(w, R_APF2_L + 1, sr);
    const int32_t yr = rd(w, R_APF2_L + 1, d2) + mul(apf2, spu_clamp16(sr));

    c.rev_out_l = mul(spu_clamp16(ul), vol(SPU_R_REV_OUT_L));
    c.rev_out_r = mul(spu_clamp16(yr), vol(SPU_R_REV_OUT_R));
    const uint32_t next = (c.rev_cur + 2) & 0x7FFFEu;
    c.rev_cur = next < w.base ? w.base : next;
}
