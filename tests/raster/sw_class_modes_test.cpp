// Every raster class in every draw mode against the naive reference: the
// specialised inner loops (blend mode, mask bits, texture depth, shading and
// palette fixed per primitive) must leave VRAM exactly as the per-pixel
// rules do. Each cell of the table draws random primitives of one class
// with one mode; "own texture" puts the primitives over the texture page and
// palette they read, so rows sample and overwrite the same words.
#include <cstring>
#include <random>
#include <string>

#include "ref_raster.h"
#include "sw_fixture.h"

namespace {

// Random primitives go through two rasterisers, the sw_ functions and ref::Machine m, and the two
// VRAM images are then compared word for word. Class rows are crossed with mode rows: set_mode
// puts one mode into both sides, draw_one picks random arguments once and passes the same values
// to both, and same reports the first word that differs. VRAM is filled once per test, so each
// cell of the table draws on what earlier cells left. A second test sweeps shaded lines over
// growing lengths in the opaque mode.
enum class Cls { FlatTri, GouraudTri, TexTri, ShadedTexTri, FlatRect, Sprite, Line, ShadedLine };

struct ClassRow {
    const char* name;
    Cls cls;
    int depth;  // texture depth 0 (4-bit), 1 (8-bit), 2 (direct); -1 untextured
};

const ClassRow kClasses[] = {
    {"flat triangle", Cls::FlatTri, -1},
    {"Gouraud triangle", Cls::GouraudTri, -1},
    {"4-bit textured triangle", Cls::TexTri, 0},
    {"8-bit textured triangle", Cls::TexTri, 1},
    {"15-bit textured triangle", Cls::TexTri, 2},
    {"4-bit shaded textured triangle", Cls::ShadedTexTri, 0},
    {"8-bit shaded textured triangle", Cls::ShadedTexTri, 1},
    {"15-bit shaded textured triangle", Cls::ShadedTexTri, 2},
    {"flat rectangle", Cls::FlatRect, -1},
    {"4-bit sprite", Cls::Sprite, 0},
    {"8-bit sprite", Cls::Sprite, 1},
    {"15-bit sprite", Cls::Sprite, 2},
    {"flat line", Cls::Line, -1},
    {"shaded line", Cls::ShadedLine, -1},
};

// One drawing state. set_mode applies it to both sides except for own_texture, which draw_one
// reads to place the primitives, page and palette. modulated and raw can both be on, so that a
// colour far from neutral is set while raw textures are drawn.
struct ModeRow {
    const char* name;
    int semi;  // -1 opaque, else blend mode 0-3
    bool mask_set, mask_check;
    bool modulated;  // textures modulated by a colour (else neutral or raw)
    bool raw;
    bool window;  // a texture window
    bool own_texture;  // primitives drawn over their own texture page and palette
};

const ModeRow kModes[] = {
    {"opaque", -1, false, false, false, false, false, false},
    {"blend 0 (average)", 0, false, false, false, false, false, false},
    {"blend 1 (add)", 1, false, false, false, false, false, false},
    {"blend 2 (subtract)", 2, false, false, false, false, false, false},
    {"blend 3 (add a quarter)", 3, false, false, false, false, false, false},
    {"mask set", -1, true, false, false, false, false, false},
    {"mask check", 0, false, true, false, false, false, false},
    {"mask set and check", 2, true, true, true, false, false, false},
    {"modulated", -1, false, false, true, false, false, false},
    {"modulated blend 0", 0, false, false, true, false, false, false},
    {"raw", 1, false, false, true, true, false, false},
    {"texture window", 0, false, false, false, false, true, false},
    {"own texture", -1, false, false, false, false, false, true},
    {"own texture blend 0", 0, false, false, true, false, false, true},
    {"own texture mask check", 3, false, true, false, false, false, true},
};

class SwClassModes : public SwTest {
  protected:
    ref::Machine m;
    // The seed is fixed, so one build draws the same primitives on each run. Adding, dropping or
    // reordering a rnd call shifts the values of everything drawn after it.
    std::mt19937 rng{77};

