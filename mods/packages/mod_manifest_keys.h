// The keys of manifest.toml in one table: for each, the manifest table it
// belongs to, its TOML type, how it is read (required, optional or lenient
// with its fallback), its default, the first format_version that may use it,
// what it means and an example. The manifest reader names every key it reads
// through `manifest_key`, which the compiler resolves against this table, so
// a key the reader takes and the table lacks does not build, and the
// reference generated from the table names every key the reader takes.
#pragma once

#include <cstdint>
#include <string_view>

namespace PSXMorvekV4 {

enum class ManifestRead : uint8_t {
    required,  // missing or of another type: the manifest is refused
    optional,  // missing: the default; of another type: refused
    lenient,   // missing or of another type: the default, silently
};

struct ManifestKey {
    std::string_view table;  // "" for the top level, else the array of tables ("feature", ...)
    std::string_view key;
    std::string_view type;  // the TOML type
    ManifestRead read = ManifestRead::optional;
    // The default the reader uses, by type; `shown` when the reference says it in words.
    std::string_view text = {};
    int64_t number = 0;
    bool flag = false;
    std::string_view shown = {};
    uint32_t since = 1;  // first format_version that may use the key
    std::string_view description = {};
    std::string_view example = {};  // one TOML line
};

using enum ManifestRead;

// Every key in reference order: the top level first, then each table's.
inline constexpr ManifestKey kManifestKeys[] = {
    // The top level.
    {.key = "format_version", .type = "integer", .read = required,
     .description = "manifest format, 1 to 14; a key of a newer format is refused", .example = "format_version = 14"},
    {.key = "id", .type = "string", .read = required,
     .description = "package id: 1 to 96 bytes of a-z, 0-9, \"-\", \".\", \"_\", not starting or ending with \".\"",
     .example = "id = \"kv.redfont\""},
    {.key = "version", .type = "string", .read = required, .description = "semantic version of this package version",
     .example = "version = \"1.0.0\""},
    {.key = "name", .type = "string", .read = required, .description = "name shown on the Mods page; not empty",
     .example = "name = \"Red text\""},
    {.key = "author", .type = "string", .description = "free text", .example = "author = \"A. Modder\""},
    {.key = "author_link", .type = "array of tables", .shown = "none",
     .description = "links to the authors; see `[[author_link]]`", .example = "[[author_link]]"},
    {.key = "description", .type = "string", .description = "free text",
     .example = "description = \"Paints the title text red.\""},
    {.key = "license", .type = "string", .description = "free text", .example = "license = \"CC0-1.0\""},
    {.key = "source_name", .type = "string",
     .description = "name of the source link; \"Project page\" when `source_url` is set and this is empty",
     .example = "source_name = \"Repository\""},
    {.key = "source_url", .type = "string", .description = "empty, or a link beginning with https:// or http://",
     .example = "source_url = \"https://example.org/redfont\""},
    {.key = "resolver", .type = "string", .text = "declarative",
     .description = "\"declarative\", or \"builtin:\" followed by the id of a resolver built into the program",
     .example = "resolver = \"declarative\""},
    {.key = "save_compatibility", .type = "string", .text = "shared",
     .description = "\"shared\" or \"isolated\": \"isolated\" keeps save states apart for each mod plan",
     .example = "save_compatibility = \"shared\""},
    {.key = "channel", .type = "string", .text = "stable",
     .description = "\"stable\", \"experimental\" or \"developer\"", .example = "channel = \"stable\""},
    {.key = "prepare", .type = "string", .read = lenient, .since = 9,
     .description = "id of the media preparer that makes the package's input resources",
     .example = "prepare = \"kestravo.disc-file\""},
    {.key = "target", .type = "array of tables", .shown = "none",
     .description = "the discs and executables the package is for; at least one; see `[[target]]`",
     .example = "[[target]]"},
    {.key = "dependency", .type = "array of tables", .shown = "none",
     .description = "packages that must be present; see `[[dependency]]`", .example = "[[dependency]]"},
    {.key = "conflicts", .type = "array of strings", .shown = "none",
     .description = "ids of packages that must not be active with this one", .example = "conflicts = [\"kv.bluefont\"]"},
    {.key = "feature", .type = "array of tables", .shown = "one implicit feature \"legacy\"",
     .description = "the features a player switches; when present at least one; see `[[feature]]`",
     .example = "[[feature]]"},
    {.key = "option", .type = "array of tables", .shown = "none", .since = 1,
     .description = "options of the features: boolean, choice, integer, decimal or binding",
     .example = "[[option]]"},
    {.key = "resource", .type = "array of tables", .shown = "none", .since = 5,
     .description = "files, folders or verified media a feature takes from the player or a preparer",
     .example = "[[resource]]"},
    {.key = "constraint", .type = "array of tables", .shown = "none", .since = 3,
     .description = "rules between option values of a feature, or a feature that needs another",
     .example = "[[constraint]]"},
    {.key = "requirement", .type = "array of tables", .shown = "none", .since = 7,
     .description = "features of other packages that must be on while a feature of this one is on",
     .example = "[[requirement]]"},
    {.key = "patch", .type = "array of tables", .shown = "none", .since = 1,
     .description = "byte patches of the main executable in RAM or of disc sectors",
     .example = "[[patch]]"},
    {.key = "overlay", .type = "array of tables", .shown = "none", .since = 1,
     .description = "byte ranges of the disc replaced by a payload; feature-style packages",
     .example = "[[overlay]]"},
    {.key = "plugin", .type = "array of tables", .shown = "none", .since = 5,
     .description = "native plug-ins of this program switched on with a feature; feature-style packages",
     .example = "[[plugin]]"},
    {.key = "derived_disc", .type = "array of tables", .shown = "none", .since = 1,
     .description = "a whole disc made from the player's by a VCDIFF patch; packages without `[[feature]]`",
     .example = "[[derived_disc]]"},

    // [[author_link]]
    {.table = "author_link", .key = "name", .type = "string", .read = required,
     .description = "not empty; no two links of the package share a name", .example = "name = \"Homepage\""},
    {.table = "author_link", .key = "url", .type = "string", .read = required,
     .description = "a link beginning with https:// or http://", .example = "url = \"https://example.org\""},

    // [[target]]
    {.table = "target", .key = "game_id", .type = "string", .read = required,
     .description = "the game id the package is for; not empty", .example = "game_id = \"KESTRAVO-DEMO\""},
    {.table = "target", .key = "exe_sha256", .type = "string",
     .description = "SHA-256 of the main executable; empty: any", .example = "exe_sha256 = \"\""},
    {.table = "target", .key = "disc_sha256", .type = "string",
     .description = "SHA-256 of the disc image (64 lowercase hex digits, needed when the package has an overlay)",
     .example = "disc_sha256 = \"\""},

    // [[dependency]]
    {.table = "dependency", .key = "id", .type = "string", .read = required,
     .description = "id of the package that must be present", .example = "id = \"kv.fonts\""},
    {.table = "dependency", .key = "version", .type = "string", .text = "*",
     .description = "range of versions that satisfies it", .example = "version = \">=1.2.0\""},

    // [[feature]]
    {.table = "feature", .key = "id", .type = "string", .read = required,
     .description = "feature id (the package id's rule); unique in the package", .example = "id = \"red\""},
    {.table = "feature", .key = "name", .type = "string", .read = required,
     .description = "name shown on the Mods page; not empty", .example = "name = \"Red title text\""},
    {.table = "feature", .key = "author", .type = "string", .description = "free text",
     .example = "author = \"A. Modder\""},
    {.table = "feature", .key = "description", .type = "string", .description = "free text",
     .example = "description = \"Paints the title text red.\""},
    {.table = "feature", .key = "group", .type = "string", .text = "General",
     .description = "heading the feature is listed under", .example = "group = \"Text\""},
    {.table = "feature", .key = "default_enabled", .type = "boolean", .read = lenient,
     .description = "on while the player made no choice", .example = "default_enabled = true"},
    {.table = "feature", .key = "hidden", .type = "boolean", .read = lenient,
     .description = "not listed on the Mods page", .example = "hidden = false"},
    {.table = "feature", .key = "quick", .type = "boolean", .read = lenient,
     .description = "offered in the quick list", .example = "quick = false"},
    {.table = "feature", .key = "channel", .type = "string", .shown = "the package's `channel`", .since = 6,
     .description = "\"stable\", \"experimental\" or \"developer\"", .example = "channel = \"experimental\""},
    {.table = "feature", .key = "vsync", .type = "string", .shown = "absent", .since = 11,
     .description = "only \"off\": the game runs without waiting for vertical sync while the feature is on",
     .example = "vsync = \"off\""},
    {.table = "feature", .key = "status_file", .type = "string", .since = 14,
     .description = "a relative path inside the game folder", .example = "status_file = \"status/red.txt\""},
};

// The entry of `key` in `table`; a pair the table lacks is a compile error.
consteval const ManifestKey& manifest_key(std::string_view table, std::string_view key) {
    for (const ManifestKey& k : kManifestKeys)
        if (k.table == table && k.key == key) return k;
    throw "manifest key missing from the key table";
}

}  // namespace PSXMorvekV4
