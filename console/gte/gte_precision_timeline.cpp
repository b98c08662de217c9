// Precision timeline: the generation that makes every remembered precise
// fact stale at once, speculation depth, render-transaction checkpoints and
// the geometry-correction table (integer screen position -> exact projected
// position of this generation).
#include <cstdlib>
#include <cstring>

#include "gte_internal.h"
#include "psx_gpu.h"
#include "psx_gte_precision.h"
#include "psx_pgxp.h"

namespace {

// Keeps a table that maps an integer screen position to the exact position recorded for it, and
// decides how long those records stay valid. An entry counts only while its generation equals the
// current one, so advancing the counter forgets the table without clearing it. Recording fills
// entries, and lookups refuse stale or ambiguous ones; during speculation both do nothing, and an
// invalidation waits for the outermost end. A checkpoint journals an entry's old contents before
// its first change, and the outermost rollback puts them back.
struct GeomEntry {
    int32_t x, y;
    uint32_t generation;
    uint32_t ambiguous;
};
struct GeomLog {
    GeomEntry* entry;
    GeomEntry saved;
};

constexpr uint32_t kGeomEntries = 0x400000;  // 2048 x 2048

struct TimelineState {
    // Starts at 1 because zeroed entries carry generation 0, which must never match.
    uint32_t generation = 1;
    uint32_t spec_depth = 0, spec_invalidated = 0;
    GeomEntry* cache = nullptr;
    uint32_t enabled = 0;
    uint32_t lookups = 0, hits = 0, miss_unrec = 0, miss_ambig = 0;
    // Checkpoint.
    uint32_t ck_depth = 0;
    uint64_t* ck_bits = nullptr;
    GeomLog* ck_log = nullptr;
    uint32_t ck_n = 0, ck_cap = 0;
    uint32_t ck_lossy = 0;
    uint32_t ck_generation = 0, ck_spec_depth = 0, ck_spec_invalidated = 0;
    GeomEntry* ck_cache = nullptr;
};
TimelineState s_tl;

void generation_advance() {
    TimelineState& t = s_tl;
    // After a wrap, old entries could match again, so the table is cleared and 0 is skipped.
    if (++t.generation == 0) {
        if (t.cache) std::memset(t.cache, 0, sizeof(GeomEntry) * kGeomEntries);
        t.generation = 1;
    }
}

inline bool timeline_sandbox() { return PSXMorvek::GTE::detail::sandbox_on(); }

GeomEntry* entry_of(uint32_t sxy) {
    // Each half is a signed 16-bit coordinate: 0xFFF00010 gives sx 16 and sy -16, so the index is
    // 1008 * 2048 + 1040 = 2065424.
    const int32_t sx = static_cast<int16_t>(sxy & 0xFFFFu), sy = static_cast<int16_t>(sxy >> 16);
    if (sx < -0x400 || sx > 0x3FF || sy < -0x400 || sy > 0x3FF) return nullptr;
    return &s_tl.cache[uint32_t(sy + 0x400) * 2048u + uint32_t(sx + 0x400)];
}

void journal_geom(GeomEntry* e) {
    TimelineState& t = s_tl;
    if (!t.ck_depth) return;
    // Without the bitmap, or with a table other than the one the checkpoint saw, the change can't
    // be undone entry by entry; the flag makes rollback drop everything instead.
    if (t.cache != t.ck_cache || !t.ck_bits) {
        t.ck_lossy = 1;
        return;
    }
    const uint32_t i = static_cast<uint32_t>(e - t.cache);
    uint64_t& w = t.ck_bits[i >> 6];
    const uint64_t bit = 1ull << (i & 63);
    if (w & bit) return;
    if (t.ck_n == t.ck_cap) {
        const uint32_t cap = t.ck_cap ? t.ck_cap * 2 : 0x4000;
        void* p = std::realloc(t.ck_log, sizeof(GeomLog) * cap);
        if (!p) {
            t.ck_lossy = 1;
            return;
        }
        t.ck_log = static_cast<GeomLog*>(p);
        t.ck_cap = cap;
    }
    // The bit is set only once a log slot is certain, so a failed realloc can't leave an entry
    // marked but unsaved.
    w |= bit;
    t.ck_log[t.ck_n++] = {e, *e};
}

int lookup(uint32_t sxy, int32_t* x, int32_t* y, bool count) {
    TimelineState& t = s_tl;
    if (t.spec_depth || !t.enabled || !t.cache) return 0;
    GeomEntry* e = entry_of(sxy);
    if (!e) return 0;
    // Positions outside the table are not counted, so lookups equals hits plus the two kinds of
    // miss.
    if (count) ++t.lookups;
    if (e->generation != t.generation) {
        if (count) ++t.miss_unrec;
        return 0;
    }
    if (e->ambiguous) {
        if (count) ++t.miss_ambig;
        return 0;
    }
    if (x) *x = e->x;
    if (y) *y = e->y;
    if (count) ++t.hits;
    return 1;
}

}  // namespace

void gte_precision_timeline_invalidate() {
    pgxp_invalidate_all();
    if (s_tl.spec_depth) {
        s_tl.spec_invalidated = 1;
        return;
    }
    generation_advance();
}

void gte_precision_speculative_begin() {
    // Only the outermost begin clears the flag; a nested one must keep an invalidation that is
    // already waiting.
    if (s_tl.spec_depth++ == 0) s_tl.spec_invalidated = 0;
    pgxp_suppress_begin();
}

