// Captured frames are encoded and written on one worker thread, in the order
// they were queued, each to a temporary beside its name and renamed into
// place. The queue holds a few frames; a full queue makes the caller wait, so
// no frame is ever dropped. Frame buffers and the encoder's output are reused.
#pragma once

#include <cstdint>

namespace capture_detail {

// Copies the frame and queues it under `name` (PNG, or binary PPM when `ppm`).
// Waits while the queue is full. False (nothing queued) after a failed write.
bool frame_writer_push(const char* name, const uint8_t* rgb, int width, int height, bool ppm);
// Waits until every queued frame is written (or dropped after a failure).
void frame_writer_drain();
// Frames written so far; whether a write failed (its line is printed).
uint64_t frame_writer_written();
bool frame_writer_failed();
// Drains, then clears the counts and the failure (a new run).
void frame_writer_reset();

}  // namespace capture_detail
