// The present path's side of the post effects (gl_post_run.cpp).
#pragma once

// Runs the wanted post-effect stages over the destination rectangle (window
// pixels, GL's bottom-left origin) of a present that has just drawn its
// picture; kinds 0 (VRAM), 1 (widescreen) and 6 take post effects. Every
// GL present calls it and so lands in the present ring.
void pres_record(int kind, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh);
// Whether a present runs any post-effect stage (its picture is then more
// than the source's).
bool gl_post_stages_wanted();
// The present ring's record of one present (gl_present_ring.cpp).
void pres_ring_append(int kind, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh);
// The context goes: every stage's GL objects are forgotten (chains stay).
void gl_post_forget_gl();
// Hands the composed window (W x H) to a present shot that wants it; a step
// of the composition, after the overlays and before the swap.
void gl_present_shot_readback(int W, int H);
// A present shot waits: an unchanged frame is composed again for it.
int gl_present_shot_due();
// The capture wants this frame: the composition that makes it reads back on
// the emulation thread.
int gl_present_capture_due();
