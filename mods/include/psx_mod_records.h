// The value records of mod packages: one package version as its
// manifest.toml declares it (ModPackage and its parts), the user's choices
// for a package (ModSelection), and a resolved mod plan (ModResolution).
// read_manifest is the only producer of a ModPackage; the catalog, the
// resolver, the mod runtime and the launcher's mod pages read them.
//
// Paths are stored already joined with the package folder. Every map keyed
// by text is ordered by byte order; lists keep manifest order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace PSXMorvekV4 {

enum class ModChannel : int32_t { stable = 0, experimental = 1, developer = 2 };
enum class ModPackageOrigin : int32_t { bundled = 0, installed = 1 };
enum class ModPatchTarget : int32_t { main_exe = 0, disc_raw = 1, disc_user = 2 };
enum class ModValueEncoding : int32_t { u8 = 0, u16le = 1, u32le = 2, mips_lui_ori_u32 = 3 };
enum class ModIntegerPredicateOp : int32_t { eq = 0, ne = 1, lt = 2, le = 3, gt = 4, ge = 5 };
enum class ModOptionType : int32_t { boolean = 0, choice = 1, integer = 2, decimal = 3, binding = 4 };
enum class ModConstraintKind : int32_t { ordered_integer = 0, requires_feature = 1 };
enum class ModOrderDirection : int32_t { nondecreasing = 0, nonincreasing = 1 };

// "experimental" for 1, "developer" for 2, "stable" for anything else.
const char* mod_channel_name(ModChannel channel);
// Exact texts only; `out` is left alone for any other text.
bool mod_channel_from_name(const std::string& text, ModChannel* out);

// Option id -> the value text that option must have; empty: always applies.
using ModConditions = std::map<std::string, std::string>;
using ModBytes = std::vector<uint8_t>;

struct ModAuthorLink {
    std::string name;
    std::string url;
};

struct ModTarget {
    std::string game_id;  // "*" matches every game
    std::string exe_sha256;  // empty matches any
    std::string disc_sha256;  // empty matches any
};

struct ModRequirement {
    std::string id;
    std::string version = "*";
};

struct ModFeature {
    std::string id;
    std::string name;
    std::string author;
    std::string description;
    std::string group = "General";
    ModChannel channel = ModChannel::stable;
    bool default_enabled = false;
    bool hidden = false;
    bool legacy = false;  // the feature made for a manifest without [[feature]]
    bool quick = false;
    bool host_only = false;  // owns a netplay = "host_only" plug-in
    bool vsync_off = false;
    std::string status_file;
};

struct ModChoice {
    std::string value;
    std::string label;
};

struct ModOption {
    std::string feature;
    std::string id;
    std::string label;
    std::string description;
    std::string group = "General";
    ModOptionType type = ModOptionType::boolean;
    std::string default_value;  // the manifest's `default`, always as text
    int64_t min = 0;
    int64_t max = 0;
    int64_t step = 1;
    bool slider = false;
    bool allow_wheel = false;
    int64_t display_divisor = 1;
    std::vector<ModChoice> choice;
    std::string disabled_by;
};

struct ModConstraint {
    std::string feature;
    ModConstraintKind kind = ModConstraintKind::ordered_integer;
    ModOrderDirection direction = ModOrderDirection::nondecreasing;
    std::vector<std::string> options;
    std::string requires_feature;
    std::string requires_option;
    std::string requires_value;
};

struct ModFeatureRequirement {
    std::string feature;
    std::string package;
    std::string version = "*";
    std::string requires_feature;
    ModConditions when;
};

struct ModPatchField {
    uint64_t offset = 0;
    ModBytes replace;
    std::string option;
    ModValueEncoding encoding = ModValueEncoding::u8;
    int64_t addend = 0;
};

struct ModPatch {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::main_exe;
    uint64_t offset = 0;  // guest address for main_exe, else disc byte offset
    ModBytes expected;
    ModBytes replace;
    std::string replace_from_option;
    ModValueEncoding replace_from_encoding = ModValueEncoding::u8;
    uint64_t replace_from_offset = 0;
    int64_t replace_from_addend = 0;
    bool omit_when_default = false;
    ModConditions when;
    bool has_when_integer = false;
    std::string when_integer_option;
    ModIntegerPredicateOp when_integer_op = ModIntegerPredicateOp::eq;
    int64_t when_integer_value = 0;
    std::vector<ModPatchField> fields;
    int64_t order = 0;
};

struct ModOverlay {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::disc_raw;
    uint64_t offset = 0;
    std::filesystem::path file;
    std::string resource;
    uint64_t resource_offset = 0;
    std::string sha256;
    std::string expected_sha256;
    uint64_t size = 0;
    ModConditions when;
    bool has_when_feature = false;
    std::string when_feature_package;
    std::string when_feature_feature;
    bool when_feature_enabled = true;
    int64_t order = 0;
};

struct ModPlugin {
    std::string feature;
    std::string id;
    ModConditions when;
    int64_t order = 0;
    bool netplay_local_view = false;
    bool netplay_input = false;
    bool netplay_host_output = false;
    bool netplay_host_only = false;
};

