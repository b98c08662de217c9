// gr-replay --backend opengl --ab, run as a process on captures recorded on
// the software table: one call stream through both tables on a hidden EGL
// context, compared at every read and at the end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "gr_backend.h"
#include "psx_gpu.h"
#include "kestravo_process.h"
#include "sw_renderer.h"

namespace fs = std::filesystem;

namespace {

struct ToolRun {
    int exit_code = -1;
    std::string out;
};

ToolRun run_tool(const std::vector<std::string>& args) {
    std::string cmd = "GALLIUM_DRIVER=llvmpipe \"" + std::string(KV_GR_REPLAY_BIN) + "\"";
    for (const std::string& a : args) cmd += " \"" + a + "\"";
    cmd += " 2>&1";
    ToolRun r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) r.out += buf;
    const int rc = pclose(p);
    r.exit_code = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return r;
}

// 64 x 64 varying pixels, some with mask bits, at (x, y).
void noise_at(int x, int y) {
    static uint16_t noise[64 * 64];
    for (int i = 0; i < 64 * 64; ++i) noise[i] = uint16_t((i * 2654435761u) >> 16);
    gr_vram_transfer_in(x, y, 64, 64, noise);
}

// A frame's worth of every kind of call, reads included.
void every_kind_of_call() {
    static uint16_t texture[16 * 16];
    for (int i = 0; i < 256; ++i) texture[i] = uint16_t(0x8000 | (i * 37));
    uint16_t back[16 * 16];
    uint32_t display[64 * 32];
    gr_set_draw_area(0, 0, 639, 479);
    gr_set_draw_offset(0, 0);
    gr_fill_rect(0, 0, 320, 240, 0x0421);
    gr_vram_transfer_in(640, 0, 16, 16, texture);
    gr_set_semi_transparency(1, 1);
    gr_draw_flat_triangle(5, 5, 90, 12, 20, 80, 0x7C1F);
    gr_draw_gouraud_triangle(10, 10, 0x1F, 200, 30, 0x3E0, 40, 220, 0x7C00);
    gr_set_color_modulation(128, 128, 128, 0);
    gr_draw_textured_rect(100, 100, 16, 16, 0, 0, 0, 0, 0x100 | 10 | (2 << 7));
    gr_draw_line(0, 239, 319, 0, 0x03FF);
    gr_copy_rect(0, 0, 400, 0, 64, 64);
    gr_vram_write(3, 3, 0x1234);
    gr_vram_read(3, 3);
    gr_vram_transfer_out(100, 100, 16, 16, back);
    gr_render_display(display, 64 * 4, 0, 0, 64, 32);
    int l, t, r, b;
    gr_get_draw_area(&l, &t, &r, &b);
}

// Every state slot, each value a frame may set, and the draw-area read
// back: no pixel is drawn, so both tables must end on untouched VRAM.
void state_calls_only() {
    for (int i = 0; i < 64; ++i) {
        gr_set_semi_transparency(i & 1, (i >> 1) & 3);
        gr_set_mask_bits(i & 1, (i >> 1) & 1);
        gr_set_texture_window(uint32_t(i * 0x4211) & 0xFFFFF);
        gr_set_color_modulation(i * 4, 255 - i * 4, 128, i & 1);
        gr_set_texture_filter(i & 3);
        gr_set_draw_area(i, i / 2, 1023 - i, 511 - i / 2);
        gr_set_draw_offset(i - 32, 32 - i);
        int l, t, r, b;
        gr_get_draw_area(&l, &t, &r, &b);
    }
    gr_set_texture_filter(0);
}

// One primitive per blend mode (opaque too) and mask state, at (x, y) with
// colour c, over a background whose pixels vary and carry mask bits.
void in_every_mode(const std::function<void(int x, int y, uint16_t c)>& draw) {
    static uint16_t background[64 * 64];
    for (int i = 0; i < 64 * 64; ++i) background[i] = uint16_t((i * 2654435761u) >> 16);
    gr_set_draw_area(0, 0, 1023, 511);
    gr_vram_transfer_in(0, 0, 64, 64, background);
    int n = 0;
    for (int semi = -1; semi < 4; ++semi)
        for (int mask = 0; mask < 4; ++mask, ++n) {
            gr_set_semi_transparency(semi >= 0, semi < 0 ? 0 : semi);
            gr_set_mask_bits(mask & 1, mask >> 1);
            draw((n % 8) * 8, (n / 8) * 8 + 1, uint16_t(0x1234 + n * 0x0421));
        }
    gr_set_mask_bits(0, 0);
}

void rects_in_every_mode() {
    in_every_mode([](int x, int y, uint16_t c) { gr_draw_flat_rect(x, y, 9, 7, c); });
    gr_set_draw_area(4, 4, 40, 40);  // clipped by the drawing area
    gr_draw_flat_rect(30, 30, 30, 30, 0x7FFF);
    gr_fill_rect(1020, 508, 8, 8, 0x801F);  // wraps at both edges
    uint16_t back[64 * 64];
    gr_vram_transfer_out(0, 0, 64, 64, back);
}

void triangles_in_every_mode() {
    in_every_mode([](int x, int y, uint16_t c) { gr_draw_flat_triangle(x, y, x + 9, y + 2, x + 3, y + 7, c); });
    gr_set_semi_transparency(0, 0);
    uint16_t back[64 * 64];
    gr_vram_transfer_out(0, 0, 64, 64, back);
}

// Shaded triangles in every mode, then large ones whose colours change
// steeply and slowly in every direction.
void gouraud_in_every_mode() {
    in_every_mode([](int x, int y, uint16_t c) {
        gr_draw_gouraud_triangle(x, y, c, x + 9, y + 2, uint16_t(c ^ 0x7FFF), x + 3, y + 7, 0x001F);
    });
    gr_set_semi_transparency(0, 0);
    gr_draw_gouraud_triangle(100, 10, 0x7FFF, 420, 60, 0x0000, 180, 300, 0x03E0);
    gr_draw_gouraud_triangle(500, 300, 0x0001, 460, 20, 0x7C1F, 700, 200, 0x0421);
    gr_draw_gouraud_triangle(10, 500, 0x1F, 14, 300, 0x7C00, 30, 505, 0x3E0);
    uint16_t back[64 * 64];
    gr_vram_transfer_out(0, 0, 64, 64, back);
}

// Flat and shaded lines in every mode and direction: steep, shallow,
// diagonal, one pixel long and zero-length; some cross the drawing area's edge.
void lines_in_every_mode() {
    in_every_mode([](int x, int y, uint16_t c) {
        gr_draw_line(x, y, x + 7, y + 3, c);
        gr_draw_shaded_line(x + 7, y, c, x, y + 6, uint16_t(c ^ 0x7FFF));
        gr_draw_line(x + 3, y + 6, x + 3, y + 6, 0x7FFF);
    });
    gr_set_semi_transparency(0, 0);
    const int ends[][4] = {{100, 100, 400, 130}, {400, 140, 100, 110}, {120, 150, 140, 450}, {150, 450, 130, 150},
                           {200, 200, 300, 300}, {300, 210, 200, 310}, {500, 20, 501, 21},   {510, 30, 510, 30},
                           {600, 40, 600, 300},  {620, 40, 900, 40},   {-20, 250, 60, 260},  {1010, 5, 1040, 30}};
    int n = 0;
    for (const auto& e : ends) {
        if (n++ % 2) gr_draw_shaded_line(e[0], e[1], uint16_t(n * 0x0843), e[2], e[3], uint16_t(0x7FFF - n * 0x0421));
        else gr_draw_line(e[0], e[1], e[2], e[3], uint16_t(0x1000 + n * 0x0421));
    }
    uint16_t back[64 * 64];
    gr_vram_transfer_out(0, 0, 64, 64, back);
}

