#include "bus_fixture.h"
#include "psx_host_options.h"

namespace {

uint32_t crc32_ref(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int b = 0; b < 8; b++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

TEST_F(BusTest, CodeStoresMarkExactlyThePagesWritten) {
    uint32_t gen = g_dirty_ram_code_gen;
    psx_write_word(0x80008000, 1);
    psx_write_byte(0x80008004, 1);  // same page: no new generation
    psx_write_half(0x00002FFE, 1);
    psx_write_word(0x80010000, 1);  // above 64 KiB: never dirty bits
    EXPECT_EQ(dirty_ram_get_bitmap(), (1u << 8) | (1u << 2));
    EXPECT_EQ(g_dirty_ram_code_gen, gen + 2);
    for (uint32_t i = 1; i < 64; i++) EXPECT_EQ(dirty_ram_get_bitmap_word(i), 0u);
    EXPECT_EQ(dirty_ram_get_bitmap_word(64), 0u);
    dirty_ram_mark_executable_range(0x3000, 0x1001);  // pages 3 and 4
    EXPECT_EQ(dirty_ram_get_bitmap() & 0x18u, 0x18u);
}

TEST_F(BusTest, IsDirtyRules) {
    EXPECT_EQ(dirty_ram_is_dirty(0x80098000), 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x801FFFFC), 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x80010000), 0);
    dirty_ram_mark_executable_range(0x10000, 4);
    EXPECT_EQ(dirty_ram_is_dirty(0x80010000), 1);
    g_text_image_lo = 0x20000;
    EXPECT_EQ(dirty_ram_is_dirty(0x80018000), 1);
    EXPECT_EQ(dirty_ram_is_dirty(0x80008000), 0);
    EXPECT_EQ(dirty_ram_is_dirty(0x1F800000), 0);  // not RAM: beyond the RAM size
    // Baseline clear drops the text pages' bits.
    g_text_image_lo = 0x10000;
    dirty_ram_clear_image_baseline();
    EXPECT_EQ(dirty_ram_is_dirty(0x80010000), 0);
}

TEST_F(BusTest, TextImageModifiedAndDivergedPages) {
    std::vector<uint8_t> image(0x3000, 0);
    for (size_t i = 0; i < image.size(); i++) image[i] = (uint8_t)(i * 7);
    std::memcpy(g_psx_ram + 0x10000, image.data(), image.size());
    uint64_t rev = dirty_ram_text_validation_revision();
    dirty_ram_register_text_image(0x10000, image.data(), (uint32_t)image.size());
    EXPECT_GT(dirty_ram_text_validation_revision(), rev);
    uint32_t lo, hi;
    EXPECT_EQ(dirty_ram_text_image_range(&lo, &hi), 1);
    EXPECT_EQ(hi, 0x13000u);

    // Same bytes as the image: not modified.
    uint32_t w;
    std::memcpy(&w, &image[0x100], 4);
    psx_write_word(0x80010100, w);
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 0u);
    // Different value, then the image's value again: modified stays, native ok by comparison.
    psx_write_word(0x80010100, ~w);
    psx_write_word(0x80010100, w);
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 1u << 0x10);
    EXPECT_EQ(dirty_ram_text_native_ok(0x10100), 1);
    EXPECT_EQ(dirty_ram_text_compare_calls(), 1u);
    // A real change diverges the page; later queries answer 0 at once.
    psx_write_byte(0x80011010, image[0x1010] ^ 0xFF);
    EXPECT_EQ(dirty_ram_text_native_ok(0x11000), 0);
    EXPECT_EQ(dirty_ram_text_diverged_bitmap_word(0), 1u << 0x11);
    uint64_t calls = dirty_ram_text_compare_calls();
    EXPECT_EQ(dirty_ram_text_native_ok(0x11800), 0);
    EXPECT_EQ(dirty_ram_text_compare_calls(), calls);
    EXPECT_EQ(dirty_ram_text_native_blocked(), 2u);

    // Range test: zero-length pair refused; changed range reports its first mismatch.
    uint32_t bad[] = {0x80010000, 0};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(bad, 1), 0);
    uint32_t good[] = {0x80012000, 0x100};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(good, 1), 1);
    uint32_t changed[] = {0x80011000, 0x100};
    EXPECT_EQ(dirty_ram_text_native_ok_ranges(changed, 1), 0);
    uint64_t n;
    PsxTextMismatchRecord rec;
    dirty_ram_text_exact_mismatch_stats(&n, &rec);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(rec.mismatch, 0x11010u);
    EXPECT_EQ(rec.live, (uint32_t)(uint8_t)(image[0x1010] ^ 0xFF));
    EXPECT_EQ(rec.ref, image[0x1010]);

    // Blessing the new bytes makes the page native again.
    uint8_t nb = image[0x1010] ^ 0xFF;
    EXPECT_EQ(dirty_ram_text_bless(0x11010, &nb, 1), 1);
    EXPECT_EQ(dirty_ram_text_diverged_bitmap_word(0), 0u);
    EXPECT_EQ(dirty_ram_text_native_ok(0x11000), 1);
    EXPECT_EQ(dirty_ram_text_bless(0x11010, &nb, 1), 0);

    // Restore resync recomputes modified pages from RAM.
    dirty_ram_text_guard_resync_after_restore();
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 0u);
    g_psx_ram[0x12000] ^= 1;
    dirty_ram_text_guard_resync_after_restore();
    EXPECT_EQ(dirty_ram_text_modified_bitmap_word(0), 1u << 0x12);
}

