// GPU snapshot (360 bytes, little-endian, no header), co-simulation dump and
// render-pass checkpoints.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "gpu/gpu_internal.h"
#include "psx_snapshot.h"
#include "gr_backend.h"
#include "psx_timers.h"
#include "psx_ws_hooks.h"

namespace {

// Turns the GPU registers in g_gpu into a fixed byte block and back. emit lays the fields out and
// parse reads them in the same order, so the two must change together. A load runs parse and then
// fields_valid on a copy, and only a block that passes both reaches g_gpu. A loaded state and a
// restored render pass share that path but differ afterwards: the first resets the draw tags and
// restages VRAM, the second brings back its own saved tags and leaves VRAM alone. The pass hash
// runs over the same bytes, while the text dump lists its fields by hand.
constexpr uint32_t kSnapBytes = 360;

// The sizes add up to 360: 36 head words make 144 bytes, the 16 command words bring it to 208, the
// collection and polyline fields to 244, the two VRAM transfers to 276, and the last five words
// plus 16 row masks to 360. Any field added or widened here moves that total, and kSnapBytes has
// to follow. The VRAM buffers and gpustat_poll_count are not written.
void emit(PsxSnapCursor* w, const GpuState& s) {
    // The seventh word packs three fields: with texture_disable 1, the permission 1 and rect_flip
    // 2 it holds 1 + 2 + 8 = 11. Signed offsets go out as two's complement, so -1 becomes
    // 0xFFFFFFFF.
    const uint32_t head[] = {s.texpage_x,
                             s.texpage_y,
                             s.semi_transparency,
                             s.texpage_colors,
                             s.dither_enabled,
                             s.draw_to_display,
                             s.texture_disable | s.texture_disable_allowed << 1 | s.rect_flip << 2,
                             s.texture_window_value,
                             s.set_mask_bit,
                             s.check_mask_bit,
                             s.interlace_field,
                             s.reverse_flag,
                             s.draw_area_left,
                             s.draw_area_top,
                             s.draw_area_right,
                             s.draw_area_bottom,
                             uint32_t(s.draw_offset_x),
                             uint32_t(s.draw_offset_y),
                             s.hres1,
                             s.hres2,
                             s.vres,
                             s.video_mode,
                             s.display_depth,
                             s.vertical_interlace,
                             s.display_disabled,
                             s.irq1_flag,
                             s.dma_direction,
                             s.lcf,
                             s.display_area_x,
                             s.display_area_y,
                             s.h_display_x1,
                             s.h_display_x2,
                             s.v_display_y1,
                             s.v_display_y2,
                             s.gpuread_latch,
                             s.gp0_state};
    for (uint32_t v : head) pst_w_u32(w, v);
    for (uint32_t v : s.gp0_cmd_buf) pst_w_u32(w, v);
    pst_w_u32(w, s.gp0_words_collected);
    pst_w_u32(w, s.gp0_words_needed);
    pst_w_u32(w, s.gp0_next_source_addr);
    pst_w_u32(w, s.gp0_cmd_source_addr);
    // This 16-bit field puts the next word at byte 226, off a 4-byte boundary, so the block has to
    // be read field by field and cannot be overlaid with a struct.
    pst_w_u16(w, s.polyline_color);
    pst_w_u32(w, uint32_t(s.polyline_prev_x));
    pst_w_u32(w, uint32_t(s.polyline_prev_y));
    pst_w_u16(w, s.polyline_prev_c);
    pst_w_u32(w, s.polyline_semi_trans);
    pst_w_u32(w, s.polyline_has_prev);
    for (uint16_t v :
         {s.vram_write_x, s.vram_write_y, s.vram_write_w, s.vram_write_h, s.vram_write_col, s.vram_write_row})
        pst_w_u16(w, v);
    pst_w_u32(w, s.vram_write_remaining);
    pst_w_u32(w, s.vram_read_active);
    for (uint16_t v : {s.vram_read_x, s.vram_read_y, s.vram_read_w, s.vram_read_h, s.vram_read_col, s.vram_read_row})
        pst_w_u16(w, v);
    pst_w_u32(w, s.d24_upload_x1);
    // Bits 0 to 7 hold the low byte of the hold count, bit 8 the skip flag, and bit 9 is always
    // set to mark this layout for parse. A hold of 3 with skip on gives 0x303.
    pst_w_u32(w, (uint32_t(s.d24_present_hold) & 0xFF) | (s.d24_present_skip ? 0x100u : 0u) | 0x200u);
    pst_w_u32(w, s.d24_prev_disp_h);
    pst_w_u32(w, s.gpuread_data_last);
    pst_w_u32(w, s.d24_streaming);
    // Packs 512 row flags into 16 words, one bit each: row r lands in word r / 32 at bit r % 32,
    // so row 37 is bit 5 of word 1. Any nonzero flag is stored as 1.
    for (int k = 0; k < 16; ++k) {
        uint32_t bits = 0;
        for (int j = 0; j < 32; ++j)
            if (s.d24_rows[32 * k + j]) bits |= 1u << j;
        pst_w_u32(w, bits);
    }
}

// Parses a whole block into `s`; false when it is short.
bool parse(const uint8_t* p, uint32_t size, GpuState& s) {
    // A short block leaves `s` partly overwritten, so callers pass a scratch copy of g_gpu.
    // Members the block does not carry, such as the VRAM pointer, keep the value they had in that
    // copy.
    PsxSnapCursor r = psx_snap_reader(p, size);
    // Same 36 entries in the same order as the head array in emit; swapping two here would load
    // them into each other's place without any read failing.
    uint32_t* head[] = {&s.texpage_x,
                        &s.texpage_y,
                        &s.semi_transparency,
                        &s.texpage_colors,
                        &s.dither_enabled,
                        &s.draw_to_display,
                        &s.texture_disable,
                        &s.texture_window_value,
                        &s.set_mask_bit,
                        &s.check_mask_bit,
                        &s.interlace_field,
                        &s.reverse_flag,
                        &s.draw_area_left,
                        &s.draw_area_top,
                        &s.draw_area_right,
                        &s.draw_area_bottom,
                        reinterpret_cast<uint32_t*>(&s.draw_offset_x),
                        reinterpret_cast<uint32_t*>(&s.draw_offset_y),
                        &s.hres1,
                        &s.hres2,
                        &s.vres,
                        &s.video_mode,
                        &s.display_depth,
                        &s.vertical_interlace,
                        &s.display_disabled,
                        &s.irq1_flag,
                        &s.dma_direction,
                        &s.lcf,
                        &s.display_area_x,
                        &s.display_area_y,
                        &s.h_display_x1,
                        &s.h_display_x2,
                        &s.v_display_y1,
                        &s.v_display_y2,
                        &s.gpuread_latch,
                        &s.gp0_state};
    for (uint32_t* f : head)
        if (!pst_r_u32(&r, f)) return false;
    // Bit 1 of the texture-disable word carries the GP1(09) permission, bits
    // 2 and 3 the rectangle flips.
    if (s.texture_disable > 15) return false;
    // The upper bits are taken out before the word is cut down to bit 0, or the flips and the
    // permission would be lost. A stored 11 gives flips 2, permission 1, disable 1.
    s.rect_flip = s.texture_disable >> 2;
    s.texture_disable_allowed = (s.texture_disable >> 1) & 1;
    s.texture_disable &= 1;
    for (uint32_t& v : s.gp0_cmd_buf)
        if (!pst_r_u32(&r, &v)) return false;
    uint32_t px, py, present, streaming;
    if (!pst_r_u32(&r, &s.gp0_words_collected) || !pst_r_u32(&r, &s.gp0_words_needed) ||
        !pst_r_u32(&r, &s.gp0_next_source_addr) || !pst_r_u32(&r, &s.gp0_cmd_source_addr) ||
        !pst_r_u16(&r, &s.polyline_color) || !pst_r_u32(&r, &px) || !pst_r_u32(&r, &py) ||
        !pst_r_u16(&r, &s.polyline_prev_c) || !pst_r_u32(&r, &s.polyline_semi_trans) ||
        !pst_r_u32(&r, &s.polyline_has_prev))
        return false;
    // Read as unsigned words and converted back, so a stored 0xFFFFFFFF returns as -1.
    s.polyline_prev_x = int32_t(px);
    s.polyline_prev_y = int32_t(py);
    for (uint16_t* f :
         {&s.vram_write_x, &s.vram_write_y, &s.vram_write_w, &s.vram_write_h, &s.vram_write_col, &s.vram_write_row})
        if (!pst_r_u16(&r, f)) return false;
    if (!pst_r_u32(&r, &s.vram_write_remaining) || !pst_r_u32(&r, &s.vram_read_active)) return false;
    for (uint16_t* f :
         {&s.vram_read_x, &s.vram_read_y, &s.vram_read_w, &s.vram_read_h, &s.vram_read_col, &s.vram_read_row})
        if (!pst_r_u16(&r, f)) return false;
    if (!pst_r_u32(&r, &s.d24_upload_x1) || !pst_r_u32(&r, &present) || !pst_r_u32(&r, &s.d24_prev_disp_h) ||
        !pst_r_u32(&r, &s.gpuread_data_last) || !pst_r_u32(&r, &streaming))
        return false;
    // Without the 0x200 marker the word has no separate skip bit, and any nonzero value in the low
    // nine bits turns skip on: 0x001 loads as hold 1, skip 1, whereas 0x201 loads as hold 1, skip
    // 0.
    if (present & 0x200) {
        s.d24_present_skip = (present >> 8) & 1;
    } else {
        s.d24_present_skip = (present & 0x1FF) ? 1 : 0;
    }
    s.d24_present_hold = static_cast<int32_t>(present & 0xFF);
    s.d24_streaming = streaming ? 1 : 0;
    for (int k = 0; k < 16; ++k) {
        uint32_t bits;
        if (!pst_r_u32(&r, &bits)) return false;
        for (int j = 0; j < 32; ++j) s.d24_rows[32 * k + j] = (bits >> j) & 1;
    }
    return true;
}

// Every field that indexes a buffer, sizes a copy or selects a state must be
// one the GPU itself can hold.
bool fields_valid(const GpuState& s) {
    // An upper bound is enough for unsigned fields. The signed drawing offsets and polyline
    // positions are tested at both ends instead.
    auto in = [](uint32_t v, uint32_t hi) { return v <= hi; };
    if (!in(s.texpage_x, 15) || !in(s.texpage_y, 1) || !in(s.semi_transparency, 3) || !in(s.texpage_colors, 3))
        return false;
    // Flags that must be exactly 0 or 1. texture_disable qualifies only because parse has already
    // reduced it to bit 0. The permission, the flips, the present skip and the streaming flag are
    // not listed, since parse can only produce values in range for them.
    for (uint32_t f :
         {s.dither_enabled, s.draw_to_display, s.texture_disable, s.set_mask_bit, s.check_mask_bit, s.interlace_field,
          s.reverse_flag, s.hres2, s.vres, s.video_mode, s.display_depth, s.vertical_interlace, s.display_disabled,
          s.irq1_flag, s.lcf, s.polyline_semi_trans, s.vram_read_active})
        if (f > 1) return false;
    if (!in(s.texture_window_value, 0xFFFFF)) return false;
    if (!in(s.draw_area_left, 1023) || !in(s.draw_area_top, 1023) || !in(s.draw_area_right, 1023) ||
        !in(s.draw_area_bottom, 1023))
        return false;
    if (s.draw_offset_x < -1024 || s.draw_offset_x > 1023 || s.draw_offset_y < -1024 || s.draw_offset_y > 1023)
        return false;
    if (!in(s.hres1, 3) || !in(s.dma_direction, 3) || !in(s.display_area_x, 1023) || !in(s.display_area_y, 511))
        return false;
    if (!in(s.h_display_x1, 0xFFF) || !in(s.h_display_x2, 0xFFF) || !in(s.v_display_y1, 0x3FF) ||
        !in(s.v_display_y2, 0x3FF))
        return false;
    if (!in(s.gp0_state, 4) || !in(s.polyline_has_prev, 3)) return false;
    // A polyline vertex is an 11-bit position plus the drawing offset; the next
    // segment is measured from it.
    if (s.polyline_prev_x < -2048 || s.polyline_prev_x > 2046 || s.polyline_prev_y < -2048 || s.polyline_prev_y > 2046)
        return false;
    // Twelve words fit in the 16-entry gp0_cmd_buf, and the collected count may reach the needed
    // count but not pass it.
    if (s.gp0_words_needed > 12 || s.gp0_words_collected > s.gp0_words_needed) return false;
    // State 1 with nothing collected is refused: a command being gathered has at least its first
    // word.
    if (s.gp0_state == 1 && s.gp0_words_collected == 0) return false;
    // Origin and size are bounded separately, not their sum. A rectangle at x 1000 with width 100
    // is accepted, so code using it cannot assume that x + w stays within 1024.
    if (!in(s.vram_write_x, 1023) || !in(s.vram_write_y, 511) || !in(s.vram_write_w, 1024) || !in(s.vram_write_h, 512))
        return false;
    // The size and cursor of an upload matter only while one is running. In other states leftover
    // values, even a zero size, are accepted.
    if (s.gp0_state == 2) {
        if (s.vram_write_w == 0 || s.vram_write_h == 0 || s.vram_write_col >= s.vram_write_w ||
            s.vram_write_row >= s.vram_write_h)
            return false;
        // Each word carries two 16-bit pixels and an odd count is rounded up: a 3 by 3 upload has
        // 9 pixels, so at most (9 + 1) / 2 = 5 words may remain.
        if (s.vram_write_remaining > (uint32_t(s.vram_write_w) * s.vram_write_h + 1) / 2) return false;
    }
    if (!in(s.vram_read_x, 1023) || !in(s.vram_read_y, 511) || !in(s.vram_read_w, 1024) || !in(s.vram_read_h, 512))
        return false;
    // The same cursor rule for reads, but keyed on vram_read_active, as a read has its own flag
    // and is not one of the tests on gp0_state.
    if (s.vram_read_active && (s.vram_read_w == 0 || s.vram_read_h == 0 || s.vram_read_col >= s.vram_read_w ||
                               s.vram_read_row >= s.vram_read_h))
        return false;
    if (!in(s.d24_upload_x1, 1024)) return false;
    return true;
}

// The registers saved around a frame pass.
struct PassSnapshot {
    // Larger than the 360-byte block; gpu_pass_checkpoint_save refuses a block that would not fit.
    uint8_t regs[512] = {};
    // Zero means no checkpoint is held, which makes a restore do nothing.
    uint32_t regs_len = 0;
    // Kept beside the block because emit does not write the poll count.
    uint32_t poll_count = 0;
};
PassSnapshot s_pass;

}  // namespace

