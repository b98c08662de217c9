// GP1 control port, GPUSTAT and GPUREAD.
#include <cstdlib>
#include <cstring>

#include "gpu/gpu_internal.h"
#include "gr_backend.h"
#include "psx_clock.h"
#include "psx_event_ring.h"
#include "psx_host_options.h"
#include "psx_irq.h"
#include "psx_timers.h"
#include "psx_gpu_timeline.h"
#include "psx_ws_hooks.h"

namespace {

// Turns words written to GP1 into fields of g_gpu, packs those fields back into the status word,
// and hands out VRAM pixels or a latched answer on a data read. gpu_write_gp1 is the way in;
// gpu_read_gpustat and gpu_read_gpuread are the ways out, and both change state as they read.
// gpu_gpustat_steady_cycles repeats the timing of status bit 31, so the two have to change
// together.
const char kUnknownGp1[] = "GPU GP1 unknown command 0x%02X (word 0x%08X)";
int s_poll_fire = -1;  // PSX_POLLHACK_VBLANK, -1 until read

// Keeps up to four distinct display x positions, oldest first. One already held returns early
// without moving, and a fifth pushes out the oldest: 0, 320, 640, 512 followed by 256 becomes 320,
// 640, 512, 256.
void note_display_base(uint32_t x) {
    for (uint32_t i = 0; i < g_gpu.ws_fb_n; ++i)
        if (g_gpu.ws_fb_base[i] == x) return;
    if (g_gpu.ws_fb_n < 4) {
        g_gpu.ws_fb_base[g_gpu.ws_fb_n++] = x;
        return;
    }
    std::memmove(g_gpu.ws_fb_base, g_gpu.ws_fb_base + 1, 3 * sizeof(uint32_t));
    g_gpu.ws_fb_base[3] = x;
}

// One pixel of a VRAM-to-CPU transfer. After the last pixel the position
// stays put, so a trailing read gives the pixel to its right.
uint16_t read_pixel_advance() {
    GpuState& s = g_gpu;
    // Both coordinates wrap inside VRAM: start x 1020 with column 6 reads x 2 of the same row.
    const uint16_t p =
        gr_vram_read((s.vram_read_x + s.vram_read_col) & 0x3FF, (s.vram_read_y + s.vram_read_row) & 0x1FF);
    if (!s.vram_read_active) return p;
    if (++s.vram_read_col == s.vram_read_w) {
        if (s.vram_read_row + 1 == s.vram_read_h) {
            // The column is left equal to the width, so in a 3 by 1 transfer the high half of the
            // second word comes from start x + 3.
            s.vram_read_active = 0;
        } else {
            s.vram_read_row++;
            s.vram_read_col = 0;
        }
    }
    return p;
}

}  // namespace

int gpu_display_is_depth24() { return static_cast<int>(g_gpu.display_depth & 1); }

// Rebuilds GP1(05) to GP1(08) from the stored fields, in the bit layout gpu_write_gp1 decodes, so
// writing the four words back gives the same display fields.
void gpu_display_mode_words(uint32_t out[4]) {
    const GpuState& s = g_gpu;
    out[0] = 0x05000000u | s.display_area_y << 10 | s.display_area_x;
    out[1] = 0x06000000u | s.h_display_x2 << 12 | s.h_display_x1;
    out[2] = 0x07000000u | s.v_display_y2 << 10 | s.v_display_y1;
    out[3] = 0x08000000u | s.hres1 | s.vres << 2 | s.video_mode << 3 | (s.display_depth & 1) << 4 |
             s.vertical_interlace << 5 | s.hres2 << 6 | s.reverse_flag << 7;
}

