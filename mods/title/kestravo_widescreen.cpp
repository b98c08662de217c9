// The title's pitch beyond 4:3: when the title links its background tile
// chain, extra 8x8 tile sprites for the columns outside the 4:3 picture are
// added from the title's own tile map (on a map that ends at the picture's
// edges, taken from the columns it shows); the packets live in an arena of the
// GPU-DMA memory that GPU DMA reads through a host draw range. Both filters
// first check the routine's first word, so another version of the title is
// left alone.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "psx_cpu.h"
#include "psx_dma.h"
#include "psx_mod_memory.h"
#include "psx_mod_plugins.h"
#include "kestravo_widescreen.h"
#include "kestravo_ws_layout.h"
#include "psx_mod_services.h"

namespace {

// Extends the title's picture past its 256 columns by adding packets to the ordering table at two
// points of a frame. add_prims takes over the linking of the background chain, appends the margin
// tiles and notes the table's address and buffer number in the arena's control block. dma_kick
// uses up that note at the send and links shifted copies of three depths' primitives. Neither
// changes a link until ws_activate has set ws.arena, and new packets go into the arena before a
// guest link points at them. s_pairs remembers the links dma_kick changed, so that they can be put
// back.
constexpr uint32_t kAddPrims = 0x800F8860u, kAddPrimsWord = 0x3C0700FFu;
constexpr uint32_t kWsDmaKick = 0x800FB048u, kWsDmaKickWord = 0x3C030400u;
constexpr uint32_t kWsMatchScene = 0x801E1958u;
constexpr uint32_t kScrollX = 0x801E1966u, kScrollY = 0x801E196Au;
constexpr uint32_t kMapPtr = 0x801E1980u, kCellPtr = 0x801E1984u, kTilePtr = 0x801E1988u;
constexpr uint32_t kMapW = 0x801E198Cu, kMapH = 0x801E198Eu, kClutRow = 0x801E1992u;
constexpr uint32_t kFirst[2] = {0x801E1994u, 0x801E5994u}, kLast[2] = {0x801E5984u, 0x801E9984u};
// Each buffer has 0x4000 bytes for tiles (from 0 and 0x4000) and 0x4000 for shifted copies (from
// 0x8000 and 0xC000). The control block follows: two table addresses, the buffer number at 8 and
// the strip block at 0x0C.
constexpr uint32_t kArenaSize = 0x10100u, kControl = 0x10000u;
// 1024 tiles of four words fill one 0x4000 byte tile block exactly, so a higher limit needs
// another arena layout. wrap_depth also uses it as its limit of packets per depth.
constexpr uint32_t kMaxTiles = 1024;

// Most fields are figures for ws_command, but arena, bounded and strip_data also steer the
// filters, so clearing them changes what is drawn.
struct WsStats {
    uint32_t arena = 0;
    int32_t reveal = 0;
    uint32_t frames = 0, tiles_last = 0, bounded = 0, filled_last = 0, wrapped_last = 0;
    uint8_t strip[40] = {};
    int32_t strip_y0 = 0;
    kestravo_ws::Strips strip_data;  // what the send reads back
};
WsStats ws;

int32_t s_margin_override = -1;
// An override of 0 counts as set, which lets a test ask for the 4:3 view.
int32_t view_margin() { return s_margin_override >= 0 ? s_margin_override : psx_mod_widescreen_view_x_margin(); }

uint32_t rd32(uint32_t a) { return psx_mod_read_word(a); }
uint16_t rd16(uint32_t a) { return psx_mod_read_half(a); }

// One reading of the title's scroll, map pointers and sizes, so all tiles of a pass are worked out
// from the same values.
struct Layer {
    int32_t sx = 0, sy = 0;
    uint32_t map = 0, cells = 0, tiles = 0, w = 0, h = 0, clut = 0;
};

Layer read_layer() {
    Layer l;
    // The scroll is signed: 0xFFF8 reads as -8.
    l.sx = int16_t(rd16(kScrollX));
    l.sy = int16_t(rd16(kScrollY));
    l.map = rd32(kMapPtr);
    l.cells = rd32(kCellPtr);
    l.tiles = rd32(kTilePtr);
    l.w = rd16(kMapW);
    l.h = rd16(kMapH);
    l.clut = rd16(kClutRow);
    return l;
}

// The tile word at world (x, y); the map has nothing at negative positions.
uint16_t tile_at(const Layer& l, int32_t x, int32_t y) {
    if (x < 0 || y < 0 || l.w == 0 || l.h == 0) return 0;
    const uint32_t ux = uint32_t(x), uy = uint32_t(y);
    // Three lookups: the map gives a block of 256 pixels, the block a cell of 32 and the cell a
    // tile of 8. With l.w 2, x 300 and y 40 pick block column 1 in row 0, then entry 9 of the
    // block's 64 cells and entry 5 of the cell's 16 tiles. The modulo by l.w and l.h repeats the
    // map to the right and downwards.
    const uint32_t block = rd16(l.map + 2 * (((uy / 256) % l.h) * l.w + (ux / 256) % l.w));
    const uint32_t cell = rd16(l.cells + 2 * (block * 64 + ((uy % 256) / 32) * 8 + (ux % 256) / 32));
    return rd16(l.tiles + 2 * (cell * 16 + ((uy / 8) % 4) * 4 + (ux / 8) % 4));
}

uint32_t texture_word(const Layer& l, uint16_t t) {
    uint32_t u = 0, v = 0;
    // The low four bits count columns of 8 pixels, the next four count rows, and bits 8 and 9 add
    // 128: tile 0x123 gives u 152 and v 16. Tile 0 keeps both at 0.
    if (t) {
        u = (t & 15u) * 8 + ((t & 0x100u) ? 128 : 0);
        v = ((t >> 4) & 15u) * 8 + ((t & 0x200u) ? 128 : 0);
    }
    // The palette row sits above the six bits of the palette column, which stay 0.
    return l.clut << 22 | v << 8 | u;
}

// The tile callback holds a reference to l, so the Layer must outlive the View.
kestravo_ws::View view_of(const Layer& l) {
    kestravo_ws::View v;
    v.sx = l.sx;
    v.sy = l.sy;
    v.tile = [&l](int32_t x, int32_t y) { return tile_at(l, x, y); };
    return v;
}

// The bounded flag, the strip origin and the 40 strip values, as the send
// reads them back from the arena.
void write_strips(bool is_bounded, const kestravo_ws::Strips& strips) {
    // An unbounded map writes 48 zero bytes, which clears the strips of an earlier frame.
    uint8_t block[48] = {};
    if (is_bounded) {
        const uint32_t flag = 1;
        std::memcpy(block, &flag, 4);
        std::memcpy(block + 4, &strips.y0, 4);
        std::memcpy(block + 8, strips.value, 40);
    }
    psx_mod_write_gpu_draw_memory(ws.arena + kControl + 0x0C, block, sizeof block);
}

// Does the linking of the title's routine: a2, the last packet of the chain, goes on to next, and
// the entry a0 points at a1. The top byte of both words, the packet size, is kept.
void link_as_title(uint32_t a0, uint32_t a1, uint32_t a2, uint32_t next) {
    psx_mod_write_word(a2, (rd32(a2) & 0xFF000000u) | (next & 0x00FFFFFFu));
    psx_mod_write_word(a0, (rd32(a0) & 0xFF000000u) | (a1 & 0x00FFFFFFu));
}

// Returns 1 only after link_as_title has linked the chain, as the title's routine must not link it
// again; a return of 0 has linked nothing and leaves that to the title.
int add_prims(CPUState* cpu, uint32_t) {
    if (rd32(kAddPrims) != kAddPrimsWord) return 0;
    if (!ws.arena) {
        ws.reveal = 0;
        return 0;
    }
    const int32_t margin = view_margin();
    // Only the reported value is limited to 256; the tile loop works with margin itself.
    ws.reveal = margin < 0 ? 0 : margin > 256 ? 256 : margin;
    if (margin <= 0) return 0;
    const uint32_t a0 = cpu->r[4], a1 = cpu->r[5], a2 = cpu->r[6];
    int buf = -1;
    // Other chains also come through this routine's arguments, so both the first and the last
    // packet must match one buffer's background.
    for (int b = 0; b < 2; ++b)
        if (a1 == kFirst[b] && a2 == kLast[b]) buf = b;
    if (buf < 0) return 0;
    // a0 is kept as the base of the table, from which dma_kick counts its depths. Buffers are
    // numbered 1 and 2 so that 0 can mean that no frame is waiting.
    const uint32_t slot[2] = {a0 | 0x80000000u, uint32_t(buf + 1)};
    psx_mod_write_gpu_draw_memory(ws.arena + kControl + 4 * uint32_t(buf), &slot[0], 4);
    psx_mod_write_gpu_draw_memory(ws.arena + kControl + 8, &slot[1], 4);
    // Has to be read before link_as_title overwrites the entry.
    const uint32_t old = rd32(a0) & 0x00FFFFFFu;
    const Layer l = read_layer();
    if (l.w == 0 || l.h == 0) {
        link_as_title(a0, a1, a2, old);
        return 1;
    }
    const kestravo_ws::View v = view_of(l);
    ws.bounded = kestravo_ws::bounded(v) ? 1 : 0;
    kestravo_ws::Strips strips;
    if (ws.bounded) strips = kestravo_ws::detect_strips(v);
    std::memcpy(ws.strip, strips.value, sizeof ws.strip);
    ws.strip_data = strips;
    ws.strip_y0 = ws.bounded ? strips.y0 : 0;
    write_strips(ws.bounded, strips);
    uint32_t filled = 0;
    // Taken from the title's first tile, so the added ones carry the same packet size and drawing
    // command.
    const uint32_t size_byte = rd32(kFirst[buf]) >> 24, command = rd32(kFirst[buf] + 4);
    const uint32_t block = ws.arena + 0x4000u * uint32_t(buf);
    std::vector<uint32_t> words;
    words.reserve(kMaxTiles * 4);
    // Tiles whose screen x lies in the margins, row by row: the first row and
    // column are the first whose 8 pixels reach the screen (screen y from
    // -7, x from -margin-7).
    for (int32_t wy = l.sy & ~7; wy - l.sy <= 239 && words.size() < kMaxTiles * 4; wy += 8)
        for (int32_t wx = (l.sx - margin) & ~7; wx - l.sx <= margin + 255; wx += 8) {
            const int32_t x = wx - l.sx, y = wy - l.sy;
            // The title draws these columns itself. With l.sx 100 and margin 40, x starts at -44:
            // -44 to -12 are five tiles on the left, -4 to 252 are skipped, and 260 to 292 are
            // five on the right.
            if (x >= -7 && x <= 255) continue;
            if (words.size() >= kMaxTiles * 4) break;
            const uint32_t at = block + uint32_t(words.size()) * 4;
            // Links to the slot 16 bytes on as if another tile followed; the last tile is
            // corrected after the loop.
            words.push_back(size_byte << 24 | ((at + 16) & 0x00FFFFFFu));
            words.push_back(command);
            words.push_back(uint32_t(uint16_t(x)) | uint32_t(uint16_t(y)) << 16);
            words.push_back(texture_word(l, kestravo_ws::margin_tile(v, ws.bounded, strips, margin, wx, wy, &filled)));
        }
    ws.tiles_last = uint32_t(words.size() / 4);
    ws.filled_last = filled;
    uint32_t next = old;
    if (!words.empty()) {
        // The last tile goes on to what followed the entry before, so the order is the title's
        // chain, the margin tiles, then the old contents.
        words[words.size() - 4] = size_byte << 24 | old;
        // next moves to the new tiles only once they are in the arena; after a failed write the
        // title's chain links straight to old.
        if (psx_mod_write_gpu_draw_memory(block, words.data(), uint32_t(words.size() * 4))) {
            psx_mod_set_host_gpu_draw_range(0, ws.arena, kArenaSize);
            ++ws.frames;
            next = block & 0x00FFFFFFu;
        }
    }
    link_as_title(a0, a1, a2, next);
    return 1;
}

// The send: the primitives at three ordering-table depths get copies
// shifted by 256 pixels, so horizontally repeating layers continue into the
// margins. Each depth's head packet links to its copies, which link on to
// what followed the head; the pair {head, previous link} is kept so the
// next frame (or a 4:3 view) puts the head back.
constexpr uint32_t kDepths[3] = {352, 255, 383};
constexpr uint32_t kStagingWords = 4096;  // 16 KiB for the three depths
// A head of 0 means that no changed link is on record for that buffer and depth.
struct HeadPair {
    uint32_t head = 0, previous = 0;
};
HeadPair s_pairs[2][3];

// Compares the low 24 bits, the part of an address that a link holds.
bool in_arena(uint32_t link) {
    const uint32_t base = ws.arena & 0x00FFFFFFu;
    return (link & 0x00FFFFFFu) >= base && (link & 0x00FFFFFFu) < base + kArenaSize;
}
uint32_t ram(uint32_t link) { return 0x80000000u | (link & 0x00FFFFFFu); }

// A word of the arena's control block, as last written.
uint32_t control_word(uint32_t offset) {
    // Without a view the word reads as 0, which dma_kick takes as no waiting frame or no table.
    const uint8_t* view = psx_mod_gpu_dma_read_view(ws.arena + kControl + offset, 4);
    uint32_t w = 0;
    if (view) std::memcpy(&w, view, 4);
    return w;
}

void restore_pair(HeadPair& p) {
    // The head is written only while it still links into the arena. If the title has rebuilt that
    // link since, the saved one is out of date and is just forgotten.
    if (p.head && in_arena(rd32(ram(p.head)))) {
        const uint32_t tag = rd32(ram(p.head));
        psx_mod_write_word(ram(p.head), (tag & 0xFF000000u) | (p.previous & 0x00FFFFFFu));
    }
    p = {};
}

// Gathered by wrap_depth and applied by dma_kick after the upload, so that no head is pointed at
// copies that are not there yet.
struct PendingLink {
    int depth;
    uint32_t head, previous, first_copy;
};

// Copies of one depth's primitives into `staging` (addresses from `base`);
// false leaves the depth as it is.
bool wrap_depth(uint32_t table, int d, int32_t margin, const kestravo_ws::Strips* strips, HeadPair& pair,
                std::vector<uint32_t>& staging, uint32_t base, std::vector<PendingLink>& links, uint32_t* copies) {
    const uint32_t depth = kDepths[d];
    const uint32_t entry = (table + 4 * depth) & 0x00FFFFFFu, stop = (table + 4 * (depth + 1)) & 0x00FFFFFFu;
    auto next_of = [&](uint32_t p) {
        const uint32_t link = rd32(ram(p)) & 0x00FFFFFFu;
        // A head still linked to the copies of an earlier frame is read as if it had been
        // restored, so those copies are not walked or copied again.
        return p == pair.head && in_arena(link) ? pair.previous & 0x00FFFFFFu : link;
    };
    uint32_t head = entry;
    uint32_t p = next_of(entry);
    // Leading empty packets and environment commands belong to the head.
    while (p != stop) {
        if (p == 0 || in_arena(p)) return false;
        const uint32_t n = rd32(ram(p)) >> 24;
        if (n != 0 && rd32(ram(p) + 4) < 0xE0000000u) break;
        // Moving the head past these packets puts the copies behind them, where the same drawing
        // environment applies as for the originals.
        head = p;
        p = next_of(p);
    }
    // The copies go between the head and this link, so they are drawn before the depth's own
    // primitives.
    const uint32_t previous = next_of(head);
    std::vector<uint32_t> packets;
    for (; p != stop; p = next_of(p)) {
        // A chain that breaks off, runs into the arena or has more than 1024 packets is given up
        // before anything is staged.
        if (p == 0 || in_arena(p) || packets.size() >= kMaxTiles) return false;
        packets.push_back(p);
    }
    const size_t mark = staging.size();
    uint32_t made = 0, words[15], out[2][15];
    for (const uint32_t packet : packets) {
        const uint32_t n = rd32(ram(packet)) >> 24;
        if (n < 2 || n > 15) continue;
        for (uint32_t i = 0; i < n; ++i) words[i] = rd32(ram(packet) + 4 + 4 * i);
        const int k = kestravo_ws::wrap_copies(words, n, margin, strips, out);
        // The three depths share one staging block. When a copy no longer fits it is left out
        // whole, so no packet is cut.
        for (int c = 0; c < k && staging.size() + 1 + n <= kStagingWords; ++c) {
            staging.push_back(n << 24);  // linked below
            staging.insert(staging.end(), out[c], out[c] + n);
            ++made;
        }
    }
    // Nothing to add for this depth, so a head changed by an earlier frame gets its own link back.
    if (!made) {
        restore_pair(pair);
        return true;
    }
    // Chain the copies in order, the last one on to the head's successor.
    uint32_t at = uint32_t(mark);
    for (uint32_t c = 0; c < made; ++c) {
        const uint32_t n = staging[at] >> 24;
        const uint32_t following = at + 1 + n;
        // Two copies of 4 words from mark 0: the first links to base + 20, since each takes 5
        // words with its tag, and the second to previous.
        const uint32_t next = c + 1 < made ? (base + following * 4) : previous;
        staging[at] = n << 24 | (next & 0x00FFFFFFu);
        at = following;
    }
    links.push_back({d, head, previous, base + uint32_t(mark) * 4});
    *copies += made;
    return true;
}

int dma_kick(CPUState*, uint32_t) {
    if (rd32(kWsDmaKick) != kWsDmaKickWord || !ws.arena) return 0;
    const int32_t margin = view_margin();
    if (margin <= 0) {
        // With the margins gone, the heads of both buffers are put back, whichever is being sent.
        for (auto& buffer : s_pairs)
            for (HeadPair& p : buffer) restore_pair(p);
        return 0;
    }
    const uint32_t buffer = control_word(8);
    if (buffer != 1 && buffer != 2) return 0;
    const uint32_t zero = 0;
    // The note is used up here, so another send without a new add_prims adds nothing.
    psx_mod_write_gpu_draw_memory(ws.arena + kControl + 8, &zero, 4);
    const uint32_t table = control_word(4 * (buffer - 1));
    ws.wrapped_last = 0;
    if (!table) return 0;
    // Each buffer has its own block, so these copies do not overwrite the packets of the other
    // one.
    const uint32_t base = ws.arena + (buffer == 1 ? 0x8000u : 0xC000u);
    std::vector<uint32_t> staging;
    staging.reserve(kStagingWords);
    std::vector<PendingLink> links;
    uint32_t copies = 0;
    for (int d = 0; d < 3; ++d) {
        // Only depth 255 is checked against the strips, as add_prims last found them.
        const kestravo_ws::Strips* strips = kDepths[d] == 255 && ws.bounded ? &ws.strip_data : nullptr;
        wrap_depth(table, d, margin, strips, s_pairs[buffer - 1][d], staging, base, links, &copies);
    }
    if (copies && psx_mod_write_gpu_draw_memory(base, staging.data(), uint32_t(staging.size() * 4))) {
        psx_mod_set_host_gpu_draw_range(0, ws.arena, kArenaSize);
        for (const PendingLink& l : links) {
            HeadPair& pair = s_pairs[buffer - 1][l.depth];
            // When the head is now another packet, the former one would go on pointing into the
            // arena, so it is restored before its pair is replaced.
            if (pair.head && pair.head != l.head) restore_pair(pair);
            const uint32_t tag = rd32(ram(l.head));
            psx_mod_write_word(ram(l.head), (tag & 0xFF000000u) | (l.first_copy & 0x00FFFFFFu));
            pair = {l.head, l.previous};
        }
        ws.wrapped_last = copies;
    }
    return 0;
}

int world_scene() { return ws.arena && int16_t(rd16(kWsMatchScene)) != 0 ? 1 : 0; }

void ws_activate() {
    psx_mod_set_fixed_display_aspect(16, 9);
    // A repeated activation keeps the arena it has. ws.arena is set only after the control block
    // is zeroed, so dma_kick finds no stray buffer number; after a failure it stays 0 and a later
    // activation tries again.
    if (!ws.arena) {
        const uint32_t a = psx_mod_alloc_gpu_dma_memory(kArenaSize, 16);
        static const uint8_t zeros[256] = {};
        if (a && psx_mod_write_gpu_draw_memory(a + kControl, zeros, sizeof zeros)) ws.arena = a;
        else std::fprintf(stderr, "kestravo: widescreen packet arena unavailable; pitch edges stay 4:3\n");
    }
    psx_mod_set_world_scene_predicate(world_scene);
    std::printf("kestravo: widescreen 16:9 active (arena 0x%08X)\n", ws.arena);
    std::fflush(stdout);
}

int ws_command(const char*, char* reply, int capacity) {
    // One digit for each strip row, or an empty text when the map is not bounded.
    char strips[41] = {};
    if (ws.bounded)
        for (int i = 0; i < 40; ++i) strips[i] = char('0' + (ws.strip[i] > 9 ? 9 : ws.strip[i]));
    const int n = std::snprintf(reply, size_t(capacity > 0 ? capacity : 0),
                                "{\"arena\":\"0x%08X\",\"reveal\":%d,\"frames\":%u,\"tiles_last\":%u,\"bounded\":%u,"
                                "\"filled_last\":%u,\"wrapped_last\":%u,\"strips\":\"%s\",\"strip_y0\":%d}",
                                ws.arena, ws.reveal, ws.frames, ws.tiles_last, ws.bounded, ws.filled_last,
                                ws.wrapped_last, strips, ws.strip_y0);
    return n < 0 ? 0 : n >= capacity ? capacity - 1 : n;
}

bool kestravo_register_widescreen_plugin() {
    using namespace PSXMorvekV4;
    const int act = psx_mod_register_activation_plugin("kestravo.widescreen", kestravo_ws::activate);
    const int f1 =
        mod_register_function_filter_plugin("kestravo.widescreen", kAddPrims, kestravo_ws::add_prims) ? 1 : 0;
    const int f2 =
        mod_register_function_filter_plugin("kestravo.widescreen", kWsDmaKick, kestravo_ws::dma_kick) ? 1 : 0;
    const int cmd = psx_mod_register_command("kestravo_ws", kestravo_ws::command);
    // A failed command registration is reported too, but does not make the result false.
    if (!act || !f1 || !f2 || !cmd)
        std::fprintf(stderr, "kestravo: widescreen plugin registration failed (activation %d, filters %d/%d)\n", act,
                     f1, f2);
    return act && f1 && f2;
}

[[maybe_unused]] const bool s_ws_registered = kestravo_register_widescreen_plugin();

}  // namespace

namespace kestravo_ws {

int add_prims(CPUState* cpu, uint32_t pc) { return ::add_prims(cpu, pc); }
int dma_kick(CPUState* cpu, uint32_t pc) { return ::dma_kick(cpu, pc); }
void activate() { ::ws_activate(); }
int command(const char* args, char* reply, int capacity) { return ::ws_command(args, reply, capacity); }
uint32_t arena() { return ws.arena; }
void set_margin_for_tests(int32_t margin) { s_margin_override = margin; }
// The arena's address survives the reset. Saved heads are dropped without writing guest RAM, so
// links changed earlier stay as they are.
void reset_for_tests() {
    const uint32_t a = ws.arena;
    ws = WsStats{};
    ws.arena = a;
    for (auto& buffer : s_pairs)
        for (HeadPair& p : buffer) p = {};
    if (!a) return;
    static const uint8_t zeros[4096] = {};
    // 0x10100 bytes make 16 full blocks and a last one of 256.
    for (uint32_t at = 0; at < kArenaSize; at += sizeof zeros)
        psx_mod_write_gpu_draw_memory(a + at, zeros, std::min<uint32_t>(sizeof zeros, kArenaSize - at));
}

}  // namespace kestravo_ws
