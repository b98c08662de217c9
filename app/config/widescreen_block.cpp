// The top level of [widescreen]: sprite and UI switches, the gameplay-state
// gate, native-wide drawing, [[widescreen.signed_x_bound]], and the
// [widescreen.bg2d], [widescreen.backdrop] and [widescreen.dome] tables.
// [widescreen.cull] has its own reader.
#include <fmt/format.h>

#include <set>

#include "game_config_read.h"
#include "mips_fields.h"
#include "psx_config_values.h"

namespace PSXMorvekV4::game_config_read {
namespace {

namespace mf = mips_fields;

// Adds to the list instead of replacing it, so entries already in `out` survive and duplicates are
// kept. An absent key adds nothing.
void append_hex_list(const ConfigValue& t, const char* key, const std::string& field, std::vector<uint32_t>& out) {
    if (!has(t, key)) return;
    for (uint32_t v : get_hex_list(t, key, field)) out.push_back(v);
}

// Each entry names an instruction address and the instruction word expected there. The word must
// be one that loads a constant: LUI, or ADDIU/ORI from $zero. Entries are appended as they pass,
// so the ones before a bad entry are already in `cfg` when the error is thrown.
void read_signed_x_bounds(const Document& doc, const ConfigValue& ws, GameConfig& cfg) {
    if (!has(ws, "signed_x_bound")) return;
    std::set<uint32_t> seen;
    for (const ConfigValue& e : toml::find(ws, "signed_x_bound").as_array()) {
        WidescreenSignedBoundSite site;
        site.address = get_hex(e, "address", "widescreen.signed_x_bound.address");
        site.expected = get_hex(e, "expected", "widescreen.signed_x_bound.expected");
        const uint32_t op = mf::opcode(site.expected);
        if (op == 9 || op == 13) {
            // With $zero as the source, the result of ADDIU or ORI is just the immediate. Any
            // other source register would make it depend on run-time state.
            if (mf::rs(site.expected) != 0)
                fail(fmt::format("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must use rs=$zero", doc.path));
            if (mf::rt(site.expected) == 0)
                fail(
                    fmt::format("{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must not write $zero", doc.path));
            if (mf::imm(site.expected) == 0)
                fail(fmt::format(
                    "{}: [[widescreen.signed_x_bound]] ADDIU/ORI expected must have a non-zero signed screen edge",
                    doc.path));
        } else if (op != 15) {
            fail(fmt::format("{}: [[widescreen.signed_x_bound]] expected must be LUI or ADDIU/ORI", doc.path));
        }
        // Duplicates are detected on the physical address, so two spellings that map to the same
        // location count as one. The stored site and the message keep the address as it was
        // written.
        if (!seen.insert(mf::physical(site.address)).second)
            fail(fmt::format("{}: duplicate [[widescreen.signed_x_bound]] address 0x{:08X}", doc.path, site.address));
        cfg.ws_signed_x_bound.push_back(site);
    }
}

// What an absent key means is up to the caller: the `fallback` it passes is returned unchanged,
// without any check.
uint32_t read_bg2d_addr(const ConfigValue& t, const char* key, uint32_t fallback) {
    if (!has(t, key)) return fallback;
    return get_hex(t, key, fmt::format("widescreen.bg2d.{}", key));
}

uint32_t read_bg2d_count(const ConfigValue& t, const char* key, uint32_t fallback) {
    if (!has(t, key)) return fallback;
    const int64_t v = toml::find(t, key).as_integer();
    // Zero is refused along with negative numbers, and the 64-bit comparison keeps a larger value
    // from wrapping into range.
    if (v < 1 || v > int64_t(UINT32_MAX))
        fail(fmt::format("widescreen.bg2d.{} must be a positive 32-bit integer", key));
    return uint32_t(v);
}

void read_bg2d(const ConfigValue& t, GameConfig& cfg) {
    t.as_table();  // a bg2d that is not a table is the library's type error
    // The site addresses fall back to 0, so a bg2d table that omits one clears whatever `cfg`
    // held. The base addresses and counts further down fall back to their current value and so
    // keep their defaults.
    cfg.ws_bg2d_count_site = read_bg2d_addr(t, "count_site", 0);
    cfg.ws_bg2d_startcol_site = read_bg2d_addr(t, "startcol_site", 0);
    cfg.ws_bg2d_startx_site = read_bg2d_addr(t, "startx_site", 0);
    cfg.ws_bg2d_stream_left_site = read_bg2d_addr(t, "stream_left_site", 0);
    cfg.ws_bg2d_stream_right_site = read_bg2d_addr(t, "stream_right_site", 0);
    cfg.ws_bg2d_bufbase_site = read_bg2d_addr(t, "bufbase_site", 0);
    cfg.ws_bg2d_cap_site = read_bg2d_addr(t, "cap_site", 0);
    cfg.ws_bg2d_layer_base = read_bg2d_addr(t, "layer_base", cfg.ws_bg2d_layer_base);
    cfg.ws_bg2d_ring_base = read_bg2d_addr(t, "ring_base", cfg.ws_bg2d_ring_base);
    cfg.ws_bg2d_map_size_addr = read_bg2d_addr(t, "map_size_addr", cfg.ws_bg2d_map_size_addr);
    cfg.ws_bg2d_layer_stride_addr = read_bg2d_addr(t, "layer_stride_addr", cfg.ws_bg2d_layer_stride_addr);
    cfg.ws_bg2d_ring_cols = read_bg2d_count(t, "ring_cols", cfg.ws_bg2d_ring_cols);
    cfg.ws_bg2d_layer_count = read_bg2d_count(t, "layer_count", cfg.ws_bg2d_layer_count);
    cfg.ws_bg2d_layer_struct_stride = read_bg2d_count(t, "layer_struct_stride", cfg.ws_bg2d_layer_struct_stride);
    cfg.ws_bg2d_packet_cap = read_bg2d_count(t, "packet_cap", cfg.ws_bg2d_packet_cap);
    // A power of two shares no bits with the number below it: 64 & 63 is 0, but 48 & 47 is 32 and
    // is refused. Zero would pass this test, which is why read_bg2d_count has to reject it first.
    // The check also covers a default kept from `cfg`.
    if ((cfg.ws_bg2d_ring_cols & (cfg.ws_bg2d_ring_cols - 1)) != 0)
        fail("widescreen.bg2d.ring_cols must be a power of two");
    cfg.ws_bg2d_init_func = read_bg2d_addr(t, "init_func", 0);
}

}  // namespace

// Without a [widescreen] table `cfg` is left untouched. Otherwise the keys are read in order and
// the first invalid one throws, with the earlier members already written, so `cfg` is not usable
// after an error.
void read_widescreen_block(const Document& doc, GameConfig& cfg) {
    const ConfigValue* found = find_table_opt(doc.root, "widescreen");
    if (!found) return;
    const ConfigValue& ws = *found;
    const std::string& path = doc.path;

    append_hex_list(ws, "sprite_tag_funcs", "widescreen.sprite_tag_funcs", cfg.ws_sprite_tag_funcs);
    if (has(ws, "sprite_anchor_addr"))
        cfg.ws_sprite_anchor_addr = get_hex(ws, "sprite_anchor_addr", "widescreen.sprite_anchor_addr");
    // The test looks at the resulting config, not at the keys, so it must follow both reads. An
    // anchor address of 0 counts as not set, even when it is written out in the file.
    if (!cfg.ws_sprite_tag_funcs.empty() && cfg.ws_sprite_anchor_addr == 0)
        fail(fmt::format("{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr", path));
    read_bool(ws, "hud_sprt_squash", cfg.ws_hud_sprt_squash);
    read_bool(ws, "auto_ui_squash", cfg.ws_auto_ui_squash);
    // The text choice is stored as a bool, with "in_place" as true and "edges" as false. An absent
    // key keeps the default, and any other text is an error. auto_ui_size is handled in the same
    // way.
    if (has(ws, "auto_ui_anchor")) {
        const std::string a = get_string(ws, "auto_ui_anchor");
        if (a == "in_place") cfg.ws_auto_ui_in_place = true;
        else if (a == "edges") cfg.ws_auto_ui_in_place = false;
        else
            fail(fmt::format("{}: [widescreen] auto_ui_anchor must be \"edges\" or \"in_place\", got \"{}\"", path, a));
    }
    if (has(ws, "auto_ui_size")) {
        const std::string s = get_string(ws, "auto_ui_size");
        if (s == "proportional") cfg.ws_auto_ui_proportional = true;
        else if (s == "original") cfg.ws_auto_ui_proportional = false;
        else
            fail(fmt::format("{}: [widescreen] auto_ui_size must be \"original\" or \"proportional\", got \"{}\"", path,
                             s));
    }
    read_bool(ws, "full_2d", cfg.ws_full_2d);
    read_bool(ws, "gte_game_mode", cfg.ws_gte_game_mode);
    read_bool(ws, "precise_nclip", cfg.ws_precise_nclip);

    // Comparing the two has() results catches either key standing alone, so the branch below needs
    // to test only one of them.
    if (has(ws, "gameplay_state_addr") != has(ws, "gameplay_state_values"))
        fail(fmt::format("{}: [widescreen] gameplay_state_addr and gameplay_state_values must be set together", path));
    if (has(ws, "gameplay_state_addr")) {
        cfg.ws_gameplay_state_addr = get_hex(ws, "gameplay_state_addr", "widescreen.gameplay_state_addr");
        // This list replaces the previous one, unlike those read through append_hex_list. An empty
        // list is refused, since an address with no values to compare could never match.
        cfg.ws_gameplay_state_values = get_hex_list(ws, "gameplay_state_values", "widescreen.gameplay_state_values");
        if (cfg.ws_gameplay_state_values.empty())
            fail(fmt::format("{}: [widescreen] gameplay_state_values must not be empty", path));
    }

    read_bool(ws, "native_wide", cfg.ws_native_wide);
    read_bool(ws, "nw_hud_corners", cfg.ws_nw_hud_corners);
    if (has(ws, "nw_left_hud_packet_lo") != has(ws, "nw_left_hud_packet_hi"))
        fail(
            fmt::format("{}: [widescreen] nw_left_hud_packet_lo and nw_left_hud_packet_hi must be set together", path));
    if (has(ws, "nw_left_hud_packet_lo")) {
        cfg.ws_nw_left_hud_packet_lo = get_hex(ws, "nw_left_hud_packet_lo", "widescreen.nw_left_hud_packet_lo");
        cfg.ws_nw_left_hud_packet_hi = get_hex(ws, "nw_left_hud_packet_hi", "widescreen.nw_left_hud_packet_hi");
        // The comparison is strict, so equal bounds are refused as an empty range. Both ends are
        // read before the test because it needs the pair.
        if (!(cfg.ws_nw_left_hud_packet_lo < cfg.ws_nw_left_hud_packet_hi))
            fail(fmt::format("{}: [widescreen] nw_left_hud_packet range is empty or reversed", path));
    }
    read_bool(ws, "nw_backdrop", cfg.ws_nw_backdrop);
    read_bool(ws, "clear_reveal", cfg.ws_clear_reveal);
    read_bool(ws, "nw_flat_backdrop", cfg.ws_nw_flat_backdrop);
    read_bool(ws, "nw_phase_backdrop", cfg.ws_nw_phase_backdrop);
    read_bool(ws, "nw_textured_edges", cfg.ws_nw_textured_edges);
    if (has(ws, "nw_textured_edge_scale")) {
        // Checked on the value as written: a huge integer must not wrap into range.
        const int64_t scale = toml::find(ws, "nw_textured_edge_scale").as_integer();
        // 0 is accepted as a separate setting beside the range: 0, 100 and 400 pass, while 50 and
        // 401 are refused.
        if (scale != 0 && (scale < 100 || scale > 400))
            fail(fmt::format("{}: [widescreen] nw_textured_edge_scale must be 0 or in [100, 400]", path));
        cfg.ws_nw_textured_edge_scale = int32_t(scale);
    }
    read_bool(ws, "nw_full_mirror", cfg.ws_nw_full_mirror);
    read_signed_x_bounds(doc, ws, cfg);
    read_bool(ws, "offer", cfg.ws_offer);
    read_bool(ws, "offer_ultrawide", cfg.ws_offer_ultrawide);
    read_bool(ws, "adaptive_view", cfg.ws_adaptive_view);

    // The sub-tables are optional and independent: a null pointer from find_table_opt skips that
    // block and its members keep their values. The cull reader also gets `doc`.
    if (const ConfigValue* cull = find_table_opt(ws, "cull")) read_widescreen_cull(doc, *cull, cfg);
    if (const ConfigValue* bg2d = find_table_opt(ws, "bg2d")) read_bg2d(*bg2d, cfg);
    if (const ConfigValue* backdrop = find_table_opt(ws, "backdrop")) {
        append_hex_list(*backdrop, "x_sites", "widescreen.backdrop.x_sites", cfg.ws_backdrop_x_sites);
        append_hex_list(*backdrop, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs",
                        cfg.ws_backdrop_unsquash_funcs);
    }
    if (const ConfigValue* dome = find_table_opt(ws, "dome"))
        append_hex_list(*dome, "call_sites", "widescreen.dome.call_sites", cfg.ws_dome_call_sites);
}

}  // namespace PSXMorvekV4::game_config_read
