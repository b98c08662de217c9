// GP0 intake: command assembly, polylines, CPU-to-VRAM image data and the
// DMA linked-list node path.
#include <cstring>

#include "gpu/gpu_internal.h"
#include "gpu_vram_dirty.h"
#include "gr_backend.h"
#include "psx_attach.h"
#include "psx_gpu.h"
#include "psx_interp.h"
#include "psx_mdec.h"
#include "psx_mod_memory.h"
#include "psx_ws_hooks.h"
#include "sw_renderer.h"

namespace {

const char kUnknownGp0[] = "GPU GP0 unknown command 0x%02X (word 0x%08X)";

// Length of a command in words, the command word included: -1 marks a polyline, which runs until
// its terminator, and 0 an unknown opcode. Polygons follow from their layout: 0x2C is 1 + 4 * 2 =
// 9, and 0x3C is 4 * 3 = 12 because the first colour shares word 0. Ranges are tested in ascending
// order, so a new one must go in its place.
int8_t build_count(uint32_t op) {
    if (op == 0x02) return 3;
    if (op < 0x20) return 1;
    if (op < 0x24) return 4;
    if (op < 0x28) return 7;
    if (op < 0x2C) return 5;
    if (op < 0x30) return 9;
    if (op < 0x34) return 6;
    if (op < 0x38) return 9;
    if (op < 0x3C) return 8;
    if (op < 0x40) return 12;
    if (op < 0x48) return 3;
    if (op < 0x50) return -1;
    if (op < 0x58) return 4;
    if (op < 0x60) return -1;
    if (op < 0x64) return 3;
    if (op < 0x68) return 4;
    if (op < 0x80) return (op & 4) ? 3 : 2;
    if (op < 0xA0) return 4;
    // For 0xA0-0xBF this covers the header only; the image words after it are counted by
    // vram_write_remaining.
    if (op < 0xE0) return 3;
    if (op < 0xF0 || op == 0xFF) return 1;
    return 0;
}

struct CountTable {
    int8_t n[256];
    CountTable() {
        for (uint32_t i = 0; i < 256; ++i) n[i] = build_count(i);
    }
};
const CountTable k_counts;

// Writes straight into the VRAM array, wrapping at both edges: a rectangle at x 1020 puts its
// column 6 at x 2. With mask checking on, a pixel whose bit 15 is already set is left as it is.
inline void write_image_pixel(uint16_t value) {
    GpuState& s = g_gpu;
    const int x = (s.vram_write_x + s.vram_write_col) & 0x3FF;
    const int y = (s.vram_write_y + s.vram_write_row) & 0x1FF;
    if (!(s.check_mask_bit && (gr_vram_read(x, y) & 0x8000))) {
        g_gpu.vram[y * 1024 + x] = static_cast<uint16_t>(value | (s.set_mask_bit ? 0x8000 : 0));
        gpu_vram_dirty_mark_row(y);
    }
}

// Advances to the next pixel; true when the rectangle is complete.
inline bool advance_image() {
    GpuState& s = g_gpu;
    if (++s.vram_write_col >= s.vram_write_w) {
        s.vram_write_col = 0;
        if (++s.vram_write_row >= s.vram_write_h) return true;
    }
    return false;
}

// Each word carries two pixels, the low half first. With an odd pixel count the last word's upper
// half is padding: a 3x1 image ends on the first pixel of its second word and commits there,
// before the padding could be written.
void image_word(uint32_t word) {
    gpu_diag_a0_word(word);
    write_image_pixel(static_cast<uint16_t>(word));
    if (advance_image()) {
        gp0_commit_cpu_to_vram();
        return;
    }
    write_image_pixel(static_cast<uint16_t>(word >> 16));
    bool done = advance_image();
    if (g_gpu.vram_write_remaining) g_gpu.vram_write_remaining--;
    if (done || g_gpu.vram_write_remaining == 0) gp0_commit_cpu_to_vram();
}

void polyline_mono(uint32_t word) {
    GpuState& s = g_gpu;
    // The terminator counts only once two vertices have been read; until then a matching word is
    // taken as a vertex. Only the top four bits of each half are compared, so 0x55555555 matches.
    if (s.polyline_has_prev >= 2 && (word & 0xF000F000u) == 0x50005000u) {
        s.gp0_state = 0;
        return;
    }
    int x, y;
    parse_vertex(word, &x, &y);
    x += s.draw_offset_x;
    y += s.draw_offset_y;
    if (s.polyline_has_prev == 0) {
        s.polyline_has_prev = 1;
    } else {
        int dx = x - s.polyline_prev_x, dy = y - s.polyline_prev_y;
        // An overlong segment is skipped, but its end still becomes the start of the next one.
        if (dx <= 1023 && dx >= -1023 && dy <= 511 && dy >= -511)
            gr_draw_line(s.polyline_prev_x, s.polyline_prev_y, x, y, s.polyline_color);
        s.polyline_has_prev = 2;
    }
    s.polyline_prev_x = x;
    s.polyline_prev_y = y;
}

void polyline_shaded(uint32_t word) {
    GpuState& s = g_gpu;
    // polyline_has_prev steps 0, 1, 2, 3, 2, 3 and so on: 0 and 2 expect a vertex, 1 and 3 a
    // colour. The first colour came with the command word, hence the vertex first. The terminator
    // stands in a colour's place, so it is looked for in step 3 only.
    if (s.polyline_has_prev == 1 || s.polyline_has_prev == 3) {
        if (s.polyline_has_prev == 3 && (word & 0xF000F000u) == 0x50005000u) {
            s.gp0_state = 0;
            return;
        }
        s.polyline_color = gpu_colour15(word);
        s.polyline_has_prev = 2;
        return;
    }
    int x, y;
    parse_vertex(word, &x, &y);
    x += s.draw_offset_x;
    y += s.draw_offset_y;
    if (s.polyline_has_prev == 0) {
        s.polyline_prev_c = s.polyline_color;
        s.polyline_has_prev = 1;
    } else {
        int dx = x - s.polyline_prev_x, dy = y - s.polyline_prev_y;
        if (dx <= 1023 && dx >= -1023 && dy <= 511 && dy >= -511)
            gr_draw_shaded_line(s.polyline_prev_x, s.polyline_prev_y, s.polyline_prev_c, x, y, s.polyline_color);
        // Kept even when the segment was skipped, so the next one starts from the right colour.
        s.polyline_prev_c = s.polyline_color;
        s.polyline_has_prev = 3;
    }
    s.polyline_prev_x = x;
    s.polyline_prev_y = y;
}

// Guest address attached to a linked-list word (kept inside the mods'
// GPU-DMA arena, else masked into main RAM).
inline uint32_t resolve_node_address(uint32_t addr) { return psx_mod_gpu_dma_resolve_address(addr); }

}  // namespace

