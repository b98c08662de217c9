// The player's display, audio and rewind requests ("host enhancement
// requests"), collected from the player-settings catalogue.
//
// A field that is -1 (0 for a few) is no request: the title's own value
// stays. The player's record is filled by `psx_host_enh_player_set` while the
// settings are applied; `psx_host_enh_reset` copies it into the session's
// record at the start of every game session, and the presentation code reads
// that copy, so a later change of the player's record never reaches a
// running session. Main (emulation) thread only; nothing is locked.
//
// The three groups (CRT filter, image filtering, post-processing) enter their
// no-request state the first time one of their keys is set, so a key left
// out of a group keeps the title's value.
#pragma once

#include <cstdint>

extern "C" {

enum : int32_t { PSX_HOST_ENH_POST_SHADER_BYTES = 4096 };

struct PsxHostEnhRequests {
    int32_t crt_set;  // any CRT-filter key given
    int32_t screen_kind;  // -1 none; 0 raw, 1 CRT, 2 composite, 3 Trinitron
    int32_t scanlines;  // -1 none; 0 off, 1 on
    int32_t scanline_strength;  // percent, 0..100
    int32_t image_set;  // any image-filtering key given
    int32_t smoothing;  // -1 none; 0 sharp, 1 smooth scaling
    int32_t texture_filter;  // -1 none; 0 nearest, 1 bilinear, 2 stable, 3 xBR
    int32_t fmv_filter;  // -1 none; 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
    int32_t dithering;  // -1 none; 0 off, 1 native, 2 fine
    int32_t spu_hq;  // 0 none; 1 enhanced audio on, 2 off
    int32_t rewind;  // 0 off, 1 on
    int32_t rewind_depth;  // 50, 100, 150 or 200
    int32_t rewind_interval;  // 1, 4, 8, 12 or 15 frames
    int32_t ir_set;  // the internal-resolution field is a request
    int32_t internal_resolution;  // resolution code; 0 keeps the title's; -104 is "4x"
    int32_t dynres_min;  // floor code; 0 none
    int32_t supersample_milli;  // 1000..4000; 0 none
    int32_t dynres;  // 0 none; 1 off, 2 on
    int32_t post_set;  // any post-process key given
    int32_t post_aa;  // -1 none; 0 off, 1 FXAA, 2 high-quality FXAA
    int32_t bloom_on;  // -1 none; 0 off, 1 on
    int32_t bloom_strength;  // percent, 1..200
    int32_t post_shader_on;  // -1 none; 0 none, 1 use post_shader
    char post_shader[PSX_HOST_ENH_POST_SHADER_BYTES];  // NUL-terminated chain path
};

// The player's record back to its defaults (a player who never chose an
// internal resolution gets 4x; "default" keeps the title's).
void psx_host_enh_player_clear(void);
// One catalogue value into the player's record: 1 for a request id, 0 for
// any other id or a null argument.
int psx_host_enh_player_set(const char* id, const char* value);
// Start of a game session: the player's record becomes the session's.
void psx_host_enh_reset(void);
// 1 when the player's settings named an internal resolution (not the default).
int psx_host_enh_resolution_named(void);
// Copies the session's record into `out` (a PsxHostEnhRequests); null ignored.
void psx_host_enh_requests(void* out);

// Value parsers; null and empty give the "none" value of each.
int psx_host_enh_parse_screen_kind(const char* text);
int psx_host_enh_parse_tristate(const char* text);
int psx_host_enh_parse_strength(const char* text);
int psx_host_enh_parse_smoothing(const char* text);
int psx_host_enh_parse_dithering(const char* text);
int psx_host_enh_parse_texture_filter(const char* text);
int psx_host_enh_parse_fmv_filter(const char* text);
int psx_host_enh_parse_rewind_depth(const char* text);
int psx_host_enh_parse_rewind_interval(const char* text);
int psx_host_enh_parse_internal_resolution(const char* text);
int psx_host_enh_parse_resolution_min(const char* text);
int psx_host_enh_parse_supersample(const char* text);
int psx_host_enh_parse_post_aa(const char* text);

}  // extern "C"