void gpu_write_gp1(uint32_t word) {
    GpuState& s = g_gpu;
    // The top two bits of the command byte are dropped, so 0x45 acts as 0x05.
    const uint32_t cmd = (word >> 24) & 0x3F;
    const uint32_t p = word & 0xFFFFFF;
    switch (cmd) {
        case 0x00:
            // A reset drops a half-sent upload as the buffer reset does.
            if (s.gp0_state == 2) gr_vram_upload_set_open(0);
            gpu_reset_state(0);
            break;
        case 0x01:
            // Has to run before gp0_state is cleared, since state 2 is what tells that an upload
            // is open.
            if (s.gp0_state == 2) gr_vram_upload_set_open(0);
            s.gp0_state = 0;
            s.gp0_words_collected = s.gp0_words_needed = 0;
            s.vram_write_remaining = 0;
            break;
        case 0x02: s.irq1_flag = 0; break;
        case 0x03:
            // Fires only on the change from on to off; a repeated "off" does not call the hook
            // again.
            if ((p & 1) && !s.display_disabled) g_psx_ws_draw.display_switched_off(s.ws_fb_base, s.ws_fb_n);
            s.display_disabled = p & 1;
            break;
        case 0x04: s.dma_direction = p & 3; break;
        case 0x05:
            s.display_area_x = p & 0x3FF;
            s.display_area_y = (p >> 10) & 0x1FF;
            note_display_base(s.display_area_x);
            gpu_timeline_note(GPU_TL_DISP_START, p & 0x7FFFF, s.display_area_y);
            break;
        case 0x06:
            s.h_display_x1 = p & 0xFFF;
            s.h_display_x2 = (p >> 12) & 0xFFF;
            gpu_note_display_range();
            break;
        case 0x07: {
            const uint32_t y1 = p & 0x3FF, y2 = (p >> 10) & 0x3FF;
            const bool d24 = s.display_depth & 1;
            if (y1 < y2) {
                const uint32_t height = y2 - y1;
                // In 24-bit mode a new height restarts the upload tracking and arms the hold. A
                // stored height of 0 means none was seen yet, so the first range does not trigger
                // it. Going from 240 lines to 224 does; repeating 240 does not.
                if (d24 && s.d24_prev_disp_h && s.d24_prev_disp_h != height) {
                    s.d24_upload_x1 = 0;
                    s.d24_present_hold = 3;
                }
                s.d24_prev_disp_h = height;
            } else if (d24 && s.d24_prev_disp_h) {
                s.d24_upload_x1 = 0;
                s.d24_present_hold = 3;
            }
            s.v_display_y1 = y1;
            s.v_display_y2 = y2;
            break;
        }
        case 0x08: {
            s.hres1 = p & 3;
            s.vres = (p >> 2) & 1;
            s.video_mode = (p >> 3) & 1;
            psx_video_timing_set_pal(s.video_mode != 0);
            const uint32_t depth = (p >> 4) & 1;
            // Compared before the new depth is stored; rewriting the same depth keeps the upload
            // tracking.
            if (depth != s.display_depth) {
                s.d24_upload_x1 = 0;
                std::memset(s.d24_rows, 0, sizeof s.d24_rows);
                s.d24_streaming = 0;
            }
            s.display_depth = depth;
            s.vertical_interlace = (p >> 5) & 1;
            if (!s.vertical_interlace) s.interlace_field = 0;
            s.hres2 = (p >> 6) & 1;
            // Reads hres1 and hres2 from g_gpu, so both must be stored by now.
            gpu_note_dot_clock();
            s.reverse_flag = (p >> 7) & 1;
            gr_display_mode_changed();
            break;
        }
        case 0x09: s.texture_disable_allowed = p & 1; break;
        default:
            if (cmd >= 0x10 && cmd <= 0x1F) {
                // Bits above the answer keep what the last data word held, whether that was pixels
                // or an earlier answer.
                const uint32_t last = s.gpuread_data_last;
                uint32_t v;
                switch (p & 0xF) {
                    case 2: v = (last & 0xFFF00000u) | (s.texture_window_value & 0xFFFFF); break;
                    case 3: v = (last & 0xFFF00000u) | s.draw_area_top << 10 | s.draw_area_left; break;
                    case 4: v = (last & 0xFFF00000u) | s.draw_area_bottom << 10 | s.draw_area_right; break;
                    case 5:
                        // Two 11-bit fields, so 22 bits are replaced here instead of 20. Offsets x
                        // -1 and y 2 give 0x7FF | 0x1000 = 0x17FF.
                        v = (last & 0xFFC00000u) | (uint32_t(s.draw_offset_x) & 0x7FF) |
                            ((uint32_t(s.draw_offset_y) << 11) & 0x3FF800);
                        break;
                    case 7: v = 2; break;
                    case 8: v = 0; break;
                    // Any other index leaves the latch as it was.
                    default: return;
                }
                s.gpuread_latch = s.gpuread_data_last = v;
                break;
            }
            gpu_guest_fault(2, cmd, word, kUnknownGp1);
            break;
    }
}

