// The [netplay] block of game.toml: disc content rules both peers must share
// and the split-screen local viewport. Its messages carry no path.
#include <fmt/format.h>

#include <cctype>
#include <cstring>
#include <stdexcept>

#include "game_config_read.h"
#include "psx_config_values.h"

namespace PSXMorvekV4::game_config_read {
namespace {

std::string lower_string(const ConfigValue& t, const char* key) { return config_lower(get_string(t, key)); }

// Tests the type itself so that the refusal is a short reason, which read_host_profiles completes
// with the line number.
int64_t int_field(const ConfigValue& t, const char* key) {
    if (!has(t, key) || !toml::find(t, key).is_integer())
        throw std::runtime_error(fmt::format("needs an integer {}", key));
    return toml::find(t, key).as_integer();
}

// One [[netplay.host_profiles]] entry; throws the reason it is refused.
PsxHostProfileRule read_host_rule(const ConfigValue& e) {
    // The zero fill matters: it ends the name, starts target_count at 0, and lets names be
    // compared over all 32 bytes.
    PsxHostProfileRule r{};
    const std::string name = has(e, "name") ? get_string(e, "name") : std::string();
    // A name of 32 bytes or more is not copied, since no room for the terminator would remain; the
    // next test refuses it.
    if (name.size() < 32) std::memcpy(r.name, name.data(), name.size());
    if (name.size() >= 32 || !psx_host_profile_name_ok(r.name))
        throw std::runtime_error(
            fmt::format("name '{}' must be 1 to 31 characters of a-z, 0-9, '-', '.' and '_'", name));
    const int64_t revision = int_field(e, "revision");
    // Compared as a 64-bit value before narrowing, so 4294967296 is refused rather than stored as
    // 0. priority and flags are handled alike.
    if (revision < 1 || revision > 0xFFFFFFFFll) throw std::runtime_error("revision must be 1 to 4294967295");
    r.revision = uint32_t(revision);
    const int64_t priority = has(e, "priority") ? int_field(e, "priority") : 0;
    if (priority < 0 || priority > 0xFFFFFFFFll) throw std::runtime_error("priority must be 0 to 4294967295");
    r.priority = uint32_t(priority);
    const int64_t flags = has(e, "flags") ? int_field(e, "flags") : 0;
    if (flags < 0 || flags > 7) throw std::runtime_error("flags must be 0 to 7");
    r.flags = uint32_t(flags);
    const std::string digest = has(e, "qualification_sha256") ? get_string(e, "qualification_sha256") : "";
    if (digest.size() != 64) throw std::runtime_error("qualification_sha256 must be 64 hex digits");
    bool nonzero = false;
    // Two characters make one byte, high half first: "a3" gives 0xA0 and then 0xA3. The isxdigit
    // test comes first, so stoi cannot throw.
    for (size_t i = 0; i < 64; ++i) {
        const int v = std::isxdigit(uint8_t(digest[i])) ? std::stoi(digest.substr(i, 1), nullptr, 16) : -1;
        if (v < 0) throw std::runtime_error("qualification_sha256 must be 64 hex digits");
        r.digest[i / 2] = uint8_t(i % 2 ? (r.digest[i / 2] | v) : v << 4);
        nonzero |= v != 0;
    }
    if (!nonzero) throw std::runtime_error("qualification_sha256 must not be all zero");
    if (!has(e, "targets") || !toml::find(e, "targets").is_array())
        throw std::runtime_error("needs one to four targets");
    const auto& targets = toml::find(e, "targets").as_array();
    // Checked before the loop, so target_count stays within 0 to 3 as an index.
    if (targets.empty() || targets.size() > 4) throw std::runtime_error("needs one to four targets");
    for (const ConfigValue& t : targets) {
        // The slot is filled before it is counted. target_count grows once an entry has passed, so
        // the search for a repeated backend looks at accepted entries alone.
        PsxHostProfileTarget& out = r.targets[r.target_count];
        const int64_t backend = int_field(t, "backend");
        if (backend != 1 && backend != 2) throw std::runtime_error("target backend must be 1 or 2");
        const int64_t mask = int_field(t, "arch_mask");
        if (mask < 1 || mask > 255) throw std::runtime_error("target arch_mask must be 1 to 255");
        const int64_t features = has(t, "features") ? int_field(t, "features") : 0;
        if (features < 0 || features >= 2048) throw std::runtime_error("target features must be below 2048");
        // Relies on r.flags, which is why flags are read before the targets.
        if (features && (r.flags & PSX_HOST_RULE_FEATURE_INDEPENDENT))
            throw std::runtime_error("a feature-independent rule's targets require no features");
        for (int32_t j = 0; j < r.target_count; ++j)
            if (r.targets[j].backend == backend) throw std::runtime_error("two targets name the same backend");
        out = {int32_t(backend), uint32_t(mask), uint64_t(features)};
        ++r.target_count;
    }
    return r;
}

// Faults are collected in cfg instead of thrown, so a bad profile does not stop the rest of
// game.toml from being read.
void read_host_profiles(const ConfigValue& np, GameConfig& cfg) {
    if (!has(np, "host_profiles")) return;
    const ConfigValue& list = toml::find(np, "host_profiles");
    if (!list.is_array()) {
        cfg.netplay_host_profile_errors.push_back("[netplay] host_profiles must be an array of tables");
        return;
    }
    const auto& rules = list.as_array();
    // A longer list is an error, yet its first eight entries are still read so that their own
    // faults are reported too.
    if (rules.size() > 8) cfg.netplay_host_profile_errors.push_back("[netplay] at most 8 host_profiles");
    for (size_t i = 0; i < rules.size() && i < 8; ++i) {
        const int line = int(rules[i].location().line());
        try {
            // Library exceptions, such as the one for a name that is not a string, derive from
            // std::exception and end up in the same error list.
            PsxHostProfileRule r = read_host_rule(rules[i]);
            for (const PsxHostProfileRule& earlier : cfg.netplay_host_profiles)
                if (!std::memcmp(earlier.name, r.name, 32))
                    throw std::runtime_error(fmt::format("duplicate name '{}'", r.name));
            cfg.netplay_host_profiles.push_back(r);
        } catch (const std::exception& e) {
            cfg.netplay_host_profile_errors.push_back(
                fmt::format("line {}: [[netplay.host_profiles]] {}", line, e.what()));
        }
    }
    // All or nothing: one fault drops the accepted profiles too, so a non-empty list means that no
    // error was recorded.
    if (!cfg.netplay_host_profile_errors.empty()) cfg.netplay_host_profiles.clear();
}

}  // namespace

// Without a [netplay] table cfg keeps its defaults. Apart from the host profiles, a broken rule
// here throws. local_viewport is read before the keys that require it.
void read_netplay_block(const Document& doc, GameConfig& cfg) {
    const ConfigValue* np = find_table_opt(doc.root, "netplay");
    if (!np) return;
    const ConfigValue& t = *np;
    read_host_profiles(t, cfg);
    if (has(t, "resume_pc_aliases")) {
        const std::vector<uint32_t> pcs = get_hex_list(t, "resume_pc_aliases", "netplay.resume_pc_aliases");
        // [a, b, c, d] becomes (a, b) and (c, d); an odd count would leave an address without a
        // partner.
        if (pcs.size() % 2) fail("[netplay] resume_pc_aliases must hold pairs of addresses");
        for (size_t i = 0; i + 1 < pcs.size(); i += 2) cfg.netplay_resume_pc_aliases.emplace_back(pcs[i], pcs[i + 1]);
    }

    cfg.netplay_content_negotiation = get_bool_or(t, "content_negotiation", false);
    cfg.netplay_require_cue = get_bool_or(t, "require_cue", false);
    if (has(t, "required_tracks"))
        cfg.netplay_required_tracks = int32_t(uint32_t(uint64_t(toml::find(t, "required_tracks").as_integer())));
    if (has(t, "required_leadout_lba")) {
        // The flag tells a written 0 from an absent key.
        cfg.netplay_has_required_leadout_lba = true;
        cfg.netplay_required_leadout_lba = uint32_t(uint64_t(toml::find(t, "required_leadout_lba").as_integer()));
    }
    if (has(t, "required_disc_fp")) cfg.netplay_required_disc_fp = lower_string(t, "required_disc_fp");
    if (has(t, "required_disc_fps"))
        for (const std::string& s : get_string_list(t, "required_disc_fps"))
            cfg.netplay_required_disc_fps.push_back(config_lower(s));

    if (has(t, "local_viewport")) {
        cfg.local_viewport = lower_string(t, "local_viewport");
        // An empty string passes and counts as not set in the checks below.
        if (!cfg.local_viewport.empty() && cfg.local_viewport != "vertical_split")
            fail(fmt::format("[netplay] local_viewport must be \"vertical_split\", got '{}'", cfg.local_viewport));
    }
    if (has(t, "local_viewport_aspect")) {
        const std::string a = lower_string(t, "local_viewport_aspect");
        // An empty aspect is accepted even without local_viewport; the renderer below has no such
        // exception.
        if (!a.empty()) {
            if (a != "16:9" && a != "21:9" && a != "fixed" && a != "adaptive")
                fail(
                    fmt::format("[netplay] local_viewport_aspect must be \"16:9\", \"21:9\", \"fixed\", or "
                                "\"adaptive\", got '{}'",
                                a));
            if (cfg.local_viewport.empty()) fail("[netplay] local_viewport_aspect requires local_viewport");
        }
        cfg.local_viewport_aspect = a;
    }
    if (has(t, "local_viewport_width_sites"))
        cfg.local_viewport_width_sites =
            get_hex_list(t, "local_viewport_width_sites", "netplay.local_viewport_width_sites");
    if (has(t, "local_viewport_renderer")) {
        cfg.local_viewport_renderer = lower_string(t, "local_viewport_renderer");
        if (cfg.local_viewport_renderer != "native_wide" && cfg.local_viewport_renderer != "projection")
            fail(fmt::format("[netplay] local_viewport_renderer must be \"native_wide\" or \"projection\", got '{}'",
                             cfg.local_viewport_renderer));
        if (cfg.local_viewport.empty()) fail("[netplay] local_viewport_renderer requires local_viewport");
    }
    // Tested down here because the renderer has to be known, though the sites are read above it.
    const std::vector<uint32_t>& sites = cfg.local_viewport_width_sites;
    if (!sites.empty()) {
        if (cfg.local_viewport_renderer != "projection")
            fail("[netplay] local_viewport_width_sites requires projection renderer");
        if (sites.size() > 16) fail("[netplay] local_viewport_width_sites supports at most 16 sites");
        for (size_t i = 0; i < sites.size(); ++i) {
            // The mask demands that the low two bits are clear (a multiple of 4) and that bits 23
            // to 28 are clear (an offset below 8 MiB). The top three bits are free: 0x80012340 and
            // 0xA0012340 pass, 0x80012342 and 0x1F801000 do not.
            if ((sites[i] & 0x1F800003u) != 0)
                fail("[netplay] local_viewport_width_sites requires aligned main RAM addresses");
            // Addresses are compared without their top three bits, which pick a view of the same
            // memory on the console: 0x80012340 and 0xA0012340 count as duplicates.
            for (size_t j = 0; j < i; ++j)
                if ((sites[j] & 0x1FFFFFFFu) == (sites[i] & 0x1FFFFFFFu))
                    fail("[netplay] duplicate local_viewport_width_sites address");
        }
    }
    const bool has_addr = has(t, "local_viewport_state_addr");
    const bool has_values = has(t, "local_viewport_state_values");
    // Both or neither; the block below can then test has_addr alone.
    if (has_addr != has_values)
        fail("[netplay] local_viewport_state_addr and local_viewport_state_values must be set together");
    if (has_addr) {
        if (cfg.local_viewport.empty()) fail("[netplay] local_viewport_state_addr requires local_viewport");
        cfg.local_viewport_state_addr = get_hex(t, "local_viewport_state_addr", "netplay.local_viewport_state_addr");
        cfg.local_viewport_state_values =
            get_hex_list(t, "local_viewport_state_values", "netplay.local_viewport_state_values");
        // An empty list is present to has(), so the pair test above lets it through.
        if (cfg.local_viewport_state_values.empty()) fail("[netplay] local_viewport_state_values must not be empty");
    }
}

}  // namespace PSXMorvekV4::game_config_read
