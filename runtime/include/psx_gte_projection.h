// Layers inside the GTE perspective projection: field-of-view scale, display
// aspect squash with far-depth and sky-dome exceptions, render pose and view,
// presentation capture and the post-effect projection publication; and the
// reader of the configured field-of-view scale.
#pragma once

#include <cstdint>
#include <filesystem>

#include "psx_gte.h"

namespace PSXMorvek::GTE {

// Camera pose the projection renders from (local or stereo views).
struct GTERenderPose {
    uint32_t size;  // 0 disables the integer rotation
    int32_t rotation[9];  // row-major, 1.19.12
    int32_t view[3];  // view offset, GTE translation units
    uint32_t projective;  // 0 or 1
    uint32_t href;  // 0: no H ratio
    int32_t fx, fy;  // focal factors
    int32_t ox, oy;  // screen offsets, 1/65536 pixel
    uint32_t precise;  // 0 or 1
    double precise_rotation[9];
    double precise_translation[3];
};

struct GTERenderView {
    int32_t x, y, z;
};

struct GTEPresentationProjection {
    double x_focal, h, ofx, ofy, near_distance;
};

struct GTEPostfxProjection {
    uint32_t h;
    int32_t ofx, ofy;
};

// H as the projection uses it (field-of-view scale applied).
uint32_t gte_h_scaled(const GTEState* state);

}  // namespace PSXMorvek::GTE

void gte_set_fov_scale(int32_t num, int32_t den);
void gte_set_display_aspect(int32_t width, int32_t height);
void gte_ws_set_suppress(int on);
void gte_ws_set_far_threshold(int32_t sz);
int32_t gte_ws_get_far_threshold();
void gte_ws_get_sz_stats(int32_t* min, int32_t* max, uint32_t* count, uint32_t* far);
void gte_ws_set_dome_expand(int on, int32_t width, int32_t height);
void gte_ws_configure_dome_sites(const uint32_t* sites, int count);
void gte_dome_probe(int on, int32_t threshold);
int gte_dome_probe_dump(uint32_t* addresses, uint32_t* hits, int32_t* max_sz, int capacity);

void gte_render_pose_set(const PSXMorvek::GTE::GTERenderPose* pose);
void gte_render_pose_get(PSXMorvek::GTE::GTERenderPose* pose);
void gte_render_view_set(const PSXMorvek::GTE::GTERenderView* view);
void gte_render_view_get(PSXMorvek::GTE::GTERenderView* view);

void gte_presentation_capture(int on);
int gte_presentation_projection(uint32_t slot, uint32_t sxy, uint32_t sz,
                                PSXMorvek::GTE::GTEPresentationProjection* out);

// Post-effect projection: the renderer enables it; the presentation thread
// reads the last published {H, OFX, OFY} without locking.
uint32_t gte_postfx_projection_enable(int on);
int gte_postfx_projection_read(PSXMorvek::GTE::GTEPostfxProjection* out);  // any thread

// Guest return address of the routine issuing the current command (29-bit
// compare happens at the dome-site test). gte_execute sets it from r31.
void gte_set_caller_ra(uint32_t ra);
uint32_t gte_get_caller_ra();

// The field-of-view scale of the settings file's `video.fov_scale`, or 1.0
// (with a warning on standard error) when it is missing, unreadable or invalid.
double psx_projection_scale_load_config(const std::filesystem::path& path);

namespace PSXMorvekV4::precision {
// The withdrawn PSX_PGXP_OPERATIONS option: throws std::logic_error.
[[noreturn]] void reject_legacy_operations();
}  // namespace PSXMorvekV4::precision