uint32_t gpu_read_gpustat() {
    GpuState& s = g_gpu;
    // The counter restarts at 1000 whether or not the option is on; only the interrupt depends on
    // it.
    if (++s.gpustat_poll_count >= 1000) {
        s.gpustat_poll_count = 0;
        if (s_poll_fire < 0) {
            const char* v = psx_host_option("PSX_POLLHACK_VBLANK");
            s_poll_fire = (v && v[0] == '1') ? 1 : 0;
        }
        if (s_poll_fire) {
            s.lcf ^= 1;
            psx_irq_raise(PSX_IRQ_VBLANK, 0);
            gpu_diag_pollhack_raise();
            event_ring_record_aux(10, 16, -1);
        }
    }
    // Fields are shifted in unmasked, so a stored value wider than its field would spill into its
    // neighbours. Bit 13 reads 1 when interlace is off.
    uint32_t v = s.texpage_x | s.texpage_y << 4 | s.semi_transparency << 5 | s.texpage_colors << 7 |
                 s.dither_enabled << 9 | s.draw_to_display << 10 | s.set_mask_bit << 11 | s.check_mask_bit << 12 |
                 (s.vertical_interlace ? s.interlace_field : 1u) << 13 | s.reverse_flag << 14 |
                 s.texture_disable << 15 | s.hres2 << 16 | s.hres1 << 17 | s.vres << 19 | s.video_mode << 20 |
                 s.display_depth << 21 | s.vertical_interlace << 22 | s.display_disabled << 23 | s.irq1_flag << 24;
    if (s.dma_direction != 0) v |= 1u << 25;
    v |= 1u << 26;
    v |= (s.vram_read_active & 1) << 27;
    v |= 1u << 28;
    v |= (s.dma_direction & 3) << 29;
    uint32_t bit31 = s.lcf & 1;
    if (s.vres && s.vertical_interlace) {
        const uint64_t lines = s.video_mode ? 314 : 263;
        const uint64_t y1 = s.v_display_y1 < lines ? s.v_display_y1 : lines;
        const uint64_t y2 = s.v_display_y2 < lines ? s.v_display_y2 : lines;
        // Lines outside the display range. Range 16 to 256 of 263 lines leaves 23; an empty range
        // makes the whole frame blank.
        const uint64_t blank = y1 < y2 ? lines - (y2 - y1) : lines;
        const uint64_t since = gpu_cycles_since_vblank();
        const uint64_t frame = g_psx_vblank_cycles ? g_psx_vblank_cycles : (s.video_mode ? 677376 : 564480);
        // Cross-multiplied to avoid rounding. With 23 blank lines of 263 and a 564480-cycle frame,
        // bit 31 stays 0 until cycle 49366.
        if (!(since * lines >= frame * blank)) bit31 = 0;
    }
    return v | bit31 << 31;
}

// Cycles until time alone raises bit 31, or UINT64_MAX when no such rise lies ahead in this frame.
// GP1 writes, transfers and the next vertical blank can still change the word sooner.
uint64_t gpu_gpustat_steady_cycles() {
    const GpuState& s = g_gpu;
    if (s_poll_fire < 0) {
        const char* v = psx_host_option("PSX_POLLHACK_VBLANK");
        s_poll_fire = (v && v[0] == '1') ? 1 : 0;
    }
    // The poll hack raises the vertical blank from a read.
    if (s_poll_fire) return 0;
    if (!(s.vres && s.vertical_interlace)) return UINT64_MAX;
    // Bit 31 rises where the frame's blank lines have passed (as above).
    const uint64_t lines = s.video_mode ? 314 : 263;
    const uint64_t y1 = s.v_display_y1 < lines ? s.v_display_y1 : lines;
    const uint64_t y2 = s.v_display_y2 < lines ? s.v_display_y2 : lines;
    const uint64_t blank = y1 < y2 ? lines - (y2 - y1) : lines;
    const uint64_t since = gpu_cycles_since_vblank();
    const uint64_t frame = g_psx_vblank_cycles ? g_psx_vblank_cycles : (s.video_mode ? 677376 : 564480);
    // Rounded up to the first whole cycle that passes the test in gpu_read_gpustat.
    const uint64_t rise = (frame * blank + lines - 1) / lines;
    return since < rise ? rise - since : UINT64_MAX;
}

void gpu_gpustat_reads_skipped(uint64_t count) {
    GpuState& s = g_gpu;
    // Wraps as real reads would, 990 plus 25 giving 15, but raises no interrupt.
    s.gpustat_poll_count = (uint32_t)((s.gpustat_poll_count + count) % 1000u);
}

uint32_t gpu_read_gpuread() {
    GpuState& s = g_gpu;
    // Transfer words never reach the latch, so once a transfer ends reads return the last GP1(10)
    // answer.
    if (!s.vram_read_active) return s.gpuread_latch;
    // Two separate statements fix the order: the first pixel goes in the low half.
    const uint32_t lo = read_pixel_advance();
    const uint32_t hi = read_pixel_advance();
    const uint32_t word = lo | hi << 16;
    s.gpuread_data_last = word;
    gpu_diag_c0_word(word, !s.vram_read_active);
    return word;
}
