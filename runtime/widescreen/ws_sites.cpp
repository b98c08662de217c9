// The widescreen engine's guest-code sites as interpreted code asks them:
// sorted PC lists per kind, the signed-x-bound pairs, automatic recognition
// of screen-cull code, and the per-site answers of the engine's own tables.
// Whenever the set of configured sites changes the interpreter is told
// whether any is left.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "psx_code_tracking.h"
#include "psx_interp.h"
#include "psx_memory.h"
#include "psx_widescreen.h"
#include "psx_ws_engine.h"
#include "psx_ws_tags.h"
#include "ws_internal.h"

namespace {

constexpr int32_t kMaxSites = 256;  // the interpreter's cap of each address list
constexpr int32_t kMaxSignedBound = 64;
// Must stay a power of two, because ws_cull_site masks the word index with this minus one. With
// 8192 slots, two code addresses share a slot when they lie a multiple of 32 KB apart.
constexpr uint32_t kCullCacheSize = 8192;

// A remembered answer of ws_cull_site. It holds while the pc, the code generation and the
// instruction word are all unchanged; a difference in one of them forces a new scan. A zeroed
// entry holds pc 0, so a nonzero pc misses it.
struct CullVerdict {
    uint32_t pc, gen, word;
    uint8_t verdict;
};

struct WsSites {
    // Masked to 29-bit physical addresses and sorted by store_list, as the binary search in
    // in_list requires.
    std::vector<uint32_t> lists[PSX_WS_SITE_KINDS];
    std::vector<uint64_t> signed_bound;  // (pc << 32) | word, sorted
    int auto_cull = 0, auto_backdrop = 0;
    // Immediates for automatic recognition: a code window needs a match from both lists. Cached
    // verdicts depend on these values, so whoever changes them must zero cull_cache too.
    std::vector<uint16_t> width_imms = {320, 321}, second_imms = {224, 241};
    CullVerdict cull_cache[kCullCacheSize] = {};
};
WsSites s_ws;

// The automatic modes and keyed sites count as well, so the hooks stay on when every list is empty
// but one of those is in use.
bool any_site() {
    for (const auto& l : s_ws.lists)
        if (!l.empty()) return true;
    return !s_ws.signed_bound.empty() || s_ws.auto_cull || s_ws.auto_backdrop || ws_keyed_any();
}

void add_pc(uint32_t pc, void* ctx) { static_cast<std::vector<uint32_t>*>(ctx)->push_back(pc); }

// Rebuilds the interpreter's whole picture from the lists, the signed-bound pairs and the keyed
// tables. Nothing is sent as a difference, so a setter that changes sites has to end here, or the
// interpreter goes on with the previous addresses.
void update_live() {
    std::vector<uint32_t> pcs;
    for (const auto& l : s_ws.lists) pcs.insert(pcs.end(), l.begin(), l.end());
    // The high half of a pair is the masked pc: 0x0001000028420140 gives back 0x00010000.
    for (uint64_t e : s_ws.signed_bound) pcs.push_back(uint32_t(e >> 32));
    ws_keyed_addresses(add_pc, &pcs);
    // Automatic culling can match at an address that no list holds, so it is passed apart from the
    // collected addresses. Automatic backdrops switch the hooks on through any_site but do not set
    // this flag.
    const uint32_t anywhere = s_ws.auto_cull;
    psx_ws_init();
    interp_set_site_pages(PSX_INTERP_SITES_WIDESCREEN, pcs.data(), uint32_t(pcs.size()), anywhere);
    interp_set_site_hooks(PSX_INTERP_SITES_WIDESCREEN, any_site() ? 1u : 0u);
}

}  // namespace

void ws_sites_publish() { update_live(); }

