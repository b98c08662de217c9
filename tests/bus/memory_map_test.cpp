/*
 * Checks what guest loads, stores and peeks do at each kind of address: RAM, ROM, scratchpad, mod
 * arenas, I/O ports and cache control. The larger tests walk tables, doing one access per row and
 * comparing the value, the rise of the open-bus counter and the log of the device doubles.
 * Counters run on across accesses, so tests compare differences rather than totals. Cache tests
 * also depend on sr and the cache control word, and must leave isolation before they set up or
 * inspect memory.
 */
#include <unistd.h>

#include <filesystem>
#include <string>

#include "bus_fixture.h"

namespace {

TEST_F(BusTest, PatternRomReadsBackThroughEveryMirror) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < PSX_BIOS_ROM_BYTES / 4; i++) {
        uint32_t w = rom_pattern_word(i);
        // The expected checksum is the sum of all ROM words, wrapping at 32 bits.
        sum += w;
        for (uint32_t seg : {0x1FC00000u, 0x9FC00000u, 0xBFC00000u}) {
            uint32_t a = seg + i * 4;
            ASSERT_EQ(psx_read_word(a), w) << std::hex << a;
        }
    }
    EXPECT_EQ(memory_get_bios_checksum(), sum);
    // Little-endian lanes: offset 2 is the upper half of word 0, and offset 7 is the top byte of
    // word 1.
    EXPECT_EQ(psx_read_half(0xBFC00002), rom_pattern_word(0) >> 16);
    EXPECT_EQ(psx_read_byte(0xBFC00007), rom_pattern_word(1) >> 24);
    // The ROM is read-only to the guest.
    psx_write_word(0xBFC00000, 0);
    EXPECT_EQ(psx_read_word(0xBFC00000), rom_pattern_word(0));
}

TEST_F(BusTest, BiosFileOfWrongSizeIsRefused) {
    char msg[512];
    // 0x7FFFF is 524287 bytes, one short of the full image, so an off-by-one in the size check
    // would show.
    std::string shortp = write_temp_file("bus_short_rom.bin", std::vector<uint8_t>(0x7FFFF, 0xAB));
    // Return codes: 2 for a file of the wrong size, 1 for a path that cannot be opened or is a
    // folder, 0 for success.
    EXPECT_EQ(memory_init_checked(shortp.c_str(), msg, sizeof msg), 2);
    EXPECT_EQ(std::string(msg), "FATAL: BIOS file " + shortp + " is 524287 bytes (expected 524288)\n");
    EXPECT_EQ(memory_init_checked("/nonexistent/bios.bin", msg, sizeof msg), 1);
    EXPECT_STREQ(msg, "FATAL: cannot open BIOS file: /nonexistent/bios.bin\n");
    // memory_init ends the process with status 1 where the checked form returns 2. The death test
    // runs it in a child process, so this one carries on.
    EXPECT_EXIT(memory_init(shortp.c_str()), ::testing::ExitedWithCode(1), "is 524287 bytes \\(expected 524288\\)");
    // A longer file is refused like a short one, with its real size.
    std::vector<uint8_t> longer(PSX_BIOS_ROM_BYTES + 100, 0x5A);
    std::string longp = write_temp_file("bus_long_rom.bin", longer);
    EXPECT_EQ(memory_init_checked(longp.c_str(), msg, sizeof msg), 2);
    EXPECT_EQ(std::string(msg), "FATAL: BIOS file " + longp + " is 524388 bytes (expected 524288)\n");
    // A folder is named as one, not as a file of 0 bytes.
    const std::string folder = ::testing::TempDir() + "kv_bios_folder_" + std::to_string(::getpid());
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    EXPECT_EQ(memory_init_checked(folder.c_str(), msg, sizeof msg), 1);
    EXPECT_EQ(std::string(msg), "FATAL: BIOS file " + folder + " is a folder, not a file\n");
    std::filesystem::remove(folder);
    std::remove(shortp.c_str());
    std::remove(longp.c_str());
}

