// What the CD-ROM brings into RAM: the block table, the region CRC, the page
// bits of a range, and the snapshot that keeps the evidence a transfer would
// overwrite, through the writer thread or, at the cap, on the caller.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "psx_code_tracking.h"
#include "psx_host_hash.h"
#include "psx_memory.h"
#include "psx_overlay_capture.h"

namespace fs = std::filesystem;

namespace {

// Drives the capture module as a CD-ROM transfer would and checks what it keeps. Tests mark words
// as executed, announce a transfer over them, wait for the pending snapshots, then read the
// statistics, the addendum and the history folder. The block table and the execution bitmaps are
// global, so the fixture resets both around each test and gives each one a fresh folder. A first
// block has to be delivered before the snapshot tests, because that is what makes capture active.
int started_yes() { return 1; }
int started_no() { return 0; }

// A file that does not exist reads as an empty string, so an addendum never written simply yields
// no reasons.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Preserve : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        char tmpl[] = "/tmp/kv_preserve_XXXXXX";
        dir = mkdtemp(tmpl);
        overlay_capture_reset_for_tests();
        dirty_ram_reset_for_boot();
        ASSERT_EQ(overlay_capture_set_path((dir / "overlay_captures.json").string()), 1);
        overlay_capture_configure_history(true, "SLUS-00001");
        overlay_capture_set_started_source(started_yes);
        overlay_capture_set_enabled(true);
    }
    void TearDown() override {
        overlay_capture_reset_for_tests();
        dirty_ram_reset_for_boot();
        // With an error code, a failed removal does not throw out of the teardown.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    // The words [off, off + bytes) ran.
    static void ran(uint32_t off, uint32_t bytes) {
        for (uint32_t a = off; a < off + bytes; a += 4) {
            // One bit stands for one 4-byte word, 128 bytes for a 4 KiB page. Offset 0x100804 is
            // page 0x100, byte 64, bit 1.
            g_dirty_ram_exec_pc_bitmap[a >> 12][(a >> 5) & 127u] |= uint8_t(1u << ((a >> 2) & 7u));
            // The bitmap is written directly, so the page has to be marked separately.
            dirty_ram_exec_page_mark(a >> 12);
        }
    }
    std::vector<std::string> addendum_reasons() const {
        std::vector<std::string> out;
        std::istringstream in(read(dir / "overlay_captures.addendum.jsonl"));
        for (std::string line; std::getline(in, line);) {
            // The searched text is 10 characters long, so the value starts at +10 and runs to the
            // next quote. Lines without a reason are skipped.
            const size_t at = line.find("\"reason\":\"");
            if (at != std::string::npos) out.push_back(line.substr(at + 10, line.find('"', at + 10) - at - 10));
        }
        return out;
    }
};

TEST_F(Preserve, TheBlockTableKeepsOneCopyAnAddressFromTheGamesStart) {
    const std::vector<uint8_t> a(2048, 0x11), b(2048, 0x22);
    // Before the game has started a block is neither stored nor makes capture active.
    overlay_capture_set_started_source(started_no);
    overlay_capture_on_dma(0x100000, 2048, a.data());
    EXPECT_EQ(overlay_capture_count(), 0u);
    EXPECT_FALSE(overlay_capture_active());
    overlay_capture_set_started_source(started_yes);
    overlay_capture_on_dma(0x100000, 2048, a.data());
    overlay_capture_on_dma(0x100000, 2048, a.data());
    EXPECT_EQ(overlay_capture_count(), 1u);
    EXPECT_TRUE(overlay_capture_active());
    const uint32_t with_a = overlay_capture_get_region_crc(0x100000, 4096);
    overlay_capture_on_dma(0x100000, 2048, b.data());
    EXPECT_EQ(overlay_capture_count(), 1u);
    // Only the first 2048 bytes of the range have a block, the newer one; the rest must count as
    // zeros in the CRC.
    std::vector<uint8_t> want(4096, 0);
    std::fill(want.begin(), want.begin() + 2048, 0x22);
    EXPECT_EQ(overlay_capture_get_region_crc(0x100000, 4096), crc32_compute(want.data(), want.size()));
    EXPECT_NE(overlay_capture_get_region_crc(0x100000, 4096), with_a);
    // A range without blocks is that many zeros; a block is cut at the end.
    const std::vector<uint8_t> zeros(300, 0);
    EXPECT_EQ(overlay_capture_get_region_crc(0x400000, 300), crc32_compute(zeros.data(), 300));
    EXPECT_EQ(overlay_capture_get_region_crc(0x100000, 0), 0u) << "an empty range is the CRC of no bytes";
    EXPECT_EQ(crc32_compute(zeros.data(), 0), 0u);
    std::vector<uint8_t> cut(1000, 0x22);
    EXPECT_EQ(overlay_capture_get_region_crc(0x100000, 1000), crc32_compute(cut.data(), 1000));
    // Adds 4199 new addresses to the one already held. That would make 4200, but the table stops
    // at 4096.
    for (uint32_t i = 1; i < 4200; ++i) overlay_capture_on_dma(0x100000 + i * 4, 4, a.data());
    EXPECT_EQ(overlay_capture_count(), 4096u);
}

