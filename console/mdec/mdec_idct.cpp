// MDEC arithmetic: the two-pass integer IDCT and the YCrCb-to-RGB conversion.
// The vector forms are exact integer re-arrangements of the reference forms;
// start-up checks both against each other.
#include <cstring>

#include "mdec/mdec_internal.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
// Left undefined on other hosts, where the `#if MDEC_HAVE_SSE2` tests below then read it as 0 and
// pick the scalar bodies of the same names.
#define MDEC_HAVE_SSE2 1
#endif

namespace {

// Keeps the low nine bits and sign-extends them, so values wrap before clamp_s8 sees them: 300
// becomes 300 - 512 = -212 and then clamps to -128, not 127. The left shift is done unsigned so
// that it cannot overflow a signed int.
inline int sext9(int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) << 23) >> 23; }
inline int clamp_s8(int v) { return v < -128 ? -128 : (v > 127 ? 127 : v); }

}  // namespace

// The first pass multiplies each row n of blk by each row m of the table and stores the result at
// v[m][n], transposed; the second does the same to the rows of v. All of blk is consumed before
// the second pass writes to it, which is what makes the in-place use work. The 64-bit sums hold
// for any table contents, unlike the 32-bit ones in the fast forms.
void idct_block_reference(int16_t* blk, const int16_t* t) {
    int16_t v[64];
    for (int m = 0; m < 8; ++m) {
        for (int n = 0; n < 8; ++n) {
            int64_t sum = 0;
            for (int j = 0; j < 8; ++j) sum += int64_t(blk[n * 8 + j]) * t[m * 8 + j];
            // Adding half the divisor first rounds to nearest with halves going up: 16384 gives 1,
            // -16384 gives 0 and -16385 gives -1.
            int64_t q = (sum + 16384) >> 15;  // floor division by 32768
            // Wraps to 16 bits instead of saturating, so 32768 becomes -32768; the fast forms have
            // to reproduce this.
            v[m * 8 + n] = static_cast<int16_t>(static_cast<uint16_t>(q));
        }
    }
    for (int m = 0; m < 8; ++m) {
        for (int k = 0; k < 8; ++k) {
            int64_t sum = 0;
            for (int n = 0; n < 8; ++n) sum += int64_t(v[m * 8 + n]) * t[k * 8 + n];
            int32_t o = static_cast<int32_t>((sum + 16384) >> 15);
            blk[m * 8 + k] = static_cast<int16_t>(clamp_s8(sext9(o)));
        }
    }
}

// Valid only when blk[1] to blk[63] are zero, since they are never read. Then only column 0 of the
// first pass can be nonzero, and each output is a product of two rounded steps. With dc = 800 and
// both table entries 4000, the first step gives 3216384 >> 15 = 98 and the second 408384 >> 15 =
// 12. One product of two 16-bit values is at most 2^30, so 32 bits suffice.
void idct_block_dc_only(int16_t* blk, const int16_t* t) {
    int32_t dc = blk[0];
    int16_t col[8];
    for (int m = 0; m < 8; ++m) {
        int32_t q = (dc * t[m * 8] + 16384) >> 15;
        col[m] = static_cast<int16_t>(static_cast<uint16_t>(q));
    }
    for (int m = 0; m < 8; ++m) {
        int32_t vm = col[m];
        for (int k = 0; k < 8; ++k) {
            int32_t o = (vm * t[k * 8] + 16384) >> 15;
            blk[m * 8 + k] = static_cast<int16_t>(clamp_s8(sext9(o)));
        }
    }
}

#if MDEC_HAVE_SSE2

