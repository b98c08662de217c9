// Renderer capture replay: header, start state and record stream.
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz_support.h"
#include "gr_backend.h"
#include "gr_replay.h"
#include "psx_gpu.h"

// Replays the input as a renderer capture into a 1024 by 512 buffer of 16-bit pixels, without
// checking the result. The seed is a real capture: drawing words are sent to the GPU between
// record start and stop, and the file is read back.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<uint16_t> vram(1024 * 512);
    GrReplayResult r;
    gr_replay_buffer(data, size, vram.data(), &r);
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    // A short frame recorded by the renderer front itself.
    gpu_init();
    const std::string path = kv_fuzz::scratch_dir() + "/seed.grr";
    // Clears any earlier capture, so the bytes read back can only come from this recording.
    std::remove(path.c_str());
    if (!gr_record_start(path.c_str())) return;
    for (uint32_t w : {0xE3000000u, 0xE407FFFFu, 0xE5000000u, 0x020000FFu, 0x00000000u, 0x00100010u, 0x30FF0000u,
                       0x00100010u, 0x0000FF00u, 0x00100080u, 0x000000FFu, 0x00800040u, 0x6000FF00u, 0x00200020u,
                       0x00080008u, 0x40FFFFFFu, 0x00000000u, 0x00300030u})
        gpu_write_gp0(w);
    // Recording has to stop before the file is read, or the seed could be cut short.
    gr_record_stop();
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!d.empty()) out.push_back({"frame", d});
}