namespace {

// Masking the pc makes the cached and uncached views of an address equal: 0x80012340 and
// 0xA0012340 both look up 0x00012340, the form in which store_list keeps its entries.
int in_list(PsxWsSiteKind k, uint32_t pc) {
    const std::vector<uint32_t>& l = s_ws.lists[k];
    return !l.empty() && std::binary_search(l.begin(), l.end(), pc & 0x1FFFFFFFu);
}

// Compares the low 16 bits only, so a caller must mask or range-check a wider value first.
bool has_imm(const std::vector<uint16_t>& list, uint32_t imm) {
    return std::find(list.begin(), list.end(), uint16_t(imm)) != list.end();
}

// SLTI or SLTIU whose immediate is in `list`.
bool is_slti_against(uint32_t w, const std::vector<uint16_t>& list) {
    // The opcode is the top six bits. 0x28420140 has opcode 0x0A and immediate 0x140, so it
    // matches a list that holds 320.
    const uint32_t op = w >> 26;
    return (op == 0x0A || op == 0x0B) && has_imm(list, w & 0xFFFFu);
}

// Indexed by site kind, so the order must follow the enumeration; a misplaced name would put the
// wrong list in the message of store_list.
const char* const kListNames[PSX_WS_SITE_KINDS] = {
    "screen_x_sites",    "bias_sites",     "bias_lower_sites", "slti_sites",        "slti_lower_sites",
    "negsub_sites",      "vxrange_sites",  "depth_sites",      "range_sites",       "plane_nx_sites",
    "xclip_load_sites",  "bltz_sites",     "bgez_sites",       "branch_keep_sites", "clip_edge_x_load_sites",
    "local_width_sites", "backdrop_sites", "sprite_tag_funcs"};

// Physical addresses in ascending order; repeats dropped except in the
// bias-lower list. A list over the cap keeps its first entries, with a line.
int store_list(PsxWsSiteKind kind, const uint32_t* list, int32_t n) {
    // The new list replaces the old one entirely; a null pointer or a count of zero or less leaves
    // the kind empty.
    std::vector<uint32_t>& l = s_ws.lists[kind];
    l.clear();
    if (list && n > 0) {
        // The two kinds with the small cap are cut to 16 entries without a message.
        const int32_t cap = kind == PSX_WS_LOCAL_VIEWPORT_WIDTH || kind == PSX_WS_BACKDROP ? 16 : kMaxSites;
        if (n > cap && cap == kMaxSites)
            std::fprintf(stderr,
                         "[widescreen] %s: %d sites exceed the interpreter cap of %d; sites past the cap stay vanilla "
                         "in interpreted code\n",
                         kListNames[kind], n, cap);
        // The cap counts the caller's entries in their given order, before sorting and removal of
        // repeats, so a repeat within the first entries uses up a place.
        for (int32_t i = 0; i < n && i < cap; ++i) l.push_back(list[i] & 0x1FFFFFFFu);
        std::sort(l.begin(), l.end());
        // Runs after the sort, since unique drops only neighbours. Two views of one address have
        // become equal by now: 0x80010000 and 0x00010000 leave one entry.
        if (kind != PSX_WS_CULL_BIAS_LOWER) l.erase(std::unique(l.begin(), l.end()), l.end());
    }
    update_live();
    // The number actually kept, which can be lower than n after the cap and the removal of
    // repeats.
    return int(l.size());
}

}  // namespace

void ws_sites_changed() { update_live(); }

// The kind indexes an array, so a value outside the enumeration is refused before it gets there.
void psx_ws_set_sites(PsxWsSiteKind kind, const uint32_t* pcs, int count) {
    if (kind < 0 || kind >= PSX_WS_SITE_KINDS) return;
    store_list(kind, pcs, count);
}

