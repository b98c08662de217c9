// GTE register file: canonical words in CPUState, the decoded GTEState, and
// the register moves with their side effects.
#include <cstring>

#include "gte_internal.h"

using namespace PSXMorvek::GTE;
using namespace PSXMorvek::GTE::detail;

namespace PSXMorvek::GTE {

uint32_t gte_orgb(int16_t ir1, int16_t ir2, int16_t ir3) { return orgb_of(ir1, ir2, ir3); }

// Counts the leading bits equal to the sign bit. A negative input is inverted first so its leading
// ones become zeros: 0xFFFF0000 becomes 0x0000FFFF and gives 16. Zero and 0xFFFFFFFF both reduce
// to 0 and return 32, tested apart because __builtin_clz is undefined for 0.
uint32_t gte_lzcr(uint32_t lzcs) {
    const uint32_t x = (lzcs & 0x80000000u) ? ~lzcs : lzcs;
    return x == 0 ? 32u : static_cast<uint32_t>(__builtin_clz(x));
}

namespace {

inline uint32_t orgb_from_words(const uint32_t* d) {
    return gte_orgb(static_cast<int16_t>(d[9]), static_cast<int16_t>(d[10]), static_cast<int16_t>(d[11]));
}

// Control registers that hold one sign-extended 16-bit value: the ninth element of each matrix (4,
// 12, 20), then H, DQA, ZSF3 and ZSF4. Keep this list in step with gte_cfc2 and
// gte_cpu_canonicalize_backing, which apply the same rule register by register.
inline bool ctrl_sign_extended(uint32_t n) {
    return n == 4 || n == 12 || n == 20 || n == 26 || n == 27 || n == 29 || n == 30;
}

// Bits 0-11 and bit 31 are not copied from the write; GTE_FLAG_ERROR is worked out from whether
// the value has a bit of GTE_FLAG_ERROR_MASK set.
inline uint32_t flag_from_write(uint32_t value) {
    uint32_t f = value & 0x7FFFF000u;
    if (value & GTE_FLAG_ERROR_MASK) f |= GTE_FLAG_ERROR;
    return f;
}

inline void report_sxy_write(uint32_t n, uint32_t value) {
    if (!sandbox_on() && g_gte_precision.pgxp_gte_reg_written) g_gte_precision.pgxp_gte_reg_written(n, value);
}

}  // namespace

void gte_load_state(GTEState* s, const CPUState* cpu) { load_groups<kGroupAll>(s, cpu); }

void gte_store_state(CPUState* cpu, const GTEState* s) { store_groups<kGroupAll>(cpu, s); }

// --- Decoded-state moves (same rules, for code holding a GTEState) ----------

void gte_mtc2(GTEState* s, uint32_t n, uint32_t v) {
    // ORGB (29) and LZCR (31) take no writes here, since gte_mfc2 derives both from other fields;
    // larger numbers fall out by the same test.
    if (n > 30 || n == 29) return;
    switch (n) {
        case 0:
        case 2:
        case 4:
            // The register number halves to the vector index, with x in the low half-word and y in
            // the high one: 0xFFFF0010 to register 2 sets V[1].x to 16 and V[1].y to -1.
            s->V[n / 2].x = static_cast<int16_t>(v);
            s->V[n / 2].y = static_cast<int16_t>(v >> 16);
            break;
        case 1:
        case 3:
        case 5: s->V[n / 2].z = static_cast<int16_t>(v); break;
        case 6: s->RGBC = v; break;
        case 7: s->OTZ = static_cast<uint16_t>(v); break;
        case 8:
        case 9:
        case 10:
        case 11: s->IR[n - 8] = static_cast<int16_t>(v); break;
        case 12:
        case 13:
            s->SXY[n - 12] = v;
            report_sxy_write(n, v);
            break;
        case 14:
            // SXY[3] is the mirror of the newest entry, so both a write to 14 and a push through
            // 15 set it with SXY[2].
            s->SXY[2] = v;
            s->SXY[3] = v;
            report_sxy_write(14, v);
            break;
        case 15:
            // A write to 15 pushes the screen FIFO. The moves go oldest first, since the reverse
            // order would overwrite entries before they were copied: (a, b, c) with d pushed
            // becomes (b, c, d).
            s->SXY[0] = s->SXY[1];
            s->SXY[1] = s->SXY[2];
            s->SXY[2] = v;
            s->SXY[3] = v;
            report_sxy_write(15, v);
            break;
        case 16:
        case 17:
        case 18:
        case 19: s->SZ[n - 16] = static_cast<uint16_t>(v); break;
        case 20:
        case 21:
        case 22: s->RGB[n - 20] = v; break;
        case 23: s->RES1 = v; break;
        case 24:
        case 25:
        case 26:
        case 27: s->MAC[n - 24] = static_cast<int32_t>(v); break;
        case 28:
            // Each 5-bit colour field is scaled by 128 into IR1 to IR3, so 0x1F becomes 0xF80. The
            // written word itself is not kept: reads of 28 and 29 pack the colour again from IR.
            s->IR[1] = static_cast<int16_t>((v & 0x1F) << 7);
            s->IR[2] = static_cast<int16_t>(((v >> 5) & 0x1F) << 7);
            s->IR[3] = static_cast<int16_t>(((v >> 10) & 0x1F) << 7);
            break;
        case 30:
            s->LZCS = v;
            s->LZCR = gte_lzcr(v);
            break;
        default: break;
    }
}

uint32_t gte_mfc2(const GTEState* s, uint32_t n) {
    switch (n) {
        case 0:
        case 2:
        case 4: return pair(s->V[n / 2].x, s->V[n / 2].y);
        case 1:
        case 3:
        case 5: return sext16(static_cast<uint16_t>(s->V[n / 2].z));
        case 6: return s->RGBC;
        case 7: return s->OTZ;
        case 8:
        case 9:
        case 10:
        case 11: return sext16(static_cast<uint16_t>(s->IR[n - 8]));
        case 12:
        case 13:
        case 14: return s->SXY[n - 12];
        case 15: return s->SXY[2];
        case 16:
        case 17:
        case 18:
        case 19: return s->SZ[n - 16];
        case 20:
        case 21:
        case 22: return s->RGB[n - 20];
        case 23: return s->RES1;
        case 24:
        case 25:
        case 26:
        case 27: return static_cast<uint32_t>(s->MAC[n - 24]);
        case 28:
        case 29: return gte_orgb(s->IR[1], s->IR[2], s->IR[3]);
        case 30: return s->LZCS;
        case 31: return gte_lzcr(s->LZCS);
        default: return 0;
    }
}

void gte_ctc2(GTEState* s, uint32_t n, uint32_t v) {
    if (n > 31) return;
    auto set_pair = [v](int16_t m[3][3], uint32_t k) {
        int16_t* e = &m[0][0];
        // Word k covers elements 2k and 2k+1 of the nine taken in row order, so word 1 holds
        // m[0][2] and m[1][0]. Word 4 has the ninth element alone and its upper half is dropped.
        // The walk from m[0][0] relies on the rows being contiguous.
        if (k < 4) {
            e[2 * k] = static_cast<int16_t>(v);
            e[2 * k + 1] = static_cast<int16_t>(v >> 16);
        } else {
            e[8] = static_cast<int16_t>(v);
        }
    };
    switch (n) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4: set_pair(s->RT, n); break;
        case 5:
        case 6:
        case 7: s->TR[n - 5] = static_cast<int32_t>(v); break;
        case 8:
        case 9:
        case 10:
        case 11:
        case 12: set_pair(s->LLM, n - 8); break;
        case 13:
        case 14:
        case 15: s->BK[n - 13] = static_cast<int32_t>(v); break;
        case 16:
        case 17:
        case 18:
        case 19:
        case 20: set_pair(s->LCM, n - 16); break;
        case 21:
        case 22:
        case 23: s->FC[n - 21] = static_cast<int32_t>(v); break;
        case 24: s->OFX = static_cast<int32_t>(v); break;
        case 25: s->OFY = static_cast<int32_t>(v); break;
        case 26: s->H = static_cast<uint16_t>(v); break;
        case 27: s->DQA = static_cast<int16_t>(v); break;
        case 28: s->DQB = static_cast<int32_t>(v); break;
        case 29: s->ZSF3 = static_cast<int16_t>(v); break;
        case 30: s->ZSF4 = static_cast<int16_t>(v); break;
        case 31: s->FLAG = flag_from_write(v); break;
        default: break;
    }
}

