// State of the precision-geometry layer and the inline steps its sources
// share (validity, make plain, reconcile, address mapping, journaling).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "psx_memory.h"
#include "psx_pgxp.h"
#include "psx_pgxp_plain_rules.h"

namespace pgxp_detail {

constexpr uint32_t kRamEntries = 0x440000;  // 2048 K RAM words + GPU-DMA arena + mod arena
constexpr uint32_t kScratchEntries = 256;
constexpr uint32_t kSourceScratch = 0x440000, kSourceGpr = 0x440100, kSourceGte = 0x440122, kSourceGtc = 0x440142,
                   kSourceCount = 0x440162;
constexpr uint32_t kStoreRingSize = 0x40000;
constexpr uint32_t kTriRingSize = 65536;
constexpr uint32_t kMissRingSize = 8192;
constexpr uint32_t kCheckpointBits = 0x440100;

// Load-delay window: the target register's shadow around a delayed load.
struct LoadSlot {
    PGXPValue shadow;
    PGXPScalar scalar;
    uint64_t tag;
};
struct LoadWindow {
    LoadSlot staged, armed_slot, saved;
    uint32_t pending_reg, armed_reg, armed_generation;
    uint8_t armed, begun;
};

struct JournalRecord {
    PGXPValue* entry;
    uint32_t bit;
    PGXPValue saved;
    uint64_t tag;
};

// Begins with the general registers' shadows, the generation, CPU mode, the
// source tags (heap, kSourceCount, source tracking only) and the hook counts
// (psx_pgxp_plain_rules.h).
struct PgxpState : PgxpRegisterState {
    PGXPValue gte[32], gtc[32];
    PGXPScalar gte_s[32], gtc_s[32];
    PGXPValue scratch[kScratchEntries];
    PGXPValue* ram;  // heap, kRamEntries
    PGXPStoreRecord* store_ring;  // heap
    uint64_t store_seq;
    const uint32_t* trace_pc;
    const uint32_t* trace_frame;

    // Settings.
    int32_t enabled, source_tracking, projection_tracking;
    float tolerance;
    int32_t position_fallback, preserve_projection, culling;
    uint32_t suppress;
    int32_t deferred_invalidate;
    uint32_t source_revision;
    int32_t mod_request, mod_request_cpu, mod_request_cull;

    LoadWindow load_window;
    PGXPStats stats;
    PGXPTriangleDetail* tri_ring;
    uint64_t tri_seq;
    PGXPMissRecord* miss_ring;
    uint64_t miss_seq;

