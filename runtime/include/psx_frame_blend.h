// Two in-place filters for 0xAARRGGBB frames (rows `pitch` bytes apart),
// ready for the present path: the frame blend averages each frame with the
// one before it; the flash guard softens large jumps of mean brightness and
// keeps softening while opposite jumps keep coming (flashing). Each keeps
// its own copy of the previous frame and allocates only when the size grows.
#pragma once

#include <cstdint>

struct MorvekFrameBlend;
struct MorvekFlashGuard;

struct MorvekFlashGuardStats {
    uint64_t frames, attenuated, flashes;
    uint32_t max_change;
    uint32_t active;  // a flashing episode is running
};

MorvekFrameBlend* morvek_frame_blend_create();
void morvek_frame_blend_destroy(MorvekFrameBlend* b);
void morvek_frame_blend_reset(MorvekFrameBlend* b);
// 1 when the frame was blended with the previous one (which it then replaces).
int morvek_frame_blend_apply(MorvekFrameBlend* b, uint32_t* pixels, int width, int height, int pitch);
// Blends with the stored frame and keeps it.
int morvek_frame_blend_apply_holding(MorvekFrameBlend* b, uint32_t* pixels, int width, int height, int pitch);

MorvekFlashGuard* morvek_flash_guard_create();  // limit 12
void morvek_flash_guard_destroy(MorvekFlashGuard* g);
void morvek_flash_guard_set_limit(MorvekFlashGuard* g, int limit);  // 0..255; 0 is off
int morvek_flash_guard_get_limit(const MorvekFlashGuard* g);
// Forgets the reference frame and any episode; the counters stay.
void morvek_flash_guard_reset(MorvekFlashGuard* g);
// 1 when the frame was attenuated in place.
int morvek_flash_guard_apply(MorvekFlashGuard* g, uint32_t* pixels, int width, int height, int pitch);
void morvek_flash_guard_get_stats(const MorvekFlashGuard* g, MorvekFlashGuardStats* out);
