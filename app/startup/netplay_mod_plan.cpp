// A room's mod plan, built from the launcher's mod provider: at most twelve
// packages, each with the text of its enabled features, and a fingerprint
// both machines compute again before the match commits it.
#include "netplay_mod_plan.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "morvek_launcher.h"
#include "psx_lobby.h"
#include "psx_mod_netplay.h"

namespace {

constexpr size_t kFeats = sizeof(PsxLobbyPackage{}.feats) - 1;  // 383 characters and the NUL
// Also the bound for every index into the plan, caps and offer arrays here, so it must not exceed
// the length of any of them.
constexpr int kPlanMax = 12;

// N comes from the destination array, so the cut follows the field: "abcdef" into a char[4] gives
// "abc" and the NUL. A null source gives an empty string. Bytes after the NUL keep their old
// content, and source and destination must not overlap because of the memcpy.
template <size_t N>
void plan_put(char (&dst)[N], const char* s) {
    const size_t n = s ? strnlen(s, N - 1) : 0;
    if (n) std::memcpy(dst, s, n);
    dst[n] = 0;
}

void fill_pkg(PsxLobbyPackage& pkg, const MorvekLauncherCModPackage& from) {
    // Resets the whole entry, feature text and size included, so this has to run before
    // append_feats or the text is lost.
    pkg = PsxLobbyPackage{};
    plan_put(pkg.id, from.id);
    plan_put(pkg.ver, from.version);
    plan_put(pkg.name, from.name);
    pkg.builtin = from.removable ? 0 : 1;
}

// Carries over only what the mod runtime's caps need from a package: id, version, name and feature
// text. The built-in flag and the size stay behind.
PsxLobbyMatchCaps to_mod_caps(const PsxLobbyMatchSettings& s) {
    PsxLobbyMatchCaps c{};
    c.valid = s.valid ? 1 : 0;
    plan_put(c.mod_plan_fp, s.mod_plan_fp);
    // The count may come from a room, so it is clamped before it bounds the loop: -1 becomes 0 and
    // 20 becomes 12.
    c.mod_pkg_count = s.mod_count < 0 ? 0 : s.mod_count > kPlanMax ? kPlanMax : s.mod_count;
    for (int i = 0; i < c.mod_pkg_count; ++i) {
        plan_put(c.mod_pkgs[i].id, s.mods[i].id);
        plan_put(c.mod_pkgs[i].version, s.mods[i].ver);
        plan_put(c.mod_pkgs[i].name, s.mods[i].name);
        plan_put(c.mod_pkgs[i].feats, s.mods[i].feats);
    }
    return c;
}

// Touches the plan's fields only; the rest of the match settings, such as the session BIOS and the
// aspect, stay as they were.
void clear_plan(PsxLobbyMatchSettings& caps) {
    caps.mod_plan_fp[0] = 0;
    caps.mod_count = 0;
    for (PsxLobbyPackage& p : caps.mods) p = PsxLobbyPackage{};
}

// Always returns false, so a caller can clear the plan, set the reason and leave in one statement.
// A failed build thus never leaves half a plan in the caps.
bool fail(PsxLobbyMatchSettings& caps, std::string& error, const std::string& why) {
    clear_plan(caps);
    error = why;
    return false;
}

// Appends a feature's text to its package's, "," between; cut to the field.
void append_feats(PsxLobbyPackage& pkg, const std::string& text) {
    const size_t have = strnlen(pkg.feats, sizeof pkg.feats);
    // A comma and at least one character must still fit, so at 383 characters held nothing is
    // added. With 380 held, the comma and the first two characters of the new text go in.
    if (text.empty() || have > kFeats - 1) return;
    std::string all = std::string(pkg.feats, have) + (have ? "," : "") + text;
    if (all.size() > kFeats) all.resize(kFeats);
    plan_put(pkg.feats, all.c_str());
}

}  // namespace

