// The Mods pages' reading of the provider and their transactions.
#include "mods_catalog.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <initializer_list>
#include <vector>
#include <cstdio>
#include <cstring>

#include "launcher_tab_rows.h"

namespace {

// Reads the provider's feature and package tables for the Mods pages and carries out their
// changes. The feature list drops what is not listed, applies the search, then sorts indices while
// the records stay where they were read. Changes go through the provider's slots, and refusals end
// up in mods_message. File choices are asynchronous: one shared request holds a callback, which
// mods_pick_answer runs once there is an answer, and that callback may queue the next request. The
// static buffers and the request have no lock, so this code belongs to one thread.
void lower(std::string& s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
}

// Case-blind; lowers `hay` in place. The needle's buffer is kept between
// calls: a search runs once per listed feature each frame.
bool contains(std::string& hay, const char* search) {
    static std::string needle;
    needle.assign(search);
    lower(needle);
    lower(hay);
    return hay.find(needle) != std::string::npos;
}

// The texts a search reads, space-separated, in a buffer kept between calls.
std::string& hay_of(std::initializer_list<const char*> texts) {
    // Callers get a reference to this one buffer, so the text lasts only until the next call. They
    // may append to it, and contains() lowers it in place.
    static std::string hay;
    hay.clear();
    bool first = true;
    for (const char* t : texts) {
        if (!first) hay += ' ';
        hay += t;
        first = false;
    }
    return hay;
}

bool listed(const MorvekLauncherCModProvider* p, const MorvekLauncherCModFeature& f) {
    // A concealed feature shows only while on, when the provider hides them.
    return !(p->hide_hidden_features && f.concealed && !f.enabled);
}

// Another feature `id` of f's package, f being the index-th: the table
// lists a package's features together, so only its neighbours are read.
bool sibling(const MorvekLauncherCModProvider* p, int32_t index, const MorvekLauncherCModFeature& f, const char* id) {
    const int32_t n = p->feature_count(p->user_data);
    static MorvekLauncherCModFeature o;
    // Walks down from the feature, then up, and leaves each direction at the first failed read or
    // foreign package. A package whose features were not adjacent would be searched only in part.
    for (const int32_t step : {-1, 1})
        for (int32_t i = index + step; i >= 0 && i < n; i += step) {
            if (!p->feature_get(p->user_data, i, &o) || std::strcmp(o.package_id, f.package_id)) break;
            if (!std::strcmp(o.id, id)) return true;
        }
    return false;
}

void status(LauncherModel* m, const char* text) { std::snprintf(m->mods_message, sizeof m->mods_message, "%s", text); }

}  // namespace

const char* launcher_settings_group(const char* id) {
    // A non-null result also tells the Mods lists to leave the package out, so an id added here
    // disappears from them and from "Disable all".
    if (!id) return nullptr;
    for (const char* d : {"psx.enhancement.crt-filter", "psx.enhancement.image-filtering",
                          "psx.enhancement.internal-resolution", "psx.enhancement.pgxp"})
        if (!std::strcmp(id, d)) return "Display";
    for (const char* g : {"psx.enhancement.enhanced-audio", "psx.feature.rewind"})
        if (!std::strcmp(id, g)) return "General";
    return !std::strcmp(id, "psx.runtime.settings") ? "Runtime" : nullptr;
}

bool mods_feature_mode(const MorvekLauncherCModProvider* p) {
    return p && p->feature_count && p->feature_get && p->feature_enable;
}

bool mods_feature_matches(const char* search, const MorvekLauncherCModFeature& f) {
    if (!search || !*search) return true;
    std::string& hay = hay_of({f.name, f.id, f.group, f.author, f.description, f.package_name, f.package_id, f.note});
    // The leading space keeps the channel word apart from the note before it. It makes a search
    // for "experimental" find features whose own texts never mention it.
    if (f.channel == 1) hay += " EXPERIMENTAL";
    if (f.channel == 2) hay += " DEVELOPER";
    return contains(hay, search);
}

bool mods_package_matches(const char* search, const MorvekLauncherCModPackage& p) {
    if (!search || !*search) return true;
    return contains(hay_of({p.name, p.id, p.author, p.description}), search);
}

bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b) {
    const MorvekLauncherCModFeature &x = a.feature, &y = b.feature;
    const bool ax = !std::strcmp(x.group, "Advanced"), ay = !std::strcmp(y.group, "Advanced");
    // When just one of the two is "Advanced", a comes first exactly if b is that one. The
    // "debug-server" test below works the same way, but only within equal groups.
    if (ax != ay) return ay;
    if (int c = std::strcmp(x.group, y.group)) return c < 0;
    const bool dx = !std::strcmp(x.id, "debug-server"), dy = !std::strcmp(y.id, "debug-server");
    if (dx != dy) return dy;
    if (int c = std::strcmp(x.name, y.name)) return c < 0;
    if (int c = std::strcmp(x.package_id, y.package_id)) return c < 0;
    // The last tie-breaks are package id and feature id, so features of the same name keep a
    // steady order from frame to frame. Equal items must give false here, as std::stable_sort
    // needs a strict ordering.
    return std::strcmp(x.id, y.id) < 0;
}

const ModFeatureList& mods_feature_list(LauncherModel* m) {
    // Read every frame into the same records, which are large: fresh
    // megabyte vectors each frame would cost more in page faults than the
    // work. The last frame's order is tried first: when the same features
    // are kept and it still sorts them, one pass checks it instead of a sort.
    static ModFeatureList out;
    static std::vector<ModFeatureListItem> kept;
    static std::vector<size_t> order;
    static std::vector<int32_t> last_kept;
    // Only the view and the counter are reset. The records, the order and the last kept indices
    // survive, because the check for an unchanged order below reads them.
    out = ModFeatureList{};
    const MorvekLauncherCModProvider* p = m->mod_provider;
    if (!mods_feature_mode(p)) return out;
    const int n = p->feature_count(p->user_data);
    if (n < 1) {
        m->selected_feature = 0;
        return out;
    }
    // The provider's list may have shrunk since the last frame, so the index is brought back into
    // range before it is compared.
    if (m->selected_feature >= n) m->selected_feature = n - 1;
    // The buffer only grows. Its surplus records are stale, and count is what marks the valid
    // part.
    if (kept.size() < size_t(n)) kept.resize(size_t(n));
    size_t count = 0;
    int first = -1;
    bool found = false;
    for (int i = 0; i < n; ++i) {
        // Every provider fills the whole record, so it is not cleared first.
        ModFeatureListItem& item = kept[count];
        // The slot is filled before the feature is known to be wanted. Since count advances only
        // on a search match, a rejected feature's slot is overwritten by the next one: if feature
        // 0 is rejected and 1 matches, kept[0] holds feature 1.
        item.index = i;
        MorvekLauncherCModFeature& f = item.feature;
        if (!p->feature_get(p->user_data, i, &f) || !listed(p, f) || launcher_settings_group(f.package_id) ||
            (!std::strcmp(f.id, "osd") && sibling(p, i, f, "inputs")))  // "osd" is shown inside "inputs"
            continue;
        ++out.listed;
        if (first < 0) first = i;
        // Noted before the search is applied, so a selected feature that the search hides still
        // counts as found and keeps its selection.
        found = found || i == m->selected_feature;
        if (mods_feature_matches(m->mods_search, f)) ++count;
    }
    const auto less = [&](size_t a, size_t b) { return mod_feature_less(kept[a], kept[b]); };
    // order holds positions in kept, not provider indices, so it can be reused only while each
    // position still holds the same feature. A name or group that changed in place is caught by
    // the pairwise check that follows.
    bool same = order.size() == count && last_kept.size() == count;
    for (size_t i = 0; same && i < count; ++i) same = last_kept[i] == kept[i].index;
    // A stable sort's order: each pair in order, or equal and in kept order.
    for (size_t i = 1; same && i < count; ++i)
        same = less(order[i - 1], order[i]) || (order[i - 1] < order[i] && !less(order[i], order[i - 1]));
    if (!same) {
        order.resize(count);
        for (size_t i = 0; i < count; ++i) order[i] = i;
        // Sorts the positions rather than the large records. With "Zoom" at 0 and "Audio" at 1 in
        // the same group, order becomes {1, 0} and kept stays untouched.
        std::stable_sort(order.begin(), order.end(), less);
        last_kept.resize(count);
        for (size_t i = 0; i < count; ++i) last_kept[i] = kept[i].index;
    }
    // The items point into the static vectors and own nothing. The next call may resize those
    // vectors or overwrite their records, so neither the list nor references into it may be held
    // across calls.
    out.items = ModFeatureItems(kept.data(), order.data(), count);
    // A selection that is no longer listed moves to the first match in sorted order, or to the
    // first listed feature in provider order when the search matches nothing. With nothing listed
    // it stays as it is.
    if (out.listed && !found) m->selected_feature = out.items.empty() ? first : out.items.front().index;
    return out;
}

