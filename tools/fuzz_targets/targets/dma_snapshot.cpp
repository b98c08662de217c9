// DMA controller snapshot restore on the real devices, then guest time.
#include <vector>

#include "fuzz_support.h"
#include "psx_dma.h"
#include "snapshot_common.h"

// Restores a DMA snapshot over freshly initialised state and, if the reader accepts it, advances
// the controller in 16 steps of 4096, 65536 in all. The seed is a snapshot of that same initial
// state.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!kv_fuzz::console_once()) return 0;
    dma_init();
    if (!dma_snapshot_read(data, size)) return 0;
    for (int i = 0; i < 16; ++i) dma_advance(4096);
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    if (!kv_fuzz::console_once()) return;
    dma_init();
    std::vector<uint8_t> blob(dma_snapshot_bytes());
    dma_snapshot_write(blob.data());
    out.push_back({"idle", blob});
}
