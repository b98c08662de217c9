// SPU snapshot restore, then transfer-port traffic, a key-on, DMA both ways
// and mixed frames: everything that indexes sound RAM with restored fields.
#include <vector>

#include "fuzz_support.h"
#include "psx_clock.h"
#include "psx_irq.h"
#include "psx_spu.h"
#include "psx_spu_snapshot.h"

namespace {

constexpr uint32_t kBase = 0x1F801C00u;

void spu_reset() {
    psx_cycles_reset_for_boot();
    psx_clock_clear_devices();
    interrupts_init();
    spu_init();
}

void exercise() {
    for (int i = 0; i < 8; ++i) spu_write(kBase + 0x1A8, 0x1234u + (uint32_t)i);  // transfer FIFO
    for (int i = 0; i < 8; ++i) spu_dma_write(0xA5A5A5A5u);
    for (int i = 0; i < 8; ++i) spu_dma_read();
    spu_write(kBase + 0x188, 0x00FF);  // key on voices 0..7
    psx_advance_cycles(SPU_SAMPLE_CYCLES * 64);
    spu_catch_up();
    spu_output_flush();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    spu_reset();
    if (!spu_snapshot_read(data, size)) return 0;
    exercise();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    spu_reset();
    std::vector<uint8_t> blob(spu_snapshot_bytes());
    spu_snapshot_write(blob.data());
    out.push_back({"reset", blob});
    spu_write(kBase + 0x1AA, 0x8000);  // on
    spu_write(kBase + 0x1A6, 0xFFFF);  // transfer address at the top of RAM
    spu_write(kBase + 0x1A2, 0xFFFF);  // reverb base at the top
    exercise();
    blob.resize(spu_snapshot_bytes());
    spu_snapshot_write(blob.data());
    out.push_back({"top_of_ram", blob});
}