std::vector<int32_t> mods_package_list(LauncherModel* m, int32_t* listed_out) {
    std::vector<int32_t> out;
    const MorvekLauncherCModProvider* p = m->mod_provider;
    int32_t listed_n = 0, first = -1;
    bool found = false;
    if (p && p->package_count && p->package_get) {
        const int n = p->package_count(p->user_data);
        for (int j = 0; j < n; ++j) {
            MorvekLauncherCModPackage pk{};
            if (!p->package_get(p->user_data, j, &pk) || launcher_settings_group(pk.id)) continue;
            ++listed_n;
            if (first < 0) first = j;
            found = found || j == m->selected_package;
            if (mods_package_matches(m->mods_search, pk)) out.push_back(j);
        }
    }
    // Unlike the features list, the fallback is the first listed package even if the search hides
    // it, so the selected package need not be among the returned indices.
    if (!found && first >= 0) m->selected_package = first;
    if (listed_out) *listed_out = listed_n;
    return out;
}

std::vector<MorvekLauncherCModVersion> mods_versions(const MorvekLauncherCModProvider* p, const char* id) {
    std::vector<MorvekLauncherCModVersion> v;
    if (!p || !p->version_count || !p->version_get) return v;
    const int n = p->version_count(p->user_data, id);
    for (int i = 0; i < n; ++i) {
        MorvekLauncherCModVersion one{};
        if (p->version_get(p->user_data, id, i, &one)) v.push_back(one);
    }
    // Versions compare as text, not as numbers: "1.10" comes before "1.9" because '1' sorts below
    // '9'.
    std::stable_sort(v.begin(), v.end(), [](const MorvekLauncherCModVersion& a, const MorvekLauncherCModVersion& b) {
        return std::strcmp(a.version, b.version) < 0;
    });
    return v;
}

void change_mod_feature(LauncherModel* m, const MorvekLauncherCModFeature& f, bool on) {
    const MorvekLauncherCModProvider* p = m->mod_provider;
    // A concealed feature that is off counts as not listed and is refused here too, so a stale row
    // cannot switch it on.
    if (!p || !p->feature_enable || !listed(p, f) || !p->feature_enable(p->user_data, f.package_id, f.id, on ? 1 : 0))
        return mod_note_error(m);
    // Runs only after the provider has accepted the switch. The feature is already on while its
    // files are being asked for, and cancelling does not turn it off again.
    if (on) prompt_missing_mod_resources(m, f.package_id, f.id, 0);
}

void mods_disable_all(LauncherModel* m) {
    const MorvekLauncherCModProvider* p = m->mod_provider;
    if (!mods_feature_mode(p)) return;
    const int n = p->feature_count(p->user_data);
    // All records are read before the first switch, so a failed read returns with nothing changed.
    // The vector is never resized afterwards, which keeps the pointers collected in off valid.
    std::vector<MorvekLauncherCModFeature> all(size_t(n > 0 ? n : 0));
    for (int i = 0; i < n; ++i)
        if (!p->feature_get(p->user_data, i, &all[size_t(i)])) return mod_note_error(m);
    std::vector<const MorvekLauncherCModFeature*> off;
    for (const MorvekLauncherCModFeature& f : all) {
        // Features owned by the settings pages and hidden concealed ones are left as they are,
        // even when enabled. Those already off are skipped too, so a rollback cannot turn them on.
        if (launcher_settings_group(f.package_id) || (p->hide_hidden_features && f.concealed) || !f.enabled) continue;
        if (p->feature_enable(p->user_data, f.package_id, f.id, 0)) {
            off.push_back(&f);
            continue;
        }
        const char* why = p->error ? p->error(p->user_data) : nullptr;
        // The message is copied before the rollback, since the calls below go back into the
        // provider and could replace the text behind the pointer.
        const std::string saved = why ? why : "";
        // Undoes the switches in reverse order: after A and B went off and C was refused, B comes
        // back on first, then A.
        for (auto it = off.rbegin(); it != off.rend(); ++it)
            p->feature_enable(p->user_data, (*it)->package_id, (*it)->id, 1);
        if (saved.empty()) mod_note_error(m);
        else status(m, saved.c_str());
        return;
    }
    status(m, "All mod features disabled. Changes apply on PLAY.");
}

