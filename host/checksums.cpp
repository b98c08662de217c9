/*
 * Computes CRC-32, SHA-256 and SHA-1 over memory, and SHA-256 over files, the running executable
 * and the PSX_ environment settings. CRC-32 and SHA-256 choose a faster form at run time where the
 * processor has one, and portable code gives the same result elsewhere. A SHA-256 goes through
 * init, updates of any size and final; update passes whole blocks to one dispatcher and keeps the
 * rest in the context. File hashing streams chunks through the same context. The hex digests of
 * the executable and the input route are kept once computed, while the configuration digest is
 * computed anew for each call.
 */
#include "psx_host_hash.h"
#include "psx_host_open.h"
#include "psx_host_options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "psx_le.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

extern char** environ;

namespace {

// ---- CRC-32 -----------------------------------------------------------------

uint32_t s_crc_tables[16][256];
volatile bool s_crc_byte_done = false;
volatile bool s_crc_slice_done = false;

// Table 0 holds the effect of one byte on the register. Table t holds the effect of a byte
// followed by t zero bytes, which lets the update loops look up many bytes independently and XOR
// the results.
void crc_tables_build() {
    if (!s_crc_byte_done) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            // Eight shifts, low bit first. For i = 0x80 seven shifts bring the bit to the bottom
            // and the eighth replaces it by the polynomial, so entry 0x80 is 0xEDB88320.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            s_crc_tables[0][i] = c;
        }
        s_crc_byte_done = true;
    }
    // Each further table is derived from the one before it and from table 0, so table 0 has to be
    // complete first.
    if (!s_crc_slice_done) {
        for (int t = 1; t < 16; ++t)
            for (uint32_t i = 0; i < 256; ++i) {
                uint32_t prev = s_crc_tables[t - 1][i];
                s_crc_tables[t][i] = (prev >> 8) ^ s_crc_tables[0][prev & 0xFF];
            }
        s_crc_slice_done = true;
    }
}

#if defined(__x86_64__) || defined(__i386__)
// Carry-less multiply folding (four lanes of 16 bytes, then one, then the
// Barrett reduction) over whole 16-byte blocks of at least 64 bytes; the
// same register form in and out as the tables.
inline __m128i load16(const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); }

// Moves the 128-bit remainder forward over the data: each half of it is multiplied by its own
// constant, and both products are XORed into the block that lies there.
__attribute__((target("pclmul,sse4.1"))) inline __m128i fold16(__m128i a, __m128i k, __m128i next) {
    const __m128i lo = _mm_clmulepi64_si128(a, k, 0x00);
    return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x11), lo), next);
}

