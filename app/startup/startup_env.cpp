#include "startup_env.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gl_renderer.h"
#include "psx_bus_hooks.h"
#include "psx_dynres.h"
#include "psx_internal_resolution.h"
#include "psx_screenshot.h"
#include "psx_session_options.h"
#include "startup_globals.h"

bool startup_env_on(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && *v != '0';
}

namespace {

bool on(const char* v) { return *v && *v != '0'; }

// A whole decimal number that fits 32 bits, nothing after it.
bool whole(const char* v, int32_t lo, int32_t hi, int32_t* out) {
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(v, &end, 10);
    if (end == v || *end || errno == ERANGE || n < lo || n > hi) return false;
    *out = int32_t(n);
    return true;
}

bool number(const char* v, double lo, double hi, double* out) {
    char* end = nullptr;
    const double d = std::strtod(v, &end);
    if (end == v || *end || !std::isfinite(d) || d < lo || d > hi) return false;
    *out = d;
    return true;
}

// "2", "2.5", "2.125x": 1.0 to 4.0 in thousandths; fraction digits past the
// third do not count.
bool supersample(const char* v, int32_t* milli) {
    const char* p = v;
    int32_t units = 0, frac = 0, scale = 100;
    if (*p < '0' || *p > '9') return false;
    while (*p >= '0' && *p <= '9') {
        if (units > 100) return false;
        units = units * 10 + (*p++ - '0');
    }
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9') {
            if (scale) frac += (*p - '0') * scale;
            scale /= 10;
            ++p;
        }
    }
    if (*p == 'x' || *p == 'X') ++p;
    if (*p) return false;
    const int32_t m = units * 1000 + frac;
    if (m < 1000 || m > 4000) return false;
    *milli = m;
    return true;
}

bool resolution(const char* v, int32_t* code) { return psx_ir_parse(v, code) == 1; }

// Up to six comma-separated numbers (strtoul base 0).
bool watch_list(const char* v, uint32_t* out, int* count) {
    uint32_t list[6];
    int n = 0;
    const char* p = v;
    while (*p) {
        char* end = nullptr;
        const unsigned long a = std::strtoul(p, &end, 0);
        if (end == p || n == 6 || a > 0xFFFFFFFFul) return false;
        list[n++] = uint32_t(a);
        p = end;
        if (*p == ',') ++p;
        else if (*p) return false;
    }
    if (n == 0) return false;
    std::memcpy(out, list, sizeof list);
    *count = n;
    return true;
}

std::string text_of(int32_t v) { return std::to_string(v); }
std::string text_of(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}
std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}
std::string on_off(bool v) { return v ? "on" : "off"; }
std::string resolution_text(int32_t code) {
    for (const PsxIrPreset& p : k_psx_ir_presets)
        if (p.code == code) return p.key;
    return code == PSX_IR_NONE ? "the title's" : std::to_string(code) + " lines";
}

// One variable: where it applies, how its value reads, what it sets. apply()
// changes nothing and answers false for a value it does not take; shown()
// is the receiver's value in words.
struct EnvRow {
    const char* name;
    StartupEnvStage stage;
    const char* what;  // the receiver, in words
    const char* expect;  // what a good value looks like, for the refusal line
    bool on_stdout;  // the refusal line's stream
    const char* verdict;  // "not understood" or "ignored"; "ignored" rows take any value
    bool (*apply)(const char* v);
    std::string (*shown)();
};

using S = StartupEnvStage;
constexpr const char* kIr = "native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or lines";
constexpr const char* kFlag = "any value";

