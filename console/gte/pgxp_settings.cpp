// The precision layer's switches, suppression, the renderers' precise
// vertex queries, statistics, rings and test hooks, and the start-up
// attachment of its GTE operations and bus slot.
#include <algorithm>
#include <cstdlib>

#include "pgxp_internal.h"
#include "psx_bus_hooks.h"
#include "psx_gte_precision.h"
#include "psx_interp.h"

using namespace pgxp_detail;

namespace pgxp_detail {

// Most setters here follow one path: they change a field of g_pgxp, mark the shadow stale through
// invalidate_or_defer when the kind of tracking changes, and let derive_active recompute
// g_pgxp_active and the attached GTE hooks. Suppression feeds the same derivation, and an
// invalidation requested meanwhile is owed until the outermost end. The renderer queries read the
// shadow that the tracking fills, and fall back to the GPU's integers when an entry is stale,
// contradicts the drawn word or lies too far away. The shadow RAM, source tags and rings are
// allocated on first need, so callers must expect them to be absent.
static int g_nclip_watch;  // the title asked for exact NCLIP

// The GTE operations that only matter while tracking runs; detached, the GTE
// takes its flattened command forms. Re-attaching does at once what the
// commands run without them would have done: their result scalars and the
// last NCLIP facts are dropped.
void attach_gte_slots(bool on) {
    using namespace PSXMorvek::GTE;
    static const GteTrackingOps kTracking = {
        .pgxp_gte_op_end = pgxp_gte_op_end,
        .nclip_exact = gte_nclip_exact_apply,
    };
    // Untracked, a title that asks for exact NCLIP still has each NCLIP
    // counted (as a fallback: there are no precise positions).
    static const GteTrackingOps kNclipOnly = {
        .pgxp_gte_op_end = [](uint32_t) {},
        .nclip_exact = gte_nclip_exact_apply,
    };
    gte_attach_tracking(on ? &kTracking : g_nclip_watch ? &kNclipOnly : nullptr);
    if (on) pgxp_gte_op_end(0);
}

// Hooks are swapped only when the combined flag changes, so nested suppression does not attach
// them again. derive_plain comes last because it reads the new g_pgxp_active.
void derive_active() {
    PgxpState& s = g_pgxp;
    const int32_t on = (s.enabled || s.source_tracking) && s.suppress == 0 ? 1 : 0;
    if (on != g_pgxp_active) attach_gte_slots(on);
    g_pgxp_active = on;
    derive_plain();
}

// This must be recomputed whenever one of its inputs changes. It tests the sources pointer, not
// the source_tracking flag, so allocating or freeing the tags matters too.
void derive_plain() { psx_pgxp_plain_enabled = g_pgxp_active && g_pgxp.cpu_mode == 0 && g_pgxp.sources == nullptr; }

}  // namespace pgxp_detail

void gte_nclip_watch(int on) {
    g_nclip_watch = on != 0;
    // derive_active attaches only on a change of the active flag, which this switch does not
    // touch, so the table has to be chosen again here.
    attach_gte_slots(g_pgxp_active != 0);
}

