// The render-pass write guard the backend's VRAM writes pass first, and the
// pass objects' end with the context.
#pragma once

// 0: the write goes ahead (journaled when outside the pass rectangle); 1: refused.
int gl_pass_refuse_write(const char* label, int x, int y, int w, int h);
void gl_pass_forget_gl();
// The drawing area primitives use: the GPU's, cut to the pass rectangle
// while a pass is open (its backups cover nothing else).
void gl_pass_cut_area();
// The pass in progress: its kind (psx_render_pass.h) and rectangle; 0 none.
int gl_pass_active(int* kind, int* x, int* y, int* w, int* h);
// Frame presentation's second-view step: 1 when the published pair was
// presented (and swapped) for a display area of that size.
int stereo_present(int display_w, int display_h);
void gl_stereo_forget_gl();
