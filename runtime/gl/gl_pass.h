// The render-pass write guard the backend's VRAM writes pass first, and the
// pass objects' end with the context.
#pragma once

// 0: the write goes ahead (journaled when outside the pass rectangle); 1: refused.
int gl_pass_refuse_write(const char* label, int x, int y, int w, int h);
void gl_pass_forget_gl();
