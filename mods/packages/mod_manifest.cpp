// Reading a package version's manifest.toml: every key in its read mode
// (required, optional or lenient), the format-version gates, and the rules
// checked in one fixed order, so a broken manifest is refused with one
// message naming the first rule it breaks.
#include <cerrno>
#include <cstring>
#include <set>
#include <sstream>
#include <stdexcept>

#include <toml.hpp>

#include "packages/mod_manifest_keys.h"
#include "packages/mod_package_rules.h"
#include "psx_host_open.h"
#include "psx_host_paths.h"
#include "psx_mod_plan.h"
#include "psx_mod_state.h"
#include "psx_toml_depth.h"
#include "psx_utf8.h"

namespace fs = std::filesystem;

namespace PSXMorvekV4 {
namespace {

// A package's manifest describes it in a few KiB.
constexpr HostFileKind kManifestToml{"a mod's manifest.toml", 1 << 20};

using Value = toml::basic_value<toml::discard_comments, std::map, std::vector>;
using Table = Value::table_type;

// Carries the text of a broken rule out of however many nested readers are active. read_manifest
// catches it as a std::exception, so a reader never has to return or pass on a failure code. It is
// not a toml::exception, so the handler in parse_manifest does not mistake it for a syntax error.
struct Refusal : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// Being noreturn lets callers use a pointer or value straight after the check that would have
// refused it, as required() does with its find result. A version that could return would let those
// callers run on into a null dereference.
[[noreturn]] void refuse(const std::string& message) { throw Refusal(message); }

std::string at_line(const Value& v) {
    const auto line = v.location().line();
    return line ? " (line " + std::to_string(line) + ")" : std::string();
}

// --- Keys in their three read modes ---

const Value* find(const Value& table, const char* key) {
    // as_table() throws when the value is not a table, so callers pass the checked document root,
    // an entry from tables(), or a result of req_table(). The returned pointer refers into the
    // parsed document and is valid only while that document lives.
    const Table& t = table.as_table();
    auto it = t.find(key);
    return it == t.end() ? nullptr : &it->second;
}
bool has(const Value& table, const char* key) { return find(table, key) != nullptr; }

// Reports the line of the offending value itself, while a missing key has no position of its own
// and is reported by required() at the line of its table.
[[noreturn]] void wrong_type(const char* key, const char* want, const Value& v) {
    refuse(std::string("key \"") + key + "\" must be " + want + at_line(v));
}
const Value& required(const Value& table, const char* key) {
    const Value* v = find(table, key);
    if (!v) refuse(std::string("key \"") + key + "\" is missing" + at_line(table));
    return *v;
}

std::string req_string(const Value& t, const char* key) {
    const Value& v = required(t, key);
    if (!v.is_string()) wrong_type(key, "a string", v);
    return v.as_string().str;
}
// The optional mode forgives absence but not a wrong type: a missing key yields `absent`, while a
// number where text belongs is refused.
std::string opt_string(const Value& t, const char* key, const std::string& absent = {}) {
    const Value* v = find(t, key);
    if (!v) return absent;
    if (!v->is_string()) wrong_type(key, "a string", *v);
    return v->as_string().str;
}
// The lenient mode treats a value of the wrong type exactly like a missing key: both give the
// fallback and nothing is reported. A key moved from this mode to opt_string would start refusing
// manifests that load today.
std::string len_string(const Value& t, const char* key, const std::string& fallback = {}) {
    const Value* v = find(t, key);
    return v && v->is_string() ? v->as_string().str : fallback;
}
int64_t req_int(const Value& t, const char* key) {
    const Value& v = required(t, key);
    if (!v.is_integer()) wrong_type(key, "an integer", v);
    return v.as_integer();
}
// Only a TOML integer counts. A float such as 2.0 or a quoted "2" gives the fallback, the same as
// a missing key.
int64_t len_int(const Value& t, const char* key, int64_t fallback) {
    const Value* v = find(t, key);
    return v && v->is_integer() ? v->as_integer() : fallback;
}
bool req_bool(const Value& t, const char* key) {
    const Value& v = required(t, key);
    if (!v.is_boolean()) wrong_type(key, "a boolean", v);
    return v.as_boolean();
}
bool len_bool(const Value& t, const char* key, bool fallback = false) {
    const Value* v = find(t, key);
    return v && v->is_boolean() ? v->as_boolean() : fallback;
}
// An array of tables (absent: none).
std::vector<const Value*> tables(const Value& t, const char* key) {
    // Holds pointers into the document instead of copies, so the Value that read_manifest parsed
    // has to outlive the returned vector and must not be changed while it is in use.
    std::vector<const Value*> out;
    const Value* v = find(t, key);
    if (!v) return out;
    if (!v->is_array()) wrong_type(key, "an array of tables", *v);
    for (const Value& e : v->as_array()) {
        // Each element is checked here so that readers can hand it to find(), which needs a table,
        // without testing it again.
        if (!e.is_table()) wrong_type(key, "an array of tables", e);
        out.push_back(&e);
    }
    return out;
}
// An absent key gives an empty list unless is_required is set. A present key must be an array of
// strings in either case, so a single bare string is refused, not wrapped into a one-element list.
std::vector<std::string> strings(const Value& t, const char* key, bool is_required) {
    std::vector<std::string> out;
    const Value* v = is_required ? &required(t, key) : find(t, key);
    if (!v) return out;
    if (!v->is_array()) wrong_type(key, "an array of strings", *v);
    for (const Value& e : v->as_array()) {
        if (!e.is_string()) wrong_type(key, "an array of strings", e);
        out.push_back(e.as_string().str);
    }
    return out;
}
const Value& req_table(const Value& t, const char* key) {
    const Value& v = required(t, key);
    if (!v.is_table()) wrong_type(key, "a table", v);
    return v;
}

// The same accessors for a key of the key table: its name, and for an
// optional or lenient key its default, come from the table's entry.
consteval const ManifestKey& key(std::string_view table, std::string_view name) { return manifest_key(table, name); }
// The view's data is passed on as a C string, so the names in the key table have to be
// null-terminated where the view ends, as string literals are. A view cut out of a longer string
// would look up the wrong key.
const char* name_of(const ManifestKey& k) { return k.key.data(); }
bool has(const Value& table, const ManifestKey& k) { return has(table, name_of(k)); }
std::string req_string(const Value& t, const ManifestKey& k) { return req_string(t, name_of(k)); }
std::string opt_string(const Value& t, const ManifestKey& k) { return opt_string(t, name_of(k), std::string(k.text)); }
std::string len_string(const Value& t, const ManifestKey& k) { return len_string(t, name_of(k), std::string(k.text)); }
int64_t req_int(const Value& t, const ManifestKey& k) { return req_int(t, name_of(k)); }
int64_t len_int(const Value& t, const ManifestKey& k) { return len_int(t, name_of(k), k.number); }
// A fallback that depends on the entry (its index, its option type).
int64_t len_int(const Value& t, const ManifestKey& k, int64_t fallback) { return len_int(t, name_of(k), fallback); }
// Takes the fallback from the caller and ignores the text in the key's entry. read_option_value
// uses it because the default of a boolean option is "false", which would not suit the other
// option types sharing the same key.
std::string len_string(const Value& t, const ManifestKey& k, const std::string& fallback) {
    return len_string(t, name_of(k), fallback);
}
bool req_bool(const Value& t, const ManifestKey& k) { return req_bool(t, name_of(k)); }
const Value* find(const Value& t, const ManifestKey& k) { return find(t, name_of(k)); }
const Value& required(const Value& t, const ManifestKey& k) { return required(t, name_of(k)); }
const Value& req_table(const Value& t, const ManifestKey& k) { return req_table(t, name_of(k)); }

// A table whose keys are limited to those the key table gives `tables`.
void only_keys(const Value& table, std::initializer_list<std::string_view> tables, const std::string& head) {
    // A name passes if it belongs to at least one of the given tables. A [[requirement]] passes
    // two, since the condition keys sit in the same TOML table as its own. Tables that are not run
    // through this check ignore names they do not know, so a misspelled optional key there goes
    // unnoticed.
    for (const auto& [name, value] : table.as_table()) {
        bool ok = false;
        for (const ManifestKey& k : kManifestKeys)
            for (std::string_view t : tables) ok = ok || (k.table == t && k.key == name);
        if (!ok) refuse(head + name);
    }
}
bool len_bool(const Value& t, const ManifestKey& k) { return len_bool(t, name_of(k), k.flag); }
std::vector<const Value*> tables(const Value& t, const ManifestKey& k) { return tables(t, name_of(k)); }
// The read mode comes from the key's own entry, so marking a list as required in the key table is
// enough to have its absence refused here.
std::vector<std::string> strings(const Value& t, const ManifestKey& k) {
    return strings(t, name_of(k), k.read == ManifestRead::required);
}

// --- The package being read ---

struct Reading {
    // Refers to the caller's package, which the readers fill in place. Later readers look up
    // features, options and resources that earlier ones have already stored in it.
    ModPackage& p;
    // True when the manifest has a top-level feature key. read_manifest sets it before the first
    // reader runs, because it decides whether entries name their owner and which sections may
    // appear.
    bool feature_style = false;
    uint32_t version() const { return p.format_version; }

