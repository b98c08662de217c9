// The title's netplay profile: registered once by the title's plug-in, read
// by every part that decides what a match may use, and the match's values
// the profile commit sets (active, aspect, loading plan, options identity).
#include <cstring>
#include <string>

#include "psx_host_hash.h"
#include "psx_mod_netplay.h"
#include "psx_netplay_digest.h"

namespace {

// Keeps one profile pointer for the whole process together with the values of the current match,
// and answers what other parts ask from those statics. Registration checks the profile in full, so
// the functions after it read its strings and content array without testing them again. A commit
// stores the options identity and the loading flag first and turns the match active last, while
// the aspect has its own setter. The session id and content identity are worked out from this
// state when called, so they are right only after the values they fold in are set.
const PSXModNetplayProfile* s_profile = nullptr;
int (*s_vanilla_hosts)(const void*, void*) = nullptr;
uint32_t s_active = 0, s_aspect = 0, s_loading = 0;
// Room for 64 hex digits and the terminator; an empty text means no options were agreed.
char s_options_identity[65] = {};

bool given(const char* t) { return t && *t; }
bool hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'F' ? char(c - 'A' + 'a') : c; }

// 64 hex digits made lower case, or "" for an empty text; false otherwise.
bool normalise_digest(const char* text, char out[65]) {
    // A null text counts as empty. The length test keeps writes within the 65 bytes of out. A bad
    // digit leaves out half written and without a terminator, so callers may read it only after
    // true.
    const size_t n = text ? std::strlen(text) : 0;
    if (n != 0 && n != 64) return false;
    for (size_t i = 0; i < n; ++i) {
        if (!hex(text[i])) return false;
        out[i] = lower(text[i]);
    }
    out[n] = '\0';
    return true;
}

bool valid(const PSXModNetplayProfile* p) {
    // aspect_modes holds one bit for each of the modes 0 to 2, so 7 is the largest mask.
    if (!p || !given(p->id) || !given(p->version) || std::strlen(p->version) > 63 || p->aspect_modes > 7) return false;
    if (p->renderer_plugin && !*p->renderer_plugin) return false;
    // Package and feature come as a pair: both null, or both given and not empty.
    if (bool(p->settings_package) != bool(p->settings_feature)) return false;
    if (p->settings_package && (!*p->settings_package || !*p->settings_feature)) return false;
    if (bool(p->renderer_option) != bool(p->renderer_option_value)) return false;
    if (p->renderer_option &&
        (!*p->renderer_option || !*p->renderer_option_value || !p->renderer_plugin || !p->settings_package))
        return false;
    if (p->loading_package) {
        // A profile has either a loading plan or a settings package, not both, because the commit
        // takes only one of the two routes.
        if (!*p->loading_package || !given(p->loading_feature) || !given(p->loading_plugin) || p->settings_package ||
            p->aspect_from_settings)
            return false;
    } else {
        if (p->loading_feature || p->loading_plugin) return false;
        // If the settings choose the aspect, modes 0 and 1 must both be allowed, and there must be
        // a renderer and a settings package.
        if (p->aspect_from_settings && (!p->renderer_plugin || !p->settings_package || (p->aspect_modes & 3) != 3))
            return false;
    }
    if (bool(p->content) != (p->content_count != 0)) return false;
    if (p->content && !p->settings_package) return false;
    for (uint32_t i = 0; i < p->content_count; ++i) {
        const PSXModNetplayContentFeature& c = p->content[i];
        // settings_package cannot be null here: the loop runs only with content, and content
        // without a settings package was refused above.
        if (!given(c.package) || !given(c.feature) || std::strcmp(c.package, p->settings_package) == 0) return false;
    }
    return true;
}

}  // namespace

int psx_mod_register_netplay_profile(const PSXModNetplayProfile* profile) {
    if (!valid(profile)) return 0;
    // The first profile wins. The test is by address, so registering the same pointer again
    // succeeds and changes nothing, while an equal copy is refused. The pointer is kept, so the
    // profile must outlive its use here.
    if (s_profile) return s_profile == profile ? 1 : 0;
    s_profile = profile;
    const uint32_t m = profile->aspect_modes;
    // Start in the lowest allowed mode: mask 5 gives 0, mask 6 gives 1, mask 4 gives 2, and an
    // empty mask gives 0.
    s_aspect = m == 0 || (m & 1) ? 0 : (m & 2) ? 1 : 2;
    return 1;
}

int psx_mod_register_vanilla_host_profiles(int (*callback)(const void*, void*)) {
    if (!callback) return 0;
    if (s_vanilla_hosts) return s_vanilla_hosts == callback ? 1 : 0;
    s_vanilla_hosts = callback;
    return 1;
}

const PSXModNetplayProfile* psx_mod_netplay_profile() { return s_profile; }
const char* psx_mod_netplay_version(const char* fallback) { return s_profile ? s_profile->version : fallback; }
int (*psx_mod_netplay_title_host_profiles())(const void*, void*) {
    // A registered profile hides the vanilla callback even when its own host_profiles is null.
    return s_profile ? s_profile->host_profiles : s_vanilla_hosts;
}

int psx_mod_netplay_content_feature(const char* package, const char* feature) {
    if (!s_profile || !package || !feature) return 0;
    for (uint32_t i = 0; i < s_profile->content_count; ++i)
        if (!std::strcmp(s_profile->content[i].package, package) &&
            !std::strcmp(s_profile->content[i].feature, feature))
            return 1;
    return 0;
}

