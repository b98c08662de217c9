// Host settings a plug-in chooses for its session. The setters check and
// store; start-up puts the values in force after activation and sets them
// back at the next session start, so a choice lives exactly one session.
#include <cstdio>

#include "psx_mod_services.h"

namespace PSXMorvekV4 {
namespace {
ModHostSettings s_host;

// Each side 1-99 and at least as wide as 4:3.
bool valid_aspect(uint32_t num, uint32_t den) {
    // Cross-multiplying compares the ratios without rounding, and the 64-bit casts keep the
    // products from wrapping. 4:3 gives 12 >= 12 and passes, 16:9 gives 48 >= 36 and passes, 5:4
    // gives 15 >= 16 and is refused.
    return num >= 1 && num <= 99 && den >= 1 && den <= 99 && uint64_t(num) * 3 >= uint64_t(den) * 4;
}

void say(FILE* to, const char* text) {
    std::fputs(text, to);
    std::fflush(to);
}
}  // namespace

ModHostSettings& mod_host_settings() { return s_host; }
void mod_host_settings_reset() { s_host = ModHostSettings{}; }

}  // namespace PSXMorvekV4

using PSXMorvekV4::s_host;

int psx_mod_set_fixed_display_aspect(uint32_t num, uint32_t den) {
    if (!PSXMorvekV4::valid_aspect(num, den)) {
        std::fprintf(stderr, "psxmorvek: mod rejected invalid display aspect %u:%u\n", num, den);
        std::fflush(stderr);
        return 0;
    }
    // Nothing is stored before the check has passed, so a refused call leaves the earlier choice
    // as it was. The last accepted call, fixed or adaptive, decides adaptive_aspect.
    s_host.aspect_num = num;
    s_host.aspect_den = den;
    s_host.adaptive_aspect = false;
    std::printf("psxmorvek: mod selected fixed display aspect %u:%u\n", num, den);
    std::fflush(stdout);
    return 1;
}

int psx_mod_set_adaptive_display_aspect(uint32_t max_num, uint32_t max_den) {
    // Only 0:0 means no upper limit; a single zero, such as 0:9, goes on to valid_aspect and is
    // refused.
    const bool unbounded = max_num == 0 && max_den == 0;
    if (!unbounded && !PSXMorvekV4::valid_aspect(max_num, max_den)) {
        std::fprintf(stderr, "psxmorvek: mod rejected invalid adaptive display aspect %u:%u\n", max_num, max_den);
        std::fflush(stderr);
        return 0;
    }
    s_host.adaptive_aspect = true;
    s_host.adaptive_max_num = max_num;
    s_host.adaptive_max_den = max_den;
    // An earlier fixed aspect stays stored and is reported as the initial one: 16:9 followed by an
    // adaptive limit of 21:9 prints 16:9 here. With none chosen, 4:3 is used for the log line only
    // and the stored zeros stay.
    const int n = s_host.aspect_num ? int(s_host.aspect_num) : 4, d = s_host.aspect_den ? int(s_host.aspect_den) : 3;
    if (unbounded)
        std::printf(
            "psxmorvek: mod selected adaptive display aspect (initial %d:%d, fit to window, no upper aspect limit)\n",
            n, d);
    else
        std::printf("psxmorvek: mod selected adaptive display aspect (initial %d:%d, range 4:3 through %u:%u)\n", n, d,
                    max_num, max_den);
    std::fflush(stdout);
    return 1;
}

int psx_mod_set_native_vblank_rate(uint32_t fps) {
    // 0 asks for uncapped pacing and skips the range check; otherwise 60 through 1000 pass, so 59
    // is refused.
    if (fps != 0 && (fps < 60 || fps > 1000)) {
        std::fprintf(stderr, "psxmorvek: mod rejected invalid native VBlank rate %u FPS\n", fps);
        std::fflush(stderr);
        return 0;
    }
    s_host.native_vblank_rate = true;
    s_host.native_vblank_fps = fps;
    // Plain assignment lets a later call with 60 clear the flag that 120 or 0 had set. The note
    // made below is kept for the whole process and is not taken back.
    s_host.vsync_off = fps != 60;
    if (fps != 60) PSXMorvekV4::mod_runtime_note_vsync_forced_off();
    if (fps)
        std::printf("psxmorvek: mod selected native guest VBlank pacing at %u FPS (%.4f ms/frame)\n", fps,
                    1000.0 / fps);
    else std::printf("psxmorvek: mod selected uncapped native guest VBlank pacing\n");
    std::fflush(stdout);
    return 1;
}