uint32_t gpu_snapshot_bytes() {
    // Runs emit against a counting cursor, so the size comes from the same code that writes the
    // block.
    PsxSnapCursor w = psx_snap_counter();
    emit(&w, g_gpu);
    return w.count;
}

int gpu_snapshot_write(void* buf) {
    // The function takes no buffer size: the caller must supply at least gpu_snapshot_bytes()
    // bytes. The cursor is limited to that count, and a write that fails yields 0.
    if (!buf) return 0;
    const uint32_t n = gpu_snapshot_bytes();
    PsxSnapCursor w = psx_snap_writer(static_cast<uint8_t*>(buf), n);
    emit(&w, g_gpu);
    return w.failed ? 0 : 1;
}

int gpu_snapshot_validate(const void* buf, uint32_t size) {
    if (!buf || size != kSnapBytes) return 0;
    // Works on a copy, so a block can be tested in advance without touching the running GPU.
    GpuState next = g_gpu;
    if (!parse(static_cast<const uint8_t*>(buf), size, next)) return 0;
    return fields_valid(next) ? 1 : 0;
}

namespace {

// The registers back, and the renderer told; VRAM is the caller's.
bool apply_snapshot(const void* buf, uint32_t size) {
    // Checked against the counted size, so only a block of exactly the length emit produces gets
    // through.
    if (!buf || size != gpu_snapshot_bytes()) return false;
    GpuState next = g_gpu;
    if (!parse(static_cast<const uint8_t*>(buf), size, next) || !fields_valid(next)) return false;
    // The poll count is no part of the block. The live value is carried across the assignment, and
    // a pass restore then replaces it with its own saved count.
    const uint32_t poll = g_gpu.gpustat_poll_count;
    g_gpu = next;
    g_gpu.gpustat_poll_count = poll;
    // The values derived from registers are refreshed once g_gpu holds the new ones. The dot clock
    // and display range calls are passed no values, so they have to come after the assignment.
    psx_video_timing_set_pal(g_gpu.video_mode != 0);
    gpu_note_dot_clock();
    gpu_note_display_range();
    gr_set_draw_area(g_gpu.draw_area_left, g_gpu.draw_area_top, g_gpu.draw_area_right, g_gpu.draw_area_bottom);
    gr_set_dither(static_cast<int>(g_gpu.dither_enabled));
    // Tells the renderer whether the restored state is in the middle of a CPU-to-VRAM upload
    // (state 2), together with its rectangle.
    gr_vram_upload_set_open(g_gpu.gp0_state == 2, g_gpu.vram_write_x, g_gpu.vram_write_y, g_gpu.vram_write_w,
                            g_gpu.vram_write_h);
    return true;
}

}  // namespace

