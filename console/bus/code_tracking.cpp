// Code-change tracking: dirty pages, the text image guard, overlay page
// generations and the revisions that caches compare.
#include <cstdlib>
#include <cstring>

#include "bus_internal.h"
#include "psx_code_tracking.h"
#include "psx_host_options.h"
#include "psx_kernel_bless.h"
#include "psx_overlay_native.h"

// Tracks which 4 KB pages of guest RAM may no longer match the code known for them, and moves
// counters so that caches notice. CPU stores arrive through dirty_ram_note_store, which marks
// pages, compares the stored bytes with the registered text image and bumps the generations of
// watched pages; bulk writes enter through dirty_ram_note_write. Before native text runs, the
// dirty_ram_text_native_ok functions weigh those marks and, where needed, compare live RAM with
// the image. The per-page store table is derived from the text range, the watch bitmap and the
// executed-page bitmap, so dirty_ram_store_page_refresh must follow a change to one of them.
uint32_t dirty_ram_bitmap[64];
uint32_t g_dirty_ram_code_gen = 1;
uint64_t text_validation_revision = 1;
// Text range as RAM offsets, low end included and high end excluded. Both are zero while no image
// is registered, which the refresh reads as an empty range because it asks for lo < hi.
uint32_t g_psx_text_write_lo;
uint32_t g_psx_text_write_hi;
uint32_t g_psx_overlay_watch_bitmap[64];
// Stores move a page's counter only while that page is watched; a RAM restore moves all of them.
// An equal sum therefore says nothing about pages that were not watched.
uint32_t overlay_page_gen[2048];
uint64_t g_overlay_watch_epoch = 1;
// The finer companion of the page counters, one entry for each 2^kOverlayLineShift bytes. Its size
// is a power of two, so an index can be masked with size - 1.
uint32_t overlay_line_gen[2048u << (12 - kOverlayLineShift)];
uint32_t g_text_foreign_pages;
uint32_t g_text_diverged_pages;
uint64_t g_text_native_blocked;
uint64_t g_text_exact_mismatches;
uint32_t g_dirty_ram_exec_page_bitmap[64];
uint8_t g_dirty_ram_exec_pc_bitmap[2048][128];
uint8_t g_dirty_ram_dispatch_pc_bitmap[2048][128];
uint8_t g_dirty_ram_dispatch_seg_bitmap[3][2048][128];
uint32_t g_dirty_ram_exec_clear_gen = 1;
uint64_t g_code_holds_gen = 1;
// Guest store count at the moment a store last dropped an executed page; it stays all ones until
// the first such drop.
uint64_t g_dirty_ram_exec_drop_store = ~0ull;
std::array<uint32_t, 2049> g_dirty_ram_write_gen = [] {
    std::array<uint32_t, 2049> g{};
    g.fill(1);
    return g;
}();
uint8_t g_dirty_ram_store_page[2048] = {
    PSX_STORE_PAGE_TRACKED, PSX_STORE_PAGE_TRACKED, PSX_STORE_PAGE_TRACKED, PSX_STORE_PAGE_TRACKED,
    PSX_STORE_PAGE_TRACKED, PSX_STORE_PAGE_TRACKED, PSX_STORE_PAGE_TRACKED, PSX_STORE_PAGE_TRACKED,
    PSX_STORE_PAGE_TRACKED, PSX_STORE_PAGE_TRACKED, PSX_STORE_PAGE_TRACKED, PSX_STORE_PAGE_TRACKED,
    PSX_STORE_PAGE_TRACKED, PSX_STORE_PAGE_TRACKED, PSX_STORE_PAGE_TRACKED, PSX_STORE_PAGE_TRACKED,
};  // low RAM (the first 16 pages) always
// With these defaults the gap rule in dirty_by_rule covers nothing, since no offset is both above
// 0xFFFF and below 0x10000. With a low end of 0x20000, offsets 0x10000-0x1FFFF would count as
// dirty.
uint32_t g_text_image_lo = 0x10000;
uint32_t g_overlay_region_floor = 0x98000;