int gpu_ws_set_cull_screen_x_sites(const uint32_t* list, int32_t n) {
    return store_list(PSX_WS_CULL_SCREEN_X, list, n);
}
int gpu_ws_set_slti_lower_cull_sites(const uint32_t* list, int32_t n) {
    return store_list(PSX_WS_CULL_SLTI_LOWER, list, n);
}
int gpu_ws_set_negsub_cull_sites(const uint32_t* list, int32_t n) { return store_list(PSX_WS_CULL_NEGSUB, list, n); }
int gpu_ws_set_vxrange_cull_sites(const uint32_t* list, int32_t n) { return store_list(PSX_WS_CULL_VXRANGE, list, n); }
int gpu_ws_set_depth_cull_sites(const uint32_t* list, int32_t n) { return store_list(PSX_WS_CULL_DEPTH, list, n); }
int gpu_ws_set_plane_nx_sites(const uint32_t* list, int32_t n) { return store_list(PSX_WS_CULL_PLANE_NX, list, n); }
int gpu_ws_set_xclip_load_sites(const uint32_t* list, int32_t n) { return store_list(PSX_WS_CULL_XCLIP_LOAD, list, n); }
// Replaces all three lists, so passing null for one of them clears it rather than leaving it as it
// was.
void gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int32_t bias_n, const uint32_t* slti, int32_t slti_n,
                                    const uint32_t* range, int32_t range_n) {
    store_list(PSX_WS_CULL_BIAS, bias, bias_n);
    store_list(PSX_WS_CULL_SLTI, slti, slti_n);
    store_list(PSX_WS_CULL_RANGE, range, range_n);
}
void gpu_ws_set_branch_cull_sites(const uint32_t* bltz, int32_t bltz_n, const uint32_t* bgez, int32_t bgez_n,
                                  const uint32_t* keep, int32_t keep_n) {
    store_list(PSX_WS_CULL_BLTZ, bltz, bltz_n);
    store_list(PSX_WS_CULL_BGEZ, bgez, bgez_n);
    store_list(PSX_WS_CULL_BRANCH_KEEP, keep, keep_n);
}
void gpu_ws_set_bias_lower_cull_sites(const uint32_t* list, int32_t n) { store_list(PSX_WS_CULL_BIAS_LOWER, list, n); }
void gpu_ws_set_clip_edge_x_load_sites(const uint32_t* list, int32_t n, int32_t width) {
    store_list(PSX_WS_CULL_CLIP_EDGE_X_LOAD, list, n);
    psx_ws_set_clip_edge_width(width);
}
void psx_ws_set_backdrop_sites(const uint32_t* addresses, int32_t n) { store_list(PSX_WS_BACKDROP, addresses, n); }

// Replaces all pairs; if either array is null the set ends up empty. Pairs beyond the first 64 are
// dropped without a message.
void gpu_ws_set_signed_x_bound_sites(const uint32_t* addresses, const uint32_t* words, int32_t n) {
    s_ws.signed_bound.clear();
    for (int32_t i = 0; addresses && words && i < n && i < kMaxSignedBound; ++i)
        s_ws.signed_bound.push_back((uint64_t(addresses[i] & 0x1FFFFFFFu) << 32) | words[i]);
    // psx_ws_is_signed_x_bound_site searches by halving, with pc as the major key and the word as
    // the minor one.
    std::sort(s_ws.signed_bound.begin(), s_ws.signed_bound.end());
    update_live();
}

// A null or empty list leaves the values in force, and at most eight of each are taken. The set of
// sites does not change here, so the interpreter is not told.
void gpu_ws_set_cull_imms(const uint32_t* w_list, int32_t w_n, const uint32_t* h_list, int32_t h_n) {
    if (w_list && w_n > 0) s_ws.width_imms.assign(w_list, w_list + (w_n < 8 ? w_n : 8));
    if (h_list && h_n > 0) s_ws.second_imms.assign(h_list, h_list + (h_n < 8 ? h_n : 8));
    std::memset(s_ws.cull_cache, 0, sizeof s_ws.cull_cache);
}

void gpu_ws_set_auto_hooks(int32_t auto_cull, int32_t auto_backdrop) {
    s_ws.auto_cull = auto_cull != 0;
    s_ws.auto_backdrop = auto_backdrop != 0;
    std::memset(s_ws.cull_cache, 0, sizeof s_ws.cull_cache);
    update_live();
}

// Unlike gpu_ws_set_cull_imms, an empty list here means that no immediate matches. With either
// list empty, psx_ws_func_has_screen_cull cannot succeed. The automatic backdrop switch keeps its
// value.
void psx_ws_set_auto_cull(int on, const uint16_t* width_imms, int width_count, const uint16_t* second_imms,
                          int second_count) {
    std::vector<uint32_t> w(width_imms, width_imms + (width_imms && width_count > 0 ? width_count : 0));
    std::vector<uint32_t> h(second_imms, second_imms + (second_imms && second_count > 0 ? second_count : 0));
    // Cleared first because gpu_ws_set_cull_imms would otherwise keep the old values when the new
    // list is empty.
    s_ws.width_imms.clear();
    s_ws.second_imms.clear();
    gpu_ws_set_cull_imms(w.data(), int32_t(w.size()), h.data(), int32_t(h.size()));
    gpu_ws_set_auto_hooks(on, s_ws.auto_backdrop);
}

