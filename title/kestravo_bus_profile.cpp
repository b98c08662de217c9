#include "kestravo_bus_profile.h"

namespace {

// CRC-32 of the retail SCPH-1001 BIOS image.
constexpr uint32_t kScph1001Crc32 = 0x37157331u;

// Stores to RAM word 0 from these places are stray writes through a null
// pointer once the title runs.
const uint32_t k_addr0_drop_pcs[] = {0xBFC04E90, 0xBFC04EF0, 0xBFC05164, 0xBFC0D634, 0x80012434, 0x800125AC};
// The same inside the shell's RAM copy, guarded only while that copy is intact.
const uint32_t k_addr0_rom_checked_pcs[] = {0x80056EB4, 0x800585E4, 0x80058788, 0x80059C50};
// Memory-card event spec words the card guard protects.
const uint32_t k_card_specs[] = {0x4, 0x100, 0x200, 0x2000, 0x8000};

const PsxBusTitleProfile k_bus_profile = {
    kScph1001Crc32,
    k_addr0_drop_pcs,
    sizeof k_addr0_drop_pcs / sizeof k_addr0_drop_pcs[0],
    k_addr0_rom_checked_pcs,
    sizeof k_addr0_rom_checked_pcs / sizeof k_addr0_rom_checked_pcs[0],
    0x80000000u,
    0x80018000u,
    0x00001CE4u,
    0x1CE4u,
    0x117E4u,
    0x2000u,
    0x4000u,
    0xF0000011u,
    0x2000u,
    k_card_specs,
    sizeof k_card_specs / sizeof k_card_specs[0],
    0x79D44u,
    0x80050B1Cu,
    0x50B1Cu,
    0x38B1Cu,
};

}  // namespace

const PsxBusTitleProfile* kestravo_bus_title_profile() { return &k_bus_profile; }
