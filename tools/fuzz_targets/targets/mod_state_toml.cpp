// The mods folder's selections (mods/state.toml): any bytes load or fail
// with a reason, and every selection kept has a valid package id.
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "packages/mod_package_rules.h"
#include "psx_mod_state.h"

// Writes the input as mods/state.toml in the scratch directory and loads it with a new manager. A
// load that fails without a reason traps, and so does an invalid package id left among the
// selections.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path root = std::filesystem::path(kv_fuzz::scratch_dir()) / "mods";
    std::filesystem::create_directories(root);
    kv_fuzz::put_file("mods/state.toml", data, size);
    PSXMorvekV4::ModPackageManager manager(root);
    std::string why;
    // A failed load with a reason does not return here, so the loop below also checks what the
    // refusal left in selections.
    if (!manager.load_state(&why) && why.empty()) __builtin_trap();
    for (const auto& [id, sel] : manager.selections)
        if (!PSXMorvekV4::valid_id(id)) __builtin_trap();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    // One seed has format 2 with arrays of tables, the other format 1 with a table keyed by
    // package id.
    const char* texts[] = {
        "format_version = 2\n[[package]]\nid = \"kv.hd-pack\"\nenabled = true\n"
        "[[feature]]\npackage_id = \"kv.hd-pack\"\nid = \"hd\"\nenabled = true\n"
        "[feature.values]\nreplacements = true\ndump = false\n[feature.resources]\npack = \"/tmp/pack\"\n",
        "format_version = 1\n[packages.\"kv.a\"]\nenabled = false\n[sources]\nx = \"/y\"\n",
    };
    for (const char* t : texts) out.push_back({"state", std::vector<uint8_t>(t, t + std::strlen(t))});
}
