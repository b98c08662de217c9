/*
 * Drives the bus and its mod memory through guest addresses and checks what was stored, refused or
 * rolled back. The first tests allocate from two arenas, at 0x9F000000 and 0x80800000, then take
 * them through snapshots and a render pass. The later ones cover stores dropped by target or by
 * the storing PC, and the records the bus keeps of stores and guest text. Passes and PCs are
 * simulated by setting globals by hand, so a test that sets one must put it back before it ends.
 */
#include "bus_fixture.h"
#include "psx_host_options.h"

namespace {

TEST_F(BusTest, ArenaAllocation) {
    EXPECT_EQ(psx_mod_memory_alloc(1, 0), 0x9F000000u);
    // One byte is in use by now, so 16-byte alignment rounds 0x9F000001 up to 0x9F000010.
    EXPECT_EQ(psx_mod_memory_alloc(16, 16), 0x9F000010u);
    EXPECT_EQ(psx_mod_memory_alloc(0x100001, 1), 0u);
    EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(4, 3), 0u);
    EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(4, 8192), 0u);
    // Alignment 3 is no power of two and 8192 is above the accepted 4096. Neither refusal used up
    // space, so this call still gets the arena's first address.
    EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(4, 4096), 0x80800000u);
    EXPECT_EQ(psx_mod_gpu_dma_memory_alloc(0, 4), 0u);
}

TEST_F(BusTest, GpuDmaAddressResolution) {
    ASSERT_NE(psx_mod_gpu_dma_memory_alloc(16, 4), 0u);
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x0080000C), 0x0080000Cu);
    // The 16 allocated bytes end at 0x0080000F. The word at 0x0C is kept as an arena address,
    // while 0x10 is one past the end and wraps into RAM as 0x00000010.
    EXPECT_EQ(psx_mod_gpu_dma_resolve_address(0x00800010), 0x00000010u);
    EXPECT_EQ(psx_gpu_packet_key(0xA0012344), 0x00012344u);
    EXPECT_EQ(psx_gpu_packet_key(0x8080000C), 0x0080000Cu);
    EXPECT_EQ(psx_mod_gpu_dma_memory_contains(0x80800000, 16), 1);
    EXPECT_EQ(psx_mod_gpu_dma_memory_contains(0x80800000, 17), 0);
    // An empty range counts as not contained, even at a valid start.
    EXPECT_EQ(psx_mod_gpu_dma_memory_contains(0x80800000, 0), 0);
    uint32_t words[2] = {0x11, 0x22};
    EXPECT_EQ(psx_mod_write_gpu_draw_memory(0x80800008, words, 8), 1);
    EXPECT_EQ(psx_read_word(0x8080000C), 0x22u);
    // Eight bytes from offset 0x0C would end at 0x14, past the 16 allocated. The write above, from
    // 8 to 16, fits exactly.
    EXPECT_EQ(psx_mod_write_gpu_draw_memory(0x8080000C, words, 8), 0);
}