// Copies in every mask state over a background with mask bits: apart,
// overlapping sideways, upwards and downwards, wrapping, and empty. The GPU copy flushes the pending
// triangle under its own site.
void copies_in_every_mask_state() {
    static uint16_t background[128 * 128];
    for (int i = 0; i < 128 * 128; ++i) background[i] = uint16_t((i * 2654435761u) >> 16);
    gr_set_draw_area(0, 0, 1023, 511);
    gr_vram_transfer_in(0, 0, 128, 128, background);
    gr_vram_transfer_in(1000, 490, 24, 22, background);
    gr_draw_flat_triangle(2, 2, 60, 10, 20, 50, 0x7C1F);  // pending when the first copy comes
    const int moves[][6] = {{0, 0, 200, 0, 64, 64},    {0, 0, 8, 0, 64, 1},         {10, 20, 4, 12, 50, 40},
                            {30, 30, 34, 40, 40, 40},  {1000, 490, 0, 300, 48, 30}, {5, 5, 300, 300, 0, 10},
                            {64, 64, 400, 400, 64, 64}};
    int n = 0;
    for (int mask = 0; mask < 4; ++mask)
        for (const auto& m : moves) {
            gr_set_mask_bits(mask & 1, mask >> 1);
            const int off = (n++ % 4) * 96;
            gr_copy_rect(m[0], m[1], m[2] + (m[2] >= 200 ? off : 0), m[3], m[4], m[5]);
        }
    gr_set_mask_bits(0, 0);
    uint16_t back[128 * 128];
    gr_vram_transfer_out(0, 0, 128, 128, back);
}

// Copies whose source is what was sent, or was drawn or copied over since
// (in part), or spans two transfers, in every mask state: each round first
// draws over one source, and every other round sends it again.
void copies_from_sent_pixels() {
    gr_set_draw_area(0, 0, 1023, 511);
    const int spots[][2] = {{0, 0}, {64, 0}, {512, 256}, {600, 0}};
    for (const auto& p : spots) noise_at(p[0], p[1]);
    gr_draw_flat_triangle(520, 260, 560, 262, 530, 300, 0x1234);
    gr_copy_rect(600, 0, 620, 8, 32, 32);
    const int moves[][6] = {
        {0, 0, 400, 200, 32, 32},  // the source drawn over, sent again every other round
        {512, 256, 300, 300, 64, 64},  // drawn over in part
        {600, 0, 200, 400, 64, 64},  // copied over in part
        {16, 8, 300, 100, 96, 40},  // across two transfers
        {40, 4, 200, 12, 48, 50},  // rows 8 apart, columns 160 apart
    };
    for (int mask = 0; mask < 4; ++mask) {
        gr_set_mask_bits(0, 0);
        gr_draw_flat_triangle(0, 0, 40, 0, 0, 40, uint16_t(0x0C63 * (mask + 1)));
        if (mask & 1) noise_at(0, 0);
        gr_set_mask_bits(mask & 1, mask >> 1);
        for (const auto& m : moves) gr_copy_rect(m[0], m[1], m[2], m[3], m[4], m[5]);
    }
    gr_set_mask_bits(0, 0);
    uint16_t back[64 * 64];
    gr_vram_transfer_out(300, 100, 64, 64, back);
}

// Copies that wrap at x 1023 and y 511, overlap downwards (the rasteriser's
// row-by-row smear, one to many rows apart) or both, in every mask state.
// A triangle pending before each copy shows each one took the GPU path.
void copies_that_wrap_or_smear() {
    gr_set_draw_area(0, 0, 1023, 511);
    const int spots[][2] = {{0, 0}, {990, 0}, {0, 480}, {990, 480}, {500, 200}};
    for (const auto& p : spots) noise_at(p[0], p[1]);
    const int moves[][6] = {
        {0, 0, 0, 1, 40, 40},  // one row down
        {500, 200, 503, 203, 50, 45},  // three rows down and sideways
        {990, 0, 1010, 20, 40, 40},  // across x 1023, overlapping
        {0, 480, 300, 500, 30, 30},  // across y 511
        {990, 480, 1000, 490, 48, 30},  // source and destination across both
        {1000, 500, 100, 100, 48, 24},  // a source in four pieces
        {600, 0, 600, 1, 64, 512},  // every row, one apart, wrapping onto itself
        {0, 0, 40, 0, 1024, 8},  // a whole-width row band
    };
    int n = 0;
    for (int mask = 0; mask < 4; ++mask) {
        gr_set_mask_bits(mask & 1, mask >> 1);
        for (const auto& m : moves) {
            gr_draw_flat_triangle(700, 300 + n, 704, 300 + n, 701, 303 + n, uint16_t(0x0421 * n));
            ++n;
            gr_copy_rect(m[0], m[1], m[2], m[3], m[4], m[5]);
        }
    }
    gr_set_mask_bits(0, 0);
    uint16_t back[64 * 64];
    gr_vram_transfer_out(990, 480, 64, 64, back);
}

// A fill at (1000, 500) of 48 x 24 covers four segments; its colour's mask
// bit is dropped on both tables, whatever the mask state.
void fills_in_four_segments() {
    noise_at(990, 490);
    gr_set_mask_bits(1, 1);
    gr_fill_rect(1000, 500, 48, 24, 0x83E0);
    gr_set_mask_bits(0, 0);
    gr_fill_rect(1008, 508, 16, 4, 0xFFFF);
    uint16_t back[64 * 64];
    gr_vram_transfer_out(990, 490, 64, 64, back);
}

// 2731 triangles of one key: the last one does not fit and flushes the
// batch once; the area change after them flushes again.
void one_key_past_a_full_batch() {
    gr_set_draw_area(0, 0, 1023, 511);
    for (int i = 0; i < 2731; ++i)
        gr_draw_flat_triangle(i % 512, 200, i % 512 + 4, 202, i % 512 + 1, 206, uint16_t(i & 0x7FFF));
    gr_set_draw_area(0, 0, 511, 511);
    static uint16_t back[520 * 8];
    gr_vram_transfer_out(0, 200, 520, 8, back);
}

// 600 thin shaded triangles of 500 rows each: their rows outgrow the span
// buffer (262,144 rows) once, which flushes the batch before the 525th.
void tall_triangles_past_the_span_buffer() {
    gr_set_draw_area(0, 0, 1023, 511);
    for (int i = 0; i < 600; ++i) {
        const int x = (i * 37) % 1000;
        gr_draw_gouraud_triangle(x, 5, uint16_t(i * 97 & 0x7FFF), x + 9, 240, uint16_t(i * 13 & 0x7FFF), x + 2, 505,
                                 uint16_t((i * 7919) & 0x7FFF));
    }
    gr_set_draw_area(0, 0, 511, 511);
    static uint16_t back[1024 * 8];
    gr_vram_transfer_out(0, 250, 1024, 8, back);
}

// A blend change between two triangles closes the batch once; the read
// after them flushes the second.
void a_state_change_between_two_triangles() {
    gr_set_draw_area(0, 0, 1023, 511);
    gr_draw_flat_triangle(10, 10, 40, 12, 20, 30, 0x1234);
    gr_set_semi_transparency(1, 1);
    gr_draw_flat_triangle(12, 14, 44, 16, 22, 34, 0x0421);
    gr_set_semi_transparency(0, 0);
    uint16_t back[64 * 64];
    gr_vram_transfer_out(0, 0, 64, 64, back);
}

