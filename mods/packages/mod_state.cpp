// Reading "state.toml", the user's mod selections.
#include <sstream>
#include <stdexcept>

#include <toml.hpp>

#include "psx_host_open.h"
#include "psx_host_paths.h"
#include "psx_toml_depth.h"
#include "psx_utf8.h"
#include "psx_mod_state.h"
#include "packages/mod_package_rules.h"

namespace fs = std::filesystem;

namespace {
// A few lines a mod.
constexpr PSXMorvekV4::HostFileKind kStateToml{"mods/state.toml", 1 << 20};
}  // namespace

namespace PSXMorvekV4 {

ModPackageManager::ModPackageManager(fs::path mods_root) : root_(std::move(mods_root)) {}

namespace {

[[noreturn]] void fail(const char* why) { throw std::runtime_error(why); }

const toml::value* find(const toml::value& table, const char* key) {
    const auto& t = table.as_table();
    auto it = t.find(key);
    return it == t.end() ? nullptr : &it->second;
}

std::map<std::string, std::string> scalar_values(const toml::value& table, const char* why) {
    std::map<std::string, std::string> out;
    if (!table.is_table()) fail(why);
    for (const auto& [k, v] : table.as_table()) {
        if (v.is_string()) out[k] = v.as_string().str;
        else if (v.is_boolean()) out[k] = v.as_boolean() ? "true" : "false";
        else if (v.is_integer()) out[k] = std::to_string(v.as_integer());
        else fail(why);
    }
    return out;
}

// The library reads past its buffer on a malformed UTF-8 sequence inside a
// literal string, so the bytes are checked before it sees them. A FIFO or
// a device in the file's place is refused, never opened and waited on.
toml::value parse_state(const fs::path& file) {
    std::string bytes, why;
    if (!host_read_bounded(file, kStateToml, &bytes, &why))
        fail(why.empty() ? "cannot read the file" : ("cannot read the file: " + why).c_str());
    if (!psx_utf8_valid(bytes.data(), bytes.size())) fail("the file is not valid UTF-8");
    if (const PsxTomlProblem p = psx_toml_precheck(bytes))
        fail((p.kind == PsxTomlProblem::Nesting
                  ? "arrays and inline tables nest too deep (line " + std::to_string(p.line) + ")"
                  : "TOML syntax error: " + p.where())
                 .c_str());
    std::istringstream text(bytes);
    return toml::parse(text, psx_path::utf8(file));
}

}  // namespace

bool ModPackageManager::load_state(std::string* error) {
    selections_.clear();
    quick_mods.clear();
    sources.clear();
    const fs::path file = root_ / "state.toml";
    std::error_code ec;
    if (fs::status(file, ec).type() == fs::file_type::not_found) return true;
    try {
        const toml::value doc = parse_state(file);
        const int64_t format = toml::find<int64_t>(doc, "format_version");
        if (format != 1 && format != 2) fail("unsupported state format_version");
        if (const toml::value* q = find(doc, "quick_mods"); q && q->is_table())
            for (const auto& [k, v] : q->as_table())
                if (v.is_boolean()) quick_mods[k] = v.as_boolean();
        if (const toml::value* s = find(doc, "sources"); s && s->is_table()) {
            for (const auto& [k, v] : s->as_table()) {
                if (!valid_id(k) || !v.is_string()) fail("invalid shared source binding");
                sources[k] = fs::path(std::u8string(v.as_string().str.begin(), v.as_string().str.end()));
            }
        }
        if (const toml::value* packages = find(doc, "package")) {
            for (const toml::value& p : packages->as_array()) {
                const std::string id = toml::find<std::string>(p, "id");
                if (!valid_id(id)) fail("invalid state package id");
                ModSelection sel;
                const toml::value* en = find(p, "enabled");
                sel.enabled = en && en->is_boolean() && en->as_boolean();
                const toml::value* ver = find(p, "version");
                if (ver && ver->is_string()) sel.version = ver->as_string().str;
                if (const toml::value* vals = find(p, "values"))
                    sel.values = scalar_values(*vals, "state option values must be scalar");
                selections_[id] = std::move(sel);
            }
        }
        const toml::value* features = format == 2 ? find(doc, "feature") : nullptr;
        if (features) {
            for (const toml::value& f : features->as_array()) {
                const std::string package = toml::find<std::string>(f, "package_id");
                const std::string id = toml::find<std::string>(f, "id");
                if (!valid_id(package) || !valid_id(id)) fail("invalid state feature identity");
                ModFeatureSelection fs_;
                fs_.enabled = toml::find<bool>(f, "enabled");
                fs_.explicit_choice = true;
                if (const toml::value* vals = find(f, "values"))
                    fs_.values = scalar_values(*vals, "state feature option values must be scalar");
                if (const toml::value* res = find(f, "resources")) {
                    for (const auto& [k, v] : res->as_table()) {
                        if (!valid_id(k)) fail("invalid state feature resource id");
                        if (!v.is_string()) fail("state feature resource paths must be strings");
                        fs_.resources[k] = v.as_string().str;
                    }
                }
                selections_[package].features[id] = std::move(fs_);
            }
        }
    } catch (const std::exception& e) {
        if (error) *error = psx_path::utf8(file) + ": " + e.what();
        return false;
    }
    return true;
}

}  // namespace PSXMorvekV4
