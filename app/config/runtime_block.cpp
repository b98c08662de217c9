// The runtime block of game.toml: [localization], [runtime], [lumbo_timing],
// [timing], [video], [launcher], [audio], [performance] and [controller],
// read into RuntimeConfig in that order.
#include <fmt/format.h>

#include <cstdio>

#include "game_config_read.h"
#include "psx_config_values.h"
#include "psx_host_paths.h"
#include "runtime_block_read.h"

namespace fs = std::filesystem;

namespace PSXMorvekV4 {
namespace {

using namespace game_config_read;
using namespace runtime_block_read;

// toml::find throws on a missing key, so callers test has() first.
bool get_bool(const ConfigValue& t, const char* key) { return toml::find(t, key).as_boolean(); }

void read_localization(const ConfigValue& t, RuntimeConfig& rc) {
    if (has(t, "language")) rc.language = get_string(t, "language");
    // Read second, so `default` wins when both keys are present. A language in [runtime] replaces
    // either one, because that table is read later.
    if (has(t, "default")) rc.language = get_string(t, "default");
    if (has(t, "languages")) {
        const ConfigValue& list = toml::find(t, "languages");
        // A `languages` value that is not an array is skipped without an error.
        if (list.is_array())
            for (const ConfigValue& element : list.as_array()) read_language_option(element, rc);
    }
}

// Judges the path by its text alone, without touching the disk. The caller skips an empty string,
// so dir[0] is a real character here.
void check_persist_dir(const std::string& dir) {
    static const char* const field = "runtime.overlay_capture_persist_dir";
    if (dir.find('\0') != std::string::npos) fail(fmt::format("{} must not contain a NUL byte", field));
    const bool drive =
        dir.size() >= 2 && dir[1] == ':' && ((dir[0] >= 'a' && dir[0] <= 'z') || (dir[0] >= 'A' && dir[0] <= 'Z'));
    // Both separators and a drive prefix are refused on every host, so a config is accepted or
    // rejected alike everywhere. "C:cache" counts as a drive path even without a slash.
    if (dir[0] == '/' || dir[0] == '\\' || drive) fail(fmt::format("{} must be project-relative", field));
    size_t start = 0;
    // Walks the parts between separators. The test is <= because a path may end in a separator,
    // leaving an empty last part at dir.size(). "a/.." is refused at its second part, while "a..b"
    // is a single ordinary name and passes.
    while (start <= dir.size()) {
        size_t end = dir.find_first_of("/\\", start);
        if (end == std::string::npos) end = dir.size();
        if (dir.compare(start, end - start, "..") == 0 && end - start == 2)
            fail(fmt::format("{} must stay inside the project", field));
        start = end + 1;
    }
}

// Accepts the floor either as a hex string or as a TOML integer. Both forms end in the same
// physical range test.
void read_overlay_region_floor(const ConfigValue& t, RuntimeConfig& rc) {
    static const char* const range =
        "[runtime] overlay_region_floor out of range (0x10000..0x7FFFFF physical, KSEG0/KSEG1 prefix allowed): ";
    const ConfigValue& v = toml::find(t, "overlay_region_floor");
    uint32_t floor = 0;
    if (v.is_string()) {
        floor = parse_hex(v.as_string().str, "runtime.overlay_region_floor");
    } else {
        const int64_t n = v.as_integer();
        // Checked before narrowing, as the cast would wrap a negative or oversized number into a
        // plausible address.
        if (n < 0 || n > int64_t(UINT32_MAX)) fail(fmt::format("{}{}", range, n));
        floor = uint32_t(n);
    }
    // The range applies to the physical address, but the value is stored as written. 0x80098000 is
    // tested as 0x98000 and kept with its prefix; 0x8000F000 is tested as 0xF000 and refused.
    const uint32_t phys = floor & 0x1FFFFFFFu;
    if (phys < 0x10000u || phys > 0x7FFFFFu) fail(fmt::format("{}0x{:08X}", range, floor));
    rc.overlay_region_floor = floor;
    rc.overlay_region_floor_set = true;
}

// Fills rc from the keys that are present; absent keys leave the member as it was. The _set flags
// record that the config gave a value, which the value alone cannot show when it equals the
// default.
void read_runtime(const ConfigValue& t, const fs::path& project_root, RuntimeConfig& rc) {
    if (has(t, "language")) rc.language = get_string(t, "language");
    if (has(t, "debug_port")) {
        const int64_t port = get_int(t, "debug_port");
        // The range test runs on the 64-bit number, so 65537 is refused and not cut down to port
        // 1. The flag is set after the test.
        if (port < 1 || port > 65535) fail(fmt::format("[runtime] debug_port out of range (1..65535): {}", port));
        rc.debug_port = uint16_t(port);
        rc.debug_port_set = true;
    }
    if (has(t, "window_title")) {
        rc.window_title = get_string(t, "window_title");
        rc.window_title_set = true;
    }
    if (has(t, "controller")) {
        // Lower-cased before the comparison, so "DualShock" is accepted and stored as "dualshock".
        rc.controller = config_lower(get_string(t, "controller"));
        if (rc.controller != "digital" && rc.controller != "dualshock")
            fail(fmt::format("[runtime] controller must be 'digital' or 'dualshock', got '{}'", rc.controller));
        rc.controller_set = true;
    }
    if (has(t, "memcard_dir")) {
        rc.memcard_dir = host_resolve(project_root, config_path_from_utf8(get_string(t, "memcard_dir")));
        rc.memcard_dir_set = true;
    }
    if (has(t, "disc_speed")) {
        rc.disc_speed = get_string(t, "disc_speed");
        rc.disc_speed_set = true;
    }
    if (has(t, "instant_max_per_frame")) {
        const int64_t n = get_int(t, "instant_max_per_frame");
        if (n < 1 || n > 4096) fail(fmt::format("[runtime] instant_max_per_frame out of range (1..4096): {}", n));
        rc.instant_max_per_frame = int32_t(n);
        rc.instant_max_per_frame_set = true;
    }
    if (has(t, "warm_cd_route")) {
        std::fputs("psxmorvek: warning: [runtime.warm_cd_route] is deprecated; use [[runtime.warm_cd_routes]]\n",
                   stderr);
        // The single table and the array below hand their routes to the same list, the single one
        // first.
        parse_warm_cd_route(rc.warm_cd_routes, toml::find(t, "warm_cd_route"), "[runtime.warm_cd_route]");
    }
    if (has(t, "warm_cd_routes")) {
        const ConfigValue& routes = toml::find(t, "warm_cd_routes");
        // The limit counts the entries of this array alone. An empty array is an error; leaving
        // the key out is how to have no routes.
        if (!routes.is_array() || routes.as_array().empty() || routes.as_array().size() > 16)
            fail("[[runtime.warm_cd_routes]] must contain 1..16 routes");
        size_t index = 0;
        for (const ConfigValue& r : routes.as_array()) {
            if (!r.is_table()) fail("[[runtime.warm_cd_routes]] entries must be tables");
            // Entries are numbered from 0 in the label, so the first route is reported as entry 0.
            parse_warm_cd_route(rc.warm_cd_routes, r, fmt::format("[[runtime.warm_cd_routes]] entry {}", index++));
        }
    }
    // The plain switches read through read_bool record no _set flag, unlike turbo_loads and
    // offer_turbo_loads further down.
    read_bool(t, "fast_boot", rc.fast_boot);
    read_bool(t, "openbios", rc.openbios);
    read_bool(t, "bios_hle", rc.bios_hle);
    read_bool(t, "bios_hle_keep_intro", rc.bios_hle_keep_intro);
    read_bool(t, "hide_hidden_mod_features", rc.hide_hidden_mod_features);
    read_bool(t, "hle_scheduler", rc.hle_scheduler);
    read_bool(t, "overlay_cache", rc.overlay_cache);
    read_bool(t, "overlay_capture_history", rc.overlay_capture_history);
    if (has(t, "overlay_capture_persist_dir")) {
        rc.overlay_capture_persist_dir = get_string(t, "overlay_capture_persist_dir");
        // An empty string is allowed and skips the path rules. Any other text must be
        // project-relative.
        if (!rc.overlay_capture_persist_dir.empty()) check_persist_dir(rc.overlay_capture_persist_dir);
    }
    if (has(t, "turbo_loads")) {
        rc.turbo_loads = get_bool(t, "turbo_loads");
        rc.turbo_loads_set = true;
    }
    read_bool(t, "fast_loading_optout", rc.fast_loading_optout);
    if (has(t, "offer_turbo_loads")) {
        rc.offer_turbo_loads = get_bool(t, "offer_turbo_loads");
        rc.offer_turbo_loads_set = true;
    }
    read_bool(t, "turbo_audio_sink", rc.turbo_audio_sink);
    read_bool(t, "idle_skip_store_counters", rc.idle_skip_store_counters);
    if (has(t, "idle_skip_store_counter_sites"))
        for (uint32_t site : get_hex_list(t, "idle_skip_store_counter_sites", "runtime.idle_skip_store_counter_sites"))
            rc.idle_skip_store_counter_sites.push_back(site);
    read_bool(t, "idle_skip", rc.idle_skip);
    read_bool(t, "poll_skip", rc.poll_skip);
    read_text_flagged(t, "overlay_autocompile_cmd", rc.overlay_autocompile_cmd, rc.overlay_autocompile_cmd_set);
    read_text_flagged(t, "overlay_autocompile_cmd_tcc", rc.overlay_autocompile_cmd_tcc,
                      rc.overlay_autocompile_cmd_tcc_set);
    if (has(t, "overlay_backend")) rc.overlay_backend = get_string(t, "overlay_backend");
    if (has(t, "overlay_region_floor")) read_overlay_region_floor(t, rc);
    if (has(t, "overlay_native_block"))
        for (uint32_t a : get_hex_list(t, "overlay_native_block", "runtime.overlay_native_block"))
            rc.overlay_native_block.push_back(a);
}

void read_lumbo_timing(const ConfigValue& t, RuntimeConfig& rc) {
    // Set because the table exists, even if it holds no keys.
    rc.lumbo_timing_set = true;
    if (has(t, "mode")) rc.lumbo_timing_mode = config_lower(get_string(t, "mode"));
    // Pairs each key with its destination, so both share one range rule and one message. Another
    // delay with the same 0..60 range needs just a new row.
    const std::pair<const char*, int32_t*> extras[] = {{"extra_early", &rc.lumbo_extra_early},
                                                       {"extra_late", &rc.lumbo_extra_late}};
    for (const auto& [key, out] : extras) {
        if (!has(t, key)) continue;
        const int64_t v = get_int(t, key);
        if (v < 0 || v > 60) fail(fmt::format("[lumbo_timing] {} out of range (0..60): {}", key, v));
        *out = int32_t(v);
    }
}

// The scale is a whole factor from 1 to 64, tested before it is narrowed. Gate entries are handed
// to read_cycle_scale_gates as found, whatever their TOML type.
void read_timing(const ConfigValue& t, RuntimeConfig& rc) {
    if (has(t, "guest_cycle_scale")) {
        const int64_t s = get_int(t, "guest_cycle_scale");
        if (s < 1 || s > 64) fail("[timing] guest_cycle_scale must be 1..64");
        rc.guest_cycle_scale = int32_t(s);
    }
    read_bool(t, "guest_cycle_scale_gated", rc.guest_cycle_scale_gated);
    read_bool(t, "guest_cycle_scale_batch", rc.guest_cycle_scale_batch);
    if (has(t, "guest_cycle_scale_gate")) read_cycle_scale_gates(toml::find(t, "guest_cycle_scale_gate"), rc);
}

void read_audio(const ConfigValue& t, RuntimeConfig& rc) {
    if (has(t, "buffer_ms")) {
        const int64_t ms = get_int(t, "buffer_ms");
        // Both ends are allowed: 30 and 500 pass, 29 and 501 do not.
        if (ms < 30 || ms > 500) fail(fmt::format("[audio] buffer_ms out of range (30..500): {}", ms));
        rc.buffer_ms = int32_t(ms);
    }
    read_bool(t, "spu_hq", rc.spu_hq);
}

void read_performance(const ConfigValue& t, RuntimeConfig& rc) {
    if (has(t, "min_cpu_score")) {
        const double score = toml_number(t, "min_cpu_score");
        // Written as a negated range so that NaN, which TOML allows as a float, is refused too:
        // each comparison with it is false. The form `score < 0 || score > 100000` would let it
        // through.
        if (!(score >= 0.0 && score <= 100000.0))
            fail(fmt::format("[performance] min_cpu_score out of range (0..100000): {}", score));
        rc.min_cpu_score = score;
    }
    if (has(t, "recommended_cpu")) rc.recommended_cpu = get_string(t, "recommended_cpu");
}

}  // namespace

// Starts from the defaults of RuntimeConfig and lets each table that is present overwrite its
// part, so an empty document yields plain defaults. The order matters for the language, which both
// [localization] and [runtime] can set: the later one wins. An exception from a reader leaves the
// caller with no partly filled result.
RuntimeConfig parse_runtime_block(const ConfigValue& document, const fs::path& project_root) {
    RuntimeConfig rc;
    if (const ConfigValue* t = find_table_opt(document, "localization")) read_localization(*t, rc);
    if (const ConfigValue* t = find_table_opt(document, "runtime")) read_runtime(*t, project_root, rc);
    if (const ConfigValue* t = find_table_opt(document, "lumbo_timing")) read_lumbo_timing(*t, rc);
    if (const ConfigValue* t = find_table_opt(document, "timing")) read_timing(*t, rc);
    if (const ConfigValue* t = find_table_opt(document, "video")) read_video_table(*t, project_root, rc);
    // The launcher table has a single key here, so it is read in place without a function of its
    // own.
    if (const ConfigValue* t = find_table_opt(document, "launcher")) read_bool(*t, "quick_controls", rc.quick_controls);
    if (const ConfigValue* t = find_table_opt(document, "audio")) read_audio(*t, rc);
    if (const ConfigValue* t = find_table_opt(document, "performance")) read_performance(*t, rc);
    if (const ConfigValue* t = find_table_opt(document, "controller")) read_controller_table(*t, rc);
    return rc;
}

}  // namespace PSXMorvekV4