namespace {

// Points at the caller's own bytes, not a copy. They must outlive the registration and be
// writable, because dirty_ram_text_bless updates the image through this pointer.
const uint8_t* text_ref_image;
// The three bitmaps differ in strength. A modified page is only suspect and leads to a byte
// compare; a diverged page has failed a compare and a foreign page differs from the expected
// source image, and dirty_ram_text_native_ok refuses both without comparing.
uint32_t text_modified_bitmap[64];
uint32_t text_diverged_bitmap[64];
uint32_t text_foreign_bitmap[64];
uint64_t text_compare_calls;
PsxTextMismatchRecord s_last_mismatch;

// -1 means the option has not been read yet. The first query settles it to 0 or 1, so a later
// change of the option has no effect.
int s_force_interp = -1;
int s_shellwin_interp = -1;

// Off when the option is absent, empty or starts with '0', so "01" counts as off too.
bool env_on(const char* name) {
    const char* e = psx_host_option(name);
    return e && e[0] && e[0] != '0';
}
bool force_interp() {
    if (s_force_interp < 0) s_force_interp = env_on("PSX_FORCE_INTERP") ? 1 : 0;
    return s_force_interp == 1;
}
bool shellwin_interp() {
    if (s_shellwin_interp < 0) s_shellwin_interp = env_on("PSX_SHELLWIN_INTERP") ? 1 : 0;
    return s_shellwin_interp == 1;
}

// Page 37, for example, is bit 5 of word 1 (37 >> 5 = 1, 37 & 31 = 5).
inline bool bit(const uint32_t* bm, uint32_t page) { return (bm[page >> 5] >> (page & 31)) & 1; }
inline void set_bit(uint32_t* bm, uint32_t page) { bm[page >> 5] |= 1u << (page & 31); }
inline void clear_bit(uint32_t* bm, uint32_t page) { bm[page >> 5] &= ~(1u << (page & 31)); }

// Range rule: false for an empty or out-of-RAM request; else first/last page.
bool page_range(uint32_t offset, uint32_t length, uint32_t* first, uint32_t* last) {
    // Callers must not use first and last after a false return, as they are left unset.
    if (length == 0 || offset >= g_psx_ram_size) return false;
    uint32_t end = offset + length - 1;
    // The first test catches a 32-bit wrap and the second a range running past RAM; both are cut
    // to the last byte. Offset 0x1FFF with length 2 ends at 0x2000 and so gives pages 1 to 2.
    if (end < offset || end >= g_psx_ram_size) end = g_psx_ram_size - 1;
    *first = offset >> 12;
    *last = end >> 12;
    return true;
}

void bump_write_gen(uint32_t page) {
    // Zero is skipped on wrap and the array starts at 1, so a generation of 0 never belongs to a
    // page's current state.
    if (++g_dirty_ram_write_gen[page] == 0) g_dirty_ram_write_gen[page] = 1;
    code_holds_moved();
}

void bump_page_gen(uint32_t page) {
    ++g_overlay_watch_epoch;
    // A page counter that wraps to 0 could equal one a cache took long ago, so the wrap moves the
    // validation revision as well.
    if (++overlay_page_gen[page] == 0) text_validation_revision++;
}

// Steps 3-6 of dirty_ram_is_dirty (the rules that do not look at the page bit).
bool dirty_by_rule(uint32_t off) {
    if (shellwin_interp() && off >= 0x30000 && off <= 0x5AFFF) return true;
    if (off >= g_overlay_region_floor) return true;
    if (off > 0xFFFF && off < g_text_image_lo) return true;
    return false;
}

}  // namespace