int gp0_command_word_count(uint32_t opcode) { return k_counts.n[opcode & 0xFF]; }
int gpu_gp0_command_word_count(uint32_t opcode) { return gp0_command_word_count(opcode); }

void gpu_set_gp0_source(uint32_t addr) { g_gpu.gp0_next_source_addr = addr; }

// A state machine over single words: 0 expects a command, 1 collects its parameters, 2 takes image
// data, 3 and 4 take flat and shaded polylines.
void gpu_write_gp0_body(uint32_t word) {
    GpuState& s = g_gpu;
    g_gpu.gp0_write_count++;
    switch (s.gp0_state) {
        case 0: {
            const uint32_t op = word >> 24;
            const int n = k_counts.n[op];
            if (n == 0) {
                gpu_guest_fault(0, op, word, kUnknownGp0);
                // The state stays 0, so the next word is read as a new command.
                return;
            }
            if (n < 0) {
                s.polyline_has_prev = 0;
                s.polyline_color = s.polyline_prev_c = gpu_colour15(word);
                s.polyline_semi_trans = (word >> 25) & 1;
                gr_set_semi_transparency(static_cast<int>(s.polyline_semi_trans),
                                         static_cast<int>(s.semi_transparency));
                g_gpu.gp0_draw_count++;
                g_gpu.gp0_opcode_count[op]++;
                // Bit 28 is the opcode's shading bit: 0x48 goes to state 3, 0x58 to state 4.
                s.gp0_state = (word & (1u << 28)) ? 4 : 3;
                return;
            }
            s.gp0_cmd_buf[0] = word;
            // Latched at the first word, because the next source address may move on while
            // parameters arrive.
            s.gp0_cmd_source_addr = s.gp0_next_source_addr;
            if (n == 1) {
                s.gp0_words_collected = s.gp0_words_needed = 1;
                gp0_execute_command();
            } else {
                s.gp0_state = 1;
                s.gp0_words_collected = 1;
                s.gp0_words_needed = static_cast<uint32_t>(n);
            }
            return;
        }
        case 1:
            if (s.gp0_words_collected < 16) s.gp0_cmd_buf[s.gp0_words_collected] = word;
            if (++s.gp0_words_collected >= s.gp0_words_needed) {
                // Must come before the execution: a CPU-to-VRAM command sets state 2 there, and a
                // later reset would make its image data be read as commands.
                s.gp0_state = 0;
                gp0_execute_command();
            }
            return;
        case 2: image_word(word); return;
        case 3: polyline_mono(word); return;
        case 4: polyline_shaded(word); return;
        default: s.gp0_state = 0; return;
    }
}