std::string mods_extension(const MorvekLauncherCModProvider* p) {
    return p && p->package_extension && *p->package_extension ? p->package_extension : ".psxmod";
}
std::string mods_file_type(const MorvekLauncherCModProvider* p) {
    return p && p->package_file_type && *p->package_file_type ? p->package_file_type
                                                              : "PSXMorvek mod package (.psxmod)";
}

void mods_install(LauncherModel* m, const char* path) {
    if (!path) return;  // cancelled
    const MorvekLauncherCModProvider* p = m->mod_provider;
    // A provider without an install slot takes the same failure path as a refused package.
    if (p && p->install && p->install(p->user_data, path))
        status(m, "Package installed. Changes apply when you press PLAY.");
    else {
        mod_note_error(m);
        // The log line repeats mods_message, so it has to come after mod_note_error has filled it.
        std::fprintf(stderr, "[launcher] mod package not installed: %s\n", m->mods_message);
    }
}

bool mods_link_opens(const char* url) {
    return url && (!std::strncmp(url, "http://", 7) || !std::strncmp(url, "https://", 8));
}

void mods_open_folder(LauncherModel* m, const char* label, const char* path, bool (*open_url)(const char*)) {
    std::string url, error;
    const bool built = launcher_directory_url(path, &url, &error);
    // The opener is called only with a URL that was built. If building fails, error keeps the
    // reason from launcher_directory_url; if the opener is null or refuses, the general text below
    // is used instead.
    if (built && open_url && open_url(url.c_str())) {
        std::snprintf(m->mods_message, sizeof m->mods_message, "%s opened.", label ? label : "");
        return;
    }
    if (built) error = "The system folder opener failed.";
    std::snprintf(m->mods_message, sizeof m->mods_message, "Could not open folder: %s", error.c_str());
}

ModsPick& mods_pick() {
    static ModsPick p;
    return p;
}

void mods_pick_queue(std::string title, std::string pattern, std::string description,
                     std::function<void(const char*)> done, bool folder) {
    ModsPick& p = mods_pick();
    // Replaces whatever was queued before. An earlier request that is still pending is dropped
    // without its callback being called.
    p = ModsPick{};
    p.pending = true;
    p.folder = folder;
    p.title = std::move(title);
    p.pattern = std::move(pattern);
    p.description = std::move(description);
    p.done = std::move(done);
}

void mods_pick_answer(const char* path) {
    ModsPick& p = mods_pick();
    if (!p.pending) return;
    // The callback is moved out and the request cleared before the call, because the callback may
    // queue a new request into the same slot. Clearing afterwards would wipe that new request.
    std::function<void(const char*)> done = std::move(p.done);
    p = ModsPick{};
    if (done) done(path);
}

std::vector<std::string> mods_pick_patterns(const std::string& pattern) {
    std::vector<std::string> out;
    size_t at = 0;
    // For "*.bin, *.iso" the comma is at 5, giving "*.bin"; the next piece starts at 6 and is
    // trimmed to "*.iso". The end is then 12, so at becomes 13 and the loop stops.
    while (at <= pattern.size()) {
        size_t end = pattern.find(',', at);
        if (end == std::string::npos) end = pattern.size();
        std::string one = pattern.substr(at, end - at);
        while (!one.empty() && one.front() == ' ') one.erase(0, 1);
        while (!one.empty() && one.back() == ' ') one.pop_back();
        if (!one.empty()) out.push_back(std::move(one));
        at = end + 1;
    }
    if (out.empty()) out.push_back("*");
    return out;
}

bool mod_resource_is_directory(const MorvekLauncherCModResource& r) {
    return !std::strcmp(r.format, "directory") || !std::strcmp(r.format, "folder");
}