void dirty_ram_store_page_refresh(uint32_t first, uint32_t last) {
    const uint32_t lo = g_psx_text_write_lo, hi = g_psx_text_write_hi;
    for (uint32_t p = first; p <= last && p < PSX_RAM_PAGES; ++p) {
        const uint32_t start = p << 12, end = start + 0x1000;
        // Full and partial overlap are kept apart. For text 0x10000-0x98800, page 0x97 lies wholly
        // inside and becomes TRACKED, while page 0x98 holds text only in its first half and
        // becomes EXACT unless it is watched.
        const bool text_all = lo < hi && lo <= start && end <= hi;
        const bool text_some = lo < hi && lo < end && start < hi;
        uint8_t t = PSX_STORE_PAGE_FREE;
        if (start <= 0xFFFF || bit(g_psx_overlay_watch_bitmap, p) || text_all) t = PSX_STORE_PAGE_TRACKED;
        else if (text_some || bit(g_dirty_ram_exec_page_bitmap, p)) t = PSX_STORE_PAGE_EXACT;
        g_dirty_ram_store_page[p] = t;
    }
}

// Works from the value being stored and does not read RAM, so its result does not depend on
// whether the bytes have landed yet.
void dirty_ram_note_store(uint32_t a, uint32_t w, uint32_t value) {
    uint32_t page = a >> 12;
    if (a <= 0xFFFF) {
        // The code generation moves only when a low page turns dirty for the first time; later
        // stores to that page leave it alone.
        if (!bit(dirty_ram_bitmap, page)) {
            set_bit(dirty_ram_bitmap, page);
            g_dirty_ram_code_gen++;
        }
        psx_kernel_bless_note_store(a);
    }
    // The whole store has to lie inside the text for its bytes to be compared. Rewriting a byte
    // with the value the image already holds does not mark the page.
    if (text_ref_image && a >= g_psx_text_write_lo && a + w <= g_psx_text_write_hi) {
        const uint8_t* ref = text_ref_image + (a - g_psx_text_write_lo);
        for (uint32_t i = 0; i < w; i++) {
            // Bytes are taken in little-endian order: for 0x11223344, i = 1 compares 0x33 with
            // ref[1].
            if (ref[i] != (uint8_t)(value >> (8 * i))) {
                set_bit(text_modified_bitmap, page);
                break;
            }
        }
    }
    // Data beside code leaves the page's rows alone; a store over a word that
    // has run drops them (the words are compared again where they run).
    dirty_ram_note_executed_store(a);
    if (bit(g_psx_overlay_watch_bitmap, page)) {
        bump_page_gen(page);
        ++overlay_line_gen[(a >> kOverlayLineShift) & (std::size(overlay_line_gen) - 1)];
        // A store into watched code while compiled code runs may be the
        // running function rewriting itself.
        if (g_overlay_native.code_write) g_overlay_native.code_write(a, w);
    }
}

void dirty_ram_note_executed_store(uint32_t a) {
    const uint32_t page = a >> 12;
    // The page bit is the cheap first test; the per-word lookup runs only for pages that have
    // executed something.
    if (bit(g_dirty_ram_exec_page_bitmap, page) && dirty_ram_word_executed(a)) {
        std::memset(g_dirty_ram_exec_pc_bitmap[page], 0, 128);
        std::memset(g_dirty_ram_dispatch_pc_bitmap[page], 0, 128);
        for (int s = 0; s < 3; s++) std::memset(g_dirty_ram_dispatch_seg_bitmap[s][page], 0, 128);
        // The bit has to be cleared before the refresh, which reads this bitmap to choose the
        // page's class. In the other order the page would stay EXACT with no executed words left.
        clear_bit(g_dirty_ram_exec_page_bitmap, page);
        dirty_ram_store_page_refresh(page, page);
        ++g_dirty_ram_exec_clear_gen;
        code_holds_moved();
        g_dirty_ram_exec_drop_store = g_guest_store_count;
        bump_write_gen(page);
    }
}

// Unlike the store path, this clears the rows and bumps the write generation of each page in the
// range whether or not it has run code. The clear generation moves once per call, and not at all
// for an empty range.
void dirty_ram_drop_executed_pages(uint32_t first, uint32_t last) {
    bool any = false;
    for (uint32_t page = first; page <= last && page < PSX_RAM_PAGES; ++page) {
        std::memset(g_dirty_ram_exec_pc_bitmap[page], 0, 128);
        std::memset(g_dirty_ram_dispatch_pc_bitmap[page], 0, 128);
        for (int s = 0; s < 3; s++) std::memset(g_dirty_ram_dispatch_seg_bitmap[s][page], 0, 128);
        if (bit(g_dirty_ram_exec_page_bitmap, page)) {
            clear_bit(g_dirty_ram_exec_page_bitmap, page);
            dirty_ram_store_page_refresh(page, page);
        }
        bump_write_gen(page);
        any = true;
    }
    if (any) {
        ++g_dirty_ram_exec_clear_gen;
        code_holds_moved();
    }
}

