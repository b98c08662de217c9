// A ring of raw machine images keyed by a tick (rewind, rollback).
//
// The ring owns depth + 1 buffers: a capture is written into the spare one
// and swapped in only when it succeeded, so a failed capture never costs a
// stored image. mbe_snap_ring_reserve sizes every buffer up front; once each
// buffer holds its first image, captures of the same size allocate nothing.
// When every slot is in use, a capture of a new tick replaces the oldest
// (smallest) tick.
//
// Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct MbeSnapRing;

// Writes one image into buf (capacity bytes, may grow it with realloc and
// hand back the new pointer and capacity); sets *len; true on success.
typedef bool (*MbeSnapCaptureFn)(void* context, uint8_t** buf, size_t* capacity, size_t* len);

// depth 0 means 40; at most 512. Null when memory runs out.
MbeSnapRing* mbe_snap_ring_create(uint32_t depth);
void mbe_snap_ring_destroy(MbeSnapRing* ring);
// Allocates every buffer to `bytes` now; false (and nothing kept) when memory
// runs out.
bool mbe_snap_ring_reserve(MbeSnapRing* ring, size_t bytes);
// Forgets every image; the buffers stay.
void mbe_snap_ring_clear(MbeSnapRing* ring);

// Stores what `fn` writes under `tick` (replacing an image of that tick);
// false when the capture fails or writes nothing.
bool mbe_snap_ring_capture(MbeSnapRing* ring, uint32_t tick, MbeSnapCaptureFn fn, void* context);
// The image of `tick` and its length, or null.
const uint8_t* mbe_snap_ring_peek(const MbeSnapRing* ring, uint32_t tick, size_t* len);
void mbe_snap_ring_drop_tick(MbeSnapRing* ring, uint32_t tick);
// Drops every image of a greater tick.
void mbe_snap_ring_drop_after(MbeSnapRing* ring, uint32_t tick);

uint32_t mbe_snap_ring_depth(const MbeSnapRing* ring);
uint32_t mbe_snap_ring_count(const MbeSnapRing* ring);
// Times a capture had to grow a buffer (zero once warm).
uint64_t mbe_snap_ring_grows(const MbeSnapRing* ring);