int psx_mod_set_auto_skip_fmv(int on) {
    if (on != 0 && on != 1) {
        std::fprintf(stderr, "psxmorvek: mod rejected invalid auto-skip-FMV value %d\n", on);
        std::fflush(stderr);
        return 0;
    }
    s_host.auto_skip_fmv = on;
    std::printf("psxmorvek: mod %s automatic FMV skipping\n", on ? "enabled" : "disabled");
    std::fflush(stdout);
    return 1;
}

int psx_mod_set_bezel_artwork(const char* path) {
    if (!path || !path[0]) {
        PSXMorvekV4::say(stderr, "psxmorvek: mod rejected empty bezel artwork path\n");
        return 0;
    }
    s_host.bezel_path = path;
    std::printf("psxmorvek: mod selected bezel artwork %s\n", path);
    std::fflush(stdout);
    return 1;
}

int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames) {
    if (multiplier > 1024 || release_frames > 60) {
        std::fprintf(stderr, "psxmorvek: mod rejected load acceleration (multiplier %u, release frames %u)\n",
                     multiplier, release_frames);
        std::fflush(stderr);
        return 0;
    }
    s_host.load_wall_multiplier = int32_t(multiplier);
    s_host.load_release_frames = int32_t(release_frames);
    return 1;
}

int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget) {
    // The divisor picks the mode. From 1 to 1024 the budget is ignored and the instant rate
    // becomes -1, so (4, 99) stores 4 and -1. Divisor 0 needs a budget of 1 to 256, so (0, 8)
    // stores 0 and 8 while (0, 0) is refused.
    if (divisor >= 1 && divisor <= 1024) {
        s_host.disc_speed_divisor = int32_t(divisor);
        s_host.disc_instant_rate = -1;
        return 1;
    }
    if (divisor == 0 && instant_budget >= 1 && instant_budget <= 256) {
        s_host.disc_speed_divisor = 0;
        s_host.disc_instant_rate = int32_t(instant_budget);
        return 1;
    }
    std::fprintf(stderr, "psxmorvek: mod rejected disc speed (divisor %u, instant budget %u)\n", divisor,
                 instant_budget);
    std::fflush(stderr);
    return 0;
}

int psx_mod_set_controller_mode_override(uint32_t port, uint32_t mode) {
    // The port counts from zero and indexes the array below, hence the bound. The message adds
    // one, so port 1 with a bad mode is reported as player 2.
    if (port > 1 || (mode != 1 && mode != 2)) {
        std::fprintf(stderr, "psxmorvek: mod rejected controller-mode override (player %u, mode %u)\n", port + 1, mode);
        std::fflush(stderr);
        return 0;
    }
    s_host.controller_mode_override[port] = int32_t(mode);
    return 1;
}

int psx_mod_allow_direct_shortcut(uint32_t shortcut) {
    if (shortcut > 3) return 0;
    // Calls add up: allowing shortcuts 0 and 2 leaves binary 101. No setter here withdraws a
    // single shortcut.
    s_host.direct_shortcuts |= 1u << shortcut;
    return 1;
}

void psx_mod_set_texture_filter(uint32_t mode) {
    // A mode above 2 is dropped without a message or a result, so the previous filter stays.
    if (mode <= 2) s_host.texture_filter = int32_t(mode);
}

int psx_mod_set_internal_resolution(uint32_t lines) {
    if (lines != 0 && (lines < 120 || lines > 8192)) return 0;
    s_host.internal_resolution_lines = lines;
    return 1;
}

uint32_t psx_mod_internal_resolution_request() { return s_host.internal_resolution_lines; }