// Writes id=option~value+option~value: feature "hud" with size 2 and color red becomes
// "hud=size~2+color~red". The "," is left to append_feats to part features. Fields are measured
// with strnlen, since one may fill its array without a NUL.
std::string netplay_feature_text(const MorvekLauncherCModProvider* p, const MorvekLauncherCModFeature& f) {
    const std::string id(f.id, strnlen(f.id, sizeof f.id));
    std::string text = id.substr(0, kFeats);
    if (!p || !p->feature_option_get) return text;
    // Counts the options written, not those visited: if option 0 can't be read, option 1 still
    // opens the list with "=".
    int added = 0;
    for (int i = 0; i < f.option_count; ++i) {
        MorvekLauncherCModOption o{};
        if (!p->feature_option_get(p->user_data, f.package_id, f.id, i, &o) || !o.id[0]) continue;
        const std::string part = std::string(added++ ? "+" : "=") + std::string(o.id, strnlen(o.id, sizeof o.id)) +
                                 "~" + std::string(o.value, strnlen(o.value, sizeof o.value));
        // What does not fit leaves the feature at its defaults: the id alone.
        if (text.size() + part.size() > kFeats) return id.substr(0, kFeats);
        text += part;
    }
    return text;
}

// `out` is written only on a match, so on false the caller's package is unchanged. A null
// provider, an empty id or a missing call gives false too, and callers lean on that instead of
// testing first.
bool netplay_mod_package_get(const MorvekLauncherCModProvider* p, const char* id, MorvekLauncherCModPackage& out) {
    if (!p || !id || !*id || !p->package_count || !p->package_get) return false;
    const int n = p->package_count(p->user_data);
    for (int i = 0; i < n; ++i) {
        MorvekLauncherCModPackage pkg{};
        if (!p->package_get(p->user_data, i, &pkg) || std::strncmp(pkg.id, id, sizeof pkg.id) != 0) continue;
        out = pkg;
        return true;
    }
    return false;
}

// Adds to the plan already in `caps` and doesn't clear it: netplay_fill_mod_plan may have put the
// settings package in slot 0 before this runs. Having no provider is no failure; the plan just
// stays as it was.
bool netplay_plan_enabled_features(PsxLobbyMatchSettings& caps, const MorvekLauncherCModProvider* p,
                                   bool loading_filter, bool content_filter, std::string& error) {
    const bool features = p && p->feature_count && p->feature_get;
    if (p && p->package_count && p->package_get) {
        if (features) {
            const int n = p->feature_count(p->user_data);
            for (int i = 0; i < n; ++i) {
                MorvekLauncherCModFeature f{};
                if (!p->feature_get(p->user_data, i, &f) || !f.enabled) continue;
                // Host-only features are dropped whatever the filters say, so they never reach the
                // room's plan.
                if (PSXMorvekV4::mod_runtime_feature_host_only(f.package_id, f.id)) continue;
                if (loading_filter && !psx_mod_netplay_loading_feature(f.package_id, f.id)) continue;
                if (content_filter && !psx_mod_netplay_content_feature(f.package_id, f.id)) continue;
                // Features of one package share one entry. The first feature to name the package
                // creates it; later ones find it here and only add their text.
                int at = -1;
                for (int k = 0; k < caps.mod_count && at < 0; ++k)
                    if (!std::strncmp(caps.mods[k].id, f.package_id, sizeof caps.mods[k].id)) at = k;
                if (at < 0) {
                    // The limit is on packages, not features: with twelve in the plan another
                    // feature of one of them still goes in, while a thirteenth package fails the
                    // whole plan.
                    if (caps.mod_count >= kPlanMax) return fail(caps, error, "too many enabled mods for lobby caps");
                    MorvekLauncherCModPackage pkg{};
                    // A feature whose package the provider doesn't list is left out. The lookup
                    // precedes the count's increment, so no empty entry remains.
                    if (!netplay_mod_package_get(p, f.package_id, pkg)) continue;
                    at = caps.mod_count++;
                    fill_pkg(caps.mods[at], pkg);
                }
                append_feats(caps.mods[at], netplay_feature_text(p, f));
            }
        } else if (!loading_filter) {
            // Without the feature calls the packages' own enabled flags decide, and their feature
            // text stays empty. The loading filter rules this path out, as it can only judge
            // single features.
            const int n = p->package_count(p->user_data);
            for (int i = 0; i < n && caps.mod_count < kPlanMax; ++i) {
                MorvekLauncherCModPackage pkg{};
                if (p->package_get(p->user_data, i, &pkg) && pkg.enabled && pkg.id[0])
                    fill_pkg(caps.mods[caps.mod_count++], pkg);
            }
        }
    }
    return true;
}

