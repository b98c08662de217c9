// The title's [runtime], [audio], [controller] and [video] choices handed to
// the runtime: start-up copies them once (title_handoff_apply, after
// game.toml); each console bring-up applies the CD-ROM ones
// (title_handoff_bring_up_cd, after the drive is up).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "psx_runtime_config.h"

// The title's CD-ROM choices, kept for every bring-up.
struct TitleCdDefaults {
    int32_t divisor = 1;  // 1 console speed, 2 and 4 faster, 0 instant
    int32_t instant_budget = 0;  // sectors per frame in instant mode; 0: the drive's own
    std::vector<PSXMorvekV4::RuntimeConfig::WarmCdRoute> warm_routes;
};

// The title's movie-skip choices; title_handoff_apply hands them to the
// frame pass's movie skip (speed_movie_skip_configure).
struct TitleMovieSkip {
    bool auto_skip = false;
    int32_t total_table = 0;  // guest address
    int32_t movie_id = 0;  // guest address
    int32_t end_total = 0;
    bool no_xa = false;
    int32_t no_xa_hold = 4;  // vertical blanks
};

// The [video] values whose consumers are later features (renderer choice,
// internal resolution, window size, frame pacing): the record they read.
struct TitleVideoDefaults {
    int32_t renderer = 1;
    int32_t internal_resolution = 0;  // a resolution code
    int32_t supersampling = 1;
    int32_t reference_lines = 240;
    int32_t depth24_trailing_margin = 8;
    int32_t window_width = 0;  // 0: the program's own
    int32_t aspect_num = 4, aspect_den = 3;
    bool render_thread = false, present_thread = false;
    int32_t frame_interpolation_fps = 0;
    bool offer_vulkan = false, offer_render_pipeline = true, offer_frame_interpolation = true, offer_skip_fmv = true;
};

struct TitleHandoff {
    TitleCdDefaults cd;
    TitleMovieSkip movie_skip;
    TitleVideoDefaults video;
    std::string language = "en";  // for the text translation and the launcher's language menu
    std::vector<PSXMorvekV4::RuntimeConfig::LanguageOption> languages;
};
extern TitleHandoff g_title_handoff;
void title_handoff_reset();

// Copies the title's values into their receivers, with one line for each
// value that is refused or changed on the way.
void title_handoff_apply(const PSXMorvekV4::RuntimeConfig& rt);
// Warm routes and disc speed into the drive; after cdrom_init.
void title_handoff_bring_up_cd();
// The direct shortcut's action index (0 rewind, 1 save-state menu, 2 fast
// forward, 3 fast-forward toggle) and gamepad button, or false.
bool title_direct_shortcut_parse(const std::string& action, const std::string& button, int* action_index,
                                 int* button_index);
// "instant" 0, "4x" 4, "2x" 2, "1x" or nothing 1; false for anything else.
bool title_disc_speed_divisor(const std::string& name, int32_t* divisor);
