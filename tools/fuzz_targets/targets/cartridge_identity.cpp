// A cartridge file as the launcher identifies it (cartridge consoles; this
// title's discs never take this road): any bytes give a status of 0..6,
// digests of their full widths, texts that end inside their fields and a
// report that fits its buffer. The first byte picks what the game declared.
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "launcher_model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!data) return 0;
    kv_fuzz::Cursor in{data, size};
    const uint8_t pick = in.u8();
    static const LauncherSystemProfile kCart = {"snes", nullptr, 12};
    static const uint8_t kSha256[32] = {1, 2, 3};
    static const char* const kSha1[1] = {"0123456789abcdef0123456789abcdef01234567"};
    static const MorvekLauncherCRomDump kDumps[2] = {{"Known (USA)", 0x12345678, nullptr, nullptr, 1, "A note."},
                                                     {nullptr, 0, nullptr, "AB", 0, nullptr}};
    auto m = std::make_unique<LauncherModel>();
    m->system = &kCart;
    m->info.title = "Fuzz Title";
    m->info.rom_crc32_present = pick & 1;
    m->info.rom_crc32 = 0xCAFEF00D;
    if (pick & 2) m->info.rom_sha256_list = kSha256, m->info.rom_sha256_count = 1;
    if (pick & 4) m->info.rom_sha1_list = kSha1, m->info.rom_sha1_count = 1;
    if (pick & 8) m->info.rom_dumps = kDumps, m->info.rom_dump_count = 2;
    if (pick & 16) m->info.rom_mismatch_note = "Mind the revision.";
    launcher_model_identify_rom(m.get(), in.p, in.n);
    if (m->rom_status < 0 || m->rom_status > 6) __builtin_trap();
    if (std::strlen(m->rom_sha256_hex) != 64 || std::strlen(m->rom_sha1_hex) != 40 ||
        std::strlen(m->rom_crc32_hex) != 8)
        __builtin_trap();
    if (!std::memchr(m->rom_message, 0, sizeof m->rom_message) ||
        !std::memchr(m->rom_identified_name, 0, sizeof m->rom_identified_name))
        __builtin_trap();
    char report[512];
    if (launcher_model_rom_report(m.get(), report, sizeof report) >= sizeof report) __builtin_trap();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    auto seed = [&](const char* name, std::vector<uint8_t> b) { out.push_back({name, std::move(b)}); };
    seed("zip", {0x0F, 'P', 'K', 3, 4, 0, 0, 0, 0});
    seed("ines", {0x01, 'N', 'E', 'S', 0x1A, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEA, 0xEA});
    std::vector<uint8_t> copier(1 + 512 + 1024, 0x55);
    copier[0] = 0x1F;
    seed("copier_header", copier);
    seed("empty", {0x08});
}