// Builds the plan in one of three ways, each with its own fingerprint: the title's settings
// feature alone, a title profile's content, or the player's enabled mods. True with an empty
// fingerprint means that nothing has to be shared; false leaves the plan cleared and the reason in
// `error`.
bool netplay_fill_mod_plan(PsxLobbyMatchSettings& caps, const MorvekLauncherCModProvider* p, const std::string& disc,
                           std::string& error) {
    error.clear();
    clear_plan(caps);
    const PSXModNetplayProfile* profile = psx_mod_netplay_profile();
    bool content_filter = false, loading_filter = false;
    const bool features = p && p->feature_count && p->feature_get;
    if (profile) {
        content_filter = profile->content_count > 0;
        loading_filter = true;
        if (!profile->loading_plugin) {
            if (!profile->settings_package) return true;  // nothing of the player's travels
            MorvekLauncherCModPackage pkg{};
            // This test also guards the calls below: with a null provider the lookup fails first,
            // so `p` is never dereferenced there.
            if (!netplay_mod_package_get(p, profile->settings_package, pkg) || !features)
                return fail(caps, error, "Title netplay settings package is unavailable");
            bool found = false;
            const int n = p->feature_count(p->user_data);
            for (int i = 0; i < n && !found; ++i) {
                MorvekLauncherCModFeature f{};
                if (!p->feature_get(p->user_data, i, &f)) continue;
                // The feature's enabled flag isn't consulted: its options travel either way. A
                // profile that names no feature is compared as an empty id.
                if (std::strcmp(f.package_id, profile->settings_package) ||
                    std::strcmp(f.id, profile->settings_feature ? profile->settings_feature : ""))
                    continue;
                fill_pkg(caps.mods[0], pkg);
                append_feats(caps.mods[0], netplay_feature_text(p, f));
                caps.mod_count = 1;
                found = true;
            }
            if (!found) return fail(caps, error, "Title netplay settings feature is unavailable");
            // With no content to negotiate the settings are the whole plan, so the player's other
            // mods are never looked at.
            if (!content_filter) {
                std::string fp;
                const PsxLobbyMatchCaps mine = to_mod_caps(caps);
                if (!PSXMorvekV4::mod_runtime_netplay_settings_fingerprint(mine, fp, &error))
                    return fail(caps, error, error.empty() ? "Title netplay settings fingerprint failed" : error);
                plan_put(caps.mod_plan_fp, fp.c_str());
                return true;
            }
            // Past this point the content filter alone selects features, and they join the
            // settings package already in slot 0.
            loading_filter = false;
        }
    }
    // The callee has already cleared the plan and set the reason when it returns false.
    if (!netplay_plan_enabled_features(caps, p, loading_filter, content_filter, error)) return false;
    std::string fp;
    if (content_filter) {
        // The caps are copied at this call, so the package list has to be complete by now. An
        // empty list is still fingerprinted here, unlike in the branch below.
        if (!PSXMorvekV4::mod_runtime_netplay_profile_content_fingerprint(to_mod_caps(caps), disc, fp, &error))
            return fail(caps, error, error.empty() ? "Title netplay content fingerprint failed" : error);
    } else {
        // No enabled mods is a success with an empty fingerprint; asking for one would turn an
        // unmodded room into an error.
        if (caps.mod_count == 0) return true;
        // Takes the disc, not the list built above, so the mod runtime's own state decides this
        // fingerprint.
        fp = PSXMorvekV4::mod_runtime_plan_fingerprint_portable(disc, &error);
        if (fp.empty())
            return fail(caps, error,
                        error.empty() ? "enabled mods did not produce a portable netplay fingerprint" : error);
    }
    plan_put(caps.mod_plan_fp, fp.c_str());
    return true;
}

bool netplay_mod_pkg_installed(const MorvekLauncherCModProvider* p, const PsxLobbyPackage& pkg, std::string* note) {
    if (note) note->clear();
    auto say = [&](const char* why) {
        if (note) *note = why;
        return false;
    };
    // A package without an id is refused with the note left empty; the other refusals name their
    // reason.
    if (!pkg.id[0]) return false;
    MorvekLauncherCModPackage have{};
    if (!netplay_mod_package_get(p, pkg.id, have)) return say("not installed");
    // An entry without a version accepts whatever is installed. Otherwise the provider's listed
    // version is tried first, then the further versions, if the provider can list them.
    if (!pkg.ver[0] || !std::strncmp(pkg.ver, have.version, sizeof pkg.ver)) return true;
    if (p->version_count && p->version_get) {
        const int n = p->version_count(p->user_data, have.id);
        for (int i = 0; i < n; ++i) {
            MorvekLauncherCModVersion v{};
            if (p->version_get(p->user_data, have.id, i, &v) && !std::strncmp(v.version, pkg.ver, sizeof pkg.ver))
                return true;
        }
    }
    return say("version mismatch");
}

