// Snapshot ring (see psx_snap_ring.h).
#include "psx_snap_ring.h"

#include <cstdlib>
#include <new>
#include <utility>

#include "psx_host_time.h"

// Outside the unnamed namespace: the header's MbeSnapRing holds them, and a
// field of a file-local type there draws a linkage warning.
struct SnapRingSlot {
    // Owned by the slot and managed with malloc, realloc and free, so buffers handed in must come
    // from the same allocator.
    uint8_t* data = nullptr;
    size_t capacity = 0;
    size_t len = 0;
    uint32_t tick = 0;
    // Whether tick and data hold a stored image. An unused slot keeps its buffer for later
    // captures.
    bool used = false;
    MbeSnapTag tag{};
};

// A fixed set of slots searched by tick. count covers used slots and leaves out the spare, while
// cursor is where the search for a free slot starts.
struct MbeSnapRing {
    SnapRingSlot* slots = nullptr;  // depth slots, then the spare
    uint32_t depth = 0;
    uint32_t count = 0;
    uint32_t cursor = 0;
    uint64_t grows = 0;
};

namespace {

void forget(MbeSnapTag& tag) {
    // Zero units marks the area as describing nothing; the ver array stays allocated for reuse.
    for (MbeSnapTagArea& a : tag.area) a.units = 0;
}

void free_slots(MbeSnapRing* r) {
    // Runs to depth inclusive to cover the spare. The pointers are left dangling, so callers must
    // reset or delete the slots right after.
    for (uint32_t i = 0; i <= r->depth; ++i) {
        std::free(r->slots[i].data);
        for (MbeSnapTagArea& a : r->slots[i].tag.area) std::free(a.ver);
    }
}

SnapRingSlot* find(const MbeSnapRing* r, uint32_t tick) {
    for (uint32_t i = 0; i < r->depth; ++i)
        if (r->slots[i].used && r->slots[i].tick == tick) return &r->slots[i];
    return nullptr;
}

// Where a new tick goes; the cursor moves past a searched or evicted slot.
SnapRingSlot* choose(MbeSnapRing* r, uint32_t tick) {
    // Reusing the slot that already has this tick keeps ticks unique, which find() and the drop
    // functions rely on.
    if (SnapRingSlot* s = find(r, tick)) return s;
    // depth stands for "none found yet", as it is the spare's index and not a valid target.
    uint32_t at = r->depth;
    if (r->count < r->depth)
        for (uint32_t k = 0; k < r->depth && at == r->depth; ++k) {
            const uint32_t i = (r->cursor + k) % r->depth;
            if (!r->slots[i].used) at = i;
        }
    // With no free slot the lowest tick is evicted, even if the new tick is lower still: storing 5
    // into a full ring of 10, 11, 12 replaces 10.
    if (at == r->depth)
        for (uint32_t i = 0; i < r->depth; ++i)
            if (at == r->depth || r->slots[i].tick <= r->slots[at].tick) at = i;
    r->cursor = (at + 1) % r->depth;
    return &r->slots[at];
}

void mark_used(MbeSnapRing* r, SnapRingSlot* s, uint32_t tick, size_t len) {
    // Overwriting a used slot leaves the count alone. This is why used must be tested before it is
    // set.
    if (!s->used) ++r->count;
    s->used = true;
    s->tick = tick;
    s->len = len;
}

}  // namespace