std::string mod_file_type_summary(const char* patterns) {
    std::string summary;
    std::vector<std::string> seen;
    bool other = false;
    const std::string all = patterns ? patterns : "";
    for (size_t at = 0; at <= all.size();) {
        // Without a further comma find returns npos, and min turns that into the text's length.
        // The last token then ends there and the loop finishes.
        const size_t comma = std::min(all.find(',', at), all.size());
        std::string token = all.substr(at, comma - at);
        at = comma + 1;
        if (token.empty()) continue;
        // Catch-all patterns are only remembered. They add the suffix when other types exist, and
        // alone they leave the summary empty, which reads "Any file".
        if (token == "*" || token == "*.*") {
            other = true;
            continue;
        }
        // Duplicates are compared in lower case but shown as first written: "*.bin,*.BIN,*" gives
        // ".bin (other filenames also shown)".
        std::string folded = token;
        for (char& c : folded) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (std::find(seen.begin(), seen.end(), folded) != seen.end()) continue;
        seen.push_back(folded);
        if (token.size() > 1 && token[0] == '*' && token[1] == '.') token.erase(0, 1);
        if (!summary.empty()) summary += ", ";
        summary += token;
    }
    if (summary.empty()) return "Any file";
    if (other) summary += " (other filenames also shown)";
    return summary.size() > 511 ? summary.substr(0, 511) : summary;
}

void pick_mod_feature_resource(LauncherModel* m, const char* package_id, const char* feature_id,
                               const MorvekLauncherCModResource& r, std::function<void(const char*, bool)> done) {
    const MorvekLauncherCModProvider* p = m ? m->mod_provider : nullptr;
    // A managed resource takes no file from the user. On this early return nothing is queued and
    // done is not called, so callers must not wait for it.
    if (!p || !p->feature_resource_set_path || !std::strcmp(r.format, "managed")) return;
    // The texts are copied because the callback runs later, when the caller's pointers and record
    // may be gone. The model is captured as a bare pointer and must outlive the request.
    const std::string pkg = package_id, feat = feature_id, id = r.id, label = r.label;
    mods_pick_queue(
        "Select " + label, r.file_patterns[0] ? r.file_patterns : "*", r.file_description,
        [m, pkg, feat, id, label, done](const char* path) {
            if (!path) {
                if (done) done(nullptr, false);
                return;
            }
            const MorvekLauncherCModProvider* q = m->mod_provider;
            const bool stored = q->feature_resource_set_path(q->user_data, pkg.c_str(), feat.c_str(), id.c_str(), path);
            if (stored)
                std::snprintf(m->mods_message, sizeof m->mods_message, "%s verified. Changes apply on PLAY.",
                              label.c_str());
            else mod_note_error(m);
            // done tells three outcomes apart: a null path is a cancel, a path with stored false
            // is a refusal, and a path with stored true is success.
            if (done) done(path, stored);
        },
        mod_resource_is_directory(r));
}

void prompt_missing_mod_resources(LauncherModel* m, const char* package_id, const char* feature_id, int32_t from) {
    const MorvekLauncherCModProvider* p = m->mod_provider;
    if (!p || !p->feature_resource_count || !p->feature_resource_get || !p->feature_resource_set_path) return;
    const int n = p->feature_resource_count(p->user_data, package_id, feature_id);
    for (int i = from; i < n; ++i) {
        MorvekLauncherCModResource r{};
        // Passes over resources that cannot be read, are optional, already have a path or are
        // managed.
        if (!p->feature_resource_get(p->user_data, package_id, feature_id, i, &r) || !r.required || r.path[0] ||
            !std::strcmp(r.format, "managed"))
            continue;
        const std::string pkg = package_id, feat = feature_id, label = r.label;
        pick_mod_feature_resource(
            m, package_id, feature_id, r, [m, pkg, feat, label, i](const char* path, bool stored) {
                // The chain goes on after this resource, so one that was just stored is not asked
                // for again. A refused file also ends the chain, leaving the provider's error in
                // the status.
                if (stored) prompt_missing_mod_resources(m, pkg.c_str(), feat.c_str(), i + 1);
                else if (!path)
                    std::snprintf(m->mods_message, sizeof m->mods_message,
                                  "%s not selected. Select it under Files before PLAY.", label.c_str());
            });
        // There is room for only one request, so the loop stops at the first file still lacking.
        // The remaining ones are reached from the callback.
        return;
    }
}