// Needs len to be at least 64 and a multiple of 16: the first 64 bytes are loaded without a check,
// and a tail below 16 would be left out. crc32_update cuts the length accordingly.
__attribute__((target("pclmul,sse4.1"))) uint32_t crc32_fold(uint32_t crc, const uint8_t* buf, size_t len) {
    alignas(16) static const uint64_t k1k2[2] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const uint64_t k3k4[2] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const uint64_t k5k0[2] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const uint64_t poly[2] = {0x01db710641, 0x01f7011641};
    __m128i x1 = load16(buf), x2 = load16(buf + 16), x3 = load16(buf + 32), x4 = load16(buf + 48);
    // The incoming register goes into the first four bytes, just as the table loops do it, so the
    // two methods can continue each other's result.
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(int(crc)));
    __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    buf += 64;
    len -= 64;
    // Each lane jumps 64 bytes ahead per turn, and the four do not depend on one another, so their
    // multiplications can overlap.
    while (len >= 64) {
        const __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00), x6 = _mm_clmulepi64_si128(x2, x0, 0x00),
                      x7 = _mm_clmulepi64_si128(x3, x0, 0x00), x8 = _mm_clmulepi64_si128(x4, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x2 = _mm_clmulepi64_si128(x2, x0, 0x11);
        x3 = _mm_clmulepi64_si128(x3, x0, 0x11);
        x4 = _mm_clmulepi64_si128(x4, x0, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), load16(buf));
        x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), load16(buf + 16));
        x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), load16(buf + 32));
        x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), load16(buf + 48));
        buf += 64;
        len -= 64;
    }
    // From here the constants carry a remainder over 16 bytes instead of 64. The four lanes are
    // merged in data order, and then the remaining blocks follow one at a time. For 96 bytes the
    // wide loop does not run and the narrow one runs twice.
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    x1 = fold16(x1, x0, x2);
    x1 = fold16(x1, x0, x3);
    x1 = fold16(x1, x0, x4);
    while (len >= 16) {
        x1 = fold16(x1, x0, load16(buf));
        buf += 16;
        len -= 16;
    }
    // 128 bits to 64, then the reduction to 32.
    x2 = _mm_clmulepi64_si128(x1, x0, 0x10);
    // Keeps the low 32 bits of each 64-bit half.
    x3 = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_srli_si128(x1, 8);
    x1 = _mm_xor_si128(x1, x2);
    x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, x3);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    // The Barrett step: the first product estimates the quotient, the second multiplies it by the
    // polynomial, and the XOR leaves the remainder in bits 32 to 63, which the return picks out.
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    x2 = _mm_and_si128(x1, x3);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x10);
    x2 = _mm_and_si128(x2, x3);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return uint32_t(_mm_extract_epi32(x1, 1));
}

bool crc32_fold_available() {
    static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return yes;
}
#endif

// ---- SHA-256 ----------------------------------------------------------------

constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must lie in 1..31, because a shift by 32 is undefined for a 32-bit value; the calls here pass
// constants in that range.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Always in line, so that the BMI2 form below is compiled with its
// three-operand rotates throughout.
#define KV_SHA_INLINE inline __attribute__((always_inline))

// One round, its working words renamed by the caller instead of moved.
KV_SHA_INLINE void sha_round(uint32_t a, uint32_t b, uint32_t c, uint32_t& d, uint32_t e, uint32_t f, uint32_t g,
                             uint32_t& h, uint32_t kw) {
    // The choice function is written g ^ (e & (f ^ g)), which equals (e & f) | (~e & g) with one
    // operation fewer. After the round h holds the new a and d the new e, which is why the next
    // call passes its arguments shifted by one place.
    h += (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + (g ^ (e & (f ^ g))) + kw;
    d += h;
    h += (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) | (c & (a | b)));
}

// The schedule's next word over the 16-word ring (j a constant 0..15).
KV_SHA_INLINE uint32_t sha_next(uint32_t* w, int j) {
    // For word t the slot j = t mod 16 still holds word t-16; slots j+1, j+9 and j+14 hold words
    // t-15, t-7 and t-2. The new word overwrites the oldest, so the calls must run through j =
    // 0..15 in order, once each.
    const uint32_t x = w[(j + 1) & 15], y = w[(j + 14) & 15];
    return w[j] += (rotr(y, 17) ^ rotr(y, 19) ^ (y >> 10)) + w[(j + 9) & 15] + (rotr(x, 7) ^ rotr(x, 18) ^ (x >> 3));
}