TEST_F(BusTest, RamMirrorsFollowTheActiveSize) {
    psx_write_word(0x00000100, 0xCAFEBABE);
    // With 2 MB active, addresses repeat every 0x200000 bytes: 0x00600100 & 0x1FFFFF is 0x100.
    for (uint32_t a : {0x80200100u, 0xA0600100u, 0x00600100u, 0x80000100u})
        EXPECT_EQ(psx_read_word(a), 0xCAFEBABEu) << std::hex << a;
    // The size is requested first and memory initialised again after it; the checks below look at
    // the state after both.
    psx_mod_set_main_ram_8mb(1);
    ASSERT_EQ(memory_init_checked(pattern_rom_path().c_str(), nullptr, 0), 0);
    EXPECT_TRUE(psx_ram_8mb_active());
    EXPECT_EQ(g_psx_ram_mask, 0x7FFFFFu);
    psx_write_word(0x00000100, 0x1234);
    // 0x200100 lies inside 8 MB, so it is now a cell of its own and no longer shows the store to
    // 0x100.
    EXPECT_EQ(psx_read_word(0x80200100), 0u);
    EXPECT_EQ(psx_read_word(0x80000100), 0x1234u);
    // 8 MB in 4 KB pages is 2048 pages, and at 32 pages a word that makes 64 words.
    EXPECT_EQ(dirty_ram_get_bitmap_word_count(), 64u);
}

// One row per region or I/O lane: a read of `width` bytes at `addr` returns
// `expect` (after the row's set-up store, if any), and counts `openbus` reads.
struct ReadRow {
    uint32_t addr;
    unsigned width;
    uint32_t expect;
    // Expected rise of the open-bus read counter. A read can return 0 without counting, as an
    // empty arena does.
    unsigned openbus;
    const char* calls;  // device calls the read makes
};

TEST_F(BusTest, RegionAndLaneSweepMatchesTheMap) {
    attach_device_doubles();
    // Every byte of these words differs, so a read from the wrong lane gives a wrong value.
    psx_write_word(0x00001000, 0x44332211);
    psx_write_word(0x1F800010, 0x88776655);
    psx_write_word(0x1F801008, 0xDDCCBBAA);  // memory control word 2
    psx_write_word(0x1F801060, 0x00000B88);
    psx_irq_set_stat(0x0205);
    psx_irq_set_mask(0x0104);
    // The doubles answer with fixed patterns, so the value shows which lane was taken. A half read
    // at 0x1F801826 asks the MDEC for the word at 0x1F801824 and keeps its upper half, 0x1122; the
    // serial port gets its half address unchanged and its low half, 0x3344, is returned. An SPU
    // word is two halfword reads, lower address first. An aligned status read ticks the serial
    // port before the value is returned; a mask read does not.
    const ReadRow rows[] = {
        {0x00001000, 4, 0x44332211, 0, ""},
        {0x80001002, 2, 0x4433, 0, ""},
        {0xA0001003, 1, 0x44, 0, ""},
        {0x00001001, 4, 0x00443322, 0, ""},  // misaligned: bytes 1..4 (byte 4 is 0)
        {0x1F800010, 4, 0x88776655, 0, ""},
        {0x9F800012, 2, 0x8877, 0, ""},
        {0x1F800400, 4, 0, 0, ""},
        {0x80800000, 4, 0, 0, ""},  // empty GPU-DMA arena
        {0x01000000, 4, 0, 0, ""},
        {0x1F000000, 4, 0xFFFFFFFF, 0, ""},  // empty mod arena reads all ones
        {0x1F000000, 2, 0xFFFF, 0, ""},
        {0x1F000000, 1, 0xFF, 0, ""},
        {0x1F804000, 4, 0, 0, ""},
        {0x1FC80000, 4, 0, 0, ""},
        {0xC0000000, 4, 0, 0, ""},
        {0xFFFE0130, 1, 0, 0, ""},  // byte access to cache control is plain KSEG2
        {0x1F801008, 4, 0xDDCCBBAA, 0, ""},
        {0x1F80100A, 2, 0xDDCC, 0, ""},
        {0x1F801009, 1, 0xBB, 0, ""},
        {0x1F80103D, 4, 0, 1, ""},
        {0x1F801044, 4, 0x11223344, 0, "sio.r 1F801044"},
        {0x1F80104A, 2, 0x3344, 0, "sio.r 1F80104A"},
        {0x1F801049, 1, 0x44, 0, "sio.r 1F801048"},
        {0x1F801050, 1, 0, 1, ""},
        {0x1F801060, 4, 0x0B88, 0, ""},
        {0x1F801061, 1, 0x0B, 0, ""},
        {0x1F801064, 4, 0, 1, ""},
        {0x1F801070, 4, 0x0205, 0, "sio.tick 00000000"},
        {0x1F801071, 1, 0x02, 0, "sio.tick 00000000"},
        {0x1F801072, 2, 0, 0, "sio.tick 00000000"},
        {0x1F801074, 4, 0x0104, 0, ""},
        {0x1F801075, 1, 0x01, 0, ""},
        {0x1F801071, 4, 0, 1, ""},
        {0x1F8010F0, 4, 0x07654321, 0, ""},
        {0x1F8010F2, 2, 0x0765, 0, ""},
        {0x1F8010F1, 1, 0x43, 0, ""},
        {0x1F801100, 1, 0, 1, ""},
        {0x1F801801, 4, 0x44444444, 0, "cd.r 1F801801"},  // the byte in every lane
        {0x1F801805, 1, 0x44, 0, "cd.r 1F801801"},
        {0x1F801802, 2, 0, 1, ""},
        {0x1F801810, 4, 0x11223344, 0, "gpuread 00000000"},
        {0x1F801814, 4, 0x11223344, 0, "gpustat 00000000"},
        {0x1F801814, 2, 0, 1, ""},
        {0x1F801810, 1, 0, 1, ""},
        {0x1F801824, 4, 0x11223344, 0, "mdec.r 1F801824"},
        {0x1F801826, 2, 0x1122, 0, "mdec.r 1F801824"},
        {0x1F801821, 1, 0x33, 0, "mdec.r 1F801820"},
        {0x1F801822, 4, 0, 1, ""},
        {0x1F801C10, 4, 0x1C121C10, 0, "spu.r 1F801C10;spu.r 1F801C12"},
        {0x1F801C12, 2, 0x1C12, 0, "spu.r 1F801C12"},
        {0x1F801C12, 1, 0, 1, ""},
        {0x1F802000, 4, 0xFFFFFFFFu, 0, ""},  // nothing on expansion 2: all ones
        {0x1F802000, 2, 0xFFFF, 1, ""},
        {0x1F802041, 1, 0xFF, 0, ""},
        {0x1F803000, 4, 0, 1, ""},
    };
    for (const ReadRow& r : rows) {
        // Start each row with an empty log, or the calls of earlier rows would be compared too.
        device_log().calls.clear();
        uint64_t ob = g_io_openbus_reads;
        uint32_t v = r.width == 4   ? psx_read_word(r.addr)
                     : r.width == 2 ? psx_read_half(r.addr)
                                    : psx_read_byte(r.addr);
        EXPECT_EQ(v, r.expect) << std::hex << r.addr << " w" << r.width;
        EXPECT_EQ(g_io_openbus_reads - ob, r.openbus) << std::hex << r.addr << " w" << r.width;
        EXPECT_EQ(device_log().joined(), r.calls) << std::hex << r.addr << " w" << r.width;
    }
}

