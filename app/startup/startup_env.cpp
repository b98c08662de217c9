/*
 * Turns environment variables into program options, driven by one table whose rows say when a
 * variable applies, how its text is parsed and how the result reads. In the Process stage
 * startup_env_apply copies the raw text of every listed variable that is set into the host option
 * store, where startup_env_on and other readers look it up, so that stage has to come first. Later
 * stages parse their own rows into g_session_options, g_startup and a few other receivers, and
 * print one line for each value taken or refused. The Session stage applies the Settings rows a
 * second time without printing.
 */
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
#include "psx_host_options.h"
#include "psx_internal_resolution.h"
#include "psx_screenshot.h"
#include "psx_session_options.h"
#include "startup_globals.h"

// Looks the name up in the option store that the Process stage of startup_env_apply fills, so it
// belongs after that stage. Only the first character decides: "0", "00" and "0.5" are off, while
// "1", "no" and even "off" are on. A null or empty option is off.
bool startup_env_on(const char* name) {
    const char* v = psx_host_option(name);
    return v && *v && *v != '0';
}

namespace {

// The first-character rule of startup_env_on for text already in hand: "0" and empty text are off,
// "off" is on. v must not be null; startup_env_apply skips unset variables before it calls a row.
bool on(const char* v) { return *v && *v != '0'; }

// A whole decimal number that fits 32 bits, nothing after it.
bool whole(const char* v, int32_t lo, int32_t hi, int32_t* out) {
    // Shows where the parse stopped. For "12ms" it points at the "m", so the text is refused, and
    // for empty text or "abc" it still equals v, which means that no digits were found.
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an ERANGE left by an
    // earlier call would make a good value look too large.
    errno = 0;
    // Parsed in 64 bits so that a number just outside int32_t, such as 2147483648, is still exact
    // when it meets the bounds below. Leading blanks and a sign are accepted, as strtoll takes
    // both.
    const long long n = std::strtoll(v, &end, 10);
    // *out is written after every test has passed. Several rows hand in the address of the live
    // option, so a refused value has to leave it untouched: the refusal line reads it back as the
    // value that is kept.
    if (end == v || *end || errno == ERANGE || n < lo || n > hi) return false;
    *out = int32_t(n);
    return true;
}

// The counterpart of whole() for fractions: the number must use up all the text, and *out changes
// on success alone. strtod also reads exponents and hex, so "1e-1" is 0.1, and its decimal point
// follows the C locale in force.
bool number(const char* v, double lo, double hi, double* out) {
    char* end = nullptr;
    const double d = std::strtod(v, &end);
    // strtod accepts "nan" and "inf". NaN compares false with both bounds and would pass them,
    // which is why isfinite is tested as well. With that test in place, bounds of minus and plus
    // HUGE_VAL admit every finite number.
    if (end == v || *end || !std::isfinite(d) || d < lo || d > hi) return false;
    *out = d;
    return true;
}

// "2", "2.5", "2.125x": 1.0 to 4.0 in thousandths; fraction digits past the
// third do not count.
bool supersample(const char* v, int32_t* milli) {
    const char* p = v;
    // Whole thousandths avoid floating-point rounding. scale is the weight of the next fraction
    // digit, 100 for the first. "2.125x" gives units = 2 and frac = 1*100 + 2*10 + 5*1 = 125, so m
    // becomes 2125.
    int32_t units = 0, frac = 0, scale = 100;
    // At least one digit must stand before the point, so ".5", "x2", "-2" and empty text are
    // refused. Unlike whole(), this parser takes no leading blank and no sign.
    if (*p < '0' || *p > '9') return false;
    while (*p >= '0' && *p <= '9') {
        // Stops a long run of digits before it can overflow. units is at most 100 when it is
        // multiplied, so it cannot pass 1009, and units * 1000 + frac stays far inside int32_t.
        // The real upper limit is tested further down.
        if (units > 100) return false;
        units = units * 10 + (*p++ - '0');
    }
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9') {
            // scale runs 100, 10, 1 and then 0, after which further digits are read but add
            // nothing. "4.0009" therefore gives 4000 and is accepted, while "4.001" gives 4001 and
            // fails the range test.
            if (scale) frac += (*p - '0') * scale;
            scale /= 10;
            ++p;
        }
    }
    // One suffix letter is allowed, after the digits or after a bare point as in "2.x". The next
    // test refuses anything that follows, so "2xx" and "2 x" both fail.
    if (*p == 'x' || *p == 'X') ++p;
    if (*p) return false;
    const int32_t m = units * 1000 + frac;
    // Both ends belong to the range: "1" gives 1000 and "4.0" gives 4000, and both pass. "0.999"
    // gives 999 and is refused.
    if (m < 1000 || m > 4000) return false;
    *milli = m;
    return true;
}

// Only an answer of 1 from psx_ir_parse counts as understood; any other becomes a refusal.
// PSX_INTERNAL_RESOLUTION and PSX_DYNRES_MIN both come through here, so the two take the same
// spellings.
bool resolution(const char* v, int32_t* code) { return psx_ir_parse(v, code) == 1; }

// Up to six comma-separated numbers (strtoul base 0).
bool watch_list(const char* v, uint32_t* out, int* count) {
    // The numbers gather in a local list, so a bad entry late in the text, as in "0x10,zz", leaves
    // out and *count as they were. out must have room for six words however short the text is,
    // because the copy at the end moves the whole list. Readers must stop at *count, since only
    // that many entries come from the text.
    uint32_t list[6];
    int n = 0;
    const char* p = v;
    while (*p) {
        char* end = nullptr;
        // Base 0 lets the prefix choose the base: "0x10" is 16, "010" is octal and gives 8, and
        // "10" is ten. Blanks before a number are skipped, so "1, 2" is a good list.
        const unsigned long a = std::strtoul(p, &end, 0);
        // The count is tested after a number has been read, so it is a seventh number that fails
        // and not a comma that ends a list of six. The upper bound matters where unsigned long has
        // 64 bits: without it the cast to uint32_t would drop the high bits and store a different
        // number.
        if (end == p || n == 6 || a > 0xFFFFFFFFul) return false;
        list[n++] = uint32_t(a);
        p = end;
        // After a comma the loop tests for the end of the text again, so "1,2," is a list of two.
        // "1,,2" fails on the next pass, where strtoul finds no digits at the second comma, and a
        // blank between a number and its comma is refused here.
        if (*p == ',') ++p;
        else if (*p) return false;
    }
    // Empty text never enters the loop and gets this far without a number. It is refused, so
    // *count is at least 1 after every success.
    if (n == 0) return false;
    std::memcpy(out, list, sizeof list);
    *count = n;
    return true;
}

std::string text_of(int32_t v) { return std::to_string(v); }
std::string text_of(double v) {
    char b[32];
    // %g keeps six significant digits and drops trailing zeros: 0.5 prints as 0.5 and 1.0 as 1.
    // The result serves the log lines, so a value typed with more digits can look rounded there
    // while the option holds it more exactly.
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}
std::string hex(uint32_t v) {
    char b[16];
    // Eight digits at all times, so 0x1F prints as 0x0000001F. With the prefix and the terminator
    // that is eleven characters, inside the sixteen of b.
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}
std::string on_off(bool v) { return v ? "on" : "off"; }
std::string resolution_text(int32_t code) {
    // A code with a preset prints as that preset's key. PSX_IR_NONE means that no resolution was
    // chosen over the title's own, and any other code is taken as a line count, so 900 without a
    // preset reads "900 lines".
    for (const PsxIrPreset& p : k_psx_ir_presets)
        if (p.code == code) return p.key;
    return code == PSX_IR_NONE ? "the title's" : std::to_string(code) + " lines";
}

