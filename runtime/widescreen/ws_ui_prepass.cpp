// The UI pre-pass: which primitives of a linked list are the title's 2D
// interface, their groups and anchors, found before the list executes; the
// checks that throw it away when the title changed the list meanwhile; and
// the lookup of the executing command's item. Placement is ws_ui_place.cpp.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "psx_gpu.h"
#include "psx_memory.h"
#include "psx_mod_memory.h"
#include "psx_ws_engine.h"
#include "psx_ws_tags.h"
#include "psx_ws_ui.h"
#include "ws_internal.h"
#include "ws_ui_internal.h"

namespace {

// The item and node limits size the static tables below. A full item table only drops further
// items, whereas a full node table ends the collection and clears the pre-pass.
constexpr uint32_t kMaxItems = 2048, kMaxNodes = 8192, kWalkBudget = 262145;
// The rank before the first empty node of a list has been met; primitives seen while it holds are
// not collected.
constexpr uint16_t kNoRank = 0xFFFF;
// Each index has at least twice as many slots as its table has entries (4096 for 2048, 16384 for
// 8192), so a probe always reaches an empty slot and ends.
constexpr int kItemIndexBits = 12, kNodeIndexBits = 14;
// Must stay all ones, since KeyIndex::clear fills the slots bytewise with 0xFF. Real indices stay
// below 8192 and cannot collide with it.
constexpr uint16_t kEmptySlot = 0xFFFF;

// Indices into Prepass::reject. Not all of them are rejections: kBacking and kEnclosed count items
// that finalize kept after all.
enum Reject { kOpcode, kNotAxis, kDegenerate, kTooBig, kCap, kRank, kStale, kBacking, kEnclosed, kRejects };

// What the walk saw of one list node, kept so that the validators can tell whether the node has
// changed since. The hash covers the words after the header; the header is compared on its own.
struct Node {
    uint32_t key, header, words;
    uint64_t hash;
};

// One of the first eight items that finalize dropped, kept only for the JSON report.
struct RankDrop {
    int32_t x, y, w, h;
    uint16_t rank;
    uint8_t op;
};

// First index a packet key maps to; insertion in ascending index order
// keeps the first match.
template <int Bits>
struct KeyIndex {
    uint16_t slot[1u << Bits];
    // Shifts out the two low bits, which are equal for word-aligned keys, then takes the top bits
    // of the product as the slot.
    static uint32_t home(uint32_t key) { return ((key >> 2) * 0x9E3779B1u) >> (32 - Bits); }
    void clear() { std::memset(slot, 0xFF, sizeof slot); }
    template <typename KeyOf>
    void insert(uint32_t key, uint16_t index, KeyOf key_of) {
        for (uint32_t h = home(key);; h = (h + 1) & ((1u << Bits) - 1)) {
            if (slot[h] == kEmptySlot) {
                slot[h] = index;
                return;
            }
            // An equal key already has a lower index stored, so the later one is not entered.
            if (key_of(slot[h]) == key) return;
        }
    }
    template <typename KeyOf>
    int find(uint32_t key, KeyOf key_of) const {
        for (uint32_t h = home(key);; h = (h + 1) & ((1u << Bits) - 1)) {
            if (slot[h] == kEmptySlot) return -1;
            if (key_of(slot[h]) == key) return slot[h];
        }
    }
};

// The boxes in reach of the grouping sweep: edges, family key, item index
// (a spare group of four past the end for the last lanes).
struct SweepLanes {
    int32_t x0[kMaxItems + 4], x1[kMaxItems + 4], y0[kMaxItems + 4], y1[kMaxItems + 4];
    int32_t key[kMaxItems + 4], index[kMaxItems + 4];
};

// Drawing state as it stands at the current point of the list being collected. It starts from the
// GPU's state in begin_list and then follows the list's own area and offset commands in feed_node,
// because none of them has executed yet.
struct ListStream {
    GpuDisplayInfo disp{};
    bool active = false;
    int32_t left = 0, right = 0, offset = 0;
    uint16_t cur_rank = kNoRank, top_rank = kNoRank;
};

struct Prepass {
    int32_t squash = 0, in_place = 0, proportional = 0;
    WsUiItem items[kMaxItems];
    uint32_t count = 0;
    Node nodes[kMaxNodes];
    uint32_t node_count = 0;
    // Raised on each clear and on each recorded node. find_node compares it with node_index_gen to
    // learn that its index is out of date.
    uint32_t gen = 1;
    uint16_t rank = kNoRank;
    bool dense = false, finalized = false;
    // Running totals across lists: items matched by the lookup, and primitives placed. Setting the
    // squash switch or calling ws_ui_reset zeroes them.
    uint64_t candidates = 0, transforms = 0;
    uint32_t reject[kRejects] = {};
    // Indexed by the reason passed to stale: 1 an item's words differ, 2 an unknown node, 3 a
    // changed header, 4 a changed word count, 5 changed contents. Slot 0 is not used by these
    // callers.
    uint32_t stale_why[6] = {};
    uint32_t stale_addr = 0;
    RankDrop drops[8] = {};
    uint32_t drop_count = 0;
    KeyIndex<kItemIndexBits> item_index;
    KeyIndex<kNodeIndexBits> node_index;
    uint32_t node_index_gen = 0, node_index_count = 0;
    ListStream list;
    // Finalize's scratch: kept flags, union-find parents, group figures.
    uint8_t keep[kMaxItems];
    uint32_t parent[kMaxItems];
    int32_t gl[kMaxItems], gr[kMaxItems], gy0[kMaxItems], gy1[kMaxItems];
    // The grouping sweep: items by left edge, the boxes still in reach, and
    // the joining pairs by lower index.
    uint64_t order[kMaxItems];
    SweepLanes reach;
    uint32_t row_start[kMaxItems + 1], fill[kMaxItems];
    std::vector<uint32_t> pairs, rows;
};
Prepass s_ui;

int32_t disp_width(const GpuDisplayInfo& d) { return d.width > 0 ? d.width : 320; }

// The item index is left as it is: ws_auto_ui_item tests count and finalized before it looks
// there, and finalize rebuilds the index before setting finalized again.
void clear_prepass() {
    s_ui.gen++;
    s_ui.count = 0;
    s_ui.node_count = 0;
    s_ui.rank = kNoRank;
    s_ui.dense = false;
    s_ui.finalized = false;
}

// A list's fresh start: the counters of the last list go too.
void reset_for_list() {
    clear_prepass();
    std::memset(s_ui.reject, 0, sizeof s_ui.reject);
    s_ui.drop_count = 0;
}

// Throws the whole pre-pass away, not just one item. With count at 0 the validators then accept
// all further nodes and the lookup returns null, so the rest of the list draws without automatic
// placement.
void stale(int reason, uint32_t key) {
    s_ui.stale_why[reason]++;
    s_ui.reject[kStale]++;
    s_ui.stale_addr = key;
    clear_prepass();
}

// The draw-target base: where the drawing area's framebuffer starts.
int32_t target_base(int32_t left, int32_t right, const GpuDisplayInfo& disp, const GpuDrawState& st) {
    const int32_t dw = disp_width(disp);
    // An area exactly as wide as the display is taken as a whole framebuffer, so its left edge is
    // the base. Narrower areas need the recorded framebuffer bases.
    if (right - left + 1 == dw) return left;
    for (uint32_t i = 0; i < st.fb_n; ++i)
        if (int32_t(st.fb_base[i]) == left) return left;
    // No exact match: a clip window inside a framebuffer belongs to the base whose display-wide
    // span contains its left edge. With a base of 320 and a width of 320, left = 400 gives 320.
    for (uint32_t i = 0; i < st.fb_n; ++i) {
        const int32_t b = int32_t(st.fb_base[i]);
        if (b <= left && left < b + dw) return b < 0 ? disp.display_x : b;
    }
    return disp.display_x;
}

// Untextured quads, flat or shaded, and untextured rectangles of variable size: the commands that
// can serve as a plain backing behind other items.
bool is_panel(uint8_t op) {
    return (op >= 0x28 && op <= 0x2B) || (op >= 0x38 && op <= 0x3B) || (op >= 0x60 && op <= 0x63);
}

// Strict on both sides, so boxes that only touch do not overlap. band_gap below likewise gives 0
// for touching boxes as well as for overlapping ones.
bool x_overlap(const WsUiItem& a, const WsUiItem& b) { return a.x < b.x + b.w && b.x < a.x + a.w; }
int32_t band_gap(const WsUiItem& a, const WsUiItem& b) {
    return std::max(0, std::max(a.band_y, b.band_y) - std::min(a.band_y + a.band_h, b.band_y + b.band_h));
}

// Whether the kept axis-aligned boxes that overlap `box` cover it whole: each
// strip between their horizontal edges must be covered end to end.
bool union_covers(const WsUiItem& box, uint32_t n) {
    // Room for the two edges of the box and two from each of 31 covering boxes, 64 in all. The
    // limit on m below must change together with this size; boxes past it are ignored, which can
    // only make the answer false.
    int32_t ys[64];
    uint32_t idx[31];
    uint32_t m = 0;
    for (uint32_t j = 0; j < n && m < 31; ++j) {
        const WsUiItem& k = s_ui.items[j];
        if (!s_ui.keep[j] || k.not_axis || !x_overlap(k, box) || band_gap(k, box) > 0) continue;
        // A vertical gap of 0 includes boxes that merely touch; those cover no area and are
        // skipped.
        if (k.band_y + k.band_h <= box.band_y || box.band_y + box.band_h <= k.band_y) continue;
        idx[m++] = j;
    }
    if (m == 0) return false;
    uint32_t ny = 0;
    ys[ny++] = box.band_y;
    ys[ny++] = box.band_y + box.band_h;
    for (uint32_t i = 0; i < m; ++i) {
        const WsUiItem& k = s_ui.items[idx[i]];
        if (k.band_y > box.band_y && k.band_y < box.band_y + box.band_h) ys[ny++] = k.band_y;
        const int32_t b = k.band_y + k.band_h;
        if (b > box.band_y && b < box.band_y + box.band_h) ys[ny++] = b;
    }
    std::sort(ys, ys + ny);
    for (uint32_t s = 0; s + 1 < ny; ++s) {
        if (ys[s] == ys[s + 1]) continue;
        int32_t reach = box.x;
        // Repeatedly extend the covered run from the left edge.
        for (bool grew = true; grew && reach < box.x + box.w;) {
            grew = false;
            for (uint32_t i = 0; i < m; ++i) {
                const WsUiItem& k = s_ui.items[idx[i]];
                // Every edge inside the box is a cut line, so a candidate spans the strip fully or
                // not at all. For a box from 0 to 30 with pieces 0 to 10 and 10 to 30, reach goes
                // 0, 10, 30; a gap stops it short.
                if (k.band_y <= ys[s] && k.band_y + k.band_h >= ys[s + 1] && k.x <= reach && k.x + k.w > reach) {
                    reach = k.x + k.w;
                    grew = true;
                }
            }
        }
        if (reach < box.x + box.w) return false;
    }
    return true;
}

// Finds the root first, then points each entry on the path straight at it. Afterwards parent[i] is
// the root itself, which group_items relies on when it reads parent directly.
uint32_t find_root(uint32_t i) {
    uint32_t r = i;
    while (s_ui.parent[r] != r) r = s_ui.parent[r];
    while (s_ui.parent[i] != r) {
        const uint32_t next = s_ui.parent[i];
        s_ui.parent[i] = r;
        i = next;
    }
    return r;
}

// The joining pairs, found by a sweep in x and sorted by their lower index:
// rows[row_start[i] .. row_start[i + 1]) are the j > i joining i. Boxes that
// overlap horizontally join when their vertical gap is under 5 or their
// families match; apart, one family joins within 24 pixels, and neighbours
// in item order of different families within 24 across and 4 down. So a box
// meets only the boxes in reach: those ending no more than 24 before its
// left edge. The boxes in reach are tested four at a time.
typedef int32_t Lanes __attribute__((vector_size(16)));

inline Lanes lanes_at(const int32_t* p) {
    Lanes v;
    // Copied rather than cast, so the address needs no 16-byte alignment.
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline Lanes vmax(Lanes a, Lanes b) { return a > b ? a : b; }
inline Lanes vmin(Lanes a, Lanes b) { return a < b ? a : b; }
inline Lanes splat(int32_t v) { return Lanes{v, v, v, v}; }

void find_joining_pairs(uint32_t n) {
    uint64_t* order = s_ui.order;
    // Left edge in the high half, index in the low half. Flipping the sign bit makes signed edges
    // sort correctly as unsigned: -1 becomes 0x7FFFFFFF, just below 0x80000000 for 0. Equal edges
    // fall back to item order.
    for (uint32_t i = 0; i < n; ++i) order[i] = uint64_t(uint32_t(s_ui.items[i].x) ^ 0x80000000u) << 32 | i;
    std::sort(order, order + n);
    std::vector<uint32_t>& pairs = s_ui.pairs;
    pairs.clear();
    uint32_t* row_start = s_ui.row_start;
    std::memset(row_start, 0, sizeof(uint32_t) * (n + 1));
    SweepLanes& r = s_ui.reach;
    uint32_t na = 0;
    int32_t min_x1 = INT32_MAX;
    for (uint32_t t = 0; t < n; ++t) {
        // The cast keeps the low half, which is the item index.
        const int32_t k = int32_t(order[t]);
        const WsUiItem& it = s_ui.items[k];
        const int32_t x0 = it.x, x1 = it.x + it.w, y0 = it.y, y1 = it.y + it.h, key = int32_t(it.key);
        // Drop the boxes ending more than 24 before this left edge: they meet
        // nothing from here on (the edges only grow). Copied only when one does.
        uint32_t m = na;
        // min_x1 is the smallest right edge in reach, so while it is near enough no box can be
        // dropped and the copy is skipped. The sum is 64-bit because min_x1 may be INT32_MAX when
        // nothing is in reach.
        if (int64_t(min_x1) + 24 < x0) {
            m = 0;
            min_x1 = INT32_MAX;
            // Compacts in place without a branch: each box is written at m, and m advances only if
            // it stays. As m never passes a, no box is overwritten before it has been read.
            for (uint32_t a = 0; a < na; ++a) {
                r.x0[m] = r.x0[a];
                r.x1[m] = r.x1[a];
                r.y0[m] = r.y0[a];
                r.y1[m] = r.y1[a];
                r.key[m] = r.key[a];
                r.index[m] = r.index[a];
                const bool keep = int64_t(r.x1[a]) + 24 >= x0;
                if (keep) min_x1 = std::min(min_x1, r.x1[a]);
                m += keep;
            }
        }
        const Lanes vx0 = splat(x0), vx1 = splat(x1), vy0 = splat(y0), vy1 = splat(y1), vk = splat(key), vi = splat(k);
        // The last group may read lanes past m that hold old values; the test a + l < m below
        // keeps them from becoming pairs.
        for (uint32_t a = 0; a < m; a += 4) {
            // Negative means overlap, 0 touching, positive the pixels between. Boxes spanning 100
            // to 108 and 116 to 124 give 116 - 108 = 8.
            const Lanes hgap = vmax(vx0, lanes_at(r.x0 + a)) - vmin(vx1, lanes_at(r.x1 + a));
            const Lanes vgap = vmax(vy0, lanes_at(r.y0 + a)) - vmin(vy1, lanes_at(r.y1 + a));
            const Lanes d = lanes_at(r.index + a) - vi;
            const Lanes next = (d == splat(1)) | (d == splat(-1));
            // A family match has no vertical test of its own; what separates rows there is the
            // vertical band folded into the key.
            const Lanes join =
                ((hgap < 0) & (vgap < 5)) | ((hgap <= 24) & ((lanes_at(r.key + a) == vk) | (next & (vgap <= 4))));
            if (!(join[0] | join[1] | join[2] | join[3])) continue;
            for (uint32_t l = 0; l < 4 && a + l < m; ++l) {
                if (!join[l]) continue;
                const uint32_t u = uint32_t(r.index[a + l]), lo = std::min(u, uint32_t(k)),
                               hi = std::max(u, uint32_t(k));
                // Both indices are below 2048, so each fits its 16-bit half. The count goes one
                // slot further on, so that the running sum below turns counts into row starts.
                pairs.push_back(lo << 16 | hi);
                row_start[lo + 1]++;
            }
        }
        // A box narrower than -24 cannot meet any other.
        r.x0[m] = x0;
        r.x1[m] = x1;
        r.y0[m] = y0;
        r.y1[m] = y1;
        r.key[m] = key;
        r.index[m] = k;
        if (int64_t(x1) + 24 >= x0) {
            min_x1 = std::min(min_x1, x1);
            ++m;
        }
        na = m;
    }
    // Counts of 2, 1 and 0 for three rows become starts 0, 2, 3, 3; row i then ends where row i +
    // 1 starts.
    for (uint32_t i = 0; i < n; ++i) row_start[i + 1] += row_start[i];
    s_ui.rows.resize(pairs.size());
    uint32_t* fill = s_ui.fill;
    // A second copy serves as moving write positions, since row_start must survive for
    // group_items.
    std::memcpy(fill, row_start, sizeof(uint32_t) * n);
    for (uint32_t pr : pairs) s_ui.rows[fill[pr >> 16]++] = pr & 0xFFFF;
}

// Within row i every link goes under i's root, so that root holds for the row.
void unite(uint32_t ri, uint32_t j) {
    const uint32_t rj = find_root(j);
    // The row's root always stays on top, so the caller can go on using ri without looking it up
    // again. Linking the other way would leave ri stale.
    if (ri != rj) s_ui.parent[rj] = ri;
}

int32_t group_anchor(int32_t gl, int32_t gr, int32_t dw) {
    // In-place mode squeezes about the middle of the span itself, so it is not pulled towards an
    // edge or the centre of the display.
    if (s_ui.in_place) return gl + (gr - gl) / 2;
    return ws_ui_anchor_for_bounds(gl, gr - gl, dw);
}

// Turns the kept items into groups and gives each its anchor and vertical reference. A dense list
// is not paired at all: each item remains its own root and the horizontal anchor is the display
// centre for all.
void group_items(uint32_t n, int32_t dx, int32_t dw, int32_t lines) {
    for (uint32_t i = 0; i < n; ++i) s_ui.parent[i] = i;
    if (!s_ui.dense) {
        // Rows in ascending i, the root of each joining j's set linked under
        // i's: the roots are those of the plain pairwise loop, as within one
        // row every set goes under the row's root whatever the order of j.
        find_joining_pairs(n);
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t ri = find_root(i);
            for (uint32_t p = s_ui.row_start[i]; p < s_ui.row_start[i + 1]; ++p) unite(ri, s_ui.rows[p]);
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t r = find_root(i);
        const WsUiItem& it = s_ui.items[i];
        if (r == i) {
            s_ui.gl[r] = it.x;
            s_ui.gr[r] = it.x + it.w;
            s_ui.gy0[r] = it.y;
            s_ui.gy1[r] = it.y + it.h;
        } else {
            s_ui.gl[r] = std::min(s_ui.gl[r], it.x);
            s_ui.gr[r] = std::max(s_ui.gr[r], it.x + it.w);
            s_ui.gy0[r] = std::min(s_ui.gy0[r], it.y);
            s_ui.gy1[r] = std::max(s_ui.gy1[r], it.y + it.h);
        }
    }
    for (uint32_t i = 0; i < n; ++i) {
        WsUiItem& it = s_ui.items[i];
        const uint32_t r = s_ui.parent[i];
        const int32_t a = s_ui.dense ? dw / 2 : group_anchor(s_ui.gl[r], s_ui.gr[r], dw);
        // The anchor was found in display x; taking off the item's own shift brings it back to the
        // command x that the placement works in.
        it.anchor = a + dx - it.shift;
        it.root = r;
        const int32_t y0 = s_ui.gy0[r], y1 = s_ui.gy1[r];
        // A group in the upper half scales about its top edge, one in the lower half about its
        // bottom edge. With 240 lines, 10 to 30 gives 10 and 200 to 230 gives 230.
        it.vref = (y0 + y1) / 2 < lines / 2 ? y0 : y1;
    }
}

// Decides which collected items count as interface, packs them to the front of the table, groups
// them and builds the lookup index. An empty table returns without setting finalized, so
// ws_ui_ready stays 0.
void finalize(uint16_t top) {
    const uint32_t n = s_ui.count;
    if (n == 0) return;
    if (top == kNoRank) {
        s_ui.reject[kRank] += n;
        clear_prepass();
        return;
    }
    const GpuDisplayInfo& d = s_ui.list.disp;
    const int32_t dx = 0, dw = disp_width(d), lines = ws_display_lines(d), q = lines / 4;
    s_ui.rank = top;
    // The highest rank below the top one that holds an axis-aligned item; -1 when there is none,
    // which skips the backing search.
    int32_t second = -1;
    for (uint32_t i = 0; i < n; ++i) {
        const WsUiItem& it = s_ui.items[i];
        // Triangles and skewed quads wait for the union test further down, even at the top rank.
        s_ui.keep[i] = !it.not_axis && it.rank == top;
        if (!it.not_axis && it.rank < top && int32_t(it.rank) > second) second = it.rank;
    }
    // Repeated until a pass adds nothing, because an item kept as backing can in turn justify
    // another one. Each further pass needs a newly kept item, so the loop ends.
    for (bool added = second >= 0; added;) {
        added = false;
        for (uint32_t i = 0; i < n; ++i) {
            const WsUiItem& p = s_ui.items[i];
            if (s_ui.keep[i] || p.not_axis || int32_t(p.rank) != second) continue;
            // At width 320 and 240 lines, narrow means at most 80 by 60. Such an item needs only
            // to overlap a kept one horizontally with a vertical gap under 5, while a panel has to
            // enclose one.
            const bool narrow = p.w <= dw / 4 && p.band_h <= q, panel = is_panel(p.op);
            bool keep = false;
            for (uint32_t j = 0; j < n && !keep; ++j) {
                if (!s_ui.keep[j] || j == i) continue;
                const WsUiItem& k = s_ui.items[j];
                if (panel && p.x <= k.x && k.x + k.w <= p.x + p.w && p.band_y <= k.band_y &&
                    k.band_y + k.band_h <= p.band_y + p.band_h)
                    keep = true;
                else if (narrow && x_overlap(p, k) && band_gap(p, k) < 5) keep = true;
            }
            if (keep) {
                s_ui.keep[i] = 1;
                s_ui.reject[kBacking]++;
                added = true;
            }
        }
    }
    // Runs after the backing search so that backing boxes count as cover too. union_covers skips
    // skewed boxes, so an item kept here cannot help to keep the next.
    for (uint32_t i = 0; i < n; ++i) {
        const WsUiItem& it = s_ui.items[i];
        if (it.rank == top && it.not_axis && union_covers(it, n)) {
            s_ui.keep[i] = 1;
            s_ui.reject[kEnclosed]++;
        }
    }
    uint32_t kept = 0;
    // Packs in place; kept never exceeds i, so nothing unread is overwritten. Item order is
    // preserved, and the grouping depends on it for its test of neighbours in item order. The keep
    // flags still use the old positions and are of no use after this loop.
    for (uint32_t i = 0; i < n; ++i) {
        const WsUiItem& it = s_ui.items[i];
        if (s_ui.keep[i]) {
            if (kept != i) s_ui.items[kept] = it;
            kept++;
        } else if (s_ui.drop_count < 8) {
            s_ui.drops[s_ui.drop_count++] = {it.x, it.band_y, it.w, it.band_h, it.rank, it.op};
        }
    }
    s_ui.reject[kRank] = n - kept;
    s_ui.count = kept;
    // A menu screen: no netplay local viewport in this build, so dense
    // unless game mode comes from the GTE.
    s_ui.dense = kept >= 32 && !ws_gte_game_mode_configured();
    group_items(kept, dx, dw, lines);
    // Built only after packing, since it stores item positions.
    s_ui.item_index.clear();
    for (uint32_t i = 0; i < kept; ++i)
        s_ui.item_index.insert(s_ui.items[i].pkey, uint16_t(i), [](uint16_t k) { return s_ui.items[k].pkey; });
    s_ui.finalized = true;
}

// Takes the display and drawing state as they are before the list runs.
void begin_list() {
    reset_for_list();
    GpuDrawState st{};
    gpu_get_draw_state(&st);
    s_ui.list.active = true;
    gpu_get_display_info(&s_ui.list.disp);
    s_ui.list.left = st.area_left;
    s_ui.list.right = st.area_right;
    s_ui.list.offset = st.offset_x;
    s_ui.list.cur_rank = s_ui.list.top_rank = kNoRank;
}

// A node's commands into the pre-pass; `read(i)` gives word i of the node.
template <typename Read>
void feed_node(uint32_t node, uint32_t count, Read read) {
    ListStream& L = s_ui.list;
    // An empty node separates ranks. The first one sets rank 0 and each later one adds 1, so
    // commands that come after more empty nodes have a higher rank.
    if (count == 0) {
        L.cur_rank = L.cur_rank == kNoRank ? 0 : uint16_t(L.cur_rank + 1);
        return;
    }
    GpuDrawState st{};
    gpu_get_draw_state(&st);
    uint32_t words[12];
    for (uint32_t i = 0; i < count;) {
        const uint32_t first = read(i), op = first >> 24;
        // An image upload: what follows is pixel data, not commands, so the rest of the node is
        // not parsed. A command of unknown length, or one running past the node's end, stops it
        // below as well.
        if (op >= 0xA0 && op < 0xC0) return;
        const int wc = gp0_command_word_count(op);
        if (wc <= 0 || uint32_t(wc) > count - i) return;
        const uint32_t n = uint32_t(wc);
        // Any drawing command raises the top rank, lines and oversized boxes included, before
        // ws_ui_prepass_add filters anything. The top rank can therefore end up holding no items.
        if (op >= 0x20 && op < 0x80 && L.cur_rank != kNoRank && (L.top_rank == kNoRank || L.cur_rank > L.top_rank))
            L.top_rank = L.cur_rank;
        // Twelve words is the longest polygon, a shaded textured quad, and the size of the buffer.
        if (op >= 0x20 && op < 0x80 && n <= 12) {
            words[0] = first;
            for (uint32_t k = 1; k < n; ++k) words[k] = read(i + k);
            // Word 0 of the node is its header, so command word i lies 4 + 4 * i bytes in.
            const uint32_t addr = psx_mod_gpu_dma_resolve_address(node + 4 + 4 * i);
            const int32_t dw = disp_width(L.disp);
            ws_ui_prepass_add(words, n, addr, L.cur_rank, L.right - L.left + 1 >= dw, L.offset,
                              target_base(L.left, L.right, L.disp, st));
        } else {
            // One word is too short to form an item, so this call at most adds to the opcode or
            // cap counter; the zero address and base are never stored.
            ws_ui_prepass_add(&first, 1, 0, L.cur_rank, 0, L.offset, 0);
        }
        // Applied after the command itself, so the new area and offset affect only what follows.
        // The offset is an 11-bit signed field: 0x7F0 becomes -16.
        if (op == 0xE3) L.left = int32_t(first & 0x3FF);
        if (op == 0xE4) L.right = int32_t(first & 0x3FF);
        if (op == 0xE5) L.offset = int32_t((first & 0x7FF) << 21) >> 21;
        i += n;
    }
}

uint32_t read_guest(uint32_t a) { return psx_read_word(psx_mod_gpu_dma_resolve_address(a)); }

// Folds the words as they are read instead of copying them out first. Each address is resolved
// separately.
uint64_t node_hash(uint32_t node, uint32_t count) {
    uint64_t h = kWsUiHashStart;
    for (uint32_t i = 0; i < count; ++i) h = ws_ui_hash_word(h, read_guest(node + 4 + 4 * i));
    return ws_ui_hash_end(h, count);
}

int find_node(uint32_t key) {
    // Rebuilt only when nodes were added or cleared since the last search, so a run of validations
    // over an unchanged list pays for it once.
    if (s_ui.node_index_gen != s_ui.gen || s_ui.node_index_count != s_ui.node_count) {
        s_ui.node_index.clear();
        for (uint32_t i = 0; i < s_ui.node_count; ++i)
            s_ui.node_index.insert(s_ui.nodes[i].key, uint16_t(i), [](uint16_t k) { return s_ui.nodes[k].key; });
        s_ui.node_index_gen = s_ui.gen;
        s_ui.node_index_count = s_ui.node_count;
    }
    return s_ui.node_index.find(key, [](uint16_t k) { return s_ui.nodes[k].key; });
}

}  // namespace

uint64_t ws_ui_words_hash(const uint32_t* words, uint32_t n) { return ws_content_hash(words, n); }

int ws_ui_active() {
    if (!s_ui.squash) return 0;
    WsEngineView v;
    gpu_ws_engine_view(&v);
    if (v.xnum == v.xden) return 0;
    return v.mode == 0 || !gpu_ws_present_native_43();
}

int ws_ui_proportional() { return s_ui.proportional; }
int ws_ui_ready() { return s_ui.finalized && s_ui.count != 0; }

int32_t ws_ui_display_lines() {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    return ws_display_lines(d);
}

// Uses the GPU's state at the moment of the call, while collection used the state tracked through
// the list. The placement needs the former, as it runs while commands execute.
int32_t ws_ui_display_shift() {
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    GpuDrawState st{};
    gpu_get_draw_state(&st);
    return st.offset_x - target_base(st.area_left, st.area_right, d, st);
}
void ws_ui_note_transform() { s_ui.transforms++; }

void ws_ui_prepass_add(const uint32_t* words, uint32_t n, uint32_t addr, uint16_t rank, int full_width,
                       int32_t offset_x, int32_t base) {
    if (rank == kNoRank) return;
    // A full table drops this item but lets collection go on with those already stored.
    if (s_ui.count >= kMaxItems) {
        s_ui.reject[kCap]++;
        return;
    }
    const uint32_t op = words[0] >> 24;
    const GpuDisplayInfo& d = s_ui.list.disp;
    const int32_t dx = 0, dw = disp_width(d), lines = ws_display_lines(d);
    int32_t x0, y0, x1, y1;
    bool not_axis = false;
    if (op >= 0x20 && op < 0x40) {
        const bool quad = op & 0x08, shaded = op & 0x10, textured = op & 0x04;
        // Words from one vertex to the next. A shaded textured quad has a stride of 3, with its
        // vertices at words 1, 4, 7 and 10; the check below requires the last of them to be
        // present.
        const uint32_t stride = 1 + (shaded ? 1 : 0) + (textured ? 1 : 0), nv = quad ? 4 : 3;
        if (1 + (nv - 1) * stride >= n) return;
        int xs[4], ys[4];
        for (uint32_t k = 0; k < nv; ++k) {
            const uint32_t v = words[1 + k * stride];
            // Sign-extends an 11-bit coordinate: 0x7FF becomes -1.
            xs[k] = int32_t((v & 0x7FF) << 21) >> 21;
            ys[k] = int32_t(((v >> 16) & 0x7FF) << 21) >> 21;
        }
        x0 = x1 = xs[0];
        y0 = y1 = ys[0];
        for (uint32_t k = 1; k < nv; ++k) {
            x0 = std::min(x0, xs[k]);
            x1 = std::max(x1, xs[k]);
            y0 = std::min(y0, ys[k]);
            y1 = std::max(y1, ys[k]);
        }
        // Triangles are stored as not axis-aligned, so they survive finalize only when kept boxes
        // cover their bounds. They do not add to the kNotAxis counter.
        if (!quad) {
            not_axis = true;
        } else if (!ws_axis_aligned_quad(xs, ys)) {
            s_ui.reject[kNotAxis]++;
            not_axis = true;
        }
    } else if (op >= 0x60 && op < 0x80) {
        if (n < 2) return;
        x0 = int32_t((words[1] & 0x7FF) << 21) >> 21;
        y0 = int32_t(((words[1] >> 16) & 0x7FF) << 21) >> 21;
        // The size field of a rectangle command: 1, 2 and 3 are fixed squares of 1, 8 and 16
        // pixels, and 0 reads the size from the command, one word later when it is textured.
        const uint32_t size = (op >> 3) & 3;
        int32_t w = 0, h = 0;
        if (size == 1) w = h = 1;
        else if (size == 2) w = h = 8;
        else if (size == 3) w = h = 16;
        else if (!(op & 0x04)) {
            w = std::min<int32_t>(int32_t(words[2] & 0xFFFF), 1023);
            h = std::min<int32_t>(int32_t(words[2] >> 16), 511);
        } else {
            w = int32_t(words[3] & 0x3FF);
            h = int32_t((words[3] >> 16) & 0x1FF);
        }
        if (w == 0 || h == 0) {
            s_ui.reject[kDegenerate]++;
            return;
        }
        x1 = x0 + w;
        y1 = y0 + h;
    } else {
        s_ui.reject[kOpcode]++;
        return;
    }
    // What turns command x into display x, stored with the item so that group_items can undo it
    // for the anchor.
    const int32_t w = x1 - x0, h = y1 - y0, shift = offset_x - base;
    const int32_t xl = x0 + shift, xr = x1 + shift;
    // Leaves out backgrounds and large pictures. At width 320 and 240 lines these are boxes
    // reaching within 5 pixels of both sides, those wider than 160 and taller than 60, and those
    // of at least 80 by 120.
    if ((xl <= dx + dw / 64 && xr >= dx + dw - dw / 64) || (w > dw / 2 && h > lines / 4) ||
        (w >= dw / 4 && h >= lines / 2)) {
        s_ui.reject[kTooBig]++;
        return;
    }
    const int32_t cy = y0 + h / 2;
    // Strips of 24 lines by vertical centre, repeating after 32. A box at y = 30 with height 16
    // has its centre at 38, in strip 1, which gives 8.
    const uint32_t band = cy < 0 ? 0 : uint32_t(((cy / 24) % 32) * 8);
    uint32_t key;
    if (op >= 0x60) {
        key = band ^ ((words[2] >> 16) * 0x9E3779B1u) ^ 2;
    } else if (op & 0x04) {
        // The texture page travels with the second vertex's texture coordinates: word 4 in a flat
        // polygon, word 5 in a shaded one, where an extra colour word comes before that vertex.
        const uint32_t page_word = (op & 0x10) ? 5 : 4;
        key = (((words[page_word] >> 16) & 0x1FF) << 11) ^ band ^ ((words[2] >> 16) * 0x9E3779B1u) ^ 1;
    } else {
        key = band ^ 1;
    }
    if (key == 0) key = 1;
    WsUiItem& it = s_ui.items[s_ui.count];
    it = WsUiItem{};
    it.key = key;
    it.x = xl - dx;
    it.w = w;
    it.y = y0;
    it.h = h;
    // Provisional; group_items replaces it once the groups are known.
    it.root = s_ui.count;
    it.pkey = psx_gpu_packet_key(addr);
    it.rank = rank;
    it.band_y = y0;
    it.band_h = h;
    it.shift = shift;
    it.op = uint8_t(op);
    it.full_width = full_width ? 1 : 0;
    it.not_axis = not_axis ? 1 : 0;
    it.words = n;
    // Covers the whole command, colours included, so any change to its words before execution
    // makes the lookup fail.
    it.hash = ws_ui_words_hash(words, n);
    s_ui.count++;
}

void ws_ui_prepass_finalize(uint16_t top_rank) { finalize(top_rank); }

// Discards the current pre-pass at once. The two setters below do not: in-place mode takes effect
// when the next list is finalized, and the proportional switch is read at each placement.
void gpu_ws_set_auto_ui_squash(int32_t on) {
    s_ui.squash = on != 0;
    clear_prepass();
    s_ui.candidates = s_ui.transforms = 0;
}
void gpu_ws_set_auto_ui_in_place(int32_t on) { s_ui.in_place = on != 0; }
void gpu_ws_set_auto_ui_proportional(int32_t on) { s_ui.proportional = on != 0; }

void gpu_ws_native_list_begin() {
    // Cleared before the gate, so a collection left open by an earlier list cannot carry on when
    // the feature is inactive.
    s_ui.list.active = false;
    if (!ws_ui_active()) return;
    begin_list();
}

void gpu_ws_native_list_node(uint32_t node, uint32_t header, const uint32_t* words) {
    if (!s_ui.list.active) return;
    if (s_ui.node_count >= kMaxNodes) {
        s_ui.reject[kCap]++;
        clear_prepass();
        s_ui.list.active = false;
        return;
    }
    s_ui.node_count++;
    feed_node(node, header >> 24, [words](uint32_t i) { return words[i]; });
}

int ws_ui_collecting() { return s_ui.list.active ? 1 : 0; }

void gpu_ws_native_list_end() {
    if (!s_ui.list.active) return;
    s_ui.list.active = false;
    finalize(s_ui.list.top_rank);
}

// Walks the list in guest memory and finalizes at its end marker, so items are ready when
// execution starts. Reaching the node limit clears the pre-pass instead of using a partial one.
void gpu_ws_prepass_linked_list(uint32_t start) {
    s_ui.list.active = false;
    if (!ws_ui_active()) return;
    begin_list();
    uint32_t addr = psx_mod_gpu_dma_resolve_address(start);
    for (uint32_t walked = 0; walked < kWalkBudget; ++walked) {
        const uint32_t header = read_guest(addr), count = header >> 24;
        if (s_ui.node_count >= kMaxNodes) {
            s_ui.reject[kCap]++;
            clear_prepass();
            s_ui.list.active = false;
            return;
        }
        s_ui.nodes[s_ui.node_count++] = {psx_gpu_packet_key(addr), header, count,
                                         count ? node_hash(addr, count) : kWsUiEmptyHash};
        s_ui.gen++;
        feed_node(addr, count, [addr](uint32_t i) { return read_guest(addr + 4 + 4 * i); });
        // Tested after the node was fed, so commands in the last node count too.
        if ((header & 0xFFFFFFu) == 0xFFFFFFu) {
            s_ui.list.active = false;
            finalize(s_ui.list.top_rank);
            return;
        }
        addr = psx_mod_gpu_dma_resolve_address(header & 0xFFFFFFu);
    }
    // A list that never ends (a loop in guest memory) gets no pre-pass.
    clear_prepass();
    s_ui.list.active = false;
}

// The header holds both the link and the word count, so a relinked or resized node is caught here
// without reading its contents. With no items there is nothing to protect and the answer is 1.
int gpu_ws_validate_linked_list_header(uint32_t node, uint32_t header) {
    if (s_ui.count == 0) return 1;
    const uint32_t key = psx_gpu_packet_key(psx_mod_gpu_dma_resolve_address(node));
    const int i = find_node(key);
    if (i >= 0 && s_ui.nodes[i].header == header) return 1;
    stale(i < 0 ? 2 : 3, key);
    return 0;
}

int gpu_ws_validate_linked_list_node(uint32_t node, uint32_t word_count) {
    if (s_ui.count == 0) return 1;
    const uint32_t resolved = psx_mod_gpu_dma_resolve_address(node), key = psx_gpu_packet_key(resolved);
    const int i = find_node(key);
    if (i < 0) {
        stale(2, key);
        return 0;
    }
    const Node& rec = s_ui.nodes[i];
    if (rec.words != word_count) {
        stale(4, key);
        return 0;
    }
    // Reads guest memory again and compares with the hash from the walk, which catches contents
    // rewritten in place under an unchanged header.
    const uint64_t h = word_count ? node_hash(resolved, word_count) : kWsUiEmptyHash;
    if (h != rec.hash) {
        stale(5, key);
        return 0;
    }
    return 1;
}

// The result points into the shared item table and must not be kept past the next collection. A
// command without an item returns null and leaves the pre-pass alone; one whose words differ from
// those collected discards it.
const WsUiItem* ws_auto_ui_item(const WsUiCommand* cmd) {
    if (s_ui.count == 0 || !s_ui.finalized || cmd->source == 0xFFFFFFFFu || !ws_ui_active()) return nullptr;
    const uint32_t key = psx_gpu_packet_key(cmd->source);
    const int i = s_ui.item_index.find(key, [](uint16_t k) { return s_ui.items[k].pkey; });
    if (i < 0) return nullptr;
    const WsUiItem& it = s_ui.items[i];
    if (it.words == cmd->count && it.hash == ws_ui_words_hash(cmd->words, cmd->count)) {
        s_ui.candidates++;
        return &it;
    }
    stale(1, key);
    return nullptr;
}

void ws_ui_stats(WsUiStats* out) {
    *out = {s_ui.squash,     s_ui.in_place,      s_ui.proportional,
            ws_ui_active(),  s_ui.dense ? 1 : 0, s_ui.rank == kNoRank ? -1 : int32_t(s_ui.rank),
            s_ui.count,      s_ui.node_count,    s_ui.gen,
            s_ui.candidates, s_ui.transforms};
}

// Clears results and counters but leaves the squash, in-place and proportional switches as set.
void ws_ui_reset() {
    clear_prepass();
    std::memset(s_ui.reject, 0, sizeof s_ui.reject);
    std::memset(s_ui.stale_why, 0, sizeof s_ui.stale_why);
    s_ui.stale_addr = 0;
    s_ui.drop_count = 0;
    s_ui.candidates = s_ui.transforms = 0;
    s_ui.list.active = false;
}

// Writes the members of a JSON object without the enclosing braces and returns the length,
// terminator not counted.
int psx_ws_ui_groups_json(char* buf, int cap) {
    if (!buf || cap <= 0) return 0;
    int len = 0;
    const auto put = [&](const char* fmt, auto... args) {
        if (len >= cap) return;
        const int n = std::snprintf(buf + len, size_t(cap - len), fmt, args...);
        // snprintf returns the length it wanted, so the sum is capped at cap - 1. With cap = 100,
        // len = 90 and n = 30, len becomes 99, where the terminator stands.
        len = n < 0 ? len : std::min(cap - 1, len + n);
    };
    const uint32_t* r = s_ui.reject;
    const GpuDisplayInfo& d = s_ui.list.disp;
    put("\"active\":%d,\"squash\":%d,\"dense\":%d,\"rank\":%d,\"disp_x\":%d,\"disp_w\":%d,\"join_gap\":%d,"
        "\"rejected\":{\"opcode\":%u,\"not_axis\":%u,\"degenerate\":%u,\"too_big\":%u,\"cap\":%u,\"rank\":%u,"
        "\"stale\":%u},\"stale_why\":[%u,%u,%u,%u,%u],\"stale_addr\":\"0x%08X\",\"backing_panels\":%u,"
        "\"enclosed_parts\":%u,\"n\":%u,",
        ws_ui_active(), s_ui.squash, s_ui.dense ? 1 : 0, s_ui.rank == kNoRank ? -1 : int(s_ui.rank), 0,
        int(disp_width(d)), 24, r[kOpcode], r[kNotAxis], r[kDegenerate], r[kTooBig], r[kCap], r[kRank], r[kStale],
        s_ui.stale_why[1], s_ui.stale_why[2], s_ui.stale_why[3], s_ui.stale_why[4], s_ui.stale_why[5], s_ui.stale_addr,
        r[kBacking], r[kEnclosed], s_ui.count);
    put("\"rank_dropped\":[");
    // Stops while there is still room for a whole entry, so a short buffer loses entries at the
    // end instead of cutting one in half. The item loop does the same with a larger reserve.
    for (uint32_t i = 0; i < s_ui.drop_count && cap - len >= 120; ++i) {
        const RankDrop& k = s_ui.drops[i];
        put("%s{\"op\":\"%02x\",\"rank\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d}", i ? "," : "", unsigned(k.op),
            unsigned(k.rank), k.x, k.w, k.y, k.h);
    }
    put("],\"items\":[");
    for (uint32_t i = 0; i < s_ui.count && cap - len >= 220; ++i) {
        const WsUiItem& it = s_ui.items[i];
        const int32_t cy = it.band_y + it.band_h / 2;
        const unsigned band = cy < 0 ? 0u : unsigned((cy / 24) % 32);
        put("%s{\"i\":%u,\"op\":\"%02x\",\"key\":\"%08x\",\"root\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d,\"band\":%u,"
            "\"family\":%u,\"anchor\":%d,\"src\":\"%08x\"}",
            i ? "," : "", i, unsigned(it.op), it.key, it.root, it.x, it.w, it.band_y, it.band_h, band,
            it.op >= 0x60 ? 2u : 1u, it.anchor, it.pkey);
    }
    put("]");
    return len;
}
