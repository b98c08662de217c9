// Raw boot-state images into a snapshot ring's reused buffers (main RAM
// only where it changed since the buffer's last image, when it is watched).
#include "psx_boot_state.h"
#include "psx_snap_ring.h"

namespace {

struct RingCapture {
    CPUState* cpu;
    uint32_t bios, entry;
};

bool capture_into(void* context, uint8_t** buf, size_t* capacity, size_t* len, MbeSnapTag* tag) {
    const auto* c = static_cast<const RingCapture*>(context);
    return boot_state_capture_raw_tagged(c->cpu, c->bios, c->entry, buf, capacity, len, tag);
}

}  // namespace

bool psx_capture_ring_save(MbeSnapRing* ring, uint32_t tick, CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc) {
    if (!ring || !cpu) return false;
    RingCapture c = {cpu, bios_checksum, entry_pc};
    return mbe_snap_ring_capture_tagged(ring, tick, capture_into, &c);
}
