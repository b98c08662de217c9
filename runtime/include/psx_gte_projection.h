// The field-of-view scale inside the GTE perspective projection, and the
// reader of its configured value.
#pragma once

#include <cstdint>
#include <filesystem>

#include "psx_gte.h"

namespace PSXMorvek::GTE {

// H as the projection uses it (field-of-view scale applied).
uint32_t gte_h_scaled(const GTEState* state);

}  // namespace PSXMorvek::GTE

void gte_set_fov_scale(int32_t num, int32_t den);
// The display aspect the perspective projection squashes X for: 4:3 (or a
// term of 0 or less) projects as the console does; 16:9 scales X about the
// screen centre by 3/4. Frames the widescreen engine keeps at 4:3 are not
// squashed.
void gte_set_display_aspect(int32_t num, int32_t den);
void gte_display_aspect_squash(int32_t* num, int32_t* den);

// The field-of-view scale of the settings file's `video.fov_scale`, or 1.0
// (with a warning on standard error) when it is missing, unreadable or invalid.
double psx_projection_scale_load_config(const std::filesystem::path& path);

namespace PSXMorvekV4::precision {
// The withdrawn PSX_PGXP_OPERATIONS option: throws std::logic_error.
[[noreturn]] void reject_legacy_operations();
}  // namespace PSXMorvekV4::precision