MbeSnapRing* mbe_snap_ring_create(uint32_t depth) {
    if (depth == 0) depth = 40;
    if (depth > 512) depth = 512;
    auto* r = new (std::nothrow) MbeSnapRing;
    if (!r) return nullptr;
    // One slot more than depth, for the spare that captures write into. Image buffers are not
    // allocated until a reserve or capture needs them.
    r->slots = new (std::nothrow) SnapRingSlot[depth + 1];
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

// Grows the buffers ahead of time, spare included, and leaves larger ones as they are. On failure
// the ring loses its stored images and buffers but stays valid and empty.
bool mbe_snap_ring_reserve(MbeSnapRing* ring, size_t bytes) {
    if (!ring || bytes == 0) return false;
    for (uint32_t i = 0; i <= ring->depth; ++i) {
        SnapRingSlot& s = ring->slots[i];
        if (s.capacity >= bytes) continue;
        auto* p = static_cast<uint8_t*>(std::realloc(s.data, bytes));
        if (!p) {
            free_slots(ring);
            // Clears the pointers just freed, so that a later capture or destroy does not touch
            // them.
            for (uint32_t j = 0; j <= ring->depth; ++j) ring->slots[j] = SnapRingSlot{};
            ring->count = ring->cursor = 0;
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
    ring->count = ring->cursor = 0;
}

// Captures into the spare first, so a failed capture leaves the stored images untouched, including
// one for the same tick. The callback may enlarge the buffer through the pointers it gets.
bool mbe_snap_ring_capture_tagged(MbeSnapRing* ring, uint32_t tick, MbeSnapTaggedCaptureFn fn, void* context) {
    if (!ring || !fn) return false;
    SnapRingSlot& spare = ring->slots[ring->depth];
    const size_t before = spare.capacity;
    size_t len = 0;
    const bool ok = fn(context, &spare.data, &spare.capacity, &len, &spare.tag);
    if (spare.capacity != before) ++ring->grows;
    spare.len = 0;
    if (!spare.data) spare.capacity = 0;
    if (!ok || len == 0 || len > spare.capacity) {
        // Part of the buffer may have been written: what the tag says is gone.
        forget(spare.tag);
        return false;
    }
    SnapRingSlot* t = choose(ring, tick);
    // The spare becomes the stored image; the slot's old buffer the new spare.
    std::swap(t->data, spare.data);
    // Capacity and tag travel with their buffer: the tag describes those bytes, and the next
    // capture into the spare will see it.
    std::swap(t->capacity, spare.capacity);
    std::swap(t->tag, spare.tag);
    mark_used(ring, t, tick, len);
    return true;
}

namespace {
struct Untagged {
    MbeSnapCaptureFn fn;
    void* context;
};
bool untagged(void* context, uint8_t** buf, size_t* capacity, size_t* len, MbeSnapTag* tag) {
    const auto* u = static_cast<const Untagged*>(context);
    // An untagged callback says nothing about its contents, so a tag left from the buffer's
    // earlier image must not survive.
    forget(*tag);
    return u->fn(u->context, buf, capacity, len);
}
}  // namespace

bool mbe_snap_ring_capture(MbeSnapRing* ring, uint32_t tick, MbeSnapCaptureFn fn, void* context) {
    if (!fn) return false;
    Untagged u = {fn, context};
    return mbe_snap_ring_capture_tagged(ring, tick, untagged, &u);
}

// Takes ownership of buffer when it returns true; on false the caller still owns it. The slot's
// old buffer is freed, so a pointer obtained from mbe_snap_ring_peek must not be passed in.
bool mbe_snap_ring_store(MbeSnapRing* ring, uint32_t tick, uint8_t* buffer, size_t size) {
    if (!ring || !buffer || size == 0) return false;
    SnapRingSlot* t = choose(ring, tick);
    std::free(t->data);
    t->data = buffer;
    t->capacity = size;
    forget(t->tag);
    mark_used(ring, t, tick, size);
    return true;
}

int mbe_snap_ring_save(MbeSnapRing* ring, uint32_t tick, const MbeSnapIo* io) {
    if (!ring || !io || !io->save) return 0;
    uint8_t* data = nullptr;
    size_t size = 0;
    if (!io->save(io->user, tick, &data, &size) || !data || size == 0) {
        // Covers a callback that allocated and then failed; freeing null is harmless.
        std::free(data);
        return 0;
    }
    if (mbe_snap_ring_store(ring, tick, data, size)) return 1;
    std::free(data);
    return 0;
}

int mbe_snap_ring_load(MbeSnapRing* ring, uint32_t tick, const MbeSnapIo* io) {
    if (!ring || !io || !io->load) return 0;
    const SnapRingSlot* s = find(ring, tick);
    if (!s || !s->data || s->len == 0) return 0;
    return io->load(io->user, s->tick, s->data, s->len);
}

// Null for a tick that is not stored. The tag belongs to the slot and can change with the next
// capture or store.
const MbeSnapTag* mbe_snap_ring_peek_tag(const MbeSnapRing* ring, uint32_t tick) {
    const SnapRingSlot* s = ring ? find(ring, tick) : nullptr;
    return s && s->data && s->len ? &s->tag : nullptr;
}

bool mbe_snap_ring_has(const MbeSnapRing* ring, uint32_t tick) { return ring && find(ring, tick); }

const uint8_t* mbe_snap_ring_peek(const MbeSnapRing* ring, uint32_t tick, size_t* len) {
    if (len) *len = 0;
    if (!ring) return nullptr;
    const SnapRingSlot* s = find(ring, tick);
    if (!s) return nullptr;
    if (len) *len = s->len;
    // Borrowed from the slot: a later capture, store or reserve may overwrite, move or free it.
    return s->data;
}

int mbe_snap_ring_drop_tick(MbeSnapRing* ring, uint32_t tick) {
    if (!ring) return 0;
    SnapRingSlot* s = find(ring, tick);
    if (!s) return 0;
    // The buffer and its tag stay with the slot for reuse; only the image is given up.
    s->used = false;
    s->len = 0;
    --ring->count;
    return 1;
}

// Strictly newer ticks go and tick itself stays: with 10 to 14 stored, dropping after 12 removes
// 13 and 14 and returns 2.
uint32_t mbe_snap_ring_drop_after(MbeSnapRing* ring, uint32_t tick) {
    if (!ring) return 0;
    uint32_t n = 0;
    for (uint32_t i = 0; i < ring->depth; ++i) {
        SnapRingSlot& s = ring->slots[i];
        if (!s.used || s.tick <= tick) continue;
        s.used = false;
        s.len = 0;
        ++n;
    }
    ring->count -= n;
    return n;
}

// Returns 0 for an empty ring as well as for a stored tick 0; mbe_snap_ring_count tells them
// apart.
uint32_t mbe_snap_ring_oldest_tick(const MbeSnapRing* ring) {
    bool any = false;
    uint32_t t = 0;
    for (uint32_t i = 0; ring && i < ring->depth; ++i)
        if (ring->slots[i].used && (!any || ring->slots[i].tick < t)) {
            t = ring->slots[i].tick;
            any = true;
        }
    return t;
}

uint32_t mbe_snap_ring_newest_tick(const MbeSnapRing* ring) {
    uint32_t t = 0;
    for (uint32_t i = 0; ring && i < ring->depth; ++i)
        if (ring->slots[i].used && ring->slots[i].tick > t) t = ring->slots[i].tick;
    return t;
}

uint32_t mbe_snap_ring_depth(const MbeSnapRing* ring) { return ring ? ring->depth : 0; }
uint32_t mbe_snap_ring_count(const MbeSnapRing* ring) { return ring ? ring->count : 0; }
uint32_t mbe_snap_ring_cursor(const MbeSnapRing* ring) { return ring ? ring->cursor : 0; }
uint64_t mbe_snap_ring_grows(const MbeSnapRing* ring) { return ring ? ring->grows : 0; }

uint64_t mbe_mono_ms() {
    static const uint64_t freq = psx_host_perf_frequency();
    // Scaling in double avoids integer overflow in the multiplication: a count of 12,000,000 at
    // 24,000,000 Hz gives 500. A zero frequency falls back to the host's millisecond clock.
    return freq ? uint64_t(double(psx_host_perf_counter()) * 1000.0 / double(freq)) : psx_host_mono_ms();
}
