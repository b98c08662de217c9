// BIOS profile reader.
#include <fmt/format.h>

#include <stdexcept>

#include "game_config_read.h"
#include "psx_bios_config.h"
#include "psx_bios_rom.h"
#include "psx_config_toml.h"
#include "psx_config_values.h"
#include "psx_host_paths.h"

namespace fs = std::filesystem;

namespace PSXMorvekV4 {
namespace {

using namespace game_config_read;

// Turns a BIOS profile in TOML into a BiosConfig in one pass, giving up at the first error. The
// program table describes the image and where it loads; the recompiler table holds the seeds, the
// output settings and optional lists of vectors, aliases, copy ranges and install slots. The
// project root is found before any path is read, because the image, seeds and output paths are
// resolved against it. load_bios_config is the way in and wraps the whole read.
uint32_t get_u32(const ConfigValue& t, const char* key) { return uint32_t(uint64_t(toml::find(t, key).as_integer())); }

// The fallback covers only a missing key; a key that is present goes through get_hex, whatever its
// value.
uint32_t get_hex_or(const ConfigValue& t, const char* key, const char* context, uint32_t fallback) {
    return has(t, key) ? get_hex(t, key, context) : fallback;
}

// Null means the key is missing, which callers treat as an empty list. The pointer leads into the
// parsed tree, so it must not outlive root.
const ConfigArray* array_opt(const ConfigValue& t, const char* key) {
    return has(t, key) ? &toml::find(t, key).as_array() : nullptr;
}

BiosConfig read_bios_config(const fs::path& file) {
    BiosConfig cfg;
    cfg.config_path = config_absolute(file);
    const std::string path = psx_path::utf8(cfg.config_path);
    if (!config_file_present(cfg.config_path)) fail(fmt::format("config file not found: {}", path));
    cfg.project_root = find_project_root(cfg.config_path);
    const ConfigValue root = config_parse_file(cfg.config_path);
    if (has(root, "runtime"))
        fail(
            fmt::format("{}: a BIOS profile has no [runtime] block \u2014 it describes an image, not a preference. "
                        "Runtime options belong in game.toml / settings.toml. (The BIOS-dependent HLE gating is "
                        "expressed by [recompiler.runtime_exports]: shell_entry_phys enables the boot-skip, "
                        "deliver_event_ret enables the kernel-call HLE tier.)",
                        path));
    const ConfigValue* program = find_table_opt(root, "program");
    // The game table is looked at only when there is no program table; with both present, program
    // wins.
    if (!program) program = find_table_opt(root, "game");
    if (!program) fail(fmt::format("{}: missing [program] (or [game]) block", path));
    const ConfigValue& p = *program;

    cfg.name = get_string(p, "name");
    cfg.id = get_string_or(p, "id", "");
    // Kept as written in the profile, with rom preferred over exe, because the default out_stem
    // further down is derived from its file name and not from the resolved image path.
    std::string rom;
    if (has(p, "rom")) rom = get_string(p, "rom");
    else if (has(p, "exe")) rom = get_string(p, "exe");
    else fail(fmt::format("{}: [program] missing 'rom' or 'exe' field", path));
    cfg.image_path = resolve_bios_rom(host_resolve(cfg.project_root, config_path_from_utf8(rom)));

    cfg.load_address = get_hex(p, "load_address", "program.load_address");
    // Must come after load_address, which is the entry point when the profile names none.
    cfg.entry_pc = get_hex_or(p, "entry_pc", "program.entry_pc", cfg.load_address);
    cfg.text_size = get_hex(p, "text_size", "program.text_size");
    if (const ConfigValue* image = find_table_opt(p, "image")) {
        cfg.sha256 = get_string_or(*image, "sha256", "");
        cfg.redistributable = get_bool_or(*image, "redistributable", false);
    }

    const ConfigValue* found = find_table_opt(root, "recompiler");
    if (!found) fail(fmt::format("{}: missing [recompiler] block", path));
    const ConfigValue& rec = *found;
    if (!has(rec, "seeds")) fail(fmt::format("{}: [recompiler] missing 'seeds' field", path));
    cfg.seeds_path = host_resolve(cfg.project_root, config_path_from_utf8(get_string(rec, "seeds")));
    cfg.out_dir = host_resolve(cfg.project_root, config_path_from_utf8(get_string_or(rec, "out_dir", "generated")));
    cfg.strict = get_bool_or(rec, "strict", true);
    cfg.out_stem = has(rec, "out_stem") ? get_string(rec, "out_stem") : derive_out_stem(config_file_name_part(rom));

    // table_ram_addr is the one optional key and becomes 0 when left out. The designated
    // initialisers have to follow the field order of BiosVector, and the keys are read in that
    // order.
    if (const ConfigArray* vectors = array_opt(rec, "bios_vectors"))
        for (const ConfigValue& v : *vectors)
            cfg.bios_vectors.push_back(BiosVector{
                .ram_addr = get_hex(v, "ram_addr", "bios_vectors.ram_addr"),
                .index_reg = get_u32(v, "index_reg"),
                .table_rom_addr = get_hex(v, "table_rom_addr", "bios_vectors.table_rom_addr"),
                .table_count = get_u32(v, "table_count"),
                .table_ram_addr = get_hex_or(v, "table_ram_addr", "bios_vectors.table_ram_addr", 0),
            });
    if (const ConfigArray* aliases = array_opt(rec, "bios_aliases"))
        for (const ConfigValue& v : *aliases)
            cfg.bios_aliases.push_back(BiosAlias{
                .ram_addr = get_hex(v, "ram_addr", "bios_aliases.ram_addr"),
                .target_key = get_hex(v, "target_key", "bios_aliases.target_key"),
            });

    if (const ConfigValue* model = find_table_opt(rec, "address_model")) {
        // The mask is only checked, not stored: a profile may leave it out or state this one
        // value. It clears the top three address bits, so 0x80010000 becomes 0x00010000.
        if (has(*model, "normalize_mask") &&
            get_hex(*model, "normalize_mask", "address_model.normalize_mask") != 0x1FFFFFFFu)
            fail(fmt::format("{}: address_model.normalize_mask must be 0x1FFFFFFF", path));
        if (const ConfigArray* copies = array_opt(*model, "copy")) {
            for (const ConfigValue& v : *copies) {
                AddressCopyRange r;
                r.name = get_string(v, "name");
                r.rom_lo = get_hex(v, "rom_lo", "address_model.copy.rom_lo");
                r.rom_hi = get_hex(v, "rom_hi", "address_model.copy.rom_hi");
                r.ram_lo = get_hex(v, "ram_lo", "address_model.copy.ram_lo");
                r.runtime_base = get_hex(v, "runtime_base", "address_model.copy.runtime_base");
                // Required, with no default. Once the check below has passed, a key other than
                // "ram" can only be "rom", so one bool is enough to hold the choice.
                const std::string key = get_string(v, "dispatch_key");
                if (key != "ram" && key != "rom")
                    fail(fmt::format("{}: address_model.copy '{}': dispatch_key must be \"ram\" or \"rom\", got '{}'",
                                     path, r.name, key));
                r.dispatch_by_ram = key == "ram";
                r.kernel_bless = get_bool_or(v, "kernel_bless", false);
                cfg.copy_ranges.push_back(std::move(r));
            }
        }
    }

    if (const ConfigArray* slots = array_opt(rec, "install_slots")) {
        for (const ConfigValue& v : *slots) {
            InstallSlot s;
            s.ram_addr = get_hex(v, "ram_addr", "install_slots.ram_addr");
            // A slot that gives only ram_addr gets a length of 16 and resume "jalr", stored as 0;
            // "fallthrough" is stored as 1 and "none" as 2. Other words stop the read.
            s.len = get_hex_or(v, "len", "install_slots.len", 16);
            const std::string resume = get_string_or(v, "resume", "jalr");
            if (resume == "jalr") s.resume = 0;
            else if (resume == "fallthrough") s.resume = 1;
            else if (resume == "none") s.resume = 2;
            else
                fail(
                    fmt::format("{}: install_slots 0x{:08X}: resume must be \"jalr\", \"fallthrough\" or \"none\", "
                                "got '{}'",
                                path, s.ram_addr, resume));
            cfg.install_slots.push_back(s);
        }
    }

    if (const ConfigValue* exports = find_table_opt(rec, "runtime_exports")) {
        // A missing key gives 0 for its address, so a profile can export one of the two without
        // the other.
        cfg.shell_entry_phys = get_hex_or(*exports, "shell_entry_phys", "runtime_exports.shell_entry_phys", 0);
        cfg.deliver_event_ret = get_hex_or(*exports, "deliver_event_ret", "runtime_exports.deliver_event_ret", 0);
    }
    return cfg;
}

}  // namespace

// The read runs inside config_one_line_errors, so errors from the TOML library and from fail pass
// through the same place.
BiosConfig load_bios_config(const fs::path& path) {
    return config_one_line_errors([&] { return read_bios_config(path); });
}

}  // namespace PSXMorvekV4