// The execution-phase marker reads 4 (GPU work) while a port call runs.
void gpu_write_gp0(uint32_t word) {
    // The old phase is restored rather than cleared, so nested calls leave the caller's marker
    // intact.
    const int32_t prev = g_dirty_ram.exec_phase;
    g_dirty_ram.exec_phase = 4;
    gpu_write_gp0_body(word);
    g_dirty_ram.exec_phase = prev;
}

void gpu_set_gp0_linked_list_node(uint32_t node_addr, uint32_t count) {
    g_psx_ws_draw.validate_linked_list_node(node_addr, count);
    if (count == 0) g_gpu.gp0_ot_rank = static_cast<uint16_t>(g_gpu.gp0_ot_rank + 1);
}

// Feeds one node's words, copying whole commands in one go where it can. The result must match the
// word-by-word path, so the state, counters and source addresses are kept the same way.
void gpu_submit_gp0_node(uint32_t node_addr, uint32_t count, const uint32_t* words) {
    GpuState& s = g_gpu;
    if (count == 0) {
        g_gpu.gp0_ot_rank = static_cast<uint16_t>(g_gpu.gp0_ot_rank + 1);
        return;
    }
    const int32_t prev = g_dirty_ram.exec_phase;
    g_dirty_ram.exec_phase = 4;
    uint32_t i = 0;
    while (i < count) {
        // The packet starts after the 4-byte node header, so word i lies at node_addr + 4 + 4 * i.
        const uint32_t addr = resolve_node_address(node_addr + 4 + 4 * i);
        const uint32_t word = words[i];
        const int n = k_counts.n[word >> 24];
        // Goes word by word while a transfer, polyline or partial command is pending, for
        // polylines and unknown opcodes, and for a command that runs past the end of the node and
        // is finished by a later one.
        if (s.gp0_state != 0 || n <= 0 || static_cast<uint32_t>(n) > count - i) {
            s.gp0_next_source_addr = addr;
            gpu_write_gp0_body(word);
            ++i;
            continue;
        }
        std::memcpy(s.gp0_cmd_buf, words + i, sizeof(uint32_t) * n);
        g_gpu.gp0_write_count += n;
        s.gp0_cmd_source_addr = addr;
        // Left at the command's last word, as the slow path would: for four words at the start of
        // a node, the command's source is node_addr + 4 and this is node_addr + 16.
        s.gp0_next_source_addr = resolve_node_address(node_addr + 4 + 4 * (i + n - 1));
        s.gp0_words_collected = s.gp0_words_needed = static_cast<uint32_t>(n);
        gp0_execute_command();
        i += n;
    }
    g_dirty_ram.exec_phase = prev;
}

