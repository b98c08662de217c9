// config.yaml of config.yaml-format texture packs, read over a scratch
// replacements folder: no input may make an alias point outside it.
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "psx_yaml_texture_config.h"

// Each input is read into a fresh record, while the folder path is worked out once and shared by
// all of them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path dir = std::filesystem::path(kv_fuzz::scratch_dir()) / "replacements";
    const std::string text(reinterpret_cast<const char*>(data), size);
    YamlTextureConfigFile f;
    yaml_texture_read_config_text(text, dir, &f);
    // The closing slash makes the comparison end at a folder boundary: without it a sibling such
    // as "replacements2/a.png" would pass as being inside.
    const std::string prefix = dir.string() + "/";
    for (const YamlTextureAlias& a : f.aliases)
        if (a.image.string().compare(0, prefix.size(), prefix) != 0 || a.name.empty()) __builtin_trap();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    // The second text gives one alias as a block scalar on its own line and one as "../b.png",
    // which leads out of the folder.
    const char* texts[] = {
        "DumpC16Textures: Yes\nMaxHashCacheEntries: 100000\nDumpTextureWidthThreshold: 8 # c\n",
        "Aliases:\n  texupload-C16-00000000000000AA-8x8-0-0-8x8: |\n      a.png\n"
        "  texupload-C16-00000000000000AB-8x8-0-0-8x8: ../b.png\nX:\n  Y: 1\n",
    };
    for (const char* t : texts) out.push_back({"config", std::vector<uint8_t>(t, t + std::strlen(t))});
}