// A 320 x 240 display, 24-bit or 15-bit, set through GP1 as a program does.
void display(bool depth24) {
    for (uint32_t w : {0x05000000u, 0x06C60260u, 0x07040010u}) gpu_write_gp1(w);
    gpu_write_gp1(depth24 ? 0x08000011u : 0x08000001u);
}

// A w x h transfer at (x, y) in 24-bit display, a triangle still batched,
// back to 15-bit display and a read of the area. Only a skipped transfer
// leaves a band for the switch back to upload (batch site 5786).
// Transfers large enough to be written sample by sample from the CPU above
// 1x: one whose pixels carry mask bits in its upper half, one with none;
// then draws over both with the mask checked, and with it set, so a stencil
// that missed a transfer's mask bits shows in the result; last the masked
// one sent again over the other while the mask is checked, and drawn over.
void large_transfers_then_checked_draws() {
    static std::vector<uint16_t> masked(320 * 240), plain(320 * 240);
    for (size_t i = 0; i < masked.size(); ++i) {
        const uint16_t v = uint16_t((i * 2654435761u) >> 16);
        masked[i] = i / 320 < 120 ? v : uint16_t(v & 0x7FFF);
        plain[i] = uint16_t(v & 0x7FFF);
    }
    gr_set_draw_area(0, 0, 1023, 511);
    gr_vram_transfer_in(0, 0, 320, 240, masked.data());
    gr_vram_transfer_in(320, 0, 320, 240, plain.data());
    gr_set_mask_bits(0, 1);
    gr_draw_flat_rect(8, 8, 600, 220, 0x1234);
    gr_set_semi_transparency(1, 1);
    gr_draw_gouraud_triangle(0, 0, 0x1F, 630, 20, 0x3E0, 100, 239, 0x7C00);
    gr_set_semi_transparency(0, 0);
    gr_set_mask_bits(1, 1);
    gr_draw_flat_rect(300, 100, 100, 100, 0x4321);
    gr_set_mask_bits(0, 1);
    gr_draw_flat_rect(280, 90, 140, 120, 0x0F0F);
    gr_vram_transfer_in(320, 0, 320, 240, masked.data());
    gr_draw_flat_rect(330, 20, 300, 200, 0x5555);
    gr_set_mask_bits(0, 0);
    static uint16_t back[640 * 240];
    gr_vram_transfer_out(0, 0, 640, 240, back);
}

void transfer_during_a_movie(int x, int y, int w, int h) {
    static std::vector<uint16_t> picture(1024 * 512);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint16_t((i * 2246822519u) >> 16);
    noise_at(0, 0);
    display(true);
    gr_vram_transfer_in(x, y, w, h, picture.data());
    gr_set_draw_area(0, 0, 1023, 511);
    gr_draw_flat_triangle(300, 300, 340, 302, 310, 330, 0x1234);
    display(false);
    static uint16_t back[512 * 256];
    gr_vram_transfer_out(0, 0, 512, 256, back);
}

// A texture sent just before the display turns 24-bit, copied on screen
// after it is 15-bit again.
void texture_just_before_a_movie() {
    noise_at(800, 0);
    display(true);
    display(false);
    gr_copy_rect(800, 0, 0, 300, 64, 64);
    uint16_t back[64 * 64];
    gr_vram_transfer_out(0, 300, 64, 64, back);
}

// Sideways smears a few rows apart, right and left, across both edges, in
// every mask state (with check-mask they keep their bands).
void sideways_smears() {
    gr_set_draw_area(0, 0, 1023, 511);
    const int spots[][2] = {{100, 300}, {160, 300}, {100, 364}, {0, 400}, {960, 400}, {0, 0}};
    for (const auto& p : spots) noise_at(p[0], p[1]);
    const int moves[][6] = {
        {100, 300, 101, 301, 60, 100},  // one row down, one column right
        {200, 300, 195, 301, 60, 100},  // one row down, five columns left
        {8, 400, 1020, 402, 64, 150},  // two rows down, leftwards across x 1023 and y 511
        {100, 300, 190, 301, 40, 60},  // further over than it is wide
    };
    int n = 0;
    for (int mask = 0; mask < 4; ++mask) {
        gr_set_mask_bits(mask & 1, mask >> 1);
        for (const auto& m : moves) {
            gr_draw_flat_triangle(900, 100 + 4 * n, 904, 100 + 4 * n, 901, 103 + 4 * n, uint16_t(0x0421 * n));
            ++n;
            gr_copy_rect(m[0], m[1], m[2], m[3], m[4], m[5]);
            // Read at once: a later copy over the same place would hide it.
            static uint16_t back[64 * 150];
            gr_vram_transfer_out(m[2], m[3], m[4], m[5], back);
        }
    }
    gr_set_mask_bits(0, 0);
}

// Sprites from a 15-bit page, a 4-bit and an 8-bit palette page (texels 0
// and bare mask bits among them), raw and modulated past full brightness, in
// every blend mode and mask state, with and without a texture window; then a
// sprite reading texels a pending triangle has just drawn (packed first), one
// whose palette a rectangle has just changed, one reading rows it has drawn
// itself (a row at a time) and one cut by the drawing area.
void sprites_in_every_mode() {
    static uint16_t texels[256 * 64], clut[256];
    for (int i = 0; i < 256 * 64; ++i) texels[i] = uint16_t((i * 2654435761u) >> 13);
    for (int i = 0; i < 256 * 64; i += 7) texels[i] = i % 2 ? 0 : 0x8000;
    for (int i = 0; i < 256; ++i) clut[i] = uint16_t(i % 5 == 0 ? 0 : (i * 40503u) & 0xFFFF);
    gr_vram_transfer_in(640, 0, 256, 64, texels);  // pages 10-13, rows 0-63
    gr_vram_transfer_in(0, 480, 256, 1, clut);
    noise_at(0, 0);
    noise_at(64, 0);
    gr_set_draw_area(0, 0, 1023, 511);
    const uint16_t pages[3] = {uint16_t(11 | (0 << 7)), uint16_t(12 | (1 << 7)), uint16_t(10 | (2 << 7))};
    int n = 0;
    for (int window = 0; window < 2; ++window)
        for (int depth = 0; depth < 3; ++depth)
            for (int raw = 0; raw < 2; ++raw)
                for (int semi = -1; semi < 4; ++semi)
                    for (int mask = 0; mask < 4; ++mask, ++n) {
                        gr_set_texture_window(window ? (3u | (1u << 5) | (5u << 10) | (1u << 15)) : 0u);
                        gr_set_color_modulation(raw ? 128 : 200, raw ? 128 : 96, raw ? 128 : 255, raw);
                        gr_set_semi_transparency(semi >= 0, semi < 0 ? 0 : semi);
                        gr_set_mask_bits(mask & 1, mask >> 1);
                        gr_draw_textured_rect((n % 16) * 8, (n / 16) * 6, 11, 9, (n * 13) & 255, (n * 7) & 63, 0, 480,
                                              pages[depth]);
                    }
    gr_set_texture_window(0);
    gr_set_mask_bits(0, 0);
    gr_set_semi_transparency(0, 0);
    gr_set_color_modulation(128, 128, 128, 1);
    gr_draw_flat_triangle(640, 0, 700, 0, 640, 40, 0x7C1F);  // into page 10, still in the batch
    gr_draw_textured_rect(200, 200, 32, 32, 0, 0, 0, 480, pages[2]);
    gr_draw_flat_rect(0, 480, 8, 1, 0x03E0);  // palette entries 0-7
    gr_draw_textured_rect(240, 200, 32, 32, 0, 0, 0, 480, pages[0]);
    gr_draw_textured_rect(660, 10, 40, 20, 0, 0, 0, 480, pages[2]);  // over its own texels
    gr_set_draw_area(300, 300, 310, 305);
    gr_draw_textured_rect(295, 298, 24, 24, 5, 5, 0, 480, pages[1]);
    gr_set_draw_area(0, 0, 1023, 511);
    uint16_t back[128 * 64];
    gr_vram_transfer_out(0, 0, 128, 64, back);
}

