// Shadow stores of the precision layer: invalidation, source tags, the
// store ring and the half-word publication step shared by the CPU side and
// native code.
#include <cstdlib>

#include "pgxp_internal.h"

using namespace pgxp_detail;

int32_t g_pgxp_active = 0;
int32_t psx_pgxp_plain_enabled = 0;
uint32_t psx_pgxp_plain_mask = 0;

namespace pgxp_detail {

PgxpState g_pgxp = [] {
    PgxpState s{};
    s.gen = 1;
    s.tolerance = 0.5f;
    s.position_fallback = 1;
    return s;
}();

}  // namespace pgxp_detail

PgxpRegisterState& psx_pgxp_regs = pgxp_detail::g_pgxp;

namespace pgxp_detail {

void full_clear() {
    PgxpState& s = g_pgxp;
    if (s.ck_depth) s.ck_lossy = 1;
    if (s.ram) std::memset(s.ram, 0, sizeof(PGXPValue) * kRamEntries);
    std::memset(s.scratch, 0, sizeof s.scratch);
    std::memset(s.gpr, 0, sizeof s.gpr);
    std::memset(s.gte, 0, sizeof s.gte);
    std::memset(s.gtc, 0, sizeof s.gtc);
    std::memset(s.gpr_s, 0, sizeof s.gpr_s);
    std::memset(s.gte_s, 0, sizeof s.gte_s);
    std::memset(s.gtc_s, 0, sizeof s.gtc_s);
    if (s.sources) std::memset(s.sources, 0, sizeof(uint64_t) * kSourceCount);
    s.gen = 1;
}

void invalidate_now() {
    PgxpState& s = g_pgxp;
    s.load_window = LoadWindow{};
    psx_pgxp_plain_mask = 0;
    if (++s.gen == 0) full_clear();
}

void keep_depth(PGXPValue* dst, const PGXPValue* a, const PGXPValue* b) {
    if ((dst->flags & (kXValid | kYValid)) != (kXValid | kYValid)) return;
    if (has_depth(a) && !has_depth(b)) {
        dst->depth = a->depth;
        dst->flags |= kDepthValid;
    }
}

// The distance is measured from the pixel the console drew the vertex at:
// the GTE truncates, so an exact projection lies anywhere in [n, n+1] of
// its integer n (rounded or not), and an offset inside counts as none.
// Measured from n alone, every vertex more than the tolerance into its
// pixel fell back, so a turning mesh went snapped on about half its
// corners, on different frames.
bool tolerance_ok(int32_t d) {
    const float t = g_pgxp.tolerance;
    if (!(t >= 0.0f)) return true;  // negative or NaN: no test
    const float f = static_cast<float>(static_cast<double>(d) / 65536.0);
    const float dist = f < 0.0f ? -f : (f > 1.0f ? f - 1.0f : 0.0f);
    return dist <= t;
}

}  // namespace pgxp_detail

void pgxp_invalidate_word(uint32_t address) {
    if (!g_pgxp_active) return;
    PGXPValue* e = map_address(address);
    if (!e) return;
    journal(e);
    e->generation = 0;
}

void pgxp_invalidate_all() {
    if (g_pgxp.suppress) {
        g_pgxp.deferred_invalidate = 1;
        return;
    }
    invalidate_now();
}

int pgxp_tag_word_source(uint32_t address, uint32_t value, uint64_t tag) {
    if (!g_pgxp_active || !g_pgxp.source_tracking || (address & 3u)) return 0;
    PGXPValue* e = map_address(address);
    if (!e) return 0;
    journal(e);
    if (!current(*e) || e->value != value) make_plain(e, value);
    source_set(e, tag);
    return 1;
}

uint64_t pgxp_load_source(uint32_t address, uint32_t value) {
    if (!g_pgxp_active || !g_pgxp.source_tracking || (address & 3u)) return 0;
    const PGXPValue* e = map_address(address);
    if (!e || !current(*e) || e->value != value) return 0;
    return source_get(e);
}
