// The VRAM side of the render-pass memory policy: which writes a pass may
// make, and the journal that puts back what it wrote outside its rectangle.
#include <cstdlib>
#include <cstring>

#include "psx_render_pass.h"

// Clips a VRAM write to the limits in place and says what it needs: 0 for nothing more, 1 for a
// journal entry of the clipped rectangle, 2 for a refusal. On 1, render_pass_journal_add has to
// save the pixels before the write changes them. A rollback copies them back and empties the
// journal, but the buffers stay for reuse until render_pass_journal_free releases them.
int render_pass_vram_policy(const RenderPassJournal* j, int pass_x, int pass_y, int pass_w, int pass_h, int limit_w,
                            int limit_h, int journaling, int* x, int* y, int* w, int* h) {
    if (*w <= 0 || *h <= 0) return 0;
    if (*x < 0) *w += *x, *x = 0;
    if (*y < 0) *h += *y, *y = 0;
    if (*w > limit_w - *x) *w = limit_w - *x;
    if (*h > limit_h - *y) *h = limit_h - *y;
    if (*w <= 0 || *h <= 0) return 0;
    if (*x >= pass_x && *y >= pass_y && *x + *w <= pass_x + pass_w && *y + *h <= pass_y + pass_h) return 0;
    if (!journaling || !j) return 2;
    if (j->count == 0) return 1;
    for (int i = 0; i < j->count; ++i)
        if (*x >= j->x[i] && *y >= j->y[i] && *x + *w <= j->x[i] + j->w[i] && *y + *h <= j->y[i] + j->h[i]) return 0;
    if (j->count >= PSX_RP_JOURNAL_ENTRIES) return 2;
    // The last entry covers everything, so no later write needs another.
    if (j->count == PSX_RP_JOURNAL_ENTRIES - 1) *x = 0, *y = 0, *w = limit_w, *h = limit_h;
    return 1;
}

int render_pass_journal_add(RenderPassJournal* j, const uint16_t* vram, int stride, int x, int y, int w, int h) {
    if (!j || !vram || w <= 0 || h <= 0 || j->count >= PSX_RP_JOURNAL_ENTRIES) return -1;
    const int i = j->count;
    // Capacity counts pixels and outlives a rollback, so a slot that once held 64x32 (2048) takes
    // a 16x16 entry without a new allocation. A failed realloc leaves the old buffer and the count
    // as they were.
    if (j->capacity[i] < w * h) {
        void* grown = std::realloc(j->saved[i], size_t(w) * size_t(h) * sizeof(uint16_t));
        if (!grown) return -1;
        j->saved[i] = static_cast<uint16_t*>(grown);
        j->capacity[i] = w * h;
    }
    for (int row = 0; row < h; ++row)
        std::memcpy(j->saved[i] + size_t(row) * w, vram + size_t(y + row) * stride + x, size_t(w) * sizeof(uint16_t));
    j->x[i] = x, j->y[i] = y, j->w[i] = w, j->h[i] = h;
    j->count = i + 1;
    return i;
}

void render_pass_journal_rollback(RenderPassJournal* j, uint16_t* vram, int stride) {
    if (!j || !vram) return;
    // Newest first: where entries overlap, the older one holds the earlier pixels and has to be
    // written last.
    for (int i = j->count - 1; i >= 0; --i)
        for (int row = 0; row < j->h[i]; ++row)
            std::memcpy(vram + size_t(j->y[i] + row) * stride + j->x[i], j->saved[i] + size_t(row) * j->w[i],
                        size_t(j->w[i]) * sizeof(uint16_t));
    j->count = 0;
}

void render_pass_journal_free(RenderPassJournal* j) {
    if (!j) return;
    for (int i = 0; i < PSX_RP_JOURNAL_ENTRIES; ++i) {
        std::free(j->saved[i]);
        j->saved[i] = nullptr;
        j->capacity[i] = 0;
    }
    j->count = 0;
}
