// The latency ring: per host frame, the performance-counter times at which
// the frame began (input sampled), finished pacing, and entered and left the
// buffer swap; frame f at f & 4095. Written from the emulation thread and
// from whichever thread presents; every field is an atomic.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t { LATENCY_RING = 4096 };
enum LatencyMark : int { LATENCY_PACED = 1, LATENCY_SWAP_BEGIN = 2, LATENCY_SWAP_END = 3 };

// Begins the next frame with the current ticks as its input time.
void latency_ring_frame_begin();
// The current ticks (or `ticks`) into mark `which` of the newest frame;
// marks outside 1-3 or for frames no longer held are dropped. Returns the
// frame used.
uint64_t latency_ring_mark(int which);
uint64_t latency_ring_mark_at(int which, uint64_t ticks);
// On the calling thread, marks go to frame `frame` (a present replayed for
// it later) instead of the newest; all ones returns to the newest.
void latency_ring_replay_frame(uint64_t frame);
// After the pads were sampled: the newest frame's input time becomes now.
void latency_ring_restamp_input();
uint64_t latency_ring_current_frame();  // frames begun - 1
uint64_t latency_ring_frames();  // frames begun
void latency_ring_set_backend(const char* name);  // at most 15 characters
void latency_ring_set_present_mode(int mode);  // the swap interval applied
// The summary over the last n frames (0 or less: 240) and the raw frames
// (0 or less: 120); both return the characters written.
int latency_ring_summary_json(char* buffer, size_t size, int n);
int latency_ring_dump_json(char* buffer, size_t size, int n);