// One variable: where it applies, how its value reads, what it sets. apply()
// changes nothing and answers false for a value it does not take; shown()
// is the receiver's value in words.
// A row of the Process stage only is handed down as text and parsed by its
// reader, which says what it makes of a bad value (as it did when it read
// the environment itself).
struct EnvRow {
    // Serves both as the name given to getenv and as the key in the option store, so readers
    // elsewhere have to ask psx_host_option for exactly this spelling.
    const char* name;
    // The stage in which the row gets its turn. No row may carry Session: startup_env_apply turns
    // that stage into Settings before it compares, so such a row would never be applied.
    StartupEnvStage stage;
    // Printed right before the value in both log lines, as in "vsync mode 1", and without a value
    // by startup_env_print_rows. The wording has to work in both places.
    const char* what;  // the receiver, in words: the row's meaning
    // The pointer has a second job: startup_env_apply compares it with kFlag to tell a switch from
    // other rows, and that match is what lets an empty value reach apply().
    const char* expect;  // what a good value looks like, for the refusal line
    // Looked at for the refusal line alone. The line for a value that was taken goes to stdout
    // whatever this says.
    bool on_stdout;  // the refusal line's stream
    // Wording and nothing more, since the answer of apply() decides what is refused.
    // PSX_FRAME_GEN_METHOD is an "ignored" row that still answers false for an unknown word, and
    // its refusal line then carries this text.
    const char* verdict;  // "not understood" or "ignored"; "ignored" rows take any value
    // Has to be set for every stage but Process, because startup_env_apply calls it without a null
    // test. A Settings row runs again in the Session stage, so applying the same text twice must
    // give the same result as applying it once.
    bool (*apply)(const char* v);
    // Runs after apply() and reads the receiver, not the text, so the log tells what took effect:
    // a number that was clamped or replaced appears as it was stored.
    std::string (*shown)();
};

using S = StartupEnvStage;
// Help text for the refusal line. psx_ir_parse decides what is really accepted, so a spelling
// added or dropped there has to be changed here by hand.
constexpr const char* kIr = "1x..32x, native, 720p, 1080p, 1440p, 4k, 5k, 8k, display, or a line count 2..8640";
// A switch row must name this constant and not repeat its words. startup_env_apply compares
// addresses, and an equal string literal written elsewhere need not share this one's address; the
// row would then lose its "empty means off" rule.
constexpr const char* kFlag = "any value";
// Fills the expect field of the rows made by handed(). Those rows never reach the refusal line, so
// this text is not printed from here.
constexpr const char* kText = "text its reader parses";

// A variable of an area below the app, read there from the option store.
constexpr EnvRow handed(const char* name, const char* what) {
    // The two null functions are never called: the Process stage returns before the loop that
    // calls apply(), and later stages skip rows marked Process. Moving such a row to another stage
    // means giving it both functions first, or the call goes through null.
    return {name, S::Process, what, kText, false, "ignored", nullptr, nullptr};
}

