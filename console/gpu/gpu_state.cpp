// GPU state record, power-on and GP1(00) reset, guest-fault policy.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/gpu_internal.h"
#include "gpu_vram_dirty.h"
#include "gr_backend.h"
#include "psx_debug.h"
#include "psx_host_options.h"
#include "psx_io.h"
#include "psx_mdec.h"
#include "psx_timers.h"
#include "psx_ws_hooks.h"

// Holds the one GPU state record and brings it to its power-on and reset values. gpu_init runs a
// full reset, then applies the stored video standard and attaches the port table through which the
// I/O side reaches the GPU. The VRAM buffers are allocated on first need and kept across resets.
// Guest faults follow a separate policy that either halts or logs each case once.
GpuState g_gpu;

namespace {

// The guest-fault policy; not part of the console's state, so a GP1(00)
// reset leaves it alone.
struct GpuFaultPolicy {
    int fail_fast = -1;  // -1 until PSX_GPU_FAIL_FAST was read
    // One flag per fault kind and opcode byte; set once the fault has been printed.
    uint8_t fault_logged[3][256] = {};
};
GpuFaultPolicy s_fault;

// The video standard the console powers on in (0 NTSC, 1 PAL): start-up
// sets it from the disc's region; a GP1(00) reset still selects NTSC.
uint32_t s_power_on_video_mode = 0;

// Testing vram alone is enough, because both buffers are allocated together or the process aborts.
// Each holds 1024 * 512 zeroed 16-bit pixels, 1 MiB.
void ensure_buffers() {
    if (!g_gpu.vram) {
        g_gpu.vram = static_cast<uint16_t*>(std::calloc(1024 * 512, sizeof(uint16_t)));
        g_gpu.vram_write_pixels = static_cast<uint16_t*>(std::calloc(1024 * 512, sizeof(uint16_t)));
        if (!g_gpu.vram || !g_gpu.vram_write_pixels) {
            std::fprintf(stderr, "psxmorvek: GPU: cannot allocate VRAM\n");
            std::abort();
        }
    }
}

int list_begin() {
    g_psx_ws_draw.native_list_begin();
    return g_psx_ws_draw.ui_collecting();
}
void list_header(uint32_t node, uint32_t header) { g_psx_ws_draw.validate_linked_list_header(node, header); }
void list_node(uint32_t node, uint32_t header, const uint32_t* words) {
    g_psx_ws_draw.native_list_node(node, header, words);
}
void list_end() { g_psx_ws_draw.native_list_end(); }
void list_walk_ahead(uint32_t start) { g_psx_ws_draw.prepass_linked_list(start); }

// gpu_init hands out the address of this table, so it needs static lifetime. Designated
// initializers must follow the member order of PsxGpuDevice.
const PsxGpuDevice k_gpu_ports = {
    .read_gpustat = gpu_read_gpustat,
    .read_gpuread = gpu_read_gpuread,
    .set_gp0_source = gpu_set_gp0_source,
    .write_gp0 = gpu_write_gp0,
    .write_gp1 = gpu_write_gp1,
    .submit_gp0_node = gpu_submit_gp0_node,
    .set_gp0_linked_list_node = gpu_set_gp0_linked_list_node,
    .vblank_tick = gpu_vblank_tick,
    .list_begin = list_begin,
    .list_node = list_node,
    .list_end = list_end,
    .list_walk_ahead = list_walk_ahead,
    .list_header = list_header,
};

}  // namespace

// A value set here is no longer negative, so gpu_fail_fast will not consult the host option
// afterwards.
void gpu_set_fail_fast(int on) { s_fault.fail_fast = on ? 1 : 0; }

int gpu_fail_fast() {
    if (s_fault.fail_fast < 0) {
        const char* v = psx_host_option("PSX_GPU_FAIL_FAST");
        // Only the first character counts: "1" or "yes" turns it on; "0", "01", an empty or an
        // absent value leaves it off.
        s_fault.fail_fast = (v && *v && *v != '0') ? 1 : 0;
    }
    return s_fault.fail_fast;
}

void gpu_guest_fault(int kind, uint32_t opcode, uint32_t word, const char* fmt) {
    char msg[96];
    // `fmt` must take two unsigned arguments, the opcode byte and then the word. Text beyond 95
    // characters is cut.
    std::snprintf(msg, sizeof msg, fmt, static_cast<unsigned>(opcode & 0xFF), static_cast<unsigned>(word));
    if (gpu_fail_fast()) psx_fatal_halt(msg);
    // The word is not part of the key, so a second fault of the same kind and opcode stays silent
    // even with a different word.
    uint8_t& logged = s_fault.fault_logged[kind % 3][opcode & 0xFF];
    if (!logged) {
        logged = 1;
        std::fprintf(stderr, "psxmorvek: %s (ignored; logged once)\n", msg);
    }
}