struct ModResource {
    std::string feature;
    ModConditions when;
    std::string id;
    std::string label;
    std::string description;
    std::string file_patterns;
    std::string file_description;
    std::string texture_game_id;
    std::string format = "file";
    bool required = false;
    uint64_t size = 0;  // verified media only
    std::string sha256;  // verified media only
    std::string shared_source;
    bool input_only = false;
    bool hidden = false;
    std::string default_value;  // the manifest's `default`, package-relative
};

struct ModDerivedDisc {
    std::string kind = "vcdiff";
    std::filesystem::path patch;
    std::string patch_sha256;
    uint64_t output_size = 0;
    std::string output_sha256;
    ModConditions when;
};

struct ModPackage {
    uint32_t format_version = 0;
    std::string id;
    std::string version;
    std::string name;
    std::string author;
    std::vector<ModAuthorLink> author_link;
    std::string description;
    std::string license;
    std::string source_name;
    std::string source_url;
    std::string resolver = "declarative";
    std::string prepare;
    std::string save_compatibility = "shared";
    ModChannel channel = ModChannel::stable;
    ModPackageOrigin origin = ModPackageOrigin::installed;
    std::filesystem::path directory;
    std::vector<ModTarget> target;
    std::vector<ModRequirement> dependency;
    std::vector<std::string> conflicts;
    std::vector<ModFeature> feature;
    std::vector<ModOption> option;
    std::vector<ModConstraint> constraint;
    std::vector<ModFeatureRequirement> requirement;
    std::vector<ModPatch> patch;
    std::vector<ModOverlay> overlay;
    std::vector<ModPlugin> plugin;
    std::vector<ModResource> resource;
    std::vector<ModDerivedDisc> derived_disc;
};

// What the user chose for one feature (a [[feature]] table of state.toml).
struct ModFeatureSelection {
    bool enabled = false;  // counts only with explicit_choice
    bool explicit_choice = false;
    std::map<std::string, std::string> values;  // option id -> value text
    std::map<std::string, std::string> resources;  // resource id -> path text (UTF-8)
};

// What the user chose for one package (a [[package]] table of state.toml).
struct ModSelection {
    bool enabled = false;  // the switch of a package without features
    std::string version;  // empty: the highest installed version
    std::map<std::string, std::string> values;  // options of the feature "legacy"
    std::map<std::string, ModFeatureSelection> features;
};

// A package's choices in `selections`, or the empty selection when it has none.
const ModSelection& mod_selection_of(const std::map<std::string, ModSelection>& selections, const std::string& id);

// The resolved mod plan.
struct ModResolution {
    struct Write {
        struct Field {
            uint64_t offset = 0;  // inside the guard
            ModBytes bytes;
        };
        ModPatchTarget target = ModPatchTarget::main_exe;
        uint64_t offset = 0;
        ModBytes expected;
        ModBytes replace;  // a whole write; empty for a sparse one
        std::vector<Field> fields;  // a sparse write: sorted, disjoint
        std::string package;
        std::string feature;
    };
    struct Overlay {
        ModPatchTarget target = ModPatchTarget::disc_raw;
        uint64_t offset = 0;
        ModBytes bytes;  // read and verified
        std::string sha256;
        std::string expected_sha256;
        std::string package;
        std::string feature;
    };
    struct DerivedDisc {
        std::string kind;
        std::filesystem::path patch;
        std::string patch_sha256;
        uint64_t output_size = 0;
        std::string output_sha256;
        std::string package;
    };
    struct Plugin {
        std::string id;
        std::string package;
        std::string feature;
        bool netplay_local_view = false;
        bool netplay_input = false;
        bool netplay_host_output = false;
        bool netplay_host_only = false;
    };
    struct Resource {
        std::string package;
        std::string feature;
        std::string resource;
        std::filesystem::path path;
        std::string format;
        std::string sha256;
        std::shared_ptr<const ModBytes> data;  // verified media content, shared read-only
    };
    struct Diagnostic {
        std::string message;
        std::string key;
        std::string package;
        std::string feature;
        std::string required_package;
        std::string required_feature;
    };
    struct ImplicitFeature {
        std::string package;
        std::string feature;
        std::string required_by_package;
        std::string required_by_feature;
    };

    bool ok = false;
    std::string fingerprint;
    // Shared with the catalog, so a plan stays whole when a rescan or an
    // install replaces catalog values while a commit still holds it.
    std::vector<std::shared_ptr<const ModPackage>> packages;
    std::vector<Write> writes;
    std::vector<Overlay> overlays;
    std::vector<DerivedDisc> derived_discs;
    std::vector<Plugin> plugins;
    std::vector<Resource> resources;
    std::vector<Diagnostic> diagnostics;
    std::vector<ImplicitFeature> implicit_features;
    std::map<std::string, ModSelection> selections;
    std::vector<std::string> errors;
};

// Package id -> version text -> package: the catalog's shape.
using ModCatalog = std::map<std::string, std::map<std::string, std::shared_ptr<const ModPackage>>>;

}  // namespace PSXMorvekV4
