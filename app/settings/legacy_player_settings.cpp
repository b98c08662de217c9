// One-time migration of player choices recorded as built-in enhancement
// package selections (mods/state.toml) into settings.toml.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "psx_config_toml.h"
#include "psx_config_values.h"
#include "psx_host_atomic_file.h"
#include "psx_host_paths.h"
#include "psx_mod_state.h"
#include "psx_player_settings.h"
#include "psx_user_settings.h"
#include "psx_user_settings_document.h"

namespace fs = std::filesystem;

namespace PSXMorvekV4 {
namespace {

// Carries enhancement choices recorded in the mods state over into settings.toml and marks that
// document so the copying rules do not run again. Both public functions take the settings write
// lock and call run, which loads the mods state, finds choices through Migration::lookup, adds
// them with Migration::put and publishes the result. Settings already in the document are left
// alone. A title configuration can also supply four PGXP preferences for a player who had that
// package off, and that step can run even after the marker is set. Errors are thrown and become a
// false return with a message.
[[noreturn]] void fail(const std::string& why) { throw std::runtime_error(why); }

// The pointer leads into `table`, so it must not be used after that document is changed or gone.
// Null means the key is absent; a value that is not a table throws from as_table.
const ConfigValue* find_key(const ConfigValue& table, const char* key) {
    const auto& t = table.as_table();
    auto it = t.find(key);
    return it == t.end() ? nullptr : &it->second;
}

// A whole decimal number with nothing around it.
bool whole_int(const std::string& text, long long* out) {
    const char* b = text.data();
    const char* e = b + text.size();
    auto r = std::from_chars(b, e, *out);
    // The r.ptr test refuses "12x", but 12 is already in *out by then, so the result may be used
    // only when this returns true. A number too large for long long is refused through r.ec.
    return r.ec == std::errc() && r.ptr == e && b != e;
}

// Turns a percentage into the fraction settings.toml holds: 50 gives "0.500000".
std::string percent_text(long long n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%f", double(n) / 100.0);
    return buf;
}

struct Migration {
    ConfigValue doc;
    // Held by reference: lookup returns pointers into its selections, so the manager must outlive
    // the migration and stay unchanged during it.
    ModPackageManager& manager;
    bool changed = false;
    // Set once a recorded choice has been seen, even if nothing is copied from it; run then still
    // writes the marker.
    bool found = false;
    // A std::map, so the addresses lookup hands out stay good when an entry for another package is
    // added.
    std::map<std::string, ModFeatureSelection> substitutes;

    // Returns the feature's own record, or one built from the package's record when that has no
    // features and is either enabled or carries values. A package recorded only as off, with no
    // values, gives null, which is why run then asks the state file itself.
    const ModFeatureSelection* lookup(const std::string& package, const std::string& feature) {
        auto sel = manager.selections.find(package);
        if (sel == manager.selections.end()) return nullptr;
        auto f = sel->second.features.find(feature);
        if (f != sel->second.features.end()) {
            found = true;
            return &f->second;
        }
        // State files that recorded the choice per package.
        if (!sel->second.features.empty() || !(sel->second.enabled || !sel->second.values.empty())) return nullptr;
        auto [it, fresh] = substitutes.try_emplace(package);
        // A package looked up twice, as PGXP can be from run and from copy_rules, gets the entry
        // built the first time.
        if (fresh) {
            it->second.enabled = sel->second.enabled;
            // A choice recorded per package counts as the player's own; without this copy_rules
            // would pass over it.
            it->second.explicit_choice = true;
            it->second.values = sel->second.values;
        }
        found = true;
        return &it->second;
    }