namespace {

bool ensure_ram() {
    PgxpState& s = g_pgxp;
    // Zeroed entries have generation 0, while the live generation starts at 1, so fresh memory
    // holds nothing current. The block is kept when tracking is switched off.
    if (!s.ram) s.ram = static_cast<PGXPValue*>(std::calloc(kRamEntries, sizeof(PGXPValue)));
    return s.ram != nullptr;
}

// A change of what is tracked: everything becomes stale (owed while suppressed).
void invalidate_or_defer() {
    if (g_pgxp.suppress) g_pgxp.deferred_invalidate = 1;
    else invalidate_now();
}

void log_miss(uint32_t address, uint32_t expected, const PGXPValue* e, uint8_t reason) {
    PgxpState& s = g_pgxp;
    // The ring is created by the first miss. If that allocation fails the record is dropped and
    // miss_seq does not advance.
    if (!s.miss_ring) s.miss_ring = static_cast<PGXPMissRecord*>(std::calloc(kMissRingSize, sizeof(PGXPMissRecord)));
    if (!s.miss_ring) return;
    // Masking the sequence number gives the slot, which requires kMissRingSize to be a power of
    // two.
    PGXPMissRecord& r = s.miss_ring[s.miss_seq & (kMissRingSize - 1)];
    r.sequence = s.miss_seq++;
    r.address = address;
    r.expected = expected;
    r.shadow_value = e ? e->value : 0;
    r.flags = e ? static_cast<uint8_t>(e->flags) : 0;
    r.current = e && current(*e) ? 1 : 0;
    // Codes passed by pgxp_load_precise_word: 1 no current entry, 2 the word differs, 3 a
    // coordinate is not valid, 4 no depth.
    r.reason = reason;
    r.reserved = 0;
}

// Window test of a candidate coordinate against the GPU's decoded integer.
bool window_ok(int32_t p, int32_t g, uint32_t half, bool rounded) {
    // p is 16.16 fixed point and g whole pixels. For p = 0xA8000 (10.5) and g = 10, d is 0x8000,
    // half a pixel. The 64-bit product keeps a large g from overflowing.
    const int64_t d = int64_t(p) - int64_t(g) * 65536;
    // With projection preserved, an unrounded position may lie just under 4 pixels below g or just
    // under 5 above it. This holds only away from the ends of the 11-bit range, and when bits 11
    // and 12 of the half are copies of g's sign, so that the coordinate has not wrapped.
    if (g_pgxp.preserve_projection && !rounded && g >= -1023 && g <= 1022 && (half & 0x1800u) == (g < 0 ? 0x1800u : 0u))
        return d >= -0x3FFFF && d <= 0x4FFFF;
    // Rounding can carry a position across a pixel edge, so the window spans from just under one
    // pixel below g to just under two above it.
    if (rounded) return d >= -0xFFFF && d <= 0x1FFFF;
    // The arithmetic shift rounds down, also for negative values: -0.5 is 0xFFFF8000 and gives -1,
    // not 0.
    return (p >> 16) == g;
}

// Bits 11-15 of a half that are no sign extension of bit 10 wrap in the GPU.
int32_t wrap_correction(int32_t g, uint32_t half) {
    const int32_t b = static_cast<int32_t>((half & 0x7FFu) << 21) >> 21;
    const uint32_t top = half & 0xF800u;
    // Example: half 0x0801 reads as 2049 in 16 bits but as 1 in 11 bits. With g = 1 the result is
    // -2048 pixels, which moves a precise 2049.5 to 1.5, where the window test can accept it.
    if (g == b && top != 0 && top != 0xF800u && g != sext16_i32(half))
        return static_cast<int32_t>(static_cast<uint32_t>(g - sext16_i32(half)) * 65536u);
    return 0;
}

// Returns 2 for a position from the shadow, 1 for one from the geometry correction lookup and 0
// for the GPU's own integers. Each non-null output is written in all three cases. With count false
// no statistic here changes and the probe form of the lookup is used.
int precise_vertex(uint32_t address, uint32_t word, int32_t gx, int32_t gy, int32_t* ox, int32_t* oy, uint16_t* od,
                   bool count) {
    PgxpState& s = g_pgxp;
    PGXPStats& st = s.stats;
    if (count) ++st.lookups;
    int kind = 0;
    int32_t x = 0, y = 0;
    uint16_t depth = 0, flags = 0;
    // An address of all ones means the vertex word has no known RAM location, so only the fallback
    // lookup can help.
    if (s.enabled && address != 0xFFFFFFFFu) {
        const PGXPValue* e = map_address(address);
        // One valid coordinate is enough to get in here but both are needed for a hit, so
        // value_mismatch also counts half-valid entries whose word agrees.
        if (e && current(*e) && (e->flags & (kXValid | kYValid))) {
            if (e->value == word && (e->flags & (kXValid | kYValid)) == (kXValid | kYValid)) {
                kind = 2;
                x = e->x;
                y = e->y;
                depth = (e->flags & kDepthValid) ? e->depth : 0;
                flags = e->flags & (kXRounded | kYRounded | kUnclamped);
            } else if (count) {
                ++st.value_mismatch;
            }
        }
    }
    // The fallback does not depend on s.enabled. Its result leaves depth and flags at 0, so it
    // carries no depth and is tested as an unrounded position.
    if (!kind && s.position_fallback) {
        const bool hit =
            count ? gte_geometry_correction_lookup(word, &x, &y) : gte_geometry_correction_lookup_probe(word, &x, &y);
        if (hit) kind = 1;
    }
    auto native = [&](uint16_t d) {
        if (ox) *ox = gx * 65536;
        if (oy) *oy = gy * 65536;
        if (od) *od = d;
        return 0;
    };
    if (!kind) {
        if (count) ++st.native;
        return native(0);
    }
    // The wrap correction must come before the window and tolerance tests, which compare with the
    // wrapped integer. The sum is unsigned because signed overflow would be undefined.
    x = static_cast<int32_t>(static_cast<uint32_t>(x) + static_cast<uint32_t>(wrap_correction(gx, word & 0xFFFFu)));
    y = static_cast<int32_t>(static_cast<uint32_t>(y) + static_cast<uint32_t>(wrap_correction(gy, word >> 16)));
    const bool xr = flags & kXRounded, yr = flags & kYRounded;
    // A position marked unclamped may lie far from the integer the GPU received, so the window
    // would refuse it. The tolerance test below still applies to it.
    if (!((flags & kUnclamped) && s.preserve_projection)) {
        if (!window_ok(x, gx, word & 0xFFFFu, xr) || !window_ok(y, gy, word >> 16, yr)) {
            if (count) {
                ++st.trunc_reject;
                ++st.native;
            }
            // A window failure means the entry does not describe this vertex, so its depth is
            // dropped too, unlike after a tolerance failure.
            return native(0);
        }
    }
    const int64_t dx = int64_t(x) - int64_t(gx) * 65536, dy = int64_t(y) - int64_t(gy) * 65536;
    // Saturating keeps a huge distance huge; a plain cast could wrap it to a small one that
    // passes.
    auto clamp32 = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    // A position that passed the plain floor test is within [0, 1) of its integer and passes with
    // any tolerance. The test matters for the wider windows and for unclamped positions: at
    // tolerance 0.5, an offset of 1.4 pixels counts as 0.4 and passes, while -0.6 fails.
    if (!tolerance_ok(clamp32(dx)) || !tolerance_ok(clamp32(dy))) {
        const uint16_t d = kind == 2 ? depth : 0;
        if (count) {
            ++st.native;
            ++st.tolerance_reject;
            if (d) ++st.depth_only;
        }
        // The result is 0 although the depth may be nonzero: a caller can draw at native positions
        // and still use the depth.
        return native(d);
    }
    if (count) {
        ++(kind == 2 ? st.dataflow_hit : st.fallback_hit);
        if (depth) ++st.w_valid;
    }
    if (ox) *ox = x;
    if (oy) *oy = y;
    if (od) *od = depth;
    return kind;
}

}  // namespace