uint32_t gte_cfc2(const GTEState* s, uint32_t n) {
    auto get_pair = [](const int16_t m[3][3], uint32_t k) -> uint32_t {
        const int16_t* e = &m[0][0];
        return k < 4 ? pair(e[2 * k], e[2 * k + 1]) : sext16(static_cast<uint16_t>(e[8]));
    };
    switch (n) {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4: return get_pair(s->RT, n);
        case 5:
        case 6:
        case 7: return static_cast<uint32_t>(s->TR[n - 5]);
        case 8:
        case 9:
        case 10:
        case 11:
        case 12: return get_pair(s->LLM, n - 8);
        case 13:
        case 14:
        case 15: return static_cast<uint32_t>(s->BK[n - 13]);
        case 16:
        case 17:
        case 18:
        case 19:
        case 20: return get_pair(s->LCM, n - 16);
        case 21:
        case 22:
        case 23: return static_cast<uint32_t>(s->FC[n - 21]);
        case 24: return static_cast<uint32_t>(s->OFX);
        case 25: return static_cast<uint32_t>(s->OFY);
        // H is stored unsigned but read back sign-extended: 0x8000 reads as 0xFFFF8000.
        // gte_read_ctrl does the same through ctrl_sign_extended.
        case 26: return sext16(s->H);
        case 27: return sext16(static_cast<uint16_t>(s->DQA));
        case 28: return static_cast<uint32_t>(s->DQB);
        case 29: return sext16(static_cast<uint16_t>(s->ZSF3));
        case 30: return sext16(static_cast<uint16_t>(s->ZSF4));
        case 31: return s->FLAG;
        default: return 0;
    }
}

}  // namespace PSXMorvek::GTE

