// HD texture session entry points of the GPU, used by the renderer front and
// the renderers. Without a texture-pack session the session is inactive and
// drops every report; a session attaches its operations through
// gpu_hd_textures_attach.
#include "psx_attach.h"
#include "psx_hd_textures.h"

namespace {
// The attached session; all slots empty while none is.
GpuHdTexSessionOps s_session = {};
uint16_t* s_vram = nullptr;  // kept for a session attached after the renderer bound it
// Only this one slot is tested; the forwards below then call their own slot unchecked, so a
// session has to fill them all.
bool attached() { return s_session.active != nullptr; }
}  // namespace

bool gpu_hd_textures_attach(const GpuHdTexSessionOps* ops) {
    return psx_ops_attach(s_session, ops, "HD texture session operations");
}

int gpu_hd_textures_active() { return attached() ? s_session.active() : 0; }

int gpu_hd_textures_dump_enabled() { return attached() ? s_session.dump_enabled() : 0; }

// Records the pointer and tells an attached session at once. With none attached only the record is
// made, and a later session can fetch it through gpu_hd_textures_vram.
void gpu_hd_textures_set_vram(uint16_t* vram) {
    s_vram = vram;
    if (attached()) s_session.set_vram(vram);
}

// Changes the record alone: unlike gpu_hd_textures_set_vram, it does not notify an attached
// session.
void gpu_hd_textures_bind_vram(uint16_t* vram) { s_vram = vram; }

uint16_t* gpu_hd_textures_vram() { return s_vram; }

int gpu_hd_textures_replacements_enabled() { return attached() ? s_session.replacements_enabled() : 0; }

int gpu_hd_textures_acquire_draw(int texpage, int clut_x, int clut_y, GpuHdTexWindow window,
                                 uint32_t texture_window_word, int semi_flag, GpuHdTextureImage* image) {
    // Cleared before any early return, so after a refusal the image has no leftover contents and
    // can still go to gpu_hd_textures_release_image.
    if (image) *image = GpuHdTextureImage{};
    if (!attached() || !image) return 0;
    return s_session.acquire_draw(texpage, clut_x, clut_y, window, texture_window_word, semi_flag, image);
}

void gpu_hd_textures_release_image(GpuHdTextureImage* image) {
    // The owner test lets callers release without tracking whether the acquisition succeeded; the
    // Replacement destructor in the renderer front depends on this.
    if (attached() && image && image->owner) s_session.release_image(image);
}

void gpu_hd_textures_begin_copy(int sx, int sy, int dx, int dy, int w, int h) {
    if (attached()) s_session.begin_copy(sx, sy, dx, dy, w, h);
}

void gpu_hd_textures_end_copy() {
    if (attached()) s_session.end_copy();
}

void gpu_hd_textures_begin_upload(int x, int y, int w, int h) {
    if (attached()) s_session.begin_upload(x, y, w, h);
}

void gpu_hd_textures_track_upload(int x, int y, int w, int h, const uint16_t* pixels) {
    if (attached()) s_session.track_upload(x, y, w, h, pixels);
}

void gpu_hd_textures_invalidate(int x, int y, int w, int h) {
    if (attached()) s_session.invalidate(x, y, w, h);
}

void gpu_hd_textures_observe_draw(int texpage, int clut_x, int clut_y, GpuHdTexWindow window,
                                  uint32_t texture_window_word, int semi_flag) {
    if (attached()) s_session.observe_draw(texpage, clut_x, clut_y, window, texture_window_word, semi_flag);
}

int gpu_hd_textures_acquire_gl_draw(int texpage, int clut_x, int clut_y, GpuHdTexWindow window,
                                    uint32_t texture_window_word, int semi_flag, GpuHdTextureImage* image) {
    // Same contract as gpu_hd_textures_acquire_draw: the image is emptied first, and 0 comes back
    // without a session or without an image to fill.
    if (image) *image = GpuHdTextureImage{};
    if (!attached() || !image) return 0;
    return s_session.acquire_gl_draw(texpage, clut_x, clut_y, window, texture_window_word, semi_flag, image);
}

void gpu_hd_textures_note_applied() {
    if (attached()) s_session.note_applied();
}