void dirty_ram_note_write(uint32_t offset, uint32_t length) {
    if (length == 0) return;
    const uint32_t first = (offset & (PSX_RAM_MAX_BYTES - 1)) >> 12;
    const uint64_t last = ((uint64_t)(offset & (PSX_RAM_MAX_BYTES - 1)) + length - 1) >> 12;
    // A write running past the top of the address space is treated as touching everything instead
    // of being split. With 8 MB of space, offset 0x7FF000 and length 0x2000 reach page 0x800, so
    // every page and line moves.
    if (last >= PSX_RAM_PAGES) {
        dirty_ram_note_write_all();
        return;
    }
    for (uint32_t p = first; p <= (uint32_t)last; ++p) bump_write_gen(p);
    // Bytes written past the bus's stores move their lines too: a code check
    // by lines sees them.
    const uint32_t at = offset & (PSX_RAM_MAX_BYTES - 1);
    for (uint32_t l = at >> kOverlayLineShift; l <= (at + length - 1) >> kOverlayLineShift; ++l)
        ++overlay_line_gen[l & (std::size(overlay_line_gen) - 1)];
}

void dirty_ram_note_write_all() {
    for (uint32_t p = 0; p < PSX_RAM_PAGES; ++p) bump_write_gen(p);
    for (uint32_t& g : overlay_line_gen) ++g;
}

// Keeps the registered text image, its range and the foreign-page marks; only what the previous
// run did to RAM is forgotten.
void dirty_ram_reset_for_boot() {
    text_validation_revision++;
    std::memset(dirty_ram_bitmap, 0, sizeof dirty_ram_bitmap);
    std::memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
    std::memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
    g_text_diverged_pages = 0;
    std::memset(g_psx_overlay_watch_bitmap, 0, sizeof g_psx_overlay_watch_bitmap);
    std::memset(overlay_page_gen, 0, sizeof overlay_page_gen);
    ++g_overlay_watch_epoch;
    std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
    std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
    ++g_dirty_ram_exec_clear_gen;
    code_holds_moved();
    std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
    std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
    // Must come after the watch and executed bitmaps are cleared, because the table is rebuilt
    // from them. The text range still counts, so its pages keep their class.
    dirty_ram_store_page_refresh(0, PSX_RAM_PAGES - 1);
    g_dirty_ram_code_gen++;
    dirty_ram_note_write_all();
}

void dirty_ram_mark_executable_range(uint32_t offset, uint32_t length) {
    uint32_t first, last;
    if (!page_range(offset, length, &first, &last)) return;
    for (uint32_t p = first; p <= last; p++) set_bit(dirty_ram_bitmap, p);
    // Moves even if the pages were already dirty, since the range may hold new code under
    // unchanged bits.
    g_dirty_ram_code_gen++;
}

int dirty_ram_is_dirty(uint32_t addr) {
    uint32_t off = addr & 0x1FFFFFFFu;
    // Only addresses in the first 8 MB of a segment are folded by the RAM mask. With a mask of
    // 0x1FFFFF, 0x80210000 becomes 0x10000; an I/O address keeps its value, fails the size test
    // and answers 0.
    if ((addr & 0x1F800000u) == 0) off &= g_psx_ram_mask;
    if (off >= g_psx_ram_size) return 0;
    // Forced interpretation leaves the low 64 KB to the normal rules.
    if (force_interp() && off > 0xFFFF) return 1;
    if (dirty_by_rule(off)) return 1;
    return bit(dirty_ram_bitmap, off >> 12) ? 1 : 0;
}

