// The manifest subset: bare keys, double-quoted strings with five escapes,
// decimal integers, the two booleans, "#" comments and "[[section]]"
// headers, read line by line. Anything else of TOML (single quotes, floats,
// arrays, single-bracket tables) is refused: the refusals are part of the
// format, so no general TOML library reads these files.
#include <cerrno>
#include <cstdlib>
#include <set>

#include "psx_host_open.h"
#include "vmod_internal.h"

namespace fs = std::filesystem;

namespace MorvekMod {

namespace {

// A manifest is a page of text; a file far larger is not one.
constexpr PSXMorvekV4::HostFileKind kManifestFile{"a mod's manifest.toml", 1 << 20};

// Names the table that a key = value line belongs to; lines before the first header belong to
// package.
enum class Section { package, target, feature, option, choice, plugin, resource };

bool hex_digest(const std::string& text) { return valid_digest_text(text); }

}  // namespace

// Blanks around the quotes are dropped, those inside are kept. *out changes only on success, which
// lets the "default" key try one type after another.
bool parse_string(std::string_view raw, std::string* out) {
    const std::string text = trim(raw);
    if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
    std::string value;
    // The bounds leave out the opening and closing quotes.
    for (size_t i = 1; i + 1 < text.size(); ++i) {
        const char c = text[i];
        if (c != '\\') {
            value += c;
            continue;
        }
        if (i + 2 >= text.size()) return false;  // a backslash just before the closing quote
        switch (text[++i]) {
            case '"': value += '"'; break;
            case '\\': value += '\\'; break;
            case 'n': value += '\n'; break;
            case 'r': value += '\r'; break;
            case 't': value += '\t'; break;
            default: return false;
        }
    }
    *out = std::move(value);
    return true;
}

// Accepts one optional sign and then digits: "+5" gives 5, while "-", "1.5" and "1 0" are refused.
// *out changes only on success.
bool parse_int(std::string_view raw, int64_t* out) {
    const std::string text = trim(raw);
    if (text.empty()) return false;
    // strtoll would also take leading blanks and a "0x"; base 10 only.
    size_t i = text[0] == '+' || text[0] == '-' ? 1 : 0;
    if (i == text.size()) return false;
    for (size_t j = i; j < text.size(); ++j)
        if (text[j] < '0' || text[j] > '9') return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // refuse a good number. 9223372036854775808, one past the maximum, is refused by this route.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE || *end) return false;
    *out = v;
    return true;
}

// Exact lower-case words after trimming; "True" and "1" are refused.
bool parse_bool(std::string_view raw, bool* out) {
    const std::string text = trim(raw);
    if (text == "true") *out = true;
    else if (text == "false") *out = false;
    else return false;
    return true;
}

// Cuts a comment and trims the rest, following quotes so that a "#" inside a string stays: name =
// "a#b" # note becomes name = "a#b". An unclosed quote keeps the rest of the line, and the value
// parser then judges it.
std::string manifest_line(std::string_view raw) {
    bool quoted = false;
    size_t end = raw.size();
    for (size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '"') quoted = !quoted;
        else if (quoted && c == '\\') {
            if (i + 1 == raw.size()) {
                end = raw.size();
                break;
            }
            // Steps over the escaped character, so \" does not end the string.
            ++i;
        } else if (!quoted && c == '#') {
            end = i;
            break;
        }
    }
    return trim(raw.substr(0, end));
}

// Checks a value in its text form against the option's type. final_checks() applies it to the
// manifest's own defaults, and a refusal starts with the option's label.
bool validate_option_value(const Option& option, const std::string& value, std::string* error) {
    bool ok = false;
    const char* why = "";
    switch (option.type) {
        case OptionType::boolean:
            ok = value == "true" || value == "false";
            why = " must be true or false";
            break;
        case OptionType::choice:
            for (const Choice& c : option.choices) ok = ok || c.value == value;
            why = " has an unknown choice";
            break;
        case OptionType::integer: {
            int64_t v;
            // The order matters: v is set only once parse_int succeeds, and step > 0 guards the
            // remainder against division by zero. The distance from min is taken unsigned because
            // it can exceed int64_t when min is very negative. With min 10 and step 5, 25 passes
            // (15 % 5 is 0) and 27 fails (17 % 5 is 2).
            ok = parse_int(value, &v) && option.step > 0 && v >= option.min && v <= option.max &&
                 (uint64_t(v) - uint64_t(option.min)) % uint64_t(option.step) == 0;
            why = " is outside its allowed range";
            break;
        }
    }
    if (!ok) return refuse(error, option.label + why);
    return true;
}