    // Returns null both for an unknown id and for an option of another type, so callers report the
    // two with a single message. The pointer goes into the package's option list, so it must not
    // be kept across a change to that list.
    const ModOption* integer_option(const std::string& feature, const std::string& id) const {
        const ModOption* o = find_option(p, feature, id);
        return o && o->type == ModOptionType::integer ? o : nullptr;
    }
    // Without explicit features each entry belongs to the single feature that read_features
    // creates under the id "legacy", and a feature key written on the entry is not looked at. The
    // two spellings of that id have to stay equal.
    std::string feature_of(const Value& entry, const ManifestKey& feature) const {
        return feature_style ? req_string(entry, feature) : std::string("legacy");
    }
};

// Collects an entry's conditions from the when_option/when_value pair and from the `when` table
// into one map, then checks each against the feature's options. The options must therefore have
// been read before, and `when` is expected to start empty. `name` only serves the messages.
void read_conditions(const Value& entry, const ModPackage& p, const std::string& feature, ModConditions* when,
                     const std::string& name) {
    const std::string option = opt_string(entry, key("conditions", "when_option")),
                      value = opt_string(entry, key("conditions", "when_value"));
    // Comparing the two emptiness tests catches a half-written pair. An empty string counts as
    // absent, so leaving out both keys and setting both to "" mean the same: no condition from
    // this pair.
    if (option.empty() != value.empty()) refuse(name + " condition requires both when_option and when_value");
    if (!option.empty()) (*when)[option] = value;
    constexpr const ManifestKey& when_table = key("conditions", "when");
    if (const Value* w = find(entry, when_table)) {
        if (!w->is_table()) wrong_type(name_of(when_table), "a table of strings", *w);
        for (const auto& [id, v] : w->as_table()) {
            if (!v.is_string()) wrong_type(name_of(when_table), "a table of strings", v);
            // The same option may be given in both forms if the values agree. With when_option
            // "mode", when_value "fast" and a table holding mode = "fast", one condition remains;
            // with mode = "slow" in the table the entry is refused instead of one form silently
            // winning.
            auto it = when->find(id);
            if (it != when->end() && it->second != v.as_string().str)
                refuse(name + " has conflicting conditions for " + id);
            (*when)[id] = v.as_string().str;
        }
    }
    // Runs after both forms are merged, so each condition is checked once wherever it came from.
    for (const auto& [id, v] : *when) {
        const ModOption* o = find_option(p, feature, id);
        if (!o) refuse(name + " references unknown option");
        if (!valid_option_value(*o, v)) refuse(name + " condition has invalid option value");
    }
}

// The option's whole range, moved by `addend`, fits the encoding.
void read_header(Reading& r, const Value& doc, const fs::path& manifest) {
    ModPackage& p = r.p;
    const int64_t format = req_int(doc, key("", "format_version"));
    // An unsupported number is stored as 0 instead of being narrowed, since a value such as
    // 4294967297 would turn into 1 when cut to 32 bits. The refusal itself waits until the header
    // keys are read, so a missing id is reported before a bad format_version.
    p.format_version = format >= 1 && format <= 14 ? uint32_t(format) : 0;
    p.id = req_string(doc, key("", "id"));
    p.version = req_string(doc, key("", "version"));
    p.name = req_string(doc, key("", "name"));
    p.author = opt_string(doc, key("", "author"));
    std::set<std::string> link_names;
    for (const Value* e : tables(doc, key("", "author_link"))) {
        ModAuthorLink link{req_string(*e, key("author_link", "name")), req_string(*e, key("author_link", "url"))};
        // The emptiness test comes first, so an empty name is refused before it reaches the set;
        // insert() then reports a repeat through its second result.
        if (link.name.empty() || !link_names.insert(link.name).second) refuse("empty or duplicate author link name");
        if (!valid_web_url(link.url)) refuse("author link URL must use http or https");
        p.author_link.push_back(std::move(link));
    }
    p.description = opt_string(doc, key("", "description"));
    p.license = opt_string(doc, key("", "license"));
    p.source_name = opt_string(doc, key("", "source_name"));
    p.source_url = opt_string(doc, key("", "source_url"));
    if (!p.source_url.empty()) {
        if (!valid_web_url(p.source_url)) refuse("source URL must use http or https");
        // Only a link without a name gets this default. A source_name without a source_url is kept
        // as it was written.
        if (p.source_name.empty()) p.source_name = "Project page";
    }
    p.resolver = opt_string(doc, key("", "resolver"));
    p.save_compatibility = opt_string(doc, key("", "save_compatibility"));
    // When the key is absent the channel keeps the initial value of ModPackage. read_features
    // later copies the result into each feature as its starting channel.
    if (has(doc, key("", "channel")) && !mod_channel_from_name(opt_string(doc, key("", "channel")), &p.channel))
        refuse("channel must be stable, experimental or developer");
    // Paths of payloads named in the manifest are built on this folder by package_path, and
    // check_contained uses it as the boundary, so it has to be set before overlays and derived
    // discs are read.
    p.directory = manifest.parent_path();
    // From here on the stored version is known to be 1 to 14, which the version gates in the later
    // readers rely on.
    if (format < 1 || format > 14) refuse("unsupported format_version");
    if (!valid_id(p.id)) refuse("invalid package id");
    if (!parse_semver(p.version).valid) refuse("invalid semantic version");
    if (p.name.empty()) refuse("package name is empty");
    // rfind with position 0 can match only at the start of the string, so this is a prefix test.
    if (p.resolver != "declarative" && p.resolver.rfind("builtin:", 0) != 0)
        refuse("resolver must be declarative or builtin:<id>");
    if (p.save_compatibility != "shared" && p.save_compatibility != "isolated")
        refuse("save_compatibility must be shared or isolated");
    p.prepare = len_string(doc, key("", "prepare"));
    // The version is compared only when a provider is named, so older manifests without this key
    // pass. read_resources later depends on this field, because input-only resources need a
    // preparer.
    if (!p.prepare.empty() && (r.version() < key("", "prepare").since || !valid_id(p.prepare)))
        refuse("media preparation requires format_version 9 and a valid provider id");
}

void read_targets(Reading& r, const Value& doc) {
    for (const Value* e : tables(doc, key("", "target"))) {
        // The braces fill ModTarget by position, so its members have to stay in the order game_id,
        // exe_sha256, disc_sha256. The hashes are optional and not checked at this point;
        // read_overlays insists on a valid disc hash once the package has overlays.
        ModTarget t{req_string(*e, key("target", "game_id")), opt_string(*e, key("target", "exe_sha256")),
                    opt_string(*e, key("target", "disc_sha256"))};
        if (t.game_id.empty()) refuse("target game_id is empty");
        r.p.target.push_back(std::move(t));
    }
    // Both an absent key and an empty array end up here, because tables() returns an empty list
    // for each.
    if (r.p.target.empty()) refuse("package has no [[target]] entries");
    for (const Value* e : tables(doc, key("", "dependency"))) {
        ModRequirement d{req_string(*e, key("dependency", "id")), opt_string(*e, key("dependency", "version"))};
        if (!valid_id(d.id)) refuse("invalid dependency id");
        r.p.dependency.push_back(std::move(d));
    }
    r.p.conflicts = strings(doc, key("", "conflicts"));
    for (const std::string& id : r.p.conflicts)
        if (!valid_id(id)) refuse("invalid conflict id");
}

// Fills the feature list that the later readers check their owners against. A manifest without a
// feature key gets one stand-alone feature made from the header, so the rest of the code can
// assume that at least one feature exists.
void read_features(Reading& r, const Value& doc) {
    ModPackage& p = r.p;
    if (!r.feature_style) {
        ModFeature f;
        f.id = "legacy";
        f.name = p.name;
        f.author = p.author;
        f.description = p.description;
        f.channel = p.channel;
        // Marks the generated feature, so that it can be told apart from one that a manifest
        // declares under the same id.
        f.legacy = true;
        p.feature.push_back(std::move(f));
        return;
    }
    std::set<std::string> seen;
    for (const Value* e : tables(doc, key("", "feature"))) {
        ModFeature f;
        f.id = req_string(*e, key("feature", "id"));
        f.name = req_string(*e, key("feature", "name"));
        f.author = opt_string(*e, key("feature", "author"));
        f.description = opt_string(*e, key("feature", "description"));
        f.group = opt_string(*e, key("feature", "group"));
        f.default_enabled = len_bool(*e, key("feature", "default_enabled"));
        f.hidden = len_bool(*e, key("feature", "hidden"));
        f.quick = len_bool(*e, key("feature", "quick"));
        // Presence is tested apart from the value, so an older manifest is refused for using the
        // key at all, even with "off". No text besides "off" is accepted; leaving the key out is
        // how a feature makes no request.
        if (constexpr const ManifestKey& vsync = key("feature", "vsync"); has(*e, vsync)) {
            if (r.version() < vsync.since) refuse("feature vsync requires format_version 11");
            if (opt_string(*e, vsync) != "off") refuse("feature vsync must be \"off\"");
            f.vsync_off = true;
        }
        if (constexpr const ManifestKey& status = key("feature", "status_file"); has(*e, status)) {
            if (r.version() < status.since) refuse("feature status_file requires format_version 14");
            f.status_file = opt_string(*e, status);
            // An empty result from relative_status_file means the path was rejected, and an
            // explicitly empty status_file is expected to fail the same way as one that leaves the
            // folder.
            if (relative_status_file(f.status_file).empty())
                refuse("feature status_file must be a relative path inside the game folder");
        }
        // The package's channel is the starting value and a channel on the feature replaces it. In
        // a package marked experimental, a feature with channel = "stable" ends up stable and its
        // silent neighbours stay experimental.
        f.channel = p.channel;
        if (constexpr const ManifestKey& channel = key("feature", "channel"); has(*e, channel)) {
            if (r.version() < channel.since) refuse("per-feature channel requires format_version 6");
            if (!mod_channel_from_name(opt_string(*e, channel), &f.channel))
                refuse("channel must be stable, experimental or developer");
        }
        // The id is inserted only if it is valid, and insert() fails on a repeat, so one condition
        // covers both rules.
        if (!valid_id(f.id) || !seen.insert(f.id).second) refuse("invalid or duplicate feature id");
        if (f.name.empty()) refuse("feature name is empty");
        p.feature.push_back(std::move(f));
    }
    // Reached with feature = [], where the key exists, and so feature_style is set, but no entry
    // follows.
    if (p.feature.empty()) refuse("package has no [[feature]] entries");
}

// Reads the keys that depend on the option's type and leaves default_value as text whichever type
// it is. The default has to be a value the option itself would accept, because an untouched option
// starts from it and read_constraints tests it too.
void read_option_value(Reading& r, const Value& e, ModOption& o, const std::string& type) {
    if (type == "boolean") {
        o.type = ModOptionType::boolean;
        o.default_value = len_string(e, key("option", "default"), "false");
        if (o.default_value != "true" && o.default_value != "false") refuse("boolean default must be true or false");
    } else if (type == "choice") {
        o.type = ModOptionType::choice;
        o.default_value = req_string(e, key("option", "default"));
        // tables() would treat a missing list as empty and the failure would then be blamed on the
        // default. Asking for the key first gives the message that names the real cause.
        required(e, key("option", "choice"));
        for (const Value* c : tables(e, key("option", "choice")))
            o.choice.push_back(
                {req_string(*c, key("option.choice", "value")), req_string(*c, key("option.choice", "label"))});
        // The choices have to be stored before this call, since the default is checked against
        // them. An empty choice list therefore fails here.
        if (!valid_option_value(o, o.default_value)) refuse("choice default is not declared");
    } else if (type == "decimal") {
        o.type = ModOptionType::decimal;
        o.min = req_int(e, key("option", "min"));
        o.max = req_int(e, key("option", "max"));
        o.default_value = req_string(e, key("option", "default"));
        if (o.min > o.max || !valid_option_value(o, o.default_value)) refuse("invalid decimal bounds/default");
    } else if (type == "binding") {
        o.type = ModOptionType::binding;
        o.default_value = req_string(e, key("option", "default"));
        if (!valid_option_value(o, o.default_value)) refuse("invalid input binding default");
    } else if (type == "integer") {
        o.type = ModOptionType::integer;
        o.min = req_int(e, key("option", "min"));
        o.max = req_int(e, key("option", "max"));
        o.step = len_int(e, key("option", "step"));
        const int64_t d = req_int(e, key("option", "default"));
        // The default has to lie a whole number of steps above min. With min -10 and step 4, a
        // default of 2 is 12 above min and passes, while 3 is 13 above and is refused. The step
        // test comes first to keep zero out of the modulo, and the subtraction is unsigned because
        // the distance between two int64 values can exceed what int64 holds.
        const bool on_step = o.step > 0 && d >= o.min && (uint64_t(d) - uint64_t(o.min)) % uint64_t(o.step) == 0;
        if (!(o.min <= o.max && d <= o.max && on_step)) refuse("invalid integer bounds/default");
        o.default_value = std::to_string(d);
    } else {
        refuse("unknown option type");
    }
    (void)r;
}

void read_options(Reading& r, const Value& doc) {
    ModPackage& p = r.p;
    // Option ids are unique within a feature, not across the package, so the feature is part of
    // the key.
    std::set<std::pair<std::string, std::string>> seen;
    for (const Value* e : tables(doc, key("", "option"))) {
        ModOption o;
        o.feature = r.feature_of(*e, key("option", "feature"));
        o.id = req_string(*e, key("option", "id"));
        o.label = req_string(*e, key("option", "label"));
        o.description = opt_string(*e, key("option", "description"));
        o.group = opt_string(*e, key("option", "group"));
        o.disabled_by = opt_string(*e, key("option", "disabled_by"));
        const std::string type = req_string(*e, key("option", "type"));
        o.slider = len_bool(*e, key("option", "slider"));
        o.allow_wheel = len_bool(*e, key("option", "allow_wheel"));
        o.display_divisor = len_int(*e, key("option", "display_divisor"));
        // The branches below settle the version gates first and set this flag where the slider's
        // type still needs checking. An old manifest with a slider on the wrong type is thus told
        // about its version and not about the type.
        bool slider_checks = false;
        if (has(*e, key("option", "display_divisor"))) {
            if (r.version() < key("option", "display_divisor").since || type != "integer" || !o.slider)
                refuse("display_divisor requires a format-13 integer slider");
            bool power = false;
            // Tries 1, 10, 100 and so on up to 1000000. A divisor of 100 matches on the third
            // pass, while 50 matches none and is refused.
            for (int64_t v = 1; v <= 1000000; v *= 10) power = power || o.display_divisor == v;
            if (!power) refuse("display_divisor must be a power of ten from 1 to 1000000");
            slider_checks = true;
        } else if (o.slider) {
            if (r.version() < 12) refuse("binding/slider options require format_version 12");
            slider_checks = true;
        } else if (type == "binding") {
            if (r.version() < 12) refuse("binding/slider options require format_version 12");
        } else if (o.allow_wheel) {
            if (r.version() < 12) refuse("binding/slider options require format_version 12");
            refuse("allow_wheel requires a binding option");
        }
        if (slider_checks) {
            if (type != "integer") refuse("slider requires an integer option");
            // The type is already known to be integer here, so a slider that also sets allow_wheel
            // is refused. The wheel is accepted only on a binding without a slider.
            if (o.allow_wheel && type != "binding") refuse("allow_wheel requires a binding option");
        }
        // The feature is checked before the id goes into `seen`, and the type-specific values are
        // read last, so a wrong owner is reported ahead of a bad default.
        if (!find_feature(p, o.feature)) refuse("option references unknown feature");
        if (!valid_id(o.id) || !seen.insert({o.feature, o.id}).second) refuse("invalid or duplicate option id");
        read_option_value(r, *e, o, type);
        p.option.push_back(std::move(o));
    }
    // A second pass over the finished list lets disabled_by name an option that appears later in
    // the manifest. A lookup while reading would find only the earlier ones.
    for (const ModOption& o : p.option) {
        if (o.disabled_by.empty()) continue;
        if (o.disabled_by == o.id) refuse("option disabled_by references itself");
        const ModOption* by = find_option(p, o.feature, o.disabled_by);
        if (!by || by->type != ModOptionType::boolean)
            refuse("option disabled_by must name a boolean option in the same feature");
    }
}

// Formats for plain local content, the ones a resource default may use. "directory" and "folder"
// are both accepted and the text is stored as written, so code comparing the format has to handle
// both.
bool file_format(const std::string& f) { return f == "file" || f == "directory" || f == "folder"; }
// Formats that bring in the verified-media rules: naming one makes size and sha256 mandatory even
// if neither key was written.
bool media_format(const std::string& f) { return f == "n64-rom" || f == "psx-disc" || f == "psx-mode2"; }

// Reads the files or folders that a feature works with. It needs the features and options for its
// checks and the header's `prepare` for input-only entries, and read_overlays later looks up its
// results.
void read_resources(Reading& r, const Value& doc) {
    ModPackage& p = r.p;
    if (!has(doc, key("", "resource"))) return;
    if (r.version() < key("", "resource").since) refuse("resources require format_version 5");
    std::set<std::pair<std::string, std::string>> seen;
    for (const Value* e : tables(doc, key("", "resource"))) {
        ModResource res;
        res.feature = r.feature_of(*e, key("resource", "feature"));
        res.id = req_string(*e, key("resource", "id"));
        res.label = req_string(*e, key("resource", "label"));
        res.description = len_string(*e, key("resource", "description"));
        res.file_patterns = len_string(*e, key("resource", "file_patterns"));
        res.file_description = len_string(*e, key("resource", "file_description"));
        res.texture_game_id = len_string(*e, key("resource", "texture_game_id"));
        res.format = len_string(*e, key("resource", "format"));
        res.required = len_bool(*e, key("resource", "required"));
        // Done before the version test below, so the gate sees conditions from either form: an
        // entry counts as conditional once the merged map is non-empty.
        read_conditions(*e, p, res.feature, &res.when, "resource");
        if (!res.when.empty() && r.version() < 10) refuse("conditional resources require format_version 10");
        // Any one of the three signs turns the entry into verified media, and then size and sha256
        // are both required. A lone size without a hash is thus refused, as is a "psx-disc"
        // resource with neither.
        if (has(*e, key("resource", "size")) || has(*e, key("resource", "sha256")) || media_format(res.format)) {
            if (r.version() < key("resource", "size").since) refuse("verified media requires format_version 8");
            const int64_t size = req_int(*e, key("resource", "size"));
            res.sha256 = req_string(*e, key("resource", "sha256"));
            // Only psx-mode2 gets the larger limit; for the other accepted formats the largest
            // size is 536870912 bytes, which is 512 MiB. The range test runs on the signed value,
            // so a negative size cannot become a huge unsigned one.
            const int64_t largest = res.format == "psx-mode2" ? 1051200000 : 536870912;
            if (size < 1 || size > largest || !valid_sha256_text(res.sha256) ||
                !(res.format == "file" || media_format(res.format)))
                refuse("invalid verified media identity or format");
            res.size = uint64_t(size);
        }
        res.shared_source = len_string(*e, key("resource", "shared_source"));
        res.input_only = len_bool(*e, key("resource", "input_only"));
        res.hidden = len_bool(*e, key("resource", "hidden"));
        res.default_value = len_string(*e, key("resource", "default"));
        const bool old = r.version() < 9;
        // The branches sort an entry into one kind: with a packaged default, input-only, hidden,
        // or merely carrying a shared_source. A default excludes input_only and shared_source, and
        // shared_source is accepted on nothing but an input-only resource.
        if (!res.default_value.empty()) {
            if (!safe_archive_name(res.default_value) || res.input_only || !res.shared_source.empty() ||
                !file_format(res.format))
                refuse("resource default must be a safe package-relative file or folder");
            if (res.hidden && old) refuse("source bindings require format_version 9");
        } else if (res.input_only) {
            if (old) refuse("source bindings require format_version 9");
            if (!res.shared_source.empty() && !valid_id(res.shared_source))
                refuse("shared_source requires an input resource and valid id");
            if (p.prepare.empty()) refuse("source inputs require a trusted preparer");
        } else if (res.hidden) {
            if (old) refuse("source bindings require format_version 9");
            if (!res.shared_source.empty()) refuse("shared_source requires an input resource and valid id");
        } else if (!res.shared_source.empty()) {
            refuse(old ? "source bindings require format_version 9"
                       : "shared_source requires an input resource and valid id");
        }
        if (!find_feature(p, res.feature)) refuse("resource references unknown feature");
        // The feature is part of the key, so two features may each have a resource with the same
        // id.
        if (!valid_id(res.id) || !seen.insert({res.feature, res.id}).second) refuse("invalid or duplicate resource id");
        if (res.label.empty()) refuse("resource label is empty");
        if (!file_format(res.format) && !media_format(res.format)) refuse("unsupported resource format");
        // It reaches the texture-pack validator as a folder name.
        if (!res.texture_game_id.empty() && !plain_name(res.texture_game_id))
            refuse("resource texture_game_id must be one plain name");
        p.resource.push_back(std::move(res));
    }
}

// Reads the rules that tie options or features of one package together. Both kinds refer to
// features and options by id, so those lists must be complete by now.
void read_constraints(Reading& r, const Value& doc) {
    ModPackage& p = r.p;
    if (!has(doc, key("", "constraint"))) return;
    if (r.version() < key("", "constraint").since) refuse("constraints require format_version 3");
    for (const Value* e : tables(doc, key("", "constraint"))) {
        ModConstraint c;
        c.feature = req_string(*e, key("constraint", "feature"));
        const std::string kind = req_string(*e, key("constraint", "kind"));
        if (!find_feature(p, c.feature)) refuse("constraint references unknown feature");
        if (kind == "ordered_integer") {
            c.kind = ModConstraintKind::ordered_integer;
            const std::string direction = req_string(*e, key("constraint", "direction"));
            c.options = strings(*e, key("constraint", "options"));
            // "nondecreasing" stores nothing and leaves the direction ModConstraint starts with,
            // so changing that initial value would change the meaning of manifests using this
            // word.
            if (direction == "nonincreasing") c.direction = ModOrderDirection::nonincreasing;
            else if (direction != "nondecreasing")
                refuse("ordered_integer direction must be nondecreasing or nonincreasing");
            if (c.options.size() < 2) refuse("ordered_integer requires at least two options");
            // A repeated option would be compared with itself, which says nothing about order, so
            // it is refused as a mistake in the manifest.
            std::set<std::string> listed;
            for (const std::string& id : c.options) {
                if (!r.integer_option(c.feature, id))
                    refuse("ordered_integer must reference same-feature integer options");
                if (!listed.insert(id).second) refuse("ordered_integer contains a duplicate option");
            }
            std::string why;
            // Hands the option defaults to constraint_satisfied in place of a user's selection, so
            // a package whose untouched settings break its own rule is refused at load. With
            // nondecreasing over two options, defaults 3 and 5 pass, while 5 and 3 do not.
            const auto defaults = [&](const std::string& id) {
                const ModOption* o = find_option(p, c.feature, id);
                return o ? o->default_value : std::string();
            };
            if (!constraint_satisfied(p, c, defaults, &why)) refuse("constraint defaults are invalid: " + why);
        } else {
            if (kind != "requires_feature") refuse("unknown constraint kind");
            if (r.version() < key("constraint", "requires_feature").since)
                refuse("requires_feature constraints require format_version 4");
            c.kind = ModConstraintKind::requires_feature;
            c.requires_feature = req_string(*e, key("constraint", "requires_feature"));
            if (!find_feature(p, c.requires_feature)) refuse("requires_feature references unknown feature");
            c.requires_option = len_string(*e, key("constraint", "requires_option"));
            c.requires_value = len_string(*e, key("constraint", "requires_value"));
            // A required feature may be tied to one option value, but a half-given pair is
            // refused, as with the when_option pair in read_conditions. With neither key, the
            // constraint asks only for the feature.
            if (c.requires_option.empty() != c.requires_value.empty())
                refuse("requires_feature option constraint requires both requires_option and requires_value");
            if (!c.requires_option.empty()) {
                const ModOption* o = find_option(p, c.requires_feature, c.requires_option);
                if (!o) refuse("requires_feature references unknown option");
                if (!valid_option_value(*o, c.requires_value))
                    refuse("requires_feature references invalid option value");
            }
        }
        p.constraint.push_back(std::move(c));
    }
}

// Reads needs on features of other packages. Those packages are not at hand here, so their ids are
// checked for form only; a need inside the same package is refused and pointed to the constraint
// form, which can be checked completely.
void read_requirements(Reading& r, const Value& doc) {
    ModPackage& p = r.p;
    if (!has(doc, key("", "requirement"))) return;
    if (!r.feature_style) refuse("requirements require explicit [[feature]] ownership");
    if (r.version() < key("", "requirement").since) refuse("requirements require format_version 7");
    for (const Value* e : tables(doc, key("", "requirement"))) {
        only_keys(*e, {"requirement", "conditions"}, "requirement has unknown field: ");
        ModFeatureRequirement q;
        q.feature = req_string(*e, key("requirement", "feature"));
        if (!find_feature(p, q.feature)) refuse("requirement references unknown feature");
        q.package = req_string(*e, key("requirement", "package"));
        q.requires_feature = req_string(*e, key("requirement", "requires_feature"));
        q.version = len_string(*e, key("requirement", "version"));
        if (!valid_id(q.package) || !valid_id(q.requires_feature)) refuse("requirement references an invalid id");
        if (q.package == p.id)
            refuse("requirement names its own package; use a requires_feature [[constraint]] instead");
        // Leaving the key out takes the default from the key table; an explicitly empty version
        // would state no range and is refused.
        if (q.version.empty()) refuse("requirement version is empty");
        read_conditions(*e, p, q.feature, &q.when, "requirement");
        p.requirement.push_back(std::move(q));
    }
}

// Fills a patch whose new bytes are computed from an integer option. The caller has already stored
// the patch's feature, target, offset and expected bytes, and the checks here depend on all four.
void read_replace_from(Reading& r, const Value& e, ModPatch& patch) {
    if (r.version() < key("patch", "replace_from").since) refuse("replace_from requires format_version 2");
    const Value& t = req_table(e, key("patch", "replace_from"));
    only_keys(t, {"patch.replace_from"}, "replace_from has unknown field: ");
    patch.replace_from_option = req_string(t, key("patch.replace_from", "option"));
    const std::string encoding = req_string(t, key("patch.replace_from", "encoding"));
    const int64_t offset = len_int(t, key("patch.replace_from", "offset"));
    // Tested while still signed: after the cast to unsigned, -1 would become the largest offset
    // instead of a negative one.
    if (offset < 0) refuse("replace_from offset must not be negative");
    patch.replace_from_offset = uint64_t(offset);
    patch.replace_from_addend = len_int(t, key("patch.replace_from", "addend"));
    patch.omit_when_default = len_bool(t, key("patch.replace_from", "omit_when_default"));
    const ModEncodingInfo* enc = mod_encoding_named(encoding);
    if (!enc) refuse("replace_from encoding is unsupported");
    patch.replace_from_encoding = enc->encoding;
    const bool mips = enc->encoding == ModValueEncoding::mips_lui_ori_u32;
    if ((mips || patch.omit_when_default) && r.version() < 3)
        refuse("typed MIPS encodings and omit_when_default require format_version 3");
    const ModOption* o = r.integer_option(patch.feature, patch.replace_from_option);
    if (!o) refuse("replace_from must reference a same-feature integer option");
    // The value has to fit inside the guarded bytes. With 8 expected bytes and a width of 4,
    // offsets 0 to 4 pass and 5 is refused. The sum cannot wrap, because the offset came from a
    // non-negative int64 and the width is small.
    if (patch.replace_from_offset + enc->width > patch.expected.size())
        refuse("replace_from value exceeds expected byte range");
    // The whole option range is tested now, so no later choice of the user can give a value that
    // the encoding cannot hold.
    if (!option_range_fits_encoding(*o, enc->encoding, patch.replace_from_addend))
        refuse("replace_from option range/addend does not fit encoding");
    if (mips) {
        // MIPS instructions are 4 bytes each, so a LUI/ORI pair takes 8 bytes at an address
        // divisible by 4. LUI sets the upper half of a register and ORI the lower, so both have to
        // be rewritten together. The size test must stay ahead of linked_lui_ori_pair, which gets
        // a bare pointer without a length.
        if (patch.target != ModPatchTarget::main_exe || patch.expected.size() != 8 || patch.offset % 4 ||
            patch.replace_from_addend || patch.replace_from_offset)
            refuse(
                "typed MIPS LUI/ORI encoding requires one aligned complete main_exe instruction pair at offset "
                "zero without an addend");
        if (!linked_lui_ori_pair(patch.expected.data()))
            refuse("typed MIPS encoding guard is not a linked LUI/ORI register pair");
    }
}

// Fills a patch that changes several separate pieces of one guarded range. Each field is either
// literal bytes or an encoded option value, and its offset counts from the start of the expected
// bytes, not from the start of the target.
void read_fields(Reading& r, const Value& e, ModPatch& patch) {
    if (r.version() < key("patch", "fields").since) refuse("sparse patch fields require format_version 4");
    const std::vector<const Value*> fields = tables(e, key("patch", "fields"));
    if (fields.empty()) refuse("sparse patch fields must not be empty");
    // Start and length of the fields accepted so far, used to compare each new field with the
    // earlier ones.
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    for (const Value* f : fields) {
        only_keys(*f, {"patch.fields"}, "sparse patch field has unknown field: ");
        const int64_t offset = len_int(*f, key("patch.fields", "offset"));
        if (offset < 0) refuse("sparse patch field offset must not be negative");
        // The four presence flags are sorted out before any value is read. With an option,
        // encoding is needed, replace is forbidden and addend is free. Without one, an encoding is
        // refused, and so is having both or neither of replace and addend; an addend alone passes
        // here and then fails on the missing replace.
        const bool option = has(*f, key("patch.fields", "option")), encoding = has(*f, key("patch.fields", "encoding")),
                   replace = has(*f, key("patch.fields", "replace")), addend = has(*f, key("patch.fields", "addend"));
        constexpr const char* kOne = "sparse patch field requires exactly one of literal replace or option encoding";
        constexpr const char* kDynamic = "sparse dynamic field requires option and encoding";
        if (option) {
            if (replace) refuse(kOne);
            if (!encoding) refuse(kDynamic);
        } else if (encoding) {
            refuse(replace ? kOne : kDynamic);
        } else if (replace == addend) {
            refuse(kOne);
        }
        ModPatchField field;
        field.offset = uint64_t(offset);
        uint64_t length = 0;
        if (!option) {
            if (!parse_hex_bytes(req_string(*f, key("patch.fields", "replace")), &field.replace) ||
                field.replace.empty())
                refuse("sparse patch literal field must be non-empty hex");
            length = field.replace.size();
        } else {
            field.option = req_string(*f, key("patch.fields", "option"));
            const ModEncodingInfo* enc = mod_encoding_named(req_string(*f, key("patch.fields", "encoding")));
            if (!enc) refuse("sparse dynamic field encoding is unsupported");
            field.encoding = enc->encoding;
            field.addend = len_int(*f, key("patch.fields", "addend"));
            const ModOption* o = r.integer_option(patch.feature, field.option);
            if (!o) refuse("sparse dynamic field must reference a same-feature integer option");
            if (!option_range_fits_encoding(*o, enc->encoding, field.addend))
                refuse("sparse dynamic field option range/addend does not fit encoding");
            // The order of these tests matters: the offset must be known to lie within the guard
            // before the subtraction, and at least 8 bytes must remain before the pair is read
            // through the pointer. With 16 guarded bytes, offset 8 leaves 8 and is read, while
            // offset 12 leaves 4 and is refused.
            if (enc->encoding == ModValueEncoding::mips_lui_ori_u32 &&
                (patch.target != ModPatchTarget::main_exe || field.addend || (patch.offset + field.offset) % 4 ||
                 field.offset > patch.expected.size() || patch.expected.size() - field.offset < 8 ||
                 !linked_lui_ori_pair(patch.expected.data() + field.offset)))
                refuse("sparse typed MIPS field requires an aligned linked main_exe LUI/ORI guard without an addend");
            length = enc->width;
        }
        // Written as a subtraction after the offset test, so a very large offset cannot wrap a sum
        // back into range.
        if (field.offset > patch.expected.size() || length > patch.expected.size() - field.offset)
            refuse("sparse patch field exceeds expected guard");
        // Spans are half-open, so fields may touch. After a field at 0 with length 4, one at 4 is
        // accepted, while one at 3 satisfies both comparisons and is refused. Without overlaps the
        // result does not depend on the order in which fields are written.
        for (const auto& [at, len] : spans)
            if (field.offset < at + len && at < field.offset + length) refuse("sparse patch fields overlap");
        spans.emplace_back(field.offset, length);
        patch.fields.push_back(std::move(field));
    }
}

// Adds an optional comparison with an integer option, on top of the exact-value conditions from
// read_conditions. It returns without touching the patch when the key is absent, so
// has_when_integer keeps its initial value.
void read_when_integer(Reading& r, const Value& e, ModPatch& patch) {
    if (!has(e, key("patch", "when_integer"))) return;
    if (r.version() < key("patch", "when_integer").since) refuse("when_integer requires format_version 4");
    const Value& t = req_table(e, key("patch", "when_integer"));
    only_keys(t, {"patch.when_integer"}, "when_integer has unknown field: ");
    patch.when_integer_option = req_string(t, key("patch.when_integer", "option"));
    const std::string op = req_string(t, key("patch.when_integer", "op"));
    // The position in this list is cast directly to ModIntegerPredicateOp, so the order here and
    // in the enum have to match. The test for eq and ne below also relies on their being 0 and 1.
    static const char* const kOps[] = {"eq", "ne", "lt", "le", "gt", "ge"};
    int found = -1;
    for (int i = 0; i < 6; ++i)
        if (op == kOps[i]) found = i;
    if (found < 0) refuse("when_integer op must be eq, ne, lt, le, gt, or ge");
    patch.when_integer_op = ModIntegerPredicateOp(found);
    patch.when_integer_value = req_int(t, key("patch.when_integer", "value"));
    const ModOption* o = r.integer_option(patch.feature, patch.when_integer_option);
    if (!o) refuse("when_integer must reference a same-feature integer option");
    const int64_t v = patch.when_integer_value;
    if (v < o->min || v > o->max) refuse("when_integer value is outside option bounds");
    // Equality with a value the option can never take would make eq always false and ne always
    // true. With min 0 and step 5, comparing with 10 is allowed and 7 is refused. The ordering
    // operators skip this test, since "below 7" still divides the steps usefully. The range test
    // above has ensured v >= min.
    if ((found == 0 || found == 1) && (o->step <= 0 || (uint64_t(v) - uint64_t(o->min)) % uint64_t(o->step)))
        refuse("when_integer equality value is not selectable");
    patch.has_when_integer = true;
}

void read_patches(Reading& r, const Value& doc) {
    ModPackage& p = r.p;
    // Serves as the default order, so patches that give none keep their place in the manifest: the
    // third entry gets 2. It counts entries with an explicit order too.
    int64_t index = 0;
    for (const Value* e : tables(doc, key("", "patch"))) {
        ModPatch patch;
        patch.feature = r.feature_of(*e, key("patch", "feature"));
        if (!find_feature(p, patch.feature)) refuse("patch references unknown feature");
        const std::string target = req_string(*e, key("patch", "target"));
        // main_exe leaves patch.target at its initial value, which the address checks further down
        // expect to be main_exe. An executable patch uses the key "address" and a disc patch
        // "offset", but both are stored in patch.offset.
        if (target == "main_exe") {
            const int64_t address = req_int(*e, key("patch", "address"));
            if (address < 0) refuse("patch address is negative");
            patch.offset = uint64_t(address);
        } else if (target == "disc_raw" || target == "disc" || target == "disc_user") {
            // "disc" is accepted as another name for disc_raw, so its offsets count whole raw
            // sectors.
            patch.target = target == "disc_user" ? ModPatchTarget::disc_user : ModPatchTarget::disc_raw;
            const int64_t offset = req_int(*e, key("patch", "offset"));
            if (offset < 0) refuse("patch offset is negative");
            patch.offset = uint64_t(offset);
        } else {
            refuse("patch target must be main_exe, disc_raw, or disc_user");
        }
        // The expected bytes are required for each form of patch: they set its length, and the
        // replace_from and fields readers measure against them. They have to be parsed before
        // either of those runs.
        if (!parse_hex_bytes(req_string(*e, key("patch", "expected")), &patch.expected) || patch.expected.empty())
            refuse("patch expected must be non-empty hex");
        // Counting the three keys refuses both none and several with one rule, so the branches
        // below can assume that exactly one form is present.
        if (int(has(*e, key("patch", "replace"))) + int(has(*e, key("patch", "replace_from"))) +
                int(has(*e, key("patch", "fields"))) !=
            1)
            refuse("patch requires exactly one of replace, replace_from, or fields");
        if (has(*e, key("patch", "replace"))) {
            if (!parse_hex_bytes(req_string(*e, key("patch", "replace")), &patch.replace) ||
                patch.replace.size() != patch.expected.size())
                refuse("patch expected/replace must be equal-length non-empty hex");
        } else if (has(*e, key("patch", "replace_from"))) {
            read_replace_from(r, *e, patch);
        } else {
            read_fields(r, *e, patch);
        }
        const uint64_t length = patch.expected.size();
        if (patch.target == ModPatchTarget::main_exe) {
            // The patch may end exactly at the top of the address space but not beyond it: address
            // 0xFFFFFFFC with 4 bytes passes, with 5 it does not. The sum is done in 64 bits, so
            // it cannot wrap at 32.
            if (patch.offset + length > (uint64_t(1) << 32))
                refuse("main_exe patch exceeds 32-bit guest address space");
        } else {
            // A raw CD sector has 2352 bytes and its user data here 2048, so the unit follows the
            // target. A raw patch at offset 2350 may hold 2 bytes, ending at 2352, but not 3. A
            // longer change has to be split into one patch per sector.
            const uint64_t sector = patch.target == ModPatchTarget::disc_raw ? 2352 : 2048;
            if (patch.offset % sector + length > sector) refuse("disc patch may not cross a sector boundary");
            if (patch.offset / sector >= (uint64_t(1) << 32)) refuse("disc patch LBA exceeds runtime index range");
        }
        patch.order = len_int(*e, key("patch", "order"), index);
        read_conditions(*e, p, patch.feature, &patch.when, "patch");
        read_when_integer(r, *e, patch);
        p.patch.push_back(std::move(patch));
        ++index;
    }
}

// A payload named in the package must not lead out of it through a link.
void check_contained(const ModPackage& p, const fs::path& path, const char* unsafe) {
    // symlink_status looks at the link itself, so a link whose target is missing does not count as
    // not found and still goes through the containment check. Only a path with nothing at it
    // returns early, leaving the caller to report the missing file.
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return;  // the read says it is missing
    if (canonical_contained_path(p.directory, path).empty()) refuse(unsafe);
}

fs::path package_path(const ModPackage& p, const std::string& name) {
    // Going through u8string makes the path library read the name as UTF-8. Built from a plain
    // std::string, a name with non-ASCII letters would be read in the system code page on Windows.
    return p.directory / fs::path(std::u8string(name.begin(), name.end()));
}

// Reads replacements for a range of the disc, whose bytes come either from a file in the package
// or from a slice of a verified resource. A packaged file is read and hashed during this pass; for
// a resource only the declared size and hash are consulted, so the resources must have been read
// before.
void read_overlays(Reading& r, const Value& doc) {
    ModPackage& p = r.p;
    if (!has(doc, key("", "overlay"))) return;
    if (!r.feature_style) refuse("disc overlays require explicit [[feature]] ownership");
    int64_t index = 0;
    for (const Value* e : tables(doc, key("", "overlay"))) {
        ModOverlay o;
        o.feature = req_string(*e, key("overlay", "feature"));
        if (!find_feature(p, o.feature)) refuse("overlay references unknown feature");
        const std::string target = req_string(*e, key("overlay", "target"));
        if (target == "disc_raw") o.target = ModPatchTarget::disc_raw;
        else if (target == "disc_user") o.target = ModPatchTarget::disc_user;
        else refuse("overlay target must be disc_raw or disc_user");
        const int64_t offset = req_int(*e, key("overlay", "offset"));
        if (offset < 0) refuse("overlay offset is negative");
        o.offset = uint64_t(offset);
        // Equal presence means both or neither, and either case is refused, so from_resource alone
        // then tells which key is there.
        if (has(*e, key("overlay", "file")) == has(*e, key("overlay", "resource")))
            refuse("overlay requires exactly one file or resource");
        const bool from_resource = has(*e, key("overlay", "resource"));
        if (from_resource) {
            if (r.version() < key("overlay", "resource").since) refuse("resource overlays require format_version 10");
            o.resource = req_string(*e, key("overlay", "resource"));
            const ModResource* res = find_resource(p, o.feature, o.resource);
            // The slice is measured against the declared size, so the resource must have one
            // together with a hash. Input-only resources and folders cannot supply bytes at a
            // fixed offset.
            if (!res || res->input_only || res->format != "file" || res->size == 0 || !valid_sha256_text(res->sha256))
                refuse("overlay requires a verified same-feature file resource");
            const int64_t start = len_int(*e, key("overlay", "resource_offset"));
            const int64_t size = req_int(*e, key("overlay", "size"));
            // The start is compared first, so the subtraction cannot go below zero. In a resource
            // of 4096 bytes, a slice from 4000 may hold 96 bytes and is refused at 97.
            if (start < 0 || size <= 0 || uint64_t(start) > res->size || uint64_t(size) > res->size - uint64_t(start))
                refuse("overlay resource slice is out of bounds");
            o.resource_offset = uint64_t(start);
            o.size = uint64_t(size);
        } else {
            const std::string file = req_string(*e, key("overlay", "file"));
            if (!safe_archive_name(file)) refuse("overlay file path is unsafe");
            o.file = package_path(p, file);
            // safe_archive_name judges only the text of the name; this second check follows what
            // is really on disk, where a link in a harmless-looking folder could lead elsewhere.
            check_contained(p, o.file, "overlay file path is unsafe");
        }
        o.sha256 = req_string(*e, key("overlay", "sha256"));
        o.expected_sha256 = opt_string(*e, key("overlay", "expected_sha256"));
        if (!valid_sha256_text(o.sha256) || (!o.expected_sha256.empty() && !valid_sha256_text(o.expected_sha256)))
            refuse("overlay hashes must be lowercase SHA-256");
        // A packaged overlay may leave out the hash of the bytes it replaces, but one fed from a
        // resource has to state it.
        if (from_resource && o.expected_sha256.empty()) refuse("resource overlay requires expected_sha256");
        if (!from_resource) {
            ModBytes payload;
            std::string why;
            if (!read_file(o.file, &payload, &why)) refuse(why);
            if (payload.empty()) refuse("overlay payload is empty");
            if (sha256_text(payload.data(), payload.size()) != o.sha256) refuse("overlay payload checksum failed");
            // For a packaged file the size is that of the bytes just hashed, so it is known only
            // now. The overflow test below needs it and therefore comes after both branches.
            o.size = payload.size();
        }
        if (o.offset + o.size < o.offset) refuse("overlay range overflows");
        o.order = len_int(*e, key("overlay", "order"), index);
        read_conditions(*e, p, o.feature, &o.when, "overlay");
        if (has(*e, key("overlay", "when_feature"))) {
            if (r.version() < key("overlay", "when_feature").since)
                refuse("overlay when_feature requires format_version 4");
            const Value& w = req_table(*e, key("overlay", "when_feature"));
            only_keys(w, {"overlay.when_feature"}, "overlay when_feature has unknown field: ");
            // Makes the overlay depend on whether a feature of a named package is on or off. That
            // package may be a different one, so its ids are checked for form and not looked up.
            o.when_feature_package = req_string(w, key("overlay.when_feature", "package"));
            o.when_feature_feature = req_string(w, key("overlay.when_feature", "feature"));
            o.when_feature_enabled = req_bool(w, key("overlay.when_feature", "enabled"));
            if (!valid_id(o.when_feature_package) || !valid_id(o.when_feature_feature))
                refuse("overlay when_feature references an invalid id");
            o.has_when_feature = true;
        }
        p.overlay.push_back(std::move(o));
        ++index;
    }
    // Overlays are tied to exact disc contents, so one target without a disc hash refuses the
    // whole package. The test is on the overlays actually read, so overlay = [] does not trigger
    // it.
    for (const ModTarget& t : p.target)
        if (!p.overlay.empty() && !valid_sha256_text(t.disc_sha256))
            refuse("feature disc overlays require an exact disc_sha256 on every [[target]]");
}

// Reads the plugins a feature asks for by id. The id is checked for form only, since no list of
// existing plugins is consulted here.
void read_plugins(Reading& r, const Value& doc) {
    ModPackage& p = r.p;
    if (!has(doc, key("", "plugin"))) return;
    if (!r.feature_style) refuse("plugins require explicit [[feature]] ownership");
    if (r.version() < key("", "plugin").since) refuse("plugins require format_version 5");
    int64_t index = 0;
    for (const Value* e : tables(doc, key("", "plugin"))) {
        ModPlugin plugin;
        plugin.feature = req_string(*e, key("plugin", "feature"));
        if (!find_feature(p, plugin.feature)) refuse("plugin references unknown feature");
        plugin.id = req_string(*e, key("plugin", "id"));
        if (!valid_id(plugin.id)) refuse("invalid plugin id");
        plugin.order = len_int(*e, key("plugin", "order"), index);
        // Read leniently, so a value that is not a string counts as no mode, while an unknown word
        // is refused. At most one of the four flags is set per plugin.
        const std::string mode = len_string(*e, key("plugin", "netplay"));
        if (mode == "local_view") plugin.netplay_local_view = true;
        else if (mode == "input") plugin.netplay_input = true;
        else if (mode == "host_output") plugin.netplay_host_output = true;
        else if (mode == "host_only") {
            if (r.version() < 11) refuse("plugin netplay = \"host_only\" requires format_version 11");
            plugin.netplay_host_only = true;
        } else if (!mode.empty()) {
            refuse("plugin netplay must be \"local_view\", \"input\", \"host_output\" or \"host_only\"");
        }
        read_conditions(*e, p, plugin.feature, &plugin.when, "plugin");
        p.plugin.push_back(std::move(plugin));
        ++index;
    }
}

// Reads whole-disc conversions, which exist only for manifests without explicit features. Both
// hashes are checked for form, and the patch asset must exist, but its contents are not hashed in
// this pass.
void read_derived_discs(Reading& r, const Value& doc) {
    ModPackage& p = r.p;
    if (!has(doc, key("", "derived_disc"))) return;
    if (r.feature_style)
        refuse("derived_disc is a legacy conversion artifact and may not be used by feature-style packages");
    for (const Value* e : tables(doc, key("", "derived_disc"))) {
        ModDerivedDisc d;
        d.kind = len_string(*e, key("derived_disc", "kind"));
        const std::string patch = req_string(*e, key("derived_disc", "patch"));
        d.patch_sha256 = req_string(*e, key("derived_disc", "patch_sha256"));
        const int64_t size = req_int(*e, key("derived_disc", "output_size"));
        d.output_sha256 = req_string(*e, key("derived_disc", "output_sha256"));
        if (d.kind != "vcdiff") refuse("derived_disc kind must be vcdiff");
        if (!safe_archive_name(patch)) refuse("derived_disc patch path is unsafe");
        d.patch = package_path(p, patch);
        check_contained(p, d.patch, "derived_disc patch path is unsafe");
        if (!valid_sha256_text(d.patch_sha256) || !valid_sha256_text(d.output_sha256))
            refuse("derived_disc hashes must be lowercase SHA-256");
        if (size <= 0) refuse("derived_disc output_size must be positive");
        d.output_size = uint64_t(size);
        // The owner is written out because feature-style packages were refused above, so the
        // generated feature is the only one there can be.
        read_conditions(*e, p, "legacy", &d.when, "derived_disc");
        std::error_code ec;
        // check_contained lets a path with nothing at it through, so this is where a missing patch
        // is reported. The error_code form returns false on a file system error instead of
        // throwing, which leads to the same message.
        if (!fs::is_regular_file(d.patch, ec)) refuse("derived_disc patch asset is missing: " + patch);
        p.derived_disc.push_back(std::move(d));
    }
}

// Sets host_only on features that have a host_only plugin and contribute nothing else that matters
// to other players. It looks across plugins, resources, patches, overlays and requirements, so it
// has to run after their readers.
void mark_host_only(ModPackage& p) {
    for (ModFeature& f : p.feature) {
        bool host_only = false, other = false;
        for (const ModPlugin& plugin : p.plugin) {
            if (plugin.feature != f.id) continue;
            (plugin.netplay_host_only ? host_only : other) = true;
        }
        if (!host_only) continue;
        // A resource of format "file" that is not input-only is the one extra contribution
        // allowed. A folder, a media image or an input for the preparer counts as something else,
        // as does a plugin of the same feature without the host_only mode.
        for (const ModResource& res : p.resource)
            other = other || (res.feature == f.id && (res.format != "file" || res.input_only));
        for (const ModPatch& e : p.patch) other = other || e.feature == f.id;
        for (const ModOverlay& e : p.overlay) other = other || e.feature == f.id;
        for (const ModFeatureRequirement& e : p.requirement) other = other || e.feature == f.id;
        if (other)
            refuse(
                "feature " + f.id +
                ": a netplay = \"host_only\" plugin's feature may contribute only host_only plugins and local files");
        f.host_only = true;
    }
}

// The text as TOML, or a refusal. The size, the UTF-8 and the nesting are
// looked at before the library sees the text: its parser recurses per
// level and reads past its buffer on some malformed bytes.
Value parse_manifest(const fs::path& file) {
    std::string bytes, why;
    if (!host_read_bounded(file, kManifestToml, &bytes, &why)) {
        // errno is saved at once, because building the message strings may call functions that
        // change it.
        const int e = errno;
        if (e == EFBIG) refuse("manifest is larger than 1 MiB: " + why);
        refuse("cannot open the file: " + (why.empty() ? std::string(std::strerror(e)) : why));
    }
    if (!psx_utf8_valid(bytes.data(), bytes.size())) refuse("the file is not valid UTF-8");
    // Has to come before toml::parse: the scan stops deep nesting here, with a line number, where
    // the recursive parser could exhaust the stack, and that cannot be caught as an exception.
    if (const PsxTomlProblem problem = psx_toml_precheck(bytes))
        refuse(problem.kind == PsxTomlProblem::Nesting
                   ? "arrays and inline tables nest too deep (line " + std::to_string(problem.line) + ")"
                   : "TOML syntax error: " + problem.where());
    std::istringstream text(bytes);
    try {
        // The path serves only as the source name in the library's messages; the text itself comes
        // from the stream, so the file is not read a second time.
        return toml::parse<toml::discard_comments, std::map, std::vector>(text, psx_path::utf8(file));
    } catch (const toml::exception& e) {
        // The library's text spans lines; its first line says what, and the
        // line number where.
        std::string what = e.what();
        what = what.substr(0, what.find('\n'));
        // Drops the library's own 8-character prefix, so the message does not carry two markers in
        // a row after "TOML syntax error: ".
        if (what.rfind("[error] ", 0) == 0) what.erase(0, 8);
        const auto line = e.location().line();
        refuse("TOML syntax error: " + what + (line ? " (line " + std::to_string(line) + ")" : std::string()));
    }
}

}  // namespace

// Parses the file and runs the readers over it, returning true only if none refused. On a failure
// after parsing, `out` holds whatever had been read up to then, so callers should use it only
// after true. `out` must not be null; `error` may be.
bool ModPackageManager::read_manifest(const fs::path& manifest, ModPackage* out, std::string* error) {
    try {
        const Value doc = parse_manifest(manifest);
        if (!doc.is_table()) refuse("the manifest is not a table");
        *out = ModPackage();
        Reading r{*out};
        // Decided by the key's presence, not by its content, and needed before the first reader
        // because several sections are allowed in only one of the two styles.
        r.feature_style = has(doc, key("", "feature"));
        // The calls depend on each other: the header supplies the version for the gates, features
        // come before the options that name them, options before the conditions and constraints
        // that test them, and targets and resources before overlays. Moving one up would refuse
        // correct manifests for unknown references, and any reordering changes which of several
        // errors is reported.
        read_header(r, doc, manifest);
        read_targets(r, doc);
        read_features(r, doc);
        read_options(r, doc);
        read_resources(r, doc);
        read_constraints(r, doc);
        read_requirements(r, doc);
        read_patches(r, doc);
        read_overlays(r, doc);
        read_plugins(r, doc);
        read_derived_discs(r, doc);
        mark_host_only(*out);
        return true;
    } catch (const std::exception& e) {
        // Adds the manifest's path once here, so the messages in the readers need not name the
        // file. Catching std::exception also turns library errors, such as a failed conversion or
        // allocation, into a refusal of this one package.
        if (error) *error = psx_path::utf8(manifest) + ": " + e.what();
        return false;
    }
}

}  // namespace PSXMorvekV4
