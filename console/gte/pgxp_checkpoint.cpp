// Checkpoints of the precision layer (snapshot of the register shadows and a
// journal of each memory entry's first change, undone at rollback), word
// capture and restore, projective scopes and the arming at game start.
#include <cstdlib>

#include "pgxp_internal.h"
#include "psx_gpu.h"
#include "psx_gte_precision.h"
#include "psx_host_options.h"
#include "psx_mod_memory.h"

using namespace pgxp_detail;

namespace pgxp_detail {

void journal_slow(PGXPValue* e) {
    PgxpState& s = g_pgxp;
    // A checkpoint can no longer be undone entry by entry once the bitmap is absent or the RAM
    // shadow base has moved. That is recorded in ck_lossy, and the rollback then invalidates
    // shadows by generation.
    if (s.ck_lossy || !s.ck_bits || s.ram != s.ck_ram) {
        s.ck_lossy = 1;
        return;
    }
    uint32_t bit;
    if (e >= s.scratch && e < s.scratch + kScratchEntries) bit = 0x440000u + static_cast<uint32_t>(e - s.scratch);
    else if (s.ram && e >= s.ram && e < s.ram + kRamEntries) bit = static_cast<uint32_t>(e - s.ram);
    else return;  // a register shadow: snapshotted at begin
    // Bitmap and log go together: the bit marks an entry as already saved, so later changes return
    // here and the log keeps the value from before the first one. RAM entry 130 uses word 2, bit
    // 2.
    uint64_t& w = s.ck_bits[bit >> 6];
    const uint64_t m = 1ull << (bit & 63);
    if (w & m) return;
    if (s.ck_n == s.ck_cap) {
        const uint32_t cap = s.ck_cap ? s.ck_cap * 2 : 0x10000;
        // The result of realloc goes into a temporary so that the old log survives a failed
        // growth. The bit is set after this point, because rollback clears bits through the
        // records and one without a record would stay set.
        void* p = std::realloc(s.ck_log, sizeof(JournalRecord) * cap);
        if (!p) {
            s.ck_lossy = 1;
            return;
        }
        s.ck_log = static_cast<JournalRecord*>(p);
        s.ck_cap = cap;
    }
    w |= m;
    s.ck_log[s.ck_n++] = {e, bit, *e, source_get(e)};
}

bool native_address_ok(uint32_t a, uint32_t align) {
    if ((a & align) || a > 0xBFFFFFFFu) return false;
    // Accepts the first 8 MB of a segment, then the 1 KB scratchpad; 0x80012344 passes the first
    // test because bits 23 to 28 are clear. Other addresses must be claimed by
    // psx_mod_gpu_dma_memory_contains.
    if ((a & 0x1F800000u) == 0) return true;
    if ((a & 0x1FFFFC00u) == 0x1F800000u) return true;
    return psx_mod_gpu_dma_memory_contains(a & ~3u, 4) != 0;
}

}  // namespace pgxp_detail

namespace {

bool restore_into(uint32_t address, uint32_t value, const PGXPNativeWord* r, bool relocated) {
    PgxpState& s = g_pgxp;
    // Restores are accepted just inside a checkpoint, so that the change can be journalled and
    // undone. The relocated flag waives the match between the record's address and the target, and
    // nothing else.
    if (!r || s.ck_depth == 0 || s.ck_lossy || !native_address_ok(address, 3)) return false;
    if (!native_address_ok(r->address, 3) || r->address != canonical_word(r->address)) return false;
    if (!relocated && r->address != canonical_word(address)) return false;
    // The record must carry the same integer and the generation in force when the checkpoint
    // began; a record from another generation is refused.
    if (r->value != value || r->state > 1 || r->generation != s.ck_gen) return false;
    if (r->state == 1 && !s.enabled) return false;
    PGXPValue* e = map_address(address);
    // An address with no shadow entry can take a plain record, which needs no storage, but not a
    // precise one.
    if (!e) return r->state == 0;
    journal(e);
    // The journal call may set ck_lossy itself; stopping here leaves the entry untouched when its
    // old contents could not be saved.
    if (s.ck_lossy) return false;
    if (r->state == 1) {
        e->x = r->x;
        e->y = r->y;
        e->depth = r->depth;
        e->flags = r->flags;
        std::memcpy(e->projection, r->projection, sizeof e->projection);
        e->value = value;
        e->generation = s.gen;
    } else {
        *e = PGXPValue{};
    }
    source_set(e, 0);
    return true;
}

// Environment override: -1 unset, 0 empty or "0...", else 1.
int env_override(const char* name) {
    const char* v = psx_host_option(name);
    if (!v) return -1;
    return (v[0] == 0 || v[0] == '0') ? 0 : 1;
}

// The register shadows, their tags and scalars into the checkpoint (save) or back.
void copy_registers(bool save) {
    PgxpState& s = g_pgxp;
    auto mv = [save](void* live, void* kept, size_t n) {
        if (save) std::memcpy(kept, live, n);
        else std::memcpy(live, kept, n);
    };
    mv(s.gpr, s.ck_gpr, sizeof s.gpr);
    mv(s.gte, s.ck_gte, sizeof s.gte);
    mv(s.gtc, s.ck_gtc, sizeof s.gtc);
    // Source tags are moved if they exist now and existed at begin, so begin must set
    // ck_have_sources before it saves the registers.
    if (s.sources && s.ck_have_sources) {
        mv(s.sources + kSourceGpr, s.ck_gpr_source, sizeof s.ck_gpr_source);
        mv(s.sources + kSourceGte, s.ck_gte_source, sizeof s.ck_gte_source);
        mv(s.sources + kSourceGtc, s.ck_gtc_source, sizeof s.ck_gtc_source);
    }
    mv(s.gpr_s, s.ck_gpr_s, sizeof s.gpr_s);
    mv(s.gte_s, s.ck_gte_s, sizeof s.gte_s);
    mv(s.gtc_s, s.ck_gtc_s, sizeof s.gtc_s);
}

struct SessionState {
    int32_t corrections_set = 0, geometry = 0, texture = 0;
};
SessionState s_pgxp_session;

}  // namespace

