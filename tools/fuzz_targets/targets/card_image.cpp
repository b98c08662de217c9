// The card service's reading of card files and single saves: any bytes open
// as a draft or are refused, a draft's saves own disjoint blocks inside the
// card, and an import of any bytes into a blank card either adds exactly
// the save's blocks or changes nothing.
#include <cstring>

#include "cards/card_drafts.h"
#include "fuzz_support.h"
#include "psx_memcard.h"

namespace {

void check(const cards::Draft& d) {
    if (!d.loaded) return;
    uint16_t owned = 0;
    for (const cards::Save& s : d.saves)
        for (int b : s.chain) {
            if (b < 0 || b > 14 || (owned & (1u << b))) __builtin_trap();
            owned = uint16_t(owned | 1u << b);
        }
    if ((owned & ~d.used_mask) || d.free_blocks + __builtin_popcount(d.used_mask) != 15) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kv_fuzz::clear_scratch();
    const std::string path = kv_fuzz::put_file("card.mcd", data, size);
    std::vector<uint8_t> blank(MEMCARD_SIZE);
    memcard_format(blank.data());
    const std::string blank_path = kv_fuzz::put_file("blank.mcd", blank.data(), blank.size());
    cards::CardDrafts drafts;
    std::string err;
    drafts.open(0, path, err);
    check(drafts.draft(0));
    if (!drafts.open(1, blank_path, err)) __builtin_trap();
    const int free_before = drafts.draft(1).free_blocks;
    if (drafts.import_save(1, path, err)) {
        if (drafts.draft(1).saves.size() != 1 || free_before - drafts.draft(1).free_blocks != int((size - 128) / 8192))
            __builtin_trap();
    } else if (drafts.draft(1).dirty) {
        __builtin_trap();
    }
    check(drafts.draft(1));
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    std::vector<uint8_t> card(MEMCARD_SIZE);
    memcard_format(card.data());
    out.push_back({"blank_card", card});
    std::vector<uint8_t> single(128 + 8192, 0);
    single[0] = 0x51;
    single[5] = 0x20;  // 8,192 bytes
    std::memcpy(&single[0x0A], "BASLUS-00001", 12);
    single[8] = single[9] = 0xFF;
    out.push_back({"single_save", single});
}
