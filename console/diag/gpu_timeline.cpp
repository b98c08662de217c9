// The GPU timeline ring.
#include "psx_gpu_timeline.h"

#include <atomic>

#include "psx_clock.h"
#include "psx_debug.h"

namespace {

// Keeps the latest GPU events in a ring of atomics, written without a lock. gpu_timeline_note
// claims a sequence number from the running total and fills the slot it maps to; gpu_timeline_get
// reads an entry back by that number. While frozen, new notes return before claiming one.
struct Slot {
    std::atomic<uint64_t> cycle{0};
    std::atomic<uint32_t> frame{0}, first{0}, second{0}, kind{0};
};
struct TimelineState {
    Slot ring[GPU_TIMELINE_RING];
    std::atomic<uint64_t> total{0};
    std::atomic<int> frozen{0};
};
TimelineState s_tl;

constexpr auto kRelaxed = std::memory_order_relaxed;

}  // namespace

void gpu_timeline_note(uint8_t kind, uint32_t first, uint32_t second) {
    if (s_tl.frozen.load(kRelaxed)) return;
    const uint64_t k = s_tl.total.fetch_add(1, std::memory_order_acq_rel);
    Slot& e = s_tl.ring[k & (GPU_TIMELINE_RING - 1)];
    e.cycle.store(psx_get_cycle_count(), kRelaxed);
    e.frame.store(uint32_t(s_frame_count), kRelaxed);
    e.first.store(first, kRelaxed);
    e.second.store(second, kRelaxed);
    // Stored last: the release pairs with the acquire load in gpu_timeline_get, so the fields
    // above are visible with it.
    e.kind.store(kind, std::memory_order_release);
}

void gpu_timeline_set_frozen(int on) { s_tl.frozen.store(on ? 1 : 0, kRelaxed); }

uint64_t gpu_timeline_total() { return s_tl.total.load(std::memory_order_acquire); }

int gpu_timeline_get(uint64_t seq, GpuTimelineEntry* out) {
    const uint64_t total = gpu_timeline_total();
    // Testing seq >= total first keeps the subtraction from wrapping; an entry more than one ring
    // behind has been overwritten.
    if (!out || seq >= total || total - seq > GPU_TIMELINE_RING) return 0;
    const Slot& e = s_tl.ring[seq & (GPU_TIMELINE_RING - 1)];
    out->kind = uint8_t(e.kind.load(std::memory_order_acquire));
    out->cycle = e.cycle.load(kRelaxed);
    out->frame = e.frame.load(kRelaxed);
    out->first = e.first.load(kRelaxed);
    out->second = e.second.load(kRelaxed);
    return 1;
}

const char* gpu_timeline_kind_name(uint32_t kind) {
    static const char* const kNames[] = {"?",      "vblank",  "disp_start",   "draw_area",    "ll_start",
                                         "ll_end", "present", "present_skip", "disp_capture", "fill"};
    // Only the low byte counts: 0x102 gives "disp_start".
    kind &= 0xFF;
    return kind >= 1 && kind <= 9 ? kNames[kind] : "?";
}
