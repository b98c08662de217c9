// The mod plans of a match for a title without a netplay profile: the host's
// plan carried in the lobby's match settings (the guest's commit must
// reproduce its fingerprint), a direct plan whose fingerprint the peers
// compare, and the return to the player's own selection afterwards.
#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

#include "mod_builtin_plugins.h"
#include "mod_disc.h"
#include "mod_ram_plan.h"
#include "mod_provider.h"
#include "mod_runtime_state.h"
#include "psx_mod_netplay.h"
#include "psx_mod_runtime.h"
#include "psx_mod_services.h"
#include "psx_mod_state.h"

namespace PSXMorvekV4 {

namespace {

// State that outlives a single commit. A commit for a match records here the fingerprint to
// reproduce and the selection to return to, and mod_runtime_end_netplay consumes both; the offer
// and the two flags are set from outside and stay until they are set again.
struct NetplayPlans {
    // Empty means there is nothing to compare, and mod_runtime_verify_session_plan_fp then passes.
    std::string session_fp;
    // The player's selection from before the match. The functions that store it do so only while
    // it is empty, so a second commit in one match can't overwrite it with the host's plan.
    std::optional<ModPackageManager> offline_before;
    // An own copy, so the caller's struct may go away.
    std::optional<PsxLobbyMatchCaps> caps;
    bool negotiation = false;
    bool lobby_view = false;
};
NetplayPlans& plans() {
    static NetplayPlans p;
    return p;
}

bool refuse_plan(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

// A package whose one feature stands for the whole package.
bool whole_package(const ModPackage& p) { return p.feature.size() == 1 && p.feature[0].legacy; }

const PsxLobbyModPkg* host_package(const PsxLobbyMatchCaps& caps, const std::string& id) {
    // Clamped to the array: a count of -3 becomes 0 and 40 becomes 12. The pointer returned below
    // points into caps and lives no longer than it does.
    const int n = caps.mod_pkg_count < 0 ? 0 : caps.mod_pkg_count > 12 ? 12 : caps.mod_pkg_count;
    for (int i = 0; i < n; ++i)
        if (id == caps.mod_pkgs[i].id) return &caps.mod_pkgs[i];
    return nullptr;
}

// Calls fn for each comma-separated entry until it returns false. "A=x~1,B" gives "A=x~1" and "B";
// "A," gives "A" and an empty entry, and an empty string still gives one empty entry.
template <class Fn>
void each_entry(const std::string& feats, Fn&& fn) {
    size_t at = 0;
    for (;;) {
        const size_t comma = feats.find(',', at);
        if (!fn(feats.substr(at, comma == std::string::npos ? std::string::npos : comma - at))) return;
        if (comma == std::string::npos) return;
        at = comma + 1;
    }
}

}  // namespace

void feat_token_split(const std::string& entry, std::string& feature, std::string& options) {
    const size_t eq = entry.find('=');
    // With no '=', eq is npos and the whole entry is the name. Only the first '=' splits: "F=a~1"
    // gives F and "a~1", while "F" gives F and no options.
    feature = entry.substr(0, eq);
    options = eq == std::string::npos ? std::string() : entry.substr(eq + 1);
}

bool feat_csv_wants(const std::string& feats, const std::string& feature) {
    // An empty list wants all features, so callers that need them named have to test for it first.
    if (feats.empty()) return true;
    bool wanted = false;
    each_entry(feats, [&](const std::string& entry) {
        std::string f, o;
        feat_token_split(entry, f, o);
        wanted = f == feature;
        return !wanted;
    });
    return wanted;
}

// Uses the first entry for the feature that carries options. Options set before a malformed or
// refused one stay set, so the manager passed in has to be a scratch copy or one the caller can
// restore.
bool feat_csv_apply_options(ModPackageManager& manager, const std::string& package, const std::string& feature,
                            const std::string& feats, std::string* error) {
    std::string options;
    each_entry(feats, [&](const std::string& entry) {
        std::string f, o;
        feat_token_split(entry, f, o);
        if (f != feature || o.empty()) return true;
        options = o;
        return false;
    });
    if (options.empty()) return true;
    const std::string who = package + "/" + feature;
    size_t at = 0;
    // "a~1+b~2" has its plus at 3, so the first item is "a~1" and the next starts at 4; no further
    // plus makes "b~2" the last. "a~1+" also ends cleanly, but "a~1++b~2" is refused for its empty
    // item.
    while (at < options.size()) {
        const size_t plus = options.find('+', at);
        const std::string item = options.substr(at, plus == std::string::npos ? std::string::npos : plus - at);
        // The first '~' splits, so a value may contain another or be empty: "a~" sets a to an
        // empty value. "~1" has no option name and is refused.
        const size_t tilde = item.find('~');
        if (item.empty() || tilde == std::string::npos || tilde == 0)
            return refuse_plan(error, who + ": malformed option in netplay mod plan");
        const std::string option = item.substr(0, tilde), value = item.substr(tilde + 1);
        std::string why;
        if (!manager.set_feature_option(package, feature, option, value, &why))
            return refuse_plan(error, why.empty() ? who + ": unsupported netplay option " + option : why);
        if (plus == std::string::npos) break;
        at = plus + 1;
    }
    return true;
}

// Edits m in place in three stages: versions, then switches, then a strict pass over the listed
// packages with their options. A refusal can leave m half changed, so callers pass a copy or keep
// a backup. Fingerprints are not compared here.
bool apply_host_mod_plan(ModPackageManager& m, const PsxLobbyMatchCaps& caps, std::string* error) {
    const int count = caps.mod_pkg_count < 0 ? 0 : caps.mod_pkg_count > 12 ? 12 : caps.mod_pkg_count;
    // Versions come first because selected_package returns the chosen version, whose feature list
    // the later stages walk.
    for (int i = 0; i < count; ++i) {
        const PsxLobbyModPkg& h = caps.mod_pkgs[i];
        if (!h.id[0] || !h.version[0]) continue;
        std::string why;
        if (!m.select_version(h.id, h.version, &why))
            return refuse_plan(error, why.empty() ? std::string(h.id) + " " + h.version + " is not installed" : why);
    }
    bool changed = true;
    // Repeated because one switch may be refused until another has changed. A refused switch-on of
    // something the host wants fails at once, while a refused switch-off is left for a later pass.
    // The limit ends the loop if a whole package keeps refusing to go off, since that branch marks
    // the pass as changed either way.
    for (int pass = 0; changed && pass < 8; ++pass) {
        changed = false;
        for (const auto& [id, versions] : m.packages) {
            const std::shared_ptr<const ModPackage> p = m.selected_package(id);
            if (!p) continue;
            const PsxLobbyModPkg* h = host_package(caps, id);
            std::string why;
            if (whole_package(*p)) {
                const bool listed = h != nullptr, on = m.feature_enabled(id, p->feature[0].id);
                if (on == listed) continue;
                if (!m.set_enabled(id, listed, &why) && listed) return refuse_plan(error, why);
                changed = true;
                continue;
            }
            for (const ModFeature& f : p->feature) {
                // Host-only features are outside the shared plan and keep their current state.
                if (f.host_only) continue;
                const bool wanted = h && feat_csv_wants(h->feats, f.id);
                if (wanted == m.feature_enabled(id, f.id)) continue;
                if (m.set_feature_enabled(id, f.id, wanted, &why)) changed = true;
                else if (wanted) return refuse_plan(error, why);
            }
        }
    }
    // Sets the listed packages again even where the state already matches, and catches what the
    // passes above let by: packages without a selected version, unknown feature names and bad
    // options.
    for (int i = 0; i < count; ++i) {
        const PsxLobbyModPkg& h = caps.mod_pkgs[i];
        if (!h.id[0]) continue;
        const std::shared_ptr<const ModPackage> p = m.selected_package(h.id);
        if (!p) return refuse_plan(error, std::string(h.id) + " is not installed");
        std::string why;
        if (whole_package(*p)) {
            if (!m.set_enabled(h.id, true, &why)) return refuse_plan(error, why);
            continue;
        }
        // Empty means that no unknown name was found, so an entry with an empty name is stored as
        // a single space and turned back for the message. "A,,B" takes that path.
        std::string unknown;
        if (h.feats[0])
            each_entry(h.feats, [&](const std::string& entry) {
                std::string f, o;
                feat_token_split(entry, f, o);
                bool known = false;
                for (const ModFeature& feature : p->feature) known = known || feature.id == f;
                if (!known) unknown = f.empty() ? std::string(" ") : f;
                return known;
            });
        if (!unknown.empty())
            return refuse_plan(error,
                               std::string(h.id) + ": unknown netplay feature " + (unknown == " " ? "" : unknown));
        for (const ModFeature& f : p->feature) {
            if (f.host_only) continue;
            const bool wanted = feat_csv_wants(h.feats, f.id);
            // Only a wanted feature must accept its state; a refused switch-off is tolerated and
            // has no options to apply.
            if (!m.set_feature_enabled(h.id, f.id, wanted, &why)) {
                if (wanted) return refuse_plan(error, why);
                continue;
            }
            if (wanted && !feat_csv_apply_options(m, h.id, f.id, h.feats, error)) return false;
        }
    }
    return true;
}

// Drops the stored selection without putting it back, unlike mod_runtime_end_netplay. The offer
// and the two flags stay.
void mod_netplay_plans_reset() {
    plans().session_fp.clear();
    plans().offline_before.reset();
    psx_mod_netplay_set_active(0);
    psx_mod_netplay_set_options_identity("");
}

void mod_runtime_set_netplay_match_caps(const PsxLobbyMatchCaps* caps) {
    if (caps) plans().caps = *caps;
    else plans().caps.reset();
}
// Points into the stored copy, so it must not be kept across the next
// mod_runtime_set_netplay_match_caps.
const PsxLobbyMatchCaps* mod_runtime_netplay_match_caps() { return plans().caps ? &*plans().caps : nullptr; }
void mod_runtime_set_netplay_content_negotiation(bool on) { plans().negotiation = on; }
bool mod_runtime_netplay_content_negotiation() { return plans().negotiation; }
void mod_runtime_set_netplay_lobby_view(bool on) { plans().lobby_view = on; }
bool mod_runtime_netplay_lobby_view() { return plans().lobby_view; }
const std::string& mod_runtime_session_plan_fp() { return plans().session_fp; }
void mod_runtime_set_session_plan_fp(const std::string& fp) { plans().session_fp = fp; }

// Takes the committed plan out of force without touching the manager's selections or session_fp,
// so the caller decides what happens to those.
void clear_session_plan(std::string* error) {
    psx_mod_netplay_set_active(0);
    psx_mod_netplay_set_loading(0);
    psx_mod_netplay_set_options_identity("");
    RuntimeMods& rt = mod_runtime_state();
    if (rt.ready) {
        mod_clear_hook_tables();
        mod_ram_plan_clear();
        mod_disc_clear();
        mod_runtime_forget_plan();
        psx_mod_clear_function_replacements();
        // An empty resolution counts as a committed plan here: running without mods is a finished
        // state, not a pending one.
        rt.plan_committed = true;
        rt.isolated_saves = false;
        rt.resolution = ModResolution{};
        mod_provider_index_forget();
        rt.last_error.clear();
        rt.netplay_own_view = false;
    }
    // Cleared even when the runtime isn't ready, so an older message can't be taken for a failure
    // of this call.
    if (error) error->clear();
}

void announce_vanilla_netplay() {
    if (!mod_runtime_state().ready) return;
    std::printf("psxmorvek: mods cleared for netplay (vanilla session)\n");
    std::fflush(stdout);
}

std::string mod_runtime_plan_fingerprint_portable(const std::filesystem::path& disc, std::string* error) {
    RuntimeMods& rt = mod_runtime_state();
    if (!rt.ready) return {};
    // The disc is hashed again only for a new path or a missing hash. The cache goes by path, so a
    // file altered in place keeps its old hash; an empty path keeps the last measurement.
    if (!disc.empty() && (disc != rt.measured_disc_path || rt.measured_disc_sha256.empty())) {
        rt.measured_disc_sha256 = mod_disc_sha256(disc);
        rt.boot_file_sha256 = mod_boot_file_sha256(disc);
        rt.measured_disc_path = disc;
    }
    const ModResolution plan =
        mod_runtime_manager().resolve(rt.title_id, rt.boot_file_sha256, rt.measured_disc_sha256, false);
    if (!plan.ok) {
        // The empty result is the failure signal; the text is only filled in when the resolver
        // gave a reason.
        if (error && !plan.errors.empty()) *error = plan.errors.front();
        return {};
    }
    // Peers can compare only what both read byte for byte: verified content.
    for (const ModResolution::Resource& r : plan.resources)
        if (r.sha256.empty()) {
            if (error) *error = r.package + "/" + r.feature + ": resource " + r.resource + " is not verified content";
            return {};
        }
    return plan.fingerprint;
}

bool mod_runtime_verify_session_plan_fp(std::string* error) {
    const std::string& want = plans().session_fp;
    if (want.empty()) return true;
    // Passing the measured path reuses the hash already taken. An empty result can't match, so a
    // plan that fails to resolve here is refused as well.
    const std::string here = mod_runtime_plan_fingerprint_portable(mod_runtime_state().measured_disc_path, nullptr);
    if (!here.empty() && here == want) return true;
    std::string why = "this machine resolves the session's mods differently from the host";
    // The first 16 digits are for the reader; the comparison above uses the full strings.
    if (!here.empty()) why += " (host " + want.substr(0, 16) + ", here " + here.substr(0, 16) + ")";
    return refuse_plan(error, why);
}

bool mod_runtime_commit_for_direct_netplay(const std::filesystem::path& disc, std::string* error) {
    if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc, error);
    NetplayPlans& np = plans();
    // With the runtime not ready there is no plan to compare, so this succeeds without a
    // fingerprint.
    if (!mod_runtime_state().ready) {
        np.session_fp.clear();
        return true;
    }
    ModPackageManager& m = mod_runtime_manager();
    const ModPackageManager backup = m;
    const std::string saved_fp = np.session_fp;
    // Emptied before the commit so that a check made during it can't hold this plan to an earlier
    // session's value. The new fingerprint is only known afterwards.
    np.session_fp.clear();
    if (!mod_runtime_commit(disc, error, false)) {
        m = backup;
        np.session_fp = saved_fp;
        return false;
    }
    const std::string fp = mod_runtime_plan_fingerprint_portable(mod_runtime_state().measured_disc_path, nullptr);
    // A SHA-256 in hex has 64 digits. The helper returns an empty string on failure, so this also
    // catches a plan that did not resolve or uses unverified content.
    if (fp.size() != 64) {
        m = backup;
        np.session_fp = saved_fp;
        return refuse_plan(error, "LAN mods did not produce a verified content fingerprint.");
    }
    np.session_fp = fp;
    // Stores the copy taken before the commit, and only if an earlier commit of this match hasn't
    // stored one.
    if (!np.offline_before) np.offline_before = backup;
    return true;
}

std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution& plan) {
    std::map<std::string, bool> flags;
    for (const ModResolution::Plugin& p : plan.plugins) {
        const bool ok = p.netplay_local_view || p.netplay_input || p.netplay_host_output || p.netplay_host_only;
        const auto [it, first] = flags.emplace(p.package + "/" + p.feature, ok);
        // One unmarked plug-in is enough to spoil the feature, whatever order they come in.
        if (!first) it->second = it->second && ok;
    }
    for (const ModResolution::Write& w : plan.writes) flags[w.package + "/" + w.feature] = false;
    for (const ModResolution::Overlay& o : plan.overlays) flags[o.package + "/" + o.feature] = false;
    for (const ModResolution::DerivedDisc& d : plan.derived_discs) flags[d.package + "/*"] = false;
    std::vector<std::string> keys;
    for (const auto& [key, ok] : flags) {
        if (!ok) continue;
        const std::string package = key.substr(0, key.find('/'));
        if (!flags.count(package + "/*")) keys.push_back(key);
    }
    return keys;
}