void pgxp_init() {
    using namespace PSXMorvek::GTE;
    static const GtePrecisionOps kPrecision = {
        .pgxp_gte_reg_written = pgxp_gte_reg_written,
        .pgxp_gte_mvmva = pgxp_gte_mvmva,
        .pgxp_gte_push_sxy = pgxp_gte_push_sxy,
        .pgxp_gte_mark_unclamped = pgxp_gte_mark_unclamped,
        .pgxp_gte_set_projection = pgxp_gte_set_projection,
        .pgxp_preserve_projection = pgxp_preserve_projection,
        .pgxp_active = pgxp_active,
        .pgxp_projection_tracking = pgxp_projection_tracking,
        .pgxp_project_precise = pgxp_project_precise,
        .pgxp_ppp_accept = pgxp_ppp_accept,
        .pgxp_suppress_begin = pgxp_suppress_begin,
        .pgxp_suppress_end = pgxp_suppress_end,
        .precision_timeline_invalidate = gte_precision_timeline_invalidate,
        .geometry_record = gte_geometry_correction_record,
    };
    gte_attach_precision(&kPrecision);
    // derive_active acts only on a change, so the hooks for the state at start-up are attached
    // explicitly.
    attach_gte_slots(g_pgxp_active != 0);
    static const PsxBusPgxpOps bus_ops = {.invalidate_word = pgxp_invalidate_word};
    psx_bus_attach_pgxp(&bus_ops);
}

