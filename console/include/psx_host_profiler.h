// The host profiler: a 1 ms sampler of the emulation thread's instruction
// pointer, timed host spans and one stamp per host frame. Every store is a
// ring whose sequence only grows; a reader asks for a sequence and gets its
// entry while it is still held. Cross-thread fields are atomics.
#pragma once

#include <cstdint>

// Microseconds since the first call in the process (monotonic).
uint64_t host_clock_us();

// ---- Sampler ------------------------------------------------------------------
// Every millisecond a sampler thread signals the emulation thread (the one
// that called host_sampler_start), whose handler stores one entry: the
// instruction pointer as an offset into the program image (0 below it), the
// frame, the render-pass flag, the last entered guest function and the
// in-exception flag. 1,048,576 entries, entry s at s & (2^20 - 1).
struct HostSampleEntry {
    uint64_t image_offset;
    uint32_t frame, render_pass, guest_func, in_exception;
};
enum : uint32_t { HOST_SAMPLE_RING = 1u << 20 };
// Starts once, targeting the calling thread; stopped at exit (or by
// host_sampler_stop, which joins the thread).
void host_sampler_start();
void host_sampler_stop();
int host_sampler_supported();
uint64_t host_sampler_seq();
uint64_t host_sampler_image_base();
// 0 when seq is not below the count or more than the ring behind it.
int host_sampler_get(uint64_t seq, HostSampleEntry* out);
// Name of the image (or other module) holding `address`: "(exe)", a file
// name, "(unknown)".
const char* host_sampler_module_name(uint64_t address, char* buf, unsigned size);

// ---- Spans ----------------------------------------------------------------------
enum HostSpanKind : uint16_t {
    HOST_SPAN_NONE = 0,
    HOST_SPAN_FRAME_PRESENT = 15,
    HOST_SPAN_DISC_READ = 16,
};
struct HostSpanEntry {
    uint64_t start_us;
    uint32_t duration_us, frame, argument;
    uint16_t kind, on_emu_thread;
};
enum : uint32_t { HOST_SPAN_RING = 65536, HOST_STAMP_RING = 131072 };
uint64_t host_span_begin();
// Records the span since start_us (nothing below 50 us).
void host_span_end(uint16_t kind, uint64_t start_us, uint32_t argument);
void host_span_record(uint16_t kind, uint64_t start_us, uint64_t duration_us, uint32_t argument);
uint64_t host_span_total();
int host_span_get(uint64_t seq, HostSpanEntry* out);
const char* host_span_kind_name(uint32_t kind);

// ---- Frame stamps ---------------------------------------------------------------
struct HostFrameStamp {
    uint64_t time_us;
    uint32_t frame, instructions, extra, page_faults, read_kib;
};
// Once per guest vertical blank on the emulation thread.
void host_frame_stamp(uint32_t frame, uint32_t instructions, uint32_t extra);
uint64_t host_frame_stamp_total();
int host_frame_stamp_get(uint64_t seq, HostFrameStamp* out);

// ---- Phase profile -------------------------------------------------------------
// Each host sample also counts the emulation thread's execution phase
// (psx_exec_phase) into per-second buckets (64, by the steady clock's
// second), and the guest function of translated-code samples into a hot
// table. Taken in the sampler's handler on the emulation thread itself, so
// the phase is read where it is written.
struct PhaseWindow {
    uint32_t samples, interp, native, stat, gpu, exc;
    uint64_t samples_total, interp_total;
};
// Sums the complete seconds now - window .. now - 1 (window clamped 1..62).
void phase_profile_window(int window, PhaseWindow* out);
struct PhaseHotEntry {
    uint32_t addr;
    uint64_t samples;
};
// The hot table of translated code (set_static) or compiled overlay code, by
// descending count, at most `max` entries; its phase total and drops.
int phase_hot_top(int set_static, PhaseHotEntry* out, int max, uint64_t* phase_total, uint64_t* drops);

// Test hooks: forget the rings (never while the sampler runs).
void host_profiler_reset_for_tests();