// Commits just the player's own view features and falls back to running without mods. A failed
// commit goes to stderr and not to the caller, whose error ends up empty; the early returns leave
// it untouched.
void commit_netplay_own_features(const std::filesystem::path& disc, std::string* error, bool host_plan_empty) {
    std::string local;
    // Done first, so every early return below already leaves no mods in force.
    clear_session_plan(&local);
    RuntimeMods& rt = mod_runtime_state();
    if (!rt.ready) return;
    if (disc != rt.measured_disc_path || rt.measured_disc_sha256.empty()) {
        rt.measured_disc_sha256 = mod_disc_sha256(disc);
        rt.boot_file_sha256 = mod_boot_file_sha256(disc);
        rt.measured_disc_path = disc;
    }
    ModPackageManager& m = mod_runtime_manager();
    const ModResolution plan = m.resolve(rt.title_id, rt.boot_file_sha256, rt.measured_disc_sha256, false);
    if (!plan.ok) return announce_vanilla_netplay();
    std::vector<std::string> keys;
    for (const std::string& key : mod_runtime_netplay_view_features(plan)) {
        const size_t slash = key.find('/');
        // When the host shares no mods, only host-only features stay; otherwise all view features
        // do.
        if (!host_plan_empty || mod_runtime_feature_host_only(key.substr(0, slash), key.substr(slash + 1)))
            keys.push_back(key);
    }
    if (keys.empty()) return announce_vanilla_netplay();
    // Everything else off for the match; the player's own choices come back.
    std::map<std::string, ModSelection> own_view = m.selections;
    for (const auto& [id, versions] : m.packages) {
        const std::shared_ptr<const ModPackage> p = m.selected_package(id);
        if (!p) continue;
        for (const ModFeature& f : p->feature) {
            if (f.legacy || std::find(keys.begin(), keys.end(), id + "/" + f.id) != keys.end()) continue;
            // Creates an entry where the player has none, so the feature is switched off by an
            // explicit choice and not left to its default.
            ModFeatureSelection& sel = own_view[id].features[f.id];
            sel.enabled = false;
            sel.explicit_choice = true;
        }
    }
    const std::string saved_fp = plans().session_fp;
    // The own-view plan differs from the host's by design, so the session fingerprint is put aside
    // for this commit and restored after it.
    plans().session_fp.clear();
    // The reduced selection is in place only for the commit. The second swap must run whether it
    // worked or not, so nothing may return in between.
    std::swap(m.selections, own_view);
    const bool ok = mod_runtime_commit(disc, &local, false);
    std::swap(m.selections, own_view);
    plans().session_fp = saved_fp;
    if (ok) {
        // Set after the commit because clear_session_plan, called above, turns it off.
        rt.netplay_own_view = true;
        for (const std::string& key : keys)
            std::printf("psxmorvek: netplay keeps %s for this player's own view only\n", key.c_str());
        std::fflush(stdout);
        if (error) error->clear();
        return;
    }
    std::fprintf(stderr, "psxmorvek: netplay own-view mods unavailable (%s)\n", local.c_str());
    std::fflush(stderr);
    // Clears again in case the failed commit left part of a plan behind.
    clear_session_plan(error);
    announce_vanilla_netplay();
}