// A 256 x 256 texture at pages 10-13 (texels 0 and bare 0x8000 among them)
// and a palette row at (0, 480).
void texture_pages() {
    static uint16_t texels[256 * 256], clut[256];
    for (int i = 0; i < 256 * 256; ++i) texels[i] = uint16_t((i * 2654435761u) >> 13);
    for (int i = 0; i < 256 * 256; i += 7) texels[i] = i % 2 ? 0 : 0x8000;
    for (int i = 0; i < 256; ++i) clut[i] = uint16_t(i % 5 == 0 ? 0 : (i * 40503u) & 0xFFFF);
    gr_vram_transfer_in(640, 0, 256, 256, texels);
    gr_vram_transfer_in(0, 480, 256, 1, clut);
}

// Blended sprites and triangles of one key stacked over each other in every
// mode and mask state: each reads what the one before it wrote, so the batch
// splits where they meet.
void stacked_blends_in_every_mode() {
    texture_pages();
    for (int x = 0; x < 256; x += 64) noise_at(x, 0);
    gr_set_draw_area(0, 0, 1023, 511);
    gr_set_color_modulation(200, 96, 255, 0);
    const uint16_t page = 10 | (2 << 7);
    int n = 0;
    for (int semi = 0; semi < 4; ++semi)
        for (int mask = 0; mask < 4; ++mask, ++n) {
            gr_set_semi_transparency(1, semi);
            gr_set_mask_bits(mask & 1, mask >> 1);
            const int x = (n % 8) * 32, y = (n / 8) * 32;
            for (int i = 0; i < 3; ++i) gr_draw_textured_rect(x + 3 * i, y + 2 * i, 12, 10, 9 * i, 5 * n, 0, 480, page);
            for (int i = 0; i < 2; ++i)
                gr_draw_textured_triangle(x + 2 + 4 * i, y + 16, 0, 0, x + 24 + 4 * i, y + 19, 22, 3, x + 5 + 4 * i,
                                          y + 31, 3, 15, 0, 480, page);
        }
    gr_set_mask_bits(0, 0);
    gr_set_semi_transparency(0, 0);
    uint16_t back[256 * 64];
    gr_vram_transfer_out(0, 0, 256, 64, back);
}

// Flat-modulated, raw and shaded textured triangles (both windings, mirrored
// texture coordinates) from 15-bit, 4-bit and 8-bit pages in every blend
// mode and mask state, with and without a texture window; then large
// triangles whose coordinates step across whole texels at many slopes, one
// reading texels a pending triangle has just drawn, one reading rows it
// has drawn itself (a row at a time), one cut by the drawing area, degenerate ones and
// sprites scaled and mirrored.
void textured_triangles_in_every_mode() {
    texture_pages();
    noise_at(0, 0);
    noise_at(64, 0);
    gr_set_draw_area(0, 0, 1023, 511);
    const uint16_t pages[3] = {uint16_t(11 | (0 << 7)), uint16_t(12 | (1 << 7)), uint16_t(10 | (2 << 7))};
    int n = 0;
    for (int window = 0; window < 2; ++window)
        for (int depth = 0; depth < 3; ++depth)
            for (int shade = 0; shade < 3; ++shade)
                for (int semi = -1; semi < 4; ++semi)
                    for (int mask = 0; mask < 4; ++mask, ++n) {
                        gr_set_texture_window(window ? (3u | (1u << 5) | (5u << 10) | (1u << 15)) : 0u);
                        const int raw = shade == 1;
                        gr_set_color_modulation(raw ? 128 : 200, raw ? 128 : 96, raw ? 128 : 255, raw);
                        gr_set_semi_transparency(semi >= 0, semi < 0 ? 0 : semi);
                        gr_set_mask_bits(mask & 1, mask >> 1);
                        const int x = (n % 20) * 12, y = (n / 20) * 9, u = (n * 13) & 255, v = (n * 7) & 255;
                        if (shade < 2) {
                            gr_draw_textured_triangle(x, y, u, v, x + 11, y + 1, u + 10, v, x + 2, y + 8, u, v + 8, 0,
                                                      480, pages[depth]);
                            gr_draw_textured_triangle(x + 11, y + 1, u + 10, v, x + 2, y + 8, u, v + 8, x + 11, y + 9,
                                                      u + 10, v + 9, 0, 480, pages[depth]);
                        } else {
                            gr_draw_shaded_textured_triangle(x, y, u + 9, v, 0x8040FF, x + 11, y + 2, u, v + 3,
                                                             0x10FF20, x + 3, y + 8, u + 4, v + 8, 0xFFFFFF, 0, 480,
                                                             pages[depth], 0);
                            gr_draw_shaded_textured_triangle(x + 11, y + 2, u, v, 0x202020, x + 3, y + 8, u, v + 8,
                                                             0xFF8000, x + 10, y + 8, u + 9, v + 8, 0x00FFFF, 0, 480,
                                                             pages[depth], 1);
                        }
                    }
    gr_set_texture_window(0);
    gr_set_mask_bits(0, 0);
    gr_set_semi_transparency(0, 0);
    gr_set_color_modulation(160, 112, 64, 0);
    // Large triangles: u and v change by fractions of a texel a pixel.
    uint32_t seed = 12345;
    auto next = [&seed](int range) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % uint32_t(range));
    };
    for (int i = 0; i < 48; ++i) {
        const int x0 = next(600), y0 = 256 + next(210), x1 = next(600), y1 = 256 + next(210), x2 = next(600),
                  y2 = 256 + next(210);
        const uint16_t page = pages[i % 3];
        if (i % 2)
            gr_draw_shaded_textured_triangle(x0, y0, next(256), next(256), uint32_t(next(1 << 24)), x1, y1, next(256),
                                             next(256), uint32_t(next(1 << 24)), x2, y2, next(256), next(256),
                                             uint32_t(next(1 << 24)), 0, 480, page, 0);
        else
            gr_draw_textured_triangle(x0, y0, next(256), next(256), x1, y1, next(256), next(256), x2, y2, next(256),
                                      next(256), 0, 480, page);
    }
    gr_set_color_modulation(128, 128, 128, 1);
    gr_draw_flat_triangle(640, 0, 700, 0, 640, 40, 0x7C1F);  // into page 10, still in the batch
    gr_draw_textured_triangle(300, 200, 0, 0, 340, 200, 40, 0, 300, 240, 0, 40, 0, 480, pages[2]);
    gr_draw_textured_triangle(660, 10, 0, 0, 700, 12, 40, 0, 662, 50, 0, 40, 0, 480, pages[2]);  // over its own texels
    gr_set_draw_area(300, 300, 310, 305);
    gr_draw_textured_triangle(295, 298, 5, 5, 330, 299, 40, 5, 296, 320, 5, 30, 0, 480, pages[1]);
    gr_set_draw_area(0, 0, 1023, 511);
    gr_draw_textured_triangle(400, 100, 0, 0, 420, 110, 20, 10, 440, 120, 40, 20, 0, 480, pages[2]);  // collinear
    gr_draw_textured_triangle(400, 130, 0, 0, 440, 130, 40, 0, 420, 130, 20, 0, 0, 480, pages[2]);  // no height
    // Sprites scaled up and down, mirrored in u and in v.
    const int scaled[][8] = {{250, 10, 33, 21, 0, 0, 16, 16},  {290, 10, 17, 40, 5, 7, 100, 90},
                             {320, 10, 24, 24, 40, 30, 10, 2}, {350, 10, 30, 12, 200, 0, 255, 255},
                             {390, 10, 1, 1, 3, 3, 9, 9},      {400, 30, 50, 50, 255, 255, 0, 0}};
    int k = 0;
    for (const auto& q : scaled) {
        gr_set_semi_transparency(k % 2, k % 4);
        gr_draw_textured_rect_scaled(q[0], q[1], q[2], q[3], q[4], q[5], q[6], q[7], 0, 480, pages[k % 3]);
        ++k;
    }
    gr_set_semi_transparency(0, 0);
    uint16_t back[128 * 64];
    gr_vram_transfer_out(0, 0, 128, 64, back);
}

