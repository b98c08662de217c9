// The launcher's mod table over the runtime's manager: the catalogue, the
// player's choices and the last resolution's diagnostics copied into the
// launcher's fixed-width records, and the changes and commit of
// mod_provider_changes.cpp. Main thread only; the table takes no lock.
#include "psx_mod_launcher_provider.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "mod_provider.h"
#include "mod_ram_plan.h"
#include "mod_runtime_state.h"
#include "morvek_launcher.h"
#include "packages/mod_package_rules.h"
#include "psx_host_paths.h"
#include "psx_mod_media.h"
#include "psx_mod_netplay.h"
#include "psx_mod_runtime.h"
#include "psx_mod_services.h"
#include "psx_mod_state.h"

namespace PSXMorvekV4 {

// Gives the number of bytes that fit in a field of `width` with its terminator. The bytes 61 C3 A9
// in a field of 3 start at n = 2, which is a continuation byte, so n steps back to 1 and only "a"
// is kept instead of half a letter. A field of 4 takes all three bytes.
size_t utf8_cut(const char* text, size_t length, size_t width) {
    if (width == 0) return 0;
    // Strictly less, because one byte is needed for the terminator.
    if (length < width) return length;
    size_t n = width - 1;
    // Never end inside a sequence: back off to the byte that starts it.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

namespace {

// The field's size comes from the array type, so a pointer does not compile here. The cut is at
// most N - 1, which leaves room for the terminator at dst[n].
template <size_t N>
void put(char (&dst)[N], const std::string& text) {
    const size_t n = utf8_cut(text.data(), text.size(), N);
    std::memcpy(dst, text.data(), n);
    dst[n] = '\0';
}

ModPackageManager& mgr() { return mod_runtime_manager(); }

// The i-th package id in catalogue order, or null.
const std::string* package_id_at(int32_t index) {
    // A negative index is refused first, since counting down from it would not meet 0 in the loop.
    if (index < 0) return nullptr;
    for (const auto& [id, versions] : mgr().packages)
        if (index-- == 0) return &id;
    return nullptr;
}

// On, by the player's choice or a default, or switched on by another
// package's requirement (the implicit list built once, not per feature).
bool feature_used(const ModPackageManager& m, const ModPackage& p) {
    const ModSelection& sel = mod_selection_of(m.selections, p.id);
    for (const ModFeature& f : p.feature)
        if (is_feature_enabled(p, sel, f)) return true;
    // Reached only when no feature is on by itself, so the list of implicit features is not built
    // for packages that are plainly in use.
    for (const ModResolution::ImplicitFeature& f : m.implicit_features())
        if (f.package == p.id) return true;
    return false;
}

// A template because the package and feature records carry the same link fields. Links past the
// eighth are dropped, and the count is the number copied, not the number declared.
template <class Record>
void put_links(Record* out, const ModPackage& p) {
    int32_t n = 0;
    for (const ModAuthorLink& l : p.author_link) {
        if (n == 8) break;
        put(out->author_links[n].name, l.name);
        put(out->author_links[n].url, l.url);
        ++n;
    }
    out->author_link_count = n;
}

// The options of `feature` (all of the package's when null), manifest order.
std::vector<const ModOption*> options_of(const ModPackage& p, const std::string* feature) {
    // The pointers lead into `p`, so the caller must hold the package for as long as it uses the
    // list.
    std::vector<const ModOption*> out;
    for (const ModOption& o : p.option)
        if (!feature || o.feature == *feature) out.push_back(&o);
    return out;
}

// The saved value under the option's id, or else the manifest's default. No feature is asked for,
// unlike the feature-level lookup in option_value.
std::string package_option_value(const ModPackage& p, const ModOption& o) {
    const auto it = mgr().selections.find(p.id);
    if (it != mgr().selections.end()) {
        const auto v = it->second.values.find(o.id);
        if (v != it->second.values.end()) return v->second;
    }
    return o.default_value;
}

// The package slots and the feature slots share fill_option; this flag selects where the value
// comes from.
std::string option_value(const ModPackage& p, const ModOption& o, bool feature_level) {
    return feature_level ? mgr().feature_option_value(p.id, o.feature, o.id) : package_option_value(p, o);
}

void fill_option(const ModPackage& p, const ModOption& o, bool feature_level, MorvekLauncherCModOption* out) {
    // Clears the whole record, so unused fields and the bytes after each text are zero.
    std::memset(out, 0, sizeof *out);
    put(out->id, o.id);
    put(out->label, o.label);
    put(out->description, o.description);
    put(out->group, o.group);
    put(out->value, option_value(p, o, feature_level));
    put(out->default_value, o.default_value);
    const int32_t kind = int32_t(o.type);
    // Types outside 0 to 4 are reported as 2, so the launcher gets no kind beyond that range.
    out->kind = kind >= 0 && kind <= 4 ? kind : 2;
    out->min = o.min;
    out->max = o.max;
    out->step = o.step;
    out->choice_count = int32_t(o.choice.size());
    // The switch is looked up within the same feature and read at the same level as the option's
    // own value. If disabled_by names "simple" and that option now reads "true", this one is
    // marked disabled. A name that matches nothing leaves it enabled.
    if (!o.disabled_by.empty())
        for (const ModOption& other : p.option)
            if (other.feature == o.feature && other.id == o.disabled_by) {
                out->disabled = option_value(p, other, feature_level) == "true" ? 1 : 0;
                break;
            }
    out->slider = o.slider ? 1 : 0;
    out->allow_wheel = o.allow_wheel ? 1 : 0;
    out->display_divisor = o.display_divisor;
}

// Does not check `index`; both callers compare it with the number of choices first.
void fill_choice(const ModOption& o, int32_t index, MorvekLauncherCModChoice* out) {
    std::memset(out, 0, sizeof *out);
    put(out->value, o.choice[size_t(index)].value);
    put(out->label, o.choice[size_t(index)].label);
}

// The flat feature list: each package's selected version, manifest order.
struct ListedFeature {
    // Keeps the package alive, and with it the feature that the pointer below leads to.
    std::shared_ptr<const ModPackage> package;
    const ModFeature* feature = nullptr;
};

// In the netplay lobby a title with a loading plan lists only its loading
// feature; null otherwise.
const PSXModNetplayProfile* lobby_loading_profile() {
    const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
    return mod_runtime_netplay_lobby_view() && profile && profile->loading_plugin ? profile : nullptr;
}

// `out` is written only on success. Moving the shared pointer does not move the package, so `f`
// stays valid.
bool lobby_feature(const PSXModNetplayProfile* profile, ListedFeature* out) {
    std::shared_ptr<const ModPackage> p = mgr().selected_package(profile->loading_package);
    const ModFeature* f = p ? find_feature(*p, profile->loading_feature) : nullptr;
    if (!f) return false;
    out->feature = f;
    out->package = std::move(p);
    return true;
}

// What a frame's reads of the features list look up, built in one pass
// over the catalogue: each selected package with the list index of its
// first feature and its features' option counts, and the last resolution's
// first diagnostic naming each feature. Built on the first read after a
// change (every change and commit through the table drops it, and a package
// version found replaced on a read rebuilds it), so a frame's reads
// allocate nothing. Packages are immutable: a held pointer stays what it
// indexed.
struct IndexedPackage {
    std::shared_ptr<const ModPackage> package;
    // Running total of the features before this package: packages with 3, 0 and 2 features start
    // at 0, 3 and 3.
    int32_t start = 0;
    std::vector<int32_t> option_count;  // by feature position
};
// Only the flag is atomic. The other members are rebuilt and read on the main thread without a
// lock.
struct FeatureIndex {
    // Dropped by a commit too, which a netplay set-up may run off the main thread.
    std::atomic<bool> valid{false};
    std::vector<IndexedPackage> packages;
    int32_t total = 0;
    std::map<std::string, std::string> diagnostic;  // "package/feature" to its first diagnostic's message
};
FeatureIndex s_index;

void rebuild_index() {
    FeatureIndex& x = s_index;
    x.packages.clear();
    x.diagnostic.clear();
    x.total = 0;
    std::map<std::string, size_t> position;
    for (const auto& [id, versions] : mgr().packages) {
        std::shared_ptr<const ModPackage> p = mgr().selected_package(id);
        if (!p) continue;
        IndexedPackage e;
        e.start = x.total;
        // One zero per feature first, so a feature without options reads as 0.
        e.option_count.assign(p->feature.size(), 0);
        position.clear();
        // emplace keeps the first position if an id occurs twice.
        for (size_t i = 0; i < p->feature.size(); ++i) position.emplace(p->feature[i].id, i);
        // An option whose feature is not in the manifest's list is not counted.
        for (const ModOption& o : p->option)
            if (const auto it = position.find(o.feature); it != position.end()) ++e.option_count[it->second];
        x.total += int32_t(p->feature.size());
        e.package = std::move(p);
        x.packages.push_back(std::move(e));
    }
    for (const ModResolution::Diagnostic& d : mod_runtime_state().resolution.diagnostics) {
        // Filed under both the feature that reports it and the one it requires, so the note shows
        // on either. try_emplace leaves an earlier message in place, so the first one wins.
        x.diagnostic.try_emplace(d.package + "/" + d.feature, d.message);
        if (!d.required_package.empty())
            x.diagnostic.try_emplace(d.required_package + "/" + d.required_feature, d.message);
    }
    // Set last, once the tables are complete.
    x.valid = true;
}

// The index-th of the flat list, and its package's entry.
const IndexedPackage* listed_feature_at(int32_t index, ListedFeature* out) {
    if (index < 0) return nullptr;
    // The first pass uses the index as it stands, the second rebuilds it. Two passes are enough,
    // since a fresh index holds the versions selected now.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!s_index.valid || attempt) rebuild_index();
        const std::vector<IndexedPackage>& all = s_index.packages;
        // Finds the last package that starts at or before the index. With starts 0, 3 and 3 and
        // counts 3, 0 and 2, index 3 steps past the empty package and gives the first feature of
        // the third; index 5 leaves `at` at 2, beyond its two features, and returns null.
        auto it = std::upper_bound(all.begin(), all.end(), index,
                                   [](int32_t i, const IndexedPackage& e) { return i < e.start; });
        // The first start is 0 and the index is not negative, so this happens only when the list
        // is empty.
        if (it == all.begin()) return nullptr;
        --it;
        const size_t at = size_t(index - it->start);
        if (at >= it->package->feature.size()) return nullptr;
        // Compares the package objects themselves, so a package that was replaced under the same
        // id is noticed too and leads to a rebuild.
        if (mgr().selected_package(it->package->id) != it->package) continue;
        out->package = it->package;
        out->feature = &it->package->feature[at];
        // Points into the index, so it must not be kept across a rebuild.
        return &*it;
    }
    return nullptr;
}

// "package/feature" in a buffer kept between calls: a frame's reads of the
// list allocate nothing once it has grown.
const std::string& feature_key(const std::string& package, const std::string& feature) {
    // The next call overwrites this string. Use the reference at once, and copy it if two keys are
    // needed together.
    static std::string key;
    key.assign(package);
    key += '/';
    key += feature;
    return key;
}

// A visibility set by the player wins over the manifest's `quick` flag, in both directions.
bool quick_of(const ModPackage& p, const ModFeature& f) {
    const auto it = mgr().quick_mods.find(feature_key(p.id, f.id));
    return it != mgr().quick_mods.end() ? it->second : f.quick;
}

// True for either side of a diagnostic: the feature that reports it or the one it requires.
bool names(const ModResolution::Diagnostic& d, const std::string& package, const std::string& feature) {
    return (d.package == package && d.feature == feature) ||
           (d.required_package == package && d.required_feature == feature);
}

// --- reading slots ---

int32_t package_count(void*) { return int32_t(mgr().packages.size()); }

// Returns 0 with `out` untouched when the index is out of range or the package has no selected
// version. package_count includes such packages, so a reader must expect a 0 inside the range.
int32_t package_get(void*, int32_t index, MorvekLauncherCModPackage* out) {
    const std::string* id = package_id_at(index);
    if (!id || !out) return 0;
    const std::shared_ptr<const ModPackage> p = mgr().selected_package(*id);
    if (!p) return 0;
    std::memset(out, 0, sizeof *out);
    put(out->id, p->id);
    put(out->version, p->version);
    put(out->name, p->name);
    put(out->author, p->author);
    put_links(out, *p);
    put(out->description, p->description);
    put(out->license, p->license);
    put(out->source_name, p->source_name);
    put(out->source_url, p->source_url);
    // Counts the package's own switches and defaults only. A package that is on just because
    // another requires it shows as not enabled here, yet feature_used still blocks its removal.
    out->enabled = has_enabled_feature(*p, mod_selection_of(mgr().selections, p->id)) ? 1 : 0;
    out->option_count = int32_t(p->option.size());
    // Only installed packages can be removed, and only while unused. When use is what blocks an
    // installed one, the reason is filled in below.
    out->removable = !feature_used(mgr(), *p) && p->origin == ModPackageOrigin::installed ? 1 : 0;
    if (!out->removable && p->origin == ModPackageOrigin::installed)
        put(out->remove_blocked, mod_removal_blocker(mgr(), *p));
    if (mod_package_off_as_a_whole(mgr(), *p))
        put(out->note, p->id + " " + p->version + " " + mod_whole_package_off_text());
    return 1;
}

// A package that is not in the catalog gives 0, the same as null.
int32_t version_count(void*, const char* package) {
    if (!package) return 0;
    const auto it = mgr().packages.find(package);
    return it == mgr().packages.end() ? 0 : int32_t(it->second.size());
}

int32_t version_get(void*, const char* package, int32_t index, MorvekLauncherCModVersion* out) {
    if (!package || !out || index < 0) return 0;
    const auto it = mgr().packages.find(package);
    if (it == mgr().packages.end() || size_t(index) >= it->second.size()) return 0;
    auto v = it->second.begin();
    // The versions sit in an ordered container without direct indexing, so the iterator is stepped
    // there; the range was checked just above.
    std::advance(v, index);
    const ModPackage& p = *v->second;
    const std::shared_ptr<const ModPackage> selected = mgr().selected_package(package);
    std::memset(out, 0, sizeof *out);
    put(out->version, p.version);
    out->selected = selected && selected->version == p.version ? 1 : 0;
    // Use blocks only the selected version. With 1.0 selected and in use, an installed 1.1 of the
    // same package can still be removed.
    out->removable = (out->selected && feature_used(mgr(), p)) ? 0 : p.origin == ModPackageOrigin::installed ? 1 : 0;
    return 1;
}

int32_t option_get(void*, const char* package, int32_t index, MorvekLauncherCModOption* out) {
    if (!package || !out || index < 0) return 0;
    const std::shared_ptr<const ModPackage> p = mgr().selected_package(package);
    if (!p || size_t(index) >= p->option.size()) return 0;
    // `false` asks for package-level values; feature_option_get passes true for the same record.
    fill_option(*p, p->option[size_t(index)], false, out);
    return 1;
}

int32_t choice_get(void*, const char* package, const char* option, int32_t index, MorvekLauncherCModChoice* out) {
    if (!package || !option || !out || index < 0) return 0;
    const std::shared_ptr<const ModPackage> p = mgr().selected_package(package);
    if (!p) return 0;
    for (const ModOption& o : p->option) {
        // The first option with this id decides. If the index is past its choices, the search ends
        // with 0 and does not go on to another option.
        if (o.id != option) continue;
        if (size_t(index) >= o.choice.size()) return 0;
        fill_choice(o, index, out);
        return 1;
    }
    return 0;
}

// In the lobby view this is 1, or 0 when the loading feature is not in the catalog. Otherwise it
// is the total of the index, which must agree with what feature_get can return.
int32_t feature_count(void*) {
    if (const PSXModNetplayProfile* profile = lobby_loading_profile()) {
        ListedFeature f;
        return lobby_feature(profile, &f) ? 1 : 0;
    }
    if (!s_index.valid) rebuild_index();
    return s_index.total;
}

int32_t feature_get(void*, int32_t index, MorvekLauncherCModFeature* out) {
    ListedFeature found;
    if (!out || index < 0) return 0;
    // Stays null in the lobby view, which does not use the index; the note lookup further down
    // depends on that.
    const IndexedPackage* entry = nullptr;
    int32_t option_count = 0;
    if (const PSXModNetplayProfile* profile = lobby_loading_profile()) {
        if (index != 0 || !lobby_feature(profile, &found)) return 0;
        option_count = int32_t(options_of(*found.package, &found.feature->id).size());
    } else {
        entry = listed_feature_at(index, &found);
        if (!entry) return 0;
        // The feature's distance from the start of the vector is its position, which is also its
        // place in option_count.
        option_count = entry->option_count[size_t(found.feature - found.package->feature.data())];
    }
    const ModPackage& p = *found.package;
    const ModFeature& f = *found.feature;
    std::memset(out, 0, sizeof *out);
    put(out->id, f.id);
    put(out->package_id, p.id);
    put(out->package_version, p.version);
    put(out->package_name, p.name);
    put(out->name, f.name);
    // A feature without an author of its own shows the package's.
    put(out->author, f.author.empty() ? p.author : f.author);
    put_links(out, p);
    put(out->description, f.description);
    put(out->source_name, p.source_name);
    put(out->source_url, p.source_url);
    put(out->group, f.group);
    const bool enabled = is_feature_enabled(p, mod_selection_of(mgr().selections, p.id), f);
    out->enabled = enabled ? 1 : 0;
    out->option_count = option_count;
    out->concealed = f.hidden ? 1 : 0;
    out->channel = int32_t(f.channel);
    out->quick = quick_of(p, f) ? 1 : 0;
    out->vsync_off = f.vsync_off || mod_runtime_vsync_forced(feature_key(p.id, f.id)) ? 1 : 0;
    // One note is shown, in a fixed order: a refused guard first, then a diagnostic of the last
    // resolution, then the status text. The first two are flagged as diagnostics and return at
    // once, so the status text cannot overwrite them.
    if (const std::string guard = mod_guard_note(p.id, f.id); !guard.empty()) {
        put(out->note, guard);
        out->note_is_diagnostic = 1;
        return 1;
    }
    if (entry) {
        if (const auto d = s_index.diagnostic.find(feature_key(p.id, f.id)); d != s_index.diagnostic.end()) {
            put(out->note, d->second);
            out->note_is_diagnostic = 1;
            return 1;
        }
    } else {
        // Without an index entry the diagnostics are searched directly; the first match wins, as
        // in the index.
        for (const ModResolution::Diagnostic& d : mod_runtime_state().resolution.diagnostics)
            if (names(d, p.id, f.id)) {
                put(out->note, d.message);
                out->note_is_diagnostic = 1;
                return 1;
            }
    }
    // The status text is read only for a feature that is switched on, and leaves
    // note_is_diagnostic at 0.
    if (enabled && !f.status_file.empty())
        put(out->note, mod_feature_status_text(mgr().root.parent_path(), f.status_file));
    return 1;
}

int32_t feature_option_get(void*, const char* package, const char* feature, int32_t index,
                           MorvekLauncherCModOption* out) {
    if (!package || !feature || !out || index < 0) return 0;
    const std::shared_ptr<const ModPackage> p = mgr().selected_package(package);
    // An unknown feature is refused here, before the options are gathered.
    if (!p || !find_feature(*p, feature)) return 0;
    const std::string f = feature;
    const std::vector<const ModOption*> options = options_of(*p, &f);
    if (size_t(index) >= options.size()) return 0;
    fill_option(*p, *options[size_t(index)], true, out);
    return 1;
}

int32_t feature_choice_get(void*, const char* package, const char* feature, const char* option, int32_t index,
                           MorvekLauncherCModChoice* out) {
    if (!package || !feature || !option || !out || index < 0) return 0;
    const std::shared_ptr<const ModPackage> p = mgr().selected_package(package);
    if (!p) return 0;
    for (const ModOption& o : p->option) {
        // Both ids must match, since another feature may have an option of the same name.
        if (o.feature != feature || o.id != option) continue;
        if (size_t(index) >= o.choice.size()) return 0;
        fill_choice(o, index, out);
        return 1;
    }
    return 0;
}

int32_t diagnostic_count(void*, const char* package, const char* feature) {
    if (!package || !feature) return 0;
    int32_t n = 0;
    // Adds the bool as 0 or 1. A diagnostic that names the feature on both sides still counts
    // once.
    for (const ModResolution::Diagnostic& d : mod_runtime_state().resolution.diagnostics)
        n += names(d, package, feature);
    return n;
}

int32_t diagnostic_get(void*, const char* package, const char* feature, int32_t index,
                       MorvekLauncherCModDiagnostic* out) {
    if (!package || !feature || !out || index < 0) return 0;
    for (const ModResolution::Diagnostic& d : mod_runtime_state().resolution.diagnostics) {
        // The index goes down only on a match, because || stops at the first true part. With index
        // 1, the first match lowers it to 0 and is skipped, and the second is returned.
        if (!names(d, package, feature) || index-- != 0) continue;
        std::memset(out, 0, sizeof *out);
        out->severity = 2;
        put(out->resource, d.key);
        put(out->message, d.message);
        // The related feature is the other side: what this feature requires, or, when it is itself
        // the required one, the feature that reports the diagnostic.
        const bool own = d.package == package && d.feature == feature;
        put(out->related_package, own ? d.required_package : d.package);
        put(out->related_feature, own ? d.required_feature : d.feature);
        return 1;
    }
    return 0;
}

// The pointer belongs to last_error and is good only until that text next changes, so a caller
// that keeps it must copy it.
const char* error_text(void*) { return mod_runtime_state().last_error.c_str(); }

// --- resources ---

std::vector<const ModResource*> listed_resources(const ModPackage& p, const std::string& feature) {
    // Hidden and inactive resources are left out. The count and the get slot both go through this
    // list, so their indexes agree; a change of choice can shift them.
    std::vector<const ModResource*> out;
    for (const ModResource& r : p.resource)
        if (r.feature == feature && !r.hidden && mgr().feature_resource_active(p.id, feature, r.id)) out.push_back(&r);
    return out;
}

int32_t feature_resource_count(void*, const char* package, const char* feature) {
    if (!package || !feature) return 0;
    const std::shared_ptr<const ModPackage> p = mgr().selected_package(package);
    return p ? int32_t(listed_resources(*p, feature).size()) : 0;
}

int32_t feature_resource_get(void*, const char* package, const char* feature, int32_t index,
                             MorvekLauncherCModResource* out) {
    if (!package || !feature || !out || index < 0) return 0;
    const std::shared_ptr<const ModPackage> p = mgr().selected_package(package);
    if (!p) return 0;
    const std::vector<const ModResource*> listed = listed_resources(*p, feature);
    if (size_t(index) >= listed.size()) return 0;
    const ModResource& r = *listed[size_t(index)];
    // Converted to UTF-8 once, for the record as well as for the checks below.
    const std::string path = psx_path::utf8(mgr().feature_resource_path(package, feature, r.id));
    std::memset(out, 0, sizeof *out);
    put(out->id, r.id);
    put(out->label, r.label);
    put(out->description, r.description);
    put(out->path, path);
    put(out->file_patterns, r.file_patterns);
    put(out->file_description, r.file_description);
    put(out->format, r.format);
    out->required = r.required ? 1 : 0;
    // Texture packs are judged by their content for the named game, and the verdict supplies both
    // the flag and the text. The plain existence test below is for all other resources.
    if (!r.texture_game_id.empty()) {
        const ModTextureVerdict& v = mod_texture_status(r.texture_game_id, path);
        out->ready = v.ok ? 1 : 0;
        put(out->status, v.message);
        return 1;
    }
    struct stat st;
    const bool folder = r.format == "directory" || r.format == "folder";
    // stat follows symbolic links, so a link to a file or folder of the right kind is accepted.
    const bool exists = !path.empty() && ::stat(path.c_str(), &st) == 0;
    // The kind must fit the format: a folder chosen for a file resource is not ready, and its
    // status then reads as missing.
    out->ready = exists && (folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) ? 1 : 0;
    put(out->status, path.empty() ? "Not selected" : out->ready ? "Selected" : "Selected path is missing");
    return 1;
}

// --- changing slots ---

int32_t install(void*, const char* archive) { return archive && mod_provider_install(archive) ? 1 : 0; }

// Null arguments are refused before the lambda is built. This and the three slots below hand their
// change to mod_provider_mutate, which runs it against the manager and supplies the error string.
int32_t remove(void*, const char* package, const char* version) {
    if (!package || !version) return 0;
    return mod_provider_mutate(
        [&](ModPackageManager& m, std::string* e) { return m.remove_version(package, version, e); });
}

int32_t enable(void*, const char* package, int32_t on) {
    if (!package) return 0;
    return mod_provider_mutate(
        [&](ModPackageManager& m, std::string* e) { return m.set_enabled(package, on != 0, e); });
}

int32_t select(void*, const char* package, const char* version) {
    if (!package || !version) return 0;
    return mod_provider_mutate(
        [&](ModPackageManager& m, std::string* e) { return m.select_version(package, version, e); });
}

int32_t set_option(void*, const char* package, const char* option, const char* value) {
    if (!package || !option || !value) return 0;
    return mod_provider_mutate(
        [&](ModPackageManager& m, std::string* e) { return m.set_option(package, option, value, e); });
}

int32_t feature_enable(void*, const char* package, const char* feature, int32_t on) {
    return psx_mod_feature_enable(package, feature, on);
}

int32_t feature_set_option(void*, const char* package, const char* feature, const char* option, const char* value) {
    return psx_mod_feature_set_option(package, feature, option, value);
}

int32_t feature_resource_set_path(void*, const char* package, const char* feature, const char* resource,
                                  const char* path) {
    if (!package || !feature || !resource || !path) return 0;
    return mod_provider_resource_set_path(package, feature, resource, path) ? 1 : 0;
}

// Goes to the manager directly, not through mod_provider_mutate, and so records the error itself.
// The index can stay, because quick_of looks the flag up on each read.
int32_t feature_set_quick(void*, const char* package, const char* feature, int32_t shown) {
    if (!package || !feature) return 0;
    std::string error;
    if (!mgr().set_quick_visible(package, feature, shown != 0, &error)) {
        mod_runtime_state().last_error = error;
        return 0;
    }
    return 1;
}

int32_t commit(void*, const char* disc) {
    // Dropped before the commit so that the next read picks up its diagnostics, even if the commit
    // stops early.
    mod_provider_index_forget();
    return mod_provider_commit(disc ? disc : "") ? 1 : 0;
}
// The commit with the launcher's "Preparing game": each step and a derived
// disc's build reach `report`; its 0 (Cancel, the window closing) stops it.
int32_t commit_with_progress(void*, const char* disc,
                             int32_t (*report)(void* context, double fraction, const char* text), void* context) {
    mod_provider_index_forget();
    // Adapts the launcher's C callback: 0 means stop, anything else go on. Without a callback the
    // commit cannot be canceled here. `progress` lives only for the length of this call.
    const ModPrepareProgress progress = [report, context](float fraction, const std::string& text) {
        return !report || report(context, double(fraction), text.c_str()) != 0;
    };
    return mod_provider_commit(disc ? disc : "", &progress) ? 1 : 0;
}
int32_t commit_netplay(void*, const char* disc) {
    // Same rule as the other commits. This one may run off the main thread, which is why the flag
    // it clears is atomic.
    mod_provider_index_forget();
    return mod_provider_commit_netplay(disc ? disc : "") ? 1 : 0;
}

// Value-initialized first, so slots not assigned here are null. feature_set_quick is one of them;
// mod_runtime_launcher_provider fills it in.
MorvekLauncherCModProvider make() {
    MorvekLauncherCModProvider p{};
    p.package_count = package_count;
    p.package_get = package_get;
    p.option_get = option_get;
    p.choice_get = choice_get;
    p.version_count = version_count;
    p.version_get = version_get;
    p.install = install;
    p.remove = remove;
    p.enable = enable;
    p.select = select;
    p.set_option = set_option;
    p.commit = commit;
    p.error = error_text;
    p.feature_count = feature_count;
    p.feature_get = feature_get;
    p.feature_option_get = feature_option_get;
    p.feature_choice_get = feature_choice_get;
    p.feature_enable = feature_enable;
    p.feature_set_option = feature_set_option;
    p.diagnostic_count = diagnostic_count;
    p.diagnostic_get = diagnostic_get;
    p.commit_netplay = commit_netplay;
    p.feature_resource_count = feature_resource_count;
    p.feature_resource_get = feature_resource_get;
    p.feature_resource_set_path = feature_resource_set_path;
    p.commit_with_progress = commit_with_progress;
    return p;
}

// Built during static initialization from function addresses alone. It does not touch the manager,
// so it does not depend on the order in which other globals are set up.
MorvekLauncherCModProvider s_provider = make();

}  // namespace

// Clears only the flag. The old entries, and the packages they hold, stay until the next read
// rebuilds the index.
void mod_provider_index_forget() { s_index.valid = false; }

// Hands out the one static table, so each caller shares it and must not free it.
MorvekLauncherCModProvider* mod_runtime_launcher_provider() {
    s_provider.feature_set_quick = feature_set_quick;
    return &s_provider;
}

// Only stores the wish in the table. The slots here still list hidden features and mark them as
// concealed, so leaving them out is up to the reader of the table.
void mod_runtime_set_hide_hidden_features(bool hide) { s_provider.hide_hidden_features = hide ? 1 : 0; }

}  // namespace PSXMorvekV4
