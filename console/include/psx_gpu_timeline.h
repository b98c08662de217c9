// The GPU timeline: GPU and presentation events with the guest cycle and
// frame at which they happened, 32,768 events, event k at k & 32767. Writers
// claim a sequence atomically (the emulation thread, a presenting thread);
// the fields are atomics, so a reader on any thread sees whole values.
#pragma once

#include <cstdint>

enum GpuTimelineKind : uint8_t {
    GPU_TL_VBLANK = 1,  // first: the new interlace field
    GPU_TL_DISP_START = 2,
    GPU_TL_DRAW_AREA = 3,
    GPU_TL_LL_START = 4,
    GPU_TL_LL_END = 5,
    GPU_TL_PRESENT = 6,
    GPU_TL_PRESENT_SKIP = 7,
    GPU_TL_DISP_CAPTURE = 8,
    GPU_TL_FILL = 9,
};
struct GpuTimelineEntry {
    uint64_t cycle;
    uint32_t frame, first, second;
    uint8_t kind;
};
enum : uint32_t { GPU_TIMELINE_RING = 32768 };
void gpu_timeline_note(uint8_t kind, uint32_t first, uint32_t second);
// While frozen nothing is recorded.
void gpu_timeline_set_frozen(int on);
uint64_t gpu_timeline_total();
// 0 when seq is not below the total or more than the ring behind it.
int gpu_timeline_get(uint64_t seq, GpuTimelineEntry* out);
const char* gpu_timeline_kind_name(uint32_t kind);