struct WriteRow {
    uint32_t addr;
    unsigned width;
    uint32_t value;
    unsigned openbus;
    // Calls as name, address and value in hex, in the order made and joined by semicolons. An
    // empty string means that no device was reached.
    const char* calls;
};

TEST_F(BusTest, IoWriteLanesReachTheirDevices) {
    attach_device_doubles();
    // GPU and MDEC stores are shifted to their lane: byte 0x3 at 0x1F801817 arrives as 0x03000000,
    // and half 0xE100 at 0x1F801812 as 0xE1000000. Serial port values arrive unshifted. An SPU
    // word is split into two halves, the low one first. A GP0 store reports its source address
    // before the command itself.
    const WriteRow rows[] = {
        {0x1F801040, 4, 0xAABBCCDD, 0, "sio.w 1F801040=AABBCCDD"},
        {0x1F80104A, 2, 0x1234, 0, "sio.w 1F80104A=1234"},
        {0x1F801049, 1, 0x77, 0, "sio.w 1F801048=77"},
        {0x1F801802, 4, 0x1FF, 0, "cd.w 1F801802=1FF"},
        {0x1F801803, 1, 0x81, 0, "cd.w 1F801803=81"},
        {0x1F801802, 2, 0x12, 1, ""},
        {0x1F801810, 4, 0xE1000000, 0, "gp0src 1F801810;gp0 00000000=E1000000"},
        {0x1F801814, 4, 0x08000001, 0, "gp1 00000000=8000001"},
        {0x1F801814, 2, 0x1, 0, "gp1 00000000=1"},  // the GPU ports latch narrow stores whole
        {0x1F801817, 1, 0x3, 0, "gp1 00000000=3000000"},
        {0x1F801812, 2, 0xE100, 0, "gp0src 1F801810;gp0 00000000=E1000000"},
        {0x1F801820, 4, 0x60000000, 0, "mdec.w 1F801820=60000000"},
        {0x1F801826, 2, 0xBEEF, 0, "mdec.w 1F801824=BEEF0000"},
        {0x1F801C00, 4, 0x12345678, 0, "spu.w 1F801C00=5678;spu.w 1F801C02=1234"},
        {0x1F801C04, 2, 0xABCD, 0, "spu.w 1F801C04=ABCD"},
        {0x1F801C04, 1, 0xAB, 0, "spu.w 1F801C04=AB"},  // an even lane strobes the halfword
        {0x1F801C06, 1, 0xAB, 0, "spu.w 1F801C06=AB"},
        {0x1F801C05, 1, 0xAB, 1, ""},  // the odd lane alone is ignored
        {0x1F802000, 4, 1, 0, ""},
        {0x1F802000, 2, 1, 1, ""},
        {0x1F803800, 4, 1, 1, ""},
    };
    for (const WriteRow& r : rows) {
        device_log().calls.clear();
        uint64_t ob = g_io_openbus_writes;
        // No row has bits above its width, so the casts below drop nothing. A case that needs the
        // wide source register must be written without them, like the byte store of 0x12345678
        // further down.
        if (r.width == 4) psx_write_word(r.addr, r.value);
        else if (r.width == 2) psx_write_half(r.addr, (uint16_t)r.value);
        else psx_write_byte(r.addr, (uint8_t)r.value);
        EXPECT_EQ(g_io_openbus_writes - ob, r.openbus) << std::hex << r.addr << " w" << r.width;
        EXPECT_EQ(device_log().joined(), r.calls) << std::hex << r.addr << " w" << r.width;
    }
    // Byte and half stores into DMA and timer registers write the whole
    // register: the source shifted to the addressed lane, zeros elsewhere.
    psx_write_byte(0x1F8010F1, 0x99);
    EXPECT_EQ(dma_get_dpcr(), 0x00009900u);
    // Offset 2 shifts the half by 16 bits: 0x0010 becomes 0x00100000.
    psx_write_half(0x1F8010A2, 0x0010);
    EXPECT_EQ(psx_read_word(0x1F8010A0), 0x00100000u);
    psx_write_word(0x1F801108, 0x1234);
    // The old low byte is lost: 0x1234 becomes 0x5600, not 0x5634.
    psx_write_byte(0x1F801109, 0x56);
    EXPECT_EQ(psx_read_word(0x1F801108), 0x5600u);
    psx_write_byte(0x1F801108, 0x12345678u);  // a byte store passes the whole source register
    // The register keeps the low 16 bits of the source.
    EXPECT_EQ(psx_read_word(0x1F801108), 0x5678u);
}

