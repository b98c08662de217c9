// The GPU state record and the helpers its sources share.
//
// Rules of the GPU:
// - The front (renderer_front.cpp) draws through the backend table of the
//   renderer chosen; a renderer other than the software rasteriser reaches the
//   front only by registering (`gr_register_renderer`, gr_backend.h). The
//   front names no renderer.
// - Texture replacement: the GPU owns the `gpu_hd_textures_*` entry points
//   (hd_textures.cpp) and forwards them to the table the texture session
//   attaches; without one, nothing is replaced or dumped.
// - Widescreen: the executors note draws through `g_psx_ws_draw`
//   (psx_ws_hooks.h, gpu_ws_hooks.cpp holds the answers with widescreen off).
// - A device's figures for the debug server come from here
//   (`gpu_get_vblank_figures`); GPU events go to the GPU timeline.
#pragma once

#include <cstdint>

#include "psx_bus_hooks.h"
#include "psx_gpu.h"
#include "psx_timers.h"

struct GpuState {
    // Drawing environment.
    uint32_t texpage_x, texpage_y, semi_transparency, texpage_colors;
    uint32_t dither_enabled, draw_to_display, texture_disable, texture_window_value;
    uint32_t texture_disable_allowed;  // GP1(09): E1 bit 11 may set GPUSTAT bit 15
    uint32_t rect_flip;  // E1 bits 12 and 13: rectangles read their texels right to left, bottom to top
    uint32_t set_mask_bit, check_mask_bit, interlace_field, reverse_flag;
    uint32_t draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
    int32_t draw_offset_x, draw_offset_y;
    // Display configuration.
    uint32_t hres1, hres2, vres, video_mode, display_depth, vertical_interlace, display_disabled;
    uint32_t irq1_flag, dma_direction, lcf;
    uint32_t display_area_x, display_area_y;
    uint32_t h_display_x1, h_display_x2, v_display_y1, v_display_y2;
    uint32_t gpuread_latch, gpuread_data_last;
    // GP0 assembler.
    uint32_t gp0_state;
    uint32_t gp0_cmd_buf[16];
    uint32_t gp0_words_collected, gp0_words_needed;
    uint32_t gp0_cmd_source_addr, gp0_next_source_addr;
    uint16_t polyline_color;
    int32_t polyline_prev_x, polyline_prev_y;
    uint16_t polyline_prev_c;
    uint32_t polyline_semi_trans, polyline_has_prev;
    // Image transfers.
    uint16_t vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
    uint32_t vram_write_remaining;
    uint32_t vram_read_active;
    uint16_t vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;
    // 24-bit display upload tracking.
    uint32_t d24_upload_x1;
    int32_t d24_present_hold;
    uint32_t d24_present_skip;
    uint32_t d24_prev_disp_h;
    uint32_t d24_streaming;
    uint8_t d24_rows[512];
    // Status port poll counter (lives for one frame).
    uint32_t gpustat_poll_count;

    // Kept across resets from here on.
    uint16_t* vram;  // 1024 x 512, allocated once
    uint16_t* vram_write_pixels;  // staging for a finished upload
    // Statistics.
    uint64_t gp0_write_count, gp0_draw_count, gp0_fill_count, gp0_copy_count, gp0_env_count, gp0_nop_count;
    uint32_t gp0_opcode_count[256];
    uint16_t gp0_ot_rank;
    // Display-start bases the widescreen engine reads.
    uint32_t ws_fb_base[4];
    uint32_t ws_fb_n;
    // Perspective texture correction: the switch and its five counters.
    int texture_correction_enabled;
    uint64_t texcorr[5];
};

// The GPU's one state record: the command and transfer paths reach it
// directly on every word.
extern GpuState g_gpu;

constexpr uint32_t GPU_NO_SOURCE = 0xFFFFFFFFu;

// Shared helpers.
inline uint16_t gpu_colour15(uint32_t c) {
    return static_cast<uint16_t>(((c & 0xFF) >> 3) | (((c >> 8) & 0xFF) >> 3) << 5 | (((c >> 16) & 0xFF) >> 3) << 10);
}
inline int32_t gpu_sext11(uint32_t v) { return static_cast<int32_t>((v & 0x7FF) << 21) >> 21; }
// Set for the executing command when its X take the word's full low 16 bits
// (a world-role packet in native wide).
extern int g_gpu_full_x;
// Vertex word: X bits 0-10, Y bits 16-26, each signed 11-bit.
inline void parse_vertex(uint32_t word, int* x, int* y) {
    *x = g_gpu_full_x ? int32_t(int16_t(word & 0xFFFF)) : gpu_sext11(word);
    *y = gpu_sext11(word >> 16);
}

