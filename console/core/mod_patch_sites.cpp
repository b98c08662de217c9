// Draw-distance clamp sites and mod immediate sites (psx_mod_sites.h).
#include <algorithm>
#include <cstdio>

#include "psx_interp.h"
#include "psx_mod_sites.h"

// Keeps two sorted tables of guest instruction addresses, one for draw-distance clamps and one for
// replaced immediates, and answers lookups by address and instruction word. Setting a table masks
// the addresses to physical ones, sorts them, hands their pages to the interpreter and recomputes
// a live flag that also switches the interpreter's hook for that kind. An immediate changes only
// while the selector of its group is non-zero. Selectors can be set only between the begin and end
// of activation, and an online session takes only zero.
uint32_t g_psx_draw_distance_clamp_live = 0;
uint32_t g_psx_mod_immediate_live = 0;

namespace {

struct ModSites {
    PsxDrawDistanceClampSite sites[PSX_DRAW_DISTANCE_CLAMP_MAX_SITES];
    uint32_t site_count;
    uint32_t clamp_on;
    PsxModImmediateSite imm_sites[PSX_MOD_IMMEDIATE_MAX_SITES];
    uint32_t imm_site_count;
    // One choice per group: 0 leaves the instruction word alone, k picks values[k - 1] of the
    // matching site.
    uint8_t selector[PSX_MOD_IMMEDIATE_GROUPS];
    uint32_t online;  // netplay session: only zero selectors
    uint32_t activating;  // plug-in activation in progress
    uint32_t rejected_online;  // a non-zero selector was refused online
};
ModSites s_mod;

template <class Site>
void note_pages(uint32_t kind, const Site* sites, uint32_t n) {
    uint32_t pcs[PSX_MOD_IMMEDIATE_MAX_SITES];
    for (uint32_t i = 0; i < n; ++i) pcs[i] = sites[i].address;
    interp_set_site_pages(kind, pcs, n, 0);
}

// The switch and the table may arrive in either order: both setters end here, and the clamp goes
// live only once it is on and has a site.
void update_clamp_live() {
    g_psx_draw_distance_clamp_live = (s_mod.clamp_on && s_mod.site_count > 0) ? 1u : 0u;
    interp_set_site_hooks(PSX_INTERP_SITES_CLAMP, g_psx_draw_distance_clamp_live);
}

void update_immediate_live() {
    bool any = false;
    for (uint8_t v : s_mod.selector) any |= v != 0;
    g_psx_mod_immediate_live = (any && s_mod.imm_site_count > 0) ? 1u : 0u;
    interp_set_site_hooks(PSX_INTERP_SITES_IMMEDIATE, g_psx_mod_immediate_live);
}

void clear_selectors() {
    for (uint8_t& v : s_mod.selector) v = 0;
    g_psx_mod_immediate_live = 0;
    interp_set_site_hooks(PSX_INTERP_SITES_IMMEDIATE, 0);
}

// The number of table entries to take: none for a null table or a negative
// count; an over-long table is cut with a message naming its key.
int table_count(const void* table, int n, int max, const char* key) {
    if (!table || n < 0) return 0;
    if (n <= max) return n;
    std::fprintf(stderr, "psxmorvek: %s lists %d sites; keeping the first %d\n", key, n, max);
    return max;
}

}  // namespace

int psx_draw_distance_set_clamp_sites(const PsxDrawDistanceClampSite* t, int n) {
    n = table_count(t, n, PSX_DRAW_DISTANCE_CLAMP_MAX_SITES, "[[draw_distance.clamp]]");
    for (int i = 0; i < n; ++i) {
        s_mod.sites[i] = t[i];
        s_mod.sites[i].address &= 0x1FFFFFFFu;
    }
    // The binary search in psx_draw_distance_clamp_find needs ascending addresses. The sort is
    // stable, so entries with equal addresses keep their table order.
    std::stable_sort(
        s_mod.sites, s_mod.sites + n,
        [](const PsxDrawDistanceClampSite& a, const PsxDrawDistanceClampSite& b) { return a.address < b.address; });
    s_mod.site_count = uint32_t(n);
    note_pages(PSX_INTERP_SITES_CLAMP, s_mod.sites, s_mod.site_count);
    update_clamp_live();
    return n;
}

const PsxDrawDistanceClampSite* psx_draw_distance_clamp_find(uint32_t address, uint32_t word) {
    const uint32_t p = address & 0x1FFFFFFFu;
    const PsxDrawDistanceClampSite* const begin = s_mod.sites;
    const PsxDrawDistanceClampSite* const end = begin + s_mod.site_count;
    const PsxDrawDistanceClampSite* s =
        std::lower_bound(begin, end, p, [](const PsxDrawDistanceClampSite& e, uint32_t a) { return e.address < a; });
    // The search yields the first entry not below p, which can be a higher address or the end, so
    // both are ruled out. The word must match too, so a site does not apply when other code
    // occupies its address.
    return (s != end && s->address == p && s->expected == word) ? s : nullptr;
}

