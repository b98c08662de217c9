// Card file loading: the input is the card file (image plus any trailer),
// bound to slot 1; the slot is then read, summarised, and on some inputs
// written back through the atomic replace.
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "psx_memcard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv_fuzz::clear_scratch();
    const std::string path = kv_fuzz::put_file("card1.mcd", data, size);
    const MemcardSlotPath bind[2] = {{path.c_str(), 1}, {nullptr, 0}};
    memcard_init_slots(nullptr, bind);
    MemcardFileSummary s;
    memcard_summary_path(path.c_str(), &s);
    uint8_t sector[MEMCARD_SECTOR_SIZE];
    for (uint32_t k = 0; k < MEMCARD_SECTORS; k += 97) memcard_read_sector(0, k, sector);
    std::vector<uint8_t> buf(1000);
    memcard_debug_read_buffer(0, size & 0x1FFFF, 1000, buf.data());
    memcard_replay_supported();
    // Write-backs sync the disk: only some inputs pay for one.
    if ((size & 7) == 0 && memcard_read_sector(0, 1, sector) == 0) {
        sector[0] ^= 0xFF;
        memcard_write_sector(0, 1, sector);
        memcard_flush(0);
    }
    memcard_init_slots(nullptr, nullptr);
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    std::vector<uint8_t> blank(MEMCARD_SIZE);
    memcard_format(blank.data());
    out.push_back({"blank", blank});
    std::vector<uint8_t> used = blank;
    used[128] = 0x51;
    used[256] = 0x52;
    out.push_back({"two_blocks_used", used});
    std::vector<uint8_t> trailer = blank;
    trailer.insert(trailer.end(), {0x4B, 0x56, 0x01});
    out.push_back({"short_trailer", trailer});
    std::vector<uint8_t> full = blank;
    full.resize(2 * MEMCARD_SIZE, 0xA5);
    out.push_back({"longest_trailer", full});
    out.push_back({"short_file", std::vector<uint8_t>(blank.begin(), blank.begin() + 200)});
}
