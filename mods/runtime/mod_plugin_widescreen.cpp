// What title plug-ins reach of the widescreen engine: the margins of the
// widened view, present-time HUD tags and the world-scene callback. The
// session start clears the callbacks a last session's plug-ins left.
#include "psx_host_hooks.h"
#include "psx_mod_services.h"
#include "psx_widescreen.h"
#include "psx_ws_engine.h"
#include "psx_ws_tags.h"

int32_t psx_mod_widescreen_x_margin() { return psx_ws_x_margin(); }

int32_t psx_mod_widescreen_view_x_margin() { return gpu_ws_configured_x_reveal(); }

int psx_mod_present_hud_primitive(uint32_t packet, int32_t anchor) {
    if (anchor < -1 || anchor > 2) return 0;
    return gpu_present_tag_prim(packet, anchor);
}

void psx_mod_set_world_scene_predicate(int (*fn)()) { gpu_ws_set_world_scene_predicate(fn); }

namespace PSXMorvekV4 {

void mod_widescreen_session_reset() {
    psx_host_set_hud_draw_cb(nullptr, nullptr);
    gpu_ws_set_native_scene_predicate(nullptr);
    gpu_ws_set_world_scene_predicate(nullptr);
}

}  // namespace PSXMorvekV4
