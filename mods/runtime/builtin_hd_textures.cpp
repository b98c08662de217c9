// The built-in plug-in "psx.hd-textures": a package feature that names it,
// enabled in state.toml, configures the HD texture session from its "pack"
// folder resource with its "replacements" and "dump" options.
//
// For each package of the manager's catalog, the version in force has the
// plug-ins of its enabled features activated; a package naming a plug-in
// the program does not register cannot run in this build.
#include <cstdio>

#include "mod_builtin_plugins.h"
#include "packages/mod_package_rules.h"
#include "psx_hd_texture_session.h"
#include "psx_host_paths.h"
#include "psx_mod_plugins.h"
#include "psx_mod_runtime.h"
#include "psx_mod_state.h"

namespace fs = std::filesystem;

namespace PSXMorvekV4 {
namespace {

constexpr const char* kPluginId = "psx.hd-textures";

// The activation in progress, for the option and resource lookups of the
// plug-ins it calls.
struct Activation {
    const ModPackage* package = nullptr;
    const ModSelection* selection = nullptr;
    std::string feature;
};
Activation s_activation;

const ModFeatureSelection* feature_selection() {
    if (!s_activation.selection) return nullptr;
    auto f = s_activation.selection->features.find(s_activation.feature);
    return f == s_activation.selection->features.end() ? nullptr : &f->second;
}

// The chosen path of one of the current feature's resources, or its
// default when that is there, of the resource's kind, and inside the
// package (a link in the package may point anywhere).
std::string resource_path(const std::string& id) {
    if (!s_activation.package) return {};
    const ModFeatureSelection* sel = feature_selection();
    if (sel) {
        auto chosen = sel->resources.find(id);
        if (chosen != sel->resources.end() && !chosen->second.empty()) return chosen->second;
    }
    const ModResource* r = find_resource(*s_activation.package, s_activation.feature, id);
    if (!r || r->default_value.empty()) return {};
    const fs::path dir = s_activation.package->directory;
    const fs::path candidate = dir / fs::path(std::u8string(r->default_value.begin(), r->default_value.end()));
    std::error_code ec;
    const bool folder = r->format == "directory" || r->format == "folder";
    const fs::file_status st = fs::status(candidate, ec);
    const bool kind = !ec && (folder ? fs::is_directory(st) : fs::is_regular_file(st));
    return kind && !canonical_contained_path(dir, candidate).empty() ? psx_path::utf8(candidate) : std::string();
}

std::string option_value(const char* option) {
    static const ModSelection kNone;
    return effective_option_value(*s_activation.package, s_activation.selection ? *s_activation.selection : kNone,
                                  s_activation.feature, option);
}

// Every texture-pack resource of the feature is usable, unless the feature's
// replacements are off.
bool texture_install_check(std::string* error) {
    if (option_value("replacements") == "false") return true;
    for (const ModResource& r : s_activation.package->resource) {
        if (r.feature != s_activation.feature || r.texture_game_id.empty()) continue;
        const std::string path = resource_path(r.id);
        char root[4096] = {}, status[1024] = {};
        if (!gpu_hd_textures_validate_install(path.c_str(), r.texture_game_id.c_str(), root, sizeof root, status,
                                              sizeof status)) {
            *error = status;
            return false;
        }
    }
    return true;
}

void builtin_hd_textures_activate() {
    if (!s_activation.package) return;
    std::string why;
    if (!texture_install_check(&why)) {
        std::fprintf(stderr, "psxmorvek: HD textures: %s\n", why.c_str());
        std::fflush(stderr);
        return;
    }
    const bool dump = option_value("dump") == "true";
    const std::string replacements = option_value("replacements");
    const bool replace = replacements.empty() || replacements == "true";
    psx_mod_set_hd_texture_pack("pack", replace ? 1 : 0, dump ? 1 : 0);
}

bool psx_register_builtin_hd_textures_plugin() {
    return mod_register_activation_plugin(kPluginId, builtin_hd_textures_activate);
}
// Registered before main like every plug-in, so the audit counts it.
[[maybe_unused]] const bool s_registered = psx_register_builtin_hd_textures_plugin();

}  // namespace

// Activates the plug-ins of the enabled features. False with the reason
// when a package in the mods folder cannot run in this build.
bool mod_activate_builtin_plugins(const ModPackageManager& manager, std::string* error) {
    gpu_hd_textures_shutdown();  // the plug-ins configure a pack afresh
    mod_reset_plugin_sessions();
    mod_title_blocks_reset();
    const ModCatalog& catalog = manager.packages;
    bool runnable = true;
    static const ModSelection kNone;
    for (const auto& [id, versions] : catalog) {
        auto sel = manager.selections.find(id);
        const ModSelection& selection = sel == manager.selections.end() ? kNone : sel->second;
        const std::shared_ptr<const ModPackage> p = find_selected(catalog, id, selection);
        if (!p) continue;
        bool builtin = !p->plugin.empty();
        for (const ModPlugin& plugin : p->plugin) builtin = builtin && mod_plugin_registered(plugin.id);
        runnable = runnable && builtin;
        if (!builtin) continue;
        for (const ModPlugin& plugin : p->plugin) {
            const ModFeature* f = find_feature(*p, plugin.feature);
            if (!f || !is_feature_enabled(*p, selection, *f) || !conditions_match(*p, selection, f->id, plugin.when))
                continue;
            s_activation = {p.get(), &selection, plugin.feature};
            mod_invoke_activation_plugin(plugin.id);
        }
    }
    s_activation = {};
    if (!runnable && error)
        *error = "the mod runtime is not part of this build; packages that name no built-in plug-in are not loaded";
    return runnable;
}

}  // namespace PSXMorvekV4

using namespace PSXMorvekV4;

int psx_mod_set_hd_texture_pack(const char* folder, int replace, int dump) {
    const std::string path = folder && folder[0] ? resource_path(folder) : std::string();
    if (path.empty()) {
        std::fprintf(stderr, "psxmorvek: HD textures require a selected pack folder\n");
        std::fflush(stderr);
        return 0;
    }
    char message[512] = {};
    if (!gpu_hd_textures_configure(path.c_str(), replace, dump, message, sizeof message)) {
        std::fprintf(stderr, "psxmorvek: HD textures: %s\n", message);
        std::fflush(stderr);
        return 0;
    }
    std::printf("psxmorvek: HD textures: %s (replacements %s, dumping %s)\n", path.c_str(), replace ? "on" : "off",
                dump ? "on" : "off");
    std::fflush(stdout);
    return 1;
}

int psx_mod_set_hd_texture_dump(int on) {
    GpuHdTextureDiag diag{};
    gpu_hd_textures_get_diag(&diag);
    if (!diag.root || !diag.root[0]) return 0;
    gpu_hd_textures_set_dump_enabled(on);
    return 1;
}

int psx_mod_reload_hd_texture_pack() {
    char message[512] = {};
    if (gpu_hd_textures_reload(message, sizeof message)) return 1;
    std::fprintf(stderr, "psxmorvek: HD textures: %s\n", message);
    std::fflush(stderr);
    return 0;
}
