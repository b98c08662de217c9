// Software rasteriser state blob restore, then drawing through the GPU.
#include <vector>

#include "fuzz_support.h"
#include "psx_gpu.h"
#include "snapshot_common.h"
#include "sw_renderer.h"

// Resets the GPU, restores the input as renderer state and, only if that is accepted, writes the
// fixed kFrameWords to GP0, so drawing runs on the restored state.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gpu_init();
    if (!sw_state_load(data, size)) return 0;
    for (uint32_t w : kv_fuzz::kFrameWords) gpu_write_gp0(w);
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    gpu_init();
    std::vector<uint8_t> blob(sw_state_size());
    if (sw_state_save(blob.data(), blob.size())) out.push_back({"scale1", blob});
}
