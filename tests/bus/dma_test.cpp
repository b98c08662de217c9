/*
 * Drives the DMA channels through their registers and checks what reaches RAM, the devices and the
 * interrupt flags. The functions below act as the device ends and share s_ends, which holds both
 * the words they received and the words they will supply; SetUp resets it and attaches them. A
 * test usually calls start, lets time pass with dma_advance or psx_advance_cycles, then compares
 * s_ends, RAM and the channel registers. Later groups cover GPU linked lists, walked at once or
 * step by step, and the snapshot of the DMA state.
 */
#include <deque>
#include <utility>

#include <cstring>

#include "bus_fixture.h"
#include "device_tables.h"
#include "psx_host_options.h"

namespace {

// Channel ends standing in for the GPU, MDEC, CD-ROM and SPU.
struct Ends {
    std::vector<std::pair<uint32_t, uint32_t>> gp0;  // (source, word)
    uint32_t pending_source = 0;
    std::vector<uint32_t> nodes;  // submitted node addresses
    std::deque<uint32_t> mdec_out;
    std::vector<uint32_t> mdec_in;
    bool mdec_in_ready = true;
    std::deque<uint32_t> cd_fifo;
    std::vector<uint32_t> spu_in;
    uint32_t spu_next = 0x5000;
    uint32_t gpuread_next = 0x7000;
};
Ends s_ends;

void dma_gp0src(uint32_t a) { s_ends.pending_source = a; }
// Pairs the word with the source address set last, so the source must be announced before the word
// is written.
void dma_gp0(uint32_t w) { s_ends.gp0.push_back({s_ends.pending_source, w}); }
// Records a whole node in the same (source, word) form as dma_gp0. A node at 0x20000 with two
// words gives sources 0x20004 and 0x20008, so lists from both delivery paths can be compared
// directly.
void submit(uint32_t node, uint32_t count, const uint32_t* words) {
    s_ends.nodes.push_back(node);
    for (uint32_t i = 0; i < count; i++)
        s_ends.gp0.push_back({psx_mod_gpu_dma_resolve_address(node + 4 * i + 4), words[i]});
}
bool mdec_wr_ready() { return s_ends.mdec_in_ready; }
bool mdec_rd_ready() { return !s_ends.mdec_out.empty(); }
void mdec_word(uint32_t w) { s_ends.mdec_in.push_back(w); }
uint32_t mdec_words(const uint32_t* w, uint32_t n) {
    s_ends.mdec_in.insert(s_ends.mdec_in.end(), w, w + n);
    // Returning n tells the caller that the whole run was taken.
    return n;
}
// front() on an empty deque is undefined, so the DMA side must have seen mdec_rd_ready return true
// before each read. The same holds for cd_read and cd_ready.
uint32_t mdec_read() {
    uint32_t v = s_ends.mdec_out.front();
    s_ends.mdec_out.pop_front();
    return v;
}
bool cd_ready() { return !s_ends.cd_fifo.empty(); }
uint32_t cd_read() {
    uint32_t v = s_ends.cd_fifo.front();
    s_ends.cd_fifo.pop_front();
    return v;
}
// 512 words are one 2048-byte sector.
uint32_t cd_words() { return 512; }
void spu_write(uint32_t w) { s_ends.spu_in.push_back(w); }
// Consecutive values make the order of the words visible in RAM, as they do for dma_gpuread.
uint32_t spu_read() { return s_ends.spu_next++; }
uint32_t dma_gpuread() { return s_ends.gpuread_next++; }

class DmaTest : public BusTest {
  protected:
    // s_ends is cleared before any transfer can start, and the fail-fast option is unset so that a
    // setting left by another test cannot end the process.
    void SetUp() override {
        BusTest::SetUp();
        s_ends = Ends{};
        attach();
        psx_host_option_set("PSX_DMA_FAIL_FAST", nullptr);
        psx_write_word(0x1F8010F0, 0x0FFFFFFF);  // every channel enabled
    }
    static void attach() {
        PsxGpuDevice gpu{};
        gpu.set_gp0_source = dma_gp0src;
        gpu.write_gp0 = dma_gp0;
        gpu.submit_gp0_node = submit;
        gpu.read_gpuread = dma_gpuread;
        gpu = complete_device(gpu);
        psx_io_attach_gpu(&gpu);
        PsxMdecDevice m{};
        m.dma_write_ready = mdec_wr_ready;
        m.dma_read_ready = mdec_rd_ready;
        m.dma_write_word = mdec_word;
        m.dma_write_words = mdec_words;
        m.dma_read_word = mdec_read;
        m = complete_device(m);
        psx_io_attach_mdec(&m);
        PsxCdromDevice cd{};
        cd.dma_ready = cd_ready;
        cd.dma_read = cd_read;
        cd.dma_sector_word_count = cd_words;
        cd = complete_device(cd);
        psx_io_attach_cdrom(&cd);
        PsxSpuDevice spu{};
        spu.dma_write = spu_write;
        spu.dma_read = spu_read;
        spu = complete_device(spu);
        psx_io_attach_spu(&spu);
    }
    static void reg(uint32_t addr, uint32_t v) { psx_write_word(addr, v); }
    // Channels lie 0x10 apart: channel 2 with offset 8 gives 0x1F8010A8.
    static uint32_t ch_reg(uint32_t ch, uint32_t off) { return 0x1F801080u + 0x10 * ch + off; }
    // CHCR is written last because that write starts the transfer, which takes its address and
    // length from the other two registers.
    static void start(uint32_t ch, uint32_t madr, uint32_t bcr, uint32_t chcr) {
        reg(ch_reg(ch, 0), madr);
        reg(ch_reg(ch, 4), bcr);
        reg(ch_reg(ch, 8), chcr);
    }
    static uint32_t word(uint32_t a) { return psx_read_word(a); }
};

// Three entries are written downwards from 0x1000, each linking to the word below it, and the
// third holds the end mark instead. The zero at 0xFF4 shows that the end mark is included in the
// count. Bit 22 of DICR enables channel 6 and bit 30 is its flag.
TEST_F(DmaTest, OrderingTableClear) {
    reg(0x1F8010F4, (1u << 23) | (1u << 22));
    start(6, 0x1000, 3, 0x11000002);
    EXPECT_EQ(word(0x1000), 0xFFCu);
    EXPECT_EQ(word(0xFFC), 0xFF8u);
    EXPECT_EQ(word(0xFF8), 0xFFFFFFu);
    EXPECT_EQ(word(0xFF4), 0u);
    EXPECT_EQ(psx_read_word(ch_reg(6, 8)) & (1u << 24), 0u);
    EXPECT_NE(dma_get_dicr() & (1u << 30), 0u);
    EXPECT_NE(psx_irq_stat() & (1u << PSX_IRQ_DMA), 0u);
    EXPECT_EQ(word(ch_reg(6, 0)), 0x1000u);  // MADR unchanged
}

TEST_F(DmaTest, DicrFlagsRaiseLineThreeOnce) {
    reg(0x1F8010F4, (1u << 23) | (1u << 18));
    start(2, 0x100, 0x00010001, 0x01000201);  // block mode, one word to the GPU
    dma_advance(1);
    EXPECT_NE(dma_get_dicr() & (1u << 26), 0u);
    EXPECT_EQ(psx_irq_stat(), 1u << PSX_IRQ_DMA);
    // Only the interrupt controller's bit is cleared here. The flag in DICR stays set, so the
    // second completion makes no new edge.
    psx_irq_set_stat(0);
    start(2, 0x100, 0x00010001, 0x01000201);
    dma_advance(1);
    EXPECT_EQ(psx_irq_stat(), 0u);  // the flag was still set
    // Writing 1 to a flag clears it, while the enable bits have to be written again to be kept.
    // With no flag left, the summary in bit 31 falls as well.
    reg(0x1F8010F4, (1u << 23) | (1u << 18) | (1u << 26));  // acknowledge
    EXPECT_EQ(dma_get_dicr() & 0x7F000000u, 0u);
    EXPECT_EQ(dma_get_dicr() >> 31, 0u);
    // The enables are dropped by this write and no flag is set, so the interrupt and bit 31 come
    // from the force bit alone.
    reg(0x1F8010F4, 1u << 15);  // force
    EXPECT_EQ(psx_irq_stat(), 1u << PSX_IRQ_DMA);
    EXPECT_EQ(dma_get_dicr() >> 31, 1u);
}

TEST_F(DmaTest, WordCountsAndTheLengthClamp) {
    reg(0x1F8010F0, 0x0FFFFFFF);
    // Manual mode with BS = 0 moves 0x10000 words; PIO towards RAM writes zeros.
    psx_write_word(0x4FFFC, 7);
    // 0x10000 words are 0x40000 bytes, so MADR ends at 0x50000 and the last word written is
    // 0x4FFFC, where the 7 was.
    start(5, 0x10000, 0, 0x01000000);
    EXPECT_EQ(word(ch_reg(5, 0)), 0x50000u);
    EXPECT_EQ(word(0x4FFFC), 0u);
    // Block mode BA = 0 moves BS words.
    s_ends.spu_in.clear();
    // The low half of BCR is the block size, 16 here, and a block count of zero acts as one block.
    start(4, 0x2000, 0x0000'0010, 0x01000201);
    EXPECT_EQ(s_ends.spu_in.size(), 16u);
    // 0x80100 words: clamped to 0x80000 and logged once.
    s_ends.spu_in.clear();
    testing::internal::CaptureStderr();
    // 0x801 blocks of 0x100 words make 0x80100, just 0x100 words above the limit.
    start(4, 0x2000, 0x0801'0100, 0x01000201);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s_ends.spu_in.size(), 0x80000u);
    EXPECT_NE(log.find("DMA ch4 insane transfer length 0x80100 words"), std::string::npos);
    psx_host_option_set("PSX_DMA_FAIL_FAST", "1");
    // EXPECT_EXIT runs the block in a child process, so neither dma_init nor the exit touches the
    // state of this one. The option was set in the parent and has to be unset there afterwards.
    EXPECT_EXIT(
        {
            dma_init();
            reg(0x1F8010F0, 0x0FFFFFFF);
            start(4, 0x2000, 0x0801'0100, 0x01000201);
        },
        ::testing::ExitedWithCode(1), "insane transfer length");
    psx_host_option_set("PSX_DMA_FAIL_FAST", nullptr);
}

TEST_F(DmaTest, GpuBlockTransfersCountWordsAsOtherChannels) {
    // (BCR, CHCR, words moved): reads from VRAM in manual mode and block
    // mode with BA = 0 move words as writes do.
    const struct {
        // In block mode the two halves of BCR are multiplied, so 0x00020002 moves 2 * 2 = 4 words.
        // In manual mode 0x00000003 moves 3.
        uint32_t bcr, chcr, words;
    } cases[] = {
        {0x0000'0003, 0x01000000, 3}, {0x0000'0003, 0x01000001, 3}, {0x0000'0004, 0x01000200, 4},
        {0x0000'0004, 0x01000201, 4}, {0x0002'0002, 0x01000200, 4}, {0x0002'0002, 0x01000201, 4},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "BCR=0x" << k.bcr << " CHCR=0x" << k.chcr);
        s_ends.gp0.clear();
        s_ends.gpuread_next = 0x7000;
        // The fill serves both directions: it is the data sent to the GPU, and the background that
        // shows how far a read from VRAM has written.
        for (uint32_t i = 0; i < 8; i++) psx_write_word(0x6000 + 4 * i, 0xE1000000u + i);
        start(2, 0x6000, k.bcr, k.chcr);
        EXPECT_EQ(word(ch_reg(2, 0)), 0x6000u + 4 * k.words);
        // Bit 0 of CHCR is the direction, and set means from RAM to the device.
        if (k.chcr & 1) {
            EXPECT_EQ(s_ends.gp0.size(), k.words);
        } else {
            EXPECT_EQ(s_ends.gpuread_next - 0x7000, k.words);
            EXPECT_EQ(word(0x6000 + 4 * (k.words - 1)), 0x7000u + k.words - 1);
            // The word just past the transfer must still hold its fill value, which catches a
            // count that is one too high.
            EXPECT_EQ(word(0x6000 + 4 * k.words), 0xE1000000u + k.words);
        }
        // The words have already moved at the start write. The busy bit is checked after time has
        // passed, since completion may come later.
        psx_advance_cycles(0x100);
        EXPECT_EQ(word(ch_reg(2, 8)) & (1u << 24), 0u);
    }
}

TEST_F(DmaTest, SpuDataMovesAtOnceAndCompletesLater) {
    reg(0x1F8010F4, (1u << 23) | (1u << 20));
    for (uint32_t i = 0; i < 16; i++) psx_write_word(0x3000 + 4 * i, 0x100 + i);
    start(4, 0x3000, 0x00010010, 0x01000201);
    ASSERT_EQ(s_ends.spu_in.size(), 16u);
    EXPECT_EQ(s_ends.spu_in[15], 0x10Fu);
    // The 16 words take 48 cycles each, 16 * 48 = 768. The two advances below test both sides of
    // that cycle.
    EXPECT_EQ(dma_cycles_to_irq(1u << PSX_IRQ_DMA), 768u);
    psx_advance_cycles(767);
    EXPECT_EQ(psx_irq_stat() & (1u << PSX_IRQ_DMA), 0u);
    psx_advance_cycles(1);
    EXPECT_NE(psx_irq_stat() & (1u << PSX_IRQ_DMA), 0u);
    // Towards RAM.
    start(4, 0x4000, 0x00010002, 0x01000200);
    // spu_next begins at 0x5000 and the transfer towards the SPU did not read from it, so the
    // first word here is 0x5000.
    EXPECT_EQ(word(0x4000), 0x5000u);
    EXPECT_EQ(word(0x4004), 0x5001u);
}

// Ten words cost 14 cycles each. Nothing may move after 139 cycles, and all ten move on the 140th,
// which also shows that the budget adds up across calls.
TEST_F(DmaTest, MdecOutWaitsForItsBudget) {
    for (uint32_t i = 0; i < 10; i++) s_ends.mdec_out.push_back(0xA0 + i);
    start(1, 0x6000, 0x0001000A, 0x01000200);
    dma_advance(100);
    EXPECT_EQ(s_ends.mdec_out.size(), 10u);
    dma_advance(39);
    EXPECT_EQ(s_ends.mdec_out.size(), 10u);
    dma_advance(1);
    EXPECT_TRUE(s_ends.mdec_out.empty());
    EXPECT_EQ(word(0x6024), 0xA9u);
    EXPECT_EQ(word(ch_reg(1, 8)) & (1u << 24), 0u);
}

// A start that asks for no words (a sync mode without a word count) ends at
// once instead of leaving the channel busy with a completion always "due".
TEST_F(DmaTest, EmptyMdecTransfersCompleteAtOnce) {
    reg(0x1F8010F4, (1u << 23) | (1u << 16) | (1u << 17));
    for (uint32_t ch : {0u, 1u}) {
        psx_irq_set_stat(0);
        // BCR would ask for 16 words in block mode, but sync mode 2 gives these channels no word
        // count, so the length is zero.
        start(ch, 0x6000, 0x00010010, ch == 0 ? 0x01000401 : 0x01000400);  // linked-list mode
        dma_advance(100);
        EXPECT_EQ(word(ch_reg(ch, 8)) & (1u << 24), 0u) << ch;
        EXPECT_NE(dma_get_dicr() & (1u << (24 + ch)), 0u) << ch;
        // All ones means that no event is pending. A smaller value would keep the scheduler
        // waiting for a transfer that has nothing to do.
        EXPECT_EQ(dma_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu) << ch;
    }
    EXPECT_TRUE(s_ends.mdec_in.empty());
}

TEST_F(DmaTest, MdecInCopiesRunsFromRam) {
    for (uint32_t i = 0; i < 40; i++) psx_write_word(0x7000 + 4 * i, i);
    start(0, 0x7000, 0x00010028, 0x01000201);
    dma_advance(40);
    ASSERT_EQ(s_ends.mdec_in.size(), 40u);
    EXPECT_EQ(s_ends.mdec_in[39], 39u);
    EXPECT_EQ(word(ch_reg(0, 0)), 0x70A0u);
}

TEST_F(DmaTest, CdromMovesOneWordPerCycleWhileTheFifoHasData) {
    for (uint32_t i = 0; i < 512; i++) s_ends.cd_fifo.push_back(0xC000 + i);
    // BCR is zero, and a whole sector lies in the FIFO, so the 200 cycles below end in the middle
    // of the transfer.
    start(3, 0x8000, 0, 0x11000000);
    EXPECT_TRUE(dma_cdrom_transfer_active());
    dma_advance(200);
    EXPECT_EQ(word(0x8000 + 199 * 4), 0xC000u + 199);
    EXPECT_EQ(word(0x8000 + 200 * 4), 0u);
    EXPECT_EQ(word(ch_reg(3, 0)), 0x8000u + 800);
    // Words that DMA writes to RAM must mark their page as changed code, just as stores by the CPU
    // do.
    EXPECT_EQ(dirty_ram_is_dirty(0x80008000), 1);
    // Clearing bit 24 stops it without an IRQ.
    reg(0x1F8010F4, (1u << 23) | (1u << 19));
    // The FIFO still holds 312 words, so RAM staying unchanged shows that the channel has stopped
    // and is not just waiting for data. The interrupt is enabled first, so its absence means
    // something.
    reg(ch_reg(3, 8), 0x10000000);
    EXPECT_FALSE(dma_cdrom_transfer_active());
    dma_advance(1000);
    EXPECT_EQ(word(0x8000 + 200 * 4), 0u);
    EXPECT_EQ(psx_irq_stat(), 0u);
    uint64_t n;
    const PsxCdDmaHistoryEntry* h = dma_debug_get_cdrom_history(&n);
    ASSERT_EQ(n, 1u);
    // A stopped transfer still gets a history entry, with the words it moved and completed left at
    // 0.
    EXPECT_EQ(h[0].words_moved, 200u);
    EXPECT_EQ(h[0].completed, 0u);
}

TEST_F(DmaTest, HostCdromWriteIsLoggedOutsideTheStackWindow) {
    uint32_t data[4] = {1, 2, 3, 4};
    uint32_t total = cd_dma_log_get_total();
    // The address is not word aligned, so the write is refused. It leaves no log entry either: the
    // total below grows by one for the two calls.
    EXPECT_FALSE(dma_host_cdrom_write(0x9002, data, 16, 7));
    EXPECT_TRUE(dma_host_cdrom_write(0x9000, data, 16, 7));
    EXPECT_EQ(word(0x900C), 4u);
    ASSERT_EQ(cd_dma_log_get_total(), total + 1);
    int32_t tag;
    uint32_t a, len;
    cd_dma_log_get_entry(total, &tag, &a, &len);
    EXPECT_EQ(tag, 7);
    EXPECT_EQ(a, 0x9000u);
    EXPECT_EQ(len, 16u);
    // An index past the last entry is answered with tag -1.
    cd_dma_log_get_entry(total + 1, &tag, &a, &len);
    EXPECT_EQ(tag, -1);
}

// ---- GPU linked list ----------------------------------------------------------

// OTC clears a 4-entry table at 0x10000..0x1000C (entry 3 is the head), then
// three packets are linked into entries 3, 1 and 1 again.
uint32_t build_ordering_table() {
    // Channel 6 builds the empty chain 0x1000C, 0x10008, 0x10004, 0x10000, end. SetUp must have
    // enabled the channel, and the packets can be linked in only after this clear, which would
    // overwrite their links.
    psx_write_word(0x1F8010E0, 0x1000C);
    psx_write_word(0x1F8010E4, 4);
    psx_write_word(0x1F8010E8, 0x11000002);
    auto put = [](uint32_t a, uint32_t v) { psx_write_word(a, v); };
    // Packet A (2 words) at 0x20000 into entry 3.
    put(0x20000, (2u << 24) | psx_read_word(0x1000C));
    put(0x20004, 0xA1);
    put(0x20008, 0xA2);
    // The entry may be overwritten only now, since the packet's header has just taken over its old
    // link. The top byte of the new value is zero, so the entry itself carries no words.
    put(0x1000C, 0x20000);
    // Packet B (1 word) at 0x20100 into entry 1.
    put(0x20100, (1u << 24) | psx_read_word(0x10004));
    put(0x20104, 0xB1);
    put(0x10004, 0x20100);
    // Packet C (3 words) at 0x20200 into entry 1, in front of B.
    put(0x20200, (3u << 24) | psx_read_word(0x10004));
    put(0x20204, 0xC1);
    put(0x20208, 0xC2);
    put(0x2020C, 0xC3);
    // The header of C already points to B, so the walk from entry 1 reaches C first, then B, then
    // entry 0.
    put(0x10004, 0x20200);
    return 0x1000C;
}

// Follows from the links: entry 3 leads to A, entry 2 is empty, entry 1 leads to C and then B,
// entry 0 ends the chain.
const std::vector<std::pair<uint32_t, uint32_t>> k_expected = {{0x20004, 0xA1}, {0x20008, 0xA2}, {0x20204, 0xC1},
                                                               {0x20208, 0xC2}, {0x2020C, 0xC3}, {0x20104, 0xB1}};

TEST_F(DmaTest, LinkedListDeliversPacketsInOrderingTableOrder) {
    uint32_t head = build_ordering_table();
    reg(0x1F8010F4, (1u << 23) | (1u << 18));
    // Read before the register writes, so the total of 13 also shows that those writes add no
    // cycles of their own.
    uint64_t c0 = psx_get_cycle_count();
    start(2, head, 0, 0x01000401);
    EXPECT_EQ(s_ends.gp0, k_expected);
    EXPECT_NE(dma_get_dicr() & (1u << 26), 0u);
    EXPECT_NE(psx_irq_stat() & (1u << PSX_IRQ_DMA), 0u);
    // MADR ends up holding the end mark, not the address of the last node.
    EXPECT_EQ(word(ch_reg(2, 0)), 0xFFFFFFu);
    EXPECT_EQ(word(ch_reg(2, 8)) & (1u << 24), 0u);
    // Seven nodes (four table entries, three packets) and six words.
    EXPECT_EQ(psx_get_cycle_count() - c0, 13u);
    PsxGpuOtStats st;
    dma_debug_get_gpu_ot_stats(&st);
    EXPECT_EQ(st.last_nodes, 7u);
    EXPECT_EQ(st.last_steps, 13u);
}

TEST_F(DmaTest, NativeAndSteppedWalksAgree) {
    uint32_t head = build_ordering_table();
    start(2, head, 0, 0x01000401);
    // Kept as a copy because the second walk fills the same vector. The table can be used twice,
    // since a walk reads it without changing it.
    auto native = s_ends.gp0;
    s_ends.gp0.clear();
    // Frozen guest time forbids the held native walk: the walker steps with the clock.
    psx_clock_set_frozen(1);
    start(2, head, 0, 0x01000401);
    // Time is released only after the start write, where the kind of walk was chosen. The loop
    // below then steps a walk that needs 13 cycles, and its bound of 100 keeps a broken one from
    // running forever.
    psx_clock_set_frozen(0);
    EXPECT_TRUE(dma_gpu_linked_list_active());
    for (int i = 0; i < 100 && dma_gpu_linked_list_active(); i++) dma_advance(1);
    EXPECT_FALSE(dma_gpu_linked_list_active());
    EXPECT_EQ(s_ends.gp0, native);
    EXPECT_EQ(native, k_expected);
    EXPECT_EQ(word(ch_reg(2, 0)), 0xFFFFFFu);
}

// The stepped walker is DMA moving words: its bus reads are not the CPU's
// (no load/store shadow records).
TEST_F(DmaTest, SteppedWalkReadsCountAsDma) {
    uint32_t head = build_ordering_table();
    // Static because the callbacks become plain function pointers and so cannot capture a local
    // variable. Writes are counted here as well as reads.
    static int s_cpu_reads;
    s_cpu_reads = 0;
    static const PsxBusShadowOps kShadow = {
        .read = [](uint32_t, uint32_t, uint32_t v) -> uint32_t {
            s_cpu_reads++;
            return v;
        },
        .write = [](uint32_t, uint32_t, uint32_t) { s_cpu_reads++; },
        .record_unreplayable = [] {},
    };
    ASSERT_TRUE(psx_bus_attach_shadow(&kShadow));
    psx_clock_set_frozen(1);  // no held native walk: the walker steps with the clock
    start(2, head, 0, 0x01000401);
    psx_clock_set_frozen(0);
    // The mode is on only while the walker steps, so the table setup and the register writes
    // before it are not counted.
    g_ls_mode = 1;
    for (int i = 0; i < 100 && dma_gpu_linked_list_active(); i++) dma_advance(1);
    g_ls_mode = 0;
    EXPECT_FALSE(dma_gpu_linked_list_active());
    EXPECT_EQ(s_ends.gp0, k_expected);
    EXPECT_EQ(s_cpu_reads, 0);
    // Both markers must be back at their idle values, or later bus accesses by the CPU would be
    // taken for DMA.
    EXPECT_EQ(g_dma_exec_depth, 0);
    EXPECT_EQ(g_dma_cur_ch, -1);
}

TEST_F(DmaTest, SteppedWalkerTakesOneStepPerCycle) {
    build_ordering_table();
    PsxGpuLinkedList w;
    // The walker is driven directly here, without registers or a channel. It reaches memory and
    // its consumer through ops alone, and ctx is passed back to each callback as its first
    // argument.
    dma_gpu_ll_start(&w, 0x1000C, 0x40000);
    struct Ctx {
        std::vector<uint32_t> words;
        int completes = 0;
    } ctx;
    PsxGpuLlOps ops{};
    ops.read_word = [](void*, uint32_t a) { return psx_read_word(a); };
    ops.emit_word = [](void* c, uint32_t, uint32_t v) { static_cast<Ctx*>(c)->words.push_back(v); };
    ops.complete = [](void* c, int) { static_cast<Ctx*>(c)->completes++; };
    dma_gpu_ll_advance(&w, 10, &ops, &ctx);
    EXPECT_EQ(w.steps, 10u);
    // Three steps are left, yet the answer is 1: the walker reports its next step, not the end of
    // the chain.
    EXPECT_EQ(dma_gpu_ll_cycles_to_event(&w), 1u);
    // Far more cycles are offered than needed. The walk must stop at step 13 and report completion
    // once.
    dma_gpu_ll_advance(&w, 100, &ops, &ctx);
    EXPECT_EQ(w.steps, 13u);
    EXPECT_EQ(ctx.completes, 1);
    EXPECT_EQ(ctx.words.size(), 6u);
    EXPECT_EQ(w.rank, 3);  // four empty table entries
    EXPECT_EQ(dma_gpu_ll_cycles_to_event(&w), 0xFFFFFFFFu);
}

TEST_F(DmaTest, CyclicChainStopsWithTheErrorFlag) {
    // Two nodes without words link to each other, so no end mark is ever reached and the node
    // limit has to end the walk.
    psx_write_word(0x30000, 0x00030004);
    psx_write_word(0x30004, 0x00030000);
    reg(0x1F8010F4, (1u << 23) | (1u << 18));
    start(2, 0x30000, 0, 0x01000401);
    PsxGpuOtStats st;
    dma_debug_get_gpu_ot_stats(&st);
    EXPECT_EQ(st.last_nodes, PSX_GPU_LL_NATIVE_NODE_LIMIT);
    // Odd-numbered reads hit 0x30000 and even-numbered ones 0x30004, so this value relies on the
    // node limit being even.
    EXPECT_EQ(word(ch_reg(2, 0)), 0x30004u);  // the last node read
    EXPECT_NE(dma_get_dicr() & (1u << 26), 0u);
}

// A render pass finishes its walks at once: a cyclic chain must end there too
// (after as many nodes as the native walk reads), not hang the host.
TEST_F(DmaTest, CyclicChainEndsDuringARenderPass) {
    psx_write_word(0x30000, 0x00030004);
    psx_write_word(0x30004, 0x00030000);
    reg(0x1F8010F4, (1u << 23) | (1u << 18));
    // Both switches are set before the start: the frozen clock rules out the native walk, and the
    // render pass makes the stepped one finish inside the register write. No dma_advance call
    // follows, so a walk left active would show below.
    g_psx_render_pass_active = 1;
    psx_clock_set_frozen(1);
    start(2, 0x30000, 0, 0x01000401);
    psx_clock_set_frozen(0);
    g_psx_render_pass_active = 0;
    EXPECT_FALSE(dma_gpu_linked_list_active());
    PsxGpuOtStats st;
    dma_debug_get_gpu_ot_stats(&st);
    EXPECT_EQ(st.last_nodes, PSX_GPU_LL_NATIVE_NODE_LIMIT);
    EXPECT_EQ(word(ch_reg(2, 8)) & (1u << 24), 0u);
    EXPECT_NE(dma_get_dicr() & (1u << 26), 0u);
    uint32_t madr = word(ch_reg(2, 0));
    EXPECT_TRUE(madr == 0x30000u || madr == 0x30004u) << std::hex << madr;  // a node of the chain

    // A chain of exactly the limit's length still ends normally, with its last words, in both walks.
    const uint32_t base = 0x40000, n = PSX_GPU_LL_NATIVE_NODE_LIMIT;
    // Builds n - 1 nodes without words, each linking to the next address. They are copied straight
    // into RAM, and each link fits in 24 bits, so the count byte stays zero.
    for (uint32_t i = 0; i + 1 < n; i++) {
        uint32_t next = base + 4 * (i + 1);
        std::memcpy(g_psx_ram + base + 4 * i, &next, 4);
    }
    // The last node has one word and the end mark. Reaching its word proves that the limit does
    // not cut off the final node.
    psx_write_word(base + 4 * (n - 1), 0x01FFFFFF);
    psx_write_word(base + 4 * n, 0xE1000123);
    // Pass 0 takes the native walk; pass 1 takes the stepped walk inside a render pass.
    for (int pass = 0; pass < 2; pass++) {
        s_ends.gp0.clear();
        g_psx_render_pass_active = pass;
        psx_clock_set_frozen(pass);
        start(2, base, 0, 0x01000401);
        psx_clock_set_frozen(0);
        g_psx_render_pass_active = 0;
        EXPECT_EQ(word(ch_reg(2, 0)), 0xFFFFFFu) << pass;
        ASSERT_EQ(s_ends.gp0.size(), 1u) << pass;
        EXPECT_EQ(s_ends.gp0[0].second, 0xE1000123u) << pass;
    }
}

TEST_F(DmaTest, HostDrawRangesCostNothing) {
    ASSERT_EQ(psx_mod_gpu_dma_memory_alloc(64, 4), 0x80800000u);
    // The header's top byte gives four words: the colour with its command, then three vertices.
    // Its link is the end mark.
    uint32_t pkt[5] = {0x04FFFFFF, 0x20FF0000, 0, 0x00100010, 0x00200020};  // flat triangle
    psx_mod_write_gpu_draw_memory(0x80800000, pkt, sizeof pkt);
    EXPECT_FALSE(psx_mod_set_host_gpu_draw_range(2, 0x80800000, 64));
    // A length of 62 is refused because it is not a whole number of words.
    EXPECT_FALSE(psx_mod_set_host_gpu_draw_range(0, 0x80800000, 62));
    ASSERT_TRUE(psx_mod_set_host_gpu_draw_range(0, 0x80800000, 64));
    psx_write_word(0x100, 0x00800000);  // a RAM node linking to the arena packet
    // The header in RAM costs one cycle, while the header and four words of the packet inside the
    // range cost nothing.
    uint64_t c0 = psx_get_cycle_count();
    start(2, 0x100, 0, 0x01000401);
    EXPECT_EQ(psx_get_cycle_count() - c0, 1u);  // only the RAM header
    EXPECT_EQ(s_ends.gp0.size(), 4u);
    EXPECT_EQ(s_ends.gp0[0].first, 0x00800004u);
    // An invalid opcode makes it an ordinary node.
    uint32_t bad = 0x80000000;
    // Replaces the command word that follows the packet's header. The node is now charged in full:
    // 1 for the RAM header, 1 for its own header and 4 for its words, 6 in all.
    psx_mod_write_gpu_draw_memory(0x80800004, &bad, 4);
    c0 = psx_get_cycle_count();
    start(2, 0x100, 0, 0x01000401);
    EXPECT_EQ(psx_get_cycle_count() - c0, 6u);
    EXPECT_TRUE(psx_mod_set_host_gpu_draw_range(0, 0, 0));
}

// ---- snapshot ----------------------------------------------------------------

TEST_F(DmaTest, SnapshotMidTransferRestoresTheSameContinuation) {
    for (uint32_t i = 0; i < 64; i++) s_ends.mdec_out.push_back(i);
    start(1, 0x6000, 0x00010040, 0x01000200);
    // 14 * 32 + 5 = 453 cycles: one burst of 32 words has moved, and 5 cycles are saved up towards
    // the next.
    dma_advance(14 * 32 + 5);  // one burst of 32, budget 5 left
    ASSERT_EQ(s_ends.mdec_out.size(), 32u);
    std::vector<uint8_t> blob(dma_snapshot_bytes());
    ASSERT_EQ(blob.size(), 253u);
    dma_snapshot_write(blob.data());
    dma_advance(14 * 32);
    ASSERT_TRUE(s_ends.mdec_out.empty());
    uint32_t done_chcr = word(ch_reg(1, 8));
    EXPECT_EQ(done_chcr & (1u << 24), 0u);

    for (uint32_t i = 32; i < 64; i++) s_ends.mdec_out.push_back(i + 1000);
    ASSERT_TRUE(dma_snapshot_read(blob.data(), blob.size()));
    PsxDmaDebugState st;
    dma_debug_get_state(&st);
    EXPECT_EQ(st.ch[1].remaining, 32u);
    EXPECT_EQ(st.ch[1].pending_cycles, 5u);
    // Five cycles fewer than a full burst are enough only if the saved 5 came back with the
    // snapshot; otherwise the queue would still hold words.
    dma_advance(14 * 32 - 5);
    EXPECT_TRUE(s_ends.mdec_out.empty());
    EXPECT_EQ(word(0x6000 + 4 * 63), 63u + 1000);

    ASSERT_TRUE(dma_snapshot_read(blob.data(), blob.size()));
    // Writing the restored state must give the same bytes, which shows that no field is lost or
    // altered between reading and writing.
    std::vector<uint8_t> same(253);
    dma_snapshot_write(same.data());
    EXPECT_EQ(same, blob);
}

TEST_F(DmaTest, RejectedSnapshotChangesNothing) {
    // A finished transfer leaves values in the registers, so the comparison at the end does not
    // just match a blank state.
    start(6, 0x1000, 2, 0x11000002);
    std::vector<uint8_t> before(253), blob(253);
    dma_snapshot_write(before.data());
    blob = before;
    blob[0] ^= 0xFF;  // a register differs ...
    blob[147] = 4;  // ... but the walker phase is invalid
    EXPECT_FALSE(dma_snapshot_read(blob.data(), blob.size()));
    // One byte short of the full size is refused as well.
    EXPECT_FALSE(dma_snapshot_read(blob.data(), 252));
    std::vector<uint8_t> after(253);
    dma_snapshot_write(after.data());
    // The changed first byte must not show up here, so the whole blob has to be checked before any
    // part of it is applied.
    EXPECT_EQ(after, before);
}

TEST_F(DmaTest, HostileTransferRecordsAreRefused) {
    // Offsets in the 253-byte blob: the MDEC-in record at 92 (active, started,
    // total, remaining, budget, start), the walker at 146 (count at 162),
    // channel 0's delayed completion at 190 (active, words).
    auto put32 = [](std::vector<uint8_t>& b, size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
    struct Row {
        const char* what;
        void (*edit)(std::vector<uint8_t>&, void (*)(std::vector<uint8_t>&, size_t, uint32_t));
    };
    const Row rows[] = {
        {"an MDEC transfer of 1.4 billion words",
         [](std::vector<uint8_t>& b, auto put) {
             // Each record is 18 bytes: two flag bytes, then total, remaining, budget and start
             // with 4 bytes each. From 92 the next ones therefore begin at 110 and 128, the
             // offsets used in the rows below.
             b[92] = 1;
             put(b, 94, 1400000000u);
             put(b, 98, 1400000000u);
             put(b, 102, 0xFFFFFFFFu);
         }},
        {"more words left than the transfer had",
         [](std::vector<uint8_t>& b, auto put) {
             b[92] = 1;
             put(b, 94, 16);
             put(b, 98, 17);
         }},
        {"an active flag of 2", [](std::vector<uint8_t>& b, auto) { b[110] = 2; }},
        {"a CD-ROM transfer past the word limit",
         [](std::vector<uint8_t>& b, auto put) {
             b[128] = 1;
             put(b, 130, PSX_DMA_MAX_WORDS + 1);
             put(b, 134, 1);
         }},
        {"a node of 300 words", [](std::vector<uint8_t>& b, auto put) { put(b, 162, 300); }},
        {"a delayed completion past the word limit",
         [](std::vector<uint8_t>& b, auto put) {
             b[190] = 1;
             put(b, 191, 0xFFFFFFFFu);
         }},
    };
    std::vector<uint8_t> before(253);
    dma_snapshot_write(before.data());
    for (const Row& r : rows) {
        // Each row edits a fresh copy of a valid blob, so the refusal is due to that row's change
        // alone.
        std::vector<uint8_t> blob = before;
        r.edit(blob, put32);
        EXPECT_FALSE(dma_snapshot_read(blob.data(), blob.size())) << r.what;
        std::vector<uint8_t> after(253);
        dma_snapshot_write(after.data());
        EXPECT_EQ(after, before) << r.what;
    }
}

TEST_F(DmaTest, SnapshotCursor) {
    uint8_t buf[6];
    // Six bytes hold one 32-bit value and leave two over, so the second write and, further down,
    // the second read must fail instead of running past the end.
    PsxSnapCursor w{buf, buf + 6, 0};
    EXPECT_EQ(pst_w_u32(&w, 0x11223344), 1);
    EXPECT_EQ(pst_w_u32(&w, 1), 0);
    // A cursor with null pointers stores nothing and just adds up sizes, which is how the length
    // of a blob can be found beforehand.
    PsxSnapCursor counting{nullptr, nullptr, 0};
    EXPECT_EQ(pst_w_u32(&counting, 5), 1);
    EXPECT_EQ(counting.count, 4u);
    PsxSnapCursor r{buf, buf + 6, 0};
    uint32_t v = 0;
    EXPECT_EQ(pst_r_u32(&r, &v), 1);
    EXPECT_EQ(v, 0x11223344u);
    EXPECT_EQ(pst_r_u32(&r, &v), 0);
}

}  // namespace

namespace {

TEST_F(DmaTest, SnapshotMidWalkContinuesTheSameWay) {
    uint32_t head = build_ordering_table();
    psx_clock_set_frozen(1);
    start(2, head, 0, 0x01000401);
    psx_clock_set_frozen(0);
    // Five of the walk's 13 steps are taken, so the snapshot falls in the middle of the chain.
    dma_advance(5);
    std::vector<uint8_t> blob(253);
    dma_snapshot_write(blob.data());
    size_t at_snapshot = s_ends.gp0.size();
    while (dma_gpu_linked_list_active()) dma_advance(1);
    // What was sent after the snapshot is the reference for the walk continued from it. The table
    // itself lies in RAM, outside the 253 bytes, and must stay unchanged until then.
    std::vector<std::pair<uint32_t, uint32_t>> tail(s_ends.gp0.begin() + at_snapshot, s_ends.gp0.end());

    s_ends.gp0.clear();
    ASSERT_TRUE(dma_snapshot_read(blob.data(), blob.size()));
    while (dma_gpu_linked_list_active()) dma_advance(1);
    EXPECT_EQ(s_ends.gp0, tail);
    EXPECT_EQ(word(0x1F8010A0), 0xFFFFFFu);
}

}  // namespace

namespace {

// Needs no fixture, as it works on a record and a buffer alone. The size of 18 is two flag bytes
// plus four 32-bit fields.
TEST(DmaAsyncRecord, CursorRoundTripAndEarlyEnd) {
    PsxDmaAsyncRecord r{1, 1, 100, 40, 7, 0x8000}, back{};
    PsxSnapCursor count{nullptr, nullptr, 0};
    EXPECT_EQ(dma_w_async(&count, &r), 1);
    EXPECT_EQ(count.count, 18u);
    uint8_t buf[18];
    PsxSnapCursor w{buf, buf + 18, 0};
    EXPECT_EQ(dma_w_async(&w, &r), 1);
    PsxSnapCursor rd{buf, buf + 18, 0};
    EXPECT_EQ(dma_r_async(&rd, &back), 1);
    EXPECT_EQ(back.remaining, 40u);
    EXPECT_EQ(back.start, 0x8000u);
    // The buffer ends one byte early, inside the last field, and the read must report that.
    PsxSnapCursor shortc{buf, buf + 17, 0};
    EXPECT_EQ(dma_r_async(&shortc, &back), 0);
}

}  // namespace