TEST_F(BusTest, SourceMismatchMarksForeignPages) {
    std::vector<uint8_t> image(0x2800, 0x11);
    uint32_t crcs[3] = {crc32_ref(image.data(), 0x1000), 0, crc32_ref(image.data() + 0x2000, 0x800)};
    uint32_t bm[64] = {};
    uint32_t first = 0;
    EXPECT_EQ(psx_text_source_mismatch(image.data(), 0x10000, 0x2800, crcs, 3, 0x10000, 0x2800, &first, bm, 64), 1u);
    EXPECT_EQ(first, 0x11000u);
    EXPECT_EQ(bm[0], 1u << 0x11);
    uint32_t bm2[64] = {};
    EXPECT_EQ(psx_text_source_mismatch(image.data(), 0x10800, 0x2800, crcs, 3, 0x10000, 0x2800, &first, bm2, 64), 3u);
    EXPECT_EQ(bm2[0], 7u << 0x10);
    EXPECT_EQ(first, 0x10000u);
    dirty_ram_register_text_image(0x10000, image.data(), 0x2800);
    std::memcpy(g_psx_ram + 0x10000, image.data(), image.size());
    EXPECT_EQ(dirty_ram_text_note_source_image(image.data(), 0x10000, 0x2800, crcs, 3, 0x10000, 0x2800, nullptr), 1u);
    EXPECT_EQ(dirty_ram_text_native_ok(0x11004), 0);
    EXPECT_EQ(dirty_ram_text_native_ok(0x10004), 1);
}

TEST_F(BusTest, OverlayPageGenerations) {
    overlay_watch_set_range(0x100000, 0x2000);
    psx_write_word(0x80100000, 1);
    psx_write_word(0x80101000, 1);
    psx_write_word(0x80101004, 1);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x100000, 0x2000), 3u);
    EXPECT_EQ(overlay_watch_pagegen_sum(0x100000, 0), 0u);
    overlay_page_gen[0x100] = 0xFFFFFFFFu;
    uint64_t rev = dirty_ram_text_validation_revision();
    psx_write_byte(0x80100010, 2);
    EXPECT_EQ(overlay_page_gen[0x100], 0u);
    EXPECT_EQ(dirty_ram_text_validation_revision(), rev + 1);
    psx_write_word(0x80102000, 1);  // not watched
    EXPECT_EQ(overlay_page_gen[0x102], 0u);
    // A store over a word of an executed page that has run drops the page's
    // executed-PC rows; data beside the code leaves them.
    g_dirty_ram_exec_page_bitmap[0] |= 1u << 5;
    g_dirty_ram_exec_pc_bitmap[5][3] = 0xFF;  // the words at 0x5060..0x507F
    g_dirty_ram_dispatch_pc_bitmap[5][4] = 0x01;  // an entry at 0x5080
    psx_write_word(0x80005000, 0);
    psx_write_byte(0x8000505F, 0);
    psx_write_half(0x80005084, 0);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[5][3], 0xFFu);
    EXPECT_NE(g_dirty_ram_exec_page_bitmap[0] & (1u << 5), 0u);
    psx_write_byte(0x8000507E, 0);
    EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[5][3], 0u);
    EXPECT_EQ(g_dirty_ram_dispatch_pc_bitmap[5][4], 0u);
    EXPECT_EQ(g_dirty_ram_exec_page_bitmap[0] & (1u << 5), 0u);
    g_dirty_ram_exec_page_bitmap[0] |= 1u << 5;
    g_dirty_ram_dispatch_pc_bitmap[5][4] = 0x01;
    psx_write_word(0x80005080, 0);  // over the entry
    EXPECT_EQ(g_dirty_ram_dispatch_pc_bitmap[5][4], 0u);
    EXPECT_EQ(g_dirty_ram_exec_page_bitmap[0] & (1u << 5), 0u);
}