TEST_F(Preserve, PageBitsOfARangeWidenWithinRam) {
    // These mark pages 3, 5 and 511, the last one being the final page of 2 MiB.
    ran(0x3000, 4);
    ran(0x5FFC, 4);
    ran(0x1FF000, 4);
    uint32_t out[16];
    // Sixteen words of 32 bits cover 512 pages, so page 3 is bit 3 of word 0 and page 511 is bit
    // 31 of word 15. Widening adds the page on each side: 0x4000 to 0x5000 is page 4, which never
    // ran, but its neighbours 3 and 5 did. An empty range stays empty even when widened.
    struct Case {
        uint32_t start, end;
        bool widen;
        uint32_t word0, word15;
    } cases[] = {
        // the fourth row's end is clamped to RAM
        {0x4000, 0x5000, false, 0, 0},       {0x4000, 0x5000, true, 1u << 3 | 1u << 5, 0},
        {0x3000, 0x3001, false, 1u << 3, 0}, {0x1FF000, 0x300000, true, 0, 1u << 31},
        {0x5000, 0x5000, true, 0, 0},
    };
    for (const Case& c : cases) {
        // Filled with a pattern first, so an expected 0 proves the word was written.
        out[0] = out[15] = 0xDEADBEEF;
        overlay_capture_executed_pages(out, 16, &g_dirty_ram_exec_pc_bitmap[0][0], c.start, c.end, c.widen);
        EXPECT_EQ(out[0], c.word0) << std::hex << c.start;
        EXPECT_EQ(out[15], c.word15) << std::hex << c.start;
    }
}

TEST_F(Preserve, ATransferOverCodeThatRanPreservesItAndDropsItsEvidence) {
    const std::vector<uint8_t> block(2048, 0x33);
    overlay_capture_on_dma(0x180000, 2048, block.data());  // active now
    // Nothing ran there: no snapshot, nothing dropped elsewhere.
    ran(0x100000, 64);
    // Address 0x80180000 is RAM offset 0x180000, well away from the code at 0x100000.
    overlay_capture_before_dma(0x80180000, 2048);
    overlay_capture_wait_pending();
    EXPECT_TRUE(addendum_reasons().empty());
    EXPECT_TRUE(dirty_ram_word_executed(0x100000));
    // Over the code: preserved by the writer, then forgotten here.
    overlay_capture_before_dma(0x80100800, 2048);
    overlay_capture_wait_pending();
    EXPECT_EQ(addendum_reasons(), std::vector<std::string>{"preserve-outgoing"});
    // The transfer covers 0x100800 to 0x100FFF while the words that ran end at 0x10003F. Evidence
    // is therefore saved and dropped by the page, not by the exact bytes overwritten.
    EXPECT_FALSE(dirty_ram_word_executed(0x100000));
    const OverlayPreserveStats s = overlay_capture_preserve_stats();
    EXPECT_EQ(s.enqueued, 1u);
    EXPECT_EQ(s.held, 0u);
    EXPECT_EQ(s.lost + s.abandoned + s.sync_at_cap, 0u);
    // The history document holds the code's page with the words that ran.
    bool found = false;
    for (const auto& e : fs::directory_iterator(dir / "overlay_captures.json.d")) {
        const std::string doc = read(e.path());
        found = found || doc.find("\"0x80100000\"") != std::string::npos;
    }
    EXPECT_TRUE(found);
    // A final capture writes the rest.
    EXPECT_NE(overlay_capture_write_json(), 0u);
}

TEST_F(Preserve, SixtyFourHeldSnapshotsMakeTheNextOneSynchronous) {
    const std::vector<uint8_t> block(4, 0);
    overlay_capture_on_dma(0x180000, 4, block.data());
    // With the writer paused nothing drains, so the number of held snapshots grows with each
    // transfer.
    overlay_capture_preserve_pause_for_tests(true);
    // Each round uses a page of its own, so each transfer finds fresh evidence to save.
    for (uint32_t i = 0; i < 65; ++i) {
        ran(0x100000 + i * 0x1000, 4);
        overlay_capture_before_dma(0x100000 + i * 0x1000, 4);
    }
    OverlayPreserveStats s = overlay_capture_preserve_stats();
    EXPECT_EQ(s.held, 64u);
    EXPECT_EQ(s.sync_at_cap, 1u);
    // Read before any wait: the 65th snapshot was written by the caller itself, while the other 64
    // have not reached the addendum.
    EXPECT_EQ(addendum_reasons(), std::vector<std::string>{"preserve-sync-fallback"});
    // The wait drains the queue although the pause was never lifted.
    overlay_capture_wait_pending();
    s = overlay_capture_preserve_stats();
    EXPECT_EQ(s.held, 0u);
    EXPECT_EQ(s.peak, 64u);
    // The snapshot written by the caller is not among the enqueued ones; it counts only in
    // sync_at_cap.
    EXPECT_EQ(s.enqueued, 64u);
}

TEST_F(Preserve, ASnapshotThatCannotBeWrittenIsGivenUpAtShutdownAfterFourRetries) {
    const std::vector<uint8_t> block(4, 0);
    overlay_capture_on_dma(0x180000, 4, block.data());
    // The pause holds the snapshot back until the obstacle below is in place; otherwise the writer
    // could commit it first.
    overlay_capture_preserve_pause_for_tests(true);
    ran(0x100000, 4);
    overlay_capture_before_dma(0x100000, 4);
    // The history folder's name taken by a file: no commit can succeed.
    std::ofstream(dir / "overlay_captures.json.d") << "x";
    // The wait has to return even though the write keeps failing, with the snapshot counted as
    // abandoned and no longer held.
    overlay_capture_wait_pending();
    const OverlayPreserveStats s = overlay_capture_preserve_stats();
    EXPECT_EQ(s.abandoned, 1u);
    EXPECT_EQ(s.held, 0u);
}

}  // namespace
