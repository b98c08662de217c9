// The built-in plug-in "psx.hd-textures": a feature of the mod plan that
// names it configures the HD texture session from the plan's "pack" folder
// resource with its "replacements" and "dump" options.
//
// The plan's plug-ins are activated in plan order, each seeing its package,
// the plan's selection of it and the plan's resources.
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
    const ModResolution* plan = nullptr;
    const ModPackage* package = nullptr;
    const ModSelection* selection = nullptr;
    std::string feature;
};
Activation s_activation;

// The path the plan gives one of the current feature's resources, or "".
std::string resource_path(const std::string& id) {
    if (!s_activation.plan) return {};
    for (const ModResolution::Resource& r : s_activation.plan->resources)
        if (r.package == s_activation.package->id && r.feature == s_activation.feature && r.resource == id)
            return psx_path::utf8(r.path);
    return {};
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

void mod_reset_plan_plugins() {
    gpu_hd_textures_shutdown();  // the plug-ins configure a pack afresh
    mod_reset_plugin_sessions();
    mod_title_blocks_reset();
}

void mod_activate_plan_plugins(const ModResolution& plan) {
    static const ModSelection kNone;
    for (const ModResolution::Plugin& plugin : plan.plugins) {
        const ModPackage* package = nullptr;
        for (const auto& p : plan.packages)
            if (p->id == plugin.package) package = p.get();
        if (!package) continue;
        auto sel = plan.selections.find(plugin.package);
        s_activation = {&plan, package, sel == plan.selections.end() ? &kNone : &sel->second, plugin.feature};
        HostLaunchTimingScope step(plugin_callback, plugin.package.c_str(), plugin.feature.c_str());
        mod_invoke_activation_plugin(plugin.id);
        step.set_ok(true);
    }
    s_activation = {};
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
