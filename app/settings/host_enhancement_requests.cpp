// The player's and the session's enhancement-request records.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "psx_host_enh.h"
#include "psx_internal_resolution.h"

namespace {

// Turns settings text into numeric enhancement requests and gives the host one fixed copy per
// session. psx_host_enh_player_set parses an id and its value into the player record,
// psx_host_enh_reset copies that record over the session record, and psx_host_enh_requests gives
// out the session one, so a setting reaches readers only after the next reset. Both records live
// in one file-wide object. In the crt, image and post groups, -1 marks a field the player did not
// name, which leaves the title's own value in force.
struct HostEnhModule {
    PsxHostEnhRequests player;
    // Lets player_set and reset fill in the defaults on first use, so that neither works from an
    // all-zero record.
    bool player_ready = false;
    bool resolution_named = false;  // the player's file named an internal resolution
    PsxHostEnhRequests session;  // all zero until the first reset
};

HostEnhModule s_enh{};

PsxHostEnhRequests player_defaults() {
    PsxHostEnhRequests r{};
    r.scanline_strength = 50;
    r.texture_filter = 0;
    r.rewind_depth = 50;
    r.rewind_interval = 15;
    // Set even when no file names a resolution, so the 4x default counts as a request;
    // resolution_named tells the two cases apart.
    r.ir_set = 1;
    r.internal_resolution = -104;  // "4x"
    return r;
}

bool is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }
bool empty(const char* t) { return !t || !*t; }

// strtol base 10 over the whole text.
bool whole_long(const char* t, long* out) {
    if (empty(t)) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(t, &end, 10);
    // Text left over after the digits fails, so "50%" is refused, as are overflow (through errno)
    // and text with no digits.
    if (errno != 0 || end == t || *end) return false;
    *out = v;
    return true;
}

// The position in the list is the stored code, so the order of the names matters: "composite" in
// the screen list gives 2. `none` answers null, empty and unknown text.
int pick(const char* t, int none, std::initializer_list<const char*> names) {
    if (empty(t)) return none;
    int i = 0;
    for (const char* n : names) {
        if (is(t, n)) return i;
        ++i;
    }
    return none;
}

// Must run before a field of the group is stored. The first call marks the fields as not named;
// later calls return early, so values already stored survive.
void enter_crt(PsxHostEnhRequests& r) {
    if (r.crt_set) return;
    r.crt_set = 1;
    r.screen_kind = -1;
    r.scanlines = -1;
}

void enter_image(PsxHostEnhRequests& r) {
    if (r.image_set) return;
    r.image_set = 1;
    // 0 cannot mean "not named" here, because it is a real choice: texture filter 0 is "nearest".
    r.smoothing = r.texture_filter = r.fmv_filter = r.dithering = -1;
}

void enter_post(PsxHostEnhRequests& r) {
    if (r.post_set) return;
    r.post_set = 1;
    r.post_aa = -1;
    r.bloom_on = -1;
    r.bloom_strength = 25;
    r.post_shader_on = -1;
}

}  // namespace

