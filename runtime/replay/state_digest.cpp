// The four state-digest parts, each the low half of an XXH3 over the part's
// state in a fixed order. Device state comes from the devices' own snapshot
// writers into one reused buffer.
#include "psx_state_digest.h"

#include <xxhash.h>

#include <cstdlib>
#include <cstring>

#include "psx_cdrom.h"
#include "psx_clock.h"
#include "psx_cpu.h"
#include "psx_dma.h"
#include "psx_gpu.h"
#include "psx_mdec.h"
#include "psx_memory.h"
#include "psx_mod_memory.h"
#include "psx_sio.h"
#include "psx_spu.h"
#include "psx_spu_snapshot.h"
#include "psx_timers.h"

namespace {

// One hash state and one buffer serve all four parts in turn, and both are kept between calls, so
// later digests allocate only when a section outgrows the buffer. They are shared without a lock,
// so digests must not overlap.
struct DigestScratch {
    uint8_t* buf = nullptr;
    size_t capacity = 0;
    XXH3_state_t* state = nullptr;
};
DigestScratch s_scratch;

// Only ever grows. A failed realloc leaves the old block and capacity in force and returns null; a
// successful one may move the block, so a pointer from an earlier call must not be kept.
uint8_t* scratch(size_t n) {
    if (n > s_scratch.capacity) {
        void* p = std::realloc(s_scratch.buf, n);
        if (!p) return nullptr;
        s_scratch.buf = static_cast<uint8_t*>(p);
        s_scratch.capacity = n;
    }
    return s_scratch.buf;
}

void feed(const void* p, size_t n) { XXH3_64bits_update(s_scratch.state, p, n); }

// The length is hashed ahead of the bytes, so bytes moving from the end of one section to the
// start of the next still change the result.
template <typename Bytes, typename Write>
void feed_section(Bytes bytes, Write write) {
    const size_t n = size_t(bytes());
    // The extra byte keeps the request above zero, so an empty section still gets a buffer and
    // feeds its zero length.
    uint8_t* b = scratch(n + 1);
    if (!b) return;
    // Bytes the writer skips then hash as zero instead of leftovers from the previous section.
    std::memset(b, 0, n);
    write(b);
    const uint64_t len = n;
    feed(&len, sizeof len);
    feed(b, n);
}

uint32_t finish() { return uint32_t(XXH3_64bits_digest(s_scratch.state)); }
// Taking a digest does not clear the state, so without this reset a part would also cover the
// parts before it.
void begin() { XXH3_64bits_reset(s_scratch.state); }

}  // namespace

// Feed order is part of the result: digests compare only when made in the same order. The program
// counter is not fed.
bool psx_state_digest(const CPUState* cpu, PsxStateDigest* out) {
    if (!cpu || !out) return false;
    if (!s_scratch.state && !(s_scratch.state = XXH3_createState())) return false;
    begin();
    feed(cpu->r, sizeof cpu->r);
    feed(&cpu->hi, sizeof cpu->hi);
    feed(&cpu->lo, sizeof cpu->lo);
    feed(cpu->cop0, sizeof cpu->cop0);
    feed(cpu->gte_data, sizeof cpu->gte_data);
    feed(cpu->gte_ctrl, sizeof cpu->gte_ctrl);
    const uint64_t cycle = psx_get_cycle_count();
    feed(&cycle, sizeof cycle);
    uint16_t counts[3], targets[3];
    uint32_t modes[3], toggles[3], remainders[3];
    // Zeroed so that no indeterminate stack value can reach the hash.
    std::memset(counts, 0, sizeof counts);
    std::memset(targets, 0, sizeof targets);
    std::memset(modes, 0, sizeof modes);
    std::memset(toggles, 0, sizeof toggles);
    std::memset(remainders, 0, sizeof remainders);
    timers_get_snapshot(counts, modes, targets, toggles, remainders);
    feed(counts, sizeof counts);
    feed(modes, sizeof modes);
    feed(targets, sizeof targets);
    feed(toggles, sizeof toggles);
    feed(remainders, sizeof remainders);
    if (g_psx_ram) feed(g_psx_ram, g_psx_ram_size);
    if (g_psx_scratchpad) feed(g_psx_scratchpad, 1024);
    out->core = finish();

    begin();
    feed_section(gpu_snapshot_bytes, [](uint8_t* b) { gpu_snapshot_write(b); });
    // 1024 x 512 pixels of two bytes, 1,048,576 bytes in all.
    if (const uint16_t* vram = gpu_get_vram_ptr()) feed(vram, 1024 * 512 * 2);
    if (const uint8_t* spu = spu_get_ram_ptr()) feed(spu, spu_get_ram_bytes());
    out->av = finish();

    begin();
    feed_section(cdrom_snapshot_bytes, [](uint8_t* b) { cdrom_snapshot_write(b); });
    feed_section(dma_snapshot_bytes, [](uint8_t* b) { dma_snapshot_write(b); });
    feed_section(mdec_snapshot_bytes, [](uint8_t* b) { mdec_snapshot_write(b); });
    feed_section(sio_snapshot_bytes, [](uint8_t* b) { sio_snapshot_write(b); });
    out->aux = finish();

    begin();
    feed_section(psx_mod_memory_snapshot_bytes, [](uint8_t* b) { psx_mod_memory_snapshot_write(b); });
    feed_section(spu_cd_snapshot_bytes, [](uint8_t* b) { spu_cd_snapshot_write(b); });
    out->ext = finish();
    return true;
}
