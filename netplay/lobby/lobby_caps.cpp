// The room's match settings as text ("match_caps") and the mod packages of
// its plan: what one client writes another reads back, so the writer keeps
// its member order and the reader refuses what the writer never makes.
#include <cstdio>
#include <cstring>

#include "lobby_json.h"

namespace lobby {
namespace {

// Turns one PsxLobbyMatchSettings record into JSON text and back. Encoding runs from
// psx_lobby_encode_match_caps through match_caps_member to pkg_array; decoding runs from
// psx_lobby_decode_match_caps through read_match_caps and read_pkg_array to read_pkg. Both
// directions share the character sets and size bounds, so a change on one side needs its twin on
// the other. The string writers report failure as an empty string. in_set accepts an empty string,
// so a text that must not be empty needs its own test.
bool in_set(const char* s, const char* extra) {
    for (; *s; ++s) {
        const char ch = *s;
        const bool alnum = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
        if (!alnum && !std::strchr(extra, ch)) return false;
    }
    return true;
}
constexpr const char* kIdSet = "-./:_";
constexpr const char* kFeatSet = "+,-./:=_~";

// N comes from the array type, so the search stays inside the field. It has to pass before strcmp,
// in_set or all_hex run over a record the caller filled.
template <size_t N>
bool terminated(const char (&s)[N]) {
    return std::memchr(s, 0, N) != nullptr;
}

// An empty string passes, so callers test the first byte or the length as well.
bool all_hex(const char* s) {
    for (; *s; ++s)
        if (!std::strchr("0123456789abcdefABCDEF", *s)) return false;
    return true;
}

// A package text member: a string without control characters (\n, \r and
// \t only in the name), at most `max` bytes.
bool pkg_text(const json& o, const char* key, size_t max, bool is_name, std::string& out) {
    out.clear();
    const auto it = o.find(key);
    // A missing member is allowed and leaves `out` empty; only a wrong type fails.
    if (it == o.end()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    if (out.size() > max) return false;
    // A zero byte is below 0x20 too, so a string with an embedded NUL is refused and the c_str()
    // checks and copies in read_pkg see all of it. The cast keeps UTF-8 bytes, negative where char
    // is signed, from counting as control characters.
    for (const char ch : out)
        if (static_cast<unsigned char>(ch) < 0x20 && !(is_name && (ch == '\n' || ch == '\r' || ch == '\t')))
            return false;
    return true;
}

bool read_pkg(const json& o, PsxLobbyPackage& p) {
    std::memset(&p, 0, sizeof p);
    if (!o.is_object()) return false;
    std::string id, ver, name, feats;
    // These limits are what bounds the memcpy calls below, which also copy the NUL: an id of 95
    // bytes copies 96. Raise one only together with its array.
    if (!pkg_text(o, "id", 95, false, id) || !pkg_text(o, "ver", 31, false, ver) ||
        !pkg_text(o, "name", 63, true, name) || !pkg_text(o, "feats", 383, false, feats))
        return false;
    p.builtin = flag(o, "builtin");
    const auto sz = o.find("size");
    if (sz != o.end()) {
        // Refuses -1, 1.5 and "12"; 4294967295 is the largest size taken. Without the member the
        // size stays 0 from the memset.
        if (!sz->is_number_unsigned() && !(sz->is_number_integer() && sz->get<long long>() >= 0)) return false;
        const unsigned long long v = sz->get<unsigned long long>();
        if (v > 0xFFFFFFFFull) return false;
        p.size = uint32_t(v);
    }
    if (id.empty() || !in_set(id.c_str(), kIdSet) || !in_set(ver.c_str(), kIdSet) || !in_set(feats.c_str(), kFeatSet))
        return false;
    std::memcpy(p.id, id.c_str(), id.size() + 1);
    std::memcpy(p.ver, ver.c_str(), ver.size() + 1);
    std::memcpy(p.name, name.c_str(), name.size() + 1);
    std::memcpy(p.feats, feats.c_str(), feats.size() + 1);
    return true;
}

// Keeps the leading run of allowed characters, at most 15: "pt-BR;x" gives "pt-BR" and ";x" gives
// "en". The result goes into the JSON unescaped.
std::string language_of(const char* lang) {
    std::string out;
    for (const char* p = lang; *p && out.size() < 15; ++p) {
        const char ch = *p;
        const bool ok =
            (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '-' || ch == '_';
        if (!ok) break;
        out += ch;
    }
    return out.empty() ? "en" : out;
}

}  // namespace

// No packages gives "[]", so an empty string can only mean refusal. The length test at the end
// admits 8846 bytes, the bound read_pkg_array puts on the array.
std::string pkg_array(const PsxLobbyPackage* pk, int count) {
    if (count < 0 || count > kPkgMax) return {};
    std::string out = "[";
    for (int i = 0; i < count; ++i) {
        const PsxLobbyPackage& p = pk[i];
        if (!terminated(p.id) || !terminated(p.ver) || !terminated(p.name) || !terminated(p.feats)) return {};
        // id, ver and feats are written without escape(); these sets hold no quote or backslash,
        // which keeps the JSON well formed.
        if (!p.id[0] || !in_set(p.id, kIdSet) || !in_set(p.ver, kIdSet) || !in_set(p.feats, kFeatSet)) return {};
        if (i) out += ",";
        out += std::string("{\"id\":\"") + p.id + "\",\"ver\":\"" + p.ver + "\",\"name\":\"" + escape(p.name, 135) +
               "\",\"feats\":\"" + p.feats + "\",\"builtin\":" + tf(p.builtin) + ",\"size\":" + std::to_string(p.size) +
               "}";
    }
    out += "]";
    return out.size() < 8847 ? out : std::string();
}

int read_pkg_array(const json& obj, const char* key, PsxLobbyPackage* out) {
    if (!obj.is_object()) return 0;
    const auto it = obj.find(key);
    if (it == obj.end()) return 0;
    // The count is checked before the loop because `out` is filled by index and callers provide
    // kPkgMax entries.
    if (!it->is_array() || it->dump().size() > 8846 || it->size() > size_t(kPkgMax)) return -1;
    int n = 0;
    for (const json& e : *it) {
        if (!e.is_object() || e.dump().size() > 735 || !read_pkg(e, out[n])) return -1;
        ++n;
    }
    return n;
}

// The text starts with a comma, so it can only be appended after another member of an object, as
// psx_lobby_encode_match_caps does after "v".
std::string match_caps_member(const Client& c, const PsxLobbyMatchSettings& k) {
    if (!k.valid || !terminated(k.language) || !terminated(k.session_bios) || !terminated(k.mod_plan_fp) ||
        k.mod_count < 0 || k.mod_count > kPkgMax)
        return {};
    const std::string mods = pkg_array(k.mods, k.mod_count);
    if (mods.empty()) return {};
    const bool known_bios = !std::strcmp(k.session_bios, "openbios") || !std::strcmp(k.session_bios, "scph1001");
    char crc[9] = "";
    // Eight digits and the NUL fill crc exactly: 0x1a2b becomes "00001a2b". A zero CRC is written
    // as an empty string.
    if (!std::strcmp(k.session_bios, "scph1001") && k.session_bios_crc)
        std::snprintf(crc, sizeof crc, "%08x", k.session_bios_crc);
    std::string mod_part;
    // A hex fingerprint is sent with the list even when that is "[]"; packages without one go out
    // with an empty fingerprint; with neither, both members are left out.
    if (k.mod_plan_fp[0] && all_hex(k.mod_plan_fp))
        mod_part = std::string(",\"mod_plan_fp\":\"") + k.mod_plan_fp + "\",\"mods\":" + mods;
    else if (k.mod_count >= 1) mod_part = ",\"mod_plan_fp\":\"\",\"mods\":" + mods;
    if (mod_part.size() > 8974) return {};
    std::string relay;
    if (k.relay_host) relay = ",\"relay\":\"host\"";
    // The relay goes over ICE only where the agents can be built.
    if (k.relay_host && k.relay_via_ice && services_ice_ready()) relay += ",\"relay_via\":\"ice\"";
    (void)c;
    const auto i = [](int v) { return std::to_string(v); };
    return ",\"match_caps\":{\"v\":1,\"aspect_num\":" + i(k.aspect_num) + ",\"aspect_den\":" + i(k.aspect_den) +
           ",\"turbo_loads\":" + tf(k.turbo_loads) + ",\"bios_hle\":" + tf(k.bios_hle) +
           ",\"fast_boot\":" + tf(k.fast_boot) + ",\"auto_skip_fmv\":" + tf(k.auto_skip_fmv) +
           ",\"input_delay\":" + i(k.input_delay) + ",\"input_prediction\":" + i(k.input_prediction) + relay +
           ",\"force_input_relay\":" + tf(k.force_input_relay) + ",\"force_turn\":" + tf(k.force_turn) +
           ",\"rollback\":" + tf(k.rollback) + ",\"multitap_analog\":" + tf(k.multitap_analog) +
           ",\"guest_memcard\":" + tf(k.guest_memcard) + ",\"guest_memcard_active\":" + tf(k.guest_memcard_active) +
           ",\"language\":\"" + language_of(k.language) + "\",\"session_bios\":\"" +
           (known_bios ? k.session_bios : "") + "\",\"session_bios_crc\":\"" + crc + "\"" + mod_part + "}";
}

bool read_match_caps(const json& o, PsxLobbyMatchSettings& k) {
    psx_lobby_match_settings_reset(&k);
    k.aspect_num = int_of(o, "aspect_num", 4);
    k.aspect_den = int_of(o, "aspect_den", 3);
    k.turbo_loads = flag(o, "turbo_loads");
    k.fast_boot = flag(o, "fast_boot");
    k.auto_skip_fmv = flag(o, "auto_skip_fmv");
    k.force_input_relay = flag(o, "force_input_relay");
    k.force_turn = flag(o, "force_turn");
    k.rollback = flag(o, "rollback");
    k.multitap_analog = flag(o, "multitap_analog");
    k.guest_memcard_active = flag(o, "guest_memcard_active");
    k.bios_hle = flag(o, "bios_hle", true);
    k.guest_memcard = flag(o, "guest_memcard", true);
    // These ranges are applied on reading only; match_caps_member writes both numbers as they
    // stand.
    k.input_delay = clamp_int(num(o, "input_delay", 6), 0, 20);
    k.input_prediction = clamp_int(num(o, "input_prediction", 10), 2, 16);
    k.relay_host = str(o, "relay", 11) == "host";
    k.relay_via_ice = str(o, "relay_via", 11) == "ice";
    put(k.language, str(o, "language", 15));
    put(k.session_bios, str(o, "session_bios", 15));
    put(k.mod_plan_fp, str(o, "mod_plan_fp", 71));
    if (!all_hex(k.mod_plan_fp)) k.mod_plan_fp[0] = 0;
    const int n = read_pkg_array(o, "mods", k.mods);
    // The entries before the bad one are already in k.mods, so the record is wiped.
    if (n < 0) {
        psx_lobby_match_settings_reset(&k);
        return false;
    }
    k.mod_count = n;
    const bool scph = !std::strcmp(k.session_bios, "scph1001");
    // An unknown name is blanked rather than refused, as the writer does.
    if (!scph && std::strcmp(k.session_bios, "openbios")) k.session_bios[0] = 0;
    k.session_bios_crc = scph ? uint32_t(std::strtoul(str(o, "session_bios_crc", 15).c_str(), nullptr, 16)) : 0;
    k.valid = 1;
    return true;
}

}  // namespace lobby

void psx_lobby_match_settings_reset(PsxLobbyMatchSettings* k) {
    if (!k) return;
    std::memset(k, 0, sizeof *k);
    k->aspect_num = 4;
    k->aspect_den = 3;
    k->input_delay = 6;
    k->input_prediction = 10;
    k->guest_memcard = 1;
}

int psx_lobby_encode_match_caps(char* out, size_t capacity, const PsxLobbyMatchSettings* caps) {
    if (!out || !capacity) return 0;
    // Every later failure leaves an empty string, and a text that does not fit is never cut short.
    out[0] = 0;
    if (capacity <= 15 || !caps) return 0;
    const std::string member = lobby::match_caps_member(lobby::cur(), *caps);
    if (member.empty()) return 0;
    const std::string t = "{\"v\":1" + member + "}";
    if (t.size() + 1 > capacity) return 0;
    std::memcpy(out, t.c_str(), t.size() + 1);
    return 1;
}

int psx_lobby_decode_match_caps(const char* text, PsxLobbyMatchSettings* out) {
    if (!text || !out) return 0;
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    const nlohmann::json* o = lobby::object_member(j, "match_caps");
    if (!o || o->dump().size() > 9614) return 0;
    // Reading into a local record leaves *out untouched on failure.
    PsxLobbyMatchSettings k;
    if (!lobby::read_match_caps(*o, k)) return 0;
    // read_match_caps has already blanked a fingerprint that is not hex, so packages need exactly
    // 64 hex digits here.
    if (k.mod_count > 0 && std::strlen(k.mod_plan_fp) != 64) return 0;
    *out = k;
    return 1;
}

// Null leaves a record with valid at 0, which match_caps_member refuses to write.
void psx_lobby_set_local_match_caps(const PsxLobbyMatchSettings* caps) {
    if (caps) lobby::cur().caps = *caps;
    else psx_lobby_match_settings_reset(&lobby::cur().caps);
}