// --- Word moves (translated code and the interpreter) -----------------------

void gte_cpu_canonicalize_backing(CPUState* cpu) {
    uint32_t* d = cpu->gte_data;
    uint32_t* c = cpu->gte_ctrl;
    // Brings each narrow or derived word to the form gte_read_data and gte_read_ctrl return, so a
    // second pass changes nothing. Mirrors and derived registers (15, 28, 29, 31) are rebuilt from
    // their sources, which overwrites whatever was stored in them.
    d[1] = sext16(d[1]);
    d[3] = sext16(d[3]);
    d[5] = sext16(d[5]);
    for (int i = 8; i <= 11; ++i) d[i] = sext16(d[i]);
    d[7] = zext16(d[7]);
    for (int i = 16; i <= 19; ++i) d[i] = zext16(d[i]);
    d[15] = d[14];
    d[28] = d[29] = orgb_from_words(d);
    d[31] = gte_lzcr(d[30]);
    c[4] = sext16(c[4]);
    c[12] = sext16(c[12]);
    c[20] = sext16(c[20]);
    c[26] = sext16(c[26]);
    c[27] = sext16(c[27]);
    c[29] = sext16(c[29]);
    c[30] = sext16(c[30]);
}

void gte_canonicalize_cpu_state(CPUState* cpu) {
    gte_cpu_canonicalize_backing(cpu);
    // Register writes call the backing form directly, so this invalidation belongs to whole-state
    // canonicalization and is not triggered per write.
    if (g_gte_precision.precision_timeline_invalidate) g_gte_precision.precision_timeline_invalidate();
}

uint32_t gte_read_data(CPUState* cpu, uint8_t n) {
    const uint32_t* d = cpu->gte_data;
    switch (n) {
        case 1:
        case 3:
        case 5:
        case 8:
        case 9:
        case 10:
        case 11: return sext16(d[n]);
        case 7:
        case 16:
        case 17:
        case 18:
        case 19: return zext16(d[n]);
        // Derived registers are computed from their sources on each read, so the answer does not
        // depend on the backing having been canonicalized.
        case 15: return d[14];
        case 28:
        case 29: return orgb_from_words(d);
        case 31: return gte_lzcr(d[30]);
        default: return n > 31 ? 0 : d[n];
    }
}

uint32_t gte_read_ctrl(CPUState* cpu, uint8_t n) {
    if (n > 31) return 0;
    const uint32_t w = cpu->gte_ctrl[n];
    return ctrl_sign_extended(n) ? sext16(w) : w;
}

void gte_write_data(CPUState* cpu, uint8_t n, uint32_t v) {
    if (n > 31) return;
    // Puts the whole file in canonical form first; after that each case has to maintain just the
    // written word and the words derived from it.
    gte_cpu_canonicalize_backing(cpu);
    uint32_t* d = cpu->gte_data;
    switch (n) {
        case 1:
        case 3:
        case 5:
        case 8: d[n] = sext16(v); break;
        case 9:
        case 10:
        case 11:
            d[n] = sext16(v);
            // ORGB depends on IR1 to IR3, so it is repacked after the new word is in place. IR0
            // (8) does not enter it and needs no refresh.
            d[28] = d[29] = orgb_from_words(d);
            break;
        case 7:
        case 16:
        case 17:
        case 18:
        case 19: d[n] = zext16(v); break;
        case 12:
        case 13:
            d[n] = v;
            report_sxy_write(n, v);
            break;
        case 14:
            d[14] = d[15] = v;
            report_sxy_write(14, v);
            break;
        case 15:
            d[12] = d[13];
            d[13] = d[14];
            d[14] = d[15] = v;
            report_sxy_write(15, v);
            break;
        case 28:
            d[9] = (v & 0x1F) << 7;
            d[10] = ((v >> 5) & 0x1F) << 7;
            d[11] = ((v >> 10) & 0x1F) << 7;
            // The fields are at most 0xF80, hence already sign-extended, and the low 15 bits of v
            // are the packed colour those three IR values stand for.
            d[28] = d[29] = v & 0x7FFF;
            break;
        // Writes to 29 and 31 ignore v and just refresh the derived word from its source.
        case 29: d[28] = d[29] = orgb_from_words(d); break;
        case 30:
            d[30] = v;
            d[31] = gte_lzcr(v);
            break;
        case 31: d[31] = gte_lzcr(d[30]); break;
        default: d[n] = v; break;
    }
}

void gte_write_ctrl(CPUState* cpu, uint8_t n, uint32_t v) {
    if (n > 31) return;
    gte_cpu_canonicalize_backing(cpu);
    if (n == 31) cpu->gte_ctrl[31] = flag_from_write(v);
    else cpu->gte_ctrl[n] = ctrl_sign_extended(n) ? sext16(v) : v;
}