TEST_F(BusTest, UnattachedDevicesReadZero) {
    // attach_device_doubles is not called in this test. A port without a device still belongs to
    // the map, so reading it gives 0 and does not count as open bus.
    uint64_t ob = g_io_openbus_reads;
    EXPECT_EQ(psx_read_word(0x1F801814), 0u);
    EXPECT_EQ(psx_read_byte(0x1F801800), 0u);
    EXPECT_EQ(psx_read_half(0x1F801C00), 0u);
    psx_write_word(0x1F801810, 0x01000000);  // dropped
    EXPECT_EQ(g_io_openbus_reads, ob);
}

TEST_F(BusTest, EveryIoAccessSyncsAndCounts) {
    uint64_t n = g_mmio_access_count;
    psx_read_word(0x1F801070);
    psx_write_half(0x1F801074, 0);
    psx_read_word(0x1F802000);  // expansion 2 counts as an access, not as open bus
    EXPECT_EQ(g_mmio_access_count - n, 3u);
    // A RAM read is no I/O access, so the difference stays at 3.
    psx_read_word(0x00000000);
    EXPECT_EQ(g_mmio_access_count - n, 3u);
}

TEST_F(BusTest, CacheControlAndIsolatedStores) {
    psx_write_word(0xFFFE0130, 0x1E988);
    EXPECT_EQ(psx_read_word(0xFFFE0130), 0x1E988u);
    // A byte store does not reach cache control, so the earlier word remains.
    psx_write_byte(0xFFFE0130, 0);
    EXPECT_EQ(psx_read_word(0xFFFE0130), 0x1E988u);

    psx_write_word(0x00001000, 0x11111111);
    // Bit 16 of the status register isolates the data cache. Guest stores made while it is set
    // reach neither RAM nor the cache control register.
    sr = 0x10000;
    psx_write_word(0xFFFE0130, 0);  // isolated: not the register
    EXPECT_EQ(psx_read_word(0xFFFE0130), 0x1E988u);

    struct {
        uint32_t cc;
        // True where the isolated store lands in scratchpad word 0; otherwise it is dropped. Of
        // the three modes only 0x80 takes it.
        bool scratch;
    } cases[] = {{0x80, true}, {0x81, false}, {0x00, false}};
    for (auto c : cases) {
        // Isolation must be off here, or the cache control and scratchpad set-up below would not
        // arrive.
        sr = 0;
        psx_write_word(0xFFFE0130, c.cc);
        psx_write_word(0x1F800000, 0);
        sr = 0x10000;
        // The cache is 1 KB, so address 0x1000 maps to offset 0x1000 & 0x3FF = 0, the word cleared
        // above.
        psx_write_word(0x00001000, 0xDEADBEEF);
        sr = 0;
        // Read uncached: with cache control 0x80 a cached load would fill the scratchpad.
        EXPECT_EQ(psx_read_word(0xA0001000), 0x11111111u) << c.cc;
        EXPECT_EQ(psx_read_word(0x1F800000), c.scratch ? 0xDEADBEEFu : 0u) << c.cc;
    }
    // Host stores are not isolated.
    sr = 0x10000;
    psx_host_write_word(0x00001000, 0x22222222);
    sr = 0;
    EXPECT_EQ(psx_read_word(0x00001000), 0x22222222u);
}

