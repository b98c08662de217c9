// The title's HUD at the edges of the widened picture, or hidden: just
// before the title sends its ordering table, the HUD primitives at the
// depths that hold them are classified by their screen boxes and tagged
// for the widescreen engine's present.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kestravo_hud.h"
#include "psx_cpu.h"
#include "psx_mod_plugins.h"
#include "psx_mod_services.h"

namespace {

// Reads the ordering table the title is about to send and hands its HUD primitives to the
// widescreen engine with a side or a hide tag. kick finds which of the two tables is being sent,
// collects the plate boxes at one depth, then walks the HUD depths and tags by position and
// layout. The boxes come from command_box through prim_box. The layout is read afresh on each
// kick, so an option change needs no other step here, and the counters in s are what command
// reports.
constexpr uint32_t kDmaKick = 0x800FB048u, kDmaKickWord = 0x3C030400u;
constexpr uint32_t kMatchScene = 0x801E1958u;
constexpr uint32_t kTables[2] = {0x801CD9E8u, 0x801D6064u};
constexpr uint32_t kPlates = 358, kFirstDepth = 353, kLastDepth = 368;
constexpr int kMaxPrims = 4096;

// kicks counts the sends that get past the layout and scene checks; each of them ends in either
// frames or no_base, so those two add up to it. layout_last is -1 until a layout has been printed,
// a value layout_of does not return.
struct Stats {
    int32_t layout_last = -1;
    uint32_t frames = 0, kicks = 0, no_base = 0, head_last = 0, tagged_last = 0, tagged_total = 0, plates_last = 0;
};
Stats s;

// Edges are inclusive for rectangles: x 10 with width 8 gives x0 10 and x1 17. For polygons they
// are the outermost vertex coordinates.
struct Box {
    int32_t x0, y0, x1, y1;
};

// The screen box of the GPU command at `a` with `words` words after the tag;
// false for lines, 0x75 sprites and non-drawing commands.
bool command_box(uint32_t a, uint32_t words, Box* out) {
    const uint32_t cmd = psx_mod_read_word(a) >> 24;
    auto vertex = [&](uint32_t i, int32_t* x, int32_t* y) {
        const uint32_t v = psx_mod_read_word(a + 4 * i);
        *x = int16_t(v & 0xFFFF);
        *y = int16_t(v >> 16);
    };
    if (cmd >= 0x20 && cmd <= 0x3F) {
        // A vertex takes one word, plus one if textured and one if shaded. Opcode 0x2C is a
        // textured quad: n is 4 and step 2, so its vertices sit at words 1, 3, 5 and 7.
        const uint32_t n = (cmd & 8) ? 4 : 3, step = 1 + ((cmd >> 2) & 1) + ((cmd >> 4) & 1);
        // Asks only for the words up to the last vertex, 8 for opcode 0x2C; a texture word behind
        // it plays no part in the box.
        if (1 + (n - 1) * step + 1 > words) return false;
        int32_t x, y;
        vertex(1, &x, &y);
        *out = {x, y, x, y};
        for (uint32_t i = 1; i < n; ++i) {
            vertex(1 + i * step, &x, &y);
            out->x0 = x < out->x0 ? x : out->x0;
            out->x1 = x > out->x1 ? x : out->x1;
            out->y0 = y < out->y0 ? y : out->y0;
            out->y1 = y > out->y1 ? y : out->y1;
        }
        return true;
    }
    if (cmd < 0x60 || cmd > 0x7F || cmd == 0x75) return false;
    const bool textured = (cmd & 4) != 0;
    const uint32_t size = (cmd >> 3) & 3;
    int32_t w = 1, h = 1;
    // Size 0 carries width and height in a word of its own, size 1 is the single pixel set above,
    // and 2 and 3 are fixed squares.
    if (size == 0) {
        const uint32_t at = 2 + (textured ? 1 : 0);
        if (at + 1 > words) return false;
        const uint32_t wh = psx_mod_read_word(a + 4 * at);
        w = int32_t(wh & 0x3FF);
        h = int32_t((wh >> 16) & 0x1FF);
    } else if (size == 2) {
        w = h = 8;
    } else if (size == 3) {
        w = h = 16;
    }
    if (words < 2) return false;
    int32_t x, y;
    vertex(1, &x, &y);
    *out = {x, y, x + w - 1, y + h - 1};
    return true;
}

// The box of a primitive's first drawing command (leading environment words
// skipped).
bool prim_box(uint32_t prim, Box* out) {
    const uint32_t words = psx_mod_read_word(prim) >> 24;
    uint32_t i = 1;
    while (i <= words && psx_mod_read_word(prim + 4 * i) >= 0xE0000000u) ++i;
    // An empty packet, or one with nothing but environment words, runs i past the end and has no
    // box.
    if (i > words) return false;
    return command_box(prim + 4 * i, words - i + 1, out);
}

// A box that covers any of x 93 to 163 is on neither side.
bool left_side(const Box& b) { return b.x1 <= 92; }
bool right_side(const Box& b) { return b.x0 >= 164; }

int32_t s_layout_override = -1;
int (*s_tag)(uint32_t, int32_t) = psx_mod_present_hud_primitive;

int32_t read_layout() {
    if (s_layout_override >= 0) return s_layout_override;
    char v[32] = {};
    psx_mod_option_value("kestravo.enhancement.hud", "hud", "layout", v, sizeof v);
    return kestravo_hud::layout_of(v);
}

int kick(CPUState* cpu, uint32_t) {
    // Until the routine's first word matches, no other title address is read.
    if (psx_mod_read_word(kDmaKick) != kDmaKickWord) return 0;
    const int32_t layout = read_layout();
    if (layout != s.layout_last) {
        // Indexed by layout, so an override set by a test must not go above 2.
        static const char* const kNames[] = {"original", "screen edges", "hidden"};
        std::printf("kestravo: HUD layout %s\n", kNames[layout]);
        std::fflush(stdout);
        s.layout_last = layout;
    }
    if (layout == 0 || int16_t(psx_mod_read_half(kMatchScene)) == 0) return 0;
    ++s.kicks;
    s.head_last = cpu->r[4];
    uint32_t link = cpu->r[4], base = 0;
    // The send may start at a packet ahead of the table, so up to 64 links are followed until one
    // of the two table addresses turns up. A link of 0 or 0xFFFFFF ends the chain.
    for (int i = 0; i < 64 && !base; ++i) {
        const uint32_t a = (link & 0x00FFFFFFu) | 0x80000000u;
        if (a == kTables[0] || a == kTables[1]) base = a;
        else if ((link & 0x00FFFFFFu) == 0 || (link & 0x00FFFFFFu) == 0x00FFFFFFu) break;
        else link = psx_mod_read_word(a);
    }
    if (!base) {
        ++s.no_base;
        return 0;
    }
    // The primitives of entry k: linked from it until the link reaches k + 1.
    int budget = kMaxPrims;
    // The budget is shared by all depths of a pass, so a chain that loops costs at most 4096
    // visits. It is refilled between the two passes.
    auto walk = [&](uint32_t k, auto&& visit) {
        const uint32_t end = (base + 4 * (k + 1)) & 0x00FFFFFFu;
        uint32_t next = psx_mod_read_word(base + 4 * k) & 0x00FFFFFFu;
        while (budget > 0 && next != end && next != 0x00FFFFFFu && next != 0) {
            --budget;
            const uint32_t prim = next | 0x80000000u;
            visit(prim);
            next = psx_mod_read_word(prim) & 0x00FFFFFFu;
        }
    };
    Box plates[8];
    uint32_t n_plates = 0;
    // The plates must be known before the tagging pass, because primitives at the lower sides are
    // placed by them, also those at depths ahead of the plates' own.
    walk(kPlates, [&](uint32_t prim) {
        Box b;
        if (n_plates < 8 && prim_box(prim, &b) && b.y0 >= 165 && (left_side(b) || right_side(b)))
            plates[n_plates++] = b;
    });
    s.plates_last = n_plates;
    budget = kMaxPrims;
    uint32_t tagged = 0;
    for (uint32_t k = kFirstDepth; k <= kLastDepth; ++k)
        walk(k, [&](uint32_t prim) {
            Box b;
            if (!prim_box(prim, &b)) return;
            int32_t tag = 0;
            bool set = false;
            // The bottom middle is tested first so that it also catches depths 353 and 355, whose
            // other primitives are left alone. It is tagged only when the HUD is hidden.
            if (k <= 355 && b.y0 >= 160 && b.x0 >= 80 && b.x1 <= 175) {
                set = layout == 2, tag = 2;
            } else if (k == 353 || k == 355) {
                return;
            } else if (b.y1 <= 39) {
                // The sum of both edges is twice the centre: 16 to 100 gives 116 and goes left
                // (-1), 136 to 240 gives 376 and goes right (1).
                set = true, tag = layout == 2 ? 2 : (b.x0 + b.x1 <= 255 ? -1 : 1);
            } else if (b.y0 <= 164) {
                return;
            } else if (left_side(b) || right_side(b)) {
                const bool left = left_side(b);
                for (uint32_t i = 0; i < n_plates && !set; ++i) {
                    const Box& p = plates[i];
                    if (left_side(p) != left) continue;
                    // Allows four pixels of slack at the sides and the top; the bottom is not
                    // tested. With a plate from x 8 to 80, a primitive from 5 to 83 belongs to it.
                    // One that fits no plate stays untagged, even in the hidden layout.
                    if (b.x0 >= p.x0 - 4 && b.x1 <= p.x1 + 4 && b.y0 >= p.y0 - 4)
                        set = true, tag = layout == 2 ? 2 : (left ? -1 : 1);
                }
            } else {
                set = layout == 2, tag = 2;
            }
            if (set && s_tag(prim, tag)) ++tagged;
        });
    s.tagged_last = tagged;
    s.tagged_total += tagged;
    ++s.frames;
    return 0;
}

// Forgetting the last layout makes the next kick print it again.
void activate() { s.layout_last = -1; }

int option_changed(const char* option, const char*) { return option && std::strcmp(option, "layout") == 0 ? 1 : 0; }

int command(const char* args, char* reply, int capacity) {
    int n;
    const size_t cap = size_t(capacity > 0 ? capacity : 0);
    if (args && std::strncmp(args, "set=", 4) == 0) {
        const int r = psx_mod_set_option_live("kestravo.enhancement.hud", "hud", "layout", args + 4);
        n = std::snprintf(reply, cap, "{\"set\":%d}", r);
    } else {
        n = std::snprintf(reply, cap,
                          "{\"layout\":%d,\"frames\":%u,\"kicks\":%u,\"no_base\":%u,\"head_last\":\"0x%08X\","
                          "\"tagged_last\":%u,\"tagged_total\":%u,\"plates_last\":%u}",
                          s.layout_last, s.frames, s.kicks, s.no_base, s.head_last, s.tagged_last, s.tagged_total,
                          s.plates_last);
    }
    // snprintf returns the length the whole reply needs, so a cut reply counts as the capacity - 1
    // characters that fitted.
    return n < 0 ? 0 : n >= capacity ? capacity - 1 : n;
}

bool kestravo_register_hud_plugin() {
    const int act = psx_mod_register_activation_plugin("kestravo.hud", activate);
    const int filter =
        PSXMorvekV4::mod_register_function_filter_plugin("kestravo.hud", kDmaKick, kestravo_hud::kick) ? 1 : 0;
    psx_mod_register_option_changed_plugin("kestravo.hud", option_changed);
    psx_mod_register_command("kestravo_hud", kestravo_hud::command);
    if (!act || !filter) std::fprintf(stderr, "kestravo: HUD plugin registration failed (%d/%d)\n", act, filter);
    return act && filter;
}

// Its initialiser runs the registration during static initialisation, without a call from
// elsewhere.
[[maybe_unused]] const bool s_registered = kestravo_register_hud_plugin();

}  // namespace

namespace kestravo_hud {

// The leading :: picks the function in the unnamed namespace; a plain kick would name this one and
// call itself.
int kick(CPUState* cpu, uint32_t pc) { return ::kick(cpu, pc); }
int command(const char* args, char* reply, int capacity) { return ::command(args, reply, capacity); }
int32_t layout_of(const char* value) {
    if (value && std::strcmp(value, "hidden") == 0) return 2;
    if (value && std::strcmp(value, "original") == 0) return 0;
    return 1;
}
void set_for_tests(int32_t layout, int (*tag)(uint32_t packet, int32_t anchor)) {
    s_layout_override = layout;
    s_tag = tag ? tag : psx_mod_present_hud_primitive;
    s = Stats{};
}

}  // namespace kestravo_hud
