// The renderer's context made for a benchmark with its start-up lines muted:
// they are not what is measured.
#pragma once

#include <cstdio>

#include "gl_renderer.h"
#include "psx_gl_host.h"

inline int bench_gl_init_quiet(const GlHost* host) {
    std::FILE* keep = stdout;
    stdout = std::fopen("/dev/null", "w");
    const int ok = gl_renderer_init_context(host, nullptr);
    std::fclose(stdout);
    stdout = keep;
    return ok;
}
