// The on-screen message and the volume bar as images for the OpenGL
// window's composition: the same images the software present and the
// captures show (psx_host_osd.h), for their time; the menus; and the rewind
// view the software window blends over its picture (psx_overlay_images.h).
#include "psx_osd_image.h"

#include <cstddef>
#include <vector>

#include "gl_renderer.h"
#include "psx_host_osd.h"
#include "psx_overlay_images.h"
#include "psx_host_hooks.h"
#include "psx_overlay_menu.h"
#include "psx_runtime_menu.h"

namespace {

struct OsdImage {
    uint32_t seen = 0;  // the OSD generation last presented
    bool views_shown = false;  // the last present drew a view
    std::vector<uint32_t> px = std::vector<uint32_t>(std::size_t(kHostOsdTextMaxW) * kHostOsdTextMaxH);
    std::vector<uint32_t> volume = std::vector<uint32_t>(std::size_t(kHostOsdVolumeW) * kHostOsdVolumeH);
    std::vector<uint32_t> rewind = std::vector<uint32_t>(std::size_t(OVERLAY_WIDTH) * REWIND_VIEW_HEIGHT);
};
OsdImage s_osd_image;

// ARGB words in memory order are the B, G, R, A bytes the composition takes.
const uint8_t* osd_image(int* w, int* h) {
    OsdImage& o = s_osd_image;
    if (!host_osd_text_image(o.px.data(), int(o.px.size()), w, h)) return nullptr;
    return reinterpret_cast<const uint8_t*>(o.px.data());
}

// The rewind view (view 1; the slot menu comes with the menus above), as a
// whole copy the composition owns: a present on another thread keeps it.
const uint8_t* rewind_image(int* h, double* top) {
    OsdImage& o = s_osd_image;
    if (!psx_overlay_view(1, nullptr, nullptr, nullptr)) return nullptr;
    if (!psx_overlay_view_copy(1, o.rewind.data(), int(o.rewind.size()), h, top)) return nullptr;
    return reinterpret_cast<const uint8_t*>(o.rewind.data());
}

const uint8_t* volume_image(int* w, int* h) {
    OsdImage& o = s_osd_image;
    if (!host_osd_volume_image(o.volume.data(), int(o.volume.size()), w, h)) return nullptr;
    return reinterpret_cast<const uint8_t*>(o.volume.data());
}

// The in-game menu or the slot menu, whichever shows.
const uint8_t* menu_image(int* w, int* h) {
    const uint32_t* px = nullptr;
    if (!psx_host_menu_overlay_image(&px, w, h)) return nullptr;
    return reinterpret_cast<const uint8_t*>(px);
}

// A message that came or went needs a present even when the picture did not
// change; so does a view while it shows (it slides) and once after it went.
int needs_present() {
    host_osd_active();  // drops what expired
    return host_osd_generation() != s_osd_image.seen || psx_overlays_active() || s_osd_image.views_shown;
}

void presented() {
    s_osd_image.seen = host_osd_generation();
    s_osd_image.views_shown = psx_overlays_active();
}

// A plug-in's HUD goes under the in-game menu's interface.
int hud_then_menu_draw(int width, int height) {
    psx_host_hud_draw(width, height);
    return psx_host_overlay_draw(width, height);
}

}  // namespace

void osd_image_attach(int on) {
    static const GlOverlayOps kOps = {.osd_image = osd_image,
                                      .volume_image = volume_image,
                                      .menu_image = menu_image,
                                      .menu_draw = hud_then_menu_draw,
                                      .rewind_image = rewind_image,
                                      .needs_present = needs_present,
                                      .presented = presented,
                                      .menu_shows = overlay_menu_shows,
                                      .backdrop_dim = overlay_menu_backdrop_dim};
    s_osd_image.seen = host_osd_generation();
    gl_renderer_attach_overlay(on ? &kOps : nullptr);
}