bool mod_runtime_commit_netplay_view(const std::filesystem::path& disc, std::string* error) {
    if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc, error);
    commit_netplay_own_features(disc, error, false);
    return true;
}

// Picks one of four ways: a title profile has its own commit, no valid offer means a direct match,
// an offer without packages keeps own-view features only, and anything else is the host's plan,
// applied and then committed.
bool mod_runtime_commit_for_netplay(const std::filesystem::path& disc, std::string* error) {
    if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc, error);
    NetplayPlans& np = plans();
    if (!np.caps || !np.caps->valid) return mod_runtime_commit_for_direct_netplay(disc, error);
    const PsxLobbyMatchCaps& caps = *np.caps;
    if (caps.mod_pkg_count <= 0) {
        // Nothing shared: only what acts on this player's own view stays.
        np.session_fp.clear();
        commit_netplay_own_features(disc, error, true);
        return true;
    }
    // An empty session fingerprint passes verification unchecked, so an offer with mods but no
    // fingerprint has to be refused here.
    if (!caps.mod_plan_fp[0]) return refuse_plan(error, "Netplay mod plan is missing its fingerprint.");
    ModPackageManager& m = mod_runtime_manager();
    const ModPackageManager backup = m;
    const std::string saved_fp = np.session_fp;
    // Set before the commit, so the plan it resolves is held to the host's fingerprint.
    np.session_fp = caps.mod_plan_fp;
    // Puts back both the selection and the fingerprint, and returns false so that a failing step
    // can leave through it.
    auto restore = [&] {
        m = backup;
        np.session_fp = saved_fp;
        return false;
    };
    if (mod_runtime_state().ready && !apply_host_mod_plan(m, caps, error)) return restore();
    if (!mod_runtime_commit(disc, error, false)) return restore();
    // Kept only after success, and from the copy made before the host's plan was applied.
    if (!np.offline_before) np.offline_before = backup;
    return true;
}

