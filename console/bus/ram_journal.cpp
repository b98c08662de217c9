// The render pass's RAM page journal (psx_ram_journal.h). A pass touches a
// few pages of RAM; saving them at first touch costs far less than copying
// and comparing all of RAM around each pass.
#include <cstring>
#include <vector>

#include "psx_code_tracking.h"
#include "psx_memory.h"
#include "psx_ram_journal.h"

namespace {

struct RamJournal {
    bool open = false;
    uint32_t pages_of_ram = 0;
    std::vector<uint64_t> saved_bits;  // a bit a page
    std::vector<uint32_t> order;  // saved pages, in the order they were taken
    std::vector<uint8_t> store;  // page i's bytes at order index i
};
RamJournal s_rj;

void save_page(uint32_t page) {
    uint64_t& word = s_rj.saved_bits[page >> 6];
    const uint64_t bit = 1ull << (page & 63);
    if (word & bit) return;
    word |= bit;
    const size_t slot = s_rj.order.size();
    s_rj.order.push_back(page);
    std::memcpy(s_rj.store.data() + slot * PSX_RAM_JOURNAL_PAGE, g_psx_ram + size_t(page) * PSX_RAM_JOURNAL_PAGE,
                PSX_RAM_JOURNAL_PAGE);
}

void clear_bits() {
    for (uint32_t page : s_rj.order) s_rj.saved_bits[page >> 6] &= ~(1ull << (page & 63));
    s_rj.order.clear();
}

}  // namespace

bool psx_ram_journal_open() {
    clear_bits();
    s_rj.open = false;
    const uint32_t pages = g_psx_ram_size / PSX_RAM_JOURNAL_PAGE;
    if (pages != s_rj.pages_of_ram) {
        try {
            s_rj.saved_bits.assign((pages + 63) / 64, 0);
            s_rj.order.reserve(pages);
            s_rj.store.resize(size_t(pages) * PSX_RAM_JOURNAL_PAGE);
        } catch (...) {
            s_rj.pages_of_ram = 0;
            s_rj.saved_bits.clear();
            s_rj.store.clear();
            return false;
        }
        s_rj.pages_of_ram = pages;
    }
    s_rj.open = pages != 0;
    return s_rj.open;
}

void psx_ram_journal_note(uint32_t offset, uint32_t length) {
    if (!s_rj.open || !length || offset >= g_psx_ram_size) return;
    const uint32_t last = offset + length - 1 < g_psx_ram_size ? offset + length - 1 : g_psx_ram_size - 1;
    for (uint32_t page = offset / PSX_RAM_JOURNAL_PAGE; page <= last / PSX_RAM_JOURNAL_PAGE; ++page) save_page(page);
}

uint32_t psx_ram_journal_rollback() {
    const uint32_t n = uint32_t(s_rj.order.size());
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t* ram = g_psx_ram + size_t(s_rj.order[i]) * PSX_RAM_JOURNAL_PAGE;
        const uint8_t* saved = s_rj.store.data() + size_t(i) * PSX_RAM_JOURNAL_PAGE;
        if (std::memcmp(ram, saved, PSX_RAM_JOURNAL_PAGE) == 0) continue;
        std::memcpy(ram, saved, PSX_RAM_JOURNAL_PAGE);
        dirty_ram_note_write(s_rj.order[i] * PSX_RAM_JOURNAL_PAGE, PSX_RAM_JOURNAL_PAGE);
    }
    clear_bits();
    s_rj.open = false;
    return n;
}
