// Differential test: the software rasteriser against the naive per-pixel
// reference, over thousands of random triangles per kind at scales 1 and 2.
#include <cstring>
#include <random>
#include <string>

#include "ref_raster.h"
#include "sw_fixture.h"

namespace {

// Each parameter pairs a primitive kind with a scale, and one seeded stream of random numbers
// feeds both rasterisers. For each primitive a test writes the same random state into m.st and the
// sw_ setters, picks coordinates, then issues the same draw call to both sides. Triangles also
// pass through random_arms, which builds on the chosen corners and so sits between choosing and
// drawing. The surfaces are not reset between primitives, and same compares them after every
// eighth primitive and after the last.
enum class Kind { Flat, Gouraud, Textured, ShadedTextured };

struct Param {
    Kind kind;
    int scale;
};

class SwDifferential : public SwTest, public ::testing::WithParamInterface<Param> {
  protected:
    ref::Machine m;
    std::mt19937 rng{12345};

    int rnd(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    bool coin(int percent) { return rnd(0, 99) < percent; }

    // Gives both sides the same scale and then the same image; the scale comes first so that the
    // image is loaded at the scale under test. About 10 words in 100 are 0 and 5 are 0x8000,
    // values a uniform pick would rarely give.
    void init_both(int scale) {
        std::vector<uint16_t> img(1024 * 512);
        for (auto& p : img) {
            const int r = rnd(0, 99);
            p = r < 10 ? 0 : (r < 15 ? 0x8000 : static_cast<uint16_t>(rnd(0, 0xFFFF)));
        }
        sw_renderer_set_scale(scale);
        ASSERT_EQ(sw_renderer_scale(), scale);
        sw_vram_transfer_in(0, 0, 1024, 512, img.data());
        m.set_scale(scale);
        m.load_vram(img.data());
    }

    // Draws a new state and writes it to both sides. Without textured it returns early and leaves
    // window, modulation and filter alone; a test passes the same flag each time, so in an
    // untextured run those keep their starting values.
    void random_state(bool textured) {
        ref::State& s = m.st;
        if (coin(70)) {
            s.clip_x1 = 0;
            s.clip_y1 = 0;
            s.clip_x2 = 1023;
            s.clip_y2 = 511;
        } else {
            s.clip_x1 = rnd(0, 200);
            s.clip_y1 = rnd(0, 200);
            // The far corner may land up to five pixels before the near one, which gives an empty
            // area, such as clip_x1 = 100 with clip_x2 = 96. The clamp then keeps it on the
            // surface: clip_x1 = 3 with a pick of -2 gives 0, which is still empty.
            s.clip_x2 = rnd(s.clip_x1 - 5, 420);
            s.clip_y2 = rnd(s.clip_y1 - 5, 320);
            s.clip_x2 = std::clamp(s.clip_x2, 0, 1023);
            s.clip_y2 = std::clamp(s.clip_y2, 0, 511);
        }
        sw_set_draw_area(s.clip_x1, s.clip_y1, s.clip_x2, s.clip_y2);
        s.semi = coin(40);
        s.semi_mode = rnd(0, 3);
        sw_set_semi_transparency(s.semi, s.semi_mode);
        s.mask_set = coin(20);
        s.mask_check = coin(25);
        sw_set_mask_bits(s.mask_set, s.mask_check);
        if (!textured) return;
        uint32_t tw = 0;
        // Three states in four have no window. The others pick all 20 bits at random: 0x12345
        // unpacks to masks 5 and 26 and offsets 8 and 2.
        if (coin(25)) tw = static_cast<uint32_t>(rnd(0, (1 << 20) - 1));
        sw_set_texture_window(tw);
        s.tw_mask_x = tw & 31;
        s.tw_mask_y = (tw >> 5) & 31;
        s.tw_off_x = (tw >> 10) & 31;
        s.tw_off_y = (tw >> 15) & 31;
        const int r = coin(30) ? 128 : rnd(0, 255), g = coin(30) ? 128 : rnd(0, 255), b = rnd(0, 255);
        s.raw = coin(20);
        sw_set_color_modulation(r, g, b, s.raw);
        s.mod_r = r >> 3;
        s.mod_g = g >> 3;
        s.mod_b = b >> 3;
        s.mod8_r = r;
        s.mod8_g = g;
        s.mod8_b = b;
        s.filter = coin(30);
        sw_set_texture_filter(s.filter);
    }

    // Sets the optional inputs of one triangle: exact corner positions and perspective weights.
    // Both setters are called for each triangle, even with the feature off, so that an earlier
    // triangle's setting does not stay in force. Call it after random_triangle and before
    // draw_both.
    void random_arms(const int X[3], const int Y[3], bool textured) {
        ref::State& s = m.st;
        s.precise = m.scale > 1 && coin(40);
        for (int i = 0; i < 3; ++i) {
            // 16.16 fixed point: the integer corner plus or minus less than one pixel, so 10
            // becomes 655360 with at most 65535 added or taken off. The product fits an int only
            // while coordinates stay below 32768 in size.
            s.px16[i] = X[i] * 65536 + rnd(-65535, 65535);
            s.py16[i] = Y[i] * 65536 + rnd(-65535, 65535);
        }
        sw_set_precise_triangle(s.precise, s.px16[0], s.py16[0], s.px16[1], s.py16[1], s.px16[2], s.py16[2]);
        const bool want = textured && coin(40);
        for (float& q : s.q) q = coin(5) ? 0.0f : std::uniform_real_distribution<float>(0.05f, 4.0f)(rng);
        // The reference is told to use perspective only if all three weights are above 0. The sw
        // side gets the bare want flag with the same weights, so it has to reach that decision
        // itself: want with weights 1, 0 and 2 must match a reference triangle drawn without
        // perspective.
        s.persp = want && s.q[0] > 0 && s.q[1] > 0 && s.q[2] > 0;
        sw_set_perspective_triangle(want, s.q[0], s.q[1], s.q[2]);
    }

    void random_triangle(int X[3], int Y[3]) {
        const int pick = rnd(0, 99);
        // Of 100 triangles about 35 spread up to 6 pixels from the centre, 40 up to 24, 23 up to
        // 80 and 2 up to 300. Corners can fall left of column 0 or above row 0.
        const int spread = pick < 35 ? 6 : pick < 75 ? 24 : pick < 98 ? 80 : 300;
        const int cx = rnd(-10, 400), cy = rnd(-10, 300);
        for (int i = 0; i < 3; ++i) {
            X[i] = cx + rnd(-spread, spread);
            Y[i] = cy + rnd(-spread, spread);
        }
        if (coin(5)) Y[1] = Y[0];  // flat top or bottom
        if (coin(3)) {
            X[2] = X[0];
            Y[2] = Y[0];
        }  // degenerate
    }

    // One random triangle of a kind on both rasterisers.
    void draw_both(Kind kind, const int X[3], const int Y[3]) {
        switch (kind) {
            case Kind::Flat: {
                const uint16_t c = static_cast<uint16_t>(rnd(0, 0xFFFF));
                sw_draw_flat_triangle(X[0], Y[0], X[1], Y[1], X[2], Y[2], c);
                m.flat_triangle(X[0], Y[0], X[1], Y[1], X[2], Y[2], c);
                break;
            }
            case Kind::Gouraud: {
                uint16_t c[3];
                for (auto& v : c) v = static_cast<uint16_t>(rnd(0, 0x7FFF));
                sw_draw_gouraud_triangle(X[0], Y[0], c[0], X[1], Y[1], c[1], X[2], Y[2], c[2]);
                m.gouraud_triangle(X[0], Y[0], c[0], X[1], Y[1], c[1], X[2], Y[2], c[2]);
                break;
            }
            case Kind::Textured:
            case Kind::ShadedTextured: {
                int U[3], V[3];
                // Half the triangles keep their texture coordinates within 32 of a base and the
                // rest range widely. Clamping piles values up at the ends: base 200 plus 100 gives
                // 255.
                const int ub = rnd(0, 255), vb = rnd(0, 255), ts = rnd(0, 1) ? 32 : 255;
                for (int i = 0; i < 3; ++i) {
                    U[i] = std::clamp(ub + rnd(-ts, ts), 0, 255);
                    V[i] = std::clamp(vb + rnd(-ts, ts), 0, 255);
                }
                // Bits 0-8 are all random. The depth in bits 7-8 can be 3 as well as 0 to 2, so
                // the two sides have to agree on that value too.
                const uint16_t texpage = static_cast<uint16_t>(rnd(0, 31) | (rnd(0, 3) << 7) | (rnd(0, 3) << 5));
                // Palettes start at multiples of 16 up to column 1008. An 8-bit index can reach
                // 255 entries further, past the last column, and both sides have to resolve that
                // alike.
                const uint16_t clut_x = static_cast<uint16_t>(rnd(0, 63) * 16),
                               clut_y = static_cast<uint16_t>(rnd(0, 511));
                if (kind == Kind::Textured) {
                    sw_draw_textured_triangle(X[0], Y[0], U[0], V[0], X[1], Y[1], U[1], V[1], X[2], Y[2], U[2], V[2],
                                              clut_x, clut_y, texpage);
                    m.textured_triangle(X[0], Y[0], U[0], V[0], X[1], Y[1], U[1], V[1], X[2], Y[2], U[2], V[2], clut_x,
                                        clut_y, texpage);
                } else {
                    uint32_t c[3];
                    for (auto& v : c) v = static_cast<uint32_t>(rnd(0, 0xFFFFFF));
                    const int raw = coin(20);
                    sw_draw_shaded_textured_triangle(X[0], Y[0], U[0], V[0], c[0], X[1], Y[1], U[1], V[1], c[1], X[2],
                                                     Y[2], U[2], V[2], c[2], clut_x, clut_y, texpage, raw);
                    m.shaded_textured_triangle(X[0], Y[0], U[0], V[0], c[0], X[1], Y[1], U[1], V[1], c[1], X[2], Y[2],
                                               U[2], V[2], c[2], clut_x, clut_y, texpage, raw);
                }
                break;
            }
        }
    }

    ::testing::AssertionResult same(int prim) {
        if (std::memcmp(vram.data(), m.vram.data(), vram.size() * 2) != 0) {
            for (size_t i = 0; i < vram.size(); ++i)
                if (vram[i] != m.vram[i])
                    return ::testing::AssertionFailure()
                           << "primitive " << prim << ": VRAM differs at (" << i % 1024 << "," << i / 1024 << ") got "
                           << std::hex << vram[i] << " want " << m.vram[i];
        }
        // At scale 1 only VRAM is compared. Above that the scaled surface is checked too, with its
        // length taken from the reference. Its rows are 1024 * scale wide: at scale 2, index 4100
        // is (4,2).
        if (m.scale > 1) {
            const size_t n = m.hr.size();
            if (std::memcmp(swr::g_sw.hr, m.hr.data(), n * 2) != 0) {
                const int w = 1024 * m.scale;
                for (size_t i = 0; i < n; ++i)
                    if (swr::g_sw.hr[i] != m.hr[i])
                        return ::testing::AssertionFailure()
                               << "primitive " << prim << ": scaled surface differs at (" << i % w << "," << i / w
                               << ") got " << std::hex << swr::g_sw.hr[i] << " want " << m.hr[i];
            }
        }
        return ::testing::AssertionSuccess();
    }
};

TEST_P(SwDifferential, RandomTrianglesMatchReferenceExactly) {
    const Param p = GetParam();
    // Each kind and scale gets its own stream: Textured at scale 2 seeds 1000 + 20 + 2 = 1022.
    // Seed before init_both, which already takes the image from rng.
    rng.seed(1000 + static_cast<int>(p.kind) * 10 + p.scale);
    init_both(p.scale);
    const bool textured = p.kind == Kind::Textured || p.kind == Kind::ShadedTextured;
    const int count = 3000;
    for (int n = 0; n < count; ++n) {
        random_state(textured);
        int X[3], Y[3];
        random_triangle(X, Y);
        random_arms(X, Y, textured);
        draw_both(p.kind, X, Y);
        // Full-surface comparison every few primitives keeps the test quick;
        // a failure names the last primitive of the batch.
        if (n % 8 == 7 || n == count - 1) { ASSERT_TRUE(same(n)); }
    }
}

// Rectangles, sprites (plain and scaled, mirrored, filtered) and lines
// against the reference's per-pixel rules.
class SwDifferentialPrims : public SwDifferential {};

TEST_P(SwDifferentialPrims, RandomRectsSpritesAndLinesMatchReferenceExactly) {
    const Param p = GetParam();
    rng.seed(5000 + static_cast<int>(p.kind) * 10 + p.scale);
    init_both(p.scale);
    const int count = 1500;
    for (int n = 0; n < count; ++n) {
        const bool textured = p.kind == Kind::Textured;
        random_state(textured);
        const int big = coin(10) ? 300 : 64;
        // Sizes start at -3, so zero and negative ones occur and both sides have to treat them
        // alike. Positions can also run past the right and bottom edges.
        const int x = rnd(-40, 1000), y = rnd(-40, 520), w = rnd(-3, big), h = rnd(-3, big);
        if (!textured) {
            const uint16_t c = static_cast<uint16_t>(rnd(0, 0xFFFF));
            switch (rnd(0, 2)) {
                case 0:
                    sw_draw_flat_rect(x, y, w, h, c);
                    m.flat_rect(x, y, w, h, c);
                    break;
                case 1: {
                    const int x1 = x + rnd(-big, big), y1 = y + rnd(-big, big);
                    sw_draw_line(x, y, x1, y1, c);
                    m.line(x, y, x1, y1, c);
                    break;
                }
                default: {
                    const int x1 = x + rnd(-big, big), y1 = y + rnd(-big, big);
                    const uint16_t c1 = static_cast<uint16_t>(rnd(0, 0x7FFF)), c0 = c & 0x7FFF;
                    sw_draw_shaded_line(x, y, c0, x1, y1, c1);
                    m.shaded_line(x, y, c0, x1, y1, c1);
                    break;
                }
            }
        } else {
            const uint16_t texpage = static_cast<uint16_t>(rnd(0, 31) | (rnd(0, 3) << 7) | (rnd(0, 3) << 5));
            const uint16_t clut_x = static_cast<uint16_t>(rnd(0, 63) * 16), clut_y = static_cast<uint16_t>(rnd(0, 511));
            const int u = rnd(0, 255), v = rnd(0, 255);
            if (coin(50)) {
                sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
                m.textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
            } else {
                // Equal, nearly equal (one-texel spans decide the filter limits) or any end.
                auto end = [&](int a) {
                    // About 20 ends in 100 equal the start, 24 are picked within two texels of it
                    // and 56 are free. An end below its start gives a mirrored sprite.
                    return coin(20) ? a : coin(30) ? std::clamp(a + rnd(-2, 2), 0, 255) : rnd(0, 255);
                };
                const int u1 = end(u), v1 = end(v);
                sw_draw_textured_rect_scaled(x, y, w, h, u, v, u1, v1, clut_x, clut_y, texpage);
                m.textured_rect_scaled(x, y, w, h, u, v, u1, v1, clut_x, clut_y, texpage);
            }
        }
        // 1500 is not a multiple of eight: the first condition last holds at n = 1495, and the
        // second one covers primitives 1496 to 1499.
        if (n % 8 == 7 || n == count - 1) { ASSERT_TRUE(same(n)); }
    }
}

// Spans, sprites and lines ending at or near the surface's last column,
// where the last block of eight pixels cannot be read and written whole.
class SwDifferentialEdge : public SwDifferential {};

TEST_P(SwDifferentialEdge, RightEdgeMatchesReferenceExactly) {
    const Param p = GetParam();
    rng.seed(9000 + static_cast<int>(p.kind) * 10 + p.scale);
    init_both(p.scale);
    const bool textured = p.kind == Kind::Textured || p.kind == Kind::ShadedTextured;
    const int count = 1500;
    for (int n = 0; n < count; ++n) {
        random_state(textured);
        if (coin(80)) {
            // random_state may have put the right clip edge at 420 or less, which would cut off
            // everything near column 1023. It moves back to the last column on both sides, and the
            // other three edges keep their random values.
            m.st.clip_x2 = 1023;
            sw_set_draw_area(m.st.clip_x1, m.st.clip_y1, m.st.clip_x2, m.st.clip_y2);
        }
        int X[3], Y[3];
        const int spread = coin(50) ? 12 : 60;
        for (int i = 0; i < 3; ++i) {
            // Corners fall on both sides of the last column: a spread of 12 gives columns 1011 to
            // 1029, a spread of 60 gives 963 to 1053.
            X[i] = 1023 - rnd(-spread / 2, spread);
            Y[i] = 200 + rnd(-spread, spread);
        }
        random_arms(X, Y, textured);
        draw_both(p.kind, X, Y);
        // Left edges lie in columns 953 to 1023 and widths go up to 90, so the shape may end
        // before, on or after the last column. The lowest rectangle still ends on row 500 + 12 - 1
        // = 511.
        const int x = 1023 - rnd(0, 70), y = rnd(0, 500), w = rnd(1, 90), h = rnd(1, 12);
        if (textured) {
            const uint16_t texpage = static_cast<uint16_t>(rnd(0, 31) | (rnd(0, 3) << 7) | (rnd(0, 3) << 5));
            const uint16_t clut_x = static_cast<uint16_t>(rnd(0, 63) * 16), clut_y = static_cast<uint16_t>(rnd(0, 511));
            const int u = rnd(0, 255), v = rnd(0, 255);
            sw_draw_textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
            m.textured_rect(x, y, w, h, u, v, clut_x, clut_y, texpage);
        } else {
            const uint16_t c = static_cast<uint16_t>(rnd(0, 0xFFFF));
            sw_draw_flat_rect(x, y, w, h, c);
            m.flat_rect(x, y, w, h, c);
            sw_draw_line(x, y, x + w, y + h, c);
            m.line(x, y, x + w, y + h, c);
        }
        if (n % 8 == 7 || n == count - 1) { ASSERT_TRUE(same(n)); }
    }
}

// Builds the suffix of a test's name, such as TexturedScale2. names is indexed by the value of
// Kind, so it has to follow the enum's order. googletest needs these suffixes to be unique.
std::string param_name(const ::testing::TestParamInfo<Param>& info) {
    static const char* const names[] = {"Flat", "Gouraud", "Textured", "ShadedTextured"};
    return std::string(names[static_cast<int>(info.param.kind)]) + "Scale" + std::to_string(info.param.scale);
}

INSTANTIATE_TEST_SUITE_P(AllKinds, SwDifferential,
                         ::testing::Values(Param{Kind::Flat, 1}, Param{Kind::Flat, 2}, Param{Kind::Gouraud, 1},
                                           Param{Kind::Gouraud, 2}, Param{Kind::Textured, 1}, Param{Kind::Textured, 2},
                                           Param{Kind::ShadedTextured, 1}, Param{Kind::ShadedTextured, 2}),
                         param_name);

INSTANTIATE_TEST_SUITE_P(AllKinds, SwDifferentialEdge,
                         ::testing::Values(Param{Kind::Flat, 1}, Param{Kind::Flat, 2}, Param{Kind::Gouraud, 1},
                                           Param{Kind::Gouraud, 2}, Param{Kind::Textured, 1}, Param{Kind::Textured, 2},
                                           Param{Kind::ShadedTextured, 1}, Param{Kind::ShadedTextured, 2}),
                         param_name);

// The test body asks only whether kind is Textured, so Gouraud or ShadedTextured would repeat the
// rectangle and line run with another seed.
INSTANTIATE_TEST_SUITE_P(FlatAndTextured, SwDifferentialPrims,
                         ::testing::Values(Param{Kind::Flat, 1}, Param{Kind::Flat, 2}, Param{Kind::Textured, 1},
                                           Param{Kind::Textured, 2}),
                         param_name);

}  // namespace