void pgxp_checkpoint_begin() {
    PgxpState& s = g_pgxp;
    // Checkpoints nest by count: the outermost begin takes the snapshot and inner ones just raise
    // the depth. The matching outermost rollback does the undoing, while inner ones just lower the
    // depth.
    if (s.ck_depth++) return;
    s.ck_source_revision = s.source_revision;
    // The bitmap is allocated once and stays zeroed between checkpoints, because rollback clears
    // each bit it finds in the log.
    if (!s.ck_bits) s.ck_bits = static_cast<uint64_t*>(std::calloc(kCheckpointBits / 64, sizeof(uint64_t)));
    if (!s.ck_bits) s.ck_lossy = 1;
    s.ck_n = 0;
    s.ck_ram = s.ram;
    s.ck_have_sources = s.sources != nullptr;
    copy_registers(true);
    s.ck_load_window = s.load_window;
    s.ck_gen = s.gen;
    s.ck_suppress = s.suppress;
    s.ck_deferred = s.deferred_invalidate;
}

void pgxp_checkpoint_rollback() {
    PgxpState& s = g_pgxp;
    if (s.ck_depth == 0 || --s.ck_depth) return;
    for (uint32_t i = s.ck_n; i-- > 0;) {
        const JournalRecord& r = s.ck_log[i];
        *r.entry = r.saved;
        source_set(r.entry, r.tag);
        s.ck_bits[r.bit >> 6] &= ~(1ull << (r.bit & 63));
    }
    s.ck_n = 0;
    copy_registers(false);
    s.load_window = s.ck_load_window;
    s.gen = s.ck_gen;
    s.suppress = s.ck_suppress;
    s.deferred_invalidate = s.ck_deferred;
    const bool reliable = !s.ck_lossy && s.ram == s.ck_ram && s.source_revision == s.ck_source_revision;
    auto invalidate = [&] {
        s.load_window = LoadWindow{};
        psx_pgxp_plain_mask = 0;
        // Moving one past the saved generation makes the entries stamped with it stale without
        // visiting them. Zero is the stamp of a dead entry, so a wrap to it needs a full clear.
        s.gen = s.ck_gen + 1;
        if (s.gen == 0) full_clear();
    };
    if (!reliable) {
        s.ck_lossy = 0;
        if (s.suppress) s.deferred_invalidate = 1;
        else invalidate();
    }
    derive_active();
}

uint32_t pgxp_checkpoint_depth() { return g_pgxp.ck_depth; }

bool pgxp_capture_word_shadow(uint32_t address, uint32_t value, PGXPNativeWord* r) {
    if (!r || !native_address_ok(address, 3)) return false;
    PgxpState& s = g_pgxp;
    PGXPNativeWord out{};
    out.address = canonical_word(address);
    out.value = value;
    out.generation = s.gen;
    const PGXPValue* e = map_address(address);
    // A shadow is captured when it is current and matches the given integer; otherwise the record
    // has state 0 and the call still succeeds.
    if (s.enabled && e && current(*e) && e->value == value) {
        out.state = 1;
        out.x = e->x;
        out.y = e->y;
        out.depth = e->depth;
        out.flags = e->flags;
        std::memcpy(out.projection, e->projection, sizeof out.projection);
    }
    out.source = r->source;  // not written by the capture
    *r = out;
    return true;
}

bool pgxp_restore_word_shadow(uint32_t address, uint32_t value, const PGXPNativeWord* record) {
    return restore_into(address, value, record, false);
}

