// texture-pack.toml of a config.yaml-format pack, read by the install check
// to tell whether the pack is for the title.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "psx_hd_texture_session.h"
#include "texture_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The folder and its one replacement PNG are made on the first input only. Later inputs
    // rewrite just the toml, so the pack around it stays the same.
    static const std::filesystem::path root = [] {
        const std::filesystem::path r = std::filesystem::path(kv_fuzz::scratch_dir()) / "pack";
        texfiles::write_file(r / "replacements" / "texupload-C16-00000000000000AA-4x4-0-0-4x4.png",
                             texfiles::png(texfiles::solid(4, 4, 1, 2, 3, 255), 4, 4));
        return r;
    }();
    texfiles::write_file(root / "texture-pack.toml", std::string(reinterpret_cast<const char*>(data), size));
    char out[4096], status[1024];
    const int ok = gpu_hd_textures_validate_install(root.c_str(), "SLUS-00000", out, sizeof out, status, sizeof status);
    // The return value and the status text must agree: non-zero goes with "Installed - ", whose 12
    // characters are compared, and zero with either "Not installed - " or the exact text for an
    // empty folder. Since strcmp gives non-zero for a difference, the second test traps only when
    // neither text matches.
    if (ok != 0 && std::strncmp(status, "Installed - ", 12) != 0) __builtin_trap();
    if (ok == 0 && std::strncmp(status, "Not installed - ", 16) != 0 &&
        std::strcmp(status, "No texture pack installed"))
        __builtin_trap();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    const char* texts[] = {"game_ids = [\"slus_000.00\"]\n", "game_ids = \"SLUS-00000\"\n", "[x]\ngame_ids = [1]\n"};
    for (const char* t : texts) out.push_back({"toml", std::vector<uint8_t>(t, t + std::strlen(t))});
}