// Sums are kept in 32-bit lanes, so exactness depends on the table range: with entries in
// -4096..4095, eight products reach at most 8 * 32768 * 4096 = 2^30, and the rounding term still
// fits. A table with larger entries could overflow where the reference does not.
void idct_block_sse2(int16_t* blk, const int16_t* t) {
    // Tt[j][m] = T[m][j]; pairs of Tt rows interleaved so that one madd yields
    // Tt[2p][m]*a + Tt[2p+1][m]*b for four m at once.
    alignas(16) int16_t tt[64];
    for (int m = 0; m < 8; ++m)
        for (int j = 0; j < 8; ++j) tt[j * 8 + m] = t[m * 8 + j];
    __m128i pair_lo[4], pair_hi[4];
    for (int p = 0; p < 4; ++p) {
        __m128i r0 = _mm_load_si128(reinterpret_cast<const __m128i*>(tt + (2 * p) * 8));
        __m128i r1 = _mm_load_si128(reinterpret_cast<const __m128i*>(tt + (2 * p + 1) * 8));
        pair_lo[p] = _mm_unpacklo_epi16(r0, r1);
        pair_hi[p] = _mm_unpackhi_epi16(r0, r1);
    }
    const __m128i round = _mm_set1_epi32(16384);
    const __m128i zero = _mm_setzero_si128();

    // First pass, produced transposed: VT[n][m] = V[m][n] = sum_j C[n][j] * Tt[j][m].
    alignas(16) int16_t vt[64];
    for (int n = 0; n < 8; ++n) {
        __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blk + n * 8));
        // A mask of 0xFFFF means all eight coefficients are zero. The full sum would give 16384 >>
        // 15 = 0 in every lane, so the shortcut changes nothing.
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(row, zero)) == 0xFFFF) {
            _mm_store_si128(reinterpret_cast<__m128i*>(vt + n * 8), zero);
            continue;
        }
        __m128i acc_lo = round, acc_hi = round;
        for (int p = 0; p < 4; ++p) {
            // Packs two coefficients into one lane, the even one in the low half to match the
            // interleaving of pair_lo and pair_hi. Going through uint16_t stops a negative low
            // value from spilling its sign into the high half: -1 and 2 pack to 0x0002FFFF.
            uint32_t pr = uint32_t(uint16_t(blk[n * 8 + 2 * p])) | (uint32_t(uint16_t(blk[n * 8 + 2 * p + 1])) << 16);
            __m128i b = _mm_set1_epi32(static_cast<int32_t>(pr));
            acc_lo = _mm_add_epi32(acc_lo, _mm_madd_epi16(pair_lo[p], b));
            acc_hi = _mm_add_epi32(acc_hi, _mm_madd_epi16(pair_hi[p], b));
        }
        // The shift pair by 16 wraps each lane to 16 bits like the reference's cast. Without it
        // the pack below would saturate 32768 to 32767 instead of giving -32768.
        acc_lo = _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(acc_lo, 15), 16), 16);
        acc_hi = _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(acc_hi, 15), 16), 16);
        _mm_store_si128(reinterpret_cast<__m128i*>(vt + n * 8), _mm_packs_epi32(acc_lo, acc_hi));
    }

    // Second pass: O[m][k] = sum_n V[m][n] * Tt[n][k].
    const __m128i lo_clamp = _mm_set1_epi16(-128), hi_clamp = _mm_set1_epi16(127);
    for (int m = 0; m < 8; ++m) {
        int16_t vm[8];
        int any = 0;
        for (int n = 0; n < 8; ++n) {
            // vt is transposed, so row m of V is gathered down a column.
            vm[n] = vt[n * 8 + m];
            any |= vm[n];
        }
        if (!any) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(blk + m * 8), zero);
            continue;
        }
        __m128i acc_lo = round, acc_hi = round;
        for (int p = 0; p < 4; ++p) {
            uint32_t pr = uint32_t(uint16_t(vm[2 * p])) | (uint32_t(uint16_t(vm[2 * p + 1])) << 16);
            __m128i b = _mm_set1_epi32(static_cast<int32_t>(pr));
            acc_lo = _mm_add_epi32(acc_lo, _mm_madd_epi16(pair_lo[p], b));
            acc_hi = _mm_add_epi32(acc_hi, _mm_madd_epi16(pair_hi[p], b));
        }
        // The shift pair by 23 is sext9 on each lane. It has to come before the pack and the
        // clamp, because wrapping and then clamping differs from clamping alone.
        acc_lo = _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(acc_lo, 15), 23), 23);
        acc_hi = _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(acc_hi, 15), 23), 23);
        __m128i o = _mm_packs_epi32(acc_lo, acc_hi);
        o = _mm_min_epi16(_mm_max_epi16(o, lo_clamp), hi_clamp);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(blk + m * 8), o);
    }
}