PsxLobbyModOffer netplay_mod_offer(const MorvekLauncherCModProvider* p) {
    PsxLobbyModOffer o{};
    if (!p || !p->package_count || !p->package_get) return o;
    // Separates a provider with nothing installed (valid, count 0) from no usable provider at all
    // (not valid).
    o.valid = 1;
    const int n = p->package_count(p->user_data);
    for (int i = 0; i < n && o.count < kPlanMax; ++i) {
        MorvekLauncherCModPackage pkg{};
        if (!p->package_get(p->user_data, i, &pkg) || !pkg.id[0]) continue;
        // The twelve slots count versions, not packages: four packages with three versions each
        // fill the offer. A package without a version list takes one slot with its own version.
        const int versions = p->version_count && p->version_get ? p->version_count(p->user_data, pkg.id) : 0;
        if (versions <= 0) {
            fill_pkg(o.packages[o.count++], pkg);
            continue;
        }
        for (int k = 0; k < versions && o.count < kPlanMax; ++k) {
            MorvekLauncherCModVersion v{};
            if (!p->version_get(p->user_data, pkg.id, k, &v) || !v.version[0]) continue;
            PsxLobbyPackage& e = o.packages[o.count++];
            // Fills in the package's values first, since that resets the entry; the version's own
            // text and removable flag then replace them.
            fill_pkg(e, pkg);
            plan_put(e.ver, v.version);
            e.builtin = v.removable ? 0 : 1;
        }
    }
    return o;
}

int netplay_room_mods_count(const PsxLobbyMatchSettings* room) {
    if (!room || !room->valid || room->mod_count < 0) return 0;
    return room->mod_count > kPlanMax ? kPlanMax : room->mod_count;
}

int netplay_room_mod_get(const MorvekLauncherCModProvider* p, const PsxLobbyMatchSettings* room, int index,
                         MorvekLauncherCNetplayLobbyMod* out) {
    // The index check covers a null or invalid room as well, because the count is 0 for those, so
    // `room` can be dereferenced below.
    if (!out || index < 0 || index >= netplay_room_mods_count(room)) return 0;
    const PsxLobbyPackage& pkg = room->mods[index];
    *out = MorvekLauncherCNetplayLobbyMod{};
    plan_put(out->package_id, pkg.id);
    plan_put(out->version, pkg.ver);
    plan_put(out->name, pkg.name);
    out->builtin = pkg.builtin;
    out->size = int32_t(pkg.size);
    std::string note;
    out->usable = netplay_mod_pkg_installed(p, pkg, &note) ? 1 : 0;
    plan_put(out->local_status, note.c_str());
    // The launcher reads the feature ids for their files, and shows the
    // host's features with their options one a line.
    std::string ids, lines;
    const std::string feats(pkg.feats, strnlen(pkg.feats, sizeof pkg.feats));
    // Splits at the commas: "hud=size~2,fps" gives the ids "hud,fps" and the lines "hud=size~2"
    // and "fps". The last piece sets `at` to size + 1, which ends the loop; empty pieces, as from
    // an empty text, are skipped.
    for (size_t at = 0; at <= feats.size();) {
        size_t end = feats.find(',', at);
        if (end == std::string::npos) end = feats.size();
        const std::string one = feats.substr(at, end - at);
        at = end + 1;
        if (one.empty()) continue;
        // Without "=" find returns npos, and substr then keeps the whole piece as the id.
        ids += (ids.empty() ? "" : ",") + one.substr(0, one.find('='));
        lines += (lines.empty() ? "" : "\n") + one;
    }
    plan_put(out->features, ids.c_str());
    plan_put(out->host_features, lines.c_str());
    return 1;
}

// Counts entries that are absent or lack the wanted version. Without a provider every entry counts
// as missing; without a valid room the result is 0.
int netplay_room_mods_missing(const MorvekLauncherCModProvider* p, const PsxLobbyMatchSettings* room) {
    int missing = 0;
    for (int i = 0; i < netplay_room_mods_count(room); ++i)
        missing += netplay_mod_pkg_installed(p, room->mods[i], nullptr) ? 0 : 1;
    return missing;
}

// The same conversion netplay_fill_mod_plan applies before its settings and content fingerprints,
// so a received room is checked over the same fields.
PsxLobbyMatchCaps netplay_room_mod_caps(const PsxLobbyMatchSettings& room) { return to_mod_caps(room); }