TEST_F(BusTest, SnapshotBlobRoundTripAndRefusals) {
    EXPECT_EQ(psx_mod_memory_snapshot_bytes(), 0u);
    EXPECT_EQ(psx_mod_memory_layout_cookie(), 0u);
    uint8_t dummy[32] = {};
    // With nothing allocated there is no valid blob, so a zeroed 16-byte header is refused too.
    EXPECT_EQ(psx_mod_memory_snapshot_validate(dummy, 16), 0);
    ASSERT_NE(psx_mod_memory_alloc(5, 1), 0u);
    ASSERT_NE(psx_mod_gpu_dma_memory_alloc(8, 4), 0u);
    psx_write_word(0x9F000000, 0xA1A2A3A4);
    psx_write_word(0x80800004, 0xB1B2B3B4);
    uint32_t n = psx_mod_memory_snapshot_bytes();
    // A 16-byte header is followed by the used bytes of both arenas, unpadded: 16 + 5 + 8 = 29.
    ASSERT_EQ(n, 16u + 5 + 8);
    std::vector<uint8_t> blob(n);
    psx_mod_memory_snapshot_write(blob.data());
    EXPECT_EQ(psx_mod_memory_snapshot_validate(blob.data(), n), 1);
    uint32_t cookie = psx_mod_memory_layout_cookie();
    EXPECT_NE(cookie, 0u);
    psx_write_word(0x9F000000, 0);
    EXPECT_EQ(psx_mod_memory_snapshot_read(blob.data(), n), 1);
    EXPECT_EQ(psx_read_word(0x9F000000), 0xA1A2A3A4u);
    // Lengths that differ by one byte are refused without touching the arenas.
    std::vector<uint8_t> bad = blob;
    // The blob's total size n stays right, so the refusal has to come from the length inside the
    // header.
    bad[8] = 6;
    // A marker that differs from the snapshot's word: if a refused read copied anything, the 7
    // would be gone.
    psx_write_word(0x9F000000, 7);
    EXPECT_EQ(psx_mod_memory_snapshot_read(bad.data(), n), 0);
    EXPECT_EQ(psx_mod_memory_snapshot_validate(blob.data(), n - 1), 0);
    EXPECT_EQ(psx_read_word(0x9F000000), 7u);
}

TEST_F(BusTest, RenderPassJournalRollsBackBytesAndUsedLength) {
    ASSERT_EQ(psx_mod_memory_alloc(4096, 4), 0x9F000000u);
    psx_write_word(0x9F000000, 0x1111);
    psx_write_word(0x9F000800, 0x2222);
    // Taken before the pass opens, as the reference that the rollback must reproduce.
    uint64_t h0 = render_pass_mod_arenas_hash();
    g_psx_render_pass_active = 1;
    psx_write_word(0x9F000000, 0xAAAA);
    psx_write_word(0x9F000800, 0xBBBB);
    EXPECT_EQ(psx_read_word(0x9F000800), 0xBBBBu);
    EXPECT_EQ(psx_mod_memory_alloc(64, 4), 0x9F001000u);  // allocation inside the pass
    EXPECT_EQ(psx_mod_memory_begin_session(1), 0);  // refused during a pass
    EXPECT_NE(render_pass_mod_arenas_hash(), h0);
    // The rollback runs while the pass flag is still set; the flag is cleared after it.
    render_pass_mod_arenas_rollback();
    g_psx_render_pass_active = 0;
    EXPECT_EQ(psx_read_word(0x9F000000), 0x1111u);
    EXPECT_EQ(psx_read_word(0x9F000800), 0x2222u);
    EXPECT_EQ(mod_memory_used, 4096u);  // the pass's allocation does not leak
    EXPECT_EQ(render_pass_mod_arenas_hash(), h0);
    // The same address as the allocation inside the pass got, because the used length went back to
    // 4096.
    EXPECT_EQ(psx_mod_memory_alloc(4, 4), 0x9F001000u);
}

TEST_F(BusTest, RenderPassStoresAreFilteredByTarget) {
    attach_device_doubles();
    g_psx_render_pass_active = 1;
    uint64_t before[6];
    // The drop counters run on from earlier stores, so the test compares differences.
    std::memcpy(before, g_render_pass_dropped_writes, sizeof before);
    psx_write_word(0x80000010, 0x55);  // RAM: stored
    psx_write_word(0x1F801C00, 1);  // SPU: reason 0
    psx_write_byte(0x1F801801, 1);  // CD-ROM: reason 1
    psx_write_word(0x1F801100, 1);  // timers: reason 2
    psx_write_word(0x1F801080, 1);  // other DMA: reason 3
    psx_write_word(0x1F801814, 0x08000000);  // GP1 other than 0x04/0x10: reason 4
    psx_write_word(0xFFFE0130, 1);  // reason 5
    psx_write_word(0x1F801814, 0x10000007);  // allowed GP1
    psx_write_word(0x1F801074, 0x4);  // I_MASK: allowed
    EXPECT_EQ(psx_read_byte(0x1F801800), 0u);  // device reads refused during the pass
    g_psx_render_pass_active = 0;
    for (int r = 0; r < 6; r++) EXPECT_EQ(g_render_pass_dropped_writes[r] - before[r], 1u) << r;
    EXPECT_EQ(psx_read_word(0x80000010), 0x55u);
    EXPECT_EQ(psx_irq_mask(), 0x4u);
    // The device log holds just the two permitted stores, in the order they were made; a dropped
    // store leaves no entry.
    EXPECT_EQ(device_log().joined(), "gp1 00000000=10000007;sio.imask 00000000=4");
}