// Loads the data cache takes: isolated with the data cache selected they read
// the line (scratchpad word 0 for 0x1000); with the scratchpad made a data
// cache every cached load fills the word slot it maps to.
TEST_F(BusTest, DataCacheLoads) {
    struct {
        const char* name;
        // `loaded` is what the load must return, and `slot` is what scratchpad word 0 must hold
        // afterwards. They differ when a load bypasses the cache or reads just one byte of the
        // word.
        uint32_t cc, sr, addr, width, loaded, slot;
    } const kCases[] = {
        {"isolated, data cache: the line's word", 0x80, 0x10000, 0x00001000, 4, 0x5C5C5C5Cu, 0x5C5C5C5Cu},
        {"isolated, data cache: a byte of the line", 0x80, 0x10000, 0x80001001, 1, 0x5C, 0x5C5C5C5Cu},
        {"isolated, cache locked: RAM", 0x81, 0x10000, 0x00001000, 4, 0x11111111u, 0x5C5C5C5Cu},
        {"data cache: a word load fills its slot", 0x80, 0, 0x00001000, 4, 0x11223344u, 0x11223344u},
        {"data cache: a byte load fills the whole word", 0x80, 0, 0x80001002, 1, 0x22, 0x11223344u},
        {"data cache: an uncached load does not fill", 0x80, 0, 0xA0001000, 4, 0x11223344u, 0x5C5C5C5Cu},
        {"scratchpad mapped: no fill", 0x88, 0, 0x00001000, 4, 0x11223344u, 0x5C5C5C5Cu},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        sr = 0;
        // 0x1E988 includes the 0x88 bits of the no-fill row, so the scratchpad behaves as plain
        // memory during set-up.
        psx_write_word(0xFFFE0130, 0x1E988);
        // RAM and slot hold different words, so the result tells which one was read. Byte 2 of
        // 0x11223344 is 0x22, which lets the byte row check its lane as well.
        psx_write_word(0x00001000, c.sr ? 0x11111111u : 0x11223344u);
        psx_write_word(0x1F800000, 0x5C5C5C5Cu);
        psx_write_word(0xFFFE0130, c.cc);
        sr = c.sr;
        // Runs after both the cache control store and the change of sr, since the two together
        // select the mode for the load.
        memory_cache_mode_update();
        const uint32_t v = c.width == 4 ? psx_read_word(c.addr) : psx_read_byte(c.addr);
        // Leave isolation first, because the cache control store would not arrive otherwise. Then
        // map the scratchpad again, so that checking the slot cannot change it.
        sr = 0;
        psx_write_word(0xFFFE0130, 0x1E988);
        EXPECT_EQ(v, c.loaded);
        EXPECT_EQ(psx_read_word(0x1F800000), c.slot);
    }
}