namespace {

// Fills the caller's package as lines arrive. header() appends an element and selects its section,
// field() writes into the newest element, and final_checks() judges the whole once the text has
// ended.
struct Reader {
    Package& package;
    std::string* error;
    Section section = Section::package;
    // A plugin section has no element of its own; its two keys wait here until the section ends,
    // since they may come in either order.
    std::string plugin_feature, plugin_id;

    // Hands a finished plugin section to its feature. It runs at the next header or at the end of
    // the text, so the feature must be declared earlier in the manifest than the plugin. A section
    // with neither key is accepted and adds nothing.
    bool finish_plugin() {
        if (plugin_feature.empty() && plugin_id.empty()) return true;
        Feature* owner = nullptr;
        for (Feature& f : package.features)
            if (f.id == plugin_feature) {
                owner = &f;
                break;
            }
        if (!owner || !valid_id(plugin_id)) return refuse(error, "plugin has an invalid feature or id");
        owner->plugins.push_back(plugin_id);
        // Without the clearing, a later plugin section that lacks a key would take over the value
        // of this one.
        plugin_feature.clear();
        plugin_id.clear();
        return true;
    }

    // The new element is appended before its fields are read, which is what makes back() valid in
    // field(). "resource" and "external_rom" open the same kind of section.
    bool header(const std::string& name) {
        // Must come before section changes, or the pending plugin would be lost.
        if (section == Section::plugin && !finish_plugin()) return false;
        if (name == "target") package.targets.emplace_back(), section = Section::target;
        else if (name == "feature") package.features.emplace_back(), section = Section::feature;
        else if (name == "option") package.options.emplace_back(), section = Section::option;
        else if (name == "option.choice") {
            // A choice joins the latest option, even when other sections stand between them.
            if (package.options.empty()) return refuse(error, "option.choice appears before option");
            package.options.back().choices.emplace_back();
            section = Section::choice;
        } else if (name == "plugin") section = Section::plugin;
        else if (name == "resource" || name == "external_rom")
            package.resources.emplace_back(), section = Section::resource;
        else return refuse(error, "unsupported manifest section [[" + name + "]]");
        return true;
    }

