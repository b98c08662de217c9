// A mod's manifest.toml, read, resolved into a plan and its plug-ins
// activated from a selection that enables its package: any bytes make a
// plan whose plug-ins activate, or fail with a reason.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "fuzz_support.h"
#include "psx_mod_state.h"
#include "psx_mod_services.h"

// Builds a mods folder in the scratch directory once, with a fixed state.toml that enables
// kv.hd-pack and its hd feature, then writes each input as that package's manifest. A new manager
// scans the folder, loads the state and resolves a plan, and a plan that is ok is committed and
// its plug-ins activated.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path root = std::filesystem::path(kv_fuzz::scratch_dir()) / "mods";
    // The initialiser of a static runs on the first input only, so later inputs reuse the folder
    // and the state.
    static const bool made = [] {
        std::filesystem::create_directories(root / "installed" / "kv.hd-pack" / "1.0.0");
        const std::string state =
            "format_version = 2\n[[package]]\nid = \"kv.hd-pack\"\nenabled = true\n"
            "[[feature]]\npackage_id = \"kv.hd-pack\"\nid = \"hd\"\nenabled = true\n"
            "[feature.values]\nreplacements = true\ndump = false\n[feature.resources]\npack = \"" +
            (root / "nopack").string() + "\"\n";
        kv_fuzz::put_file("mods/state.toml", reinterpret_cast<const uint8_t*>(state.data()), state.size());
        return true;
    }();
    (void)made;
    kv_fuzz::put_file("mods/installed/kv.hd-pack/1.0.0/manifest.toml", data, size);
    std::string why;
    PSXMorvekV4::ModPackageManager manager;
    manager.set_root(root);
    if (!manager.scan(&why) || !manager.load_state(&why)) return 0;
    const PSXMorvekV4::ModResolution plan = manager.resolve("KESTRAVO-DEMO", "", "", false);
    // Equal means the two agree: ok with no errors, or refused with at least one. A plan that is
    // ok but lists errors, or is refused without any, aborts.
    if (plan.ok == plan.errors.empty()) {
        if (plan.ok) {
            // Activation is given no plan, so the commit has to come before it.
            PSXMorvekV4::mod_runtime_commit_plan(plan);
            PSXMorvekV4::mod_runtime_activate_plugins();
        }
    } else {
        std::abort();
    }
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    // The first manifest uses the ids that the fixed state enables, so it can reach activation;
    // the second puts parent steps in its id and its default.
    const char* texts[] = {
        "format_version = 5\nid = \"kv.hd-pack\"\nversion = \"1.0.0\"\nname = \"HD pack\"\n"
        "[[feature]]\nid = \"hd\"\nname = \"HD textures\"\n"
        "[[plugin]]\nfeature = \"hd\"\nid = \"psx.hd-textures\"\n"
        "[[resource]]\nfeature = \"hd\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"folder\"\n"
        "texture_game_id = \"SLUS-00000\"\ndefault = \"pack\"\n",
        "format_version = 5\nid = \"../x\"\nversion = \"1\"\n[[resource]]\ndefault = \"../../etc\"\n",
    };
    for (const char* t : texts) out.push_back({"manifest", std::vector<uint8_t>(t, t + std::strlen(t))});
}