void dirty_ram_clear_image_baseline() {
    if (g_overlay_region_floor <= 0x10000) return;
    // Low pages and overlay pages keep their bits. With the default limits the loop clears pages
    // 0x10 to 0x97; hi - 1 keeps the page that starts exactly at hi out of it.
    uint32_t lo = g_text_image_lo > 0x10000 ? g_text_image_lo : 0x10000;
    uint32_t hi = g_overlay_region_floor < g_psx_ram_size ? g_overlay_region_floor : g_psx_ram_size;
    if (hi <= lo) return;
    for (uint32_t p = lo >> 12; p <= (hi - 1) >> 12; p++) clear_bit(dirty_ram_bitmap, p);
}

uint32_t dirty_ram_get_bitmap() { return dirty_ram_bitmap[0]; }
uint32_t dirty_ram_get_bitmap_word(uint32_t index) { return index < 64 ? dirty_ram_bitmap[index] : 0; }
// Rounded up to whole words: 2 MB is 512 pages and 16 words, 8 MB is 2048 pages and 64 words.
uint32_t dirty_ram_get_bitmap_word_count() { return ((g_psx_ram_size >> 12) + 31) >> 5; }

void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t count) {
    text_validation_revision++;
    // Words the caller does not supply end up zero, and a null pointer simply clears the bitmap.
    // Words beyond the current RAM size are ignored.
    std::memset(dirty_ram_bitmap, 0, sizeof dirty_ram_bitmap);
    uint32_t n = count < dirty_ram_get_bitmap_word_count() ? count : dirty_ram_get_bitmap_word_count();
    if (words) std::memcpy(dirty_ram_bitmap, words, n * 4);
    g_dirty_ram_code_gen++;
}

void dirty_ram_register_text_image(uint32_t offset, const uint8_t* bytes, uint32_t size) {
    if (!bytes || size == 0 || offset >= g_psx_ram_size) return;
    text_validation_revision++;
    g_psx_text_write_lo = offset;
    text_ref_image = bytes;
    uint32_t room = g_psx_ram_size - offset;
    // The size is cut to the room left in RAM before adding, so the high end cannot pass RAM or
    // wrap.
    g_psx_text_write_hi = offset + (size < room ? size : room);
    std::memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
    std::memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
    std::memset(text_foreign_bitmap, 0, sizeof text_foreign_bitmap);
    g_text_foreign_pages = 0;
    g_text_native_blocked = 0;
    g_text_diverged_pages = 0;
    g_text_exact_mismatches = 0;
    s_last_mismatch = {};
    dirty_ram_store_page_refresh(0, PSX_RAM_PAGES - 1);
}

int dirty_ram_text_image_registered() { return text_ref_image != nullptr; }

void dirty_ram_clear_text_image() {
    if (!text_ref_image) return;
    text_validation_revision++;
    text_ref_image = nullptr;
    // The range has to be emptied before the refresh, or the old text pages would keep their text
    // class.
    g_psx_text_write_lo = g_psx_text_write_hi = 0;
    dirty_ram_store_page_refresh(0, PSX_RAM_PAGES - 1);
    std::memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
    std::memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
    std::memset(text_foreign_bitmap, 0, sizeof text_foreign_bitmap);
    g_text_foreign_pages = 0;
    g_text_diverged_pages = 0;
}
int dirty_ram_text_image_range(uint32_t* lo, uint32_t* hi) {
    if (lo) *lo = g_psx_text_write_lo;
    if (hi) *hi = g_psx_text_write_hi;
    return text_ref_image != nullptr;
}

