// The ROM patch readers over any bytes: the first byte picks the source
// length (0..255 bytes of a fixed pattern), the rest is the patch. A patch
// that is taken gives a target of at most 256 MiB whose IPS form keeps the
// source's length at least; a refusal hands nothing back.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "launcher_rom_patch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!size) return 0;
    std::vector<uint8_t> src(data[0]);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 7);
    uint8_t* out = nullptr;
    size_t n = 0;
    const bool ok = rom_patch_apply(src.data(), src.size(), data + 1, size - 1, &out, &n);
    if (ok != (out != nullptr)) __builtin_trap();
    if (ok && n > LAUNCHER_PATCH_TARGET_MAX) __builtin_trap();
    if (ok && ips_detect_format(data + 1, size - 1) != 3 && n < src.size()) __builtin_trap();
    std::free(out);
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    auto seed = [&](const char* name, std::vector<uint8_t> bytes) { out.push_back({name, std::move(bytes)}); };
    seed("ips", {16, 'P', 'A', 'T', 'C', 'H', 0, 0, 2, 0, 2, 'h', 'i', 0, 0, 8, 0, 0, 0, 4, 0xAA, 'E', 'O', 'F'});
    seed("ips32", {16, 'I', 'P', 'S', '3', '2', 0, 0, 1, 0, 0, 1, 'x', 'E', 'E', 'O', 'F'});
    seed("bps", {0, 'B', 'P', 'S', '1', 0x80, 0x80, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
}