// Sixteen rounds from K[k]: the first sixteen take the block's words, the
// later ones extend the ring as they go. The working words are copied in
// and out so that they stay in registers (through the references the
// compiler could not tell them from the ring's words).
template <bool Extend>
KV_SHA_INLINE void sha_sixteen(uint32_t v[8], uint32_t* w, const uint32_t* k) {
    uint32_t a = v[0], b = v[1], c = v[2], d = v[3], e = v[4], f = v[5], g = v[6], h = v[7];
    const auto x = [w](int j) { return Extend ? sha_next(w, j) : w[j]; };
    // Eight rounds bring the names back to where they started, so the second eight lines repeat
    // the pattern and the values can be stored to v in plain order.
    sha_round(a, b, c, d, e, f, g, h, k[0] + x(0));
    sha_round(h, a, b, c, d, e, f, g, k[1] + x(1));
    sha_round(g, h, a, b, c, d, e, f, k[2] + x(2));
    sha_round(f, g, h, a, b, c, d, e, k[3] + x(3));
    sha_round(e, f, g, h, a, b, c, d, k[4] + x(4));
    sha_round(d, e, f, g, h, a, b, c, k[5] + x(5));
    sha_round(c, d, e, f, g, h, a, b, k[6] + x(6));
    sha_round(b, c, d, e, f, g, h, a, k[7] + x(7));
    sha_round(a, b, c, d, e, f, g, h, k[8] + x(8));
    sha_round(h, a, b, c, d, e, f, g, k[9] + x(9));
    sha_round(g, h, a, b, c, d, e, f, k[10] + x(10));
    sha_round(f, g, h, a, b, c, d, e, k[11] + x(11));
    sha_round(e, f, g, h, a, b, c, d, k[12] + x(12));
    sha_round(d, e, f, g, h, a, b, c, k[13] + x(13));
    sha_round(c, d, e, f, g, h, a, b, k[14] + x(14));
    sha_round(b, c, d, e, f, g, h, a, k[15] + x(15));
    v[0] = a;
    v[1] = b;
    v[2] = c;
    v[3] = d;
    v[4] = e;
    v[5] = f;
    v[6] = g;
    v[7] = h;
}

// One block in the portable form: the schedule a 16-word ring extended as
// the rounds need it and the working words renamed rather than moved, so a
// round is its own arithmetic only (about half the instructions of the
// textbook loop). Hosts without SHA extensions take it, and so does every
// run under an instruction-counting tool, which hides them.
KV_SHA_INLINE void sha256_compress(uint32_t h[8], const uint8_t* p) {
    uint32_t w[16];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 | p[4 * i + 3];
    // The rounds work on a copy, because the block's result is the old state plus the worked one.
    uint32_t v[8];
    std::memcpy(v, h, sizeof v);
    // The first group must not extend the ring, which still holds the block's own sixteen words;
    // the other three make words 16 to 63.
    sha_sixteen<false>(v, w, K);
    sha_sixteen<true>(v, w, K + 16);
    sha_sixteen<true>(v, w, K + 32);
    sha_sixteen<true>(v, w, K + 48);
    for (int i = 0; i < 8; ++i) h[i] += v[i];
}
#undef KV_SHA_INLINE

void sha256_blocks_plain(uint32_t h[8], const uint8_t* p, size_t n) {
    for (; n; --n, p += 64) sha256_compress(h, p);
}

// The processor's SHA extensions, where it has them: the same digest at
// several times the speed (the program hashes its own image at every match
// start). Two rounds an instruction, four words of the schedule at a time.
#if defined(__x86_64__)
bool cpu_has_sha() {
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        // __get_cpuid returns 0 when the processor does not have the requested leaf, which here
        // means no support.
        if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
        const bool sse = (c & (1u << 9)) && (c & (1u << 19));  // SSSE3, SSE4.1
        if (!sse || !__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
        return (b & (1u << 29)) != 0;
    }();
    return has;
}