// Every variable the program reads is a row, whatever its prefix. The only
// names read straight from the environment are those the system or the
// surroundings set, never the player: HOME, PATH, TMPDIR, LOCALAPPDATA,
// XDG_CONFIG_HOME, XDG_CACHE_HOME, XDG_DATA_HOME, XDG_CURRENT_DESKTOP,
// DISPLAY, SDL_VIDEODRIVER (SDL's own), APPIMAGE (the AppImage runtime's),
// GAMESCOPE_WAYLAND_DISPLAY and SteamGamepadUI (the Steam session's).
const EnvRow kRows[] = {
    {"PSX_LOW_LATENCY_INPUT", S::Settings, "low-latency input", "a whole number, 0 off", false, "not understood",
     [](const char* v) {
         // Any whole number is accepted, and just its being zero matters: 0 turns the option off,
         // while 1, 7 and -1 turn it on. Words are refused, so "on" keeps the earlier value here
         // although it would switch on a kFlag row.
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
         // Works one way: a value that is on clears the frame-buffer present, and nothing here
         // sets it. With "0" or empty text the option keeps what it held. The row still counts as
         // taken, and the log line shows that unchanged value.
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
         // The position in this list is the number stored: "off" is 0, "fxaa" is 1 and "fxaa_hq"
         // is 2. Reordering the names changes what the stored number means to its readers, and a
         // longer list needs the loop bound below raised with it. The match is exact, so "FXAA" is
         // refused.
         static const char* const kModes[] = {"off", "fxaa", "fxaa_hq"};
         for (int32_t i = 0; i < 3; ++i)
             if (!std::strcmp(v, kModes[i])) return (g_session_options.video_post_aa_env = i), true;
         return false;
     },
     [] {
         // An index of 0 or more came from the environment and wins. A negative one means that no
         // override is held, and the mode from the settings is shown. After a refused name the log
         // therefore reports the mode that stays in force.
         return text_of(g_session_options.video_post_aa_env >= 0 ? g_session_options.video_post_aa_env
                                                                 : g_session_options.video_post_aa);
     }},
    {"PSX_DYNRES", S::BeforeLook, "dynamic resolution", kFlag, false, "ignored",
     [](const char* v) { return (g_session_options.video_dynres = on(v)), true; },
     [] { return on_off(g_session_options.video_dynres != 0); }},
    {"PSX_DYNRES_FORCE", S::BeforeLook, "dynamic resolution level", "a whole number", true, "not understood",
     dynres_env_force, [] { return std::to_string(dynres_env_forced_level()); }},
    {"PSX_DYNRES_TRACE", S::BeforeLook, "dynamic resolution trace", "a relative path inside the output folder", true,
     "not understood", dynres_env_trace,
     [] { return *dynres_env_trace_path() ? std::string(dynres_env_trace_path()) : std::string("off"); }},
    {"PSX_DYNRES_BUDGET", S::BeforeLook, "dynamic resolution render-thread budget", "a share of the frame period, 0..1",
     true, "not understood", dynres_env_budget, [] { return std::to_string(dynres_env_budget_share()); }},
    {"PSX_DYNRES_MIN", S::BeforeLook, "dynamic resolution floor", kIr, true, "not understood",
     [](const char* v) { return resolution(v, &g_session_options.video_dynres_min); },
     [] { return resolution_text(g_session_options.video_dynres_min); }},
    {"PSX_TEXTURE_FILTER", S::AfterLook, "texture filter", "0 nearest, 1 bilinear, 2 stable, 3 xBR", false,
     "not understood",
     [](const char* v) {
         // whole() stores the filter straight into the option once it has passed the 0..3 test.
         // The numbers have to stay in step with the names in the row's expect text, which the
         // refusal line prints.
         if (!whole(v, 0, 3, &g_session_options.video_texfilter)) return false;
         // Set after the parse has succeeded, so a refused value does not mark the filter as
         // chosen by the environment.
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
         // number() writes a double while the option is a float, so the value passes through a
         // local. That also leaves the option alone when the text is refused.
         double d = 0;
         // These bounds switch the range test off, so negative thresholds are accepted. "inf",
         // "nan" and trailing text are still refused inside number().
         if (!number(v, -HUGE_VAL, HUGE_VAL, &d)) return false;
         g_session_options.video_pgxp_depth_threshold = float(d);
         return true;
     },
     [] { return text_of(double(g_session_options.video_pgxp_depth_threshold)); }},
    {"PSX_GL_TEXWIN_BATCH", S::AfterLook, "texture-window batching", kFlag, false, "ignored",
     [](const char* v) {
         // The switch goes to two receivers, the session option and the renderer, and both get the
         // same on(v). The log line reads the option back, so the two calls have to stay together
         // for that line to hold for the renderer as well.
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
         // Parsed into a local because the number may be replaced before it is stored. Text that
         // is no whole number, such as "3x", returns false and leaves the option as it was.
         int32_t n = 0;
         if (!whole(v, INT32_MIN, INT32_MAX, &n)) return false;
         // 0 and negative numbers become 3, so no count below 1 is stored from here.
         // PSX_PRESENT_THREAD_SLOTS=0 is therefore taken, not refused, and its log line ends in
         // "present-thread slots 3".
         g_session_options.present_thread_slots = n < 1 ? 3 : n;
         return true;
     },
     [] { return text_of(g_session_options.present_thread_slots); }},
    {"PSX_FRAME_GEN", S::AfterLook, "frame generation", kFlag, false, "ignored",
     [](const char*) { return (g_session_options.frame_generation = 0), true; },
     [] { return on_off(g_session_options.frame_generation != 0); }},
    {"PSX_FRAME_GEN_METHOD", S::AfterLook, "frame-generation method", "redraw|reprojection", false, "ignored",
     [](const char* v) {
         // Two exact words choose the method, stored as 1 for reprojection and 0 for redraw. Any
         // other word answers false, so the method stays as it was and the refusal line names it.
         if (!std::strcmp(v, "reprojection")) g_session_options.frame_generation_method = 1;
         else if (!std::strcmp(v, "redraw")) g_session_options.frame_generation_method = 0;
         else return !*v;
         return true;
     },
     [] { return std::string(g_session_options.frame_generation_method ? "reprojection" : "redraw"); }},
    {"PSX_RENDER_THREAD_FRAMES", S::AfterLook, "render-thread frames in flight", "a whole number (below 1: 2)", false,
     "not understood",
     [](const char* v) {
         // Whole numbers alone are understood, over the full 32-bit range. The low end is handled
         // by replacement below and not by refusal.
         int32_t n = 0;
         if (!whole(v, INT32_MIN, INT32_MAX, &n)) return false;
         // The rule of the present-thread slots with a different fallback: 0 and -1 are stored as
         // 2, while 1 and above go through unchanged.
         g_session_options.render_thread_frames = n < 1 ? 2 : n;
         return true;
     },
     [] { return text_of(g_session_options.render_thread_frames); }},
    {"PSX_PRESENT_SHOT_BURST", S::AfterLook, "present-shot burst frames", kFlag, false, "ignored",
     [](const char* v) {
         // atol reads the leading digits and ignores the rest, so "12x" is 12 and "abc" is 0. An
         // empty value reaches this row too, because its expect field is kFlag, and gives 0 as
         // well. The row refuses nothing.
         const long n = std::atol(v);  // a bad value asks for single shots
         // Held to 0..240 while still a long: -5 becomes 0 and 1000 becomes 240. Casting to int
         // first could turn a number too wide for int into another one that looks acceptable.
         present_screenshot_set_burst(n < 0 ? 0 : n > 240 ? 240 : int(n));
         return true;
     },
     [] { return text_of(int32_t(present_screenshot_burst())); }},
    {"PSX_PRESENT_SHOT_GENERATED", S::AfterLook, "present shots of generated frames only", kFlag, false, "ignored",
     [](const char* v) {
         // The same test as on(). "0" and empty text actively clear the flag, unlike the parity
         // and device-event rows below, where an off value leaves things as they are.
         present_screenshot_set_generated_only(v[0] && v[0] != '0');
         return true;
     },
     [] { return text_of(int32_t(present_screenshot_generated_only())); }},
    {"PSX_SCANLINES", S::AfterLook, "scanlines", kFlag, false, "ignored",
     [](const char* v) { return (g_session_options.video_scanlines = on(v)), true; },
     [] { return on_off(g_session_options.video_scanlines); }},
    {"PSX_SCANLINE_STRENGTH", S::AfterLook, "scanline strength", "0.0..1.0", false, "not understood",
     [](const char* v) {
         // Goes through a double local for the same reason as the depth threshold: the option is a
         // float and must not change when the text is refused.
         double d = 0;
         // 0 and 1 themselves are allowed. A percentage such as "50" is refused, not scaled down,
         // and the strength in force stays.
         if (!number(v, 0.0, 1.0, &d)) return false;
         g_session_options.video_scanline_strength = float(d);
         return true;
     },
     [] { return text_of(double(g_session_options.video_scanline_strength)); }},
    {"PSX_PARITY_TRACE", S::AfterLook, "parity trace", kFlag, false, "ignored",
     [](const char* v) {
         // An off value changes nothing and still counts as taken, so this row can arm the trace
         // but not disarm it. With PSX_PARITY_TRACE=0 the log line shows whatever state the trace
         // already had.
         if (!on(v)) return true;
         // The parity trace brings the device-event trace with it, so this variable alone turns
         // both on and PSX_DEVTRACE need not be set as well.
         g_startup.trace.parity = g_startup.trace.devtrace = true;
         // This mark lives outside g_startup and has to be set along with the two flags above. The
         // row's log line reads g_startup.trace.parity, so it would not show a mismatch between
         // them.
         g_parity_trace_armed = 1;
         return true;
     },
     [] { return on_off(g_startup.trace.parity); }},
    {"PSX_PARITY_TCB", S::AfterLook, "parity trace thread record", "a number (0x hex)", false, "not understood",
     [](const char* v) {
         // Borrows watch_list for its choice of base and its 32-bit limit. The array needs all six
         // words although one is used, because watch_list copies its whole list into it.
         uint32_t a[6];
         int n = 0;
         // Two good numbers parse without trouble and are then refused by n != 1. As a is local,
         // the stored record address is not touched in that case.
         if (!watch_list(v, a, &n) || n != 1) return false;
         g_startup.trace.tcb = a[0];
         return true;
     },
     [] { return hex(g_startup.trace.tcb); }},
    {"PSX_PARITY_TRIGGER", S::AfterLook, "parity trace trigger", "a number (0x hex)", false, "not understood",
     [](const char* v) {
         // Six words for the same reason as in the row above: watch_list fills the whole array on
         // success.
         uint32_t a[6];
         int n = 0;
         // Exactly one number again: "0x80010000" is taken, and "0x80010000,0x80010004" is refused
         // with the old trigger kept. A closing comma adds no number, so "0x80010000," passes.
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
         // Arms and never disarms. Rows run in table order and PSX_PARITY_TRACE stands above this
         // one, so when it has armed this trace, PSX_DEVTRACE=0 leaves it armed and the log line
         // reads "device-event trace on".
         if (on(v)) g_startup.trace.devtrace = true;
         return true;
     },
     [] { return on_off(g_startup.trace.devtrace); }},
    // The console, read at its first use of each.
    handed("PSX_KERNEL_BLESS", "the kernel-body blessing of its RAM copy; 0 off"),
    handed("PSX_KERNEL_BLESS_PARANOID", "1 checks every blessed kernel word against the ROM copy"),
    handed("PSX_KERNEL_PATCH_RANGES", "the kernel's known patch ranges; 0 ignores them"),
    handed("PSX_FORCE_INTERP", "on: run every guest block through the interpreter"),
    handed("PSX_SHELLWIN_INTERP", "on: run the BIOS shell window through the interpreter"),
    handed("PSX_KORV_CARD_EVCB_PROTECT", "1 guards the memory-card event-callback words against stray stores"),
    handed("PSX_FAIL_FAST_GTE", "1 stops with the fatal report on a GTE command it cannot run"),
    handed("PSX_GEOMETRY_CORRECTION", "precision geometry over the settings (0 or 1)"),
    handed("PSX_PERSPECTIVE_TEXTURING", "perspective-correct texturing over the settings (0 or 1)"),
    handed("PSX_PGXP_CPU_MODE", "precision-geometry CPU tracking over the settings (0 or 1)"),
    handed("PSX_PGXP_CULLING", "precision-geometry culling over the settings (0 or 1)"),
    handed("PSX_SIO_PAD_SYNC_RX", "1 answers the pad's serial bytes in step with the guest's reads"),
    handed("PSX_SAME_THREAD_RESTORE", "the exception return's same-thread restore mode (a number, unset: the default)"),
    handed("PSX_EXC_CLEAR_RESUME_LATCH", "whether an exception clears the resume latch; 0 keeps it"),
    handed("PSX_DEFER_SWITCH", "deferred guest thread switches; 0 switches at once"),
    handed("PSX_SPU_SAMPLE_EVENTS", "SPU sample-clock events; \"0\" alone is off"),
    handed("PSX_FNTRACE_ALL", "on: the function trace records every call"),
    handed("PSX_FNTRACE_ARM", "function addresses (or ALL) the function trace arms at start"),
    handed("PSX_TRUST_DRIVER_VSYNC", "on: trust the driver's vsync even where the unreliable-driver rule would not"),
    handed("PSX_XPROBE_WATCH", "addresses the cross-call probe watches"),
    handed("PSX_XPROBE_FRAME_TRIP", "the cross-call probe trips past this many crossings in a frame"),
    handed("PSX_XPROBE_STK_KB", "the cross-call probe trips past this host stack depth (KiB)"),
    handed("PSX_XPROBE_WARMUP", "frames before the cross-call probe may trip"),
    handed("PSX_OVERLAY_NATIVE_OFF", "set: compiled overlay shards load but their functions run interpreted"),
    handed("PSX_OVERLAY_CACHE_INVENTORY", "set: the overlay loader lists its tier folder and loaded functions"),
    handed("PSX_OVERLAY_DIFF", "set, not 0: native overlay calls are checked against the interpreter from boot"),
    handed("PSX_OVERLAY_DIFF_ADDR", "the shadow diff's one address (0x hex, 0 octal, else decimal)"),
    handed("PSX_OVERLAY_AUTOCOMPILE_CMD", "the overlay compile command (run through /bin/sh -c) over game.toml's"),
    handed("PSX_OVERLAY_AUTOCOMPILE_OFF", "1: overlay code is captured but not compiled"),
    handed("PSX_NATIVE_BLOCK", "overlay entries refused native runs from the start (spaces, tabs or commas)"),
    handed("PSX_OVERLAY_FP_LOG", "set, not 0: the overlay loader keeps its native calls' register fingerprints"),
    handed("PSX_OVERLAY_IMAGE_WARM", "0 or n: the overlay loader maps no boot-text shards ahead of their first call"),
    handed("PSX_OVERLAY_IRQ_SUPPRESS", "set, not 0: compiled overlay code's interrupt checks are all suppressed"),
    handed("PSX_OVERLAY_IRQ_RATELIMIT", "only every n-th interrupt check of compiled overlay code runs (0 is 1)"),
    handed("PSX_OVERLAY_IRQ_BUDGET", "at most one interrupt check of compiled overlay code per n guest cycles"),
    handed("PSX_OVERLAY_IRQ_NO_CDROM", "set, not 0: compiled code skips its checks while only the CD-ROM line waits"),
    handed("PSX_OVERLAY_IRQ_DEFER_CDROM", "set, not 0: compiled code's checks do not see the CD-ROM line"),
    handed("PSX_OVERLAY_IRQ_POST_PUMP", "set, not 0: interrupts are checked after every native overlay call"),
    handed("PSX_OVERLAY_UNIT_IRQ_DEFER", "y or 1: compiled code skips its checks in calls the interpreter handed over"),
    handed("PSX_OVERLAY_BACKEND", "the overlay compile tier over game.toml's: gcc, tcc, auto-no-gcc or auto"),
    handed("PSX_OVERLAY_CAPTURES", "the overlay capture file (relative: under the title's folder)"),
    handed("PSX_OVERLAY_CAPTURE_ROOT", "a folder for overlay captures: <root>/<title id>/overlay_captures.json"),
    handed("KESTRAVO_PROJECT_ROOT", "the project folder the first-run setup generates and rebuilds"),
    handed("KESTRAVO_BUILD_DIR", "the build folder the first-run setup rebuilds the product in"),
    handed("KESTRAVO_FORCE_SETUP", "on: the launcher opens the first-run setup even when the sources exist"),
    handed("KESTRAVO_TOOLCHAIN_RELEASE_URL", "the toolchain pack's release record (https, or http on this machine)"),
    handed("PSXMORVEK_TOOLCHAIN_DIR", "a toolchain pack the first-run setup uses before the shared cache's"),
    handed("PSXMORVEK_TOOLCHAIN_READONLY", "on: the first-run setup changes no toolchain pack on disk"),
    handed("PSX_RENDERER", "the renderer: software, opengl or vulkan (under --renderer, over settings.toml)"),
    handed("QUORVIN_TOOLCHAIN_DIR", "a toolchain pack's bin folder the first-run setup uses before any other"),
    handed("QUORVIN_TOOLCHAIN_CACHE", "the shared toolchain cache over the data folder's"),
    handed("QUORVIN_DATA_HOME", "the data folder the shared toolchain cache lies in, over XDG_DATA_HOME"),
    handed("QUORVIN_TOOLCHAIN_MIN_VERSION", "the least toolchain pack version the setup takes (0, off or none: any)"),
    handed("QUORVIN_TOOLCHAIN_SKIP_UPDATE", "set, not 0: the setup never asks for a newer toolchain pack"),
    handed("QUORVIN_PYTHON", "the Python the first-run setup runs its SDK script with"),
    handed("PYTHON", "the Python the first-run setup runs when QUORVIN_PYTHON is unset"),
    handed("PSX_RECURSION_LIMIT", "the dirty-RAM dispatch's nesting limit (default 256, at least 32)"),
    handed("PSX_DIRTY_ENTRY_POLL", "the poll check at dirty-RAM block entry; 0 off"),
    handed("PSX_FAST_PATHS", "the interpreter's fast paths; 0 off"),
    handed("PSX_POLL_SKIP", "poll skipping over the title's setting (0 or 1)"),
    handed("PSX_MMIO_WAIT", "device-register access wait states; 0 off"),
    handed("PSX_POLL_PROOF", "frames of proof a poll loop needs before it is skipped (0: none)"),
    handed("PSX_LOAD_DELAY", "the CPU's load-delay slot; 0 off"),
    handed("PSX_ICACHE", "the instruction-cache model; 0 off"),
    handed("PSX_MIXED_OWNER", "the host stack guard for calls between compiled and interpreted code; 0 off"),
    handed("PSX_MIXED_STACK_KB", "that guard's host stack budget in KiB (default 700, at least 64)"),
    handed("PSX_GPU_FAIL_FAST", "on: stop with the fatal report on a GPU command it cannot run"),
    handed("PSX_POLLHACK_VBLANK", "1 fires vertical blank early when the guest polls GPUSTAT in a tight loop"),
    handed("PSX_SCREEN", "the screen kind (by name) the vertical blank follows, over the title's"),
    handed("PSX_NET_VRAM_DIRTY_VERIFY", "on: check the VRAM dirty map against a full compare"),
    handed("PSX_DMA_FAIL_FAST", "1 stops with the fatal report on a DMA transfer it cannot do"),
    handed("PSX_FAIL_FAST_CPU_EXCEPTIONS", "1 stops with the fatal report instead of the guest's exception"),
    handed("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "a jump to unknown code stops with the fatal report; 0 goes on"),
    handed("PSX_IDLE_SKIP", "on: skip the guest's idle loops"),
    handed("PSX_IDLE_SKIP_EXT", "on: the idle skip also watches loops that wait on RAM flags"),
    handed("PSX_GCS_BATCH", "1 batches the guest cycle scale's charges; unset: the title's choice"),
    handed("PSX_GUEST_CYCLE_SCALE", "the guest cycle scale (a whole number from 1) over the title's"),
    handed("PSX_FIBER_STACK_KB", "guest thread fiber stack in KiB (default 1024, 256..1048576)"),
    handed("PSX_EVENT_STEP_CONSERVATIVE", "1 steps device events in the careful order"),
    handed("PSX_PRECISE_SLICE", "1 runs the precise slices"),
    handed("PSX_PRECISE_MARGIN", "cycles of margin a precise slice keeps before an event"),
    handed("PSX_PRECISE_ALWAYS", "1 keeps the precise slices on all the time"),
    handed("PSX_HLE_SCHEDULER", "the kernel scheduler's high-level answer over the default (0 or 1)"),
    handed("PSX_RB_CD_BISECT",
           "on: CD bisect lines (each read's start, drive commands, per-tick crumbs in ticks lo-hi, default 150-250)"),
    handed("PSX_RB_CD_BISECT_ARM", "ticks the CD bisect window stays armed after a media resume (1..4095, default 48)"),
    // Ordering-table testing switches: set at all, a netplay host does not qualify.
    handed("PSX_ND_SIB_OT_BATCH", "set: a testing override, so netplay refuses this host"),
    handed("PSX_ND_SIB_OT_AVSZ", "set: a testing override, so netplay refuses this host"),
    handed("PSX_ND_SIB_OT_BIAS", "set: a testing override, so netplay refuses this host"),
    handed("PSX_ND_SIB_OT_IDX", "set: a testing override, so netplay refuses this host"),
    handed("PSX_POST_LOAD_PROBE", "1 prints the drive and timing lines after a state loads"),
    // The services: renderer, presentation, debugging, audio, rewind, replacement assets.
    handed("PSX_DYNRES_TIMING", "on: dynamic resolution prints its timing"),
    handed("PSX_VR_DESKTOP_MIRROR", "the headset's desktop mirror: 0 off, sbs (or both, 2) both eyes, else one eye"),
    handed("PSX_RUNTIME_PERF_DIAG", "on: the performance diagnostics print their cadence lines"),
    handed("PSX_RUNTIME_PERF_DIAG_MS", "the interval of those lines in ms"),
    handed("PSX_GL_PRESENT_PROBE", "1 records each present into the probe ring"),
    handed("PSX_GL_CAP_CACHE", "the GL capability cache; 0 asks the driver each time"),
    handed("PSX_GL_MAX_DIM", "the largest GL texture side taken (below the driver's)"),
    handed("PSX_GL_VRAM_BUDGET_MB", "the GL memory budget the internal scale fits in (MB)"),
    handed("PSX_GL_HIRES_WINDOW", "the high-resolution window: 0 never, 1 always, else when it fits"),
    handed("PSX_GL_PERF", "GL timing queries for the frame trace; 0 off"),
    handed("PSX_GL_SAMPLER_UNITS_ONCE", "binds sampler units once per frame; 0 every draw"),
    handed("PSX_RENDER_PASS_REFUSE", "on: the render pass refuses, for testing its fallback"),
    handed("PSX_DYNRES_GPU_TIMER", "GPU timer queries for dynamic resolution; 0 counts CPU times only"),
    handed("PSX_POST_SHADER", "a post-processing shader file over the settings'"),
    handed("PSX_BLOOM", "bloom strength over the settings'"),
    handed("PSX_HD_GL_CACHE_MIB", "the GL cache of replacement textures in MiB (default 2048)"),
    handed("PSX_PRESENT_TIMING", "on: the swap prints its timing"),
    handed("PSX_RENDER_THREAD_PUBLISH", "commands per render-thread publish (default 32)"),
    handed("PSX_PGXP_DEPTH_NEAR", "the precision-geometry depth buffer's near plane (default 1024)"),
    handed("PSX_PGXP_DEPTH_TOL", "the depth buffer's tolerance (default 0.02)"),
    handed("PSX_PGXP_SEAM_PX", "the seam mode's widening in pixels (default 1)"),
    handed("PSX_PGXP_TRI_LOG", "on: log the depth-tested triangles"),
    handed("PSX_DEBUG_FMV_QUIET", "on: the debug server's movie commands print nothing"),
    handed("PSX_DEBUG_INITIAL_PAD_TYPE", "the pad type a cold boot plugs in (a number)"),
    handed("PSX_DISPLAY_RING", "the debug server's display records; 0 off"),
    handed("PSX_RECORD_FRAME", "the frame the debug server's access history records"),
    handed("PSX_DEBUG_SERVER", "the debug server: 0 off, 1 on, or its port"),
    handed("PSX_FN_FILTER", "the address range the function trace keeps (hex lo-hi)"),
    handed("PSX_READ_WATCH", "a RAM range the read trace watches (lo,hi)"),
    handed("PSX_WTRACE_BOOT_RANGES", "RAM ranges the write history keeps from power-on"),
    handed("PSX_GCP_PERIOD", "the guest cycle profile's sampling period"),
    handed("PSX_OPENXR_READY_FILE", "a file (inside the output folder) written when the headset is ready"),
    handed("PSX_LOAD_SLOT", "starts the game from this save slot (0..11)"),
    handed("PSX_ND_INTRO_PROBE", "on: arm the program-counter probe for the intro"),
    handed("PSX_PC_PROBE", "program-counter addresses the execution probe reports"),
    handed("PSX_CYC_WATCH", "a pc (or pc-end range) the cycle watch reports from boot"),
    handed("PSX_CYC_WATCH_N", "how many hits the cycle watch reports (default 16)"),
    handed("PSX_DUMP_AT_FRAME", "dump the state at this frame"),
    handed("PSX_FRAME_TRACE", "on: record the frame trace"),
    handed("PSX_FRAME_TRACE_CAP", "frames the frame trace keeps (from 64, a power of two)"),
    handed("PSX_PRESENT_IMAGE_RING", "the presented-image ring: 0 off, anything else asks for it"),
    handed("PSX_STEREO_SHED", "stereo shedding under load; 0 off"),
    handed("PSX_STEREO_SHED_PROBE_MS", "how often shedding probes both eyes again (10..5000 ms)"),
    handed("PSX_STEREO_SHED_MAX_STREAK", "the longest run of shed frames"),
    handed("PSX_STEREO_SHED_HYSTERESIS", "the share of the budget shedding stops under (0.5..1)"),
    handed("PSX_STEREO_SHED_BUDGET_MS", "the stereo frame budget in ms (0..1000)"),
    handed("PSX_STEREO_BASELINE", "the stereo pass reuses its baseline; 0 off"),
    handed("PSX_RENDER_PASS_VERIFY", "on: check each render pass against the plain path"),
    handed("PSX_RENDER_PASS_WATCHDOG", "the render pass's watchdog budget (1000 up to the default)"),
    handed("PSXMORVEK_AUDIO_LEGACY", "on: the older audio output path"),
    handed("PSX_AUDIO_SHADOW", "the SPU shadow mixer over the settings (1, on, true, yes; else off)"),
    handed("PSX_WS_FORCE_2D", "1: widescreen treats every draw of a 4:3 title as 2D"),
    handed("PSX_REWIND", "rewind over the settings (0 or 1)"),
    handed("PSX_REWIND_INTERVAL", "frames between rewind snapshots (1..60)"),
    handed("PSX_REWIND_FMV_INTERVAL", "that interval's divisor during movies (1..16)"),
    handed("PSX_REWIND_DEPTH", "rewind snapshots kept (4..200)"),
    handed("PSX_RB_SELFCHECK", "on: the determinism self-check replays recorded frames from snapshots"),
    handed("PSX_RB_SELFCHECK_INTERVAL", "frames between self-check windows (120..1000000)"),
    handed("PSX_RB_SELFCHECK_SPAN", "frames each self-check window records and replays (4..120)"),
    handed("PSX_RB_SELFCHECK_FAULT", "non-zero: the self-check plants one divergence a window"),
    handed("PSX_RB_SELFCHECK_PRIME", "warm-up replays before the counted ones (0..4)"),
    handed("PSX_RB_SELFCHECK_MASH", "non-zero: the self-check drives the pad with generated input"),
    handed("PSX_RB_SELFCHECK_MASH_RATE", "percent chance a generated press starts (1..100)"),
    handed("PSX_RB_SELFCHECK_MASH_SEED", "the generated input's seed (0 reads as 1)"),
    handed("PSX_RB_SPU_DIG_REGS_ONLY", "1: SPU digests leave SPU RAM out"),
    handed("PSX_RB_SNAP_AUDIT", "a folder: one line of section CRCs per rollback snapshot"),
    handed("PSXMORVEK_HD_TEXTURE_ROOT", "the folder of replacement texture packs"),
    handed("PSXMORVEK_XDELTA3", "the xdelta3 program that builds a mod's derived disc"),
    handed("PSX_RESIDENT_CACHE", "the folder of resident pack cache files (one folder a title inside)"),
    handed("PSX_LANG", "the translation's language, over the setting (jp or off: none applied)"),
    handed("PSX_XLATE_CAPTURE", "1: untranslated text the title passes is listed by xlate sub=todo; 0 off"),
    handed("PSX_XLATE_LE", "1: translated text is written low byte first"),
    handed("PSX_XLATE_ALLOW_NUL", "1: records holding control bytes are translated too"),
    handed("PSX_GAME_FILTER_OFFLINE_PROBE", "exactly 1: the title's netplay function hooks run outside a match"),
    handed("PSX_FMV_HD_DIR", "the folder of replacement movies"),
    handed("PSX_FMV_HD_LEGACY", "1 also reads the older movie index without sectors"),
    // The app: session, start-up, presentation, input, replays.
    handed("PSX_AUDIO_SYNC", "audio-paced frames; 0 off"),
    handed("PSX_AUDIO_SYNC_DIAG", "on: the once-a-second audio-buffer line"),
    handed("PSX_DIAGNOSTIC_REPLAY", "set: a state load stays on its own disc"),
    handed("PSX_REPLAY_FILE", "a replay to play back"),
    handed("PSX_REPLAY_VERDICT", "where the playback writes its verdict JSON"),
    handed("PSX_REPLAY_RECORD_FILE", "where a replay is recorded"),
    handed("PSX_REPLAY_RECORD_BOOT", "records from power-on; 0 off"),
    handed("PSX_REPLAY_RECORD_AT", "records from this frame (from a save-state anchor)"),
    handed("PSX_REPLAY_RECORD_FRAMES", "stops recording after this many frames"),
    handed("PSX_REPLAY_EXIT_AT_END", "1 exits when the playback ends"),
    handed("PSX_REPLAY_FAST", "1 plays back unpaced"),
    handed("PSX_EXIT_HALT", "on: a boot that returns to PC 0 halts for inspection"),
    handed("PSX_GAME_MODE", "the game-mode shell over the desktop's answer"),
    handed("PSX_HEADLESS", "on: run without a window"),
    handed("PSX_HIDDEN_WINDOW", "on: run with a hidden window"),
    handed("PSX_NATIVE_PRECISION_SLICES", "deprecated; set and not off, the start is refused"),
    handed("PSX_PGXP_DATAFLOW", "deprecated; set and not off, the start is refused"),
    handed("PSX_PGXP_OPERATIONS", "deprecated; set and not off, the start is refused"),
    handed("PSX_NO_LAUNCHER", "set: start the game without the launcher"),
    handed("PSX_GTE_FOV_SCALE", "the GTE field-of-view scale over the settings'"),
    handed("PSX_OVERLAY_REGION_FLOOR", "the overlay region's lowest address over the settings'"),
    handed("PSX_BIOS_HLE", "the kernel's high-level answers over the settings (0 or 1)"),
    handed("PSX_BIOS_HLE_KEEP_INTRO", "keeps the BIOS intro with the high-level kernel (0 or 1)"),
    handed("PSX_FRAME_REPORT_MS", "the interval of the frame report in ms"),
    handed("PSX_BENCH_WINDOW", "the benchmark's frame window, start:end"),
    handed("PSX_BENCH_EXIT", "1 exits after the benchmark window"),
    handed("PSX_FPS_TELEMETRY", "on: print the frame rate"),
    handed("PSX_HOST_REFRESH_HZ", "the display refresh rate over the one the host reports"),
    handed("PSX_HOLD_PADS", "pad words held pressed (hex, up to two: a,b)"),
    handed("PSX_RUMBLE_TRACE", "on: print the rumble commands"),
    handed("PSX_DEV_INPUT", "1, true, yes or on: every input device drives the pads"),
    handed("PSX_FAST_FORWARD_SPEED", "the fast-forward speed over the settings'"),
    handed("PSX_DITHERING", "dithering over the settings'"),
    handed("PSX_OVERLAY", "the menu overlay; 0 keeps the software image"),
    // The host layer.
    handed("PSX_VIRTUAL_GAMEPAD", "on: attach SDL's virtual gamepad"),
    handed("PSX_EXCLUSIVE_REFRESH_HZ", "the refresh rate asked of an exclusive full screen"),
    handed("PSX_INPUT_ROUTE_FILE", "the input route file the state checksum covers"),
    // Netplay.
    handed("PSX_NETPLAY", "netplay over the settings (0 or 1)"),
    handed("PSX_NET_SLOT", "the local player slot"),
    handed("PSX_NET_LOBBY_URL",
           "the lobby server's address for this run (ws:// for a local one, else wss://), over [netplay] "
           "lobby_url and the address Network Settings saved; never saved itself"),
    handed("PSX_NET_SLOTS", "the seats of a match whose host spectates: 2 or 3"),
    handed("PSX_NET_INPUT_PLAYER", "the pad this side plays"),
    handed("PSX_NET_DELAY", "input delay in frames"),
    handed("PSX_NET_PREDICTION", "frames of prediction"),
    handed("PSX_NET_SESSION_ID", "the netplay session id (a host that waits for its guest draws one without it)"),
    handed("PSX_NET_BIND", "the local address"),
    handed("PSX_NET_PEER", "the peer's address"),
    handed("PSX_NET_MODE", "rollback (rb) or delay (delay-sync)"),
    handed("PSX_NET_TRANSPORT", "ice or lan (either case as written); anything else is automatic"),
    handed("PSX_NET_FORCE_TURN", "set and not 0: ICE uses relay candidates only"),
    handed("PSX_NET_GUEST_MEMCARD", "1: a shared guest card replaces the host's second card in a match"),
    handed("PSX_NET_HOST_SPECTATES", "1: the host watches and the players sit in slots 1 and up"),
    handed("PSX_NET_SPECTATE", "N: watch the match as a spectator on relay slot N of the server's input relay"),
    handed("PSX_NET_INPUT_RELAY", "1: the peer is the lobby server's input relay, which forwards to every seat"),
    handed("PSX_NET_LIVENESS_MS", "a match ends when nothing is heard from the other side this long (500..600000)"),
    handed("PSX_NET_ADMIT_STALL_MS", "a match ends when one frame waits this long for its inputs (2000..600000)"),
    handed("PSX_NET_LINK_MS", "a match ends when the other side has not joined after this long (1000..600000)"),
    handed("PSX_NET_DIAG", "on: a match writes saves/netplay/net_diag.jsonl"),
    handed("PSX_NET_DIAG_HZ", "lines a second of that file (at most 30; 0 one a second; unset two)"),
    handed("PSX_NET_LOCAL_VIEW_SHED", "0: a peer that lags the other keeps presenting its own view"),
    handed("PSX_NETPLAY_TIMING", "on: the frame-rate line adds a match's guest, admission and present figures"),
    handed("PSX_RB_PAD_LOG", "1: a match prints every change of the pads it stages and puts on the ports"),
    handed("PSX_RB_PAD_TRACE", "1: the pad log with the host device's samples and verdicts on Start presses"),
    handed("PSX_NET_FMV_PRESENT_DIV", "a match presents one frame in this many of a 24-bit movie (1..8; else 2)"),
    handed("PSX_NET_CATCHUP_CAP", "frames a match may run unpaced to catch up with the other side (1..64)"),
    handed("PSX_NET_FORCE_DESYNC_TICK",
           "testing: this side changes one byte of guest RAM at that frame of a match (A,B: at both)"),
    handed("PSX_NET_RB_BASELINE_SKEW",
           "testing: 1 changes one byte of guest RAM after a rollback episode loads its snapshot"),
    handed("PSX_LAN_ROOM_HOLD_MS",
           "testing: a LAN room's host waits this many ms (at most 2000) right after its room is first written"),
    handed("PSX_NET_HOLD_PC", "testing: one more guest address at which a match holds the title's frame work"),
    handed("PSX_NET_RB_FOLLOW_NO_OFFER", "testing: 1 makes this side's rollback follow NACKs offer no snapshot"),
    handed("PSX_NET_RB_FOLLOW_REFUSE", "testing: this side refuses the first N rollback episode begins of its peer"),
    handed("PSX_NET_RB_MEDIA_KF_MISS",
           "testing: 1 makes the guest answer every movie key-frame probe as a miss, so the host sends its image"),
    handed("PSX_NET_RB_REPLAY_SKEW", "testing: 1 changes one byte of guest RAM after a rollback replay's first tick"),
    handed("PSX_NET_RB_REPLAY_GUESS",
           "testing: 1 runs one peer row of a rollback replay on a guess, as if its input came late"),
    handed("PSX_NET_RB_GUESS_REWIND",
           "testing: 1 makes a wrong rollback guess rewind this side alone instead of opening an episode"),
    handed("PSX_NET_RB_READY_DEAF",
           "testing: 1 drops the peer's baseline ready flags of this side's first rollback episode"),
    handed("PSX_NET_RB_BEGIN_ECHO",
           "testing: 1 sends the begin of the first rollback episode this side committed again after its next begin"),
    handed("PSX_NET_RB_BEGIN_LATE",
           "testing: 1 drops the begins of the first rollback episode the peer opens for 300 ms after the first"),
    handed("PSX_NET_RB_COMMIT_DEAF", "testing: 1 drops the peer's commits of the first rollback episode it commits"),
    handed("PSX_NET_RB_HOLD_EXTEND",
           "testing: 1 makes the first rollback tip hold of an episode this side began take a correction of the "
           "peer's row past its tip"),
    handed("PSX_NET_RB_POST_DEAF",
           "testing: 1 drops the peer's rollback POST digests (its resolved tick ends the proof)"),
    handed("PSX_RB_DET_SELFTEST", "rollback: the host rewinds 16 ticks every this many ticks and proves the replay"),
    handed("PSX_RB_DET_SELFTEST_DEPTH", "rollback: the ticks each self-test rewind goes back (1-32, default 16)"),
    handed("PSX_RB_PREDICT", "rollback: 0 waits for every peer input instead of running ahead on a guess"),
    handed("PSX_RB_HC_SILENT",
           "rollback: 0 runs a hash-confirmed tick's button mispredict again instead of promoting it"),
    handed("PSX_RB_POLL_SKIP", "rollback: 0 turns the poll skip off in rollback play"),
    handed("PSX_RB_RAM_WATCH", "rollback: 0 makes every snapshot copy all of RAM, not only the pages written since"),
    handed("PSX_RB_CHAIN_MIN_AHEAD",
           "rollback: confirmed ticks past a proven episode's tip that start the chain's next hop (1..64)"),
    handed("PSX_RB_CHAIN_MAX_HOPS", "rollback: hops of one ownership chain before it goes live (0 no limit, 64 most)"),
    handed("PSX_RB_CHAIN_MAX_TICKS", "rollback: ticks one ownership chain may span before it goes live (1..512)"),
    handed("PSX_RB_CHAIN_SUPPRESS_TICKS", "rollback: ticks no new chain starts after one went live (0 off, 256 most)"),
    handed("PSX_RB_CHAIN_SUPPRESS_MS", "rollback: ms no new chain starts after one went live (0 off, 5000 most)"),
    handed("MNET_SIM_LATENCY_MS", "link simulator: ms added to every received datagram (at most 2000)"),
    handed("MNET_SIM_JITTER_MS", "link simulator: +/- spread of that delay (at most the latency)"),
    handed("MNET_SIM_LOSS_PCT", "link simulator: percent of received datagrams dropped (at most 90)"),
    handed("MNET_SIM_SEED", "link simulator: seed of its generator (non-zero decimal)"),
    handed("MNET_INPUT_TAIL", "0: speak only the plain INPUT form (no confirm and commit tail), as an older build"),
    handed("MNET_ICE_RELAY_FALLBACK_MS", "ICE: a path not up after this long restarts relay-only (2000..60000)"),
    handed("MNET_ICE_RELAY_PRIVATE_MS", "ICE: the same when only private remotes were heard (1000..30000)"),
    handed("MNET_ICE_RELAY_DEAD_MS", "ICE: a connected path that carried nothing this long goes relay (2000..30000)"),
    handed("MNET_ICE_NO_RELAY_FALLBACK", "ICE: 1 never restarts a stalled path relay-only"),
    handed("MNET_HOST_ICE_BIND", "host ICE hub: the local address its agents gather on, when none is given"),
    handed("MNET_HOST_ICE_NO_STUN", "host ICE hub: 1 gives its agents no STUN server"),
    handed("MNET_HOST_RELAY_ENDPOINT", "testing: the host advertises this endpoint instead of opening its port"),
    handed("MNET_HOST_RELAY_NO_ROUTER", "host port: 1 skips UPnP and NAT-PMP and asks only STUN"),
    handed("MNET_CHAT_FILTER", "received chat is masked unless this starts with 0, F or N"),
    handed("PSX_LOBBY_ANSWER_MS", "testing: a shorter wait (100..9999 ms) than 10 s for a lobby's upgrade answer"),
    handed("PSX_NET_ALLOW_STUN_ONLY", "ICE without the lobby's TURN (the waiting-room probe too); 0 or unset: not"),
    handed("PSX_NET_SNAP_INTERVAL", "rollback: a snapshot every this many ticks (1..32, else 16)"),
    handed("PSX_NET_SNAP_DENSE", "rollback: snapshots kept between interval ticks near the tip (0..24, else 8)"),
    handed("PSX_NET_FMV_SNAP_INTERVAL", "rollback: the snapshot interval during movies (1..16)"),
    handed("PSX_NET_FMV_MEDIA_KF", "rollback: movie key frames; a value starting with 0 turns them off"),
    handed("MBE_RB_ZERO_DELAY", "rollback scheduler: non-zero plays wire tick sim + D (legacy)"),
    handed("PSX_RB_ZERO_DELAY", "rollback scheduler: as MBE_RB_ZERO_DELAY when that is unset"),
    handed("MBE_RB_TIMESYNC", "rollback scheduler: 0 turns time sync pacing off"),
    handed("PSX_RB_TIMESYNC", "rollback scheduler: as MBE_RB_TIMESYNC when that is unset"),
    handed("MBE_RB_AUTO_DELAY", "rollback scheduler: 0 turns the automatic delay off"),
    handed("PSX_RB_AUTO_DELAY", "rollback scheduler: as MBE_RB_AUTO_DELAY when that is unset"),
    handed("MBE_RB_ADAPT_DELAY", "rollback scheduler: 0 turns the adaptive delay bump off"),
    handed("PSX_RB_ADAPT_DELAY", "rollback scheduler: as MBE_RB_ADAPT_DELAY when that is unset"),
    handed("MBE_RB_GAP1_INVENT", "rollback scheduler: 0 waits on a stale tip instead of the gap-1 rule"),
    handed("PSX_RB_GAP1_INVENT", "rollback scheduler: as MBE_RB_GAP1_INVENT when that is unset"),
    handed("MBE_RB_GAP1_GRACE_MS", "rollback scheduler: a flat gap-1 grace in ms (0..40)"),
    handed("PSX_RB_GAP1_GRACE_MS", "rollback scheduler: as MBE_RB_GAP1_GRACE_MS when that is unset"),
    handed("MBE_RB_INVENT_GRACE_MS", "rollback scheduler: the least wait before inventing, ms (0..200, else 8)"),
    handed("PSX_RB_INVENT_GRACE_MS", "rollback scheduler: as MBE_RB_INVENT_GRACE_MS when that is unset"),
    handed("MBE_CROSS_OS_PACING_DIAG", "rollback scheduler: 1 writes the cross-platform pacing line"),
    handed("PSX_NETPLAY_CROSS_OS_PACING_DIAG", "rollback scheduler: as MBE_CROSS_OS_PACING_DIAG when that is unset"),
    handed("PSX_START_BISECT", "1 prints the start's checkpoints, for lining two runs up"),
    // The launcher.
    handed("PSX_LAUNCHER_BOOT_TIMING", "on: print the launcher's boot timing"),
    handed("LQV_BOOT_TIMING", "the older name of PSX_LAUNCHER_BOOT_TIMING"),
    handed("PSXMORVEK_KEYBOARD_PROFILES_DIR", "the folder of the launcher's PS1 keyboard profiles"),
    handed("MORVEK_UI_KEYBOARD_PROFILES_DIR", "a folder of keyboard profiles shared by consoles, one folder each"),
    handed("MORVEK_DISC_HINT", "where the launcher's disc browser opens when no disc is chosen yet"),
    handed("MORVEK_APPIMAGE_PATH", "the AppImage the program runs from: file browsers open beside it"),
    handed("MORVEK_NETPLAY_LAUNCH", "a match record another process negotiated: the launcher starts it"),
    handed("PSX_CPU_SCORE", "the CPU score the performance warning takes instead of its test"),
    handed("LQV_SCRIPT", "the launcher's automation script (commands split by ';')"),
    handed("LQV_LOADING_SCRIPT", "the loading screen's automation script (commands split by ';')"),
    handed("PSX_COVER_CURL", "the program the launcher's cover download runs in place of curl"),
    handed("PSX_COVER_DEADLINE_MS", "a shorter deadline (ms) for each cover download's curl run than its 30 s"),
    handed("LQV_SMOKE_FRAMES", "the launcher closes after this many frames"),
    handed("LQV_FORCE_SCALE", "the launcher's UI scale (above 1, up to 4) over the display's"),
    handed("LQV_FORCE_USABLE_BOUNDS", "the usable screen area the launcher fits in, WxH"),
    handed("LQV_TEST_HIDDEN", "set with LQV_SCRIPT: the launcher window stays hidden"),
    handed("MORVEK_UI_PICKER_SELFTEST",
           "on: the launcher asks the file chooser once, prints the answer, opens no window"),
};

}  // namespace

