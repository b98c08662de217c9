// The on-screen message as an image for the OpenGL window's composition:
// the same image the software present and the captures show
// (psx_host_osd.h), for the message's time.
#include "psx_osd_image.h"

#include <cstddef>
#include <vector>

#include "gl_renderer.h"
#include "psx_host_osd.h"
#include "psx_runtime_menu.h"

namespace {

struct OsdImage {
    uint32_t seen = 0;  // the OSD generation last presented
    std::vector<uint32_t> px = std::vector<uint32_t>(std::size_t(kHostOsdTextMaxW) * kHostOsdTextMaxH);
};
OsdImage s_osd_image;

// ARGB words in memory order are the B, G, R, A bytes the composition takes.
const uint8_t* osd_image(int* w, int* h) {
    OsdImage& o = s_osd_image;
    if (!host_osd_text_image(o.px.data(), int(o.px.size()), w, h)) return nullptr;
    return reinterpret_cast<const uint8_t*>(o.px.data());
}

// A message that came or went needs a present even when the picture did not change.
int needs_present() {
    host_osd_active();  // drops what expired
    return host_osd_generation() != s_osd_image.seen;
}

// The in-game menu or the slot menu, whichever shows.
const uint8_t* menu_image(int* w, int* h) {
    const uint32_t* px = nullptr;
    if (!psx_host_menu_overlay_image(&px, w, h)) return nullptr;
    return reinterpret_cast<const uint8_t*>(px);
}

void presented() { s_osd_image.seen = host_osd_generation(); }

}  // namespace

void osd_image_attach(int on) {
    static const GlOverlayOps kOps = {
        .osd_image = osd_image, .menu_image = menu_image, .needs_present = needs_present, .presented = presented};
    s_osd_image.seen = host_osd_generation();
    gl_renderer_attach_overlay(on ? &kOps : nullptr);
}