    int rnd(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

    void init_vram() {
        std::vector<uint16_t> img(1024 * 512);
        for (auto& p : img) {
            // Of 100 values, 0-7 give the word 0, 8-11 give 0x8000 and the rest a uniform word.
            // With uniform words alone, each of those two would turn up about once in 65536.
            const int r = rnd(0, 99);
            p = r < 8 ? 0 : (r < 12 ? 0x8000 : static_cast<uint16_t>(rnd(0, 0xFFFF)));
        }
        sw_vram_transfer_in(0, 0, 1024, 512, img.data());
        m.load_vram(img.data());
    }

    void set_mode(const ModeRow& md) {
        ref::State& s = m.st;
        // A default State drops what the last mode left. No clip or filter is copied into s, so
        // its defaults have to agree with the full area and the filter value 0 given to the sw
        // side.
        s = ref::State{};
        sw_set_draw_area(0, 0, 1023, 511);
        s.semi = md.semi >= 0;
        s.semi_mode = md.semi < 0 ? 0 : md.semi;
        sw_set_semi_transparency(s.semi, s.semi_mode);
        s.mask_set = md.mask_set;
        s.mask_check = md.mask_check;
        sw_set_mask_bits(s.mask_set, s.mask_check);
        sw_set_texture_filter(0);
        // Four 5-bit fields from the low bits up: x mask, y mask, x offset, y offset. Here they
        // are 3, 7, 5 and 9, all different, so a mix-up of two fields can show. The sw side takes
        // the packed word, the reference the unpacked fields.
        const uint32_t tw = md.window ? (3u | 7u << 5 | 5u << 10 | 9u << 15) : 0;
        sw_set_texture_window(tw);
        s.tw_mask_x = tw & 31;
        s.tw_mask_y = (tw >> 5) & 31;
        s.tw_off_x = (tw >> 10) & 31;
        s.tw_off_y = (tw >> 15) & 31;
        // 128 is the neutral level. The reference holds each level whole and cut to its top five
        // bits: 200, 40 and 97 become 25, 5 and 12, and 128 becomes 16.
        const int r = md.modulated ? 200 : 128, g = md.modulated ? 40 : 128, b = md.modulated ? 97 : 128;
        s.raw = md.raw;
        sw_set_color_modulation(r, g, b, s.raw);
        s.mod_r = r >> 3;
        s.mod_g = g >> 3;
        s.mod_b = b >> 3;
        s.mod8_r = r;
        s.mod8_g = g;
        s.mod8_b = b;
    }

    // One random primitive of a class on both rasterisers. With own
    // texture, the page and palette lie under the area the primitives cover.
    void draw_one(const ClassRow& c, const ModeRow& md) {
        // Own-texture primitives start near column 0, over the pages and palettes chosen below;
        // the others start at column 492 or later. The furthest corner is at 812 + 120 = 932, so
        // the table does not reach the right edge of VRAM.
        const int ox = md.own_texture ? 0 : 512, oy = md.own_texture ? 0 : 0;
        const int x = ox + rnd(-20, 300), y = oy + rnd(-20, 240);
        // Bits 0-4 pick the page and bits 7-8 the depth: page 3 at 8 bits gives 3 | 1 << 7 = 131.
        // An untextured class has depth -1, which masks to 3, but its draw calls take no texpage.
        const uint16_t texpage = static_cast<uint16_t>((md.own_texture ? rnd(0, 3) : rnd(0, 15)) |
                                                       (md.own_texture ? 0 : rnd(0, 1)) << 4 | (c.depth & 3) << 7);
        const uint16_t clut_x = static_cast<uint16_t>((md.own_texture ? rnd(0, 15) : rnd(0, 63)) * 16);
        const uint16_t clut_y = static_cast<uint16_t>(md.own_texture ? rnd(0, 200) : rnd(0, 511));
        const int size = rnd(0, 3) == 0 ? 120 : 40;
        auto near = [&](int a) { return a + rnd(-size, size); };
        switch (c.cls) {
            case Cls::FlatTri:
            case Cls::GouraudTri:
            case Cls::TexTri:
            case Cls::ShadedTexTri: {
                // Coordinates and colours go into locals first, since both calls need the same
                // values; a rnd call inside each argument list would give the two sides different
                // primitives.
                const int X[3] = {x, near(x), near(x)}, Y[3] = {y, near(y), near(y)};
                if (c.cls == Cls::FlatTri) {
                    const uint16_t col = static_cast<uint16_t>(rnd(0, 0xFFFF));
                    sw_draw_flat_triangle(X[0], Y[0], X[1], Y[1], X[2], Y[2], col);
                    m.flat_triangle(X[0], Y[0], X[1], Y[1], X[2], Y[2], col);
                    return;
                }
                if (c.cls == Cls::GouraudTri) {
                    uint16_t col[3];
                    for (auto& v : col) v = static_cast<uint16_t>(rnd(0, 0x7FFF));
                    sw_draw_gouraud_triangle(X[0], Y[0], col[0], X[1], Y[1], col[1], X[2], Y[2], col[2]);
                    m.gouraud_triangle(X[0], Y[0], col[0], X[1], Y[1], col[1], X[2], Y[2], col[2]);
                    return;
                }
                int U[3], V[3];
                for (int i = 0; i < 3; ++i) {
                    U[i] = rnd(0, 255);
                    V[i] = rnd(0, 255);
                }
                if (c.cls == Cls::TexTri) {
                    sw_draw_textured_triangle(X[0], Y[0], U[0], V[0], X[1], Y[1], U[1], V[1], X[2], Y[2], U[2], V[2],
                                              clut_x, clut_y, texpage);
                    m.textured_triangle(X[0], Y[0], U[0], V[0], X[1], Y[1], U[1], V[1], X[2], Y[2], U[2], V[2], clut_x,
                                        clut_y, texpage);
                } else {
                    uint32_t col[3];
                    for (auto& v : col) v = static_cast<uint32_t>(rnd(0, 0xFFFFFF));
                    const int raw = md.raw;
                    sw_draw_shaded_textured_triangle(X[0], Y[0], U[0], V[0], col[0], X[1], Y[1], U[1], V[1], col[1],
                                                     X[2], Y[2], U[2], V[2], col[2], clut_x, clut_y, texpage, raw);
                    m.shaded_textured_triangle(X[0], Y[0], U[0], V[0], col[0], X[1], Y[1], U[1], V[1], col[1], X[2],
                                               Y[2], U[2], V[2], col[2], clut_x, clut_y, texpage, raw);
                }
                return;
            }
            case Cls::FlatRect: {
                const int w = rnd(1, size), h = rnd(1, size);
                const uint16_t col = static_cast<uint16_t>(rnd(0, 0xFFFF));
                sw_draw_flat_rect(x, y, w, h, col);
                m.flat_rect(x, y, w, h, col);
                return;
            }
            case Cls::Sprite: {
                const int w = rnd(1, size), h = rnd(1, size), u = rnd(0, 255), v = rnd(0, 255);
                sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
                m.textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
                return;
            }
            case Cls::Line:
            case Cls::ShadedLine: {
                const int x1 = near(x), y1 = near(y);
                const uint16_t c0 = static_cast<uint16_t>(rnd(0, 0x7FFF)), c1 = static_cast<uint16_t>(rnd(0, 0x7FFF));
                if (c.cls == Cls::Line) {
                    sw_draw_line(x, y, x1, y1, c0);
                    m.line(x, y, x1, y1, c0);
                } else {
                    sw_draw_shaded_line(x, y, c0, x1, y1, c1);
                    m.shaded_line(x, y, c0, x1, y1, c1);
                }
                return;
            }
        }
    }

    ::testing::AssertionResult same() {
        // The search below runs only after a mismatch. Word i lies at column i % 1024 and row i /
        // 1024, so word 2050 is (2,2). The coordinates are printed before std::hex and so stay
        // decimal.
        if (std::memcmp(vram.data(), m.vram.data(), vram.size() * 2) == 0) return ::testing::AssertionSuccess();
        for (size_t i = 0; i < vram.size(); ++i)
            if (vram[i] != m.vram[i])
                return ::testing::AssertionFailure() << "VRAM differs at (" << i % 1024 << "," << i / 1024 << ") got "
                                                     << std::hex << vram[i] << " want " << m.vram[i];
        return ::testing::AssertionFailure();
    }
};

TEST_F(SwClassModes, EveryClassInEveryModeMatchesTheReference) {
    init_vram();
    for (const ClassRow& c : kClasses) {
        for (const ModeRow& md : kModes) {
            // An untextured class skips each mode with a texture setting and keeps seven of the
            // fifteen rows; a textured class runs them all.
            if (c.depth < 0 && (md.modulated || md.raw || md.window || md.own_texture)) continue;
            set_mode(md);
            // Forty primitives go by between compares, so a failure names the cell, not the
            // primitive. ASSERT stops the test there, because a difference left in VRAM could make
            // later cells fail too.
            for (int n = 0; n < 40; ++n) draw_one(c, md);
            ASSERT_TRUE(same()) << c.name << ", " << md.name;
        }
    }
}

// Shaded lines of every length across the VRAM's width (the colour of
// point k is c0 + k * (c1 - c0) / n per channel, truncated), both ways and
// in steep and shallow directions.
TEST_F(SwClassModes, ShadedLinesOfEveryLengthMatchTheReference) {
    init_vram();
    set_mode(kModes[0]);
    for (int n = 1; n < 1024; ++n) {
        const uint16_t c0 = static_cast<uint16_t>(rnd(0, 0x7FFF)), c1 = static_cast<uint16_t>(rnd(0, 0x7FFF));
        const int y = n % 512, dy = rnd(-3, 3);
        // Odd n runs n columns to the right and drifts at most three rows. Even n ends on row 511
        // and starts len = n % 512 rows above it: n = 514 gives two rows, n = 512 none. The drift
        // can carry an end outside VRAM, as row -2 for n = 1 and dy = -3.
        if (n % 2) {
            sw_draw_shaded_line(0, y, c0, n, y + dy, c1);
            m.shaded_line(0, y, c0, n, y + dy, c1);
        } else {
            const int x = n % 1024, len = n % 512;
            sw_draw_shaded_line(x, 511 - len, c1, x + dy, 511, c0);
            m.shaded_line(x, 511 - len, c1, x + dy, 511, c0);
        }
    }
    ASSERT_TRUE(same());
}

}  // namespace
