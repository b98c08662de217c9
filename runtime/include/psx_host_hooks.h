// Where an in-game overlay plugs into the host loop: one input sink that
// sees every host event before the game does, and one draw callback the
// presenter calls over each presented frame.
//
// The sink is set and dispatched on the emulation thread. The draw callback
// may run wherever the frame is presented (a present thread too): replacing
// it waits until no draw is in flight, except from inside a draw.
#pragma once

// The event is the host's PsxHostEvent; nonzero when the sink took it.
typedef int (*PsxHostInputSinkFn)(const void* event, void* context);
void psx_host_set_input_sink(PsxHostInputSinkFn fn, void* context);  // null clears
// 1 when the sink consumed the event; 0 for a null event or no sink.
int psx_host_input_sink_dispatch(const void* event);

// Draws over the presented frame at width x height; nonzero when it drew.
typedef int (*PsxHostOverlayDrawFn)(int width, int height, void* context);
void psx_host_overlay_set_draw_cb(PsxHostOverlayDrawFn fn, void* context);  // null clears
int psx_host_overlay_has_draw();
// 0 when no callback is set or it drew nothing.
int psx_host_overlay_draw(int width, int height);

// A host interface (the overlay menu) takes the player's input: the game's
// pads read idle and the mouse is not captured while it is set.
void psx_host_set_ui_capture(int on);
int psx_host_ui_capture_active();
