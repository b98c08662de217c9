// config.yaml of config.yaml-format texture packs: options, cache limits and
// the Aliases block.
#include "psx_yaml_texture_config.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "psx_host_open.h"
#include "psx_host_paths.h"
#include "psx_yaml_texture_key.h"

namespace fs = std::filesystem;

namespace {

// A real config.yaml is a few dozen lines.
constexpr PSXMorvekV4::HostFileKind kConfigYaml{"a texture pack's config.yaml", 1 << 20};
constexpr size_t kMaxLine = 4096;

// Accepts plain decimal digits only, with no sign or space, and leaves *out alone on failure.
// Testing the limit after every digit also prevents overflow: with limit 65535, "65536" fails on
// its last digit, and a longer number stops just as early.
bool digits(const std::string& v, uint64_t limit, uint64_t* out) {
    if (v.empty()) return false;
    uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + uint64_t(c - '0');
        if (n > limit) return false;
    }
    *out = n;
    return true;
}

// Returns 1 or 0, or -1 for any other word, so that the caller can tell a bad value from "false".
// Case is ignored for ASCII letters.
int boolean(std::string v) {
    for (char& c : v)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (v == "true" || v == "1" || v == "yes" || v == "on") return 1;
    if (v == "false" || v == "0" || v == "no" || v == "off") return 0;
    return -1;
}

// A relative path with no "..", no root, no drive, an image extension.
bool alias_path_ok(const std::string& value) {
    // Backslash and drive letter are tested by hand because on POSIX systems std::filesystem takes
    // both for ordinary characters.
    if (value.empty() || value[0] == '/' || value[0] == '\\') return false;
    if (value.size() >= 2 && value[1] == ':') return false;
    const fs::path p(value);
    if (p.has_root_name() || p.has_root_directory()) return false;
    // Compares whole components, so "a..b.png" passes while "a/../b.png" does not.
    for (const fs::path& part : p)
        if (part == "..") return false;
    return image_extension(value);
}

// The image exists as a regular file and no component on the way to it,
// the image itself included, is a link: an alias never leaves the folder.
bool alias_target_ok(const fs::path& dir, const std::string& value) {
    std::error_code ec;
    // The path grows by one component per step from the folder, whose own status is not tested.
    // symlink_status looks at the link itself, where status would follow it and hide it.
    fs::path at = dir;
    for (const fs::path& part : fs::path(value)) {
        if (part.empty() || part == ".") continue;
        at /= part;
        const fs::file_status st = fs::symlink_status(at, ec);
        if (ec || fs::is_symlink(st)) return false;
    }
    return fs::is_regular_file(fs::symlink_status(at, ec)) && !ec;
}

// Ties an option's name to a member of the config through a member pointer, so top_level can set
// any of them with one loop. A new option needs only its field and a row in the table of its type.
struct Option16 {
    const char* key;
    uint16_t YamlTextureConfig::*field;
};
struct OptionBool {
    const char* key;
    uint8_t YamlTextureConfig::*field;
};

const Option16 kOptions16[] = {
    {"MaxVRAMWriteSplits", &YamlTextureConfig::max_vram_write_splits},
    {"MaxVRAMWriteCoalesceWidth", &YamlTextureConfig::max_vram_write_coalesce_width},
    {"MaxVRAMWriteCoalesceHeight", &YamlTextureConfig::max_vram_write_coalesce_height},
    {"DumpTextureWidthThreshold", &YamlTextureConfig::dump_texture_width_threshold},
    {"DumpTextureHeightThreshold", &YamlTextureConfig::dump_texture_height_threshold},
    {"DumpVRAMWriteWidthThreshold", &YamlTextureConfig::dump_vram_write_width_threshold},
    {"DumpVRAMWriteHeightThreshold", &YamlTextureConfig::dump_vram_write_height_threshold},
};
const OptionBool kOptionsBool[] = {
    {"DumpTexturePages", &YamlTextureConfig::dump_texture_pages},
    {"DumpFullTexturePages", &YamlTextureConfig::dump_full_texture_pages},
    {"DumpTextureForceAlphaChannel", &YamlTextureConfig::dump_texture_force_alpha_channel},
    {"DumpVRAMWriteForceAlphaChannel", &YamlTextureConfig::dump_vram_write_force_alpha_channel},
    {"DumpC16Textures", &YamlTextureConfig::dump_c16_textures},
    {"ReducePaletteRange", &YamlTextureConfig::reduce_palette_range},
    {"ConvertCopiesToWrites", &YamlTextureConfig::convert_copies_to_writes},
    {"ReplacementScaleLinearFilter", &YamlTextureConfig::replacement_scale_linear_filter},
};

// Sets one unindented option. A bad value adds a note and leaves the field as it was, so one
// mistake does not spoil the rest of the file. If a key occurs twice, the last valid value stands.
void top_level(const std::string& key, const std::string& value, YamlTextureConfigFile* out) {
    for (const Option16& o : kOptions16)
        if (key == o.key) {
            uint64_t v = 0;
            if (digits(value, 65535, &v)) {
                out->config.*o.field = uint16_t(v);
            } else {
                out->notes.push_back("invalid config.yaml integer: " + psx_path::for_terminal(key));
            }
            return;
        }
    for (const OptionBool& o : kOptionsBool)
        if (key == o.key) {
            const int b = boolean(value);
            if (b < 0) {
                out->notes.push_back("invalid config.yaml boolean: " + psx_path::for_terminal(key));
            } else {
                out->config.*o.field = uint8_t(b);
            }
            return;
        }
    const bool entries = key == "MaxHashCacheEntries";
    if (entries || key == "MaxHashCacheVRAMUsageMB" || key == "MaxReplacementCacheVRAMUsage") {
        uint64_t v = 0;
        // Too large a limit is lowered rather than refused: entries to 4096, sizes to 64 MB before
        // the shift to bytes. A size of 100 therefore becomes 67108864. Only text that is no
        // number, or exceeds 32 bits, is noted as invalid.
        if (!digits(value, 4294967295u, &v)) {
            out->notes.push_back("invalid config.yaml cache limit: " + psx_path::for_terminal(key));
        } else if (entries) {
            out->hash_cache_entries = uint32_t(v > 4096 ? 4096 : v);
        } else {
            (key == "MaxHashCacheVRAMUsageMB" ? out->hash_cache_budget : out->decode_budget) = (v > 64 ? 64 : v) << 20;
        }
        return;
    }
    out->notes.push_back("unsupported config.yaml option: " + psx_path::for_terminal(key));
}

}  // namespace

