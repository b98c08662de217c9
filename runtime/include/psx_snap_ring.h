// A ring of raw machine images keyed by a tick (rewind, rollback).
//
// The ring owns depth slots and one spare buffer: a capture is written into
// the spare and swapped into its slot only when it succeeded, so a failed
// capture never costs a stored image, and the slot's old buffer becomes the
// next capture's spare. mbe_snap_ring_reserve sizes every buffer up front;
// once each buffer holds its first image, captures of the same size
// allocate nothing.
//
// Slot choice for a new tick: the slot already holding that tick; else the
// first free slot searching from the cursor (wrapping once); else the slot
// with the smallest tick (the later index on ties). The cursor moves past a
// slot chosen by search or eviction. Dropping an image keeps its buffer for
// later captures.
//
// Every call accepts a null ring and then does nothing. Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct MbeSnapRing;
struct CPUState;

// Writes one image into buf (capacity bytes, may grow it with realloc and
// hand back the new pointer and capacity); sets *len; true on success.
typedef bool (*MbeSnapCaptureFn)(void* context, uint8_t** buf, size_t* capacity, size_t* len);

// What a capture keeps beside a buffer so that the next capture into it
// writes less, one area each for main RAM's pages and SPU RAM's
// (psx_ram_write_watch.h) and the VRAM mirror's rows: the versions of the
// units the buffer's bytes at `at` are copies of. `units` 0: nothing is
// known. The ring frees `ver` (malloc'd by the capture) and moves the tag
// with its buffer.
struct MbeSnapTagArea {
    size_t at;
    uint32_t units;
    uint32_t cap;  // versions `ver` has room for
    uint64_t* ver;
};
enum { MBE_SNAP_TAG_RAM, MBE_SNAP_TAG_VRAM, MBE_SNAP_TAG_SPU_RAM, MBE_SNAP_TAG_AREAS };
struct MbeSnapTag {
    MbeSnapTagArea area[MBE_SNAP_TAG_AREAS];
};
// A capture that reads and updates the buffer's tag.
typedef bool (*MbeSnapTaggedCaptureFn)(void* context, uint8_t** buf, size_t* capacity, size_t* len, MbeSnapTag* tag);

// Callbacks of mbe_snap_ring_save / _load. save hands back a malloc'd
// buffer the ring takes over.
struct MbeSnapIo {
    void* user;
    int (*save)(void* user, uint32_t tick, uint8_t** data, size_t* size);
    int (*load)(void* user, uint32_t tick, const uint8_t* data, size_t size);
};

// depth 0 means 40; at most 512. Null when memory runs out.
MbeSnapRing* mbe_snap_ring_create(uint32_t depth);
void mbe_snap_ring_destroy(MbeSnapRing* ring);
// Allocates every buffer to `bytes` now; false (and nothing kept) when memory
// runs out.
bool mbe_snap_ring_reserve(MbeSnapRing* ring, size_t bytes);
// Forgets every image; the buffers stay; the cursor returns to 0.
void mbe_snap_ring_clear(MbeSnapRing* ring);

// Stores what `fn` writes under `tick` (replacing an image of that tick);
// false when the capture fails or writes nothing.
bool mbe_snap_ring_capture(MbeSnapRing* ring, uint32_t tick, MbeSnapCaptureFn fn, void* context);
bool mbe_snap_ring_capture_tagged(MbeSnapRing* ring, uint32_t tick, MbeSnapTaggedCaptureFn fn, void* context);
// The tag of the image of `tick`, or null.
const MbeSnapTag* mbe_snap_ring_peek_tag(const MbeSnapRing* ring, uint32_t tick);
// Takes over a malloc'd buffer as the image of `tick`; false (the caller
// keeps the buffer) for null or 0 bytes.
bool mbe_snap_ring_store(MbeSnapRing* ring, uint32_t tick, uint8_t* buffer, size_t size);
// io->save's buffer stored as `tick`; 0 when save fails or gives nothing.
int mbe_snap_ring_save(MbeSnapRing* ring, uint32_t tick, const MbeSnapIo* io);
// io->load on the image of `tick`; 0 when there is none.
int mbe_snap_ring_load(MbeSnapRing* ring, uint32_t tick, const MbeSnapIo* io);
bool mbe_snap_ring_has(const MbeSnapRing* ring, uint32_t tick);
// The image of `tick` and its length, or null.
const uint8_t* mbe_snap_ring_peek(const MbeSnapRing* ring, uint32_t tick, size_t* len);
// 1 when there was an image of `tick`.
int mbe_snap_ring_drop_tick(MbeSnapRing* ring, uint32_t tick);
// Drops every image of a greater tick; how many.
uint32_t mbe_snap_ring_drop_after(MbeSnapRing* ring, uint32_t tick);
// Smallest / greatest tick held; 0 when empty.
uint32_t mbe_snap_ring_oldest_tick(const MbeSnapRing* ring);
uint32_t mbe_snap_ring_newest_tick(const MbeSnapRing* ring);

uint32_t mbe_snap_ring_depth(const MbeSnapRing* ring);
uint32_t mbe_snap_ring_count(const MbeSnapRing* ring);
// Where the next free-slot search starts (below depth).
uint32_t mbe_snap_ring_cursor(const MbeSnapRing* ring);
// Times a capture had to grow a buffer (zero once warm).
uint64_t mbe_snap_ring_grows(const MbeSnapRing* ring);

// Host monotonic milliseconds.
uint64_t mbe_mono_ms();

// A boot-state image of the machine (with `cpu` as its processor) into the
// ring under `tick`; 1 on success. Every 64th save writes a telemetry line;
// PSX_RB_SNAP_AUDIT=<folder> writes one line of section CRCs per save.
int netplay_snap_ring_save(MbeSnapRing* ring, uint32_t tick, CPUState* cpu, uint32_t bios_identity, uint32_t entry_pc);
// Restores the machine from the image of `tick` (the checked loader);
// 0 without an image or a context.
int netplay_snap_ring_load(MbeSnapRing* ring, uint32_t tick, CPUState* cpu, uint32_t bios_identity, uint32_t entry_pc);
// The seat the audit file is named for ("snap-audit-p<slot>.txt"); -1 until
// set. Each call closes the last audit file and restarts the telemetry count.
void netplay_snap_ring_set_audit_slot(int slot);