// A loaded state brings its own VRAM: the renderer's copies are staged again.
int gpu_snapshot_read(const void* buf, uint32_t size) {
    // On failure nothing has changed and the draw tags stay too. On success the caller's VRAM
    // should already be in place, because it is staged below.
    if (!apply_snapshot(buf, size)) return 0;
    g_psx_ws_draw.tags_reset();
    g_psx_ws_draw.frame_records_reset();
    gr_restage_vram();
    gr_display_mode_changed();  // the loaded display depth, as a GP1(08) tells it
    return 1;
}

uint32_t gpu_cosim_snapshot_bytes() { return gpu_snapshot_bytes(); }
int gpu_cosim_snapshot_write(void* buf) { return gpu_snapshot_write(buf); }

void gpu_cosim_dump(char* buf, size_t size) {
    if (!buf || size < 1) return;
    buf[0] = 0;
    size_t at = 0;
    bool full = false;
    // Appends one name and value pair. `at` stays below `size` throughout, so `size - at` cannot
    // reach zero or wrap. Once `full` is set, later calls do nothing, which keeps a short field
    // from slipping in after a longer one was cut.
    auto put = [&](const char* fmt, auto a, auto b) {
        if (full) return;
        int n = std::snprintf(buf + at, size - at, fmt, a, b);
        // A formatting error empties the whole text instead of leaving a partial one.
        if (n < 0) {
            buf[0] = 0;
            full = true;
            return;
        }
        // snprintf returns the length it wanted, so a result equal to the space left already means
        // the text was cut. What did fit stays in the buffer, terminated.
        if (size_t(n) >= size - at) {
            full = true;
            return;
        }
        at += size_t(n);
    };
    const GpuState& s = g_gpu;
    // The names are part of the output. Here texture_disable is the bare flag, not the packed word
    // of the block, and the flips, the permission, gpuread_data_last and the d24 fields are not
    // dumped.
    const struct {
        const char* name;
        uint32_t v;
    } head[] = {{"texpage_x", s.texpage_x},
                {"texpage_y", s.texpage_y},
                {"semi_transparency", s.semi_transparency},
                {"texpage_colors", s.texpage_colors},
                {"dither_enabled", s.dither_enabled},
                {"draw_to_display", s.draw_to_display},
                {"texture_disable", s.texture_disable},
                {"texture_window_value", s.texture_window_value},
                {"set_mask_bit", s.set_mask_bit},
                {"check_mask_bit", s.check_mask_bit},
                {"interlace_field", s.interlace_field},
                {"reverse_flag", s.reverse_flag},
                {"draw_area_left", s.draw_area_left},
                {"draw_area_top", s.draw_area_top},
                {"draw_area_right", s.draw_area_right},
                {"draw_area_bottom", s.draw_area_bottom},
                {"draw_offset_x", uint32_t(s.draw_offset_x)},
                {"draw_offset_y", uint32_t(s.draw_offset_y)},
                {"hres1", s.hres1},
                {"hres2", s.hres2},
                {"vres", s.vres},
                {"video_mode", s.video_mode},
                {"display_depth", s.display_depth},
                {"vertical_interlace", s.vertical_interlace},
                {"display_disabled", s.display_disabled},
                {"irq1_flag", s.irq1_flag},
                {"dma_direction", s.dma_direction},
                {"lcf", s.lcf},
                {"display_area_x", s.display_area_x},
                {"display_area_y", s.display_area_y},
                {"h_display_x1", s.h_display_x1},
                {"h_display_x2", s.h_display_x2},
                {"v_display_y1", s.v_display_y1},
                {"v_display_y2", s.v_display_y2},
                {"gpuread_latch", s.gpuread_latch},
                {"gp0_state", s.gp0_state}};
    // Values are hexadecimal without padding, so 10 prints as "a". Signed fields were converted to
    // 32 bits first, so -1 prints as ffffffff and not as sixteen digits.
    for (const auto& f : head) put(" %s %llx", f.name, static_cast<unsigned long long>(f.v));
    for (int i = 0; i < 16; ++i) put(" gp0_cmd_buf%d %08x", i, static_cast<unsigned>(s.gp0_cmd_buf[i]));
    const struct {
        const char* name;
        uint32_t v;
    } tail[] = {{"gp0_words_collected", s.gp0_words_collected},
                {"gp0_words_needed", s.gp0_words_needed},
                {"gp0_next_source_addr", s.gp0_next_source_addr},
                {"gp0_cmd_source_addr", s.gp0_cmd_source_addr},
                {"polyline_color", s.polyline_color},
                {"polyline_prev_x", uint32_t(s.polyline_prev_x)},
                {"polyline_prev_y", uint32_t(s.polyline_prev_y)},
                {"polyline_prev_c", s.polyline_prev_c},
                {"polyline_semi_trans", s.polyline_semi_trans},
                {"polyline_has_prev", s.polyline_has_prev},
                {"vram_write_x", s.vram_write_x},
                {"vram_write_y", s.vram_write_y},
                {"vram_write_w", s.vram_write_w},
                {"vram_write_h", s.vram_write_h},
                {"vram_write_col", s.vram_write_col},
                {"vram_write_row", s.vram_write_row},
                {"vram_write_remaining", s.vram_write_remaining},
                {"vram_read_active", s.vram_read_active},
                {"vram_read_x", s.vram_read_x},
                {"vram_read_y", s.vram_read_y},
                {"vram_read_w", s.vram_read_w},
                {"vram_read_h", s.vram_read_h},
                {"vram_read_col", s.vram_read_col},
                {"vram_read_row", s.vram_read_row}};
    for (const auto& f : tail) put(" %s %llx", f.name, static_cast<unsigned long long>(f.v));
    // Needs room for both the newline and the terminator. A text that was cut therefore ends
    // without a newline.
    if (!full && at + 1 < size) {
        buf[at++] = '\n';
        buf[at] = 0;
    }
}