    // False for an unknown key or a value that breaks its rule.
    bool field(const std::string& key, const std::string& value) {
        std::string s;
        int64_t n;
        bool b;
        // A repeated key overwrites the earlier value, so the last one wins.
        auto str = [&](std::string& to) { return parse_string(value, &to); };
        switch (section) {
            case Section::package:
                if (key == "format_version") {
                    // Version 1 is the one accepted; final_checks() also refuses a manifest that
                    // leaves the key out.
                    if (!parse_int(value, &n) || n != 1) return false;
                    package.format_version = 1;
                    return true;
                }
                if (key == "id") return str(package.id);
                if (key == "version") return str(package.version);
                if (key == "name") return str(package.name);
                if (key == "author") return str(package.author);
                if (key == "description") return str(package.description);
                if (key == "license") return str(package.license);
                // Checked but not stored: a resolver other than "declarative" refuses the
                // manifest.
                if (key == "resolver") return parse_string(value, &s) && s == "declarative";
                if (key == "save_compatibility") return parse_string(value, &s);
                return false;
            case Section::target: {
                Target& t = package.targets.back();
                if (key == "game_id") return str(t.game_id);
                if (key == "rom_sha256") return str(t.rom_sha256);
                return false;
            }
            case Section::feature: {
                Feature& f = package.features.back();
                if (key == "id") return str(f.id);
                if (key == "name") return str(f.name);
                if (key == "description") return str(f.description);
                if (key == "group") return str(f.group);
                if (key == "default_enabled") return parse_bool(value, &f.default_enabled);
                if (key == "channel") {
                    if (!parse_string(value, &s) || (s != "stable" && s != "experimental" && s != "developer"))
                        return false;
                    f.channel = s;
                    return true;
                }
                if (key == "requires") {
                    if (!parse_string(value, &s)) return false;
                    std::vector<std::string> pieces;
                    size_t at = 0;
                    // Splits at commas and trims blanks around each piece, which must then have
                    // the form left/right with exactly one slash. "a/x, b/y" gives "a/x" and
                    // "b/y". Empty text and a trailing comma are refused, because both leave an
                    // empty piece.
                    for (;;) {
                        const size_t comma = s.find(',', at);
                        std::string piece = s.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
                        const size_t a = piece.find_first_not_of(" \t");
                        piece = a == std::string::npos ? "" : piece.substr(a, piece.find_last_not_of(" \t") - a + 1);
                        const size_t slash = piece.find('/');
                        if (piece.empty() || slash == std::string::npos || slash == 0 || slash + 1 == piece.size() ||
                            piece.find('/', slash + 1) != std::string::npos)
                            return false;
                        pieces.push_back(piece);
                        if (comma == std::string::npos) break;
                        at = comma + 1;
                    }
                    // Assigned after the last piece has passed, so a refused list leaves the
                    // feature's earlier one in place.
                    f.requires_ = std::move(pieces);
                    return true;
                }
                return false;
            }
            case Section::option: {
                Option& o = package.options.back();
                if (key == "feature") return str(o.feature);
                if (key == "id") return str(o.id);
                if (key == "label") return str(o.label);
                if (key == "description") return str(o.description);
                if (key == "group") return str(o.group);
                if (key == "type") {
                    if (!parse_string(value, &s)) return false;
                    if (s == "boolean") o.type = OptionType::boolean;
                    else if (s == "choice") o.type = OptionType::choice;
                    else if (s == "integer") o.type = OptionType::integer;
                    else return false;
                    return true;
                }
                if (key == "default") {
                    // All three spellings end as text, since the "type" key may still follow;
                    // final_checks() compares the value with the type later. An unquoted 007
                    // becomes "7", while a quoted "007" stays as written.
                    if (parse_string(value, &s)) o.default_value = s;
                    else if (parse_bool(value, &b)) o.default_value = b ? "true" : "false";
                    else if (parse_int(value, &n)) o.default_value = std::to_string(n);
                    else return false;
                    return true;
                }
                if (key == "min") return parse_int(value, &o.min);
                if (key == "max") return parse_int(value, &o.max);
                if (key == "step") return parse_int(value, &o.step);
                return false;
            }
            case Section::choice: {
                // Both back() calls are valid because header() refuses a choice without an option
                // and appends the choice before selecting this section.
                Choice& c = package.options.back().choices.back();
                if (key == "value") return str(c.value);
                if (key == "label") return str(c.label);
                return false;
            }
            case Section::plugin:
                if (key == "feature") return str(plugin_feature);
                if (key == "id") return str(plugin_id);
                return false;
            case Section::resource: {
                Resource& r = package.resources.back();
                if (key == "feature") return str(r.feature);
                if (key == "id") return str(r.id);
                if (key == "label") return str(r.label);
                if (key == "description") return str(r.description);
                if (key == "format") return str(r.format);
                if (key == "sha256") return str(r.sha256);
                if (key == "file_patterns") return str(r.file_patterns);
                if (key == "file_description") return str(r.file_description);
                // The comma expression stores the size and yields true, and is reached only for a
                // size of at least 1.
                if (key == "size") return parse_int(value, &n) && n >= 1 && (r.size = n, true);
                if (key == "required") return parse_bool(value, &r.required);
                return false;
            }
        }
        return false;
    }

