// The GPU's copy of the widescreen draw table, and the answers it gives
// while no engine is attached: those of widescreen off.
#include "psx_attach.h"
#include "psx_gpu.h"
#include "psx_ws_hooks.h"

namespace {

// A rectangular quad covering the whole display is drawn as one rectangle
// even unwidened (the band width is 0).
int full_display_rect(const int* xs, const int* ys, int32_t left, int32_t top, int* x, int* w) {
    // Corners come as top left, top right, bottom left, bottom right. The comparison is exact, so
    // a quad skewed by a single pixel is refused.
    const bool rectangular = xs[0] == xs[2] && xs[1] == xs[3] && ys[0] == ys[1] && ys[2] == ys[3];
    // Empty and mirrored quads are refused too: the width handed back must be positive.
    if (!rectangular || !(xs[0] < xs[1] && ys[0] < ys[2])) return 0;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    // The display can report a height of 0, when its vertical range lies wholly outside the
    // visible lines; 320 by 240 then stands in, so the test below does not pass on an empty area.
    const int32_t dw = d.width > 0 ? d.width : 320, h = d.height > 0 ? d.height : 240;
    // The quad may overhang the display but not fall short of it. With left and top 0 and a 320 by
    // 240 display, x from 0 to 320 passes, while 0 to 319 does not.
    if (xs[0] > left || xs[1] < left + dw || ys[0] > top || ys[2] < top + h) return 0;
    *x = xs[0];
    *w = xs[1] - xs[0];
    // The outputs are the quad's own edge and width, not clipped to the display, and they are
    // written only on success. A caller must not read them after a 0.
    return 1;
}

// Callers use slots without a null test, as gpu_vblank_tick does with split_trace_vblank, so a
// slot added to the table needs an entry here as well. Most answers are 0 or nothing, but the two
// header and node checks and tags_checkpoint_save answer 1, nw_x_bounds hands the bounds back
// unchanged, and nw_full_display_rect does real work.
constexpr PsxWsDrawOps kWidescreenOff = {
    .display_switched_off = [](const uint32_t*, uint32_t) {},
    .native_list_begin = []() {},
    .native_list_end = []() {},
    .native_list_node = [](uint32_t, uint32_t, const uint32_t*) {},
    .note_gte_sxy = [](int32_t, int32_t) {},
    .prepass_linked_list = [](uint32_t) {},
    .present_native_43 = []() -> int { return 0; },
    .precise_nclip_enabled = []() -> int { return 0; },
    .validate_linked_list_header = [](uint32_t, uint32_t) -> int { return 1; },
    .validate_linked_list_node = [](uint32_t, uint32_t) -> int { return 1; },
    .census_note = [](uint32_t, uint32_t, const int*, const int*, int, int) {},
    .note_gte_project = [](int32_t) {},
    .note_prim_x = [](const int*, int) {},
    .prim_in_backdrop = []() -> int { return 0; },
    .split_trace_note_draw_area = []() {},
    .split_trace_vblank = []() {},
    .auto_ui_transform_part = [](const WsUiCommand*, int*, int*) -> int { return 0; },
    .auto_ui_transform_quad = [](const WsUiCommand*, int*, int*) -> int { return 0; },
    .auto_ui_transform_rect = [](const WsUiCommand*, int*, int*, int*, int*) -> int { return 0; },
    .bdx_note_command = [](uint32_t) {},
    .bdx_note_rect = [](int32_t, int32_t, int32_t, int32_t) {},
    .bg_phase_note = [](uint32_t) {},
    .census_recording = []() -> int { return 0; },
    .frame_records_checkpoint_restore = []() {},
    .frame_records_checkpoint_save = []() {},
    .frame_records_reset = []() {},
    .native_wide_active = []() -> int { return 0; },
    .nw_backdrop_stretch_quad = [](int*, const int*, int32_t, uint32_t) -> int { return 0; },
    .nw_black_reveal = [](int32_t, int32_t, const WsDrawArea&) {},
    .nw_feedback_rect = [](const WsFeedbackRect&, const WsDrawArea&) {},
    .nw_full_display_rect = full_display_rect,
    .nw_hud_shift = [](int32_t, int32_t, int32_t, uint32_t) -> int32_t { return 0; },
    .nw_hud_shift_vertices = [](int*, int, int32_t, uint32_t) {},
    .nw_note_draw_area = [](int32_t) {},
    .nw_note_fill = [](int32_t, int32_t, int32_t, int32_t, uint16_t) {},
    .nw_offset = []() -> int32_t { return 0; },
    .nw_radial_mask_transform = [](int*, int*) -> int { return 0; },
    .nw_reveal_edge_pieces = [](const int*, const int*, int, WsBandPiece*) -> int { return 0; },
    .nw_reveal_edges = [](uint32_t) -> int { return 0; },
    .nw_screen_mask_pieces = [](const int*, const int*, WsBandPiece*) -> int { return 0; },
    .nw_screen_mask_tagged = []() -> int { return 0; },
    .nw_target_offset = []() -> int32_t { return 0; },
    .nw_x_bounds =
        [](int32_t left, int32_t right, int32_t* l, int32_t* r) {
            *l = left;
            *r = right;
        },
    .present_tag = [](int32_t*, int32_t*) -> int { return 0; },
    .repeat_textured_rect_reveal = [](const WsStripRect&, const WsDrawArea&, uint32_t) {},
    .screen_transform_quad = [](int*) -> int { return 0; },
    .sprt_fixed_transform = [](const WsUiCommand*, int*, int*, int, int*) -> int { return 0; },
    .tags_begin_command = [](uint32_t, const uint32_t*, uint32_t) {},
    .tags_checkpoint_restore = []() {},
    .tags_checkpoint_save = []() -> int { return 1; },
    .tags_reset = []() {},
    .ui_collecting = []() -> int { return 0; },
    .ui_reset = []() {},
    .world_role_full_x = []() -> int { return 0; },
};

}  // namespace

// Initialised from a constant, so it is usable before any constructor or start-up code runs.
PsxWsDrawOps g_psx_ws_draw = kWidescreenOff;

// A null argument puts the widescreen-off table back instead of being passed on, which keeps the
// slots callable after an engine detaches.
bool gpu_attach_ws_draw(const PsxWsDrawOps* ops) {
    return psx_ops_attach(g_psx_ws_draw, ops ? ops : &kWidescreenOff, "widescreen draw notes");
}
