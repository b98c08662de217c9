// The remembered disc.cfg / bios.cfg beside the program: the bytes the
// reader's bounded read gives (its first 8 KiB) name one path (or none)
// anchored on the program's folder, and what the writer stores for that path
// reads back as the same path.
#include "fuzz_support.h"
#include "startup/runtime_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size < 8192 ? size : 8192);
    const std::filesystem::path dir = exe_dir_from_argv(nullptr);
    const std::filesystem::path got = cached_path_from_text_in(dir, bytes);
    if (got.empty()) return 0;
    if (!got.is_absolute()) __builtin_trap();
    const std::string stored = cached_path_text(nullptr, got);
    if (cached_path_from_text_in(dir, stored).lexically_normal() != got.lexically_normal()) __builtin_trap();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    // What the writer stores for a path beside the program and one elsewhere.
    for (const std::filesystem::path& p :
         {exe_dir_from_argv(nullptr) / "discs" / "game.cue", std::filesystem::path("/media/cd/game.bin"),
          exe_dir_from_argv(nullptr) / "bios" / "SCPH1001.BIN"}) {
        const std::string text = cached_path_text(nullptr, p);
        out.push_back({"cfg_" + std::to_string(out.size()), std::vector<uint8_t>(text.begin(), text.end())});
    }
}
