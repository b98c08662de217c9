// The small rules of the mod package manager that several of its parts
// share: identifiers, links, hex bytes and digests; names and paths taken
// from a manifest or an archive; the whole-file reader; package lookups and
// semantic versions; option values and constraints. None keeps state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "psx_mod_records.h"
#include "psx_mod_state.h"

namespace PSXMorvekV4 {

// --- Value rules of the manifest ---

// 1 to 96 bytes of a-z, 0-9, "-", "." and "_", not starting or ending with
// ".": package, feature, option, resource, plug-in and source ids.
bool valid_id(const std::string& id);
// "https://" or "http://" (case-sensitive), and no space or control byte.
bool valid_web_url(const std::string& text);
// Whitespace and "_" dropped, then pairs of hex digits. An empty rest clears
// `out` and passes; an odd count fails with `out` untouched; a bad digit
// fails with the bytes before it left in `out`.
bool parse_hex_bytes(const std::string& text, ModBytes* out);
// Exactly 64 of 0-9 and a-f.
bool valid_sha256_text(const std::string& text);
// The lowercase hex SHA-256 of the bytes.
std::string sha256_text(const void* data, size_t size);
// One plain file or folder name: not empty, no separator, no "..", ".",
// NUL, ":" or control byte.
bool plain_name(const std::string& text);

struct ModEncodingInfo {
    const char* name;
    ModValueEncoding encoding;
    uint32_t width;  // bytes
    uint64_t largest;
};
// The entry named `name`, or null.
const ModEncodingInfo* mod_encoding_named(const std::string& name);
// Two little-endian words at `at`: LUI rt with rs 0 and rt not 0, then ORI
// with rs and rt both that rt.
bool linked_lui_ori_pair(const uint8_t* at);

// --- Paths and files ---

// A relative path that stays inside the package or archive ("/" and "\"
// both separate).
bool safe_archive_name(const std::string& text);
// The path a feature's status_file names, or empty when unusable.
std::filesystem::path relative_status_file(const std::string& text);
// The canonical `candidate` when it resolves (links followed) inside the
// canonical `base` (the base itself counts), else empty.
std::filesystem::path canonical_contained_path(const std::filesystem::path& base,
                                               const std::filesystem::path& candidate);
// The largest file read_file reads.
constexpr uint64_t kModReadFileLimit = 268435456;
// A regular file read whole; "cannot open PATH", "archive is too large" or
// "cannot read PATH" in `*error` (may be null).
bool read_file(const std::filesystem::path& path, ModBytes* bytes, std::string* error);

// --- Lookups and versions ---

const ModFeature* find_feature(const ModPackage& package, const std::string& feature);
const ModOption* find_option(const ModPackage& package, const std::string& feature, const std::string& option);
const ModResource* find_resource(const ModPackage& package, const std::string& feature, const std::string& resource);
std::shared_ptr<const ModPackage> find_selected(const ModCatalog& catalog, const std::string& package,
                                                const ModSelection& selection);
bool is_feature_enabled(const ModPackage& package, const ModSelection& selection, const ModFeature& feature);
bool has_enabled_feature(const ModPackage& package, const ModSelection& selection);
std::string effective_option_value(const ModPackage& package, const ModSelection& selection, const std::string& feature,
                                   const std::string& option);
bool conditions_match(const ModPackage& package, const ModSelection& selection, const std::string& feature,
                      const ModConditions& when);
// False when every feature was a developer one.
bool strip_developer_features(ModPackage& package);

struct SemVer {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;
    std::string prerelease;
    bool valid = false;
};
// MAJOR.MINOR.PATCH with an optional "-" pre-release of ASCII letters,
// digits, ".", "-" and "+" (a version names a folder).
SemVer parse_semver(const std::string& text);
int compare_semver(const std::string& a, const std::string& b);
bool version_satisfies(const std::string& version, const std::string& range);

// --- Option values and constraints ---

// `out` gets the number whenever the text starts with one in range.
bool parse_canonical_int64(const std::string& text, int64_t* out);
bool valid_option_value(const ModOption& option, const std::string& value);
using ModValueOf = std::function<std::string(const std::string& option)>;
bool constraint_satisfied(const ModPackage& package, const ModConstraint& constraint, const ModValueOf& value_of,
                          std::string* message);
bool runtime_constraint_satisfied(const ModPackage& package, const ModSelection& selection,
                                  const ModConstraint& constraint, std::string* message);
bool package_constraints_satisfied(const ModPackage& package, const ModSelection& selection,
                                   std::string* failing_feature, std::string* message);

// --- What the Mods page and the start tell about a package ---

// An installed package without [[feature]] entries whose selected version
// is switched off: it is switched as a whole, and nothing turns it on by
// itself.
bool mod_package_off_as_a_whole(const ModPackageManager& manager, const ModPackage& package);
// "is off: it has no [[feature]] entries and is switched as a whole (...)".
const char* mod_whole_package_off_text();
// Why the package cannot be removed now: "Turn off <feature> first" or
// "Required by <package>/<feature>"; "" when nothing holds it.
std::string mod_removal_blocker(const ModPackageManager& manager, const ModPackage& package);

}  // namespace PSXMorvekV4
