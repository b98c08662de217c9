// Exact NCLIP: around the integer NCLIP, the sign from the precise vertex
// positions (which may correct MAC0), the evaluation a title's exact NCLIP
// key asks for with its totals and per-function counts, the sign queries of
// branch handlers and their per-site statistics for the debug server.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "gte_internal.h"
#include "psx_debug.h"
#include "psx_gpu.h"
#include "psx_gte_precision.h"
#include "psx_pgxp.h"
#include "psx_ws_hooks.h"

using namespace PSXMorvek::GTE;

namespace {

struct SiteEntry {
    uint32_t site, calls, changed, fallbacks, last_frame;
};

struct FuncEntry {
    uint32_t key, calls, disagreements, saturated, last_frame;
};

struct NclipState {
    uint32_t exact_enabled = 1;
    SiteEntry site[256]{};
    uint32_t site_dropped = 0;
    FuncEntry func[256]{};
    uint32_t func_dropped = 0;
    uint64_t precise_hits = 0, fallbacks = 0, disagreements = 0;
};
NclipState s_nc;

inline int sign_of(int64_t v) { return (v > 0) - (v < 0); }
inline bool sandbox() { return detail::sandbox_on(); }
inline bool speculating() { return gte_precision_speculative_active() != 0; }
inline bool quiet() { return sandbox() || speculating(); }
inline uint32_t frame() { return static_cast<uint32_t>(s_frame_count); }

// Open-addressed slot of key k (0 is a free slot); null when full.
template <class Entry, uint32_t Entry::*Key>
Entry* slot_of(Entry (&table)[256], uint32_t k) {
    uint32_t i = (k * 0x9E3779B1u) >> 24;
    for (int n = 0; n < 256; ++n, i = (i + 1) & 0xFFu) {
        Entry& e = table[i];
        if (e.*Key == k) return &e;
        if (e.*Key == 0) {
            e.*Key = k;
            return &e;
        }
    }
    return nullptr;
}

void note_site(uint32_t site, bool used, bool changed) {
    SiteEntry* e = slot_of<SiteEntry, &SiteEntry::site>(s_nc.site, site ? site : 1);
    if (!e) {
        ++s_nc.site_dropped;
        return;
    }
    ++e->calls;
    if (!used) ++e->fallbacks;
    if (used && changed) ++e->changed;
    e->last_frame = frame();
}

void note_func(bool disagree, bool saturated) {
    FuncEntry* e = slot_of<FuncEntry, &FuncEntry::key>(s_nc.func, g_debug_last_store_pc ? g_debug_last_store_pc : 1);
    if (!e) {
        ++s_nc.func_dropped;
        return;
    }
    ++e->calls;
    if (disagree) ++e->disagreements;
    if (saturated) ++e->saturated;
    e->last_frame = frame();
}

inline bool on_screen_edge(int32_t v) { return v == -0x400 || v == 0x3FF; }

// The title asked for the exact sign (and the picture is widened): the
// triangle's winding from its precise positions, counted against the
// integer result n.
void evaluate_precise(const GTEState* s, int32_t n) {
    int64_t x[3], y[3];
    for (int i = 0; i < 3; ++i) {
        int32_t px, py;
        if (!pgxp_get_gte_sxy_checked(uint32_t(i), s->SXY[i], 1, &px, &py)) {
            ++s_nc.fallbacks;
            return;
        }
        x[i] = px;
        y[i] = py;
    }
    ++s_nc.precise_hits;
    const int64_t w = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
    const bool disagree = (w > 0 && n <= 0) || (w < 0 && n >= 0);
    if (disagree) ++s_nc.disagreements;
    bool saturated = false;
    for (int i = 0; i < 3; ++i)
        saturated |= on_screen_edge(int16_t(s->SXY[i])) || on_screen_edge(int16_t(s->SXY[i] >> 16));
    note_func(disagree, saturated);
}

template <class Entry, class Out>
int copy_used(const Entry (&table)[256], uint32_t Entry::*key, Out* out, int capacity) {
    if (capacity <= 0 || !out) return 0;
    int n = 0;
    for (const Entry& e : table) {
        if (e.*key == 0) continue;
        if (n >= capacity) break;
        std::memcpy(&out[n++], &e, sizeof(Entry));
    }
    return n;
}

}  // namespace

int32_t gte_nclip_exact_apply(const GTEState* s, int32_t mac0) {
    int32_t n = mac0;
    if (gte_geometry_correction_enabled() && !quiet()) {
        int64_t p = 0;
        if (pgxp_gte_nclip_precise(s->SXY, &p) && sign_of(p) != 0 && sign_of(p) != sign_of(n)) {
            const int c = pgxp_culling();
            if (c) {
                const uint64_t mag = (static_cast<uint64_t>(p < 0 ? -p : p) + 0x80000000ull) >> 32;
                const int32_t m = static_cast<int32_t>(std::clamp<uint64_t>(mag, 1, 0x7FFFFFFF));
                n = p < 0 ? -m : m;
            }
            pgxp_note_nclip(1, c);
        }
    }
    if (g_psx_ws_draw.precise_nclip_enabled() && !quiet()) evaluate_precise(s, n);
    return n;
}

void gte_nclip_exact_set_enabled(int on) { s_nc.exact_enabled = on ? 1 : 0; }
int gte_nclip_exact_enabled() { return static_cast<int>(s_nc.exact_enabled); }

// No precise facts are kept about the last NCLIPs (nothing in this build
// evaluates them): the sign is the integer one and the site counts a fallback.
int gte_nclip_exact_sign(int32_t native, uint32_t site) {
    if (!quiet()) note_site(site, false, false);
    return sign_of(native);
}

int gte_nclip_zero_positive(int32_t, uint32_t site) {
    if (!quiet()) note_site(site, false, false);
    return 0;
}

void gte_nclip_precise_stats(uint64_t* hits, uint64_t* fallbacks, uint64_t* disagreements) {
    if (hits) *hits = s_nc.precise_hits;
    if (fallbacks) *fallbacks = s_nc.fallbacks;
    if (disagreements) *disagreements = s_nc.disagreements;
}

int gte_nclip_func_stats(GteNclipFuncStat* out, int capacity) {
    return copy_used(s_nc.func, &FuncEntry::key, out, capacity);
}

int gte_nclip_site_stats(GteNclipSiteStat* out, int capacity) {
    return copy_used(s_nc.site, &SiteEntry::site, out, capacity);
}

void gte_nclip_stats_reset() {
    std::memset(s_nc.site, 0, sizeof s_nc.site);
    s_nc.site_dropped = 0;
    std::memset(s_nc.func, 0, sizeof s_nc.func);
    s_nc.func_dropped = 0;
}