int gpu_pass_checkpoint_save() {
    const uint32_t n = gpu_snapshot_bytes();
    if (n > sizeof s_pass.regs) return 0;
    if (!gpu_snapshot_write(s_pass.regs) || !g_psx_ws_draw.tags_checkpoint_save()) return 0;
    g_psx_ws_draw.frame_records_checkpoint_save();
    // A nonzero length is what arms the restore, so it is set only after the registers and tags
    // were saved.
    s_pass.regs_len = n;
    s_pass.poll_count = g_gpu.gpustat_poll_count;
    return 1;
}

void gpu_pass_checkpoint_restore() {
    if (!s_pass.regs_len) return;
    // VRAM is not staged again: the renderer's pass has put both copies back
    // (staging would replace the scaled surface with the 1x picture).
    apply_snapshot(s_pass.regs, s_pass.regs_len);
    // Saved tags and frame records come back here, where gpu_snapshot_read would reset them.
    g_psx_ws_draw.tags_checkpoint_restore();
    g_psx_ws_draw.frame_records_checkpoint_restore();
    // apply_snapshot kept the live count, so polls made during the pass are dropped here by hand.
    g_gpu.gpustat_poll_count = s_pass.poll_count;
    // Of these settings apply_snapshot passes on only the draw area and dither; the texture
    // window, drawing offset and mask bits reach the renderer from here.
    gr_set_texture_window(g_gpu.texture_window_value);
    gr_set_draw_area(g_gpu.draw_area_left, g_gpu.draw_area_top, g_gpu.draw_area_right, g_gpu.draw_area_bottom);
    gr_set_draw_offset(g_gpu.draw_offset_x, g_gpu.draw_offset_y);
    gr_set_mask_bits(static_cast<int>(g_gpu.set_mask_bit), static_cast<int>(g_gpu.check_mask_bit));
    gr_set_dither(static_cast<int>(g_gpu.dither_enabled));
    // The checkpoint is used up: a second restore without a new save returns at once.
    s_pass.regs_len = 0;
}

uint64_t gpu_pass_state_hash() {
    uint8_t buf[512];
    const uint32_t n = gpu_snapshot_bytes();
    // 0 is returned when the block could not be produced, so callers should not read it as a
    // matching state.
    if (n > sizeof buf || !gpu_snapshot_write(buf)) return 0;
    uint64_t h = 0xCBF29CE484222325ull;
    // FNV-1a over the block: xor first, then multiply, so the position of a byte counts as well as
    // its value.
    for (uint32_t i = 0; i < n; ++i) h = (h ^ buf[i]) * 0x100000001B3ull;
    // The poll count is mixed in as one last step, since the block lacks it; two states that
    // differ only in polls hash differently.
    return (h ^ g_gpu.gpustat_poll_count) * 0x100000001B3ull;
}