TEST_F(BusTest, MisalignedStoresSplitIntoBytes) {
    psx_write_word(0x1F8003FC, 0);
    // The low bytes DD and CC go to 0x3FE and 0x3FF, the last two of the scratchpad, which makes
    // the final word 0xCCDD0000.
    psx_write_word(0x1F8003FE, 0xAABBCCDD);
    EXPECT_EQ(psx_read_word(0x1F8003FC), 0xCCDD0000u);
    EXPECT_EQ(psx_read_word(0x1F800000), 0u);  // bytes 0x400/0x401 are dropped, not wrapped

    psx_write_half(0x00000FFF, 0x1234);
    EXPECT_EQ(psx_read_byte(0x00000FFF), 0x34u);
    EXPECT_EQ(psx_read_byte(0x00001000), 0x12u);
    // The two bytes fall in different 4 KB pages, so both page 0 and page 1 must be marked dirty.
    EXPECT_EQ(dirty_ram_get_bitmap() & 3u, 3u);
    EXPECT_EQ(psx_read_half(0x80000FFF), 0x1234u);
}

TEST_F(BusTest, ArenasAreVisibleOnlyBelowTheirUsedLength) {
    // 6 bytes cover the first word and half of the second. Visibility follows this used length.
    uint32_t g = psx_mod_gpu_dma_memory_alloc(6, 4);
    ASSERT_EQ(g, 0x80800000u);
    psx_write_word(0x80800000, 0x01020304);
    EXPECT_EQ(psx_read_word(0x00800000), 0x01020304u);
    psx_write_word(0x80800004, 0xFFFFFFFF);  // only 2 of the 4 bytes are used: dropped
    EXPECT_EQ(psx_read_word(0x80800004), 0u);
    // This half lies within the 6 used bytes, so reading 0 shows that the store above was dropped
    // whole and not cut to fit.
    EXPECT_EQ(psx_read_half(0x80800004), 0u);
    ASSERT_EQ(psx_mod_memory_alloc(8, 4), 0x9F000000u);
    psx_write_word(0x9F000004, 0x55AA55AA);
    // The arena is reached through 0x9F000000 and 0x1F000000 alike; the word just past its 8 used
    // bytes reads as all ones.
    EXPECT_EQ(psx_read_word(0x1F000004), 0x55AA55AAu);
    EXPECT_EQ(psx_read_word(0x1F000008), 0xFFFFFFFFu);
}

TEST_F(BusTest, PeekReadsOnlyMemory) {
    uint32_t v = 0;
    psx_write_word(0x00000040, 7);
    EXPECT_EQ(psx_peek_word(0x80000040, &v), 1);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(psx_peek_word(0xBFC00004, &v), 1);
    EXPECT_EQ(v, rom_pattern_word(1));
    // Returns 0 for an I/O address and for a misaligned one; 1 means that the word was read from
    // RAM or ROM.
    EXPECT_EQ(psx_peek_word(0x1F801070, &v), 0);
    EXPECT_EQ(psx_peek_word(0x80000042, &v), 0);
    uint64_t stats[36];
    psx_memory_get_width_stats(stats);
    // The index is kind * 12 + region * 3 + width. Kind 1 is reads and 2 is writes; regions 0 to 3
    // are RAM, scratchpad, I/O and other; widths 0 to 2 are byte, half and word. This is entry 14,
    // word reads from RAM, which an untraced peek must leave alone.
    uint64_t before = stats[1 * 12 + 0 * 3 + 2];
    psx_peek_word_untraced(0x80000040);
    psx_memory_get_width_stats(stats);
    EXPECT_EQ(stats[1 * 12 + 0 * 3 + 2], before);
}

TEST_F(BusTest, WidthStatisticsCountEveryEntry) {
    uint64_t s0[36], s1[36];
    psx_memory_get_width_stats(s0);
    psx_read_byte(0x1F800001);
    psx_write_half(0x1F801074, 0);
    // Host stores are counted together with guest stores, in entry 24 + 0 + 2 = 26.
    psx_host_write_word(0x80000000, 1);
    // ROM has no region of its own in the table, so this read counts under other, in entry 12 + 9
    // + 2 = 23.
    psx_read_word(0xBFC00000);
    psx_memory_get_width_stats(s1);
    EXPECT_EQ(s1[12 + 3 + 0] - s0[12 + 3 + 0], 1u);  // read scratchpad byte
    EXPECT_EQ(s1[24 + 6 + 1] - s0[24 + 6 + 1], 1u);  // write I/O half
    EXPECT_EQ(s1[24 + 0 + 2] - s0[24 + 0 + 2], 1u);  // write RAM word
    EXPECT_EQ(s1[12 + 9 + 2] - s0[12 + 9 + 2], 1u);  // read other word
}

}  // namespace