    // Checkpoint.
    uint32_t ck_depth;
    int32_t ck_lossy;
    uint64_t* ck_bits;  // kCheckpointBits
    JournalRecord* ck_log;
    uint32_t ck_n, ck_cap;
    PGXPValue* ck_ram;
    PGXPValue ck_gpr[34], ck_gte[32], ck_gtc[32];
    uint64_t ck_gpr_source[34], ck_gte_source[32], ck_gtc_source[32];
    int32_t ck_have_sources;
    PGXPScalar ck_gpr_s[34], ck_gte_s[32], ck_gtc_s[32];
    LoadWindow ck_load_window;
    uint32_t ck_gen, ck_suppress;
    int32_t ck_deferred;
    uint32_t ck_source_revision;
};

extern PgxpState g_pgxp;

inline bool current(const PGXPValue& v) { return v.generation == g_pgxp.gen; }
inline bool current(const PGXPScalar& v) { return v.generation == g_pgxp.gen; }
inline bool current_with(const PGXPScalar& v, uint32_t value) { return current(v) && v.value == value; }

// Position of an entry's tag in the source array, or -1 for none.
inline int64_t source_index(const PGXPValue* e) {
    const PgxpState& s = g_pgxp;
    if (s.ram && e >= s.ram && e < s.ram + kRamEntries) return e - s.ram;
    if (e >= s.scratch && e < s.scratch + kScratchEntries) return kSourceScratch + (e - s.scratch);
    if (e >= s.gpr && e < s.gpr + 34) return kSourceGpr + (e - s.gpr);
    if (e >= s.gte && e < s.gte + 32) return kSourceGte + (e - s.gte);
    if (e >= s.gtc && e < s.gtc + 32) return kSourceGtc + (e - s.gtc);
    return -1;
}
// An entry's source tag, and its change, while source tracking is on (the
// test of that in line: off, they are a load and a branch).
inline uint64_t source_get_tracked(const PGXPValue* e) {
    const int64_t i = source_index(e);
    return i < 0 ? 0 : g_pgxp.sources[i];
}
inline void source_set_tracked(const PGXPValue* e, uint64_t tag) {
    const int64_t i = source_index(e);
    if (i >= 0) g_pgxp.sources[i] = tag;
}
__attribute__((always_inline)) inline uint64_t source_get(const PGXPValue* e) {
    return g_pgxp.sources ? source_get_tracked(e) : 0;
}
__attribute__((always_inline)) inline void source_set(const PGXPValue* e, uint64_t tag) {
    if (g_pgxp.sources) source_set_tracked(e, tag);
}

__attribute__((always_inline)) inline void make_plain(PGXPValue* e, uint32_t v) {
    pgxp_plain::make_plain(g_pgxp, e, v);
    source_set(e, 0);
}

__attribute__((always_inline)) inline void make_exact(PGXPValue* e, uint32_t v) {
    pgxp_plain::make_exact(g_pgxp, e, v);
    source_set(e, 0);
}
inline bool is_exact_upper(const PGXPValue& e, uint32_t v) { return pgxp_plain::is_exact_upper(g_pgxp, e, v); }

__attribute__((always_inline)) inline void reconcile(PGXPValue* e, uint32_t v) {
    if (e->value != v) source_set(e, 0);
    pgxp_plain::reconcile_flags(e, v);
}

// In line, in the plain rules' pieces: a call per load or store cost more
// than the copy.
__attribute__((always_inline)) inline void pv_copy(PGXPValue* dst, const PGXPValue* src) {
    if (dst == src) return;
    pgxp_plain::copy(dst, src);
    if (g_pgxp.sources) source_set(dst, source_get(src));
}

// Copy of a current source reconciled with v, else plain v.
inline void copy_or_plain(PGXPValue* dst, const PGXPValue* src, uint32_t v) {
    if (src && current(*src)) {
        pv_copy(dst, src);
        reconcile(dst, v);
    } else {
        make_plain(dst, v);
    }
}

inline void scalar_invalidate(PGXPScalar* s) { s->generation = 0; }
inline void scalar_set(PGXPScalar* s, double value, uint32_t v) {
    s->scalar = value;
    s->value = v;
    s->generation = g_pgxp.gen;
}

// Guest address to memory entry; null for I/O, BIOS, KSEG2 or a missing shadow.
inline PGXPValue* map_address(uint32_t a) {
    if (a >= 0xC0000000u) return nullptr;
    PgxpState& s = g_pgxp;
    if ((a & 0x1F800000u) == 0) return s.ram ? &s.ram[((a & 0x1FFFFFFFu) & g_psx_ram_mask) >> 2] : nullptr;
    if ((a & 0x1FFFFC00u) == 0x1F800000u) return &s.scratch[(a >> 2) & 0xFFu];
    const uint32_t p = a & 0x1FFFFFFFu;
    if (!s.ram) return nullptr;
    if (p >= 0x00800000u && p < 0x01000000u) return &s.ram[0x200000 + ((p - 0x00800000u) >> 2)];
    if (p >= 0x1F000000u && p < 0x1F100000u) return &s.ram[0x400000 + ((p - 0x1F000000u) >> 2)];
    return nullptr;
}

// Word addresses native records and restores may name: word-aligned (or
// half-aligned with align 1), at most 0xBFFFFFFF, in RAM, the scratchpad or a
// mod arena. Canonical: physical, RAM also masked, word-aligned.
bool native_address_ok(uint32_t a, uint32_t align);
inline uint32_t canonical_word(uint32_t a) {
    uint32_t p = a & 0x1FFFFFFFu;
    if ((a & 0x1F800000u) == 0) p &= g_psx_ram_mask;
    return p & ~3u;
}

// Journal step before a memory or scratchpad entry changes.
void journal_slow(PGXPValue* e);
inline void journal(PGXPValue* e) {
    if (__builtin_expect(g_pgxp.ck_depth != 0, 0)) journal_slow(e);
}

// Full clear when the generation wraps.
void full_clear();
// Re-derives g_pgxp_active (and the interpreter's step-only request).
void derive_active();
// Re-derives psx_pgxp_plain_enabled; every writer of the activity, the CPU
// mode or the source tags calls it.
void derive_plain();
// Invalidation without the suppression test (clears window and plain mask).
void invalidate_now();
// Store ring: a record of each shadowed store (in line: the stores' rules
// make one each, and the call cost about what the record does).
__attribute__((always_inline)) inline void note_store(uint8_t opcode, uint8_t reg, const PGXPValue* source,
                                                      uint32_t address, uint32_t value, const PGXPValue* entry) {
    PgxpState& s = g_pgxp;
    if (!s.store_ring) return;
    PGXPStoreRecord& r = s.store_ring[s.store_seq & (kStoreRingSize - 1)];
    const bool entry_current = entry && current(*entry);
    r.sequence = s.store_seq;
    r.frame = s.trace_frame ? *s.trace_frame : 0;
    r.pc = s.trace_pc ? *s.trace_pc : 0;
    r.address = address;
    r.stored = value;
    r.opcode = opcode;
    r.reg = reg;
    r.source_current = source && current(*source) ? 1 : 0;
    r.reserved = 0;
    r.source_flags = source ? source->flags : 0;
    r.entry_flags = entry_current ? entry->flags : 0;
    r.entry_x = entry ? entry->x : 0;
    r.entry_y = entry ? entry->y : 0;
    ++s.store_seq;
}
void keep_depth(PGXPValue* dst, const PGXPValue* a, const PGXPValue* b);
// Tolerance test of a coordinate offset (16.16) from its integer n: its
// distance from [n, n + 1].
bool tolerance_ok(int32_t d);

// CPU-side rules shared with native code: the scalar of a shadow holding w,
// and the add-immediate rule from a copy of the source shadow.
bool scalar_of(const PGXPValue& v, const PGXPScalar& scalar, uint32_t w, double* out);
void add_immediate_halves(PGXPValue* d, const PGXPValue& src, uint32_t result, uint32_t source_value, int32_t imm);

inline int32_t sext16_i32(uint32_t v) { return static_cast<int16_t>(v & 0xFFFFu); }

// Half-word publication (half-word stores and native half publication); in
// line in the half-word store's rules.
__attribute__((always_inline)) inline void publish_half_shadow(PGXPValue* e, uint32_t address, uint32_t half,
                                                               const PGXPValue* source, bool has_scalar,
                                                               double scalar) {
    const bool high = (address & 2u) != 0;
    half &= 0xFFFFu;
    if (!current(*e)) make_plain(e, high ? half << 16 : half);
    const uint16_t valid = high ? kYValid : kXValid;
    const uint16_t rounded = high ? kYRounded : kXRounded;
    e->value = high ? (e->value & 0xFFFFu) | (half << 16) : (e->value & 0xFFFF0000u) | half;
    e->flags &= static_cast<uint16_t>(~(valid | rounded | kDepthValid | kProjection | kUnclamped));
    e->depth = 0;
    source_set(e, 0);
    int32_t& coord = high ? e->y : e->x;
    const int32_t h = sext16_i32(half);
    if (g_pgxp.cpu_mode && has_scalar) {
        const double d = scalar - h;
        if (d > -1.0 && d < 2.0) {
            coord = static_cast<int32_t>(std::floor(scalar * 65536.0));
            e->flags |= valid;
            if (std::floor(scalar) != h) e->flags |= rounded;
            return;
        }
    }
    if (source && current(*source) && (source->flags & kXValid) && !(source->flags & kUnclamped) &&
        (source->value & 0xFFFFu) == half) {
        coord = source->x;
        e->flags |= valid;
        if (source->flags & kXRounded) e->flags |= rounded;
    }
}
inline bool has_depth(const PGXPValue* v) { return v && current(*v) && (v->flags & kDepthValid) && v->depth != 0; }

}  // namespace pgxp_detail