__attribute__((target("sha,ssse3,sse4.1"))) void sha256_blocks_sha_ni(uint32_t h[8], const uint8_t* p, size_t n) {
    // Reverses the bytes of each 32-bit word, as SHA-256 reads its words big-endian.
    const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // The round instruction wants the state as the pairs ABEF and CDGH rather than in order, so it
    // is rearranged once before all blocks and put back once after them.
    __m128i t = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0xB1);  // CDAB
    __m128i s1 = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4)), 0x1B);  // EFGH
    __m128i s0 = _mm_alignr_epi8(t, s1, 8);  // ABEF
    s1 = _mm_blend_epi16(s1, t, 0xF0);  // CDGH
    for (; n; --n, p += 64) {
        // Kept for the addition at the end of the block.
        const __m128i abef = s0, cdgh = s1;
        __m128i w[4];
        for (int i = 0; i < 4; ++i)
            w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), swap);
        for (int g = 0; g < 16; ++g) {
            // Four schedule words plus their four constants. The first round instruction uses the
            // lower two sums and the second the upper two, which the shuffle moves down.
            __m128i m = _mm_add_epi32(w[g & 3], _mm_loadu_si128(reinterpret_cast<const __m128i*>(K + 4 * g)));
            s1 = _mm_sha256rnds2_epu32(s1, s0, m);
            s0 = _mm_sha256rnds2_epu32(s0, s1, _mm_shuffle_epi32(m, 0x0E));
            // Sixteen groups of four words are needed and the block supplies the first four, so
            // only groups 0 to 11 have a successor to compute.
            if (g < 12) {
                // The group four ahead, over the slot of the one just used.
                const __m128i x = _mm_sha256msg1_epu32(w[g & 3], w[(g + 1) & 3]);
                // The unaligned pick across two groups gives the words seven places before the new
                // ones; msg1 has added the parts from 16 and 15 back, and msg2 adds the part from
                // two back.
                const __m128i y = _mm_add_epi32(x, _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4));
                w[g & 3] = _mm_sha256msg2_epu32(y, w[(g + 3) & 3]);
            }
        }
        s0 = _mm_add_epi32(s0, abef);
        s1 = _mm_add_epi32(s1, cdgh);
    }
    t = _mm_shuffle_epi32(s0, 0x1B);  // FEBA
    s1 = _mm_shuffle_epi32(s1, 0xB1);  // DCHG
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_blend_epi16(t, s1, 0xF0));  // DCBA
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), _mm_alignr_epi8(s1, t, 8));  // HGFE
}

// The portable form with BMI2's rotates that leave their source (no copy
// before each): about a sixth fewer instructions, on processors that have
// BMI2 but no SHA extensions.
bool cpu_has_bmi2() {
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
        return (b & (1u << 3)) && (b & (1u << 8));  // BMI1, BMI2
    }();
    return has;
}

__attribute__((target("bmi,bmi2"))) void sha256_blocks_bmi2(uint32_t h[8], const uint8_t* p, size_t n) {
    for (; n; --n, p += 64) sha256_compress(h, p);
}
#endif

// The forms a test or benchmark leaves out: 0 none, 1 the SHA extensions,
// 2 every form but the plain one.
std::atomic<int> s_sha_limit{0};

// All forms take whole 64-byte blocks and leave the same state, so the choice affects speed only.
// The limit is read at each call, and outside x86-64 it has no effect.
void sha256_blocks(uint32_t h[8], const uint8_t* p, size_t n) {
#if defined(__x86_64__)
    const int limit = s_sha_limit.load(std::memory_order_relaxed);
    if (limit < 1 && cpu_has_sha()) return sha256_blocks_sha_ni(h, p, n);
    if (limit < 2 && cpu_has_bmi2()) return sha256_blocks_bmi2(h, p, n);
#endif
    sha256_blocks_plain(h, p, n);
}

// ---- SHA-1 ------------------------------------------------------------------

