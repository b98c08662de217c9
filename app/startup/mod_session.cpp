#include "mod_session.h"

#include <cstdio>
#include <vector>

#include "gl_renderer.h"
#include "input/host_hotkeys.h"
#include "input/mod_pad_host.h"
#include "psx_cdrom.h"
#include "psx_frame_pacing.h"
#include "psx_frame_pass.h"
#include "psx_host_open.h"
#include "psx_mod_memory.h"
#include "psx_netplay_match.h"
#include "psx_mod_runtime.h"
#include "psx_savestate.h"
#include "psx_mod_services.h"
#include "psx_sio.h"
#include "psx_texture_image.h"
#include "psx_ws_projection.h"

using namespace PSXMorvekV4;

int mod_session_activate() {
    mod_host_settings_reset();
    // The guest standard paces again until a plug-in of this session asks.
    g_cadence.mod_native_vblank_rate = 0;
    // A plug-in's aspect and native-wide flag end with its session.
    ws_projection_begin_session();
    mod_pad_host_begin_session();
    mod_runtime_set_netplay_query(psx_netplay_active);
    // The arenas stay: plug-ins allocate once a process.
    psx_mod_memory_begin_session(0);
    // Banks and packet arenas stay too; the last session's resolver goes.
    static bool s_first_session = true;
    mod_texture_banks_session_start(s_first_session ? 1 : 0);
    mod_texture_banks_begin_session(0);
    s_first_session = false;
    mod_runtime_activate_plugins();
    if (const std::string& error = mod_runtime_activation_error(); !error.empty()) {
        std::fprintf(stderr, "psxmorvek: %s\n", error.c_str());
        std::fflush(stderr);
        return 1;
    }
    return 0;
}

namespace {

// A plug-in's bezel artwork behind the picture (the OpenGL present draws it
// where the picture leaves the window); a session without one clears the
// last session's.
void apply_bezel(const std::string& path) {
    if (path.empty()) {
        gl_renderer_set_bezel(nullptr, 0, 0);
        return;
    }
    // The player's own file: a FIFO or a device is refused by look (never
    // opened and waited on), and no more than an image's limit is read.
    static constexpr PSXMorvekV4::HostFileKind kArtwork{"bezel artwork", kTextureImageMaxBytes};
    std::vector<uint8_t> bytes;
    DecodedTextureImage image;
    std::string why;
    if (!PSXMorvekV4::host_read_bounded(path, kArtwork, &bytes, &why)) {
        if (why.empty()) why = "cannot read the file";
    } else if (texture_image_decode(bytes.data(), bytes.size(), kTextureImageMaxBytes, &image, &why)) {
        if (gl_renderer_set_bezel(image.pixels.data(), image.width, int(image.height))) {
            std::printf("psxmorvek: bezel artwork %dx%u loaded (the OpenGL present draws it)\n", image.width,
                        image.height);
            return;
        }
        why = "the renderer refused it";
    }
    gl_renderer_set_bezel(nullptr, 0, 0);
    std::fprintf(stderr, "psxmorvek: bezel artwork %s not shown: %s\n", path.c_str(), why.c_str());
    std::fflush(stderr);
}

}  // namespace

void mod_session_apply_host_settings() {
    const ModHostSettings& h = mod_host_settings();
    FramePassConfig fp = *frame_pass_config();
    fp.turbo_loads_enabled = h.load_wall_multiplier >= 0 ? 1 : 0;
    if (h.load_wall_multiplier >= 0) {
        fp.turbo_load_wall_multiplier = h.load_wall_multiplier;
        fp.turbo_load_release_frames = h.load_release_frames;
        if (h.load_wall_multiplier == 0)
            std::printf("psxmorvek: mod selected uncapped load acceleration (%d release frames)\n",
                        h.load_release_frames);
        else
            std::printf("psxmorvek: mod selected %dx load acceleration (%d release frames)\n", h.load_wall_multiplier,
                        h.load_release_frames);
    } else {
        fp.turbo_load_wall_multiplier = 1;
        fp.turbo_load_release_frames = 0;
    }
    frame_pass_configure(&fp);
    if (h.disc_speed_divisor > 0) {
        cdrom_set_game_speed(h.disc_speed_divisor);
    } else if (h.disc_speed_divisor == 0) {
        cdrom_set_game_speed(0);
        cdrom_set_instant_rate(h.disc_instant_rate);
    }
    if (h.disc_speed_divisor >= 0)
        std::printf("psxmorvek: mod selected disc speed divisor=%d (instant budget %d/frame)\n", h.disc_speed_divisor,
                    cdrom_get_instant_rate());
    // Shortcuts a plug-in lets fire on their pad button alone, this session.
    g_hotkeys.direct_shortcut_allowed = h.direct_shortcuts;
    apply_bezel(h.bezel_path);
    // A plug-in's aspect: fixed, or following the window up to its bound
    // (from its initial fixed aspect, when it set one).
    if (h.aspect_num) psx_set_fixed_display_aspect(int32_t(h.aspect_num), int32_t(h.aspect_den));
    if (h.adaptive_aspect) psx_set_adaptive_display_aspect(int32_t(h.adaptive_max_num), int32_t(h.adaptive_max_den));
    // A plug-in's own guest frame rate (0 uncapped) in place of the guest
    // standard's; the player's vsync came back with the console.
    if (h.native_vblank_rate) {
        g_cadence.mod_native_vblank_rate = 1;
        g_cadence.guest_frame_period_ms = g_cadence.frame_period_ms =
            h.native_vblank_fps ? 1000.0 / h.native_vblank_fps : 0.0;
        if (h.vsync_off) g_cadence.video_vsync = 0;
    }
    std::fflush(stdout);
}

void mod_session_pad_modes(int pad_kind[2]) {
    const ModHostSettings& h = mod_host_settings();
    for (int port = 0; port < 2; ++port) {
        if (h.controller_mode_override[port] == 1) pad_kind[port] = SIO_PAD_DUALSHOCK;
        else if (h.controller_mode_override[port] == 2) pad_kind[port] = SIO_PAD_DIGITAL;
    }
}

int mod_session_savestate_scope() {
    std::string scope, why;
    const bool ok = mod_runtime_savestate_scope(scope, &why);
    if (ok && savestate_set_content_scope(scope.c_str())) return 0;
    if (ok) why = "the save states refused the scope " + scope;
    savestate_set_content_scope("invalid");
    std::fprintf(stderr, "psxmorvek: cannot establish save-state scope: %s\n", why.c_str());
    std::fflush(stderr);
    return 1;
}