// The caller runs this once for each stage. Code that runs between two calls can change the
// options, and a row applied later overrides that change whenever its variable is set. Within a
// stage the table order decides, so where two rows touch the same receiver the lower one has the
// last word.
void startup_env_apply(StartupEnvStage stage) {
    // Every row's text goes down first, so each area finds its value at the
    // first use, however early; the typed rows apply again at their stage.
    if (stage == S::Process) {
        // Rows of all stages are copied, not just those marked Process, so the store also holds
        // the text of variables that get parsed later. A variable that is set but empty is stored
        // as empty text, and an unset one is not stored at all. A variable without a row never
        // gets into the store through here, so a new one needs its row first.
        for (const EnvRow& row : kRows)
            if (const char* v = std::getenv(row.name)) psx_host_option_set(row.name, v);
        // The return matters: Process rows have a null apply(), and going on into the loop below
        // with this stage would call it.
        return;
    }
    // The session's start reads the settings-time rows again, quietly: what
    // they say was said once already.
    const bool quiet = stage == S::Session;
    // Session borrows the rows marked Settings. PSX_LOW_LATENCY_INPUT, PSX_VSYNC and
    // PSX_GL_FORCE_CPU_PRESENT are thus laid once more over whatever their options hold by then.
    const StartupEnvStage rows = quiet ? S::Settings : stage;
    for (const EnvRow& row : kRows) {
        // Besides picking the stage's own rows, this keeps every handed-down row, with its null
        // functions, away from the calls below.
        if (row.stage != rows) continue;
        // Typed rows read the environment again and not the option store, so text that other code
        // puts into the store under the same name does not reach them.
        const char* v = std::getenv(row.name);
        // An empty value is no value, except for a switch, where it means off.
        if (!v || (!*v && row.expect != kFlag)) continue;
        // For an empty switch the row gets "", which on() reads as off: setting PSX_RENDER_THREAD
        // to nothing turns the render thread off, while an empty PSX_VSYNC was already skipped
        // above.
        const bool taken = row.apply(v);
        // Tested after apply(), so a quiet run still sets the options and leaves out the lines
        // alone. A refused value passes in silence as well.
        if (quiet) continue;
        if (!taken) {
            // shown() runs after the refusal and so names the value still in force. With vsync
            // mode 1, PSX_VSYNC=5 prints "psxmorvek: PSX_VSYNC=5 not understood (-1, 0, 1 or 2);
            // vsync mode 1 is kept" on stderr.
            std::fprintf(row.on_stdout ? stdout : stderr, "psxmorvek: %s=%s %s (%s); %s %s is kept\n", row.name, v,
                         row.verdict, row.expect, row.what, row.shown().c_str());
            // A refused value ends this row and no more: the remaining variables are still
            // applied, and the caller is not told, as the function returns nothing.
            continue;
        }
        // Prints the text as it was given and then the receiver's value, so a replacement shows in
        // the line itself: PSX_RENDER_THREAD_FRAMES=0 is followed by "render-thread frames in
        // flight 2".
        std::printf("psxmorvek: environment %s=%s: %s %s\n", row.name, v, row.what, row.shown().c_str());
    }
}

// Lists the table and not the current values: every row appears in table order, whether its
// variable is set or not, and no stage has to run first.
void startup_env_print_rows() {
    // The name is padded to 32 columns so that the descriptions line up. A longer name would be
    // printed whole and push its description to the right.
    for (const EnvRow& row : kRows) std::printf("%-32s %s\n", row.name, row.what);
}
