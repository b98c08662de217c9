// VRAM dirty rows: which of the 512 VRAM rows were written since the mask was
// last cleared, so a consumer that mirrors VRAM refreshes only changed rows.
#pragma once

#include <cstdint>

extern int32_t g_psx_vram_dirty_tracking;

void gpu_vram_dirty_set_tracking(int on);
int gpu_vram_dirty_tracking();
void gpu_vram_dirty_mark_row_impl(int row);
void gpu_vram_dirty_mark_rows(uint32_t first, uint32_t count);
void gpu_vram_dirty_mark_rect(int x, int y, int w, int h);
void gpu_vram_dirty_mark_all();
void gpu_vram_dirty_clear();
int gpu_vram_dirty_any();
int gpu_vram_dirty_row_count();
const uint64_t* gpu_vram_dirty_mask();
int gpu_vram_dirty_verify_enabled();

// Inline test of the flag so a disabled tracker costs a load and a branch.
inline void gpu_vram_dirty_mark_row(int row) {
    if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(row);
}