int pgxp_set_enabled(int on) {
    PgxpState& s = g_pgxp;
    on = on ? 1 : 0;
    if (on) {
        // A failed ring allocation does not stop enabling; pgxp_store_ring then reports a capacity
        // of 0.
        if (!s.store_ring)
            s.store_ring = static_cast<PGXPStoreRecord*>(std::calloc(kStoreRingSize, sizeof(PGXPStoreRecord)));
        // Without shadow RAM the request turns into off. Callers must therefore read the returned
        // state instead of assuming that their request took effect.
        if (!ensure_ram()) on = 0;
    }
    if (on == s.enabled) return s.enabled;
    s.enabled = on;
    invalidate_or_defer();
    derive_active();
    return s.enabled;
}

int pgxp_enabled() { return g_pgxp.enabled; }
int pgxp_active() { return g_pgxp_active; }
int pgxp_set_cpu_mode(int on) {
    g_pgxp.cpu_mode = on ? 1 : 0;
    derive_plain();
    return g_pgxp.cpu_mode;
}
int pgxp_cpu_mode() { return g_pgxp.cpu_mode; }

bool pgxp_set_source_tracking(int on) {
    PgxpState& s = g_pgxp;
    on = on ? 1 : 0;
    if (on) {
        // Both allocations come before any state change, so a false return leaves the tracking
        // mode as it was.
        if (!ensure_ram()) return false;
        if (!s.sources) s.sources = static_cast<uint64_t*>(std::calloc(kSourceCount, sizeof(uint64_t)));
        if (!s.sources) return false;
    }
    if (on != s.source_tracking) {
        ++s.source_revision;
        s.source_tracking = on;
        invalidate_or_defer();
        derive_active();
    }
    // The tags are freed only after the flag is off and the shadow is invalidated or owes it.
    if (!s.source_tracking && s.sources) {
        std::free(s.sources);
        s.sources = nullptr;
    }
    // The call inside derive_active still saw the old sources pointer. When tracking is switched
    // off with the layer enabled and cpu_mode 0, the plain flag becomes 1 only here.
    derive_plain();
    return true;
}

int pgxp_source_tracking() { return g_pgxp.source_tracking; }

int pgxp_set_projection_tracking(int on) {
    on = on ? 1 : 0;
    if (on != g_pgxp.projection_tracking) {
        g_pgxp.projection_tracking = on;
        // The shadow goes stale, but derive_active is not needed because this flag is not part of
        // the active condition.
        invalidate_or_defer();
    }
    return on;
}

int pgxp_projection_tracking() { return g_pgxp.projection_tracking; }
// The unit is pixels. A negative value or NaN turns the distance test off, and the value is read
// at each query, so nothing needs invalidating.
float pgxp_set_tolerance(float value) { return g_pgxp.tolerance = value; }
float pgxp_tolerance() { return g_pgxp.tolerance; }
int pgxp_set_position_fallback(int on) { return g_pgxp.position_fallback = on ? 1 : 0; }
int pgxp_position_fallback() { return g_pgxp.position_fallback; }
int pgxp_set_preserve_projection(int on) { return g_pgxp.preserve_projection = on ? 1 : 0; }
int pgxp_preserve_projection() { return g_pgxp.preserve_projection; }
int pgxp_set_culling(int on) { return g_pgxp.culling = on ? 1 : 0; }
int pgxp_culling() { return g_pgxp.culling; }

