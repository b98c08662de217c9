// The mods folder's state.toml written back: whatever the bytes, a load reads the
// choices (and a save and a load give them back unchanged) or refuses with
// the file's path and sets the file aside; nothing throws past it.
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "fuzz_support.h"
#include "psx_mod_state.h"

using namespace PSXMorvekV4;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv_fuzz::clear_scratch();
    const fs::path file = kv_fuzz::put_file("state.toml", data, size);
    ModPackageManager m(file.parent_path());
    std::string error;
    if (!m.load_state(&error)) {
        if (error.rfind(file.string() + ": ", 0) != 0) std::abort();
        if (!m.selections.empty() || !m.quick_mods.empty() || !m.sources.empty()) std::abort();
        return 0;
    }
    // What was read is written so that it reads back the same.
    if (!m.save_state(&error)) std::abort();
    ModPackageManager again(file.parent_path());
    if (!again.load_state(&error)) std::abort();
    if (again.quick_mods != m.quick_mods || again.sources != m.sources ||
        again.selections.size() != m.selections.size())
        std::abort();
    for (const auto& [id, sel] : m.selections) {
        const ModSelection& back = again.selections.at(id);
        if (back.version != sel.version || back.features.size() != sel.features.size()) std::abort();
        for (const auto& [fid, f] : sel.features)
            if (back.features.at(fid).values != f.values || back.features.at(fid).resources != f.resources)
                std::abort();
    }
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    const char* texts[] = {
        "format_version = 2\n",
        "format_version = 2\n\n[quick_mods]\n\"kv.a/f\" = false\n\n[sources]\n\"disc\" = \"/tmp/x\"\n",
        "format_version = 2\n\n[[package]]\nid = \"kv.old\"\nversion = \"1.0.0\"\nenabled = true\n[package.values]\n"
        "\"a.b\" = \"q\\\"b\\\\s\\nl\tt\\u0001x\"\n",
        "format_version = 2\n\n[[feature]]\npackage_id = \"kv.feat\"\nid = \"f\"\nenabled = true\n"
        "[feature.values]\n\"o\" = \"true\"\n[feature.resources]\n\"dir\" = \"/p\"\n",
        "format_version = 1\n[[package]]\nid = \"kv.a\"\n[package.values]\nn = 3\nb = true\n",
        "format_version = 2\n[[package]\n",
    };
    for (const char* t : texts) out.push_back({"state_" + std::to_string(out.size()), {t, t + strlen(t)}});
}
