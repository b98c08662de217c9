// The GPU: GP0 drawing commands, GP1 control, the status and read ports,
// vertical blank and display output. VRAM is 1024 x 512 16-bit pixels,
// row-major; all drawing reaches it through the renderer front (gr_*).
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Bring-up and reset --------------------------------------------------
void gpu_init();
void gpu_reset_state(int clear_vram);
// The standard the console powers on in (1 PAL, 0 NTSC), at once and for
// every later gpu_init; start-up sets it from the disc's region.
void gpu_set_power_on_video_mode(int pal);

// ---- Ports ------------------------------------------------------------------
void gpu_write_gp0(uint32_t word);
void gpu_write_gp0_body(uint32_t word);
void gpu_submit_gp0_node(uint32_t node_addr, uint32_t count, const uint32_t* words);
void gpu_set_gp0_source(uint32_t addr);
// Stepped linked-list walk: a node of `count` words begins at node_addr (its
// words then arrive one by one through gpu_write_gp0).
void gpu_set_gp0_linked_list_node(uint32_t node_addr, uint32_t count);
void gpu_write_gp1(uint32_t word);
uint32_t gpu_read_gpustat();
// Poll skip: the system cycles past the GPU's present state (up to its next
// event at most) in which a GPUSTAT read answers what one now would and
// changes nothing but the read count; 0 when a read may do more (the poll
// hack), UINT64_MAX when nothing but an event changes it.
uint64_t gpu_gpustat_steady_cycles();
// `count` GPUSTAT reads made as skipped: the read count moves on.
void gpu_gpustat_reads_skipped(uint64_t count);
uint32_t gpu_read_gpuread();
int gpu_display_is_depth24();
// The GP1 0x05-0x08 words that set the current display mode again.
void gpu_display_mode_words(uint32_t out[4]);

// Texture-bank packets: shaded textured triangles a plug-in built in its
// packet arenas, whose spare colour bytes name a texture bank the renderer
// draws them from. Installed only while an arena exists (null: none), so
// the triangle path pays one pointer test otherwise.
struct GpuTexturePacketOps {
    // The packet's bank (low 16 bits; bit 16 when the bank keeps the
    // title's palette), 0 when it is not such a packet.
    uint32_t (*bank)(uint32_t address, const uint32_t* packet, uint32_t words);
    // 1 with the precise corners (before the drawing offset) and perspective
    // weights of the record after the packet.
    int (*precision)(uint32_t address, float weights[3], float positions[6]);
};
void gpu_set_texture_packet_ops(const GpuTexturePacketOps* ops);

// Number of 32-bit words of a GP0 command by opcode: -1 polyline, 0 undefined.
int gp0_command_word_count(uint32_t opcode);
int gpu_gp0_command_word_count(uint32_t opcode);

// Guest input the hardware survives (undefined GP0/GP1 opcodes, GP0 0x1F) is
// logged once per opcode and skipped. With fail-fast on (PSX_GPU_FAIL_FAST,
// or this setter) it halts the emulation instead.
void gpu_set_fail_fast(int on);
int gpu_fail_fast();

// ---- VRAM -------------------------------------------------------------------
uint16_t* gpu_get_vram();
uint16_t* gpu_get_vram_ptr();
uint32_t gpu_get_vram_bytes();
// 1 while a CPU-to-VRAM transfer is taking its pixels.
int gpu_vram_upload_in_progress();

// ---- Snapshot (360 bytes, VRAM not included) --------------------------------
uint32_t gpu_snapshot_bytes();
int gpu_snapshot_write(void* buf);
// Refuses (0, nothing changed) a block of the wrong size or with any field
// out of the range the GPU itself can hold.
int gpu_snapshot_validate(const void* buf, uint32_t size);
int gpu_snapshot_read(const void* buf, uint32_t size);

// ---- Co-simulation and render-pass checkpoints ------------------------------
uint32_t gpu_cosim_snapshot_bytes();
int gpu_cosim_snapshot_write(void* buf);
void gpu_cosim_dump(char* buf, size_t size);
int gpu_pass_checkpoint_save();
void gpu_pass_checkpoint_restore();
uint64_t gpu_pass_state_hash();

// ---- Vertical blank and display --------------------------------------------
struct GpuDisplayInfo {
    int32_t display_x;
    int32_t display_y;
    int32_t width;
    int32_t height;
    int32_t frame_height;
    int32_t top_lines;
    int32_t skip_lines;
    int32_t screen_offset_y;
    int32_t depth24;
    int32_t disabled;
};

// The host's per-frame work, attached by start-up (a complete table, or null
// to detach); the GPU calls it at each vertical blank.
struct GpuVblankOps {
    void (*present)();
};
bool gpu_attach_vblank(const GpuVblankOps* ops);

// During a netplay match the per-frame work does not run inside the device
// service that raised the vertical blank: it is owed to the next interrupt
// check, where the guest stands on an instruction boundary with a known
// resume PC, and gpu_vblank_flush_present runs it there unless a handler
// runs, a memory-card transfer holds presentation or the guest is on one of
// the title's hold PCs (psx_irq_netplay_hold_pc).
int gpu_vblank_arm_deferred_present();  // the owed count before
// Drops an owed present and releases the flush guard (state loads, pause
// and menu loops, presentation resets).
void gpu_vblank_clear_deferred_present();
int gpu_vblank_present_pending();
// A flush the per-frame work left by a jump (a load resuming the guest).
void gpu_vblank_release_present_flush_guard();
void gpu_vblank_flush_present();
struct GpuDeferredPresentStats {
    uint64_t armed;  // vertical blanks whose present was owed
    uint64_t flushed;  // owed presents run by an interrupt check
    uint64_t held_card;  // flushes put off by a memory-card transfer
    uint64_t held_pc;  // flushes put off at a hold PC
    uint64_t dropped;  // owed presents cleared or taken without a host
};
void gpu_vblank_deferred_stats(GpuDeferredPresentStats* out);