void gte_precision_speculative_end() {
    TimelineState& t = s_tl;
    if (!t.spec_depth) return;
    pgxp_suppress_end();
    if (--t.spec_depth == 0 && t.spec_invalidated) {
        generation_advance();
        t.spec_invalidated = 0;
    }
}

int gte_precision_speculative_active() { return s_tl.spec_depth != 0; }

void gte_precision_store_word(uint32_t address, uint32_t reg) {
    // Registers 12 to 15 are the GTE's screen XY registers; the others hold no projected screen
    // position.
    if (timeline_sandbox() || reg < 12 || reg > 15) return;
    pgxp_store_gte_reg(address, reg);
}

int gte_precision_load_word(uint32_t address, uint32_t word, int32_t* x, int32_t* y, uint16_t* depth) {
    if (s_tl.spec_depth) return 0;
    return pgxp_load_precise_word(address, word, x, y, depth) ? 1 : 0;
}

void gte_geometry_correction_set(int on) {
    TimelineState& t = s_tl;
    t.lookups = t.hits = t.miss_unrec = t.miss_ambig = 0;
    if (on) {
        // The table is kept when the correction goes off and reused when it comes back; the
        // advance below makes its old entries stale. If calloc fails, the correction stays off.
        if (!t.cache) t.cache = static_cast<GeomEntry*>(std::calloc(kGeomEntries, sizeof(GeomEntry)));
        t.enabled = t.cache ? 1 : 0;
    } else {
        t.enabled = 0;
    }
    generation_advance();
    gpu_pgxp_rederive_enable();
}

int gte_geometry_correction_enabled() { return static_cast<int>(s_tl.enabled); }
uint32_t gte_geometry_correction_hits() { return s_tl.hits; }

void gte_geometry_correction_stats(uint32_t* lookups, uint32_t* hits, uint32_t* miss_unrecorded,
                                   uint32_t* miss_ambiguous) {
    if (lookups) *lookups = s_tl.lookups;
    if (hits) *hits = s_tl.hits;
    if (miss_unrecorded) *miss_unrecorded = s_tl.miss_unrec;
    if (miss_ambiguous) *miss_ambiguous = s_tl.miss_ambig;
}

int gte_geometry_correction_lookup(uint32_t sxy, int32_t* x, int32_t* y) { return lookup(sxy, x, y, true); }
int gte_geometry_correction_lookup_probe(uint32_t sxy, int32_t* x, int32_t* y) { return lookup(sxy, x, y, false); }

void gte_geometry_correction_record(int32_t sx2, int32_t sy2, int64_t x, int64_t y) {
    TimelineState& t = s_tl;
    if (t.spec_depth || timeline_sandbox() || !t.enabled || !t.cache || !pgxp_position_fallback()) return;
    // The outermost rows and columns are left out because the GTE saturates out-of-range
    // coordinates to -0x400 and 0x3FF, where unrelated points would share an entry.
    if (sx2 < -0x3FF || sx2 > 0x3FE || sy2 < -0x3FF || sy2 > 0x3FE) return;
    GeomEntry* e = &t.cache[uint32_t(sy2 + 0x400) * 2048u + uint32_t(sx2 + 0x400)];
    journal_geom(e);
    const int32_t nx = static_cast<int32_t>(x), ny = static_cast<int32_t>(y);
    if (e->generation == t.generation) {
        // Two different exact positions landed on one pixel in this generation. The mark stays
        // until the generation changes; an equal repeat changes nothing.
        if (e->x != nx || e->y != ny) e->ambiguous = 1;
    } else {
        *e = {nx, ny, t.generation, 0};
    }
}

void gte_precision_checkpoint_begin() {
    TimelineState& t = s_tl;
    pgxp_checkpoint_begin();
    // Nested checkpoints only add depth; the snapshot belongs to the outermost one.
    if (t.ck_depth++) return;
    if (t.cache && !t.ck_bits) t.ck_bits = static_cast<uint64_t*>(std::calloc(kGeomEntries / 64, sizeof(uint64_t)));
    t.ck_n = 0;
    t.ck_generation = t.generation;
    t.ck_spec_depth = t.spec_depth;
    t.ck_spec_invalidated = t.spec_invalidated;
    t.ck_cache = t.cache;
}

void gte_precision_checkpoint_rollback() {
    TimelineState& t = s_tl;
    if (t.ck_depth == 0) {
        pgxp_checkpoint_rollback();
        return;
    }
    if (--t.ck_depth == 0) {
        for (uint32_t i = t.ck_n; i-- > 0;) {
            GeomLog& l = t.ck_log[i];
            *l.entry = l.saved;
            const uint32_t k = static_cast<uint32_t>(l.entry - t.ck_cache);
            t.ck_bits[k >> 6] &= ~(1ull << (k & 63));
        }
        t.ck_n = 0;
        t.spec_depth = t.ck_spec_depth;
        t.spec_invalidated = t.ck_spec_invalidated;
        // An incomplete journal can leave changed entries behind, so a new generation makes them
        // all stale. With a complete one the old generation can return, since entries written
        // under later generations have just been restored.
        if (t.ck_lossy || t.cache != t.ck_cache) {
            generation_advance();
            t.ck_lossy = 0;
        } else if (t.generation < t.ck_generation) {
            // The generation wrapped inside the checkpoint: go forward.
            ++t.generation;
        } else {
            t.generation = t.ck_generation;
        }
    }
    pgxp_checkpoint_rollback();
}