inline uint32_t rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// Processes one 64-byte block, with the schedule expanded to 80 words beforehand. The function and
// constant change every twenty rounds.
void sha1_compress(uint32_t h[5], const uint8_t* p) {
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(p[i * 4]) << 24 | uint32_t(p[i * 4 + 1]) << 16 | uint32_t(p[i * 4 + 2]) << 8 | p[i * 4 + 3];
    for (int i = 16; i < 80; ++i) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        // Computed before the words move down, since it needs the old a and e.
        const uint32_t t = rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = t;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

constexpr size_t kChunk = 1 << 20;

// Hashes an open stream from its current position with the portable code.
PsxFileHashResult sha256_stream(FILE* f, uint8_t out[32], size_t chunk) {
    std::vector<uint8_t> buf(chunk);
    vmod_sha256_ctx ctx;
    vmod_sha256_init(&ctx);
    for (;;) {
        size_t n = std::fread(buf.data(), 1, buf.size(), f);
        if (n) vmod_sha256_update(&ctx, buf.data(), n);
        if (n < buf.size()) break;
    }
    // A short count may mean the end or an error; only a stream that reached its end without an
    // error has been hashed in full.
    if (std::ferror(f) || !std::feof(f)) return PSX_FILE_HASH_READ_ERROR;
    vmod_sha256_final(&ctx, out);
    return PSX_FILE_HASH_OK;
}

std::string self_exe_path() {
    std::vector<char> buf(512);
    for (;;) {
        // readlink adds no terminating zero and cuts a long path without saying so. A result that
        // fills the buffer is therefore taken as cut and tried again with twice the room, from 512
        // up to 32768 bytes.
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        if (size_t(n) < buf.size()) return std::string(buf.data(), size_t(n));
        if (buf.size() >= 32768) return {};
        buf.resize(buf.size() * 2);
    }
}

// Names that change between runs of one configuration and so stay out of it.
constexpr const char* kConfigDigestExcluded[] = {
    "PSX_INPUT_ROUTE_FILE",    "PSX_TAS_SAVE_STATE_AT",           "PSX_TAS_SAVE_STATE_PATH", "PSX_TAS_RESUME_STATE",
    "PSX_TAS_RESUME_MANIFEST", "PSX_TAS_RESUME_COMPATIBLE_BUILD", "PSX_TAS_PERTURB_RESTORE", "PSX_LOAD_SLOT",
};

// A hex digest kept once it has been computed; failures are retried.
struct CachedHexDigest {
    char text[65] = {};
    bool have = false;

    // Returns 1 with the digest, or 0 with an empty string in out. Since a success is kept, a
    // later change of the file or setting behind it is not noticed.
    template <class Compute>
    int get(char out[65], Compute compute) {
        if (!out) return 0;
        if (!have) {
            out[0] = 0;
            if (!compute(out)) {
                out[0] = 0;
                return 0;
            }
            std::memcpy(text, out, 65);
            have = true;
        }
        std::memcpy(out, text, 65);
        return 1;
    }
};

}  // namespace