// ---- guards --------------------------------------------------------------------

int s_game_started;
// The guards call this through their table, so a test can start or stop the title between two
// stores by changing the int.
int game_started() { return s_game_started; }

// Installs a title profile and the guard table before each test. The PC and spec lists are members
// because the profile holds pointers to them, which must stay valid after SetUp returns.
class GuardTest : public BusTest {
  protected:
    const uint32_t drop[1] = {0xBFC04EF0};
    const uint32_t checked[1] = {0x80056EB4};
    const uint32_t specs[2] = {0x4, 0x100};
    void SetUp() override {
        BusTest::SetUp();
        PsxBusTitleProfile p{};
        // Taken from the loaded BIOS, so the profile's checksum agrees with it whatever image that
        // is.
        p.retail_bios_crc32 = memory_get_bios_crc32();
        p.addr0_drop_pcs = drop;
        p.addr0_drop_pc_count = 1;
        p.addr0_rom_checked_pcs = checked;
        p.addr0_rom_checked_pc_count = 1;
        p.ram_code_base = 0x80000000;
        // The two bases map a RAM PC to its ROM offset: 0x80056EB4 - 0x80018000 = 0x3EEB4, the
        // offset the address-zero test copies from.
        p.rom_code_base = 0x80018000;
        p.card_guard_pc = 0x1CE4;
        p.card_guard_ram_word = 0x1CE4;
        p.card_guard_rom_word = 0x117E4;
        p.card_guard_value = 0x2000;
        p.card_guard_status = 0x4000;
        p.card_guard_class = 0xF0000011;
        p.card_guard_mode = 0x2000;
        p.card_guard_specs = specs;
        p.card_guard_spec_count = 2;
        p.watched_word = 0x79D44;
        memory_set_title_profile(&p);
        static const PsxBusGuardOps kGuards = {.game_started = game_started};
        ASSERT_TRUE(psx_bus_attach_guards(&kGuards));
        s_game_started = 0;
        g_debug_last_store_pc = 0;
    }
    void TearDown() override {
        g_debug_last_store_pc = 0;
        BusTest::TearDown();
    }
};

TEST_F(GuardTest, AddressZeroGuard) {
    // No CPU runs here, so the PC that the guard compares is set by hand.
    g_debug_last_store_pc = 0xBFC04EF0;
    psx_write_word(0x80000000, 0x1234);  // title not started: performed
    EXPECT_EQ(psx_read_word(0), 0x1234u);
    s_game_started = 1;
    psx_write_word(0x80000000, 0x5678);
    EXPECT_EQ(psx_read_word(0), 0x1234u);
    psx_write_half(0x80000000, 0x5678);  // half stores are not guarded
    EXPECT_EQ(psx_read_word(0), 0x5678u);
    // ROM-checked PC: dropped only while the RAM code still matches the ROM.
    g_debug_last_store_pc = 0x80056EB4;
    std::memcpy(g_psx_ram + 0x56EB4, memory_get_bios_ptr() + 0x3EEB4, 4);
    psx_write_word(0, 0x9999);
    EXPECT_EQ(psx_read_word(0), 0x5678u);
    // One flipped bit makes the RAM code differ from the ROM, so the same store from the same PC
    // now goes through.
    g_psx_ram[0x56EB4] ^= 1;
    psx_write_word(0, 0x9999);
    EXPECT_EQ(psx_read_word(0), 0x9999u);
}

