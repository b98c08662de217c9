// The [recompiler], [data_shards] and [load_accel] blocks of game.toml: how
// the native code was generated, the sites mods and code generation treat
// specially, and the vertical-blank query addresses of load acceleration.
#include <fmt/format.h>

#include <stdexcept>

#include "game_config_read.h"
#include "psx_config_values.h"
#include "psx_host_paths.h"

namespace fs = std::filesystem;

namespace PSXMorvekV4::game_config_read {
namespace {

// Reads TOML text as UTF-8 and resolves it against the project root, so each path of [recompiler]
// shares one base and does not follow the working directory.
fs::path resolved(const Document& doc, const std::string& text) {
    return host_resolve(doc.project_root, config_path_from_utf8(text));
}

// The ranges are spelled out in ASCII, so the host's locale has no say. The first character must
// be a letter or underscore and digits may follow: "guard_1" passes, while "1guard", "a-b" and the
// empty text do not.
bool is_c_identifier(const std::string& s) {
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (s.empty() || !alpha(s[0])) return false;
    for (char c : s)
        if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

// Appends to cfg.patches in file order. Each entry is checked against those already accepted, and
// the first bad one ends the reading with an exception.
void read_patches(const Document& doc, const ConfigValue& rec, GameConfig& cfg) {
    if (!has(rec, "patch")) return;
    for (const ConfigValue& p : toml::find(rec, "patch").as_array()) {
        MorvekilerPatch patch;
        patch.id = get_string(p, "id");
        patch.address = get_hex(p, "address", "recompiler.patch.address");
        patch.expected = get_hex(p, "expected", "recompiler.patch.expected");
        patch.replacement = get_hex(p, "replacement", "recompiler.patch.replacement");
        patch.note = get_string_or(p, "note", "");
        if (patch.id.empty()) fail("recompiler.patch.id must not be empty");
        // MIPS instructions are four-byte words: 0x80010004 passes, while 0x80010006 leaves a
        // remainder of 2 and is refused.
        if (patch.address % 4 != 0)
            fail(fmt::format("{}: recompiler patch '{}' address 0x{:08X} is not instruction-aligned", doc.path,
                             patch.id, patch.address));
        // Ids are compared before addresses, so an entry that repeats both is reported for its id.
        for (const MorvekilerPatch& earlier : cfg.patches)
            if (earlier.id == patch.id)
                fail(fmt::format("{}: duplicate [[recompiler.patch]] id '{}'", doc.path, patch.id));
        // Clearing the top three bits makes 0x80010000 and 0xA0010000 both 0x00010000. Only the
        // comparison uses this form; the stored patch keeps its address as written.
        const uint32_t phys = patch.address & 0x1FFFFFFFu;
        for (const MorvekilerPatch& earlier : cfg.patches)
            if ((earlier.address & 0x1FFFFFFFu) == phys)
                fail(
                    fmt::format("{}: duplicate [[recompiler.patch]] physical address 0x{:08X} (KUSEG/KSEG aliases "
                                "are one site)",
                                doc.path, phys));
        cfg.patches.push_back(std::move(patch));
    }
}

}  // namespace

// Must run before read_geometry_frames, which relies on the check here that [recompiler] exists.
// Only 'seeds' is required inside it; the other keys have a default or leave their field as it
// was.
void read_recompiler_block(const Document& doc, GameConfig& cfg) {
    const ConfigValue* found = find_table_opt(doc.root, "recompiler");
    if (!found) fail(fmt::format("{}: missing [recompiler] block", doc.path));
    const ConfigValue& rec = *found;
    if (!has(rec, "seeds")) fail(fmt::format("{}: [recompiler] missing 'seeds' field", doc.path));
    cfg.seeds = resolved(doc, get_string(rec, "seeds"));
    if (has(rec, "bios_thunks")) cfg.bios_thunks = resolved(doc, get_string(rec, "bios_thunks"));
    if (has(rec, "bios_config")) cfg.bios_config = resolved(doc, get_string(rec, "bios_config"));
    // The default goes through the same resolution as a written value, so "generated" also lies
    // under the project root.
    cfg.out_dir = resolved(doc, get_string_or(rec, "out_dir", "generated"));
    cfg.strict = get_bool_or(rec, "strict", true);
    cfg.discovery = get_string_or(rec, "discovery", "whole-image");
    if (cfg.discovery != "whole-image" && cfg.discovery != "reachable")
        fail(fmt::format("{}: [recompiler].discovery must be 'whole-image' or 'reachable'", doc.path));
    // Without a written stem, the file name part of the identity table's exe/rom text supplies
    // one. A written stem is taken as it is.
    cfg.out_stem =
        has(rec, "out_stem") ? get_string(rec, "out_stem") : derive_out_stem(config_file_name_part(doc.exe_text));

    read_patches(doc, rec, cfg);

    // Without a [video] table the field stays untouched; a table that lacks the key sets it to
    // false.
    if (const ConfigValue* video = find_table_opt(doc.root, "video"))
        cfg.offer_vulkan = get_bool_or(*video, "offer_vulkan", false);
    if (const ConfigValue* shards = find_table_opt(doc.root, "data_shards"))
        if (has(*shards, "funcs")) cfg.data_shard_funcs = get_hex_list(*shards, "funcs", "data_shards.funcs");

    if (has(rec, "mod_instruction_sites")) {
        cfg.mod_instruction_sites = get_hex_list(rec, "mod_instruction_sites", "recompiler.mod_instruction_sites");
        // The first test refuses 0xC0000000 and up. The mask then demands zero in bits 0-1 (word
        // alignment) and bits 23-28 (an offset below 8 MiB in its segment). So 0x80012340 passes,
        // 0x80012342 fails on bit 1, and 0x1F800000 fails on the upper bits.
        for (uint32_t site : cfg.mod_instruction_sites)
            if (site > 0xBFFFFFFFu || (site & 0x1F800003u) != 0) fail("mod instruction site must be aligned main RAM");
    }
    if (has(rec, "mod_function_entry_funcs"))
        cfg.mod_function_entry_funcs =
            get_hex_list(rec, "mod_function_entry_funcs", "recompiler.mod_function_entry_funcs");
    if (has(rec, "hot_funcs")) cfg.hot_funcs = get_hex_list(rec, "hot_funcs", "recompiler.hot_funcs");
    cfg.load_charge_batch = get_bool_or(rec, "load_charge_batch", false);
    if (has(rec, "load_charge_batch_funcs"))
        cfg.load_charge_batch_funcs =
            get_hex_list(rec, "load_charge_batch_funcs", "recompiler.load_charge_batch_funcs");
    // Batching without a list of its own, or with an empty one, falls back to the hot functions.
    // hot_funcs must therefore be read before this point.
    if (cfg.load_charge_batch && cfg.load_charge_batch_funcs.empty()) cfg.load_charge_batch_funcs = cfg.hot_funcs;
}

// The five query words are all given or all absent. With none of them the block counts as off, and
// the event_horizon keys beside them are not read either.
void read_load_accel_block(const Document& doc, GameConfig& cfg) {
    const ConfigValue* accel = find_table_opt(doc.root, "load_accel");
    const ConfigValue* vq = accel ? find_table_opt(*accel, "vsync_query") : nullptr;
    if (!vq) return;
    static constexpr const char* kWords[] = {"func", "counter_addr", "gpustat_ptr_addr", "timer1_ptr_addr",
                                             "timer1_cache_addr"};
    int present = 0;
    // Counts presence alone, before any value is parsed: 0 means off, 5 goes on, and 1 to 4 is
    // refused as a half-filled table.
    for (const char* k : kWords) present += has(*vq, k) ? 1 : 0;
    if (present == 0) return;
    if (present != 5)
        fail(
            fmt::format("{}: [load_accel.vsync_query] func, counter_addr, gpustat_ptr_addr, timer1_ptr_addr, and "
                        "timer1_cache_addr must be set together",
                        doc.path));
    // Matched to kWords by index. Reordering one list without the other would put an address in
    // the wrong field with no error.
    uint32_t* words[] = {&cfg.vsync_query_func, &cfg.vsync_query_counter_addr, &cfg.vsync_query_gpustat_ptr_addr,
                         &cfg.vsync_query_timer1_ptr_addr, &cfg.vsync_query_timer1_cache_addr};
    for (int i = 0; i < 5; ++i) *words[i] = get_hex(*vq, kWords[i], std::string("load_accel.vsync_query.") + kWords[i]);
    if (has(*vq, "event_horizon_sites"))
        cfg.event_horizon_sites =
            get_hex_list(*vq, "event_horizon_sites", "load_accel.vsync_query.event_horizon_sites");
    if (has(*vq, "event_horizon_extra_sites"))
        cfg.event_horizon_extra_sites =
            get_hex_list(*vq, "event_horizon_extra_sites", "load_accel.vsync_query.event_horizon_extra_sites");
    cfg.event_horizon_any = get_bool_or(*vq, "event_horizon_any", false);
}

// Dereferences the lookup without a null check, so read_recompiler_block must have accepted the
// document first.
void read_geometry_frames(const Document& doc, GameConfig& cfg) {
    const ConfigValue& rec = *find_table_opt(doc.root, "recompiler");
    if (has(rec, "geometry_control_frames")) {
        // File order: of two keys that name one address the first one met stays.
        for (const auto& [key, value] : toml::find(rec, "geometry_control_frames").as_table()) {
            const uint32_t addr = parse_hex(key, "recompiler.geometry_control_frames");
            const std::string guard = value.as_string().str;
            // Both halves of an entry are checked before it is stored: the key as a word-aligned
            // address, the value as a name that can stand in C source.
            if (addr % 4 != 0 || !is_c_identifier(guard))
                fail("geometry_control_frames requires aligned entries and C guard identifiers");
            cfg.geometry_control_frames.emplace(addr, guard);
        }
    }
    if (has(rec, "geometry_scratch_frames")) {
        for (const ConfigValue& v : toml::find(rec, "geometry_scratch_frames").as_array()) {
            const uint32_t addr = parse_hex(v.as_string().str, "recompiler.geometry_scratch_frames");
            // The control frames above must be complete by now. The lookup uses the address as
            // written, with no segment masking, so a guard at 0x80010000 does not cover a scratch
            // entry at 0xA0010000.
            if (!cfg.geometry_control_frames.count(addr))
                fail("geometry_scratch_frames requires an exact geometry_control_frames guard");
            cfg.geometry_scratch_frames.insert(addr);
        }
    }
}

}  // namespace PSXMorvekV4::game_config_read