void gp0_arm_cpu_to_vram() {
    GpuState& s = g_gpu;
    const uint32_t w1 = s.gp0_cmd_buf[1], w2 = s.gp0_cmd_buf[2];
    s.vram_write_x = w1 & 0x3FF;
    s.vram_write_y = (w1 >> 16) & 0x1FF;
    s.vram_write_w = (w2 & 0x3FF) ? (w2 & 0x3FF) : 1024;
    s.vram_write_h = ((w2 >> 16) & 0x1FF) ? ((w2 >> 16) & 0x1FF) : 512;
    gr_vram_upload_begin(s.vram_write_x, s.vram_write_y, s.vram_write_w, s.vram_write_h);
    gpu_diag_a0_begin(s.vram_write_x, s.vram_write_y, s.vram_write_w, s.vram_write_h);
    s.vram_write_col = s.vram_write_row = 0;
    // Two pixels per word, rounded up: 3x3 is 9 pixels, so 5 words.
    s.vram_write_remaining = (uint32_t(s.vram_write_w) * s.vram_write_h + 1) / 2;
    s.gp0_state = 2;
}

namespace {
GpuUploadNoteOps s_upload_note = {};
}  // namespace

bool gpu_attach_upload_note(const GpuUploadNoteOps* ops) {
    return psx_ops_attach(s_upload_note, ops, "GPU upload note");
}

void gp0_commit_cpu_to_vram() {
    GpuState& s = g_gpu;
    const int x = s.vram_write_x, y = s.vram_write_y, w = s.vram_write_w, h = s.vram_write_h;
    // Packs the rectangle out of the VRAM array rather than from the guest's words, so pixels kept
    // by the mask check and mask bits that were added reach the renderer too.
    for (int r = 0; r < h; ++r) {
        const uint16_t* row = g_gpu.vram + ((y + r) & 0x1FF) * 1024;
        uint16_t* dst = g_gpu.vram_write_pixels + r * w;
        // A row inside the 1024 columns is copied whole; one that crosses the right edge is
        // gathered pixel by pixel. With x 1000 and width 40, pixel 24 comes from column 0.
        if (x + w <= 1024) {
            std::memcpy(dst, row + x, sizeof(uint16_t) * w);
        } else {
            for (int c = 0; c < w; ++c) dst[c] = row[(x + c) & 0x3FF];
        }
    }
    gr_vram_upload_commit(x, y, w, h, g_gpu.vram_write_pixels);
    if (__builtin_expect(s_upload_note.uploaded != nullptr, 0)) s_upload_note.uploaded(x, y, w, h);
    if (s.display_depth & 1) {
        if (mdec_recently_active(10)) {
            // Old row marks are dropped only when streaming starts, so the rows of successive
            // uploads add up.
            if (!s.d24_streaming) std::memset(s.d24_rows, 0, sizeof s.d24_rows);
            s.d24_streaming = 1;
            for (int r = 0; r < h; ++r) s.d24_rows[(y + r) & 0x1FF] = 1;
        } else {
            s.d24_streaming = 0;
        }
        if (w > 0 && s.d24_present_hold <= 0) {
            // The right edge stops at 1024 even if the rectangle wraps, and d24_upload_x1 only
            // grows here.
            uint32_t x1 = static_cast<uint32_t>(x + w > 1024 ? 1024 : x + w);
            if (x1 > s.d24_upload_x1) s.d24_upload_x1 = x1;
        }
    }
    gpu_diag_a0_end();
    sw_clut_cache_drop();  // a palette uploaded is read again
    // The next GP0 word is a command again.
    s.gp0_state = 0;
    s.vram_write_remaining = 0;
}

void gp0_arm_vram_to_cpu() {
    GpuState& s = g_gpu;
    const uint32_t w1 = s.gp0_cmd_buf[1], w2 = s.gp0_cmd_buf[2];
    s.vram_read_x = w1 & 0x3FF;
    s.vram_read_y = (w1 >> 16) & 0x1FF;
    s.vram_read_w = (w2 & 0x3FF) ? (w2 & 0x3FF) : 1024;
    s.vram_read_h = ((w2 >> 16) & 0x1FF) ? ((w2 >> 16) & 0x1FF) : 512;
    s.vram_read_col = s.vram_read_row = 0;
    // Unlike the upload, this leaves gp0_state alone: the GP0 port goes on taking commands while
    // the read is active.
    s.vram_read_active = 1;
    gpu_diag_c0_begin(s.vram_read_x, s.vram_read_y, s.vram_read_w, s.vram_read_h);
}
