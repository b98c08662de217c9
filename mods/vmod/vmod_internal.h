// The mod archive library's records and the rules its parts share.
//
// Everything a context knows is one Runtime. Library code reaches it only
// through state(), which reads the thread's active context; the C entry
// points make their context active for one call and put the previous one
// back on every exit (ActiveContext), so calls may nest and two threads may
// work on two contexts. Nothing here locks. Texts are byte strings compared
// byte-wise; maps are ordered by bytes.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "morvek_vmod.h"

namespace MorvekMod {

using Bytes = std::vector<uint8_t>;

struct Target {
    std::string game_id;
    std::string rom_sha256;
};

struct Feature {
    std::string id;
    std::string name;
    std::string description;
    std::string group = "General";
    bool default_enabled = false;
    std::string channel = "stable";
    std::vector<std::string> plugins;
    std::vector<std::string> requires_;  // "package/feature"
};

struct Choice {
    std::string value;
    std::string label;
};

enum class OptionType { boolean = 0, choice = 1, integer = 2 };

struct Option {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string group;
    OptionType type = OptionType::boolean;
    std::string default_value = "false";  // "default" in the manifest
    int64_t min = 0;
    int64_t max = 1;
    int64_t step = 1;
    std::vector<Choice> choices;
};

struct Resource {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string format;
    std::string sha256;
    std::string file_patterns;
    std::string file_description;
    int64_t size = 0;
    bool required = true;
};

struct Package {
    int32_t format_version = 0;
    std::string id;
    std::string version;
    std::string name;
    std::string author;
    std::string description;
    std::string license;
    std::filesystem::path directory;
    std::vector<Target> targets;
    std::vector<Feature> features;
    std::vector<Option> options;
    std::vector<Resource> resources;
};

struct FeatureSelection {
    bool enabled = false;
    bool chosen = false;  // set by the user or read back; else the default applies
    std::map<std::string, std::string> values;
    std::map<std::string, std::string> resources;
};

struct PackageSelection {
    std::string version;
    std::map<std::string, FeatureSelection> features;
};

struct Diagnostic {
    std::string package_id;
    std::string feature_id;
    std::string other_package_id;
    std::string other_feature_id;
    std::string subject;
    std::string message;
};

struct RegisteredPlugin {
    VmodPluginFunction activate = nullptr;
    std::string exclusive;
};

struct ResolvedPlugin {
    std::string plugin_id;
    std::string package_id;
    std::string feature_id;
    VmodPluginFunction activate = nullptr;
    std::map<std::string, std::string> options;
    std::filesystem::path directory;
    std::map<std::string, std::string> resources;
};

struct ValidationResult {
    bool ok = true;
    std::vector<Diagnostic> diagnostics;
    std::vector<ResolvedPlugin> plugins;
};

using Catalog = std::map<std::string, std::map<std::string, Package>>;

struct Runtime {
    std::map<std::string, RegisteredPlugin> registered_plugins;
    std::vector<VmodCallback> reset_callbacks;
    std::vector<VmodCallback> frame_callbacks;
    std::filesystem::path mods_root;
    std::string game_id;
    std::string target_digest;
    Catalog catalog;
    std::map<std::string, PackageSelection> selections;
    bool valid = true;
    std::vector<Diagnostic> diagnostics;
    std::vector<ResolvedPlugin> resolved_plugins;
    std::vector<ResolvedPlugin> active_plugins;
    std::string last_error;
    bool initialized = false;
    bool committed = false;
    std::array<uint8_t, 32> identity{};
    const ResolvedPlugin* current_plugin = nullptr;
};

// --- Context access ---

// The active context; throws std::logic_error("no active mod context").
Runtime& state();
Runtime* active_context();

// Makes a context active for one scope.
class ActiveContext {
  public:
    explicit ActiveContext(Runtime* context);
    ~ActiveContext();
    ActiveContext(const ActiveContext&) = delete;
    ActiveContext& operator=(const ActiveContext&) = delete;

  private:
    Runtime* saved_;
};

// The entry pattern of every vmod_* wrapper: null context 0; the context
// active for the call; a caught exception's text (or "Mod core operation
// failed") in last_error and 0.
template <typename Fn>
int guarded(Runtime* context, Fn&& fn) {
    if (!context) return 0;
    ActiveContext active(context);
    try {
        return fn();
    } catch (const std::exception& e) {
        context->last_error = *e.what() ? e.what() : "Mod core operation failed";
    } catch (...) { context->last_error = "Mod core operation failed"; }
    return 0;
}

const Feature* find_feature(const Package& package, const std::string& id);
std::string trim(std::string_view text);

// --- Identifiers and identity ---

bool valid_id(std::string_view id);
bool valid_digest_text(std::string_view text);  // 64 of 0-9 and a-f
void identity_text(Bytes& buffer, std::string_view text);
std::string digest_text(const uint8_t digest[32]);

// Sets the error (when asked for) and answers false.
bool refuse(std::string* error, const std::string& why);
// The path itself is a symbolic link (not followed).
bool is_link(const std::filesystem::path& path);
bool sha256_file(const std::filesystem::path& path, std::string* digest, std::string* error);
bool inside(const std::filesystem::path& root, const std::filesystem::path& candidate);
bool identity_content(const std::filesystem::path& path, Bytes& buffer, std::string* error);
// The active-mods identity of the context's catalog and choices; fills in
// the selections it walks. False with the error of the part that failed.
bool active_mods_identity(Runtime& context, std::array<uint8_t, 32>* out, std::string* error);

// --- Manifests and state ---

bool parse_string(std::string_view text, std::string* out);
bool parse_int(std::string_view text, int64_t* out);
bool parse_bool(std::string_view text, bool* out);
// The line rules manifests and the state file share: comment cut, trimmed.
std::string manifest_line(std::string_view raw);
bool read_manifest(const std::filesystem::path& path, Package* package, std::string* error);
// The same over text already read.
bool read_manifest_text(std::string_view text, Package* package, std::string* error);
bool validate_option_value(const Option& option, const std::string& value, std::string* error);
std::string quote_toml(std::string_view text);

// --- Catalog, validation, commit, activation ---

bool scan(Runtime& context, std::string* error);
bool mod_runtime_initialize(const std::filesystem::path& root, const std::string& game_id, const std::string& digest,
                            std::string* error);
bool mod_runtime_commit(const std::filesystem::path& rom, std::string* error);
void mod_runtime_activate_plugins();

const Package* selected_package(Runtime& context, const std::string& id);
// The effective enabled state; creates the selection entries on the way.
bool feature_enabled(Runtime& context, const Package& package, const Feature& feature);
std::string resource_path(Runtime& context, const Package& package, const Feature& feature, const Resource& resource);
bool resource_is_directory(const Resource& resource);
ValidationResult validate(Runtime& context);
void store_validation(Runtime& context, ValidationResult result);

bool install_archive(Runtime& context, const std::filesystem::path& archive, std::string* id, std::string* version,
                     std::string* error);

std::filesystem::path path_from_utf8(const std::string& text);
std::string utf8_of(const std::filesystem::path& path);

}  // namespace MorvekMod