TEST_F(GuardTest, CardEventGuardAndWatchedWord) {
    s_game_started = 1;
    g_debug_last_store_pc = 0x1CE4;
    std::memcpy(g_psx_ram + 0x1CE4, memory_get_bios_ptr() + 0x117E4, 4);
    uint32_t a = 0x8000;
    // Writes RAM directly, so that building the block does not itself pass through the guard.
    auto put = [](uint32_t off, uint32_t v) { std::memcpy(g_psx_ram + off, &v, 4); };
    put(a - 4, 0xF0000011);
    put(a, 0x4000);
    put(a + 4, 0x100);
    put(a + 8, 0x2000);
    psx_host_option_set("PSX_KORV_CARD_EVCB_PROTECT", "1");
    // Dropped because everything matches: PC, code word, stored value 0x2000, and around the
    // target the class at a - 4, status 0x4000 at a, a listed spec at a + 4 and the mode at a + 8.
    psx_write_word(0x80000000 + a, 0x2000);
    EXPECT_EQ(psx_read_word(0x80000000 + a), 0x4000u);
    psx_write_word(0x80000000 + a, 0x1000);  // another value is performed
    EXPECT_EQ(psx_read_word(0x80000000 + a), 0x1000u);

    // Read before the store, since the old sequence number modulo 32 is the slot the new record
    // takes.
    uint64_t seq = g_d44_seq;
    psx_write_word(0x80079D44, 0xABCD);
    EXPECT_EQ(g_d44_seq, seq + 1);
    EXPECT_EQ(g_d44_ring[seq % 32].value, 0xABCDu);
    EXPECT_EQ(g_d44_ring[seq % 32].pc, 0x1CE4u);
    psx_host_option_set("PSX_KORV_CARD_EVCB_PROTECT", nullptr);
}

TEST_F(BusTest, LastStoreTracker) {
    g_psx_track_last_store = 1;
    psx_write_word(0x80000100, 42);
    EXPECT_EQ(g_guest_last_store_addr, 0x80000100u);
    EXPECT_EQ(g_guest_last_store_val, 42u);
    psx_write_byte(0x80000100, 1);
    // A byte store marks the address as invalid but leaves the old value, so a reader must check
    // the address first.
    EXPECT_EQ(g_guest_last_store_addr, 0xFFFFFFFFu);
    EXPECT_EQ(g_guest_last_store_val, 42u);
    g_psx_track_last_store = 0;
}

TEST_F(BusTest, GuestTtyRingAndLines) {
    psx_guest_tty_reset();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 300; i++) psx_guest_tty_putchar('a' + i % 26);
    std::string out = testing::internal::GetCapturedStderr();
    // Without a newline the line is put out at 256 characters; the other 44 of the 300 are not in
    // this output.
    EXPECT_EQ(out.size(), std::string("tty: \n").size() + 256);
    for (int i = 300; i < 70000; i++) psx_guest_tty_putchar(i & 0xFF ? (i & 0xFF) : 1);
    std::vector<uint8_t> buf(0x20000);
    uint64_t total = 0;
    testing::internal::CaptureStderr();
    uint64_t n = psx_guest_tty_snapshot(buf.data(), buf.size(), &total);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(total, 70000u);
    EXPECT_EQ(n, 65536u);
    // The ring keeps the newest 65536 of 70000 characters, so the oldest one left is number 70000
    // - 65536 = 4464, written by the second loop as its low byte.
    EXPECT_EQ(buf[0], (uint8_t)(4464 & 0xFF));
    psx_guest_tty_reset();
}

TEST_F(BusTest, DirectMemoryViewPointsAtTheLiveState) {
    const PsxDirectMemoryView* v = psx_direct_memory_host_view();
    EXPECT_EQ(v->size, 216u);
    EXPECT_EQ(v->version, 1u);
    // The view holds the addresses of the RAM pointer and mask, hence the extra dereference.
    EXPECT_EQ(*v->ram, g_psx_ram);
    EXPECT_EQ(*v->ram_mask, g_psx_ram_mask);
    EXPECT_EQ(v->dma_exec_depth, &g_dma_exec_depth);
    EXPECT_EQ(v->width_stats, &g_psx_memory_width_stats[0][0][0]);
}

}  // namespace