// The per-page store table answers as the word-by-word test after every
// writer of what it summarises (the stores skip the bookkeeping on its word).
TEST_F(BusTest, StorePageTableAnswersAsTheWordTest) {
    std::vector<uint8_t> image(0x2C00, 0x11);
    // Low RAM, the registered text, a watched page, a word that has run.
    auto word_test = [](uint32_t a) {
        const uint32_t page = a >> 12, wi = page >> 5, bit = 1u << (page & 31);
        if (a <= 0xFFFF || (a - g_psx_text_write_lo) < (g_psx_text_write_hi - g_psx_text_write_lo) ||
            (g_psx_overlay_watch_bitmap[wi] & bit) != 0)
            return true;
        return (g_dirty_ram_exec_page_bitmap[wi] & bit) != 0 && dirty_ram_word_executed(a);
    };
    auto agree = [&](const char* after) {
        for (uint32_t page = 0; page < PSX_RAM_PAGES; ++page)
            for (uint32_t off : {0u, 0x7Cu, 0x7F8u, 0x800u, 0xFFCu}) {
                const uint32_t a = (page << 12) | off;
                ASSERT_EQ(dirty_ram_store_tracked(a), word_test(a)) << "after " << after << " at " << std::hex << a;
            }
    };
    auto ran = [](uint32_t a) {  // the word at RAM offset a has run
        g_dirty_ram_exec_pc_bitmap[a >> 12][(a >> 5) & 127u] |= (uint8_t)(1u << ((a >> 2) & 7u));
        dirty_ram_exec_page_mark(a >> 12);
    };
    dirty_ram_reset_for_boot();
    agree("the reset");
    EXPECT_TRUE(dirty_ram_store_tracked(0xFFFC));  // low RAM
    EXPECT_FALSE(dirty_ram_store_tracked(0x10000));
    // Text with both ends inside a page.
    dirty_ram_register_text_image(0x20800, image.data(), (uint32_t)image.size());
    agree("the text registration");
    EXPECT_FALSE(dirty_ram_store_tracked(0x207FC));
    EXPECT_TRUE(dirty_ram_store_tracked(0x20800));
    EXPECT_TRUE(dirty_ram_store_tracked(0x233FC));
    EXPECT_FALSE(dirty_ram_store_tracked(0x23400));
    ran(0x40080);
    ran(0x20000);  // beside the text on its first page
    agree("words run");
    EXPECT_TRUE(dirty_ram_store_tracked(0x40080));
    EXPECT_FALSE(dirty_ram_store_tracked(0x40084));
    overlay_watch_set_range(0x40000, 0x2000);
    agree("the watch");
    EXPECT_TRUE(dirty_ram_store_tracked(0x41FFC));
    overlay_watch_clear_range(0x40000, 0x2000);
    agree("the watch's end");
    EXPECT_TRUE(dirty_ram_store_tracked(0x40080));
    EXPECT_FALSE(dirty_ram_store_tracked(0x41FFC));
    psx_write_word(0x80040080, 0);  // over the word that ran: the page's rows go
    agree("the store over run code");
    EXPECT_FALSE(dirty_ram_store_tracked(0x40080));
    dirty_ram_clear_text_image();
    agree("the text's end");
    EXPECT_TRUE(dirty_ram_store_tracked(0x20000));
    EXPECT_FALSE(dirty_ram_store_tracked(0x20800));
    dirty_ram_reset_for_boot();
    agree("the second reset");
    EXPECT_FALSE(dirty_ram_store_tracked(0x20000));
}

TEST_F(BusTest, SetBitmapWordsCopiesOnlyTheActiveSize) {
    uint32_t words[64];
    for (auto& w : words) w = 0xFFFFFFFFu;
    dirty_ram_set_bitmap_words(words, 64);
    EXPECT_EQ(dirty_ram_get_bitmap_word(15), 0xFFFFFFFFu);
    EXPECT_EQ(dirty_ram_get_bitmap_word(16), 0u);
}

// ---- kernel bless -------------------------------------------------------------

class KernelBlessTest : public BusTest {
  protected:
    PsxKernelBody bodies[2] = {{0x1000, 0x1000, 0x1100}, {0x1200, 0x1200, 0x1300}};
    PsxKernelPatchRange ranges[1] = {{0x1040, 0x1044}};
    void SetUp() override {
        BusTest::SetUp();
        psx_host_option_set("PSX_KERNEL_BLESS", nullptr);
        psx_host_option_set("PSX_KERNEL_PATCH_RANGES", nullptr);
        // The kernel window RAM [0x500, 0x2000) mirrors ROM from offset 0x10500.
        std::memcpy(g_psx_ram + 0x500, memory_get_bios_ptr() + 0x10500, 0x1B00);
        PsxKernelBlessSource src{bodies, 2, ranges, 1, 0x500, 0x2000, 0x10500};
        psx_kernel_bless_set_source(&src);
        psx_kernel_bless_reset_for_boot();
    }
    void TearDown() override {
        psx_host_option_set("PSX_KERNEL_BLESS", nullptr);
        psx_host_option_set("PSX_KERNEL_PATCH_RANGES", nullptr);
        BusTest::TearDown();
    }
};