void gpu_reset_state(int clear_vram) {
    ensure_buffers();
    // With clear_vram zero the picture survives, and only registers and draw records are reset.
    if (clear_vram) {
        std::memset(g_gpu.vram, 0, 1024 * 512 * sizeof(uint16_t));
        gpu_vram_dirty_mark_all();
    }
    gr_init(g_gpu.vram);

    GpuState& s = g_gpu;
    s.gp0_state = 0;
    s.gp0_words_collected = s.gp0_words_needed = 0;
    std::memset(s.gp0_cmd_buf, 0, sizeof s.gp0_cmd_buf);
    s.gp0_cmd_source_addr = s.gp0_next_source_addr = GPU_NO_SOURCE;
    g_psx_ws_draw.tags_reset();
    g_psx_ws_draw.frame_records_reset();
    g_psx_ws_draw.ui_reset();

    s.polyline_color = s.polyline_prev_c = 0;
    s.polyline_prev_x = s.polyline_prev_y = 0;
    s.polyline_semi_trans = s.polyline_has_prev = 0;
    s.vram_write_x = s.vram_write_y = s.vram_write_w = s.vram_write_h = s.vram_write_col = s.vram_write_row = 0;
    s.vram_write_remaining = 0;
    s.vram_read_active = 0;
    s.vram_read_x = s.vram_read_y = s.vram_read_w = s.vram_read_h = s.vram_read_col = s.vram_read_row = 0;

    s.texpage_x = s.texpage_y = s.semi_transparency = s.texpage_colors = s.dither_enabled = 0;
    gr_set_dither(0);

    s.draw_to_display = s.set_mask_bit = s.check_mask_bit = s.interlace_field = s.reverse_flag = 0;
    s.texture_disable = 0;  // the GP1(09) permission survives a GP1(00) reset
    s.rect_flip = 0;
    s.draw_area_left = s.draw_area_top = s.draw_area_right = s.draw_area_bottom = 0;
    s.draw_offset_x = s.draw_offset_y = 0;
    s.texture_window_value = 0;
    s.hres2 = s.hres1 = s.vres = s.video_mode = 0;
    gpu_note_dot_clock();
    psx_video_timing_set_pal(false);

    s.display_depth = 0;
    s.vertical_interlace = 0;
    s.display_disabled = 1;
    s.irq1_flag = 0;
    s.dma_direction = 0;
    s.lcf = 0;
    s.display_area_x = s.display_area_y = 0;
    // Default display window: 0xC00 - 0x200 = 2560 horizontal units, and 0x100 - 0x10 = 240 lines
    // below.
    s.h_display_x1 = 0x200;
    s.h_display_x2 = 0xC00;
    gpu_note_display_range();
    s.v_display_y1 = 0x10;
    s.v_display_y2 = 0x100;
    s.gpuread_latch = s.gpuread_data_last = 0;
    s.gpustat_poll_count = 0;

    s.d24_upload_x1 = 0;
    s.d24_present_hold = 0;
    s.d24_present_skip = 0;
    s.d24_prev_disp_h = 0;
    s.d24_streaming = 0;
    std::memset(s.d24_rows, 0, sizeof s.d24_rows);

    gr_display_mode_changed();
}

void gpu_init() {
    // Cleared here because gpu_reset_state leaves this permission alone.
    g_gpu.texture_disable_allowed = 0;
    gpu_reset_state(1);
    // Has to follow the reset, which puts video_mode back to NTSC.
    g_gpu.video_mode = s_power_on_video_mode;
    psx_video_timing_set_pal(s_power_on_video_mode != 0);
    psx_io_attach_gpu(&k_gpu_ports);
}

// Sets both the stored and the live standard, so a call before gpu_init still takes effect when
// gpu_init applies the stored one.
void gpu_set_power_on_video_mode(int pal) {
    s_power_on_video_mode = pal ? 1 : 0;
    g_gpu.video_mode = s_power_on_video_mode;
    psx_video_timing_set_pal(pal != 0);
}

uint16_t* gpu_get_vram() {
    // Allocates on demand, so the pointer is valid even before gpu_init.
    ensure_buffers();
    return g_gpu.vram;
}
uint16_t* gpu_get_vram_ptr() { return gpu_get_vram(); }
uint32_t gpu_get_vram_bytes() { return 1024 * 512 * 2; }
int gpu_vram_upload_in_progress() { return g_gpu.gp0_state == 2 ? 1 : 0; }