bool pgxp_restore_relocated_word_shadow(uint32_t address, uint32_t value, const PGXPNativeWord* record) {
    return restore_into(address, value, record, true);
}

bool pgxp_projective_scope_begin(PGXPProjectiveScope* scope) {
    // The open member is read before anything is written, so the caller must have zeroed the scope
    // before first use.
    if (!scope || scope->open) return false;
    scope->was_enabled = static_cast<uint32_t>(pgxp_enabled());
    scope->was_cpu_mode = static_cast<uint32_t>(pgxp_cpu_mode());
    if (!scope->was_enabled && !pgxp_set_enabled(1)) {
        pgxp_set_cpu_mode(static_cast<int>(scope->was_cpu_mode));
        return false;
    }
    pgxp_set_cpu_mode(1);
    scope->open = 1;
    return true;
}

void pgxp_projective_scope_end(PGXPProjectiveScope* scope) {
    if (!scope || !scope->open) return;
    pgxp_set_cpu_mode(static_cast<int>(scope->was_cpu_mode));
    if (!scope->was_enabled && pgxp_enabled()) pgxp_set_enabled(0);  // invalidates (owed while suppressed)
    scope->open = 0;
}

bool psx_pgxp_session_request_corrections(int geometry, int texture) {
    s_pgxp_session = {1, geometry ? 1 : 0, texture ? 1 : 0};
    return texture != 0;
}

void psx_pgxp_session_reset() {
    pgxp_mod_request_take(nullptr, nullptr);
    s_pgxp_session = {};
}

PGXPSessionPlan* psx_pgxp_session_arm(PGXPSessionPlan* plan, const PGXPSessionSettings* st, PGXPSessionReport* report) {
    if (!plan || !st) return plan;
    const int G = env_override("PSX_GEOMETRY_CORRECTION"), T = env_override("PSX_PERSPECTIVE_TEXTURING"),
              C = env_override("PSX_PGXP_CPU_MODE"), K = env_override("PSX_PGXP_CULLING");
    int mc = 0, mk = 0;
    const int u = pgxp_mod_request_take(&mc, &mk);
    const SessionState req = s_pgxp_session;
    // The stored session request is read and cleared here, so it applies to one arm.
    s_pgxp_session = {};
    const bool v = req.corrections_set != 0;
    const int E = req.geometry, F = req.texture;
    const bool b_geo = st->geometry_correction != 0, b_tex = st->perspective_texturing != 0, b_cpu = st->cpu_mode != 0;

    int geometry, texture, cpu, culling;
    // First match wins: environment, the player's own choice, a mod's session request, then the
    // mod alone or the setting joined with the mod. With the setting at 1, no mod request and
    // nothing else set, mod_only gives 0 and its absence gives 1.
    if (G >= 0) geometry = G;
    else if (st->player_geometry_set) geometry = b_geo;
    else if (u && v) geometry = E;
    else if (st->mod_only) geometry = u;
    else geometry = b_geo || u;

    if (T >= 0) texture = T;
    else if (st->player_texture_set) texture = b_tex;
    else if (u && v) texture = F;
    else if (st->mod_only) texture = u;
    else texture = b_tex || u;

    if (C >= 0) cpu = C;
    else cpu = (u && mc) || (b_cpu && (st->player_cpu_set || !st->mod_only));

    // Culling needs geometry correction and is off in netplay. A mod's request turns it on unless
    // the environment says 0; without one the environment decides, then the player.
    if (st->netplay || !geometry) culling = 0;
    else if (u && mk) culling = K == 0 ? 0 : 1;
    else if (K >= 0) culling = K;
    else culling = st->player_culling ? 1 : 0;

    pgxp_set_tolerance(st->tolerance_set ? st->tolerance : 0.5f);
    pgxp_set_position_fallback(st->position_fallback_set ? st->position_fallback : 1);
    pgxp_set_preserve_projection(st->preserve_projection);
    pgxp_set_culling(culling);
    gte_geometry_correction_set(geometry);
    gpu_texture_correction_set(texture);
    pgxp_set_cpu_mode(cpu);

    *plan = {geometry ? 1 : 0, texture ? 1 : 0, cpu ? 1 : 0, culling};
    if (report) {
        *report = {b_geo ? 1 : 0,
                   b_tex ? 1 : 0,
                   b_cpu ? 1 : 0,
                   G,
                   T,
                   C,
                   K,
                   u,
                   mc,
                   mk,
                   st->mod_only,
                   st->netplay,
                   req.corrections_set,
                   E,
                   F,
                   st->player_geometry_set,
                   st->player_texture_set,
                   st->player_cpu_set ? 1 : 0,
                   st->player_culling ? 1 : 0};
    }
    return plan;
}
