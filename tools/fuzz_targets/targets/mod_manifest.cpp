// The mod manifest reader: whatever the bytes, reading never throws past
// its boundary, a refusal names the file, and an accepted package keeps the
// rules the reader promises (a target, a feature, valid ids).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz_support.h"
#include "packages/mod_package_rules.h"
#include "psx_mod_state.h"

using namespace PSXMorvekV4;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path file = kv_fuzz::put_file("manifest.toml", data, size);
    ModPackage p;
    std::string error;
    if (!ModPackageManager::read_manifest(file, &p, &error)) {
        if (error.rfind(file.string() + ": ", 0) != 0) std::abort();
        return 0;
    }
    if (p.target.empty() || p.feature.empty() || !valid_id(p.id) || !parse_semver(p.version).valid) std::abort();
    for (const ModOption& o : p.option)
        if (!valid_option_value(o, o.default_value)) std::abort();
    for (const ModPlugin& plugin : p.plugin)
        if (!valid_id(plugin.id) || !find_feature(p, plugin.feature)) std::abort();
    return 0;
}

// The fixture manifests, good and bad.
void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    const fs::path fixtures = fs::path(KV_SOURCE_DIR) / "tests" / "fixtures" / "mods";
    std::error_code ec;
    for (fs::recursive_directory_iterator it(fixtures, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() != "manifest.toml" || !it->is_regular_file()) continue;
        std::ifstream in(it->path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string name =
            "manifest_" + it->path().parent_path().filename().string() + "_" + std::to_string(out.size());
        out.push_back({name, {text.begin(), text.end()}});
    }
}
