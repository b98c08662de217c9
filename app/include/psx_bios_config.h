// BIOS profiles: a TOML file describing one BIOS image to the code
// translation side (where the image is, how it loads, where translation
// starts, and the BIOS structures translated code must know). A profile
// describes an image, not a preference, so it never carries [runtime].
//
// load_bios_config reads and validates one profile, or throws a one-line
// std::runtime_error whose text names the profile; nothing is returned
// half-filled. Vectors keep file order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace PSXMorvekV4 {

struct BiosVector {
    uint32_t ram_addr = 0;  // the dispatcher's RAM address
    uint32_t index_reg = 0;  // register holding the function index
    uint32_t table_rom_addr = 0;
    uint32_t table_count = 0;
    uint32_t table_ram_addr = 0;
};

struct BiosAlias {
    uint32_t ram_addr = 0;
    uint32_t target_key = 0;
};

// A range the BIOS copies from ROM into RAM.
struct AddressCopyRange {
    std::string name;
    uint32_t rom_lo = 0;
    uint32_t rom_hi = 0;
    uint32_t ram_lo = 0;
    uint32_t runtime_base = 0;
    bool dispatch_by_ram = false;  // dispatch_key "ram" (else "rom")
    bool kernel_bless = false;
};

// A slot where the BIOS installs a handler.
struct InstallSlot {
    uint32_t ram_addr = 0;
    uint32_t len = 16;
    uint32_t resume = 0;  // 0 "jalr", 1 "fallthrough", 2 "none"
};

struct BiosConfig {
    std::filesystem::path config_path;
    std::filesystem::path project_root;
    std::string name;
    std::string id;
    std::filesystem::path image_path;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    std::string sha256;
    bool redistributable = false;
    std::filesystem::path seeds_path;
    std::filesystem::path out_dir;
    bool strict = true;
    std::string out_stem;
    std::vector<BiosVector> bios_vectors;
    std::vector<BiosAlias> bios_aliases;
    std::vector<AddressCopyRange> copy_ranges;
    std::vector<InstallSlot> install_slots;
    uint32_t shell_entry_phys = 0;  // non-zero enables the boot skip
    uint32_t deliver_event_ret = 0;  // non-zero enables the kernel-call shortcut tier
};

BiosConfig load_bios_config(const std::filesystem::path& path);

}  // namespace PSXMorvekV4