// The result tells whether there are sites to act on, not whether the clamp is on.
int psx_mod_set_draw_distance_clamp(int on) {
    s_mod.clamp_on = on ? 1u : 0u;
    update_clamp_live();
    return s_mod.site_count > 0;
}

uint32_t psx_mod_draw_distance_clamp_enabled() { return s_mod.clamp_on; }
uint32_t psx_draw_distance_clamp_site_count() { return s_mod.site_count; }

int psx_mod_immediate_set_sites(const PsxModImmediateSite* t, int n) {
    n = table_count(t, n, PSX_MOD_IMMEDIATE_MAX_SITES, "[[mod_immediate.sites]]");
    uint32_t kept = 0;
    for (int i = 0; i < n; ++i) {
        // A dropped entry leaves no gap, so kept can end below n. The group check here is what
        // lets psx_mod_immediate_patch index selector without a test of its own.
        if (t[i].group >= PSX_MOD_IMMEDIATE_GROUPS || t[i].value_count < 1 || t[i].value_count > 15) continue;
        s_mod.imm_sites[kept] = t[i];
        s_mod.imm_sites[kept].address &= 0x1FFFFFFFu;
        ++kept;
    }
    std::stable_sort(s_mod.imm_sites, s_mod.imm_sites + kept,
                     [](const PsxModImmediateSite& a, const PsxModImmediateSite& b) {
                         // Sites may share an address if they expect different words; the lookup
                         // walks all of them until one matches.
                         return a.address != b.address ? a.address < b.address : a.expected < b.expected;
                     });
    s_mod.imm_site_count = kept;
    note_pages(PSX_INTERP_SITES_IMMEDIATE, s_mod.imm_sites, kept);
    update_immediate_live();
    return int(kept);
}

// Example: a site expects 0x24020010 and lists the values 0x20 and 0x40. Selector 2 keeps the
// upper half, 0x24020000, and gives 0x24020040. Selector 0, or 3, which is above the value count,
// gives the word back unchanged.
uint32_t psx_mod_immediate_patch(uint32_t address, uint32_t word) {
    const uint32_t p = address & 0x1FFFFFFFu;
    const PsxModImmediateSite* const begin = s_mod.imm_sites;
    const PsxModImmediateSite* const end = begin + s_mod.imm_site_count;
    const PsxModImmediateSite* s =
        std::lower_bound(begin, end, p, [](const PsxModImmediateSite& e, uint32_t a) { return e.address < a; });
    for (; s != end && s->address == p; ++s) {
        if (s->expected != word) continue;
        const uint32_t sel = s_mod.selector[s->group];
        if (sel != 0 && sel <= s->value_count) return (word & 0xFFFF0000u) | s->values[sel - 1];
        return word;
    }
    return word;
}

uint32_t psx_mod_immediate_select(uint32_t group) {
    return group < PSX_MOD_IMMEDIATE_GROUPS ? s_mod.selector[group] : 0u;
}

uint32_t psx_mod_immediate_selector(uint32_t group) { return psx_mod_immediate_select(group); }
uint32_t psx_mod_immediate_site_count() { return s_mod.imm_site_count; }

void psx_mod_immediate_reset() {
    s_mod.rejected_online = 0;
    s_mod.online = 0;
    s_mod.activating = 0;
    clear_selectors();
}

int psx_mod_immediate_begin_session(int netplay) {
    s_mod.rejected_online = 0;
    s_mod.activating = 0;
    // No choice made in an earlier session carries over into this one, whether or not it is a
    // netplay session.
    clear_selectors();
    s_mod.online = netplay != 0;
    return int(s_mod.online);
}

void psx_mod_immediate_begin_activation() { s_mod.activating = 1; }
void psx_mod_immediate_end_activation() { s_mod.activating = 0; }
// A refusal sticks until the next session start or reset; ending the activation does not clear it.
int psx_mod_immediate_session_valid() { return s_mod.rejected_online == 0; }

int psx_mod_set_immediate_selector(uint32_t group, uint32_t value) {
    if (group >= PSX_MOD_IMMEDIATE_GROUPS || value > 15 || !s_mod.activating) return 0;
    if (s_mod.online && value != 0) {
        s_mod.rejected_online = 1;
        return 0;
    }
    // The value is stored even when the table is still empty, though the result is then 0. Setting
    // the sites later recomputes the live flag from it.
    s_mod.selector[group] = uint8_t(value);
    update_immediate_live();
    return s_mod.imm_site_count > 0;
}