// Does nothing more once the match is over: a second call finds the active flag down and no stored
// selection.
void mod_runtime_end_netplay() {
    NetplayPlans& np = plans();
    if (psx_mod_netplay_is_active()) clear_session_plan(nullptr);
    if (!np.offline_before) return;
    // Clears whether or not the active flag was up, so the match's hooks and RAM plan are gone
    // before the player's selection returns.
    clear_session_plan(nullptr);
    mod_runtime_manager() = std::move(*np.offline_before);
    // Moving out of an optional leaves it engaged, so without this reset the next match would take
    // the emptied manager for the player's selection.
    np.offline_before.reset();
    np.session_fp.clear();
    RuntimeMods& rt = mod_runtime_state();
    // clear_session_plan left the resolution empty; it is rebuilt from the restored selection, and
    // the provider index is dropped because it belonged to the old one.
    rt.resolution = mod_runtime_manager().resolve(rt.title_id, rt.boot_file_sha256, rt.measured_disc_sha256, true);
    mod_provider_index_forget();
}

bool mod_runtime_feature_host_only(const std::string& package, const std::string& feature) {
    if (!mod_runtime_state().ready) return false;
    const ModFeature* f = mod_runtime_manager().selected_feature(package, feature);
    return f && f->host_only;
}

void mod_runtime_keep_offline_selection() {
    NetplayPlans& np = plans();
    // Repeated calls keep the first copy until the match ends or the plans are reset.
    if (!np.offline_before) np.offline_before = mod_runtime_manager();
}

// Returns a reference that stops being valid when the stored selection is dropped;
// prepare_profile_content copies it for that use.
const ModPackageManager& mod_runtime_offline_selection() {
    const NetplayPlans& np = plans();
    return np.offline_before ? *np.offline_before : mod_runtime_manager();
}

bool mod_runtime_selected_feature_enabled(const std::string& package, const std::string& feature) {
    if (!mod_runtime_state().ready) return false;
    const NetplayPlans& np = plans();
    // Answers for the player's own choice even while the host's plan is in the live manager.
    return (np.offline_before ? *np.offline_before : mod_runtime_manager()).feature_enabled(package, feature);
}

}  // namespace PSXMorvekV4