// Perspective-correct textured triangles (flat and shaded, weights from 0.1
// to 8 apart), one whose weight is not positive (affine), then an affine one
// after them: the GPU divides as the rasteriser does.
void perspective_textured_triangles() {
    texture_pages();
    gr_set_draw_area(0, 0, 1023, 511);
    gr_set_color_modulation(200, 140, 90, 0);
    uint32_t seed = 777;
    auto next = [&seed](int range) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 8) % uint32_t(range));
    };
    const uint16_t pages[3] = {uint16_t(11 | (0 << 7)), uint16_t(12 | (1 << 7)), uint16_t(10 | (2 << 7))};
    for (int i = 0; i < 40; ++i) {
        const float q0 = 0.1f + float(next(800)) / 100.0f, q1 = 0.1f + float(next(800)) / 100.0f,
                    q2 = i == 39 ? -1.0f : 0.1f + float(next(800)) / 100.0f;
        gr_set_semi_transparency(i % 5 != 0, i % 4);
        gr_set_perspective_triangle(1, q0, q1, q2);
        const int x0 = next(600), y0 = next(470), x1 = next(600), y1 = next(470), x2 = next(600), y2 = next(470);
        if (i % 2)
            gr_draw_shaded_textured_triangle(x0, y0, next(256), next(256), uint32_t(next(1 << 24)), x1, y1, next(256),
                                             next(256), uint32_t(next(1 << 24)), x2, y2, next(256), next(256),
                                             uint32_t(next(1 << 24)), 0, 480, pages[i % 3], 0);
        else
            gr_draw_textured_triangle(x0, y0, next(256), next(256), x1, y1, next(256), next(256), x2, y2, next(256),
                                      next(256), 0, 480, pages[i % 3]);
    }
    gr_set_perspective_triangle(0, 0.f, 0.f, 0.f);
    gr_draw_textured_triangle(10, 10, 0, 0, 200, 20, 255, 0, 30, 200, 0, 255, 0, 480, pages[2]);
    gr_set_semi_transparency(0, 0);
    uint16_t back[64 * 64];
    gr_vram_transfer_out(0, 0, 64, 64, back);
}

// Textured batches of one kind of primitive each, and batches that mix
// sprites, scaled sprites and triangles: a program made for one kind must
// never draw a batch that holds another.
void textured_kinds_mixed_and_alone() {
    texture_pages();
    gr_set_draw_area(0, 0, 1023, 511);
    gr_set_color_modulation(180, 120, 250, 0);
    const uint16_t pages[3] = {uint16_t(11 | (0 << 7)), uint16_t(12 | (1 << 7)), uint16_t(10 | (2 << 7))};
    // Batch rows (a bit each): 1 sprite, 2 scaled sprite, 4 triangle, 8 perspective triangle.
    const int rows[] = {1, 4, 8, 4 | 8, 1 | 2, 1 | 4, 1 | 8, 2 | 4, 1 | 2 | 4 | 8};
    int y = 0;
    for (int kinds : rows) {
        for (int i = 0; i < 8; ++i) {
            const int x = i * 40, u = (i * 29) & 255, v = (y * 3) & 255, page = pages[i % 3];
            const int kind = 1 << (i % 4);
            if (!(kinds & kind)) continue;
            if (kind == 1) gr_draw_textured_rect(x, y, 30, 20, u, v, 0, 480, page);
            else if (kind == 2) gr_draw_textured_rect_scaled(x, y, 36, 22, u, v, u + 17, v + 30, 0, 480, page);
            else {
                gr_set_perspective_triangle(kind == 8, 0.5f, 2.5f, 1.25f);
                gr_draw_shaded_textured_triangle(x, y, u, v, 0x8040FF, x + 37, y + 3, u + 40, v + 5, 0x10FF20, x + 5,
                                                 y + 22, u + 3, v + 33, 0xFFFFFF, 0, 480, page, 0);
                gr_set_perspective_triangle(0, 0.f, 0.f, 0.f);
            }
        }
        y += 26;
    }
    uint16_t back[64 * 64];
    gr_vram_transfer_out(0, 0, 64, 64, back);
}

// Text: 300 glyph sprites side by side in one state share textured
// batches (the 257th finds a full one); a change of blend closes the batch,
// and so does a glyph over one already in it; a read draws what is left.
void sprites_of_text_share_a_batch() {
    texture_pages();
    gr_set_draw_area(0, 0, 1023, 511);
    gr_set_color_modulation(128, 128, 128, 1);
    const uint16_t page = uint16_t(11 | (0 << 7));
    for (int i = 0; i < 300; ++i)
        gr_draw_textured_rect((i % 40) * 8, (i / 40) * 8, 8, 8, (i * 8) & 255, 8, 0, 480, page);
    gr_set_semi_transparency(1, 1);
    for (int i = 0; i < 10; ++i) gr_draw_textured_rect(i * 8, 100, 8, 8, i * 8, 16, 0, 480, page);
    gr_draw_textured_rect(4, 100, 8, 8, 0, 24, 0, 480, page);
    gr_set_semi_transparency(0, 0);
    uint16_t back[64 * 64];
    gr_vram_transfer_out(0, 0, 64, 64, back);
}

// Both textured kinds again through the bilinear filter: the GPU filters as
// the rasteriser does (texel bounds, window, cutout and the bit's vote).
void filtered_textured_in_every_mode() {
    gr_set_texture_filter(1);
    sprites_in_every_mode();
    textured_triangles_in_every_mode();
    gr_set_texture_filter(0);
}