int pgxp_mod_request(int requested, int cpu, int cull) {
    PgxpState& s = g_pgxp;
    s.mod_request = requested ? 1 : 0;
    // The two details count only together with a request: (0, 1, 1) stores three zeros. The
    // request is only recorded here and switches nothing.
    s.mod_request_cpu = s.mod_request && cpu;
    s.mod_request_cull = s.mod_request && cull;
    return s.mod_request_cull;
}

int pgxp_mod_requested(int* cpu, int* cull) {
    if (cpu) *cpu = g_pgxp.mod_request_cpu;
    if (cull) *cull = g_pgxp.mod_request_cull;
    return g_pgxp.mod_request;
}

int pgxp_mod_request_take(int* cpu, int* cull) {
    // The values are read before the clear, so each request is delivered once.
    const int r = pgxp_mod_requested(cpu, cull);
    g_pgxp.mod_request = g_pgxp.mod_request_cpu = g_pgxp.mod_request_cull = 0;
    return r;
}

int pgxp_suppress_begin() {
    // Calls nest, and each needs its own pgxp_suppress_end. Tracking stays off until the depth is
    // back at 0.
    ++g_pgxp.suppress;
    derive_active();
    return g_pgxp_active;
}

int pgxp_suppress_end() {
    PgxpState& s = g_pgxp;
    // An end without a begin is ignored; decrementing would wrap the depth and suppress tracking
    // for good.
    if (s.suppress == 0) return 0;
    // An inner end returns the remaining depth, the outermost one the active flag. From depth 2
    // the first end returns 1 whether or not tracking will resume.
    if (--s.suppress) return static_cast<int>(s.suppress);
    // The owed invalidation must run before tracking resumes, or entries from before the
    // suppressed stretch would still count as current.
    if (s.deferred_invalidate) {
        s.deferred_invalidate = 0;
        invalidate_now();
    }
    derive_active();
    return g_pgxp_active;
}

int pgxp_get_precise_vertex(uint32_t address, uint32_t word, int32_t gx, int32_t gy, int32_t* x, int32_t* y,
                            uint16_t* depth) {
    return precise_vertex(address, word, gx, gy, x, y, depth, true);
}

int pgxp_probe_precise_vertex(uint32_t address, uint32_t word, int32_t gx, int32_t gy) {
    return precise_vertex(address, word, gx, gy, nullptr, nullptr, nullptr, false);
}

bool pgxp_load_precise_word(uint32_t address, uint32_t word, int32_t* x, int32_t* y, uint16_t* depth) {
    PgxpState& s = g_pgxp;
    if (!s.enabled) return false;
    ++s.stats.word_lookups;
    const PGXPValue* e = map_address(address);
    if (!e || !current(*e)) {
        ++s.stats.word_untracked;
        log_miss(address, word, e, 1);
        return false;
    }
    if (e->value != word) {
        ++s.stats.word_mismatch;
        log_miss(address, word, e, 2);
        return false;
    }
    if ((e->flags & (kXValid | kYValid)) != (kXValid | kYValid)) {
        ++s.stats.word_partial;
        log_miss(address, word, e, 3);
        return false;
    }
    const uint16_t d = (e->flags & kDepthValid) ? e->depth : 0;
    // From here the outputs are written even if the result is false: a word without depth yields
    // its position and depth 0. The earlier failures leave them untouched.
    if (x) *x = e->x;
    if (y) *y = e->y;
    if (depth) *depth = d;
    if (d) {
        ++s.stats.word_hit;
        return true;
    }
    ++s.stats.word_no_z;
    log_miss(address, word, e, 4);
    return false;
}