extern "C" {

// Works on the raw register, without the inversions at start and end, so that data may come in
// pieces: start from 0xFFFFFFFF, pass each result to the next call and invert the last.
uint32_t crc32_update(uint32_t crc, const void* data, size_t len) {
    crc_tables_build();
    const uint8_t* p = static_cast<const uint8_t*>(data);
    const auto& T = s_crc_tables;
#if defined(__x86_64__) || defined(__i386__)
    if (len >= 64 && crc32_fold_available()) {
        // Rounds down to whole 16-byte blocks. Of 100 bytes, 96 are folded and the last 4 go
        // through the byte loop.
        const size_t whole = len & ~size_t(15);
        crc = crc32_fold(crc, p, whole);
        p += whole;
        len -= whole;
    }
#endif
    // Sixteen bytes a step through sixteen tables, then eight, then bytes.
    while (len >= 16) {
        // The register affects only the first four bytes of the step, so it is XORed into the
        // first word alone.
        const uint32_t a = psx_le32(p) ^ crc, b = psx_le32(p + 4), c = psx_le32(p + 8), d = psx_le32(p + 12);
        // The first byte has fifteen more behind it in this step and so uses table 15; the last
        // one uses table 0.
        crc = T[15][a & 0xFF] ^ T[14][(a >> 8) & 0xFF] ^ T[13][(a >> 16) & 0xFF] ^ T[12][a >> 24] ^ T[11][b & 0xFF] ^
              T[10][(b >> 8) & 0xFF] ^ T[9][(b >> 16) & 0xFF] ^ T[8][b >> 24] ^ T[7][c & 0xFF] ^ T[6][(c >> 8) & 0xFF] ^
              T[5][(c >> 16) & 0xFF] ^ T[4][c >> 24] ^ T[3][d & 0xFF] ^ T[2][(d >> 8) & 0xFF] ^ T[1][(d >> 16) & 0xFF] ^
              T[0][d >> 24];
        p += 16;
        len -= 16;
    }
    while (len >= 8) {
        uint32_t lo = psx_le32(p) ^ crc;
        crc = T[7][lo & 0xFF] ^ T[6][(lo >> 8) & 0xFF] ^ T[5][(lo >> 16) & 0xFF] ^ T[4][lo >> 24] ^ T[3][p[4]] ^
              T[2][p[5]] ^ T[1][p[6]] ^ T[0][p[7]];
        p += 8;
        len -= 8;
    }
    while (len--) crc = (crc >> 8) ^ T[0][(crc ^ *p++) & 0xFF];
    return crc;
}

// Empty input gives 0, the inverse of the untouched start value.
uint32_t crc32_compute(const void* data, size_t len) { return ~crc32_update(0xFFFFFFFFu, data, len); }

void vmod_sha256_init(vmod_sha256_ctx* ctx) {
    static const uint32_t iv[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::memcpy(ctx->h, iv, sizeof iv);
    ctx->total = 0;
    ctx->buffered = 0;
}

// Between calls buffered stays within 0..63, and total counts all message bytes. With 10 bytes
// buffered, 200 new ones first fill the block with 54, then two blocks are hashed straight from
// the input, and 18 bytes stay behind.
void vmod_sha256_update(vmod_sha256_ctx* ctx, const void* data, size_t len) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    ctx->total += len;
    if (ctx->buffered) {
        size_t take = std::min<size_t>(64 - ctx->buffered, len);
        std::memcpy(ctx->block + ctx->buffered, p, take);
        ctx->buffered += take;
        p += take;
        len -= take;
        // The input ran out before the block was full, so there is nothing to hash yet.
        if (ctx->buffered < 64) return;
        sha256_blocks(ctx->h, ctx->block, 1);
        ctx->buffered = 0;
    }
    if (len >= 64) {
        sha256_blocks(ctx->h, p, len / 64);
        p += len / 64 * 64;
        len %= 64;
    }
    if (len) {
        std::memcpy(ctx->block, p, len);
        ctx->buffered = len;
    }
}

void vmod_sha256_final(vmod_sha256_ctx* ctx, uint8_t out[32]) {
    // Taken before the padding goes in, because update adds the padding to total as well.
    const uint64_t bits = ctx->total * 8;
    uint8_t pad[72] = {0x80};
    // The padding must end 8 bytes before a block boundary to leave room for the length. With 55
    // bytes buffered, 1 byte of padding and the length complete that block. With 56 the length no
    // longer fits, so 64 bytes of padding reach into another block; with the length that is 72,
    // the size of pad.
    size_t padlen = (ctx->buffered < 56) ? 56 - ctx->buffered : 120 - ctx->buffered;
    for (int i = 0; i < 8; ++i) pad[padlen + i] = uint8_t(bits >> (56 - 8 * i));
    const uint64_t total = ctx->total;
    vmod_sha256_update(ctx, pad, padlen + 8);
    // Total again means the message length. The state now includes the padding, so the context
    // needs init before it takes another message.
    ctx->total = total;
    for (int i = 0; i < 8; ++i) {
        out[4 * i] = uint8_t(ctx->h[i] >> 24);
        out[4 * i + 1] = uint8_t(ctx->h[i] >> 16);
        out[4 * i + 2] = uint8_t(ctx->h[i] >> 8);
        out[4 * i + 3] = uint8_t(ctx->h[i]);
    }
}

void vmod_sha256_compute(const void* data, size_t len, uint8_t out[32]) {
    vmod_sha256_ctx ctx;
    vmod_sha256_init(&ctx);
    vmod_sha256_update(&ctx, data, len);
    vmod_sha256_final(&ctx, out);
}

void psx_sha256_init(vmod_sha256_ctx* ctx) { vmod_sha256_init(ctx); }
void psx_sha256_update(vmod_sha256_ctx* ctx, const void* d, size_t n) { vmod_sha256_update(ctx, d, n); }
void psx_sha256_final(vmod_sha256_ctx* ctx, uint8_t out[32]) { vmod_sha256_final(ctx, out); }
void psx_sha256_compute(const void* d, size_t n, uint8_t out[32]) { vmod_sha256_compute(d, n, out); }

int psx_sha256_portable_only(int level) { return s_sha_limit.exchange(level < 0 ? 0 : level > 2 ? 2 : level); }

// Writes 64 lower-case digits, high half of each byte first, and a terminating zero; out needs all
// 65 bytes.
void psx_sha256_hex(const uint8_t digest[32], char out[65]) {
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 32; ++i) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 15];
    }
    out[64] = 0;
}