extern "C" {

int psx_host_enh_parse_screen_kind(const char* t) { return pick(t, -1, {"raw", "crt", "composite", "trinitron"}); }
int psx_host_enh_parse_tristate(const char* t) { return pick(t, -1, {"off", "on"}); }
int psx_host_enh_parse_smoothing(const char* t) { return pick(t, -1, {"sharp", "smooth"}); }
int psx_host_enh_parse_dithering(const char* t) { return pick(t, -1, {"off", "native", "fine"}); }
int psx_host_enh_parse_texture_filter(const char* t) { return pick(t, -1, {"nearest", "bilinear", "stable", "xbr"}); }
int psx_host_enh_parse_fmv_filter(const char* t) { return pick(t, -1, {"nearest", "bilinear", "sharp", "bicubic"}); }
int psx_host_enh_parse_post_aa(const char* t) { return pick(t, -1, {"off", "fxaa", "fxaa_hq"}); }

int psx_host_enh_parse_strength(const char* t) {
    long v = 0;
    return whole_long(t, &v) && v >= 1 && v <= 100 ? int(v) : 50;
}

int psx_host_enh_parse_rewind_depth(const char* t) {
    long v = 0;
    return whole_long(t, &v) && (v == 50 || v == 100 || v == 150 || v == 200) ? int(v) : 50;
}

int psx_host_enh_parse_rewind_interval(const char* t) {
    long v = 0;
    // 15 is the fallback and not a listed step, so the text "15" also ends up there.
    return whole_long(t, &v) && (v == 1 || v == 4 || v == 8 || v == 12) ? int(v) : 15;
}

int psx_host_enh_parse_internal_resolution(const char* t) {
    if (empty(t)) return -104;
    if (is(t, "default")) return 0;
    for (const PsxIrPreset& p : k_psx_ir_presets)
        if (is(t, p.key)) return p.code;
    return -104;
}

int psx_host_enh_parse_resolution_min(const char* t) {
    int32_t code = 0;
    if (psx_ir_parse(t, &code) != 1 || code == PSX_IR_AUTO) return 0;
    return code;
}

int psx_host_enh_parse_supersample(const char* t) {
    if (empty(t) || is(t, "default")) return 0;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(t, &end);
    // The range is tested in negated form so that NaN, which fails both comparisons, is refused
    // too.
    if (errno != 0 || end == t || *end || !(v >= 1.0 && v <= 4.0)) return 0;
    // Thousandths, rounded to the nearest: "1.5" gives 1500.
    return int(std::trunc(v * 1000.0 + 0.5));
}

void psx_host_enh_player_clear(void) {
    s_enh.player = player_defaults();
    s_enh.player_ready = true;
    s_enh.resolution_named = false;
}

// Returns 0 for a null argument or an unknown id. A known id with a bad value still returns 1 and
// stores the fallback for that setting.
int psx_host_enh_player_set(const char* id, const char* value) {
    if (!s_enh.player_ready) psx_host_enh_player_clear();
    if (!id || !value) return 0;
    PsxHostEnhRequests& r = s_enh.player;
    const bool yes = is(value, "true");
    if (is(id, "video.internal_resolution")) {
        r.ir_set = 1;
        r.internal_resolution = psx_host_enh_parse_internal_resolution(value);
        s_enh.resolution_named = true;
    } else if (is(id, "video.dynamic_resolution")) {
        r.dynres = yes ? 2 : 1;
    } else if (is(id, "video.dynamic_resolution_min")) {
        r.dynres_min = psx_host_enh_parse_resolution_min(value);
    } else if (is(id, "video.supersample")) {
        r.supersample_milli = psx_host_enh_parse_supersample(value);
    } else if (is(id, "video.crt_filter")) {
        enter_crt(r);
        r.screen_kind = psx_host_enh_parse_screen_kind(value);
    } else if (is(id, "video.scanlines")) {
        enter_crt(r);
        r.scanlines = yes ? 1 : 0;
    } else if (is(id, "video.scanline_strength")) {
        enter_crt(r);
        const double v = std::strtod(value, nullptr);
        // "0.35" becomes 35; a number outside 0 to 1 becomes 50.
        r.scanline_strength = v >= 0.0 && v <= 1.0 ? int(std::trunc(v * 100.0 + 0.5)) : 50;
    } else if (is(id, "video.antialiasing")) {
        enter_image(r);
        r.smoothing = yes ? 1 : 0;
    } else if (is(id, "video.texture_filtering")) {
        enter_image(r);
        r.texture_filter = psx_host_enh_parse_texture_filter(value);
    } else if (is(id, "video.fmv_filter")) {
        enter_image(r);
        r.fmv_filter = psx_host_enh_parse_fmv_filter(value);
    } else if (is(id, "video.dithering")) {
        enter_image(r);
        // The settings' "on" is the parser's "native"; both end as 1.
        r.dithering = psx_host_enh_parse_dithering(is(value, "on") ? "native" : value);
    } else if (is(id, "video.antialiasing_mode")) {
        enter_post(r);
        r.post_aa = psx_host_enh_parse_post_aa(value);
    } else if (is(id, "video.bloom")) {
        const double v = std::strtod(value, nullptr);
        enter_post(r);
        r.bloom_on = v > 0.0;
        if (v > 0.0) {
            const double pct = std::trunc(v * 100.0 + 0.5);
            // 0.004 rounds to 0 and is raised to 1, so a faint bloom keeps some strength; 3 gives
            // 300 and is held at 200.
            r.bloom_strength = pct < 1.0 ? 1 : pct > 200.0 ? 200 : int(pct);
        }
    } else if (is(id, "video.post_shader")) {
        enter_post(r);
        r.post_shader_on = *value != 0;
        std::strncpy(r.post_shader, value, sizeof r.post_shader - 1);
        // strncpy writes no terminator when the text fills the space it was given, so the last
        // byte is set here; longer text is cut.
        r.post_shader[sizeof r.post_shader - 1] = 0;
    } else if (is(id, "audio.spu_hq")) {
        // 1 asks for on and 2 for off, which leaves 0 to mean that nothing was requested.
        r.spu_hq = yes ? 1 : 2;
    } else if (is(id, "video.rewind")) {
        r.rewind = yes ? 1 : 0;
    } else if (is(id, "video.rewind_depth")) {
        r.rewind_depth = psx_host_enh_parse_rewind_depth(value);
    } else if (is(id, "video.rewind_interval")) {
        r.rewind_interval = psx_host_enh_parse_rewind_interval(value);
    } else {
        return 0;
    }
    return 1;
}

void psx_host_enh_reset(void) {
    if (!s_enh.player_ready) psx_host_enh_player_clear();
    s_enh.session = s_enh.player;
}

int psx_host_enh_resolution_named(void) { return s_enh.resolution_named ? 1 : 0; }

void psx_host_enh_requests(void* out) {
    // The whole record is copied, so the caller's buffer must have room for a PsxHostEnhRequests.
    if (out) std::memcpy(out, &s_enh.session, sizeof s_enh.session);
}

}  // extern "C"