bool pgxp_get_gte_sxy_checked(uint32_t index, uint32_t value, int check, int32_t* x, int32_t* y) {
    if (index > 3) return false;
    // GTE data registers 12 to 15 are SXY0, SXY1, SXY2 and SXYP, hence the limit of 3 on the
    // index.
    const PGXPValue& v = g_pgxp.gte[12 + index];
    if (!current(v) || (v.flags & (kXValid | kYValid)) != (kXValid | kYValid)) return false;
    if (check && v.value != value) return false;
    if (x) *x = v.x;
    if (y) *y = v.y;
    return true;
}

bool pgxp_get_gte_sxy(uint32_t index, int32_t* x, int32_t* y) {
    if (index > 3) return false;
    const PGXPValue& v = g_pgxp.gte[12 + index];
    if (!current(v) || (v.flags & (kXValid | kYValid)) != (kXValid | kYValid)) return false;
    if (x) *x = v.x;
    if (y) *y = v.y;
    return true;
}

bool pgxp_debug_shadow(int kind, uint32_t index, int* cur, uint32_t* value, uint16_t* flags, int32_t* x, int32_t* y,
                       uint16_t* depth) {
    const PGXPValue* v = nullptr;
    if (kind == 0) v = map_address(index);
    else if (kind == 1 && index <= 33) v = &g_pgxp.gpr[index];
    else if (kind == 2 && index <= 31) v = &g_pgxp.gte[index];
    if (!v) return false;
    // Stale entries are reported as well, so a caller must look at cur before trusting the other
    // values.
    if (cur) *cur = current(*v) ? 1 : 0;
    if (value) *value = v->value;
    if (flags) *flags = v->flags;
    if (x) *x = v->x;
    if (y) *y = v->y;
    if (depth) *depth = v->depth;
    return true;
}

void pgxp_get_stats(PGXPStats* out) {
    if (out) *out = g_pgxp.stats;
}
void pgxp_get_hook_stats(PGXPHookStats* out) {
    if (out) *out = g_pgxp.hooks;
}

void pgxp_note_triangle(int count) {
    PGXPStats& st = g_pgxp.stats;
    // One or two precise vertices count as a mixed triangle.
    if (count >= 3) ++st.tri_precise;
    else if (count <= 0) ++st.tri_native;
    else ++st.tri_mixed;
}

void pgxp_note_triangle_detail(const PGXPTriangleDetail* record) {
    PgxpState& s = g_pgxp;
    if (!record) return;
    if (!s.tri_ring)
        s.tri_ring = static_cast<PGXPTriangleDetail*>(std::calloc(kTriRingSize, sizeof(PGXPTriangleDetail)));
    if (!s.tri_ring) return;
    PGXPTriangleDetail& r = s.tri_ring[s.tri_seq & (kTriRingSize - 1)];
    // The whole record is copied first, then sequence and checkpoint are replaced, so the caller's
    // values for these two are ignored.
    r = *record;
    r.sequence = s.tri_seq++;
    r.checkpoint = s.ck_depth ? 1 : 0;
}

void pgxp_note_rect_bypass(int flag) { ++(flag ? g_pgxp.stats.rect_bypass : g_pgxp.stats.rect_partial); }

void pgxp_note_nclip(int disagree, int corrected) {
    if (disagree) ++g_pgxp.stats.nclip_disagree;
    if (corrected) ++g_pgxp.stats.nclip_corrected;
}

uint64_t pgxp_store_ring(const PGXPStoreRecord** ring, uint32_t* capacity) {
    const PgxpState& s = g_pgxp;
    if (ring) *ring = s.store_ring;
    if (capacity) *capacity = s.store_ring ? kStoreRingSize : 0;
    return s.store_ring ? s.store_seq : 0;
}