const EnvRow kRows[] = {
    {"PSX_LOW_LATENCY_INPUT", S::Settings, "low-latency input", "a whole number, 0 off", false, "not understood",
     [](const char* v) {
         int32_t n = 0;
         if (!whole(v, INT32_MIN, INT32_MAX, &n)) return false;
         g_session_options.low_latency_input = n != 0;
         return true;
     },
     [] { return on_off(g_session_options.low_latency_input != 0); }},
    {"PSX_VSYNC", S::Settings, "vsync mode", "-1, 0, 1 or 2", false, "not understood",
     [](const char* v) { return whole(v, -1, 2, &g_startup.video_vsync); },
     [] { return text_of(g_startup.video_vsync); }},
    {"PSX_GL_FORCE_CPU_PRESENT", S::Settings, "GL frame-buffer present", kFlag, false, "ignored",
     [](const char* v) {
         if (on(v)) g_session_options.gl_fbo_present = 0;
         return true;
     },
     [] { return on_off(g_session_options.gl_fbo_present != 0); }},
    {"PSX_INTERNAL_RESOLUTION", S::BeforeLook, "internal resolution", kIr, true, "not understood",
     [](const char* v) { return resolution(v, &g_session_options.video_internal_res); },
     [] { return resolution_text(g_session_options.video_internal_res); }},
    {"PSX_SUPERSAMPLE", S::BeforeLook, "supersampling (thousandths)", "1.0..4.0", true, "not understood",
     [](const char* v) { return supersample(v, &g_session_options.video_ss_milli); },
     [] { return text_of(g_session_options.video_ss_milli); }},
    {"PSX_AA_MODE", S::BeforeLook, "post antialiasing", "off, fxaa, fxaa_hq", true, "not understood",
     [](const char* v) {
         static const char* const kModes[] = {"off", "fxaa", "fxaa_hq"};
         for (int32_t i = 0; i < 3; ++i)
             if (!std::strcmp(v, kModes[i])) return (g_session_options.video_post_aa_env = i), true;
         return false;
     },
     [] {
         return text_of(g_session_options.video_post_aa_env >= 0 ? g_session_options.video_post_aa_env
                                                                 : g_session_options.video_post_aa);
     }},
    {"PSX_DYNRES", S::BeforeLook, "dynamic resolution", kFlag, false, "ignored",
     [](const char* v) { return (g_session_options.video_dynres = on(v)), true; },
     [] { return on_off(g_session_options.video_dynres != 0); }},
    {"PSX_DYNRES_FORCE", S::BeforeLook, "dynamic resolution level", "a whole number", true, "not understood",
     dynres_env_force, [] { return std::to_string(dynres_env_forced_level()); }},
    {"PSX_DYNRES_TRACE", S::BeforeLook, "dynamic resolution trace", kFlag, true, "ignored", dynres_env_trace,
     [] { return std::string(dynres_env_trace_path()); }},
    {"PSX_DYNRES_BUDGET", S::BeforeLook, "dynamic resolution render-thread budget", "a share of the frame period, 0..1",
     true, "not understood", dynres_env_budget, [] { return std::to_string(dynres_env_budget_share()); }},
    {"PSX_DYNRES_MIN", S::BeforeLook, "dynamic resolution floor", kIr, true, "not understood",
     [](const char* v) { return resolution(v, &g_session_options.video_dynres_min); },
     [] { return resolution_text(g_session_options.video_dynres_min); }},
    {"PSX_TEXTURE_FILTER", S::AfterLook, "texture filter", "0 nearest, 1 bilinear, 2 stable, 3 xBR", false,
     "not understood",
     [](const char* v) {
         if (!whole(v, 0, 3, &g_session_options.video_texfilter)) return false;
         g_session_options.video_texfilter_env = 1;
         return true;
     },
     [] { return text_of(g_session_options.video_texfilter); }},
    {"PSX_PGXP_DEPTH", S::AfterLook, "precision-geometry depth buffer", kFlag, false, "ignored",
     [](const char* v) { return (g_session_options.video_pgxp_depth_buffer = on(v)), true; },
     [] { return on_off(g_session_options.video_pgxp_depth_buffer != 0); }},
    {"PSX_PGXP_COLOR", S::AfterLook, "perspective-correct colour", kFlag, false, "ignored",
     [](const char* v) { return (g_session_options.video_pgxp_color_correction = on(v)), true; },
     [] { return on_off(g_session_options.video_pgxp_color_correction != 0); }},
    {"PSX_PGXP_SEAM", S::AfterLook, "seam mode", "0 off, 1 fine, 2 wide", false, "not understood",
     [](const char* v) { return whole(v, 0, 2, &g_session_options.video_pgxp_seam); },
     [] { return text_of(g_session_options.video_pgxp_seam); }},
    {"PSX_FMV_CHROMA", S::AfterLook, "movie chroma smoothing", kFlag, false, "ignored",
     [](const char* v) { return (g_session_options.video_fmv_chroma = on(v)), true; },
     [] { return on_off(g_session_options.video_fmv_chroma != 0); }},
    {"PSX_TEXTURE_LOD", S::AfterLook, "texture level of detail", "0 or 1", false, "not understood",
     [](const char* v) { return whole(v, 0, 1, &g_session_options.video_texture_lod); },
     [] { return text_of(g_session_options.video_texture_lod); }},
    {"PSX_ANISO", S::AfterLook, "anisotropic filtering", "1..16", false, "not understood",
     [](const char* v) { return whole(v, 1, 16, &g_session_options.video_aniso); },
     [] { return text_of(g_session_options.video_aniso); }},
    {"PSX_ACCURATE_BLENDING", S::AfterLook, "accurate blending", kFlag, false, "ignored",
     [](const char* v) { return (g_session_options.video_accurate_blending = on(v)), true; },
     [] { return on_off(g_session_options.video_accurate_blending != 0); }},
    {"PSX_PGXP_DEPTH_THRESHOLD", S::AfterLook, "depth threshold", "a number", false, "not understood",
     [](const char* v) {
         double d = 0;
         if (!number(v, -HUGE_VAL, HUGE_VAL, &d)) return false;
         g_session_options.video_pgxp_depth_threshold = float(d);
         return true;
     },
     [] { return text_of(double(g_session_options.video_pgxp_depth_threshold)); }},
    {"PSX_GL_TEXWIN_BATCH", S::AfterLook, "texture-window batching", kFlag, false, "ignored",
     [](const char* v) {
         g_session_options.player_texture_window_batching = on(v);
         gl_renderer_set_texture_window_batching(on(v));
         return true;
     },
     [] { return on_off(g_session_options.player_texture_window_batching != 0); }},
    {"PSX_RENDER_THREAD", S::AfterLook, "render thread", kFlag, false, "ignored",
     [](const char* v) { return (g_session_options.render_thread = on(v)), true; },
     [] { return on_off(g_session_options.render_thread != 0); }},
    {"PSX_PRESENT_THREAD", S::AfterLook, "present thread", kFlag, false, "ignored",
     [](const char* v) { return (g_session_options.present_thread = on(v)), true; },
     [] { return on_off(g_session_options.present_thread != 0); }},
    {"PSX_PRESENT_THREAD_SLOTS", S::AfterLook, "present-thread slots", "a whole number (below 1: 3)", false,
     "not understood",
     [](const char* v) {
         int32_t n = 0;
         if (!whole(v, INT32_MIN, INT32_MAX, &n)) return false;
         g_session_options.present_thread_slots = n < 1 ? 3 : n;
         return true;
     },
     [] { return text_of(g_session_options.present_thread_slots); }},
    {"PSX_FRAME_GEN", S::AfterLook, "frame generation", kFlag, false, "ignored",
     [](const char*) { return (g_session_options.frame_generation = 0), true; },
     [] { return on_off(g_session_options.frame_generation != 0); }},
    {"PSX_FRAME_GEN_METHOD", S::AfterLook, "frame-generation method", "redraw|reprojection", false, "ignored",
     [](const char* v) {
         if (!std::strcmp(v, "reprojection")) g_session_options.frame_generation_method = 1;
         else if (!std::strcmp(v, "redraw")) g_session_options.frame_generation_method = 0;
         else return !*v;
         return true;
     },
     [] { return std::string(g_session_options.frame_generation_method ? "reprojection" : "redraw"); }},
    {"PSX_RENDER_THREAD_FRAMES", S::AfterLook, "render-thread frames in flight", "a whole number (below 1: 2)", false,
     "not understood",
     [](const char* v) {
         int32_t n = 0;
         if (!whole(v, INT32_MIN, INT32_MAX, &n)) return false;
         g_session_options.render_thread_frames = n < 1 ? 2 : n;
         return true;
     },
     [] { return text_of(g_session_options.render_thread_frames); }},
    {"PSX_PRESENT_SHOT_BURST", S::AfterLook, "present-shot burst frames", kFlag, false, "ignored",
     [](const char* v) {
         const long n = std::atol(v);  // a bad value asks for single shots
         present_screenshot_set_burst(n < 0 ? 0 : n > 240 ? 240 : int(n));
         return true;
     },
     [] { return text_of(int32_t(present_screenshot_burst())); }},
    {"PSX_PRESENT_SHOT_GENERATED", S::AfterLook, "present shots of generated frames only", kFlag, false, "ignored",
     [](const char* v) {
         present_screenshot_set_generated_only(v[0] && v[0] != '0');
         return true;
     },
     [] { return text_of(int32_t(present_screenshot_generated_only())); }},
    {"PSX_SCANLINES", S::AfterLook, "scanlines", kFlag, false, "ignored",
     [](const char* v) { return (g_session_options.video_scanlines = on(v)), true; },
     [] { return on_off(g_session_options.video_scanlines); }},
    {"PSX_SCANLINE_STRENGTH", S::AfterLook, "scanline strength", "0.0..1.0", false, "not understood",
     [](const char* v) {
         double d = 0;
         if (!number(v, 0.0, 1.0, &d)) return false;
         g_session_options.video_scanline_strength = float(d);
         return true;
     },
     [] { return text_of(double(g_session_options.video_scanline_strength)); }},
    {"PSX_PARITY_TRACE", S::AfterLook, "parity trace", kFlag, false, "ignored",
     [](const char* v) {
         if (!on(v)) return true;
         g_startup.trace.parity = g_startup.trace.devtrace = true;
         g_parity_trace_armed = 1;
         return true;
     },
     [] { return on_off(g_startup.trace.parity); }},
    {"PSX_PARITY_TCB", S::AfterLook, "parity trace thread record", "a number (0x hex)", false, "not understood",
     [](const char* v) {
         uint32_t a[6];
         int n = 0;
         if (!watch_list(v, a, &n) || n != 1) return false;
         g_startup.trace.tcb = a[0];
         return true;
     },
     [] { return hex(g_startup.trace.tcb); }},
    {"PSX_PARITY_TRIGGER", S::AfterLook, "parity trace trigger", "a number (0x hex)", false, "not understood",
     [](const char* v) {
         uint32_t a[6];
         int n = 0;
         if (!watch_list(v, a, &n) || n != 1) return false;
         g_startup.trace.trigger = a[0];
         return true;
     },
     [] { return hex(g_startup.trace.trigger); }},
    {"PSX_PARITY_WATCH", S::AfterLook, "parity watch addresses", "up to six comma-separated numbers", false,
     "not understood", [](const char* v) { return watch_list(v, g_startup.trace.watch, &g_startup.trace.watch_count); },
     [] { return text_of(int32_t(g_startup.trace.watch_count)) + " address(es)"; }},
    {"PSX_DEVTRACE", S::AfterLook, "device-event trace", kFlag, false, "ignored",
     [](const char* v) {
         if (on(v)) g_startup.trace.devtrace = true;
         return true;
     },
     [] { return on_off(g_startup.trace.devtrace); }},
};

}  // namespace

void startup_env_apply(StartupEnvStage stage) {
    // The session's start reads the settings-time rows again, quietly: what
    // they say was said once already.
    const bool quiet = stage == S::Session;
    const StartupEnvStage rows = quiet ? S::Settings : stage;
    for (const EnvRow& row : kRows) {
        if (row.stage != rows) continue;
        const char* v = std::getenv(row.name);
        // An empty value is no value, except for a switch, where it means off.
        if (!v || (!*v && row.expect != kFlag)) continue;
        const bool taken = row.apply(v);
        if (quiet) continue;
        if (!taken) {
            std::fprintf(row.on_stdout ? stdout : stderr, "psxmorvek: %s=%s %s (%s); %s %s is kept\n", row.name, v,
                         row.verdict, row.expect, row.what, row.shown().c_str());
            continue;
        }
        std::printf("psxmorvek: environment %s=%s: %s %s\n", row.name, v, row.what, row.shown().c_str());
    }
}
