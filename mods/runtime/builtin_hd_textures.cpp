// The built-in plug-in "psx.hd-textures": a package feature that names it,
// enabled in state.toml, configures the HD texture session from its "pack"
// folder resource with its "replacements" and "dump" options.
//
// Least form of the mod catalog: package manifests are read only for what
// this plug-in needs (features, plug-ins, resources); a feature naming a
// plug-in registered from above (psx_mod_register_activation_plugin) calls
// its hook; a package that names no built-in plug-in cannot run in this build.
#include <algorithm>
#include <cstdio>
#include <sstream>

#include <toml.hpp>

#include "mod_builtin_plugins.h"
#include "psx_hd_texture_session.h"
#include "psx_host_open.h"
#include "psx_host_paths.h"
#include "psx_mod_runtime.h"
#include "psx_mod_state.h"
#include "psx_toml_depth.h"
#include "psx_utf8.h"

namespace fs = std::filesystem;

namespace PSXMorvekV4 {
namespace {

// A package's manifest names its plug-ins and resources: a few KiB.
constexpr HostFileKind kManifestToml{"a mod's manifest.toml", 1 << 20};

constexpr const char* kPluginId = "psx.hd-textures";

struct ResourceDecl {
    std::string feature, id, format, texture_game_id, default_path;
};

struct PackageDecl {
    std::string id, version;
    fs::path dir;
    std::vector<std::pair<std::string, std::string>> plugins;  // feature, plug-in id
    std::vector<ResourceDecl> resources;
};

// The activation in progress, for the resource lookups of the setters.
struct HdActivation {
    const PackageDecl* package = nullptr;
    const ModFeatureSelection* selection = nullptr;
    std::string feature;
};
HdActivation s_activation;

std::string text_of(const toml::value& table, const char* key) {
    if (!table.is_table()) return {};
    const auto& t = table.as_table();
    auto it = t.find(key);
    return it != t.end() && it->second.is_string() ? it->second.as_string().str : std::string();
}

// A relative name from a manifest that stays inside the package folder.
bool safe_package_name(const std::string& text) {
    if (text.empty() || text.size() > 512 || text[0] == '/' || text[0] == '\\') return false;
    if (text.size() >= 2 && text[1] == ':' &&
        ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z')))
        return false;
    const fs::path normal = fs::path(std::u8string(text.begin(), text.end())).lexically_normal();
    for (const fs::path& part : normal)
        if (part.empty() || part == "." || part == "..") return false;
    return true;
}

// `candidate` when it resolves (links followed) inside `base`, else empty.
fs::path contained_path(const fs::path& base, const fs::path& candidate) {
    std::error_code ec;
    const fs::path c = fs::canonical(candidate, ec);
    if (ec) return {};
    const fs::path b = fs::canonical(base, ec);
    if (ec) return {};
    const fs::path rel = c.lexically_relative(b);
    if (rel.empty() || (rel.has_root_name() && rel.has_root_directory()) || *rel.begin() == "..") return {};
    return candidate;
}

bool read_manifest(const fs::path& file, PackageDecl* out, std::string* error) {
    try {
        std::string bytes, why;
        if (!host_read_bounded(file, kManifestToml, &bytes, &why))
            throw std::runtime_error(why.empty() ? "cannot read the file" : "cannot read the file: " + why);
        if (!psx_utf8_valid(bytes.data(), bytes.size())) throw std::runtime_error("the file is not valid UTF-8");
        if (const PsxTomlProblem p = psx_toml_precheck(bytes))
            throw std::runtime_error(p.kind == PsxTomlProblem::Nesting
                                         ? "arrays and inline tables nest too deep (line " + std::to_string(p.line) +
                                               ")"
                                         : "TOML syntax error: " + p.where());
        std::istringstream text(bytes);
        const toml::value doc = toml::parse(text, psx_path::utf8(file));
        out->id = text_of(doc, "id");
        out->version = text_of(doc, "version");
        out->dir = file.parent_path();
        const auto& t = doc.as_table();
        if (auto it = t.find("plugin"); it != t.end() && it->second.is_array())
            for (const toml::value& p : it->second.as_array())
                out->plugins.emplace_back(text_of(p, "feature"), text_of(p, "id"));
        if (auto it = t.find("resource"); it != t.end() && it->second.is_array())
            for (const toml::value& r : it->second.as_array())
                out->resources.push_back({text_of(r, "feature"), text_of(r, "id"), text_of(r, "format"),
                                          text_of(r, "texture_game_id"), text_of(r, "default")});
        if (!mod_valid_id(out->id)) throw std::runtime_error("invalid package id");
        for (const ResourceDecl& r : out->resources)
            if (!r.default_path.empty() && !safe_package_name(r.default_path))
                throw std::runtime_error("resource default must be a safe package-relative file or folder");
        return true;
    } catch (const std::exception& e) {
        if (error) *error = psx_path::utf8(file) + ": " + e.what();
        return false;
    }
}

// Package versions under bundled/ and installed/: <id>/<version>/manifest.toml.
std::vector<PackageDecl> scan_packages(const fs::path& mods_root, std::vector<std::string>* errors) {
    std::vector<PackageDecl> out;
    for (const char* origin : {"bundled", "installed"}) {
        std::error_code ec;
        std::vector<fs::path> manifests;
        for (fs::directory_iterator ids(mods_root / origin, ec), end; !ec && ids != end; ids.increment(ec))
            for (fs::directory_iterator vs(ids->path(), ec), vend; !ec && vs != vend; vs.increment(ec))
                if (fs::is_regular_file(vs->path() / "manifest.toml", ec))
                    manifests.push_back(vs->path() / "manifest.toml");
        std::sort(manifests.begin(), manifests.end());
        for (const fs::path& m : manifests) {
            PackageDecl p;
            std::string error;
            if (read_manifest(m, &p, &error)) out.push_back(std::move(p));
            else errors->push_back(error);
        }
    }
    return out;
}

// The chosen path of one of the current feature's resources.
std::string resource_path(const std::string& id) {
    if (!s_activation.package) return {};
    auto chosen = s_activation.selection ? s_activation.selection->resources.find(id)
                                         : std::map<std::string, std::string>::const_iterator();
    std::string path;
    if (s_activation.selection && chosen != s_activation.selection->resources.end()) path = chosen->second;
    // A default is used only when it is there, of the resource's kind, and
    // inside the package (a link in the package may point anywhere).
    for (const ResourceDecl& r : s_activation.package->resources) {
        if (r.feature != s_activation.feature || r.id != id || !path.empty() || r.default_path.empty()) continue;
        const fs::path dir = s_activation.package->dir;
        const fs::path candidate = dir / fs::path(std::u8string(r.default_path.begin(), r.default_path.end()));
        std::error_code ec;
        const bool folder = r.format == "directory" || r.format == "folder";
        const fs::file_status st = fs::status(candidate, ec);
        const bool kind = !ec && (folder ? fs::is_directory(st) : fs::is_regular_file(st));
        if (kind && !contained_path(dir, candidate).empty()) path = psx_path::utf8(candidate);
    }
    return path;
}

std::string option_value(const ModFeatureSelection& sel, const char* option) {
    auto it = sel.values.find(option);
    return it == sel.values.end() ? std::string() : it->second;
}

// Every texture-pack resource of the feature is usable, unless the feature's
// replacements are off.
bool texture_install_check(const PackageDecl& p, const std::string& feature, const ModFeatureSelection& sel,
                           std::string* error) {
    if (option_value(sel, "replacements") == "false") return true;
    for (const ResourceDecl& r : p.resources) {
        if (r.feature != feature || r.texture_game_id.empty()) continue;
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

void builtin_hd_textures_activate(const ModFeatureSelection& sel) {
    const bool dump = option_value(sel, "dump") == "true";
    const std::string replacements = option_value(sel, "replacements");
    const bool replace = replacements.empty() || replacements == "true";
    psx_mod_set_hd_texture_pack("pack", replace ? 1 : 0, dump ? 1 : 0);
}

}  // namespace

// Activates the HD-texture features enabled in the selection. False with
// the reason when a package in the mods folder cannot run in this build.
bool mod_activate_builtin_plugins(const fs::path& mods_root, std::string* error) {
    gpu_hd_textures_shutdown();  // the plug-ins configure a pack afresh
    mod_plugins_session_reset();
    mod_title_blocks_reset();
    ModPackageManager manager(mods_root);
    std::string state_error;
    if (!manager.load_state(&state_error)) {
        if (error) *error = state_error;
        return false;
    }
    std::vector<std::string> errors;
    const std::vector<PackageDecl> packages = scan_packages(mods_root, &errors);
    bool runnable = errors.empty();
    for (const PackageDecl& p : packages) {
        bool builtin = !p.plugins.empty();
        for (const auto& plugin : p.plugins)
            builtin = builtin && (plugin.second == kPluginId || mod_plugin_registered(plugin.second));
        runnable = runnable && builtin;
        auto sel = manager.selections().find(p.id);
        if (!builtin || sel == manager.selections().end()) continue;
        if (!sel->second.version.empty() && sel->second.version != p.version) continue;
        for (const auto& [feature, plugin] : p.plugins) {
            auto f = sel->second.features.find(feature);
            if (f == sel->second.features.end() || !f->second.explicit_choice || !f->second.enabled) continue;
            if (plugin != kPluginId) {
                mod_plugin_activate(plugin);
                continue;
            }
            s_activation = {&p, &f->second, feature};
            std::string why;
            if (texture_install_check(p, feature, f->second, &why)) {
                builtin_hd_textures_activate(f->second);
            } else {
                std::fprintf(stderr, "psxmorvek: HD textures: %s\n", why.c_str());
                std::fflush(stderr);
            }
        }
    }
    s_activation = {};
    if (!runnable && error) {
        *error = errors.empty() ? "the mod runtime is not part of this build; packages that name no built-in "
                                  "plug-in are not loaded"
                                : errors.front();
    }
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
