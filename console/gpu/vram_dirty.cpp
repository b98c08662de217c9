// VRAM dirty-row mask.
#include "gpu_vram_dirty.h"
#include "psx_host_options.h"

#include <bit>
#include <cstdlib>
#include <cstring>

int32_t g_psx_vram_dirty_tracking = 0;

namespace {
// One bit for each of 512 rows: row 70 is word 1, bit 6.
uint64_t s_mask[8];
// While set, the queries answer fully dirty without reading the mask.
int32_t s_all = 1;
int32_t s_verify = -1;

void set_everything() {
    s_all = 1;
    for (uint64_t& w : s_mask) w = ~0ull;
}
}  // namespace

void gpu_vram_dirty_set_tracking(int on) {
    if (on) {
        g_psx_vram_dirty_tracking = 1;
        // Row-span and rectangle marks made while tracking was off were dropped, so every row has
        // to start dirty.
        set_everything();
    } else {
        s_all = 0;
        g_psx_vram_dirty_tracking = 0;
        std::memset(s_mask, 0, sizeof s_mask);
    }
}

int gpu_vram_dirty_tracking() { return g_psx_vram_dirty_tracking != 0; }

void gpu_vram_dirty_mark_row_impl(int row) {
    // Rows wrap at 512, negative ones too: -1 becomes 511 and 513 becomes 1.
    unsigned r = static_cast<unsigned>(row) & 511u;
    s_mask[r >> 6] |= 1ull << (r & 63);
}

void gpu_vram_dirty_mark_rows(uint32_t first, uint32_t count) {
    if (!g_psx_vram_dirty_tracking || count == 0) return;
    // A span this long covers every row whatever its start.
    if (count >= 512) {
        set_everything();
        return;
    }
    for (uint32_t i = 0; i < count; ++i) gpu_vram_dirty_mark_row_impl(static_cast<int>((first + i) & 511u));
}

void gpu_vram_dirty_mark_rect(int x, int y, int w, int h) {
    (void)x;
    if (!g_psx_vram_dirty_tracking || w <= 0 || h <= 0) return;
    if (h >= 512) {
        set_everything();
        return;
    }
    for (int i = 0; i < h; ++i) gpu_vram_dirty_mark_row_impl((y + i) & 511);
}

void gpu_vram_dirty_mark_all() {
    if (g_psx_vram_dirty_tracking) set_everything();
}

void gpu_vram_dirty_clear() {
    if (!g_psx_vram_dirty_tracking) return;
    s_all = 0;
    std::memset(s_mask, 0, sizeof s_mask);
}

int gpu_vram_dirty_any() {
    // With tracking off nothing is known about the rows, so the answer is dirty; the row count
    // likewise gives 512.
    if (!g_psx_vram_dirty_tracking || s_all) return 1;
    for (uint64_t w : s_mask)
        if (w) return 1;
    return 0;
}

int gpu_vram_dirty_row_count() {
    if (!g_psx_vram_dirty_tracking || s_all) return 512;
    int n = 0;
    for (uint64_t w : s_mask) n += std::popcount(w);
    return n;
}

const uint64_t* gpu_vram_dirty_mask() { return s_mask; }

int gpu_vram_dirty_verify_enabled() {
    // -1 means not read yet; the option is looked up once and the answer kept.
    if (s_verify < 0) {
        const char* v = psx_host_option("PSX_NET_VRAM_DIRTY_VERIFY");
        s_verify = (v && v[0] && v[0] != '0') ? 1 : 0;
    }
    return s_verify;
}
