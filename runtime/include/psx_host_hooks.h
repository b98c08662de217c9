// Where an in-game overlay plugs into the host loop: its table holds an
// input sink that sees every host event before the game does, and a draw the
// presenter calls over each presented frame.
//
// The sink is dispatched on the emulation thread, where the table is
// attached. The draw may run wherever the frame is presented (a present
// thread too): replacing the table waits until no draw is in flight, except
// from inside a draw.
#pragma once

struct PsxHostOverlayOps {
    // The event is the host's PsxHostEvent; nonzero when the sink took it.
    int (*input_sink)(const void* event, void* context);
    // Draws over the presented frame at width x height; nonzero when it drew.
    int (*draw)(int width, int height, void* context);
};
// Attaches the overlay with the context both slots are called with; a null
// table detaches, a table with an empty slot is refused (false).
bool psx_host_attach_overlay(const PsxHostOverlayOps* ops, void* context);
// 1 when the sink consumed the event; 0 for a null event or no overlay.
int psx_host_input_sink_dispatch(const void* event);
int psx_host_overlay_has_draw();
// 0 when no callback is set or it drew nothing.
int psx_host_overlay_draw(int width, int height);
// A plug-in's HUD drawn over each presented frame, before the overlay (null
// removes it). Setting waits for HUD draws in flight unless called from one
// (then 1). Drawing does nothing for an empty size or without a callback.
int psx_host_set_hud_draw_cb(void (*fn)(int width, int height, void* context), void* context);
void psx_host_hud_draw(int width, int height);

// A host interface (the overlay menu) takes the player's input: the game's
// pads read idle and the mouse is not captured while it is set.
void psx_host_set_ui_capture(int on);
int psx_host_ui_capture_active();
