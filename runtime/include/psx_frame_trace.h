// The frame trace: one record a stereo pair attempt (its stage times, what
// its eyes drew, whether it was published, why it failed) in a fixed ring,
// exported as JSON or as a Chrome trace ("traceEvents"). Passive: the pair
// renderer opens and commits a record, its eye transactions fill it in
// between; every report without an open record (or with the trace off) does
// nothing. Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t { FRAME_TRACE_STAGES = 33, FRAME_TRACE_MAX_CAPACITY = 4096 };

enum FrameTraceStage : int {
    FRAME_TRACE_GUEST_SIM = 0,
    FRAME_TRACE_PAIR_TOTAL = 1,
    FRAME_TRACE_EYE_BEGIN_L = 2,  // + 4 for the right eye; then guest, end, restore
    FRAME_TRACE_SNAPSHOT_EXTRACT = 29,
    FRAME_TRACE_SNAPSHOT_PUBLISH = 30,
};

enum FrameTraceFlag : uint32_t {
    FRAME_TRACE_PUBLISHED = 0x1,
    FRAME_TRACE_STALE = 0x2,
    FRAME_TRACE_SHED = 0x4,
    FRAME_TRACE_FAILED = 0x8,
    FRAME_TRACE_XR_EMPTY = 0x10,
    FRAME_TRACE_SCENE = 0x20,
    FRAME_TRACE_IO = 0x40,
    FRAME_TRACE_NO_TELEMETRY = 0x80,
    FRAME_TRACE_BASELINE_REUSED = 0x100,
    FRAME_TRACE_XR_REPEAT = 0x200,
};

struct FrameTraceRecord {
    uint64_t seq;  // 1-based; 0 marks an empty slot
    uint64_t open_ms;
    uint64_t guest_frame, guest_cycle;
    uint64_t attempt, pair_id, pair_age_ms;
    uint32_t stages_us[FRAME_TRACE_STAGES];
    uint32_t shed, shed_ms;
    uint32_t prims, tex_prims, prims_l, prims_r, tex_prims_l, tex_prims_r;
    uint32_t cycles_l, cycles_r;
    uint32_t vram_leaks;
    uint64_t tex_bytes;
    uint32_t gpu_scene_us, gpu_present_us, gpu_sample_age_frames;
    uint32_t xr_display_delta_us;
    uint32_t flags;
    int32_t eye_failed;
    uint8_t source, xr_submit_fresh;
    char note[24];
    char failure[24];
};

// PSX_FRAME_TRACE (set, not empty, not starting with '0') switches it on;
// PSX_FRAME_TRACE_CAP (64 and up, C integer) picks the power-of-two
// capacity, 4,096 at most (2,048 by default). Read now.
void psx_frame_trace_configure_from_env();
int psx_frame_trace_enabled();  // configures on first use
// The clock records are stamped with (milliseconds); null detaches it.
struct FrameTraceClockOps {
    uint64_t (*now_ms)();
};
bool psx_frame_trace_attach_clock(const FrameTraceClockOps* ops);
// Empties the ring and the counts; keeps the capacity, the switch and the clock.
void psx_frame_trace_reset();

// 1 opened; 0 off or a record already open.
int psx_frame_trace_open();
void psx_frame_trace_add(int stage, uint32_t us);  // saturates
int psx_frame_trace_ids(uint64_t guest_frame, uint64_t guest_cycle);
void psx_frame_trace_attempt(uint64_t attempt, uint32_t shed_count, uint32_t shed_ms);
void psx_frame_trace_result(int published, uint64_t pair_id, int failed_eye, const char* reason);
void psx_frame_trace_draw(int eye, uint32_t prims, uint32_t textured_prims);
void psx_frame_trace_eye_cycles(int eye, uint32_t cycles);
void psx_frame_trace_gpu(uint64_t texture_bytes, uint32_t vram_leaks);
int psx_frame_trace_flag(uint32_t bits);
void psx_frame_trace_commit();

uint32_t psx_frame_trace_capacity();
uint64_t psx_frame_trace_committed();
uint64_t psx_frame_trace_missing();
uint64_t psx_frame_trace_dropped();
const char* psx_frame_trace_stage_name(int index);  // "?" past 32
// The set flags' names joined by "|".
const char* psx_frame_trace_flag_names(uint32_t flags, char* buffer, int size);
// The newest min(committed, capacity, max) records (max 0: no limit), oldest
// first. snprintf contract: the length the whole text needs; null out with
// size 0 sizes it.
int psx_frame_trace_to_json(char* out, int size, size_t max);
int psx_frame_trace_to_chrome_json(char* out, int size, size_t max);