// Guest input the console survives: logs once per (kind, opcode), halts only
// with fail-fast on. `fmt` takes the opcode and the word.
void gpu_guest_fault(int kind, uint32_t opcode, uint32_t word, const char* fmt);

void gp0_execute_command();
void gp0_dispatch_command(uint32_t opcode);
void gp0_commit_cpu_to_vram();
void gp0_arm_cpu_to_vram();
void gp0_arm_vram_to_cpu();
void gp0_exec_mono_quad();
void gp0_exec_textured_quad();
void gp0_exec_textured_rect();
void gpu_store_polygon_page(uint32_t attr);
void setup_textured_draw(uint32_t colour24, uint32_t semi, uint32_t raw);
void prepare_precise_triangle(int i0, int i1, int i2, const int* xs, const int* ys);
void prepare_texture_triangle(int i0, int i1, int i2);
// Size rule: triangle (a, 1, b) of the vertex arrays spans more than 1023
// across or 511 down.
int gpu_triangle_rejected(const int* xs, const int* ys, int a, int b);
// Native-wide projection correction (gpu_projective.cpp): the executing
// textured polygon drawn by the OpenGL renderer from its vertices' full
// projections (1 when it drew: nothing else applies); and whether an
// oversize triangle (vertices 1, a, b) is kept because its precise corners
// confirm its integer ones.
int native_wide_projective_draw();
int gpu_oversize_triangle_confirmed(const int* xs, const int* ys, int a, int b);
int draw_area_out_bbox(const int* xs, const int* ys, int n);
int draw_area_out_rect(int x, int y, int w, int h);
// The drawing area's x range, widened over the bands when the frame is
// drawn wide; answers the right edge.
int draw_area_host_x_bounds(int* l, int* r);
// Native-wide placement (VRAM coordinates, nothing unless the frame is drawn
// wide): a full-screen backdrop quad stretched over the bands, anything else
// the HUD shift; a rectangle's shift.
void gpu_nw_place(int* xs, const int* ys, int n);
int gpu_nw_rect_shift(int x, int w);
// Automatic UI placement (command coordinates, nothing without a UI
// pre-pass item for the executing command): polygon vertices, a rectangle
// (size code 0 variable, else a fixed-size sprite), and a textured
// rectangle drawn at its placed size from its whole texture (tw x th).
void gpu_ui_place(int* xs, int* ys, int n);
void gpu_ui_place_rect(int size_code, int* x, int* y, int* w, int* h);
void gpu_draw_textured_rect_placed(int x, int y, int w, int h, int tw, int th, uint32_t uv, uint16_t page);

// Timer 0 counts dots at the horizontal resolution's clock.
inline void gpu_note_dot_clock() {
    static const uint8_t kDivisor[4] = {10, 8, 5, 4};  // 256, 320, 512, 640
    timers_set_dot_clock_divisor(g_gpu.hres2 ? 7u : kDivisor[g_gpu.hres1 & 3]);  // 368
}

// Timer 0's sync modes follow the horizontal blank outside the display range.
inline void gpu_note_display_range() { timers_set_display_range(g_gpu.h_display_x1, g_gpu.h_display_x2); }

// Variable rectangle size word: the GPU keeps 10 bits of width and 9 of height,
// so 1024 wide (or 512 high) is an empty rectangle.
inline void gpu_rect_size(uint32_t word, int* w, int* h) {
    *w = static_cast<int>(word & 0x3FF);
    *h = static_cast<int>((word >> 16) & 0x1FF);
}

// Diagnostics hooks (gpu_diag.cpp).
void gpu_diag_a0_begin(uint16_t x, uint16_t y, uint16_t w, uint16_t h);
void gpu_diag_a0_word(uint32_t word);
void gpu_diag_a0_end();
void gpu_diag_c0_begin(uint16_t x, uint16_t y, uint16_t w, uint16_t h);
void gpu_diag_c0_word(uint32_t word, int ended);
void gpu_diag_shaded_quad(const int* xs, const int* ys, const uint32_t* cs);
void gpu_diag_draw_offset(int32_t y);
void gpu_diag_frame_end();  // at each vertical blank
void gpu_diag_pollhack_raise();
