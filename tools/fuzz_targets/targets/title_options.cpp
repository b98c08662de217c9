// The title options file (<id>.options): any bytes configure the declared
// options, and a restored value is always inside its option's range.
#include <string>

#include "fuzz_support.h"
#include "psx_game_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    kv_fuzz::clear_scratch();
    const std::string path = kv_fuzz::put_file("FIX-1.options", data, size);
    static const uint32_t addrs[3] = {0x80180008u, 0x80180010u, 0x80180020u};
    static const uint8_t sizes[3] = {2, 1, 2};
    static const char* const names[3] = {"done", "volume", "mode"};
    static const int32_t mins[3] = {0, 0, -5}, maxs[3] = {65535, 10, 5};
    game_options_configure(path.c_str(), addrs, sizes, names, mins, maxs, 3);
    for (int i = 0; i < 3; ++i) {
        const uint32_t v = psx_game_option_store(addrs[i], 0xFFFFu);
        if (v != 0xFFFFu && (int64_t(int32_t(v)) < mins[i] || int64_t(int32_t(v)) > maxs[i])) __builtin_trap();
    }
    char json[4096];
    game_options_debug_json(json, sizeof json);
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    // The lines the writer puts in the file.
    for (const char* text :
         {"# Persistent game options. Written by the runtime on exit.\nformat_version=1\ndone=61453\n",
          "format_version=1\ndone=0x1234\nvolume=7\nmode=-3\n", "format_version=2\ndone=1\n"}) {
        const std::string t(text);
        out.push_back({"options_" + std::to_string(out.size()), std::vector<uint8_t>(t.begin(), t.end())});
    }
}