// Draws whose rows read words of their own row, left and right of the
// pixel (the rasteriser sees what the draw wrote left of it): a sprite
// smearing its first column, one reading a texel ahead, a 4-bit sprite, a
// scaled one, a flat and a shaded triangle, a perspective one, one under a
// texture window, one whose palette lies on a row it draws, a blended one
// and a bilinear one (`filtered`: bilinear is the rasteriser's picture at
// 1x only); `wide` draws them all with a wide surface current.
void rows_that_read_their_own_row(bool wide, bool filtered) {
    noise_at(0, 0);
    noise_at(64, 0);
    noise_at(0, 64);
    noise_at(64, 64);
    gr_set_draw_area(0, 0, 1023, 511);
    if (wide) {
        gr_wide_configure(426, 53);
        gr_wide_set_target(0);
    }
    const uint16_t page15 = uint16_t(0 | (2 << 7)), page4 = uint16_t(0 | (0 << 7)), page8 = uint16_t(0 | (1 << 7));
    gr_set_color_modulation(128, 128, 128, 1);
    gr_draw_textured_rect(8, 4, 40, 3, 7, 4, 0, 480, page15);  // pixel x reads x - 1
    gr_draw_textured_rect(60, 8, 40, 3, 63, 8, 0, 480, page15);  // pixel x reads x + 3
    gr_draw_textured_rect(20, 12, 48, 4, 72, 12, 0, 100, page4);  // 4-bit: word (x + 52) / 4
    gr_draw_textured_rect_scaled(10, 20, 50, 3, 8, 20, 30, 23, 0, 480, page15);
    gr_draw_textured_triangle(10, 30, 9, 30, 70, 30, 69, 30, 10, 40, 9, 40, 0, 480, page15);
    gr_draw_shaded_textured_triangle(80, 30, 85, 30, 0x4080FF, 120, 32, 125, 32, 0xFF8040, 82, 44, 87, 44, 0x80FF80, 0,
                                     480, page15, 0);
    gr_set_perspective_triangle(1, 0.5f, 2.0f, 1.0f);
    gr_draw_textured_triangle(10, 50, 11, 50, 60, 50, 61, 50, 12, 62, 13, 62, 0, 480, page15);
    gr_set_perspective_triangle(0, 0.f, 0.f, 0.f);
    gr_set_texture_window(3u | (0u << 5) | (1u << 10));
    gr_draw_textured_rect(70, 50, 40, 4, 0, 50, 0, 480, page15);
    gr_set_texture_window(0);
    gr_draw_textured_rect(4, 70, 60, 2, 0, 0, 16, 70, page8);  // its palette is row 70, columns 16-271
    gr_draw_textured_rect(4, 74, 60, 2, 0, 0, 8, 74, page4);  // and row 74, columns 8-23
    gr_set_semi_transparency(1, 1);
    gr_draw_textured_rect(70, 70, 40, 3, 69, 70, 0, 480, page15);
    gr_set_semi_transparency(0, 0);
    if (filtered) {
        gr_set_texture_filter(1);
        gr_draw_textured_rect(70, 80, 40, 3, 71, 80, 0, 480, page15);
        gr_set_texture_filter(0);
    }
    if (wide) {
        gr_wide_disable_target();
        gr_wide_configure(0, 0);
    }
    uint16_t back[128 * 128];
    gr_vram_transfer_out(0, 0, 128, 128, back);
}

// Primitives beyond +-2048: a triangle reaching from x -3000 into VRAM and
// one from beyond 3000, a sprite from x -2500 wider than VRAM, and
// primitives and lines so far out that nothing of them is drawn.
void primitives_beyond_2048() {
    texture_pages();
    noise_at(0, 0);
    gr_set_draw_area(0, 0, 1023, 511);
    gr_set_color_modulation(128, 128, 128, 1);
    const uint16_t page = uint16_t(10 | (2 << 7));
    gr_draw_textured_triangle(-3000, 10, 0, 0, 300, 40, 255, 30, 100, 200, 30, 255, 0, 480, page);
    gr_draw_shaded_textured_triangle(3500, 300, 255, 0, 0xFF0000, 700, 320, 0, 200, 0x00FF00, 900, 500, 128, 255,
                                     0x0000FF, 0, 480, page, 0);
    gr_draw_textured_rect(-2500, 220, 3000, 20, 5, 9, 0, 480, page);
    gr_draw_textured_rect(-5000, 100, 20, 20, 0, 0, 0, 480, page);
    gr_draw_textured_rect_scaled(3000, 100, 30, 20, 0, 0, 60, 40, 0, 480, page);
    gr_draw_textured_triangle(-9000, 0, 0, 0, -8000, 5, 10, 0, -8500, 90, 0, 10, 0, 480, page);
    gr_draw_line(-20000, 5, -19000, 50, 0x7FFF);
    gr_draw_shaded_line(9000, 400, 0x001F, 9600, 450, 0x7C00);
    uint16_t back[64 * 64];
    gr_vram_transfer_out(0, 0, 64, 64, back);
}

struct Case {
    const char* name;
    std::function<void()> calls;
    std::vector<std::string> out_has;
    const char* scale = "1";
    std::vector<std::string> out_lacks = {};
    const char* dither = "0";  // the renderer's dithering mode, the GPU's dither bit on when not 0
};

