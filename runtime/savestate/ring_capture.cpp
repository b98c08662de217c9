// Raw boot-state images into a snapshot ring's reused buffers.
#include "psx_boot_state.h"
#include "psx_snap_ring.h"

namespace {

struct RingCapture {
    CPUState* cpu;
    uint32_t bios, entry;
};

bool capture_into(void* context, uint8_t** buf, size_t* capacity, size_t* len) {
    const auto* c = static_cast<const RingCapture*>(context);
    return boot_state_capture_raw(c->cpu, c->bios, c->entry, buf, capacity, len);
}

}  // namespace

bool psx_capture_ring_save(MbeSnapRing* ring, uint32_t tick, CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc) {
    if (!ring || !cpu) return false;
    RingCapture c = {cpu, bios_checksum, entry_pc};
    return mbe_snap_ring_capture(ring, tick, capture_into, &c);
}