// Returns the state to its defaults. The keyed tables are not touched here, so update_live still
// reports whatever addresses they hold.
void psx_ws_sites_reset() {
    for (auto& l : s_ws.lists) l.clear();
    s_ws.signed_bound.clear();
    s_ws.auto_cull = s_ws.auto_backdrop = 0;
    s_ws.width_imms = {320, 321};
    s_ws.second_imms = {224, 241};
    std::memset(s_ws.cull_cache, 0, sizeof s_ws.cull_cache);
    update_live();
}

int psx_ws_is_cull_screen_x_site(uint32_t pc) { return in_list(PSX_WS_CULL_SCREEN_X, pc); }
int psx_ws_is_cull_bias_site(uint32_t pc) { return in_list(PSX_WS_CULL_BIAS, pc); }
int psx_ws_is_cull_bias_lower_site(uint32_t pc) { return in_list(PSX_WS_CULL_BIAS_LOWER, pc); }
int psx_ws_is_cull_slti_site(uint32_t pc) { return in_list(PSX_WS_CULL_SLTI, pc); }
int psx_ws_is_cull_slti_lower_site(uint32_t pc) { return in_list(PSX_WS_CULL_SLTI_LOWER, pc); }
int psx_ws_is_cull_negsub_site(uint32_t pc) { return in_list(PSX_WS_CULL_NEGSUB, pc); }
int psx_ws_is_cull_vxrange_site(uint32_t pc) { return in_list(PSX_WS_CULL_VXRANGE, pc); }
int psx_ws_is_cull_depth_site(uint32_t pc) { return in_list(PSX_WS_CULL_DEPTH, pc); }
int psx_ws_is_cull_range_site(uint32_t pc) { return in_list(PSX_WS_CULL_RANGE, pc); }
int psx_ws_is_cull_plane_nx_site(uint32_t pc) { return in_list(PSX_WS_CULL_PLANE_NX, pc); }
int psx_ws_is_cull_xclip_load_site(uint32_t pc) { return in_list(PSX_WS_CULL_XCLIP_LOAD, pc); }
int psx_ws_is_cull_bltz_site(uint32_t pc) { return in_list(PSX_WS_CULL_BLTZ, pc); }
int psx_ws_is_cull_bgez_site(uint32_t pc) { return in_list(PSX_WS_CULL_BGEZ, pc); }
int psx_ws_is_cull_branch_keep_site(uint32_t pc) { return in_list(PSX_WS_CULL_BRANCH_KEEP, pc); }
int psx_ws_is_cull_clip_edge_x_load_site(uint32_t pc) { return in_list(PSX_WS_CULL_CLIP_EDGE_X_LOAD, pc); }
int psx_ws_is_local_viewport_width_site(uint32_t pc) { return in_list(PSX_WS_LOCAL_VIEWPORT_WIDTH, pc); }
int psx_ws_is_backdrop_site(uint32_t pc) { return in_list(PSX_WS_BACKDROP, pc); }
int psx_ws_is_sprite_tag_site(uint32_t pc) { return in_list(PSX_WS_SPRITE_TAG, pc); }
int gpu_ws_set_sprite_tag_funcs(const uint32_t* list, int32_t n) { return store_list(PSX_WS_SPRITE_TAG, list, n); }

// Both the address and the instruction must match, so a listed address stops matching once other
// code has been loaded there.
int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t word) {
    const auto& l = s_ws.signed_bound;
    return !l.empty() && std::binary_search(l.begin(), l.end(), (uint64_t(pc & 0x1FFFFFFFu) << 32) | word);
}

int psx_ws_auto_cull_on() { return s_ws.auto_cull; }
// The range test comes first because has_imm truncates: 0x10140 would otherwise pass as 320.
int psx_ws_is_cull_w_imm(uint32_t imm) { return imm <= 0xFFFFu && has_imm(s_ws.width_imms, imm); }