uint64_t pgxp_tri_ring(const PGXPTriangleDetail** ring, uint32_t* capacity) {
    if (ring) *ring = g_pgxp.tri_ring;
    if (capacity) *capacity = g_pgxp.tri_ring ? kTriRingSize : 0;
    // This is the next sequence number. The newest record is at (result - 1) & (capacity - 1), and
    // once the result exceeds the capacity the oldest records have been overwritten.
    return g_pgxp.tri_seq;
}

uint64_t pgxp_word_miss_ring(const PGXPMissRecord** ring, uint32_t* capacity) {
    if (ring) *ring = g_pgxp.miss_ring;
    if (capacity) *capacity = g_pgxp.miss_ring ? kMissRingSize : 0;
    return g_pgxp.miss_seq;
}

void pgxp_set_trace_sources(const uint32_t* pc, const uint32_t* frame) {
    // Only the pointers are kept, so both variables must outlive their use here.
    g_pgxp.trace_pc = pc;
    g_pgxp.trace_frame = frame;
}

// --- Test hooks -----------------------------------------------------------------------

void pgxp_test_seed_gte_sxy(uint32_t index, uint32_t value, int32_t x, int32_t y, uint16_t depth, int cur) {
    if (index > 3) return;
    PGXPValue& v = g_pgxp.gte[12 + index];
    v = PGXPValue{};
    v.x = x;
    v.y = y;
    v.depth = depth;
    v.flags = depth ? 7 : 3;
    v.value = value;
    // Generation 0 makes the seeded entry stale, since the running generation skips 0: a wrap
    // clears everything and restarts at 1.
    v.generation = cur ? g_pgxp.gen : 0;
    source_set(&v, 0);
}

bool pgxp_test_get_gte_sxy(uint32_t index, uint32_t* value, int32_t* x, int32_t* y, uint16_t* depth, int* valid) {
    if (index > 3) return false;
    const PGXPValue& v = g_pgxp.gte[12 + index];
    if (value) *value = v.value;
    if (x) *x = v.x;
    if (y) *y = v.y;
    if (depth) *depth = v.depth;
    // One valid coordinate is enough here, whereas pgxp_get_gte_sxy requires both.
    if (valid) *valid = current(v) && (v.flags & (kXValid | kYValid)) ? 1 : 0;
    return true;
}

uint32_t pgxp_test_generation() { return g_pgxp.gen; }
// Setting 0xFFFFFFFF lets a test reach the wrap: the next invalidation increments to 0 and runs
// full_clear.
void pgxp_test_set_generation(uint32_t generation) { g_pgxp.gen = generation; }
uint32_t pgxp_test_suppress_depth() { return g_pgxp.suppress; }
int pgxp_test_active() { return g_pgxp_active; }

uint64_t pgxp_test_shadow_hash() {
    uint64_t h = 0x9E3779B97F4A7C15ull;
    auto mix = [&h](const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        // Only whole 8-byte words are mixed; a shorter tail is ignored.
        for (size_t i = 0; i + 8 <= n; i += 8) {
            uint64_t v;
            std::memcpy(&v, b + i, 8);
            h = (h ^ v) * 0x100000001B3ull;
            h ^= h >> 29;
        }
    };
    const PgxpState& s = g_pgxp;
    mix(s.gpr, sizeof s.gpr);
    mix(s.gte, sizeof s.gte);
    mix(s.gtc, sizeof s.gtc);
    mix(s.gpr_s, sizeof s.gpr_s);
    mix(s.gte_s, sizeof s.gte_s);
    mix(s.gtc_s, sizeof s.gtc_s);
    mix(s.scratch, sizeof s.scratch);
    // The generation is widened to 64 bits because mix would skip a 4-byte value entirely.
    const uint64_t gen = s.gen;
    mix(&gen, sizeof gen);
    if (s.ram) mix(s.ram, sizeof(PGXPValue) * kRamEntries);
    return h;
}