#else

// Hosts without SSE2 run the same sums in plain 32-bit integers.
void idct_block_sse2(int16_t* blk, const int16_t* t) {
    int16_t v[64];
    for (int m = 0; m < 8; ++m)
        for (int n = 0; n < 8; ++n) {
            // Starting from 16384 builds the rounding term into the sum. The table range needed by
            // the vector form applies here as well.
            int32_t sum = 16384;
            for (int j = 0; j < 8; ++j) sum += int32_t(blk[n * 8 + j]) * t[m * 8 + j];
            v[m * 8 + n] = static_cast<int16_t>(static_cast<uint16_t>(sum >> 15));
        }
    for (int m = 0; m < 8; ++m)
        for (int k = 0; k < 8; ++k) {
            int32_t sum = 16384;
            for (int n = 0; n < 8; ++n) sum += int32_t(v[m * 8 + n]) * t[k * 8 + n];
            blk[m * 8 + k] = static_cast<int16_t>(clamp_s8(sext9(sum >> 15)));
        }
}

#endif

// ORing the 63 coefficients after the first gives zero exactly when all are zero, which is the
// precondition of idct_block_dc_only. An all-zero block also goes that way and yields zeros.
void idct_block_fast(int16_t* blk, const int16_t* scale) {
    int any_ac = 0;
    for (int i = 1; i < 64; ++i) any_ac |= blk[i];
    if (any_ac) idct_block_sse2(blk, scale);
    else idct_block_dc_only(blk, scale);
}

// Coefficients are in 1/256 units. For y = 0, cr = 100, cb = 0 the sums are r = 140, g = -71 and b
// = 0; after the clamp and the +128 offset the bytes are 255, 57 and 128.
void emit_rgb_pixel(int y, int cr, int cb, bool is_signed, uint8_t* out3) {
    int r = y + ((cr * 359 + 128) >> 8);
    // Each product is rounded down to a multiple of 32 or 8 before the two are added: -88 becomes
    // -96 and -183 becomes -184. Masking the sum instead would give other results.
    int g = y + ((((cb * -88) & ~31) + ((cr * -183) & ~7) + 128) >> 8);
    int b = y + ((cb * 454 + 128) >> 8);
    // Flipping the top bit undoes the +128 offset and leaves a two's-complement byte: -1 becomes
    // 127, then 0xFF.
    const uint8_t x = is_signed ? 0x80 : 0x00;
    out3[0] = static_cast<uint8_t>((clamp_s8(sext9(r)) + 128) ^ x);
    out3[1] = static_cast<uint8_t>((clamp_s8(sext9(g)) + 128) ^ x);
    out3[2] = static_cast<uint8_t>((clamp_s8(sext9(b)) + 128) ^ x);
}

#if MDEC_HAVE_SSE2

namespace {

// Eight channel values (two int32 vectors) to eight unsigned bytes.
inline __m128i finish_channel(__m128i lo, __m128i hi) {
    lo = _mm_srai_epi32(_mm_slli_epi32(lo, 23), 23);
    hi = _mm_srai_epi32(_mm_slli_epi32(hi, 23), 23);
    __m128i v = _mm_packs_epi32(lo, hi);
    v = _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi16(-128)), _mm_set1_epi16(127));
    // The results are still 16-bit lanes, now in 0..255, so the caller's unsigned pack narrows
    // them without saturating.
    return _mm_add_epi16(v, _mm_set1_epi16(128));
}

// Doubling each sample puts a copy in the upper half of its lane, and the arithmetic shift brings
// it down sign-extended.
inline __m128i sext_lo(__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); }
inline __m128i sext_hi(__m128i v) { return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16); }

}  // namespace

