// Whether a render pass (an extra view drawn from a checkpoint and undone)
// may start now, as mods and the debug server ask it. 0 available; 3 passes
// disabled after faults, 4 netplay or rewind, 5 fast-forward; other values
// are the backend's reasons (gl_renderer.h: 1 not offered, 2 refused on
// request). The local view needs netplay, so without it the answer is 4.
#pragma once

int psx_mod_render_pass_status();
int psx_mod_render_local_view_status();
