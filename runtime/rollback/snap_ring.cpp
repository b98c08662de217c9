// Snapshot ring (see psx_snap_ring.h).
#include "psx_snap_ring.h"

#include <cstdlib>
#include <new>

namespace {

struct Slot {
    uint8_t* data = nullptr;
    size_t capacity = 0;
    size_t len = 0;
    uint32_t tick = 0;
    bool used = false;
};

}  // namespace

struct MbeSnapRing {
    Slot* slots = nullptr;  // depth stored + 1 spare (the last)
    uint32_t depth = 0;
    uint64_t grows = 0;
};

namespace {

void free_slots(MbeSnapRing* r) {
    for (uint32_t i = 0; i <= r->depth; ++i) std::free(r->slots[i].data);
}

Slot* find(const MbeSnapRing* r, uint32_t tick) {
    for (uint32_t i = 0; i < r->depth; ++i)
        if (r->slots[i].used && r->slots[i].tick == tick) return &r->slots[i];
    return nullptr;
}

// Where a new tick goes: a free slot, else the oldest.
Slot* target(MbeSnapRing* r, uint32_t tick) {
    if (Slot* s = find(r, tick)) return s;
    Slot* oldest = nullptr;
    for (uint32_t i = 0; i < r->depth; ++i) {
        Slot& s = r->slots[i];
        if (!s.used) return &s;
        if (!oldest || s.tick < oldest->tick) oldest = &s;
    }
    return oldest;
}

}  // namespace

MbeSnapRing* mbe_snap_ring_create(uint32_t depth) {
    if (depth == 0) depth = 40;
    if (depth > 512) depth = 512;
    auto* r = new (std::nothrow) MbeSnapRing;
    if (!r) return nullptr;
    r->slots = new (std::nothrow) Slot[depth + 1];
    if (!r->slots) {
        delete r;
        return nullptr;
    }
    r->depth = depth;
    return r;
}

void mbe_snap_ring_destroy(MbeSnapRing* ring) {
    if (!ring) return;
    free_slots(ring);
    delete[] ring->slots;
    delete ring;
}

bool mbe_snap_ring_reserve(MbeSnapRing* ring, size_t bytes) {
    if (!ring || bytes == 0) return false;
    for (uint32_t i = 0; i <= ring->depth; ++i) {
        Slot& s = ring->slots[i];
        if (s.capacity >= bytes) continue;
        auto* p = static_cast<uint8_t*>(std::realloc(s.data, bytes));
        if (!p) {
            free_slots(ring);
            for (uint32_t j = 0; j <= ring->depth; ++j) ring->slots[j] = Slot{};
            return false;
        }
        s.data = p;
        s.capacity = bytes;
    }
    return true;
}

void mbe_snap_ring_clear(MbeSnapRing* ring) {
    if (!ring) return;
    for (uint32_t i = 0; i < ring->depth; ++i) ring->slots[i].used = false;
}

bool mbe_snap_ring_capture(MbeSnapRing* ring, uint32_t tick, MbeSnapCaptureFn fn, void* context) {
    if (!ring || !fn) return false;
    Slot& spare = ring->slots[ring->depth];
    const size_t before = spare.capacity;
    size_t len = 0;
    const bool ok = fn(context, &spare.data, &spare.capacity, &len);
    if (spare.capacity != before) ++ring->grows;
    if (!ok || len == 0 || len > spare.capacity) return false;
    Slot* t = target(ring, tick);
    // The spare becomes the stored image; the slot's old buffer is the new spare.
    Slot old = *t;
    t->data = spare.data;
    t->capacity = spare.capacity;
    t->len = len;
    t->tick = tick;
    t->used = true;
    spare.data = old.data;
    spare.capacity = old.capacity;
    spare.len = 0;
    spare.used = false;
    return true;
}

const uint8_t* mbe_snap_ring_peek(const MbeSnapRing* ring, uint32_t tick, size_t* len) {
    if (len) *len = 0;
    if (!ring) return nullptr;
    const Slot* s = find(ring, tick);
    if (!s) return nullptr;
    if (len) *len = s->len;
    return s->data;
}

void mbe_snap_ring_drop_tick(MbeSnapRing* ring, uint32_t tick) {
    if (!ring) return;
    if (Slot* s = find(ring, tick)) s->used = false;
}

void mbe_snap_ring_drop_after(MbeSnapRing* ring, uint32_t tick) {
    if (!ring) return;
    for (uint32_t i = 0; i < ring->depth; ++i)
        if (ring->slots[i].used && ring->slots[i].tick > tick) ring->slots[i].used = false;
}

uint32_t mbe_snap_ring_depth(const MbeSnapRing* ring) { return ring ? ring->depth : 0; }

uint32_t mbe_snap_ring_count(const MbeSnapRing* ring) {
    uint32_t n = 0;
    for (uint32_t i = 0; ring && i < ring->depth; ++i) n += ring->slots[i].used ? 1 : 0;
    return n;
}

uint64_t mbe_snap_ring_grows(const MbeSnapRing* ring) { return ring ? ring->grows : 0; }