// Reads eight samples from each plane, with no alignment needed, and writes exactly 24 bytes. Each
// pixel must equal what emit_rgb_pixel gives for the same samples.
void mdec_encode_row24_sse2(const int16_t* y8, const int16_t* cr8, const int16_t* cb8, bool is_signed, uint8_t* out24) {
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y8));
    const __m128i cr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cr8));
    const __m128i cb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cb8));
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i zero = _mm_setzero_si128();
    // madd of (x, 1) pairs with (c, 128) pairs: x * c + 128 in each lane.
    const __m128i k_r = _mm_set1_epi32((128 << 16) | 359);
    const __m128i k_b = _mm_set1_epi32((128 << 16) | 454);
    // The cast keeps the upper half of the lane zero.
    const __m128i k_gb = _mm_set1_epi32(static_cast<uint16_t>(-88));
    const __m128i k_gr = _mm_set1_epi32(static_cast<uint16_t>(-183));
    const __m128i m31 = _mm_set1_epi32(~31), m7 = _mm_set1_epi32(~7), r128 = _mm_set1_epi32(128);

    __m128i ylo = sext_lo(y), yhi = sext_hi(y);
    __m128i r_lo = _mm_add_epi32(ylo, _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(cr, ones), k_r), 8));
    __m128i r_hi = _mm_add_epi32(yhi, _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(cr, ones), k_r), 8));
    __m128i b_lo = _mm_add_epi32(ylo, _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(cb, ones), k_b), 8));
    __m128i b_hi = _mm_add_epi32(yhi, _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(cb, ones), k_b), 8));
    // Green pairs its samples with zero, not one, because the masks must act on the bare products;
    // the 128 is added only after them.
    __m128i g_lo = _mm_add_epi32(_mm_and_si128(_mm_madd_epi16(_mm_unpacklo_epi16(cb, zero), k_gb), m31),
                                 _mm_and_si128(_mm_madd_epi16(_mm_unpacklo_epi16(cr, zero), k_gr), m7));
    __m128i g_hi = _mm_add_epi32(_mm_and_si128(_mm_madd_epi16(_mm_unpackhi_epi16(cb, zero), k_gb), m31),
                                 _mm_and_si128(_mm_madd_epi16(_mm_unpackhi_epi16(cr, zero), k_gr), m7));
    g_lo = _mm_add_epi32(ylo, _mm_srai_epi32(_mm_add_epi32(g_lo, r128), 8));
    g_hi = _mm_add_epi32(yhi, _mm_srai_epi32(_mm_add_epi32(g_hi, r128), 8));

    __m128i rgb_r = finish_channel(r_lo, r_hi);
    __m128i rgb_g = finish_channel(g_lo, g_hi);
    __m128i rgb_b = finish_channel(b_lo, b_hi);
    __m128i rg = _mm_packus_epi16(rgb_r, rgb_g);  // r0..r7 g0..g7
    __m128i bb = _mm_packus_epi16(rgb_b, rgb_b);
    if (is_signed) {
        const __m128i x = _mm_set1_epi8(static_cast<char>(0x80));
        rg = _mm_xor_si128(rg, x);
        bb = _mm_xor_si128(bb, x);
    }
    alignas(16) uint8_t a[16], c[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(a), rg);
    _mm_store_si128(reinterpret_cast<__m128i*>(c), bb);
    // The second register holds blue twice, so only its first eight bytes are used.
    for (int i = 0; i < 8; ++i) {
        out24[i * 3 + 0] = a[i];
        out24[i * 3 + 1] = a[8 + i];
        out24[i * 3 + 2] = c[i];
    }
}

#else

void mdec_encode_row24_sse2(const int16_t* y8, const int16_t* cr8, const int16_t* cb8, bool is_signed, uint8_t* out24) {
    for (int i = 0; i < 8; ++i) emit_rgb_pixel(y8[i], cr8[i], cb8[i], is_signed, out24 + i * 3);
}

#endif

#undef MDEC_HAVE_SSE2