    // Holds the rules that need the whole manifest: required fields, references between sections,
    // and duplicates. They cannot run earlier because keys within a section come in any order.
    bool final_checks() {
        // The last plugin section has no following header to finish it.
        if (section == Section::plugin && !finish_plugin()) return false;
        // The version must pass valid_id() like the id.
        if (package.format_version != 1 || !valid_id(package.id) || !valid_id(package.version) ||
            package.name.empty() || package.targets.empty() || package.features.empty())
            return refuse(error, "manifest is missing required package fields");
        for (const Target& t : package.targets)
            if (t.game_id.empty() || !hex_digest(t.rom_sha256)) return refuse(error, "manifest has an invalid target");
        std::set<std::string> features;
        for (const Feature& f : package.features)
            if (!valid_id(f.id) || f.name.empty() || !features.insert(f.id).second)
                return refuse(error, "manifest has an invalid or duplicate feature");
        // Keyed by feature and id together, so two features may each have an option of the same
        // id, but one feature may not have it twice.
        std::set<std::pair<std::string, std::string>> options, resources;
        for (const Option& o : package.options) {
            if (!find_feature(package, o.feature) || !valid_id(o.id) || o.label.empty() ||
                !options.insert({o.feature, o.id}).second) {
                // A message already in *error is kept here, whereas refuse() would replace it.
                if (error && error->empty()) *error = "manifest has an invalid option";
                return false;
            }
            // The default must satisfy the option's own rule, so an integer option needs a
            // positive step and a default on one of its steps. A choice option without choices is
            // already refused here, as having an unknown choice.
            if (!validate_option_value(o, o.default_value, error)) return false;
            if (o.type == OptionType::choice) {
                bool ok = !o.choices.empty();
                // One choice with an empty value or label refuses the manifest, even if the
                // default names a good one.
                for (const Choice& c : o.choices) ok = ok && !c.value.empty() && !c.label.empty();
                if (!ok) return refuse(error, "choice option has no valid choices");
            }
        }
        for (Resource& r : package.resources) {
            if (!find_feature(package, r.feature) || !valid_id(r.id) || r.label.empty() ||
                !resources.insert({r.feature, r.id}).second)
                return refuse(error, "manifest has an invalid resource");
            if (!r.sha256.empty() && !hex_digest(r.sha256))
                return refuse(error, "manifest has an invalid resource sha256");
            // A missing format means a file.
            const bool file = r.format.empty() || r.format == "file";
            if (!file && !resource_is_directory(r)) return refuse(error, "resource format must be file or directory");
            if (!file && !r.sha256.empty()) return refuse(error, "directory resources cannot declare a file hash");
            // Defaults are filled in for files alone, which is why the loop takes the resource by
            // non-const reference.
            if (file) {
                if (r.file_patterns.empty()) r.file_patterns = "*";
                if (r.file_description.empty()) r.file_description = "Owner resource";
            }
        }
        return true;
    }
};

}  // namespace

// The text of a manifest already read; for the reader and its fuzz target.
bool read_manifest_text(std::string_view text, Package* package, std::string* error) {
    // The reader writes straight into *package, so a refusal leaves it partly filled and the
    // caller must discard it.
    Reader reader{*package, error};
    uint64_t line_number = 0;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // The last line may lack a newline; at then moves past the end and the loop stops.
        // Trimming removes the carriage return of a CRLF line.
        if (end == std::string_view::npos) end = text.size();
        const std::string line = manifest_line(text.substr(at, end - at));
        at = end + 1;
        // Counted before blank lines are skipped, so the number in a message matches the file,
        // starting at 1.
        ++line_number;
        if (line.empty()) continue;
        // The minimum of 4 keeps the two bracket pairs from sharing characters, as they would in
        // "[[]". "[[]]" gets through with an empty name, which header() refuses.
        if (line.size() >= 4 && line.compare(0, 2, "[[") == 0 && line.compare(line.size() - 2, 2, "]]") == 0) {
            if (!reader.header(trim(std::string_view(line).substr(2, line.size() - 4)))) return false;
            continue;
        }
        // The first "=" divides the line, so later ones belong to the value: name = "a=b" keeps
        // its text.
        const size_t eq = line.find('=');
        if (eq == std::string::npos) return refuse(error, "invalid manifest line " + std::to_string(line_number));
        const std::string key = trim(std::string_view(line).substr(0, eq));
        // field() returns false without a message, so the reason with key and line number is built
        // here; header() supplies its own.
        if (!reader.field(key, trim(std::string_view(line).substr(eq + 1))))
            return refuse(error,
                          "invalid or unsupported manifest field '" + key + "' on line " + std::to_string(line_number));
    }
    return reader.final_checks();
}

// The read is limited to 1 << 20 bytes, 1 MiB, before parsing begins. A failed read names the path
// and adds the reader's reason when there is one.
bool read_manifest(const fs::path& path, Package* package, std::string* error) {
    std::string text, why;
    if (!PSXMorvekV4::host_read_bounded(path, kManifestFile, &text, &why))
        return refuse(error, "cannot open manifest: " + utf8_of(path) + (why.empty() ? "" : ": " + why));
    return read_manifest_text(text, package, error);
}

}  // namespace MorvekMod