    // Adds one setting if the catalogue knows the id, accepts the text, and the document does not
    // have the key yet. Anything else is dropped silently, so callers can pass option text on
    // without checking it first.
    void put(const std::string& id, const std::string& text) {
        const PlayerSettingSpec* spec = player_setting_named(id);
        if (!spec || !player_setting_valid(*spec, text)) return;
        auto& root = doc.as_table();
        auto t = root.find(spec->table);
        // If the document has a plain value under the table's name, it is kept and the setting is
        // not added.
        if (t != root.end() && !t->second.is_table()) return;
        if (t == root.end()) t = root.emplace(spec->table, ConfigTable{}).first;
        auto& table = t->second.as_table();
        if (table.contains(spec->key)) return;  // the player's own value wins
        switch (spec->kind) {
            case PLAYER_SETTING_BOOL: table.emplace(spec->key, text == "true"); break;
            case PLAYER_SETTING_INTEGER: {
                long long n = 0;
                // The validator passed it, so a form like "2.4e2" is whole.
                if (!whole_int(text, &n)) n = (long long)std::strtod(text.c_str(), nullptr);
                // "240" and "2.4e2" both end here as the integer 240.
                table.emplace(spec->key, toml::integer(n));
                break;
            }
            case PLAYER_SETTING_NUMBER: table.emplace(spec->key, std::stod(text)); break;
            default: table.emplace(spec->key, text); break;
        }
        // Reached only when a key was really added; run uses it to decide whether the file needs
        // writing.
        changed = true;
    }
};

std::string option(const ModFeatureSelection& s, const char* name, const char* fallback) {
    auto it = s.values.find(name);
    return it == s.values.end() ? fallback : it->second;
}

void copy(Migration& m, const ModFeatureSelection& s, const char* name, const char* id) {
    m.put(id, option(s, name, "default"));
}

// Only "on" and "off" are carried over; "default" or any other text writes nothing, so the setting
// stays unnamed.
void copy_switch(Migration& m, const ModFeatureSelection& s, const char* name, const char* id) {
    const std::string v = option(s, name, "default");
    if (v == "on") m.put(id, "true");
    else if (v == "off") m.put(id, "false");
}

// Internal resolution and rewind also carry over an explicit off. The other packages are copied
// only when they are switched on.
void copy_rules(Migration& m) {
    if (const auto* s = m.lookup("psx.enhancement.internal-resolution", "internal-resolution");
        s && s->explicit_choice) {
        // Off has to be spelled out as "1x", because a settings file that names no resolution gets
        // the 4x default.
        m.put("video.internal_resolution", s->enabled ? option(*s, "resolution", "4x") : "1x");
        if (s->enabled) {
            copy(m, *s, "minimum", "video.dynamic_resolution_min");
            copy(m, *s, "supersample", "video.supersample");
            copy_switch(m, *s, "dynamic_resolution", "video.dynamic_resolution");
        } else {
            m.put("video.dynamic_resolution", "false");
            m.put("video.supersample", "1");
        }
    }
    auto on = [](const ModFeatureSelection* s) { return s && s->explicit_choice && s->enabled; };
    if (const auto* s = m.lookup("psx.enhancement.crt-filter", "crt-filter"); on(s)) {
        copy(m, *s, "screen_model", "video.crt_filter");
        copy_switch(m, *s, "scanlines", "video.scanlines");
        long long n = 0;
        // "35" is stored as 0.35. Text that is not a whole number from 1 to 100 is not copied.
        if (whole_int(option(*s, "scanline_strength", "50"), &n) && n >= 1 && n <= 100)
            m.put("video.scanline_strength", percent_text(n));
    }
    if (const auto* s = m.lookup("psx.enhancement.image-filtering", "image-filtering"); on(s)) {
        const std::string smoothing = option(*s, "smoothing", "default");
        if (smoothing == "smooth") m.put("video.antialiasing", "true");
        else if (smoothing == "sharp") m.put("video.antialiasing", "false");
        copy(m, *s, "texture_filtering", "video.texture_filtering");
        copy(m, *s, "fmv_filtering", "video.fmv_filter");
        const std::string dithering = option(*s, "dithering", "default");
        // The package's "native" is called "on" in settings.toml; the other names are the same on
        // both sides.
        m.put("video.dithering", dithering == "native" ? "on" : dithering);
    }
    if (const auto* s = m.lookup("psx.enhancement.enhanced-audio", "enhanced-audio"); on(s))
        m.put("audio.spu_hq", "true");
    if (const auto* s = m.lookup("psx.enhancement.pgxp", "pgxp"); on(s)) {
        m.put("video.geometry_correction", option(*s, "geometry", "true"));
        m.put("video.perspective_texturing", option(*s, "perspective", "true"));
        m.put("video.pgxp_cpu_mode", option(*s, "cpu_mode", "false"));
        m.put("video.pgxp_culling", option(*s, "culling", "false"));
    }
    if (const auto* s = m.lookup("psx.feature.rewind", "rewind"); s && s->explicit_choice) {
        m.put("video.rewind", s->enabled ? "true" : "false");
        if (s->enabled) {
            m.put("video.rewind_depth", option(*s, "buffer", "50"));
            m.put("video.rewind_interval", option(*s, "interval", "15"));
        }
    }
    if (const auto* s = m.lookup("psx.enhancement.post-processing", "post-processing"); on(s)) {
        copy(m, *s, "antialiasing", "video.antialiasing_mode");
        const std::string bloom = option(*s, "bloom", "default");
        if (bloom == "off") {
            m.put("video.bloom", "0");
        } else if (bloom == "on") {
            long long n = 0;
            // Bloom may go above 100 percent: "150" is stored as 1.5, and the top value 200 as 2.
            if (whole_int(option(*s, "bloom_strength", "25"), &n) && n >= 1 && n <= 200)
                m.put("video.bloom", percent_text(n));
        }
        const std::string shader = option(*s, "shader", "default");
        if (shader == "off") {
            m.put("video.post_shader", "");
        } else if (shader == "on") {
            // The option only says that a shader is wanted; which one is kept among the
            // selection's resources. Without that entry nothing is written.
            auto r = s->resources.find("shader");
            if (r != s->resources.end()) m.put("video.post_shader", r->second);
        }
    }
}

// Whether mods/state.toml itself says the PGXP package is switched off
// (format 1 files record it per package).
bool state_file_disables_pgxp(const fs::path& mods_root) {
    const ConfigValue doc = config_parse_file(mods_root / "state.toml");
    const int64_t format = toml::find<int64_t>(doc, "format_version");
    bool disabled = false;
    if (format != 1) return false;
    const ConfigValue* packages = find_key(doc, "package");
    if (!packages) return false;
    for (const ConfigValue& p : packages->as_array()) {
        if (toml::find<std::string>(p, "id") != "psx.enhancement.pgxp") continue;
        const ConfigValue* en = find_key(p, "enabled");
        // If the package is listed more than once, the last entry with a boolean decides.
        if (en && en->is_boolean()) disabled = !en->as_boolean();
    }
    return disabled;
}

void apply_pgxp_baseline(Migration& m, const fs::path& title_config) {
    const ConfigValue title = config_parse_file(title_config);
    const ConfigValue* legacy = find_key(title, "legacy_player_settings");
    if (!legacy || !legacy->is_table()) return;
    const ConfigValue* base = find_key(*legacy, "pgxp_disabled_baseline");
    if (!base) return;
    // The count together with the four lookups by name below means that a missing, extra or
    // non-boolean entry throws.
    if (!base->is_table() || base->as_table().size() != 4)
        fail("PGXP disabled baseline requires all four boolean preferences");
    static const char* const names[4] = {"geometry_correction", "perspective_texturing", "pgxp_cpu_mode",
                                         "pgxp_culling"};
    bool values[4];
    // All four are read before the first put, so a bad entry throws while the document is still
    // unchanged.
    for (int i = 0; i < 4; ++i) values[i] = toml::find<bool>(*base, names[i]);
    for (int i = 0; i < 4; ++i) m.put(std::string("video.") + names[i], values[i] ? "true" : "false");
}

// Formats the whole text first, then begins, writes and commits it. A failed write is aborted and
// does not go on to the commit. Each failure throws, so run hands no document back unless the
// commit succeeded.
void publish(const fs::path& settings_file, const ConfigValue& doc) {
    const std::string text = toml::format(doc);
    morvek_atomic_file* f = morvek_atomic_file_begin(psx_path::utf8(settings_file).c_str(), UINT64_MAX);
    if (!f || !morvek_atomic_file_write(f, text.data(), text.size())) {
        if (f) morvek_atomic_file_abort(f);
        fail("cannot write preserved player settings");
    }
    if (!morvek_atomic_file_commit(f))
        fail("cannot publish preserved player settings (Windows error " + std::to_string(errno) + ")");
}

// `doc` is settings.toml as parsed; `*published` gets the rewritten document.
bool run(const fs::path& settings_file, ConfigValue doc, const fs::path& title_config, ConfigValue* published) {
    const ConfigValue* marker = find_key(doc, "legacy_builtin_settings_migrated");
    const bool migrated = marker && marker->is_boolean() && marker->as_boolean();
    // With a title configuration the work goes on even when the marker is set, since the PGXP
    // baseline does not depend on the copying rules.
    if (migrated && title_config.empty()) return true;

    const fs::path mods_root = settings_file.parent_path() / "mods";
    ModPackageManager manager(mods_root);
    std::string why;
    // The mods start reports a broken or refused file (once), and sets it
    // aside or leaves it; the migration is tried again on a later start.
    if (!manager.load_state(&why, true)) return true;
    if (manager.selections.empty()) return true;  // tried again on a later start

    Migration m{std::move(doc), manager};
    if (!title_config.empty()) {
        const ModFeatureSelection* p = m.lookup("psx.enhancement.pgxp", "pgxp");
        // A record that was found decides by itself: it must be an explicit off. With no record,
        // the state file is read directly, because lookup also returns null for a package recorded
        // as off without features or values.
        if (p ? p->explicit_choice && !p->enabled : state_file_disables_pgxp(mods_root))
            apply_pgxp_baseline(m, title_config);
    }
    if (!migrated) {
        copy_rules(m);
        // No choice was recorded, so the marker is not written and a later start looks again.
        if (!m.changed && !m.found) return true;
    }
    // The rules ran on an earlier start and the baseline added nothing, so the file is not
    // rewritten.
    if (migrated && !m.changed) return true;
    // Also reached when choices were found but the player's own values won; marking the file keeps
    // the rules from running on every start.
    m.doc.as_table()["legacy_builtin_settings_migrated"] = true;
    publish(settings_file, m.doc);
    *published = std::move(m.doc);
    return true;
}

}  // namespace

// The lock is held from the read to the publish, so another writer using the same lock cannot
// change the file in between. `error` may be null.
bool preserve_legacy_player_settings(const fs::path& settings_file, std::string* error, const fs::path& title_config) {
    std::lock_guard lock(user_settings_write_lock());
    try {
        ConfigValue doc = ConfigTable{};
        // A missing file counts as an empty document, so the migration can create it.
        if (config_file_present(settings_file)) doc = config_parse_file(settings_file);
        ConfigValue published;
        return run(settings_file, std::move(doc), title_config, &published);
    } catch (const std::exception& e) {
        if (error) *error = config_flatten_message(e.what());
        return false;
    }
}

// For a caller that has already parsed the file. run works on a copy, so *doc is unchanged after a
// failure or when nothing was published. `doc` and `rewritten` must not be null.
bool preserve_legacy_player_settings(const fs::path& settings_file, ConfigValue* doc, std::string* error,
                                     const fs::path& title_config, bool* rewritten) {
    std::lock_guard lock(user_settings_write_lock());
    *rewritten = false;
    try {
        ConfigValue published;
        const bool ok = run(settings_file, *doc, title_config, &published);
        // run fills `published` only after the commit; if it is still uninitialised, there was
        // nothing to write.
        if (ok && !published.is_uninitialized()) {
            *doc = std::move(published);
            *rewritten = true;
        }
        return ok;
    } catch (const std::exception& e) {
        if (error) *error = config_flatten_message(e.what());
        return false;
    }
}

}  // namespace PSXMorvekV4
