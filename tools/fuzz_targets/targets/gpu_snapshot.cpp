// GPU snapshot restore, then a frame of drawing and status reads.
#include <vector>

#include "fuzz_support.h"
#include "psx_gpu.h"
#include "snapshot_common.h"

// Restores a GPU snapshot over a reset GPU and, if it is accepted, draws, reads both ports and
// ticks a vblank so that the restored state is used and not just parsed.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gpu_init();
    if (!gpu_snapshot_read(data, uint32_t(size))) return 0;
    for (uint32_t w : kv_fuzz::kFrameWords) gpu_write_gp0(w);
    gpu_read_gpustat();
    gpu_read_gpuread();
    gpu_vblank_tick();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    gpu_init();
    std::vector<uint8_t> blob(gpu_snapshot_bytes());
    gpu_snapshot_write(blob.data());
    out.push_back({"reset", blob});
    // The size word 0x00020004 asks for 4 by 2 pixels, which is four data words; only one is sent,
    // so the transfer is still open when the snapshot is taken.
    for (uint32_t w : {0xE1000205u, 0xA0000000u, 0x00000000u, 0x00020004u, 0x11112222u}) gpu_write_gp0(w);
    gpu_snapshot_write(blob.data());  // mid upload
    out.push_back({"upload", blob});
}