// Told each completed CPU-to-VRAM upload's rectangle, after the renderer has
// it: text translation attaches it while it holds VRAM patches (psx_attach.h;
// null detaches), so an upload costs one load when none are loaded.
struct GpuUploadNoteOps {
    void (*uploaded)(int x, int y, int w, int h);
};
bool gpu_attach_upload_note(const GpuUploadNoteOps* ops);
void gpu_vblank_tick();
// Guest cycles since the last vertical blank, as the root counters count them.
uint32_t gpu_cycles_since_vblank();

void gpu_get_display_info(GpuDisplayInfo* info);
// The drawing environment the widescreen pre-pass starts a list from: the
// drawing area's left and right, the offset's x, and the display-start
// origins the GPU has seen (at most 4).
struct GpuDrawState {
    int32_t area_left, area_right, offset_x;
    uint32_t fb_base[4], fb_n;
};
void gpu_get_draw_state(GpuDrawState* out);
void gpu_display_pixel_rgb(const GpuDisplayInfo* info, int x, int y, uint8_t* r, uint8_t* g, uint8_t* b);
uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, int x, int y);
// One display row as gpu_display_pixel_argb gives it, pixel by pixel (x from 0).
void gpu_display_row_argb(const GpuDisplayInfo* info, int y, uint32_t* out, int count);
void gpu_display_pixel_rgb_in(const uint16_t* vram, const GpuDisplayInfo* info, int x, int y, uint8_t* r, uint8_t* g,
                              uint8_t* b);
void gpu_set_screen_kind(int kind);
void gpu_depth24_present_row(const GpuDisplayInfo* info, int row, uint32_t* out, int count);
int gpu_depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* out, int out_width, int blank_right);
int gpu_depth24_rgb_limit(int x, int n);
void gpu_depth24_upload_span_reset();
int gpu_depth24_present_hold_tick();
void gpu_depth24_on_savestate_loaded();

// ---- Present tags -------------------------------------------------------------
// For the drawing command being dispatched: hide it from the OpenGL copy, or
// move it there by this many pixels (the software copy draws it as sent).
// Both 0 outside a dispatch.
extern int32_t gpu_present_hidden, gpu_present_dx;

// ---- Diagnostics for the debug server ---------------------------------------
void gpu_get_crtc_debug(uint32_t* h_x1, uint32_t* h_x2, uint32_t* v_y1, uint32_t* v_y2, uint32_t* hres1,
                        uint32_t* hres2);
void gpu_get_draw_area(int32_t rec[6]);
void gpu_get_drawing_environment(int32_t rec[8]);
uint64_t gpu_get_gp0_count();
void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy);
uint32_t gpu_get_opcode_count(uint32_t op);
uint16_t gpu_vram_peek(uint32_t x, uint32_t y);
// Vertical-blank figures: blanks the status-poll shortcut raised
// (PSX_POLLHACK_VBLANK), and the smallest and largest drawing-offset Y and the
// number of drawing-offset commands of the last complete frame.
struct GpuVblankFigures {
    uint64_t pollhack_raises;
    int32_t doff_min, doff_max;
    uint32_t doff_count;
};
void gpu_get_vblank_figures(GpuVblankFigures* out);

uint64_t gpu_get_c0_total();
uint32_t gpu_get_c0_count();
int gpu_get_c0_history(uint32_t i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h, uint32_t* func, uint32_t* sp,
                       uint32_t* r17, uint32_t* word0, uint32_t* word1, uint32_t* words);
uint32_t gpu_get_c0_frame(uint32_t i);
uint32_t gpu_get_a0_count();
int gpu_get_a0_history(uint32_t i, uint16_t* x, uint16_t* y, uint16_t* w, uint16_t* h, uint32_t* word0, uint32_t* word1,
                       uint32_t* words);
int gpu_get_a0_extra(uint32_t i, uint32_t* func, uint32_t* sp, uint32_t* ra, uint32_t* r17, uint32_t stack[10]);
int gpu_get_a0_src(uint32_t i, uint32_t* r18, uint32_t* a0, uint32_t* a1, uint32_t* frame);

struct GpuShadedQuadCapture {
    int32_t x[4];
    int32_t y[4];
    uint32_t c[4];
};
void gpu_arm_shaded_quad_capture();
uint32_t gpu_get_shaded_quad_capture(const GpuShadedQuadCapture** buf);

void gpu_texture_correction_set(int on);
int gpu_texture_correction_enabled();
uint64_t gpu_texture_correction_hits();
void gpu_texture_correction_stats(uint64_t* c0, uint64_t* c1, uint64_t* c2, uint64_t* c3, uint64_t* c4);
void gpu_pgxp_rederive_enable();
// Precise vertices and depths are gathered for a renderer that depth-tests them.
void gpu_precise_depth_set(int on);