// Removes the carriage return as well, so files with CRLF line ends read the same as others.
std::string trim(const std::string& text) {
    const char* ws = " \t\r\n";
    const size_t a = text.find_first_not_of(ws);
    if (a == std::string::npos) return std::string();
    return text.substr(a, text.find_last_not_of(ws) - a + 1);
}

// Text in matching quotes is returned as it stands, even with " #" inside. Otherwise a comment is
// cut off, but only where a space precedes the mark: "4 # cap" gives "4", while "a#b" stays whole.
std::string unquote(const std::string& text) {
    const std::string t = trim(text);
    if (t.size() >= 2 && ((t.front() == '\'' && t.back() == '\'') || (t.front() == '"' && t.back() == '"')))
        return t.substr(1, t.size() - 2);
    const size_t comment = t.find(" #");
    return comment == std::string::npos ? t : trim(t.substr(0, comment));
}

// Reads the small part of YAML such a file needs, line by line. Anything outside it is noted and
// skipped, so the call always goes through to the end of the text.
void yaml_texture_read_config_text(const std::string& text, const fs::path& replacements_dir,
                                   YamlTextureConfigFile* out) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        const size_t lf = text.find('\n', at);
        lines.push_back(text.substr(at, lf == std::string::npos ? std::string::npos : lf - at));
        // A line feed at the very end adds no empty line, and a last line without one is still
        // taken.
        at = lf == std::string::npos ? text.size() : lf + 1;
    }
    bool in_aliases = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::string t = trim(line);
        if (t.empty() || t[0] == '#') continue;
        if (line.size() > kMaxLine) {
            out->notes.push_back("oversized config.yaml line");
            continue;
        }
        const size_t colon = t.find(':');
        if (colon == std::string::npos) {
            out->notes.push_back("unsupported config.yaml syntax");
            continue;
        }
        const std::string key = unquote(t.substr(0, colon));
        std::string value = unquote(t.substr(colon + 1));
        // Indentation is read from the raw line, as the trimmed copy has lost it. The line cannot
        // be empty here, since blank ones were skipped above.
        if (line[0] != ' ' && line[0] != '\t') {
            // Every unindented key decides this anew, so the next top-level option closes the
            // Aliases block.
            in_aliases = key == "Aliases";
            if (!in_aliases) top_level(key, value, out);
            continue;
        }
        if (!in_aliases) {
            out->notes.push_back("unsupported nested config.yaml option: " + psx_path::for_terminal(key));
            continue;
        }
        YamlTextureKey k{};
        if (!yaml_texture_parse_name(key.c_str(), &k)) {
            out->notes.push_back("invalid alias key");
            continue;
        }
        // A YAML block marker puts the path on the following line, and only that one line is read
        // as the value.
        if (value == "|" || value == "|-" || value == ">" || value == ">-") {
            if (i + 1 >= lines.size()) {
                out->notes.push_back("unsupported alias block");
                continue;
            }
            // Advancing i keeps the loop from reading the path again as an entry of its own.
            const std::string& next = lines[++i];
            // The path must be indented by at least four characters. A blank line passes this test
            // but yields an empty value, which alias_path_ok refuses.
            const size_t first = next.find_first_not_of(" \t");
            if (first != std::string::npos && first < 4) {
                out->notes.push_back("unsupported alias block");
                continue;
            }
            value = trim(next);
        }
        // The text is checked before the disk, so alias_target_ok is only given relative paths
        // without "..".
        if (!alias_path_ok(value)) {
            out->notes.push_back("unsupported alias path");
            continue;
        }
        if (!alias_target_ok(replacements_dir, value)) {
            out->notes.push_back("alias target missing");
            continue;
        }
        // The alias is filed under a name made from the parsed key, not under the text as written.
        out->aliases.push_back({stem(k), replacements_dir / value});
    }
}

// A missing config.yaml is normal: nothing is noted and *out keeps its values. A link or an
// unreadable file is noted and otherwise treated the same way.
void yaml_texture_read_config_file(const fs::path& root, const fs::path& replacements_dir, YamlTextureConfigFile* out) {
    const fs::path file = root / "config.yaml";
    std::error_code ec;
    // Looks at the entry itself without following it, which is what lets the link test below work.
    const fs::file_status st = fs::symlink_status(file, ec);
    if (ec || !fs::exists(st)) return;
    if (fs::is_symlink(st)) {
        out->notes.push_back("config.yaml is a link; ignored");
        return;
    }
    std::string text, why;
    if (!PSXMorvekV4::host_read_bounded(file, kConfigYaml, &text, &why)) {
        // The reader's own reason is preferred; errno is used only when it gave none.
        out->notes.push_back("refused " + psx_path::for_terminal(psx_path::utf8(file)) + ": " +
                             (why.empty() ? std::string(std::strerror(errno)) : why));
        return;
    }
    yaml_texture_read_config_text(text, replacements_dir, out);
}