uint32_t psx_text_source_mismatch(const uint8_t* image, uint32_t offset, uint32_t length, const uint32_t* crcs,
                                  uint32_t crc_count, uint32_t source_offset, uint32_t source_length,
                                  uint32_t* first_page, uint32_t* bitmap, uint32_t bitmap_words) {
    if (first_page) *first_page = 0;
    // A zero result means either that nothing differs or that there was nothing to compare;
    // callers that need to tell these apart must check their arguments.
    if (!image || !length || !bitmap || !bitmap_words || !crcs || !crc_count || !source_length) return 0;
    uint32_t marked = 0;
    bool have_first = false;
    // Counts distinct pages: a page already marked, or one beyond the caller's bitmap, adds
    // nothing. first_page receives the page-aligned address of the first one marked.
    auto mark = [&](uint32_t addr) {
        uint32_t page = addr >> 12;
        if ((page >> 5) >= bitmap_words || bit(bitmap, page)) return;
        set_bit(bitmap, page);
        marked++;
        if (!have_first) {
            have_first = true;
            if (first_page) *first_page = addr & ~0xFFFu;
        }
    };
    // An image loaded at another address cannot be matched chunk by chunk, so each page it covers
    // is marked. Offset 0x10800 with length 0x1000 marks pages 0x10 and 0x11.
    if (offset != source_offset) {
        uint32_t pos = 0;
        while (pos < length) {
            uint32_t addr = offset + pos;
            uint32_t n = 4096 - (addr & 0xFFF);
            if (n > length - pos) n = length - pos;
            mark(addr);
            pos += n;
        }
        return marked;
    }
    uint32_t pos = 0;
    for (uint32_t i = 0; i < crc_count && pos < source_length; i++) {
        uint32_t addr = source_offset + pos;
        // Chunks end at page boundaries, and the CRC list must be cut the same way. A source at
        // 0x10800 has a first chunk of 0x800 bytes, then chunks of 4096.
        uint32_t n = 4096 - (addr & 0xFFF);
        if (n > source_length - pos) n = source_length - pos;
        // A chunk the image does not fully contain is foreign without a CRC, which also keeps the
        // loop below from reading past the image.
        bool foreign = length < pos + n;
        if (!foreign) {
            // Standard reflected CRC-32 of the chunk.
            uint32_t c = 0xFFFFFFFFu;
            for (uint32_t k = 0; k < n; k++) {
                c ^= image[pos + k];
                for (int b = 0; b < 8; b++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            }
            foreign = (c ^ 0xFFFFFFFFu) != crcs[i];
        }
        if (foreign) mark(addr);
        pos += n;
    }
    return marked;
}

uint32_t dirty_ram_text_note_source_image(const uint8_t* image, uint32_t offset, uint32_t length, const uint32_t* crcs,
                                          uint32_t crc_count, uint32_t source_offset, uint32_t source_length,
                                          uint32_t* first_page) {
    // Cleared first because the compare only adds bits, and its count would miss pages still
    // marked from an earlier image.
    std::memset(text_foreign_bitmap, 0, sizeof text_foreign_bitmap);
    if (offset >= g_psx_ram_size) {
        g_text_foreign_pages = 0;
        if (first_page) *first_page = 0;
        return 0;
    }
    if (length > g_psx_ram_size - offset) length = g_psx_ram_size - offset;
    g_text_foreign_pages = psx_text_source_mismatch(image, offset, length, crcs, crc_count, source_offset,
                                                    source_length, first_page, text_foreign_bitmap, 64);
    return g_text_foreign_pages;
}

int dirty_ram_text_native_ok(uint32_t off) {
    if (force_interp() && off > 0xFFFF) return 0;
    if (text_ref_image && off >= g_psx_text_write_lo && off < g_psx_text_write_hi) {
        uint32_t page = off >> 12;
        // Divergence is sticky: even if the original bytes come back, the page stays refused until
        // its mark is cleared by a bless, a restore, a boot reset or a change of image.
        if ((g_text_foreign_pages && bit(text_foreign_bitmap, page)) || bit(text_diverged_bitmap, page)) {
            g_text_native_blocked++;
            return 0;
        }
        // The common case ends here without touching the text: no differing store was seen and no
        // dirty rule applies.
        if (!bit(text_modified_bitmap, page) && !dirty_ram_is_dirty(off)) return 1;
        uint32_t n = g_psx_text_write_hi - off;
        // Only the bytes from the entry point on are compared, at most 256 and never past the
        // text. An entry 0x40 bytes before the end compares 64.
        if (n > 256) n = 256;
        text_compare_calls++;
        if (std::memcmp(psx_bus::g_bus.ram + off, text_ref_image + (off - g_psx_text_write_lo), n) == 0) return 1;
        g_text_diverged_pages++;
        set_bit(text_diverged_bitmap, page);
        g_text_native_blocked++;
        return 0;
    }
    return 1 - dirty_ram_is_dirty(off);
}

// Takes start and length pairs and passes only if every range does. It ignores the diverged marks
// and compares the exact bytes, so a function can pass here although other bytes in its page have
// changed.
int dirty_ram_text_native_ok_ranges_from(const uint32_t* pairs, uint32_t count) {
    if (!text_ref_image || !pairs || count == 0) return 0;
    if (force_interp()) return 0;
    const uint32_t lo = g_psx_text_write_lo, hi = g_psx_text_write_hi;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t start = pairs[2 * i] & 0x1FFFFFFFu, len = pairs[2 * i + 1];
        // Comparing len with hi - start avoids the wrap that start + len could have; the earlier
        // start >= hi test keeps that subtraction positive.
        if (len == 0 || start < lo || start >= hi || len > hi - start) {
            g_text_native_blocked++;
            return 0;
        }
        uint32_t first = start >> 12, last = (start + len - 1) >> 12;
        bool need = false;
        for (uint32_t p = first; p <= last; p++) {
            if (g_text_foreign_pages && bit(text_foreign_bitmap, p)) {
                g_text_native_blocked++;
                return 0;
            }
            uint32_t page_off = p << 12;
            if (bit(text_modified_bitmap, p)) need = true;
            else if (page_off < g_psx_ram_size) {
                // In the first page the probe is the range's own start, since the dirty rules need
                // not change at page boundaries. For a start of 0x10800 it is 0x10800, not
                // 0x10000.
                uint32_t probe = page_off < start ? start : page_off;
                if (dirty_by_rule(probe) || bit(dirty_ram_bitmap, p)) need = true;
            }
        }
        if (!need) continue;
        text_compare_calls++;
        const uint8_t* live = psx_bus::g_bus.ram + start;
        const uint8_t* ref = text_ref_image + (start - lo);
        if (std::memcmp(live, ref, len) != 0) {
            // Needs no bound, because memcmp has just shown that some byte below len differs.
            uint32_t k = 0;
            while (live[k] == ref[k]) k++;
            s_last_mismatch = {start, len, start + k, live[k], ref[k]};
            g_text_exact_mismatches++;
            g_text_native_blocked++;
            return 0;
        }
    }
    return 1;
}