// One comparison against a width is not enough; a second one against the other list must appear
// somewhere in the same window, in either order. With the defaults, 320 together with 224
// qualifies, while 320 and 321 alone do not.
int psx_ws_func_has_screen_cull(const uint32_t* words, uint32_t count) {
    bool width = false, second = false;
    for (uint32_t i = 0; i < count && !(width && second); ++i) {
        width |= is_slti_against(words[i], s_ws.width_imms);
        second |= is_slti_against(words[i], s_ws.second_imms);
    }
    return width && second;
}

// Pattern (b) looks for the SUBU within the next 8 words and the comparison
// within the 2 words after it.
int psx_ws_cull_bltz_at(const uint32_t* words, uint32_t count, uint32_t index) {
    if (index >= count) return 0;
    const uint32_t w = words[index];
    // Opcode 1 with a zero rt field is BLTZ; other rt values select different branches of the same
    // group.
    if ((w >> 26) != 1 || ((w >> 16) & 31u) != 0) return 0;
    // Pattern (a): the word right after the branch, its delay slot, already compares against a
    // width.
    if (index + 1 < count && is_slti_against(words[index + 1], s_ws.width_imms)) return 1;
    if (index == 0) return 0;
    // Pattern (b): the instruction before the branch must be an ADDU whose result is the register
    // the branch tests. An example is ADDU t0,s0,s1; BLTZ t0; SUBU t1,s0,s1; SLTI t2,t1,320, which
    // tests both edges of a centre and half-width.
    const uint32_t reg = (w >> 21) & 31u, add = words[index - 1];
    if ((add >> 26) != 0 || (add & 0x3Fu) != 0x21 || ((add >> 11) & 31u) != reg) return 0;
    // Compared as one field, so the SUBU must name the same registers in the same order as the
    // ADDU.
    const uint32_t operands = add & 0x03FF0000u;  // rs and rt
    for (uint32_t i = index + 1; i < count && i <= index + 8; ++i) {
        const uint32_t s = words[i];
        if ((s >> 26) != 0 || (s & 0x3Fu) != 0x23 || (s & 0x03FF0000u) != operands) continue;
        for (uint32_t j = i + 1; j < count && j <= i + 2; ++j)
            if (is_slti_against(words[j], s_ws.width_imms)) return 1;
    }
    return 0;
}

// Copies the code around physical address p, from 0x200 bytes before it up to `after` bytes past
// it, clipped to RAM. The caller's buffer must hold (0x200 + after) / 4 words: 257 for the 0x204
// that ws_cull_site passes. For p = 0x10000 the copy starts at 0xFE00 and index is 128; for p =
// 0x100 it starts at 0 and index is 64.
uint32_t psx_ws_code_window(uint32_t p, uint32_t after, uint32_t* words, uint32_t* index) {
    const uint32_t start = (p < 0x200u ? 0x200u : p) - 0x200u;
    // The sum is made in 64 bits so that a high p cannot wrap round to a small end.
    const uint64_t end = std::min<uint64_t>(uint64_t(p) + after, g_psx_ram_size);  // exclusive
    *index = (p - start) / 4u;
    // Index is already set at this point, also when no words are returned.
    if (!g_psx_ram || end < uint64_t(start) + 4u) return 0;
    uint32_t n = 0;
    for (uint32_t a = start & ~3u; a + 4u <= end; a += 4u) std::memcpy(&words[n++], g_psx_ram + a, 4);
    return n;
}

// Answers for the neighbourhood of pc, not for the instruction alone. It does not look at the
// automatic-cull switch, which psx_ws_auto_cull_on reports.
int ws_cull_site(uint32_t pc) {
    CullVerdict& e = s_ws.cull_cache[(pc >> 2) & (kCullCacheSize - 1)];
    const uint32_t word = fetch_word(pc);
    if (e.pc == pc && e.gen == g_dirty_ram_code_gen && e.word == word) return e.verdict;
    uint32_t window[260], index;
    const uint32_t n = psx_ws_code_window(pc & 0x1FFFFFFFu, 0x204u, window, &index);
    // A window with no words, as for a pc outside RAM, is remembered as 0.
    e = {pc, g_dirty_ram_code_gen, word, uint8_t(psx_ws_func_has_screen_cull(window, n) ? 1 : 0)};
    return e.verdict;
}

int ws_auto_backdrop_on() { return s_ws.auto_backdrop; }
