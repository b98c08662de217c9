// The choice of the internal scale against the GPU's limit and a memory
// budget, and the fall-back to a high-resolution window (pure functions).
#pragma once

#include <cstdint>

enum : uint64_t { GL_DEFAULT_VRAM_BUDGET = 2048ull << 20 };

// PSX_GL_HIRES_WINDOW: 0 forbids the window, 1 forces it, 2 allows it.
enum : int { GL_HIWIN_FORBID = 0, GL_HIWIN_FORCE = 1, GL_HIWIN_ALLOW = 2 };

struct GlScalePlan {
    int hr_scale;  // the full-VRAM surface
    int out_scale;  // what is displayed
    int reason;  // 1 texture limit, 2 memory budget, 4 ceiling
    int hiw;  // high-resolution-window mode
    char message[320];  // the clamp or window line ("" when none)
};

// The plan for a requested scale, a GPU limit (0 none) and a budget in bytes
// (0 none).
GlScalePlan gl_scale_plan(int requested, int max_dim, uint64_t budget, int hires_window);

// PSX_GL_VRAM_BUDGET_MB: all digits, at most 16,777,216; else the default.
uint64_t gl_parse_vram_budget(const char* text);
// PSX_GL_MAX_DIM lowers a known limit (or sets an unknown one), never raises it.
int gl_apply_max_dim(const char* text, int gl_max_dim);
int gl_parse_hires_window(const char* text);
// The scale limit the scale report gives: the largest scale whose full-VRAM
// surface fits the limit and the budget, or, with a limit, the limit's own
// height count (limit / 512, at most 32) when that is larger.
int gl_scale_limit(int max_dim, uint64_t budget);
// Whether a full-VRAM surface at `scale` fits the GPU limit (0 none) and
// the budget in bytes (0 none).
int gl_surface_fits(int scale, int max_dim, uint64_t budget);