class GlReplayAb : public ::testing::TestWithParam<Case> {
  protected:
    std::vector<uint16_t> vram = std::vector<uint16_t>(1024 * 512);
    fs::path dir;
    void SetUp() override {
        gr_set_backend(GR_KIND_SOFTWARE);
        gr_init(vram.data());
        dir = fs::temp_directory_path() / ("kv_gl_ab_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST_P(GlReplayAb, BothTablesAgree) {
    const Case& c = GetParam();
    const fs::path cap = dir / (std::string(c.name) + ".grr");
    ASSERT_EQ(gr_record_start(cap.string().c_str()), 1);
    c.calls();
    ASSERT_EQ(gr_record_stop(), 1);
    const ToolRun r = run_tool({"--backend", "opengl", "--ab", "--scale", c.scale, "--dither", c.dither, cap.string()});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_THAT(r.out, testing::HasSubstr("psxmorvek: OpenGL context created ("));
    EXPECT_THAT(r.out, testing::HasSubstr("psxmorvek: A/B GPU copy: 0 words differ from CPU VRAM"));
    EXPECT_THAT(r.out, testing::HasSubstr("psxmorvek: A/B within tolerance"));
    EXPECT_THAT(r.out, testing::HasSubstr("psxmorvek: A/B slots served by software: none\n"));
    for (const std::string& s : c.out_has) EXPECT_THAT(r.out, testing::HasSubstr(s)) << r.out;
    for (const std::string& s : c.out_lacks) EXPECT_THAT(r.out, testing::Not(testing::HasSubstr(s))) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Captures, GlReplayAb,
    ::testing::Values(
        Case{"empty_capture", [] {}, {"on software: 0 records", "A/B end VRAM: 0 words differ"}},
        Case{"state_only",
             state_calls_only,
             {"on software: 513 records", "A/B get_draw_area: 0 of 64 reads differ", "A/B end VRAM: 0 words differ"}},
        Case{"every_kind_of_call",
             every_kind_of_call,
             {"A/B vram_read: 0 of 1 reads differ", "A/B vram_transfer_out: 0 of 1 reads differ",
              "A/B render_display: 0 of 1 reads differ", "A/B get_draw_area: 0 of 1 reads differ",
              "A/B end VRAM: 0 words differ"}},
        Case{"rects_in_every_mode",
             rects_in_every_mode,
             {"vram_transfer_out: 0 of 1 reads differ", "A/B end VRAM: 0 words differ"}},
        Case{"rects_in_every_mode_at_4x",
             rects_in_every_mode,
             {"vram_transfer_out: 0 of 1 reads differ", "A/B end VRAM: 0 words differ"},
             "4"},
        Case{"every_kind_of_call_at_4x",
             every_kind_of_call,
             {"internal scale 4x", "A/B vram_read: 0 of 1 reads differ", "0 beyond)"},
             "4"},
        Case{"sprites_in_every_mode",
             sprites_in_every_mode,
             {"vram_transfer_out: 0 of 1 reads differ", "A/B end VRAM: 0 words differ",
              "A/B batch site 3231: 1 flushes", "A/B batch site 3238: 1 flushes"}},
        Case{"sprites_in_every_mode_at_4x",
             sprites_in_every_mode,
             {"vram_transfer_out: 0 of 1 reads differ", "A/B end VRAM: 0 words differ",
              "A/B batch site 3231: 1 flushes", "A/B batch site 3238: 1 flushes"},
             "4"},
        Case{"textured_triangles_in_every_mode",
             textured_triangles_in_every_mode,
             {"vram_transfer_out: 0 of 1 reads differ", "A/B end VRAM: 0 words differ",
              "A/B batch site 3231: 1 flushes", "A/B textured GPU draws: 777\n"}},
        Case{"textured_triangles_in_every_mode_at_4x",
             textured_triangles_in_every_mode,
             {"vram_transfer_out: 0 of 1 reads differ", "A/B end VRAM: 0 words differ",
              "A/B batch site 3231: 1 flushes"},
             "4"},
        Case{
            "perspective_textured_triangles",
            perspective_textured_triangles,
            {"vram_transfer_out: 0 of 1 reads differ", "A/B end VRAM: 0 words differ", "A/B textured GPU draws: 41\n"}},
        Case{"perspective_textured_triangles_at_4x",
             perspective_textured_triangles,
             {"vram_transfer_out: 0 of 1 reads differ", "A/B end VRAM: 0 words differ"},
             "4"},
        Case{"stacked_blends_in_every_mode",
             stacked_blends_in_every_mode,
             {"vram_transfer_out: 0 of 1 reads differ", "A/B end VRAM: 0 words differ",
              "A/B textured batch site 5098: 48 flushes"}},
        Case{"stacked_blends_in_every_mode_at_4x",
             stacked_blends_in_every_mode,
             {"vram_transfer_out: 0 of 1 reads differ", "A/B end VRAM: 0 words differ",
              "A/B textured batch site 5098: 48 flushes"},
             "4"},
        Case{"textured_kinds_mixed_and_alone",
             textured_kinds_mixed_and_alone,
             {"vram_transfer_out: 0 of 1 reads differ", "A/B end VRAM: 0 words differ"}},
        Case{"textured_kinds_mixed_and_alone_at_4x",
             textured_kinds_mixed_and_alone,
             {"vram_transfer_out: 0 of 1 reads differ", "A/B end VRAM: 0 words differ"},
             "4"},
        Case{"sprites_of_text_share_a_batch",
             sprites_of_text_share_a_batch,
             {"vram_transfer_out: 0 of 1 reads differ", "A/B end VRAM: 0 words differ",
              "A/B textured batch site 5036: 1 flushes", "A/B textured batch site 5034: 1 flushes",
              "A/B textured batch site 5098: 1 flushes", "A/B textured batch site 3270: 1 flushes",
              "A/B textured GPU draws: 311\n"}},
        Case{"filtered_textured_in_every_mode",
             filtered_textured_in_every_mode,
             {"vram_transfer_out: 0 of 2 reads differ", "A/B end VRAM: 0 words differ",
              "A/B filtered GPU draws: 1021\n"}},
        Case{"rows_that_read_their_own_row",
             [] { rows_that_read_their_own_row(false, true); },
             {"vram_transfer_out: 0 of 1 reads differ", "A/B end VRAM: 0 words differ", "A/B textured GPU draws: 12\n",
              "A/B filtered GPU draws: 1\n"}},
        Case{"rows_that_read_their_own_row_at_4x",
             [] { rows_that_read_their_own_row(false, false); },
             {"vram_transfer_out: 0 of 1 reads differ", "A/B end VRAM: 0 words differ", "A/B textured GPU draws: 11\n"},
             "4"},
        Case{"rows_that_read_their_own_row_with_a_wide_surface",
             [] { rows_that_read_their_own_row(true, false); },
             {"vram_transfer_out: 0 of 1 reads differ", "A/B end VRAM: 0 words differ", "A/B textured GPU draws: 11\n"},
             "2"},
        Case{"primitives_beyond_2048",
             primitives_beyond_2048,
             {"vram_transfer_out: 0 of 1 reads differ", "A/B end VRAM: 0 words differ", "A/B textured GPU draws: 3\n"}},
        Case{"primitives_beyond_2048_at_4x",
             primitives_beyond_2048,
             {"vram_transfer_out: 0 of 1 reads differ", "A/B end VRAM: 0 words differ"},
             "4"},
        Case{"triangles_in_every_mode", triangles_in_every_mode, {"A/B end VRAM: 0 words differ"}},
        Case{"triangles_in_every_mode_at_4x", triangles_in_every_mode, {"A/B end VRAM: 0 words differ"}, "4"},
        Case{"gouraud_in_every_mode", gouraud_in_every_mode, {"A/B end VRAM: 0 words differ"}},
        Case{"gouraud_in_every_mode_at_4x", gouraud_in_every_mode, {"A/B end VRAM: 0 words differ"}, "4"},
        // Dithering on: the rebuilt walks keep the rasteriser's undithered
        // colours at native and at output pixels.
        Case{"dithered_gouraud", gouraud_in_every_mode, {"A/B end VRAM: 0 words differ"}, "1", {}, "1"},
        Case{"dithered_gouraud_at_4x_output_pixels",
             gouraud_in_every_mode,
             {"A/B end VRAM: 0 words differ"},
             "4",
             {},
             "2"},
        Case{"dithered_shaded_lines_at_2x", lines_in_every_mode, {"A/B end VRAM: 0 words differ"}, "2", {}, "2"},
        // Textured triangles rebuild the walk too: shaded and modulated, they
        // take no dither either.
        Case{"dithered_textured_triangles",
             textured_triangles_in_every_mode,
             {"A/B end VRAM: 0 words differ", "A/B textured GPU draws: 777\n"},
             "1",
             {},
             "1"},
        Case{"dithered_textured_triangles_at_4x_output_pixels",
             textured_triangles_in_every_mode,
             {"A/B end VRAM: 0 words differ"},
             "4",
             {},
             "2"},
        Case{"lines_in_every_mode",
             lines_in_every_mode,
             {"vram_transfer_out: 0 of 1 reads differ", "A/B end VRAM: 0 words differ",
              "A/B batch site 4768: 10 flushes"}},
        Case{"lines_in_every_mode_at_2x",
             lines_in_every_mode,
             {"vram_transfer_out: 0 of 1 reads differ", "A/B end VRAM: 0 words differ"},
             "2"},
        Case{"copies_in_every_mask_state",
             copies_in_every_mask_state,
             {"vram_transfer_out: 0 of 1 reads differ", "A/B end VRAM: 0 words differ",
              "A/B batch site 5263: 1 flushes"}},
        Case{"copies_in_every_mask_state_at_4x",
             copies_in_every_mask_state,
             {"vram_transfer_out: 0 of 1 reads differ", "A/B end VRAM: 0 words differ"},
             "4"},
        Case{"copies_from_sent_pixels",
             copies_from_sent_pixels,
             {"vram_transfer_out: 0 of 1 reads differ", "A/B end VRAM: 0 words differ",
              "A/B copies from sent pixels: 6\n"}},
        Case{"copies_from_sent_pixels_at_4x",
             copies_from_sent_pixels,
             {"vram_transfer_out: 0 of 1 reads differ", "A/B end VRAM: 0 words differ",
              "A/B copies from sent pixels: 6\n"},
             "4"},
        Case{"copies_that_wrap_or_smear",
             copies_that_wrap_or_smear,
             {"vram_transfer_out: 0 of 1 reads differ", "A/B end VRAM: 0 words differ",
              "A/B batch site 5263: 32 flushes"}},
        Case{"copies_that_wrap_or_smear_at_4x",
             copies_that_wrap_or_smear,
             {"vram_transfer_out: 0 of 1 reads differ", "A/B end VRAM: 0 words differ",
              "A/B batch site 5263: 32 flushes"},
             "4"},
        Case{"sideways_smears",
             sideways_smears,
             {"vram_transfer_out: 0 of 16 reads differ", "A/B end VRAM: 0 words differ",
              "A/B batch site 5263: 16 flushes"}},
        Case{"sideways_smears_at_4x",
             sideways_smears,
             {"vram_transfer_out: 0 of 16 reads differ", "A/B end VRAM: 0 words differ",
              "A/B batch site 5263: 16 flushes"},
             "4"},
        Case{"a_movie_frame_skips_the_gpu_until_15_bit",
             [] { transfer_during_a_movie(0, 0, 480, 240); },
             {"A/B end VRAM: 0 words differ", "A/B batch site 5786: 1 flushes"}},
        Case{"a_movie_frame_skips_the_gpu_until_15_bit_at_4x",
             [] { transfer_during_a_movie(0, 0, 480, 240); },
             {"A/B end VRAM: 0 words differ", "A/B batch site 5786: 1 flushes"},
             "4"},
        Case{"256_by_256_never_skips",
             [] { transfer_during_a_movie(0, 0, 256, 256); },
             {"A/B end VRAM: 0 words differ"},
             "1",
             {"batch site 5786"}},
        Case{"whole_vram_is_queued_in_24_bit",
             [] { transfer_during_a_movie(0, 0, 1024, 512); },
             {"A/B end VRAM: 0 words differ", "A/B batch site 5786: 1 flushes"}},
        Case{"large_transfers_then_checked_draws",
             large_transfers_then_checked_draws,
             {"vram_transfer_out: 0 of 1 reads differ", "A/B end VRAM: 0 words differ"}},
        Case{"large_transfers_then_checked_draws_at_4x",
             large_transfers_then_checked_draws,
             {"vram_transfer_out: 0 of 1 reads differ", "A/B end VRAM: 0 words differ"},
             "4"},
        Case{"a_texture_just_before_a_movie_reaches_the_gpu",
             texture_just_before_a_movie,
             {"vram_transfer_out: 0 of 1 reads differ", "A/B end VRAM: 0 words differ"}},
        Case{"fills_in_four_segments",
             fills_in_four_segments,
             {"vram_transfer_out: 0 of 1 reads differ", "A/B end VRAM: 0 words differ"}},
        Case{"one_key_past_a_full_batch",
             one_key_past_a_full_batch,
             {"A/B batch site 4869: 1 flushes", "A/B batch site 6520: 1 flushes", "0 beyond)"}},
        Case{"tall_triangles_past_the_span_buffer",
             tall_triangles_past_the_span_buffer,
             {"A/B batch site 4869: 1 flushes", "A/B end VRAM: 0 words differ", "0 beyond)"}},
        Case{"tall_triangles_past_the_span_buffer_at_4x",
             tall_triangles_past_the_span_buffer,
             {"A/B batch site 4869: 1 flushes", "A/B end VRAM: 0 words differ"},
             "4"},
        Case{"a_state_change_between_two_triangles",
             a_state_change_between_two_triangles,
             {"A/B batch site 4867: 1 flushes", "A/B batch site 3269: 1 flushes", "0 beyond)"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Twenty frames of the running demo disc, recorded through the debug server,
// replayed on both tables at 1x and 4x: the OpenGL table's VRAM is the
// software table's at every read and at the end.
TEST(GlReplayDemo, RecordedFramesAgreeOnBothTables) {
    const fs::path bin = fs::path(KV_BINARY_DIR) / "app" / "kestravo";
    const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
    const fs::path disc = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
    if (!fs::exists(bin) || !fs::exists(rom) || !fs::exists(disc)) GTEST_SKIP() << "demo not built";
    const fs::path dir = fs::temp_directory_path() / ("kv_gl_demo_ab_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    {
        kvtest::KestravoProcess k;
        k.start({bin.string(), "--headless", "--bios", rom.string(), "--disc", disc.string(), "--memcard-dir",
                 (dir / "cards").string(), "--debug-port", std::to_string(k.port())},
                {"HOME=" + (dir / "home").string(), "PATH=/usr/bin:/bin", "PSX_DEBUG_SERVER=1"}, dir, dir / "run.log");
        ASSERT_TRUE(k.reach_frame(40));
        EXPECT_TRUE(k.ask(std::string(R"({"id":2,"cmd":"gr_record_start","path":"demo.grr"})")).value("ok", false));
        ASSERT_TRUE(k.reach_frame(60));
        EXPECT_TRUE(k.ask(std::string(R"({"id":3,"cmd":"gr_record_stop"})")).value("ok", false));
        k.quit_and_reap("{\"id\":99,\"cmd\":\"quit\"}");
    }
    ASSERT_TRUE(fs::exists(dir / "demo.grr"));
    for (const char* scale : {"1", "4"}) {
        const ToolRun r = run_tool({"--backend", "opengl", "--ab", "--scale", scale, (dir / "demo.grr").string()});
        EXPECT_EQ(r.exit_code, 0) << scale << r.out;
        EXPECT_THAT(r.out, testing::HasSubstr("psxmorvek: A/B end VRAM: 0 words differ")) << scale << r.out;
        EXPECT_THAT(r.out, testing::HasSubstr("psxmorvek: A/B GPU copy: 0 words differ from CPU VRAM")) << r.out;
        EXPECT_THAT(r.out, testing::Not(testing::HasSubstr("beyond the triangle rules\n"))) << r.out;
    }
    fs::remove_all(dir);
}

TEST(GlReplayTool, RefusesWhatItCannotRun) {
    const fs::path junk = fs::temp_directory_path() / ("kv_gl_ab_junk_" + std::to_string(::getpid()));
    { std::ofstream(junk) << "junk"; }
    const struct {
        std::vector<std::string> args;
        int exit_code;
        const char* out_has;
    } cases[] = {{{"--backend", "opengl", "--ab", junk.string()}, 2, "not a PSXGRR1 capture"},
                 {{"--ab", junk.string()}, 2, "usage: gr-replay"},
                 {{"--backend", "vulkan", junk.string()}, 2, "usage: gr-replay"},
                 {{"--backend", "opengl", "--ab", "--scale", "0", junk.string()}, 2, "usage: gr-replay"},
                 {{"--backend", "opengl", "--ab", "--dither", "3", junk.string()}, 2, "usage: gr-replay"},
                 {{"--backend", "opengl", "--dither", "1", junk.string()}, 2, "usage: gr-replay"},
                 {{"--backend", "opengl", "--ab", "/nonexistent/x.grr"}, 2, "cannot open capture"}};
    for (const auto& c : cases) {
        const ToolRun r = run_tool(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
        EXPECT_THAT(r.out, testing::HasSubstr(c.out_has));
    }
    fs::remove(junk);
}

}  // namespace
