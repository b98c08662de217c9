// Packet tags and roles: fixed tables keyed by the packet key, filled by
// tagging calls for the current frame and asked by the GPU for the command
// it executes. Nothing grows or is swept: an entry older than 2 frames just
// stops matching and becomes a preferred victim.
#include "psx_ws_tags.h"

#include <cmath>
#include <cstring>
#include <new>

#include "psx_cpu.h"
#include "psx_gpu.h"
#include "psx_memory.h"
#include "psx_mod_memory.h"
#include "psx_ws_engine.h"
#include "ws_internal.h"

namespace {

// Stands for a command that has no packet address. The lookups test for it before forming a key,
// since source - 4 would otherwise yield a meaningless one.
constexpr uint32_t kNoSource = 0xFFFFFFFFu;
// Insertion and lookup must use the same count for a table; a shorter lookup would miss entries
// that were pushed along by collisions.
constexpr uint32_t kProbes = 8, kRoleProbes = 4;

// The unsigned difference survives wrap of the frame counter: now 1 and stamp 0xFFFFFFFF give 2,
// still fresh. A stamp ahead of now gives a huge difference and counts as old.
bool fresh(uint32_t now, uint32_t stamp) { return now - stamp <= 2; }

// Common head of every table but the two keyed by a zero key.
struct Head {
    // These tables mark use with `occupied`, so key 0 is an ordinary key. The word count and hash
    // record what the packet held when tagged, so a tag does not carry over to different contents
    // at the same address.
    uint32_t key, stamp;
    uint8_t occupied;
    uint32_t words;
    uint64_t hash;
};

struct ScreenTag {
    // Key and stamp are set by every writer of this table; words and hash have meaning only when
    // has_content is set.
    uint32_t key, stamp;  // key 0: empty
    int32_t anchor, second, third;
    uint32_t has_content, words;
    uint64_t hash;
    int32_t sx0, sx1, left, right;
};
struct AnchorTag : Head {
    int8_t anchor;
    uint8_t projected;
};
// Side is -1 or 1 for a single edge and 0 when both were asked for.
struct EdgeTag : Head {
    int8_t side;
};
struct RadialTag : Head {
    float scale;
};
struct PresentTag : Head {
    int8_t anchor;
    uint8_t hidden;
};
// The repeat table keeps its period here; the feedback table stores a plain 1, as its lookup asks
// only whether an entry exists.
struct RectTag : Head {
    uint32_t value;
};
// Side and world arrive through separate calls, and role_slot joins them when they fall in the
// same frame. There is no content check for roles.
struct RoleEntry {
    uint32_t key, stamp;  // key 0: empty
    int8_t side;
    uint8_t world;
};

bool empty(const Head& e) { return !e.occupied; }
bool empty(const ScreenTag& e) { return e.key == 0; }
bool empty(const RoleEntry& e) { return e.key == 0; }
// Exists only for tables derived from Head, so `find` cannot be used on the screen and role
// tables; their lookups scan by hand.
bool used(const Head& e) { return e.occupied != 0; }

// Set by every change to the tables since they were last cleared, so a
// render pass over a frame without tags copies nothing.
bool s_touched = false;

// The slot an insertion takes: the first probe holding the key or empty;
// else the highest of probes 1..P-1 at least 3 frames old; else home.
template <typename E, uint32_t N>
E& insert_slot(E (&t)[N], uint32_t key, uint32_t probes, uint32_t now) {
    // Set before a slot is chosen because the caller is about to write to it.
    s_touched = true;
    // N must be a power of two for the mask to work. Word-aligned keys differ from bit 2 upwards,
    // hence the shift: key 0x1004 in a table of 4096 starts at slot 0x401.
    const uint32_t mask = N - 1, home = (key >> 2) & mask;
    for (uint32_t p = 0; p < probes; ++p) {
        E& e = t[(home + p) & mask];
        // A slot that holds the key is reused even when stale. Slots are emptied only by clearing
        // whole tables, so a key cannot end up in two places of its probe run.
        if (empty(e) || e.key == key) return e;
    }
    for (uint32_t p = probes - 1; p >= 1; --p) {
        E& e = t[(home + p) & mask];
        // At frame 10 this gives up entries stamped 7 or earlier, exactly those that `fresh`
        // refuses.
        if (now - e.stamp >= 3) return e;
    }
    // With every probe taken by recent entries, the newest tag wins and the home entry is lost,
    // fresh or not.
    return t[home];
}

// The first used probe slot holding the key (empty slots do not end the scan).
template <typename E, uint32_t N>
E* find(E (&t)[N], uint32_t key, uint32_t probes) {
    // Age and content are left to the caller, so the entry returned may be stale.
    const uint32_t mask = N - 1, home = (key >> 2) & mask;
    for (uint32_t p = 0; p < probes; ++p) {
        E& e = t[(home + p) & mask];
        if (used(e) && e.key == key) return &e;
    }
    return nullptr;
}

// Cleared with memset and saved with memcpy, so members must stay plain data: a member that owns
// memory would break both.
struct WsTags {
    ScreenTag screen[4096];
    AnchorTag hud[4096];
    Head background[4096], reveal_clear[4096], screen_mask[4096];
    EdgeTag reveal_edge[4096];
    RadialTag radial[4096];
    PresentTag present[4096];
    RectTag feedback[256], repeat[256];
    RoleEntry roles[4096];
    // Raised by the first tag of a kind and lowered only when the tables are cleared or restored.
    // They let the lookups of untagged kinds leave early.
    int background_used, reveal_edge_used, present_used, roles_used;
    uint32_t background_frame;
    uint32_t last_sprite_stamp = uint32_t(-1000);  // far in the past
    // The stamp to go back to when a render pass tagged tables that were untouched at its start.
    uint32_t last_sprite_stamp_at_clear = uint32_t(-1000);
    WsTagStats hud_stats, background_stats;
    int hud_tag_rects;
};
WsTags s_tags;

// The GTE's screen coordinates, stamped with the frame's low 15 bits.
struct SxyMap {
    int tracking = 0;
    uint16_t* cells = nullptr;  // 512 x 1024, made when tracking starts
};
SxyMap s_sxy;

// The executing command, its hash made once when first asked.
struct Executing {
    uint32_t source = kNoSource;
    // Borrowed from the caller of ws_tags_begin_command. The hash is made on first demand, so the
    // words must stay valid and unchanged as long as lookups for this command can follow.
    const uint32_t* words = nullptr;
    uint32_t n = 0;
    bool hashed = false;
    uint64_t hash = 0;
};
Executing s_cmd;

uint64_t exec_hash() {
    if (!s_cmd.hashed) {
        s_cmd.hash = ws_content_hash(s_cmd.words, s_cmd.n);
        s_cmd.hashed = true;
    }
    return s_cmd.hash;
}

// The count is compared first, so the hash is computed only for entries of the right length.
// Twelve is the most that a tagged packet can hold.
bool exec_matches(uint32_t words, uint64_t hash) {
    return s_cmd.n >= 1 && s_cmd.n <= 12 && words == s_cmd.n && hash == exec_hash();
}

// 0xFFFFFFFC is refused because the command at node + 4 would wrap to address 0.
bool aligned_node(uint32_t node) { return (node & 3) == 0 && node != 0xFFFFFFFCu; }

// Tests num/den > 4/3 by cross-multiplying: 16:9 gives 48 > 36 and passes, while 4:3 gives 12 > 12
// and does not. The 64-bit products keep large ratios from overflowing.
bool widened_native_wide() {
    WsEngineView v;
    gpu_ws_engine_view(&v);
    return v.mode == 2 && int64_t(3) * ws_cfg_num() > int64_t(4) * ws_cfg_den();
}

WsEngineView engine() {
    WsEngineView v;
    gpu_ws_engine_view(&v);
    return v;
}

// The command words of a tagged node, with their opcode.
struct Packet {
    uint32_t w[12];
    uint32_t n = 0, key = 0;
    uint64_t hash = 0;
    uint32_t op() const { return w[0] >> 24; }
};

// The key is that of the first command word, not of the node, because the executing command is
// known by the address of that word. Fails when the node is misaligned or no acceptable command
// can be read there.
bool read_packet(uint32_t node, Packet* p) {
    if (!aligned_node(node)) return false;
    p->n = ws_hud_command_words(node, p->w);
    if (!p->n) return false;
    p->key = psx_gpu_packet_key(node + 4);
    p->hash = ws_content_hash(p->w, p->n);
    return true;
}

// Fills the shared part only. A reused slot still has the previous entry's payload, such as
// anchor, side or scale, so the tagging call has to set its own fields afterwards.
template <typename E>
void write_head(E& e, const Packet& p, uint32_t now) {
    e.key = p.key;
    e.stamp = now;
    e.occupied = 1;
    e.words = p.n;
    e.hash = p.hash;
}

// The lookup for tables without statistics: the entry must be at most two frames old and the
// executing words must equal those seen when tagging.
template <typename E, uint32_t N>
E* fresh_match(E (&t)[N]) {
    if (s_cmd.source == kNoSource) return nullptr;
    E* e = find(t, psx_gpu_packet_key(s_cmd.source), kProbes);
    return e && fresh(ws_frame(), e->stamp) && exec_matches(e->words, e->hash) ? e : nullptr;
}

// A found entry's freshness and content, counted in its table's statistics.
template <typename E>
bool counted_hit(WsTagStats& st, const E& e, uint32_t now) {
    // Age is judged before content, so an old entry counts as stale even if its words also differ.
    // Each call raises one counter, and asking twice about a command therefore counts twice.
    if (!fresh(now, e.stamp)) {
        ++st.stale;
        return false;
    }
    if (!exec_matches(e.words, e.hash)) {
        ++st.content_misses;
        return false;
    }
    ++st.hits;
    st.last_hit_frame = now;
    return true;
}

int8_t sign(int32_t v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

int tag_hud(uint32_t node, int32_t side, uint8_t projected) {
    WsTagStats& st = s_tags.hud_stats;
    // Set even if the tag is then rejected: the counters change as well, and a render pass must be
    // able to put them back.
    s_touched = true;
    ++st.calls;
    const WsEngineView v = engine();
    Packet p;
    // The mode is tested first, so guest memory is not read when tagging has no use.
    // Screen-transform scaling is accepted here besides widened native wide.
    if (!(widened_native_wide() || v.xnum != v.xden) || !read_packet(node, &p)) {
        ++st.rejected;
        return 0;
    }
    const uint32_t now = ws_frame();
    AnchorTag& e = insert_slot(s_tags.hud, p.key, kProbes, now);
    write_head(e, p, now);
    e.anchor = sign(side);
    e.projected = projected;
    st.last_tag_frame = now;
    return 1;
}

// Tags of the plain kinds: native wide widened, one of the accepted opcodes.
template <typename E, uint32_t N>
E* tag_plain(E (&t)[N], uint32_t node, bool (*accepts)(const Packet&), Packet* p) {
    // A refusal writes nothing, so an earlier tag for the same packet stays in its table until it
    // ages out.
    if (!widened_native_wide() || !read_packet(node, p) || !accepts(*p)) return nullptr;
    const uint32_t now = ws_frame();
    E& e = insert_slot(t, p->key, kProbes, now);
    write_head(e, *p, now);
    return &e;
}

bool is_sprite_64_65(const Packet& p) { return p.op() == 0x64 || p.op() == 0x65; }

// Screen, strip and stretch tags keyed by the node itself.
ScreenTag* tag_screen(uint32_t node, bool content) {
    // Key 0 is refused below because it marks an empty slot in this table.
    if (!aligned_node(node)) return nullptr;
    const uint32_t key = psx_gpu_packet_key(node);
    if (key == 0) return nullptr;
    Packet p;
    if (content && !read_packet(node, &p)) return nullptr;
    const uint32_t now = ws_frame();
    ScreenTag& e = insert_slot(s_tags.screen, key, kProbes, now);
    // Wiping the slot keeps the fields of an earlier kind of tag on this node from mixing with the
    // new ones.
    e = ScreenTag{};
    e.key = key;
    e.stamp = now;
    if (content) {
        e.has_content = 1;
        e.words = p.n;
        e.hash = p.hash;
    }
    return &e;
}

// A ws_tags match for the executing command: by the node first, then by the
// command's own key. Content-checked entries count only in the first pass
// and only in screen transform.
const ScreenTag* screen_lookup() {
    // For a packet at 0x1000 the command starts at 0x1004: the first pass looks for 0x1000, the
    // second for 0x1004. An entry that fails its content check does not end the scan.
    const uint32_t now = ws_frame();
    const WsEngineView v = engine();
    const uint32_t keys[2] = {psx_gpu_packet_key(s_cmd.source - 4), psx_gpu_packet_key(s_cmd.source)};
    for (int pass = 0; pass < 2; ++pass) {
        const uint32_t mask = 4095, home = (keys[pass] >> 2) & mask;
        for (uint32_t k = 0; k < kProbes; ++k) {
            const ScreenTag& e = s_tags.screen[(home + k) & mask];
            if (e.key == 0 || e.key != keys[pass] || !fresh(now, e.stamp)) continue;
            if (!e.has_content) return &e;
            if (pass == 0 && v.mode == 1 && exec_matches(e.words, e.hash)) return &e;
        }
    }
    return nullptr;
}

// HUD side and world flag set for one node in the same frame are both kept. If side was set in
// frame 10 and world is set in frame 11, side goes back to 0. Calling this also renews the stamp.
RoleEntry& role_slot(uint32_t key) {
    const uint32_t now = ws_frame();
    RoleEntry& e = insert_slot(s_tags.roles, key, kRoleProbes, now);
    // A new slot, or one last stamped in another frame, starts both facts afresh.
    if (e.key != key || e.stamp != now) {
        e.side = 0;
        e.world = 0;
    }
    e.key = key;
    e.stamp = now;
    s_tags.roles_used = 1;
    return e;
}

bool frame_vetoed() { return gpu_ws_present_native_43() != 0; }

}  // namespace

uint64_t ws_content_hash(const uint32_t* words, uint32_t n) {
    // An FNV-1a style hash taken byte by byte from the low end of each word, with the word count
    // folded in last. Tagging and execution both use it, so a change affects both sides equally.
    uint64_t h = 0x14650fb0739d0383ull;
    for (uint32_t i = 0; i < n; ++i)
        for (int b = 0; b < 4; ++b) h = (h ^ ((words[i] >> (8 * b)) & 0xFF)) * 0x100000001b3ull;
    return (h ^ n) * 0x100000001b3ull;
}

uint32_t ws_hud_command_words(uint32_t node, uint32_t words[12]) {
    // The word at the node itself is the link header; the command starts after it.
    const uint32_t first = node + 4, phys = first & 0x1FFFFFFFu;
    const uint8_t* base = nullptr;
    uint32_t w0 = 0;
    // The low range is read straight from RAM, and other addresses through the mod memory view.
    // Only the first word is fetched here, since its opcode decides how many more are needed.
    if (phys < 0x800000u && phys < g_psx_ram_size && g_psx_ram) {
        base = g_psx_ram + phys;
    } else if (const uint8_t* view = psx_mod_gpu_dma_read_view(first, 4)) {
        base = view;
    }
    if (!base) return 0;
    std::memcpy(&w0, base, 4);
    const uint32_t op = w0 >> 24;
    // Only polygons, lines and rectangles, GP0 0x20 to 0x7F, can carry a tag.
    if (op < 0x20 || op > 0x7F) return 0;
    const int n = gp0_command_word_count(op);
    // Keeps the copy within the caller's twelve words.
    if (n < 1 || n > 12) return 0;
    const uint32_t bytes = uint32_t(n) * 4;
    // The first check covered just four bytes, so the whole command is checked again: it must end
    // inside RAM, or the view must cover its full length.
    if (phys < 0x800000u ? phys + bytes > g_psx_ram_size : !psx_mod_gpu_dma_read_view(first, bytes)) return 0;
    std::memcpy(words, base, bytes);
    return uint32_t(n);
}

// Must run for each command before its lookups, as they all work from this state. Dropping the
// hashed flag is essential, or the next command would be compared with the hash of the last.
void ws_tags_begin_command(uint32_t source, const uint32_t* words, uint32_t n) {
    s_cmd.source = source;
    s_cmd.words = words;
    s_cmd.n = n;
    s_cmd.hashed = false;
}

void ws_tags_reset() {
    const int rects = s_tags.hud_tag_rects;
    std::memset(static_cast<void*>(&s_tags), 0, sizeof s_tags);
    s_tags.hud_tag_rects = rects;  // a debug switch, not guest state
    // Zero would look recent early on: at frame 1 a stamp of 0 is one frame old, and ws_game_mode
    // would take it as a sign of gameplay. Going back 1000 frames avoids that.
    s_tags.last_sprite_stamp = s_tags.last_sprite_stamp_at_clear = ws_frame() - 1000;
    s_touched = false;
    // The map keeps its memory and the tracking switch; only the stamps go.
    if (s_sxy.cells) std::memset(s_sxy.cells, 0, sizeof(uint16_t) * 512 * 1024);
}

namespace {

// A render pass's copy of the tables, made on the first pass that finds
// them changed; untouched tables are only cleared again if the pass tagged.
struct TagCheckpoint {
    // Allocated once and kept for later passes. The coordinate map and the backdrop gate's counts
    // are outside WsTags and so are not part of the copy.
    WsTags* tags = nullptr;
    bool held = false, copied = false;
};
TagCheckpoint s_checkpoint;

}  // namespace

int ws_tags_checkpoint_save() {
    s_checkpoint.held = true;
    s_checkpoint.copied = s_touched;
    // Untouched tables equal their cleared state, which restore can rebuild without a copy.
    if (!s_touched) return 1;
    if (!s_checkpoint.tags) s_checkpoint.tags = new (std::nothrow) WsTags;
    if (!s_checkpoint.tags) {
        // Without a copy there is nothing to go back to, so the following restore must do nothing.
        // This is the one case that returns 0.
        s_checkpoint.held = false;
        return 0;
    }
    std::memcpy(static_cast<void*>(s_checkpoint.tags), &s_tags, sizeof s_tags);
    return 1;
}

void ws_tags_checkpoint_restore() {
    // A save serves one restore; a second call does nothing.
    if (!s_checkpoint.held) return;
    s_checkpoint.held = false;
    const int rects = s_tags.hud_tag_rects;
    // Three outcomes: a copy is written back; tables that were clear at the save but tagged since
    // are cleared again; tables untouched throughout are left alone. After a copy s_touched is not
    // lowered, because the restored tables hold tags.
    if (s_checkpoint.copied) {
        std::memcpy(static_cast<void*>(&s_tags), s_checkpoint.tags, sizeof s_tags);
    } else if (s_touched) {
        const uint32_t stamp = s_tags.last_sprite_stamp_at_clear;
        std::memset(static_cast<void*>(&s_tags), 0, sizeof s_tags);
        s_tags.last_sprite_stamp = s_tags.last_sprite_stamp_at_clear = stamp;
        s_touched = false;
    }
    // The switch keeps its present value, even if it was changed during the pass.
    s_tags.hud_tag_rects = rects;
}

// ---- Tagging -------------------------------------------------------------------

int gpu_ws_tag_hud_prim(uint32_t node, int32_t side) { return tag_hud(node, side, 0); }
int gpu_ws_tag_hud_prim_projected(uint32_t node, int32_t side) { return tag_hud(node, side, 1); }

int gpu_ws_tag_background_prim(uint32_t node) {
    WsTagStats& st = s_tags.background_stats;
    s_touched = true;
    ++st.calls;
    Packet p;
    const auto accepts = [](const Packet& q) {
        const uint32_t op = q.op();
        // Bit 1 of a polygon opcode selects semi-transparency, so 0x2C is accepted and 0x2E
        // refused. For rectangles only the opaque textured ones of free size qualify.
        return (op >= 0x20 && op <= 0x3F && !(op & 2)) || op == 0x64 || op == 0x65;
    };
    if (!tag_plain(s_tags.background, node, accepts, &p)) {
        ++st.rejected;
        return 0;
    }
    s_tags.background_used = 1;
    // gpu_ws_background_stretch_active judges from this stamp whether background tags are still
    // being placed.
    s_tags.background_frame = st.last_tag_frame = ws_frame();
    return 1;
}

int gpu_ws_tag_black_reveal_rect(uint32_t node) {
    Packet p;
    return tag_plain(s_tags.reveal_clear, node, is_sprite_64_65, &p) != nullptr;
}

int gpu_ws_tag_repeat_rect(uint32_t node, uint32_t period) {
    if (period < 1 || period > 4096) return 0;
    const auto accepts = [](const Packet& q) {
        // The length test must come before the size word is read.
        if (!is_sprite_64_65(q) || q.n < 4) return false;
        // Width and height come from word 3, the left texture coordinate from word 2. The row must
        // stay within 256 texels: u 192 with width 64 just fits, u 200 with width 64 is refused.
        const uint32_t w = q.w[3] & 0x3FF, h = (q.w[3] >> 16) & 0x1FF, u = q.w[2] & 0xFF;
        return w >= 1 && w <= 256 && u + w <= 256 && h >= 1 && h <= 511;
    };
    Packet p;
    RectTag* e = tag_plain(s_tags.repeat, node, accepts, &p);
    if (e) e->value = period;
    return e != nullptr;
}

int gpu_ws_tag_feedback_rect(uint32_t node) {
    Packet p;
    RectTag* e = tag_plain(
        s_tags.feedback, node, [](const Packet& q) { return q.op() >= 0x64 && q.op() <= 0x67; }, &p);
    if (e) e->value = 1;
    return e != nullptr;
}

int gpu_ws_tag_screen_mask_quad(uint32_t node) {
    Packet p;
    return tag_plain(
               s_tags.screen_mask, node, [](const Packet& q) { return q.n == 5 && (q.op() == 0x28 || q.op() == 0x2A); },
               &p) != nullptr;
}

int gpu_ws_tag_reveal_edge_quad(uint32_t node, uint32_t sides) {
    // Two bits, one per edge; higher bits are ignored, so a value of 4 counts as no edge and is
    // refused.
    sides &= 3;
    if (!sides) return 0;
    const auto accepts = [](const Packet& q) {
        const uint32_t op = q.op();
        if (op >= 0x28 && op <= 0x2B) return q.n == 5;
        if (op < 0x2C || op > 0x2F || q.n != 9) return false;
        // A textured quad has its coordinates in words 2, 4, 6 and 8. All four must be equal, so
        // the quad shows a single texel and is as uniform as a flat one.
        const uint32_t uv = q.w[2] & 0xFFFF;
        return (q.w[4] & 0xFFFF) == uv && (q.w[6] & 0xFFFF) == uv && (q.w[8] & 0xFFFF) == uv;
    };
    Packet p;
    EdgeTag* e = tag_plain(s_tags.reveal_edge, node, accepts, &p);
    if (!e) return 0;
    e->side = int8_t(sides == 1 ? -1 : sides == 2 ? 1 : 0);
    s_tags.reveal_edge_used = 1;
    return 1;
}

int gpu_ws_tag_radial_screen_mask_quad(uint32_t node, float scale) {
    // The finite test is needed on its own: both range comparisons are false for NaN, which would
    // otherwise pass.
    if (!std::isfinite(scale) || scale < 1.0f || scale > 64.0f) return 0;
    const auto accepts = [](const Packet& q) {
        return (q.n == 5 && (q.op() == 0x28 || q.op() == 0x2A)) || (q.n == 8 && (q.op() == 0x38 || q.op() == 0x3A));
    };
    Packet p;
    RadialTag* e = tag_plain(s_tags.radial, node, accepts, &p);
    if (e) e->scale = scale;
    return e != nullptr;
}

// Not tied to a widescreen mode, unlike the plain tags. Kinds -1, 0 and 1 are stored as the
// anchor; kind 2 hides the packet and stores anchor 0.
int gpu_present_tag_prim(uint32_t node, int32_t kind) {
    Packet p;
    if (kind < -1 || kind > 2 || !read_packet(node, &p)) return 0;
    const uint32_t now = ws_frame();
    PresentTag& e = insert_slot(s_tags.present, p.key, kProbes, now);
    write_head(e, p, now);
    e.anchor = kind == 2 ? 0 : sign(kind);
    e.hidden = kind == 2;
    s_tags.present_used = 1;
    return 1;
}

// Keyed by the node itself without reading the packet, so the role applies whatever the packet
// holds when it is drawn.
int gpu_ws_tag_hud_primitive(uint32_t node, int32_t side) {
    const uint32_t key = psx_gpu_packet_key(node);
    if (key == 0) return 0;
    role_slot(key).side = sign(side);
    return 1;
}

int gpu_ws_tag_world_primitive(uint32_t node, int32_t flag) {
    const uint32_t key = psx_gpu_packet_key(node);
    if (key == 0) return 0;
    role_slot(key).world = flag != 0;
    return 1;
}

int gpu_ws_tag_screen_prim(uint32_t node, int32_t anchor_x) {
    // Only the engine being off refuses this tag, but content-checked entries match in screen
    // transform alone.
    if (engine().mode == 0) return 0;
    ScreenTag* e = tag_screen(node, true);
    if (e) e->anchor = anchor_x;
    return e != nullptr;
}

int gpu_ws_tag_tiled_strip(uint32_t node, int32_t anchor_x, int32_t span, int32_t tile_w) {
    // The span must hold at least one full tile.
    if (tile_w < 1 || tile_w > 256 || span < tile_w || span > 4096) return 0;
    ScreenTag* e = tag_screen(node, false);
    if (!e) return 0;
    e->anchor = anchor_x;
    e->second = span;
    e->third = tile_w;
    return 1;
}

int gpu_ws_tag_stretched_prim(uint32_t node, int32_t x0, int32_t x1, int32_t left_anchor, int32_t right_anchor) {
    if (x0 >= x1) return 0;
    ScreenTag* e = tag_screen(node, false);
    if (!e) return 0;
    e->anchor = left_anchor;
    e->sx0 = x0;
    e->sx1 = x1;
    e->left = left_anchor;
    e->right = right_anchor;
    return 1;
}

int psx_ws_sprite_tag(CPUState* cpu) {
    const WsEngineView v = engine();
    if (!cpu || v.mode == 0 || v.anchor_addr == 0) return 0;
    // Register 4 is a0, the first argument of the guest function being entered.
    const uint32_t node = cpu->r[4];
    const uint32_t key = psx_gpu_packet_key(node);
    if (key == 0) return 0;
    // The low half-word is sign-extended: 0xFFF0 becomes -16.
    const int32_t anchor = int16_t(cpu->read_word(v.anchor_addr) & 0xFFFF);
    const uint32_t now = ws_frame();
    ScreenTag& e = insert_slot(s_tags.screen, key, kProbes, now);
    e = ScreenTag{};
    e.key = key;
    e.stamp = now;
    e.anchor = anchor;
    // When no gate or configured mode has already decided, ws_game_mode takes a sprite tag of the
    // last two frames as evidence of gameplay.
    s_tags.last_sprite_stamp = now;
    return 1;
}

// ---- Lookups ---------------------------------------------------------------------

int psx_ws_prim_is_tagged() {
    if (engine().mode == 0 || s_cmd.source == kNoSource) return 0;
    return screen_lookup() != nullptr;
}

namespace {

// Returns the entry without judging its age or content, so that ws_explicit_hud_anchor_ex can
// count the reason for a miss.
AnchorTag* hud_entry() {
    if (s_cmd.source == kNoSource || (s_cmd.source & 3) || s_cmd.n < 1 || s_cmd.n > 12) return nullptr;
    return find(s_tags.hud, psx_gpu_packet_key(s_cmd.source), kProbes);
}

}  // namespace

// Counts its result, and writes the outputs only on a hit.
int ws_explicit_hud_anchor_ex(int32_t* anchor, int32_t* projected) {
    AnchorTag* e = hud_entry();
    if (!e) return 0;
    if (!counted_hit(s_tags.hud_stats, *e, ws_frame())) return 0;
    if (anchor) *anchor = e->anchor;
    if (projected) *projected = e->projected;
    return 1;
}

// The same test without touching the counters, for callers such as ws_tagged_anchor that only need
// to know whether a HUD tag applies.
int ws_explicit_hud_anchor_peek() {
    const AnchorTag* e = hud_entry();
    return e && fresh(ws_frame(), e->stamp) && exec_matches(e->words, e->hash);
}

int ws_tagged_anchor(int32_t* x) {
    const WsEngineView v = engine();
    if (v.xnum == v.xden || s_cmd.source == kNoSource || frame_vetoed()) return 0;
    // An explicit HUD tag takes precedence over a sprite or screen tag on the same packet.
    if (ws_explicit_hud_anchor_peek()) return 0;
    const ScreenTag* e = screen_lookup();
    if (!e) return 0;
    if (x) *x = e->anchor;
    return 1;
}

const WsScreenTag* ws_screen_tag() {
    // One shared result: the next successful call overwrites it, so a caller must finish with it
    // or copy it first.
    static WsScreenTag out;
    const WsEngineView v = engine();
    if (v.mode != 1 || v.xnum == v.xden || s_cmd.source == kNoSource || frame_vetoed()) return nullptr;
    const uint32_t key = psx_gpu_packet_key(s_cmd.source - 4), home = (key >> 2) & 4095;
    for (uint32_t k = 0; k < kProbes; ++k) {
        const ScreenTag& e = s_tags.screen[(home + k) & 4095];
        if (e.key != key || key == 0 || !fresh(ws_frame(), e.stamp) || !e.has_content) continue;
        if (!exec_matches(e.words, e.hash)) continue;
        out = {e.anchor, e.second, e.third, e.sx0, e.sx1, e.left, e.right};
        return &out;
    }
    return nullptr;
}

namespace {

// Adds half the divisor with the numerator's sign, then truncates.
int64_t rnd_div(int64_t n, int64_t d) { return (n + (n < 0 ? -d / 2 : d / 2)) / d; }

}  // namespace

int ws_screen_transform_quad(int* xs) {
    const WsScreenTag* t = ws_screen_tag();
    if (!t) return 0;
    const WsEngineView v = engine();
    const auto scale = [&](int64_t d) { return rnd_div(d * v.xnum, v.xden); };
    if (t->stretch_x0 < t->stretch_x1) {
        const int64_t x0 = t->stretch_x0, x1 = t->stretch_x1;
        const int64_t l = t->left_anchor + scale(x0 - t->left_anchor),
                      r = t->right_anchor + scale(x1 - t->right_anchor);
        for (int i = 0; i < 4; ++i) xs[i] = int(l + rnd_div((xs[i] - x0) * (r - l), x1 - x0));
        return 1;
    }
    // Scales the distance from the anchor, which itself stays put. With a ratio of 3/4 and anchor
    // 320, x 100 is 220 to the left, becomes 165, and lands on 155.
    for (int i = 0; i < 4; ++i) xs[i] = int(t->anchor + scale(xs[i] - t->anchor));
    return 1;
}

// Finds roles by the node, four bytes before the command. On a miss the outputs are left alone, so
// callers set their defaults beforehand.
int ws_primitive_role(int32_t* side, int32_t* world) {
    if (s_cmd.source == kNoSource) return 0;
    const uint32_t key = psx_gpu_packet_key(s_cmd.source - 4), home = (key >> 2) & 4095;
    if (key == 0) return 0;
    for (uint32_t k = 0; k < kRoleProbes; ++k) {
        const RoleEntry& e = s_tags.roles[(home + k) & 4095];
        if (e.key != key || !fresh(ws_frame(), e.stamp)) continue;
        if (side) *side = e.side;
        if (world) *world = e.world;
        return 1;
    }
    return 0;
}

int ws_world_role_full_x() {
    if (!s_tags.roles_used) return 0;
    int32_t world = 0;
    return ws_primitive_role(nullptr, &world) && world && ws_native_wide_active();
}

int ws_background_tag_hit() {
    if (s_cmd.source == kNoSource) return 0;
    Head* e = find(s_tags.background, psx_gpu_packet_key(s_cmd.source), kProbes);
    if (!e) return 0;
    return counted_hit(s_tags.background_stats, *e, ws_frame()) ? 1 : 0;
}

namespace {

// The backdrop switches and the gate's match counts: counted for the frame
// in progress, published when the frame number moves on (a frame that
// matched nothing publishes zeros).
struct WsBackdropGate {
    // The three switches live outside the tag tables, so ws_tags_reset does not clear them.
    int phase = 0, textured_edges = 0, flat = 0;
    uint32_t frame = 0, match_n = 0, match_tagged = 0;
    uint32_t published_n = 0, published_tagged = 0;
};
WsBackdropGate s_bdg;

void gate_roll(uint32_t now) {
    if (now == s_bdg.frame) return;
    // Five matches in frame 10 are published by the first call in frame 11. If the next call comes
    // only in frame 13, zeros are published, as frame 12 matched nothing.
    const bool next = now == s_bdg.frame + 1;
    s_bdg.published_n = next ? s_bdg.match_n : 0, s_bdg.published_tagged = next ? s_bdg.match_tagged : 0;
    s_bdg.match_n = s_bdg.match_tagged = 0;
    s_bdg.frame = now;
}

bool textured_polygon(uint32_t op) { return op >= 0x20 && op <= 0x3F && (op & 0x04); }

// Returns 0 for an ordinary draw, 1 for backdrop and 2 for a textured edge. The order decides
// conflicts: a background tag beats a world role, and a world role beats the switches and sprite
// tags below.
int backdrop_class() {
    const WsEngineView v = engine();
    const bool aligned = s_cmd.source != kNoSource && (s_cmd.source & 3) == 0 && s_cmd.n >= 1 && s_cmd.n <= 12;
    // The stretch test comes first, so background statistics are counted here only while
    // stretching is active.
    if (aligned && gpu_ws_background_stretch_active() && ws_background_tag_hit()) {
        ++s_bdg.match_tagged;
        return 1;
    }
    int32_t world = 0;
    if (ws_primitive_role(nullptr, &world) && world) return 0;
    const uint32_t op = s_cmd.words && s_cmd.n ? s_cmd.words[0] >> 24 : 0;
    if (s_bdg.textured_edges && textured_polygon(op)) return 2;
    // With the phase switch on, no tag is needed: everything drawn before the background phase
    // ends counts as backdrop. With it off, a screen tag is required as well.
    if (s_bdg.phase) return ws_bg_phase_over() ? 0 : 1;
    if (ws_bg_phase_over() || v.mode == 0 || s_cmd.source == kNoSource) return 0;
    if (!screen_lookup()) return 0;
    ++s_bdg.match_tagged;
    return 1;
}

}  // namespace

int psx_ws_prim_in_backdrop() {
    // Rolled over before counting, so that the first match of a new frame is not added to the old
    // one.
    gate_roll(ws_frame());
    const int c = backdrop_class();
    if (c) ++s_bdg.match_n;
    return c;
}

int gpu_ws_set_nw_phase_backdrop(int on) { return s_bdg.phase = on != 0; }
int gpu_ws_set_nw_textured_edges(int on) { return s_bdg.textured_edges = on != 0; }
int gpu_ws_set_nw_flat_backdrop(int on) { return s_bdg.flat = on != 0; }
int gpu_ws_nw_flat_backdrop_enabled() { return s_bdg.flat; }

// Background tags and both backdrops stretch draws over the 4:3 centre, so
// the centre can no longer be copied from VRAM.
int gpu_ws_background_requires_full_composite() {
    return widened_native_wide() && (s_tags.background_used || s_bdg.phase || s_bdg.flat);
}

void gpu_ws_dbg_gate_counts(uint32_t* matched, uint32_t* tagged) {
    // Rolling here too publishes a finished frame even if nothing has been drawn since.
    gate_roll(ws_frame());
    if (matched) *matched = s_bdg.published_n;
    if (tagged) *tagged = s_bdg.published_tagged;
}

int ws_black_reveal_tag() { return fresh_match(s_tags.reveal_clear) != nullptr; }
int ws_screen_mask_tag() { return fresh_match(s_tags.screen_mask) != nullptr; }
int ws_feedback_rect_tag() { return fresh_match(s_tags.feedback) != nullptr; }

int ws_repeat_rect_tag(uint32_t* period) {
    const RectTag* e = fresh_match(s_tags.repeat);
    if (e && period) *period = e->value;
    return e != nullptr;
}

int ws_reveal_edge_tag(int32_t* side) {
    if (!s_tags.reveal_edge_used) return 0;
    const EdgeTag* e = fresh_match(s_tags.reveal_edge);
    if (e && side) *side = e->side;
    return e != nullptr;
}

int ws_radial_screen_mask_tag(float* scale) {
    const RadialTag* e = fresh_match(s_tags.radial);
    if (e && scale) *scale = e->scale;
    return e != nullptr;
}

int ws_present_tag(int32_t* anchor, int32_t* hidden) {
    if (!s_tags.present_used) return 0;
    const PresentTag* e = fresh_match(s_tags.present);
    if (!e) return 0;
    if (anchor) *anchor = e->anchor;
    if (hidden) *hidden = e->hidden;
    return 1;
}

// Stretching ends by itself once no background tag has been placed for more than two frames.
int gpu_ws_background_stretch_active() {
    if (!s_tags.background_used || engine().mode != 2 || frame_vetoed()) return 0;
    return fresh(ws_frame(), s_tags.background_frame);
}

uint32_t ws_last_sprite_tag_frame() { return s_tags.last_sprite_stamp; }

// ---- GTE screen coordinates ----------------------------------------------------------

int gpu_ws_set_gte_sxy_tracking(int on) {
    // The cells start at zero, meaning never noted. They are kept when tracking stops; if the
    // allocation fails, tracking stays off and 0 is returned.
    if (on && !s_sxy.cells) s_sxy.cells = new (std::nothrow) uint16_t[512 * 1024]();
    s_sxy.tracking = on && s_sxy.cells;
    return s_sxy.tracking;
}

namespace {

// Gives x from -512 to 511 and y from -256 to 255 a cell each, and wraps anything outside. The
// origin lands on row 256, column 512; the largest index is 524287, the last cell.
uint32_t sxy_index(int32_t x, int32_t y) { return uint32_t((y + 256) & 0x1FF) << 10 | uint32_t((x + 512) & 0x3FF); }

}  // namespace

void gpu_ws_note_gte_sxy(int32_t sx, int32_t sy) {
    if (!s_sxy.tracking) return;
    const WsEngineView v = engine();
    if (v.xnum == v.xden) return;
    if (v.mode != 0 && frame_vetoed()) return;
    // Bit 15 marks a written cell; without it a frame whose low 15 bits are zero would look like
    // an empty one.
    s_sxy.cells[sxy_index(sx, sy)] = uint16_t((ws_frame() & 0x7FFF) | 0x8000);
}

int gpu_ws_gte_sxy_recent(int32_t x, int32_t y) {
    if (!s_sxy.tracking) return 0;
    const uint16_t c = s_sxy.cells[sxy_index(x, y)];
    // The mask drops the marker bit and lets the 15-bit counter wrap: frame 0x8003 against a cell
    // written in frame 0x7FFE gives an age of 5, which is recent.
    return c != 0 && ((ws_frame() - c) & 0x7FFF) <= 8;
}

// ---- Statistics and switches -----------------------------------------------------------

void gpu_ws_get_tag_stats(WsTagStats* hud, WsTagStats* background) {
    if (hud) *hud = s_tags.hud_stats;
    if (background) *background = s_tags.background_stats;
}

void gpu_ws_get_role_stats(WsTagStats* world, WsTagStats* hud) {
    if (world) *world = WsTagStats{};
    if (hud) *hud = WsTagStats{};
}

int gpu_ws_set_nw_hud_tag_rects(int on) { return s_tags.hud_tag_rects = on != 0; }
int gpu_ws_nw_hud_tag_rects() { return s_tags.hud_tag_rects; }