// Takes the whole message at once: full blocks straight from the input, then the rest with its
// padding from a local buffer.
void psx_sha1_compute(const void* data, size_t len, uint8_t out[20]) {
    uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t left = len;
    for (; left >= 64; left -= 64, p += 64) sha1_compress(h, p);
    uint8_t tail[128] = {};
    if (left) std::memcpy(tail, p, left);
    tail[left] = 0x80;
    // The 0x80 byte and the 8-byte length must both follow the remaining bytes. With 55 left they
    // end exactly at 64; with 56 a second block is needed.
    const size_t tlen = left < 56 ? 64 : 128;
    const uint64_t bits = uint64_t(len) * 8;
    // The length in bits goes in big-endian, filled from the last byte backwards.
    for (int i = 0; i < 8; ++i) tail[tlen - 1 - i] = uint8_t(bits >> (8 * i));
    sha1_compress(h, tail);
    if (tlen == 128) sha1_compress(h, tail + 64);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j) out[i * 4 + j] = uint8_t(h[i] >> (24 - 8 * j));
}

void psx_sha1_hex(const uint8_t digest[20], char out[41]) {
    static const char hex[] = "0123456789abcdef";
    for (int i = 0; i < 20; ++i) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 15];
    }
    out[40] = 0;
}

PsxFileHashResult psx_sha256_file(const char* path, uint8_t out[32]) {
    struct stat st;
    // Only regular files are opened, after following links; opening a FIFO could block until some
    // writer appears.
    if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return PSX_FILE_HASH_UNAVAILABLE;
    FILE* f = std::fopen(path, "rb");
    if (!f) return PSX_FILE_HASH_UNAVAILABLE;
    std::setvbuf(f, nullptr, _IONBF, 0);  // we read in 1 MiB chunks ourselves
    // No platform provider on POSIX hosts: the portable digest is the path.
    PsxFileHashResult r = sha256_stream(f, out, kChunk);
    std::fclose(f);
    return r;
}

// Hashes the executable once per process, and later calls copy that result. A failure is kept too
// and is not tried again. The copy happens in either case, so out is meaningful only when the
// return value is 1.
int psx_running_executable_sha256(uint8_t out[32]) {
    static std::once_flag once;
    static uint8_t digest[32];
    static bool ok = false;
    if (!out) return 0;
    // Threads that arrive during the first computation wait here until it is done, so none sees a
    // half-written digest.
    std::call_once(once, [] {
        std::string p = self_exe_path();
        ok = !p.empty() && psx_sha256_file(p.c_str(), digest) == PSX_FILE_HASH_OK;
    });
    std::memcpy(out, digest, 32);
    return ok ? 1 : 0;
}

namespace {
// The program itself, hashed for the state checksum.
constexpr PSXMorvekV4::HostFileKind kAnyFile{"a hashed file", UINT64_MAX};
// An input route is a list of presses per frame; no real one comes near this.
constexpr PSXMorvekV4::HostFileKind kRouteFile{"PSX_INPUT_ROUTE_FILE", 64u << 20};

int file_sha256(const char* path, const PSXMorvekV4::HostFileKind& kind, char out[65]) {
    if (!out) return 0;
    // Leaves an empty string in out for every failure below.
    out[0] = 0;
    if (!path || !*path) return 0;
    FILE* f = PSXMorvekV4::host_fopen_bounded(path, kind);
    if (!f) return 0;
    uint8_t d[32];
    // The stream's own buffering stays on here, and the chunk is 64 KiB.
    PsxFileHashResult r = sha256_stream(f, d, 65536);
    std::fclose(f);
    if (r != PSX_FILE_HASH_OK) return 0;
    psx_sha256_hex(d, out);
    return 1;
}
}  // namespace

