// The render thread's record ring: one producer (the emulation thread)
// writes records into a byte ring, one consumer thread runs them in order
// through a callback and owns the GL context, which the producer can take
// for a while (the hold) and give back. Nothing here knows GL: the context
// is a callback.
#pragma once

#include <cstdint>

// The 16-byte head of every record; the payload follows at once (16-byte
// aligned). Kind 0 is the ring's own: a pad (flags bit 15 clear) or a frame
// marker (flags 0x8000).
struct RtCmdHeader {
    uint32_t size;  // 16 + payload rounded up to 16
    int16_t kind;
    int16_t flags;
    uint32_t payload_size;  // as asked, before rounding
    uint32_t seq;
};
static_assert(sizeof(RtCmdHeader) == 16, "records start 16-byte aligned");

constexpr int16_t RT_FRAME_MARKER_FLAG = int16_t(0x8000);

struct RtConfig {
    uint64_t ring_bytes;  // a power of two, 1 MiB or more
    int32_t max_frames_ahead;  // 0 or less is 1
    void (*run_record)(void* user, const RtCmdHeader* head, const void* payload);
    // 1: make the context current on the calling thread; 0: release it there.
    void (*context)(void* user, int make_current);
    void* user;
};

// One hand-over of the context to the producer.
struct RtAcquireEvent {
    uint64_t frame;  // frames produced when it completed
    uint64_t wait_ns;
    char reason[32];  // the caller's name, cut at 31 characters
};

struct RtStats {
    uint64_t records, bytes, frames_produced, frames_consumed, acquires, releases, oversize, backpressure_waits,
        ring_full_waits, backpressure_ns, ring_full_ns, acquire_ns, render_busy_ns, render_idle_ns, ring_high_water,
        wakes;  // the producer woke a sleeping consumer
    int32_t max_frames, running, held;
};

// Producer side (one thread).
int rt_start(const RtConfig* config);
void rt_stop();
void* rt_cmd_begin(int16_t kind, int16_t flags, uint32_t payload_size);
void rt_cmd_commit();
void rt_kick();
void rt_frame_end();
void rt_drain();
void rt_acquire(const char* name);
void rt_release();

// Any thread.
int rt_running();
int rt_held();
int rt_on_render_thread();
int rt_has_pending_records();
int64_t rt_frames_ahead();
uint64_t rt_render_idle_ns();
uint64_t rt_backpressure_events();
uint64_t rt_now_ns();
void rt_get_stats(RtStats* out);
// The newest hand-overs first, at most 64 and at most `max`; how many.
int rt_acquire_events(RtAcquireEvent* out, int max);
// Records per publication now in force (PSX_RENDER_THREAD_PUBLISH, read at start).
uint64_t rt_publish_batch();