TEST_F(KernelBlessTest, CopiedWindowBlessesAndAChangeWithdrawsIt) {
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x1000), 1);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x1200), 1);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x1100), 0);  // not a body key
    uint64_t st[8];
    psx_kernel_bless_stats(st);
    EXPECT_EQ(st[1], 2u);  // clean
    EXPECT_EQ(st[4], 2u);  // verifies
    EXPECT_EQ(st[7], 1u);  // one patch range skipped

    // A change inside the patch range keeps the verdict clean.
    psx_write_byte(0x80001042, g_psx_ram[0x1042] ^ 0xFF);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x1000), 1);
    // One byte outside withdraws it.
    psx_write_byte(0x80001044, g_psx_ram[0x1044] ^ 0xFF);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x1000), 0);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x1200), 1);
    // Restoring the byte through the bus clears the verdict; it is clean again.
    psx_write_byte(0x80001044, memory_get_bios_ptr()[0x10500 + 0x1044 - 0x500]);
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x1000), 1);
    psx_kernel_bless_stats(st);
    EXPECT_EQ(st[5], 3u);  // each of the three stores cleared a verdict
}

TEST_F(KernelBlessTest, SwitchesAndBulkChanges) {
    psx_host_option_set("PSX_KERNEL_PATCH_RANGES", "0");
    g_psx_ram[0x1042] ^= 0xFF;
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x1000), 0);
    psx_kernel_bless_reset_for_boot();
    psx_host_option_set("PSX_KERNEL_BLESS", "0");
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x1200), 0);
    EXPECT_EQ(psx_kernel_bless_state(), 0);
    psx_host_option_set("PSX_KERNEL_BLESS", nullptr);
    psx_host_option_set("PSX_KERNEL_PATCH_RANGES", nullptr);
    psx_kernel_bless_reset_for_boot();
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x1200), 1);
    psx_kernel_bless_note_range(0x1F00, 0x10);
    uint64_t st[8];
    psx_kernel_bless_stats(st);
    EXPECT_EQ(st[1], 0u);
    EXPECT_EQ(psx_kernel_patch_range_ends_at(0x1044), 1);
    EXPECT_EQ(psx_kernel_patch_range_ends_at(0x1040), 0);
}

// Paranoid mode re-compares on every dispatch and catches RAM changed behind
// the bus's back; the report is printed for the first 16 findings only.
TEST_F(KernelBlessTest, ParanoidModeCatchesChangesOutsideTheBus) {
    psx_host_option_set("PSX_KERNEL_BLESS_PARANOID", "1");
    psx_kernel_bless_reset_for_boot();
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_kernel_bless_dispatchable(0x1000), 1);
    psx_host_option_set("PSX_KERNEL_BLESS_PARANOID", nullptr);
    uint64_t p[5];
    int reports = 0;
    for (int i = 0; i < 20; i++) {
        g_psx_ram[0x1080] ^= 0xFF;  // through the host pointer: no invalidation
        EXPECT_EQ(psx_kernel_bless_dispatchable(0x1000), 0) << i;
        g_psx_ram[0x1080] ^= 0xFF;  // back to the ROM bytes: the stale verdict stays
        EXPECT_EQ(psx_kernel_bless_dispatchable(0x1000), 0) << i;
        psx_kernel_bless_clear_verdicts();
        EXPECT_EQ(psx_kernel_bless_dispatchable(0x1000), 1) << i;
    }
    std::string err = testing::internal::GetCapturedStderr();
    for (size_t at = 0;
         (at = err.find("KBLESS PARANOID: key 00001000 body [00001000,00001100)", at)) != std::string::npos; at++)
        reports++;
    EXPECT_NE(err.find("kernel-bless paranoid mode ON"), std::string::npos);
    EXPECT_EQ(reports, 16);
    psx_kernel_bless_paranoid_stats(p);
    EXPECT_EQ(p[0], 1u);
    EXPECT_EQ(p[3], 20u);  // stale clean
    EXPECT_EQ(p[4], 20u);  // stale mismatch
}

TEST_F(KernelBlessTest, WindowBeyondTheRomIsFatal) {
    PsxKernelBlessSource src{bodies, 2, ranges, 1, 0x0, 0x2000, 0x7F000};
    psx_kernel_bless_set_source(&src);
    psx_kernel_bless_reset_for_boot();
    EXPECT_EXIT(psx_kernel_bless_dispatchable(0x1000), ::testing::ExitedWithCode(1),
                "FATAL: psx_bios_image kbless window \\[0x7F000,\\+0x2000\\) exceeds the 524288-byte ROM");
}

}  // namespace
