// The remembered disc.cfg / bios.cfg beside the program: any bytes read as
// one path (or none) anchored on the program's folder; what the writer
// stores reads back as the path it was given.
#include <fstream>
#include <iterator>

#include "fuzz_support.h"
#include "startup/runtime_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv_fuzz::clear_scratch();
    const std::string argv0 = kv_fuzz::scratch_dir() + "/kestravo";
    kv_fuzz::put_file("disc.cfg", data, size);
    const std::filesystem::path got = read_cached_path(argv0.c_str(), "disc.cfg");
    if (!got.empty()) {
        write_cached_path(argv0.c_str(), "bios.cfg", got);
        if (read_cached_path(argv0.c_str(), "bios.cfg").lexically_normal() != got.lexically_normal()) __builtin_trap();
    }
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    // What the writer stores for a path beside the program and one elsewhere.
    kv_fuzz::clear_scratch();
    const std::string argv0 = kv_fuzz::scratch_dir() + "/kestravo";
    for (const char* p : {"discs/game.cue", "/media/cd/game.bin"}) {
        write_cached_path(argv0.c_str(), "disc.cfg", std::filesystem::path(kv_fuzz::scratch_dir()) / p);
        std::ifstream in(kv_fuzz::scratch_dir() + "/disc.cfg", std::ios::binary);
        std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        out.push_back({"cfg_" + std::to_string(out.size()), d});
    }
}