int source_stateio_file_sha256(const char* path, char out[65]) { return file_sha256(path, kAnyFile, out); }

// Unlike psx_running_executable_sha256, this one tries again after a failure, and it refuses an
// executable path of 1024 bytes or more.
int source_stateio_exe_sha256(char out[65]) {
    static CachedHexDigest cache;
    return cache.get(out, [](char* o) {
        std::string p = self_exe_path();
        return !p.empty() && p.size() < 1024 && source_stateio_file_sha256(p.c_str(), o);
    });
}

// Returns 0 with an empty string when no route is set. The first route hashed stays the answer for
// the rest of the run, even if the option later names another file.
int source_stateio_route_sha256(char out[65]) {
    static CachedHexDigest cache;
    return cache.get(out, [](char* o) {
        const char* route = psx_host_option("PSX_INPUT_ROUTE_FILE");
        return route && *route && file_sha256(route, kRouteFile, o);
    });
}

// Hashes each PSX_ variable as its full "NAME=value" text followed by a newline, in sorted order.
// PSX_B=2 and PSX_A=1 are hashed as "PSX_A=1", newline, "PSX_B=2", newline, whichever comes first
// in the environment. With no such variable the result is the digest of empty input.
int source_stateio_config_digest_hex(char out[65]) {
    if (!out) return 0;
    std::vector<std::string> taken;
    for (char** e = environ; e && *e; ++e) {
        const char* entry = *e;
        const char* eq = std::strchr(entry, '=');
        if (!eq) continue;
        size_t name_len = size_t(eq - entry);
        if (name_len < 4 || std::strncmp(entry, "PSX_", 4) != 0) continue;
        // The length is compared as well as the text, so a longer name that merely begins with an
        // excluded one still counts.
        bool excluded = false;
        for (const char* ex : kConfigDigestExcluded)
            if (std::strlen(ex) == name_len && std::strncmp(entry, ex, name_len) == 0) excluded = true;
        if (excluded) continue;
        // A 513th variable makes the call fail instead of being left out, since a digest over part
        // of the settings could match a different configuration.
        if (taken.size() == 512) return 0;
        taken.emplace_back(entry);
    }
    // The order of the environment may differ between runs with the same settings; sorting removes
    // that difference.
    std::stable_sort(taken.begin(), taken.end());
    vmod_sha256_ctx ctx;
    vmod_sha256_init(&ctx);
    for (const std::string& t : taken) {
        vmod_sha256_update(&ctx, t.data(), t.size());
        // The newline marks where an entry ends, so that moving characters from one entry to the
        // next changes the digest.
        vmod_sha256_update(&ctx, "\n", 1);
    }
    uint8_t d[32];
    vmod_sha256_final(&ctx, d);
    psx_sha256_hex(d, out);
    return 1;
}

// Compares with the digest of the environment as it is now. The match is exact, so upper-case
// digits are refused, as is any text when the digest cannot be computed.
int source_stateio_config_digest_accepts(const char* text) {
    if (!text) return 0;
    char cur[65];
    if (!source_stateio_config_digest_hex(cur)) return 0;
    return std::strcmp(cur, text) == 0 ? 1 : 0;
}

}  // extern "C"

namespace PSXMorvekV4 {

// The table is built at the first call, and the reference stays valid for the rest of the program.
const HostSha256& HostSha256::api() {
    // POSIX hosts have no system hash provider; the table stays empty and
    // every caller takes the portable digest.
    static const HostSha256 table{};
    return table;
}

}  // namespace PSXMorvekV4