int dirty_ram_text_native_ok_ranges(const uint32_t* pairs, uint32_t count) {
    return dirty_ram_text_native_ok_ranges_from(pairs, count);
}

// Makes the given bytes the new reference for the part of the text they cover. Returns 1 only if
// the image changed, so a repeated bless leaves the revision alone.
int dirty_ram_text_bless(uint32_t offset, const uint8_t* bytes, uint32_t length) {
    if (!text_ref_image || !bytes || length == 0) return 0;
    uint64_t end = (uint64_t)offset + length;
    uint32_t lo = g_psx_text_write_lo, hi = g_psx_text_write_hi;
    if (end <= lo || offset >= hi) return 0;
    // Clips to the text and moves the source by the same amount. With text from 0x10000, offset
    // 0xF800 and length 0x1000 update 0x10000-0x107FF from bytes + 0x800.
    uint32_t s = offset < lo ? lo : offset;
    uint32_t e = end > hi ? hi : (uint32_t)end;
    const uint8_t* src = bytes + (s - offset);
    uint8_t* img = const_cast<uint8_t*>(text_ref_image) + (s - lo);
    if (std::memcmp(img, src, e - s) == 0) return 0;
    std::memmove(img, src, e - s);
    text_validation_revision++;
    // Modified marks stay set, so the next check compares live RAM with the new reference instead
    // of assuming a match.
    for (uint32_t p = s >> 12; p <= (e - 1) >> 12; p++) clear_bit(text_diverged_bitmap, p);
    return 1;
}

