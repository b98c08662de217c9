// HD texture session entry points used by the renderer front. Without a
// texture-pack session the session is inactive and drops every report; a
// session registers itself through gpu_hd_textures_set_hooks.
#include "psx_hd_textures.h"

namespace {
// Forwards the renderer's reports and questions to a table of session callbacks held in one shared
// pointer. With no table, or a null entry in it, a report is dropped and the two questions answer
// 0, so callers need no check of their own.
const GpuHdTexSessionHooks* s_hooks = nullptr;
}

// Keeps the pointer and no copy, so the table must stay alive until another call replaces it; null
// turns the forwarding off.
void gpu_hd_textures_set_hooks(const GpuHdTexSessionHooks* hooks) { s_hooks = hooks; }

int gpu_hd_textures_active() { return (s_hooks && s_hooks->active) ? s_hooks->active() : 0; }

int gpu_hd_textures_dump_enabled() { return (s_hooks && s_hooks->dump_enabled) ? s_hooks->dump_enabled() : 0; }

void gpu_hd_textures_set_vram(uint16_t* vram) {
    if (s_hooks && s_hooks->set_vram) s_hooks->set_vram(vram);
}

// Not paired with gpu_hd_textures_end_copy here: each is forwarded on its own, if its entry is
// set.
void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h) {
    if (s_hooks && s_hooks->begin_copy) s_hooks->begin_copy(sx, sy, dx, dy, w, h);
}

void gpu_hd_textures_end_copy() {
    if (s_hooks && s_hooks->end_copy) s_hooks->end_copy();
}

void gpu_hd_textures_begin_upload(int x, int y, int w, int h) {
    if (s_hooks && s_hooks->begin_upload) s_hooks->begin_upload(x, y, w, h);
}

void gpu_hd_textures_track_upload(int x, int y, int w, int h, const uint16_t* pixels) {
    if (s_hooks && s_hooks->track_upload) s_hooks->track_upload(x, y, w, h, pixels);
}

void gpu_hd_textures_invalidate(int x, int y, int w, int h) {
    if (s_hooks && s_hooks->invalidate) s_hooks->invalidate(x, y, w, h);
}

void gpu_hd_textures_observe_draw(int texpage, int clut_x, int clut_y, GpuHdTexWindow window,
                                  uint32_t texture_window_word, int semi_flag) {
    if (s_hooks && s_hooks->observe_draw)
        s_hooks->observe_draw(texpage, clut_x, clut_y, window, texture_window_word, semi_flag);
}
