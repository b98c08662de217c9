// The window icon's decoder: a PNG of any declared size decodes within the
// icon's side limit or is refused, never allocated at the size it claims.
#include "fuzz_support.h"
#include "psx_window_icon.h"
#include "texture_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> rgba;
    int w = 0, h = 0;
    if (psx_window_icon_decode(data, size, &rgba, &w, &h) &&
        (w < 1 || h < 1 || w > kWindowIconMaxSide || h > kWindowIconMaxSide || rgba.size() != size_t(w) * h * 4))
        __builtin_trap();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    out.push_back({"icon", texfiles::png(texfiles::solid(16, 16, 200, 40, 40, 255), 16, 16)});
    out.push_back({"wide", texfiles::png(texfiles::solid(300, 2, 0, 0, 0, 0), 300, 2)});
}