// A restore replaces RAM without passing through the store path, so the modified marks are rebuilt
// by comparing each text page with the image.
void dirty_ram_text_guard_resync_after_restore() {
    text_validation_revision++;
    std::memset(text_modified_bitmap, 0, sizeof text_modified_bitmap);
    std::memset(text_diverged_bitmap, 0, sizeof text_diverged_bitmap);
    g_text_diverged_pages = 0;
    if (!text_ref_image || g_psx_text_write_lo >= g_psx_text_write_hi) return;
    uint32_t hi = g_psx_text_write_hi < g_psx_ram_size ? g_psx_text_write_hi : g_psx_ram_size;
    uint32_t pos = g_psx_text_write_lo;
    while (pos < hi) {
        uint32_t n = 4096 - (pos & 0xFFF);
        if (n > hi - pos) n = hi - pos;
        if (std::memcmp(psx_bus::g_bus.ram + pos, text_ref_image + (pos - g_psx_text_write_lo), n) != 0)
            set_bit(text_modified_bitmap, pos >> 12);
        pos += n;
    }
}

void overlay_watch_set_range(uint32_t offset, uint32_t length) {
    uint32_t first, last;
    if (!page_range(offset, length, &first, &last)) return;
    for (uint32_t p = first; p <= last; p++) set_bit(g_psx_overlay_watch_bitmap, p);
    // Without this, a page classed as FREE would keep that class and its stores could miss the
    // generation bump.
    dirty_ram_store_page_refresh(first, last);
}

void overlay_watch_clear_range(uint32_t offset, uint32_t length) {
    uint32_t first, last;
    if (!page_range(offset, length, &first, &last)) return;
    text_validation_revision++;
    ++g_overlay_watch_epoch;
    for (uint32_t p = first; p <= last; p++) clear_bit(g_psx_overlay_watch_bitmap, p);
    dirty_ram_store_page_refresh(first, last);
}

uint32_t overlay_watch_pagegen_sum(uint32_t offset, uint32_t length) {
    return (uint32_t)overlay_watch_pagegen_sum64(offset, length);
}

// Caches compare this sum with an earlier one: a store into a watched page of the range raises it.
// An empty or out-of-RAM range gives 0. The 32-bit variant returns the low half.
uint64_t overlay_watch_pagegen_sum64(uint32_t offset, uint32_t length) {
    uint32_t first, last;
    if (!page_range(offset, length, &first, &last)) return 0;
    uint64_t sum = 0;
    for (uint32_t p = first; p <= last; p++) sum += overlay_page_gen[p];
    return sum;
}

void overlay_watch_invalidate_after_ram_restore() {
    // All pages move, watched or not, so a sum taken before the restore no longer matches.
    for (uint32_t p = 0; p < 2048; p++) bump_page_gen(p);
    for (uint32_t& g : overlay_line_gen) ++g;
    dirty_ram_text_guard_resync_after_restore();
    psx_kernel_bless_clear_verdicts();
}

uint64_t dirty_ram_text_validation_revision() { return text_validation_revision; }
uint64_t dirty_ram_text_compare_calls() { return text_compare_calls; }
uint64_t dirty_ram_text_native_blocked() { return g_text_native_blocked; }
uint32_t dirty_ram_text_diverged_pages() { return g_text_diverged_pages; }
uint32_t dirty_ram_text_foreign_pages() { return g_text_foreign_pages; }
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t i) { return i < 64 ? text_modified_bitmap[i] : 0; }
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t i) { return i < 64 ? text_diverged_bitmap[i] : 0; }
uint32_t dirty_ram_text_foreign_bitmap_word(uint32_t i) { return i < 64 ? text_foreign_bitmap[i] : 0; }

// Either pointer may be null. The record describes the latest exact-range failure and is zeroed
// when a new text image is registered.
void dirty_ram_text_exact_mismatch_stats(uint64_t* count, PsxTextMismatchRecord* last) {
    if (count) *count = g_text_exact_mismatches;
    if (last) *last = s_last_mismatch;
}
