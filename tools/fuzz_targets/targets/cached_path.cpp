// The remembered disc.cfg / bios.cfg beside the program: any bytes read as
// one path (or none) anchored on the program's folder; what the writer
// stores reads back as the path it was given. The files sit beside this
// program (the reader's rule) under names of their own, removed after each
// input.
#include <fstream>
#include <iterator>

#include "fuzz_support.h"
#include "startup/runtime_paths.h"

namespace {

constexpr const char* kRead = "kv_fuzz_disc.cfg";
constexpr const char* kBack = "kv_fuzz_back.cfg";

std::filesystem::path beside(const char* name) { return exe_dir_from_argv(nullptr) / name; }

void remove_both() {
    std::error_code ec;
    std::filesystem::remove(beside(kRead), ec);
    std::filesystem::remove(beside(kBack), ec);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream o(beside(kRead), std::ios::binary | std::ios::trunc);
        o.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    const std::filesystem::path got = read_cached_path(nullptr, kRead);
    if (!got.empty()) {
        write_cached_path(nullptr, kBack, got);
        if (read_cached_path(nullptr, kBack).lexically_normal() != got.lexically_normal()) __builtin_trap();
    }
    remove_both();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    // What the writer stores for a path beside the program and one elsewhere.
    for (const std::filesystem::path& p :
         {exe_dir_from_argv(nullptr) / "discs" / "game.cue", std::filesystem::path("/media/cd/game.bin")}) {
        write_cached_path(nullptr, kRead, p);
        std::ifstream in(beside(kRead), std::ios::binary);
        std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        out.push_back({"cfg_" + std::to_string(out.size()), d});
    }
    remove_both();
}
