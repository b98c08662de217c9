// GP0/GP1 port traffic on a fresh GPU: each record is a port byte (GP0 or GP1
// write, GPUREAD or GPUSTAT read) and a word.
#include "fuzz_support.h"
#include "psx_gpu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gpu_init();
    kv_fuzz::Cursor c{data, size};
    while (!c.empty()) {
        const uint8_t port = c.u8() & 3;
        const uint32_t word = c.u32();
        switch (port) {
            case 0: gpu_write_gp0(word); break;
            case 1: gpu_write_gp1(word); break;
            case 2: gpu_read_gpuread(); break;
            default: gpu_read_gpustat(); break;
        }
    }
    return 0;
}

namespace {

void put(std::vector<uint8_t>& d, uint8_t port, uint32_t w) {
    d.push_back(port);
    for (int i = 0; i < 4; ++i) d.push_back(uint8_t(w >> (8 * i)));
}

}  // namespace

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    std::vector<uint8_t> d;
    put(d, 1, 0x00000000);  // reset, display mode, draw area
    put(d, 1, 0x08000001);
    for (uint32_t w : {0xE3000000u, 0xE407FFFFu, 0xE5000000u, 0xE1000205u}) put(d, 0, w);
    for (uint32_t w : {0x020000FFu, 0x00000000u, 0x00400040u}) put(d, 0, w);  // fill
    for (uint32_t w : {0x30FF0000u, 0x00100010u, 0x0000FF00u, 0x00100080u, 0x000000FFu, 0x00800040u})
        put(d, 0, w);  // shaded triangle
    for (uint32_t w : {0x2C808080u, 0x00200020u, 0x00000000u, 0x00200060u, 0x00050010u, 0x00600020u, 0x00001010u,
                       0x00600060u, 0x00001010u})
        put(d, 0, w);  // textured quad
    for (uint32_t w : {0x48FFFFFFu, 0x00000000u, 0x00100010u, 0x00200005u, 0x55555555u}) put(d, 0, w);  // polyline
    for (uint32_t w : {0xA0000000u, 0x00000000u, 0x00010002u, 0x12345678u}) put(d, 0, w);  // upload
    for (uint32_t w : {0xC0000000u, 0x00000000u, 0x00010002u}) put(d, 0, w);  // download
    put(d, 2, 0);
    put(d, 3, 0);
    put(d, 0, 0x80000000u);  // copy
    put(d, 0, 0x00000000u);
    put(d, 0, 0x00100010u);
    put(d, 0, 0x00100010u);
    put(d, 1, 0x10000007u);
    put(d, 2, 0);
    out.push_back({"frame", d});
}
