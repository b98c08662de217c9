// Donor media from a player's files: whatever the bytes, a donor loads with
// exactly its declared size and digest or is refused with a message; and a
// Mode 2 layout searched for files finds only extents inside the image and
// reads files of the length it found. Nothing throws past either.
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "fuzz_support.h"
#include "psx_mod_media.h"
#include "psx_mod_plan.h"

using namespace PSXMorvekV4;
namespace fs = std::filesystem;

namespace {

void check_load(const fs::path& path, const char* format, uint64_t size, const std::string& sha) {
    std::shared_ptr<const ModBytes> media;
    std::string error;
    const bool ok = load_mod_media(path, format, size, sha, media, &error);
    if (ok != bool(media) || (ok && media->size() != size) || (!ok && error.empty())) std::abort();
    if (ok && fingerprint_text(media->data(), media->size()) != sha) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The bytes as a Mode 2 layout, searched in place.
    const ModMode2Disc disc{data, size};
    static const char* kNames[] = {"SYSTEM.CNF", "/sub/inner.txt", "A\\B\\C", "x/../y", "KSTV_000.01;1"};
    for (const char* name : kNames) {
        uint32_t lba = 0, length = 0;
        if (disc.find(name, lba, length)) {
            const uint64_t sectors = (uint64_t(length) + 2047) / 2048;
            if (length == 0 || (uint64_t(lba) + sectors) * kModMode2Sector > size) std::abort();
            ModBytes bytes;
            if (disc.read(name, bytes) && bytes.size() != length) std::abort();
        }
    }
    // The bytes as a donor file of every format, declared with their own
    // size and digest.
    if (size == 0) return 0;
    kv_fuzz::clear_scratch();
    const fs::path file = kv_fuzz::put_file("donor.iso", data, size);
    const std::string sha = fingerprint_text(data, size);
    for (const char* format : {"file", "n64-rom", "psx-disc", "psx-mode2"}) check_load(file, format, size, sha);
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    // A Mode 2 layout of 18 sectors: the volume at 16, a root directory at 17
    // holding SYSTEM.CNF;1 in sector 17 itself.
    std::vector<uint8_t> m2(18 * kModMode2Sector, 0);
    auto both = [](uint8_t* at, uint32_t v) {
        for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i)), at[7 - i] = uint8_t(v >> (8 * i));
    };
    uint8_t* pvd = &m2[16 * kModMode2Sector + 8];
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    both(pvd + 80, 18);
    pvd[129] = 8, pvd[130] = 8;
    pvd[156] = 34;
    both(pvd + 158, 17);
    both(pvd + 166, 2048);
    pvd[181] = 2;
    pvd[188] = 1;
    uint8_t* dir = &m2[17 * kModMode2Sector + 8];
    const char name[] = "SYSTEM.CNF;1";
    dir[0] = 33 + 12 + 1;
    both(dir + 2, 17);
    both(dir + 10, 64);
    dir[32] = 12;
    std::memcpy(dir + 33, name, 12);
    out.push_back({"mode2_layout", m2});
    // A big-endian N64 ROM of 64 bytes, and the same cooked volume alone.
    std::vector<uint8_t> rom(64, 0x11);
    rom[0] = 0x80, rom[1] = 0x37, rom[2] = 0x12, rom[3] = 0x40;
    out.push_back({"n64_rom", rom});
    std::vector<uint8_t> cooked(18 * 2048, 0);
    std::memcpy(&cooked[16 * 2048], pvd, 2048);
    out.push_back({"cooked_volume", cooked});
}
