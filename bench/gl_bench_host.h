// A GL host for the benchmarks: an EGL pbuffer of a window's size (the
// hosts' own pbuffer is 16x16, too small to show what a window costs).
#pragma once

struct GlHost;

// The pbuffer size the next context is made with (default 960x720).
void gl_bench_host_size(int w, int h);
const GlHost* gl_bench_host();
void* gl_bench_proc(const char* name);