int psx_mod_netplay_loading_feature(const char* package, const char* feature) {
    return s_profile && s_profile->loading_package && package && feature &&
                   !std::strcmp(package, s_profile->loading_package) &&
                   !std::strcmp(feature, s_profile->loading_feature)
               ? 1
               : 0;
}

int psx_mod_netplay_rollback_supported() { return !s_profile || s_profile->rollback_supported ? 1 : 0; }
// Savestates are refused only while the match is active; rollback support is answered from the
// profile at any time.
int psx_mod_netplay_savestates_supported() { return s_active && s_profile && !s_profile->savestates_supported ? 0 : 1; }
void psx_mod_netplay_set_active(int active) {
    // Without a profile this stays 0, so the call below reads the profile only when there is one.
    s_active = active && s_profile ? 1 : 0;
    // The rollback checks fold the title's digest in only while its match runs.
    psx_mod_netplay_set_state_digest(s_active ? s_profile->state_digest : nullptr);
}
int psx_mod_netplay_is_active() { return int(s_active); }

int psx_mod_netplay_set_aspect(uint32_t mode) {
    // The range test comes before the shift. Mode 2 looks at bit value 4, and an empty mask
    // refuses every mode, so the aspect then stays 0.
    if (mode > 2 || !s_profile || !(s_profile->aspect_modes & (1u << mode))) return 0;
    s_aspect = mode;
    return 1;
}

uint32_t psx_mod_netplay_aspect() { return s_aspect; }
void psx_mod_netplay_set_loading(int loading) { s_loading = loading ? 1 : 0; }
int psx_mod_netplay_loading() { return int(s_loading); }

int psx_mod_netplay_set_options_identity(const char* identity) {
    if (!identity) return 0;
    // Clearing works even without a profile, and the commit uses it to undo a failed install.
    if (!*identity) {
        s_options_identity[0] = '\0';
        return 1;
    }
    if (!s_profile || (!s_profile->settings_package && !s_profile->loading_plugin)) return 0;
    // Normalised into a local buffer first, so a refused identity leaves the stored one as it was.
    char normal[65];
    if (std::strlen(identity) != 64 || !normalise_digest(identity, normal)) return 0;
    std::memcpy(s_options_identity, normal, sizeof normal);
    return 1;
}

const char* psx_mod_netplay_options_identity() { return s_options_identity; }
int psx_mod_netplay_requires_texture_banks() { return s_profile && s_profile->requires_texture_banks ? 1 : 0; }
int psx_mod_netplay_renderer_allowed(int renderer) {
    return !s_profile || !s_profile->requires_texture_banks || renderer == 1 ? 1 : 0;
}

uint32_t psx_mod_netplay_session_id(uint32_t base) {
    if (!s_profile) return base;
    // FNV-1a over the version's bytes, then the aspect and the loading flag only where the profile
    // uses them. If only the aspect differs between two machines, their ids differ, because xor
    // and a multiply by an odd number never merge two values.
    uint32_t h = 0x811C9DC5u;
    auto mix = [&h](uint32_t v) { h = (h ^ v) * 0x01000193u; };
    for (const char* c = s_profile->version; *c; ++c) mix(uint8_t(*c));
    if (s_profile->aspect_modes) mix(s_aspect);
    if (s_profile->loading_plugin) mix(s_loading);
    return base ^ h;
}

int psx_mod_netplay_content_identity(const char* content_id, char out[65]) {
    char normal[65];
    if (!out || !normalise_digest(content_id, normal)) return 0;
    if (!s_profile) {
        std::memcpy(out, normal, sizeof normal);
        return 1;
    }
    const PSXModNetplayProfile& p = *s_profile;
    std::string m;
    auto text = [&m](const char* t) {
        if (t) m += t;
        // The zero byte closes each text, so "ab" then "c" cannot hash like "a" then "bc". A null
        // text counts the same as an empty one.
        m += '\0';
    };
    text("psx-trusted-netplay-profile-v1");
    text(normal);
    text(p.id);
    text(p.version);
    const uint8_t modes = uint8_t(p.aspect_modes & 0xFF);
    m += char(modes);
    // The byte is written even when the profile has no aspect modes, which keeps the fields after
    // it at the same place.
    m += char(modes ? uint8_t(s_aspect) : 0);
    // Any nonzero flag becomes 1, so two profiles that merely spell true differently still agree.
    for (uint32_t flag : {p.rollback_supported, p.savestates_supported, p.boot_override, p.requires_texture_banks})
        m += char(flag ? 1 : 0);
    text(s_aspect && p.renderer_plugin ? p.renderer_plugin : "");
    // The stored options identity is part of the digest, so it must be set before this call; the
    // same goes for the loading flag below.
    if (p.settings_package)
        for (const char* t : {p.settings_package, p.settings_feature, (const char*)s_options_identity,
                              p.renderer_plugin, p.renderer_option, p.renderer_option_value})
            text(t);
    if (p.loading_plugin) {
        m += char(s_loading ? 1 : 0);
        for (const char* t : {p.loading_package, p.loading_feature, p.loading_plugin, (const char*)s_options_identity})
            text(t);
    }
    uint8_t digest[32];
    // The length is taken from the string object, since the text holds zero bytes.
    psx_sha256_compute(m.data(), m.size(), digest);
    psx_sha256_hex(digest, out);
    return 1;
}

void psx_mod_netplay_reset_for_tests() {
    s_profile = nullptr;
    s_vanilla_hosts = nullptr;
    s_active = s_aspect = s_loading = 0;
    s_options_identity[0] = '\0';
    psx_mod_netplay_set_state_digest(nullptr);
}
