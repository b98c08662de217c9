// The [netplay] block of game.toml: disc content rules both peers must share
// and the split-screen local viewport. Its messages carry no path.
#include <fmt/format.h>

#include <stdexcept>

#include "game_config_read.h"
#include "psx_config_values.h"

namespace PSXMorvekV4::game_config_read {
namespace {

std::string lower_string(const ConfigValue& t, const char* key) { return config_lower(get_string(t, key)); }

}  // namespace

void read_netplay_block(const Document& doc, GameConfig& cfg) {
    const ConfigValue* np = find_table_opt(doc.root, "netplay");
    if (!np) return;
    const ConfigValue& t = *np;

    cfg.netplay_content_negotiation = get_bool_or(t, "content_negotiation", false);
    cfg.netplay_require_cue = get_bool_or(t, "require_cue", false);
    if (has(t, "required_tracks"))
        cfg.netplay_required_tracks = int32_t(uint32_t(uint64_t(toml::find(t, "required_tracks").as_integer())));
    if (has(t, "required_leadout_lba")) {
        cfg.netplay_has_required_leadout_lba = true;
        cfg.netplay_required_leadout_lba = uint32_t(uint64_t(toml::find(t, "required_leadout_lba").as_integer()));
    }
    if (has(t, "required_disc_fp")) cfg.netplay_required_disc_fp = lower_string(t, "required_disc_fp");
    if (has(t, "required_disc_fps"))
        for (const std::string& s : get_string_list(t, "required_disc_fps"))
            cfg.netplay_required_disc_fps.push_back(config_lower(s));

    if (has(t, "local_viewport")) {
        cfg.local_viewport = lower_string(t, "local_viewport");
        if (!cfg.local_viewport.empty() && cfg.local_viewport != "vertical_split")
            fail(fmt::format("[netplay] local_viewport must be \"vertical_split\", got '{}'", cfg.local_viewport));
    }
    if (has(t, "local_viewport_aspect")) {
        const std::string a = lower_string(t, "local_viewport_aspect");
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
    const std::vector<uint32_t>& sites = cfg.local_viewport_width_sites;
    if (!sites.empty()) {
        if (cfg.local_viewport_renderer != "projection")
            fail("[netplay] local_viewport_width_sites requires projection renderer");
        if (sites.size() > 16) fail("[netplay] local_viewport_width_sites supports at most 16 sites");
        for (size_t i = 0; i < sites.size(); ++i) {
            if ((sites[i] & 0x1F800003u) != 0)
                fail("[netplay] local_viewport_width_sites requires aligned main RAM addresses");
            for (size_t j = 0; j < i; ++j)
                if ((sites[j] & 0x1FFFFFFFu) == (sites[i] & 0x1FFFFFFFu))
                    fail("[netplay] duplicate local_viewport_width_sites address");
        }
    }
    const bool has_addr = has(t, "local_viewport_state_addr");
    const bool has_values = has(t, "local_viewport_state_values");
    if (has_addr != has_values)
        fail("[netplay] local_viewport_state_addr and local_viewport_state_values must be set together");
    if (has_addr) {
        if (cfg.local_viewport.empty()) fail("[netplay] local_viewport_state_addr requires local_viewport");
        cfg.local_viewport_state_addr = get_hex(t, "local_viewport_state_addr", "netplay.local_viewport_state_addr");
        cfg.local_viewport_state_values =
            get_hex_list(t, "local_viewport_state_values", "netplay.local_viewport_state_values");
        if (cfg.local_viewport_state_values.empty()) fail("[netplay] local_viewport_state_values must not be empty");
    }
}

}  // namespace PSXMorvekV4::game_config_read
