/*
 * Attaches observer tables to the bus and checks what they are told about loads and stores, in
 * which order and with which values. The callbacks are lambdas without captures, so they record
 * into static or namespace-level variables that a test must clear before use. Two paths store to
 * RAM, the write entry and the plain store, and the later tests require both to report alike.
 * Those tests also detach their observers by attaching null.
 */
#include "bus_fixture.h"
#include "psx_bus_plain_store.h"

namespace {

std::vector<std::string> s_events;

void ev(const char* what, uint32_t a, uint32_t v) {
    char b[64];
    std::snprintf(b, sizeof b, "%s %X %X", what, a, v);
    s_events.push_back(b);
}

TEST_F(BusTest, ShadowSeesLoadsAndStoresInTheFixedOrder) {
    s_events.clear();
    static const PsxBusShadowOps kShadow = {
        .read = [](uint32_t a, uint32_t w, uint32_t v) -> uint32_t {
            ev("ls.r", a, v);
            // A value unlike the RAM contents, to tell whether a load used the callback's answer:
            // mode 1 ignores it, mode 2 returns it.
            return 0x77;
        },
        .write =
            [](uint32_t a, uint32_t w, uint32_t v) {
                uint32_t now;
                std::memcpy(&now, g_psx_ram + (a & g_psx_ram_mask), 4);
                ev("ls.w", a, now);  // the store has not happened yet
            },
        .record_unreplayable = [] {},
    };
    ASSERT_TRUE(psx_bus_attach_shadow(&kShadow));

    // Made with the mode still 0, so it leaves no event and just puts the 5 in RAM that the next
    // store's callback finds.
    psx_write_word(0x80000100, 5);
    g_ls_mode = 1;
    psx_write_word(0x80000100, 6);
    uint32_t v = psx_read_half(0x80000100);
    g_ls_mode = 2;
    // In mode 2 the load does not take its value from RAM: the callback is handed 0 and its 0x77
    // becomes the result.
    uint32_t replayed = psx_read_word(0x80000100);
    psx_write_word(0x80000100, 9);  // replay: not performed
    g_ls_mode = 0;
    EXPECT_EQ(v, 6u);
    EXPECT_EQ(replayed, 0x77u);
    EXPECT_EQ(psx_read_word(0x80000100), 6u);
    // The first entry shows 5, not 6, because the callback runs before the store. The last still
    // shows 6, and so does RAM afterwards, because the 9 was never stored.
    std::vector<std::string> expect = {"ls.w 80000100 5", "ls.r 80000100 6", "ls.r 80000100 0", "ls.w 80000100 6"};
    EXPECT_EQ(s_events, expect);
}

TEST_F(BusTest, StoresBySideAgentsInvalidatePrecisionShadows) {
    static std::vector<uint32_t> inval;
    inval.clear();
    static const PsxBusPgxpOps kPgxp = {.invalidate_word = [](uint32_t a) { inval.push_back(a); }};
    ASSERT_TRUE(psx_bus_attach_pgxp(&kPgxp));
    psx_write_word(0x80000200, 1);  // the CPU's own store: not here
    psx_host_write_word(0x80000204, 1);  // host store
    // A nonzero depth marks the next store as made by DMA rather than by the CPU.
    g_dma_exec_depth = 1;
    psx_write_word(0x1F800008, 1);  // DMA-time scratchpad store
    g_dma_exec_depth = 0;
    // The RAM address arrives as the offset 0x204, while the scratchpad address arrives whole.
    EXPECT_EQ(inval, (std::vector<uint32_t>{0x204, 0x1F800008}));
}

// The debug server's store observer keeps stores plain, and the plain store
// tells it what the write entry would: the RAM offset, the bytes before, the
// stored lanes and the width.
TEST_F(BusTest, TheStoreObserverSeesPlainStoresAsTheWriteEntryDoes) {
    static std::vector<std::string> seen;
    static const PsxBusWriteTraceOps kTrace = {.write_check = [](uint32_t a, uint32_t old, uint32_t v, uint8_t w) {
        char b[64];
        std::snprintf(b, sizeof b, "%X %X %X %u", a, old, v, unsigned(w));
        seen.push_back(b);
    }};
    ASSERT_TRUE(psx_bus_attach_write_trace(&kTrace));
    EXPECT_NE(psx_bus_ram_stores_plain() & PSX_BUS_PLAIN_NARROW, 0u) << "an observer alone keeps stores plain";
    struct Case {
        const char* name;
        uint32_t addr, value;
        unsigned width;
    };
    // Expected words, starting from 0x11223344: the half at 0x306 fills the upper lanes and gives
    // 0x56783344. The byte at 0xA0200309 masks to 0x309, lane 1 of the word at 0x308, and gives
    // 0x1122AB44.
    const Case cases[] = {
        {"word", 0x80000300u, 0xCAFEF00Du, 4},
        {"half in the high lanes, register bits above it", 0x80000306u, 0x12345678u, 2},
        {"byte through a mirror", 0xA0200309u, 0xFFFFFFABu, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> by_entry, by_plain;
        uint32_t after_entry = 0, after_plain = 0;
        for (int plain = 0; plain < 2; ++plain) {
            const uint32_t word = (c.addr & g_psx_ram_mask) & ~3u;
            const uint32_t before = 0x11223344u;
            // Restored before both runs; otherwise the second would report the first one's result
            // as the old bytes.
            std::memcpy(g_psx_ram + word, &before, 4);
            seen.clear();
            if (plain) {
                // The width is a template argument, so it must be chosen by branches. The plain
                // store gets the uncut register value and has to drop the upper bits itself, while
                // the write entry below gets it already masked.
                if (c.width == 4) psx_bus_plain_ram_write<4>(c.addr, c.value);
                else if (c.width == 2) psx_bus_plain_ram_write<2>(c.addr, c.value);
                else psx_bus_plain_ram_write<1>(c.addr, c.value);
            } else {
                if (c.width == 4) psx_write_word(c.addr, c.value);
                else if (c.width == 2) psx_write_half(c.addr, c.value & 0xFFFFu);
                else psx_write_byte(c.addr, c.value & 0xFFu);
            }
            std::memcpy(plain ? &after_plain : &after_entry, g_psx_ram + word, 4);
            (plain ? by_plain : by_entry) = seen;
        }
        // Without this check, two empty lists would compare equal and the test would pass with no
        // callback made.
        ASSERT_EQ(by_entry.size(), 1u);
        EXPECT_EQ(by_plain, by_entry);
        EXPECT_EQ(after_plain, after_entry);
    }
    psx_bus_attach_write_trace(nullptr);
}

// With the store fold attached, a store the write trace would see is folded
// into the owner's words instead (address and stored lanes, the store's
// PC), from the write entry and the plain store alike; the parity trace
// gives it back to the write trace, and a render pass's stores enter
// neither. Every store is folded: none waits for a later one.
TEST_F(BusTest, TheStoreFoldTakesStoresInPlaceOfTheWriteTrace) {
    static int traced;
    static PsxBusStoreFold words;
    static const PsxBusWriteTraceOps kTrace = {.write_check = [](uint32_t, uint32_t, uint32_t, uint8_t) { ++traced; }};
    // The table points straight at the words, so a store changes them with no callback in between.
    static const PsxBusStoreFoldOps kFold = {&words};
    ASSERT_TRUE(psx_bus_attach_write_trace(&kTrace));
    ASSERT_TRUE(psx_bus_attach_store_fold(&kFold));
    struct Case {
        const char* name;
        void (*store)();
        int to_ram, to_scratch, to_trace;
        // The address is in the upper 32 bits and the stored lanes in the lower: 0x40600005678 is
        // 0x5678 stored at RAM offset 0x406. Scratchpad keys keep the full address.
        uint64_t key;
    };
    const Case cases[] = {
        {"word by the write entry", [] { psx_write_word(0x80000400u, 0xCAFEF00Du); }, 1, 0, 0, 0x400CAFEF00Dull},
        {"half by the plain store", [] { psx_bus_plain_ram_write<2>(0xA0000406u, 0x12345678u); }, 1, 0, 0,
         0x40600005678ull},
        {"byte to the scratchpad", [] { psx_write_byte(0x1F800011u, 0xABu); }, 0, 1, 0, 0x1F800011000000ABull},
        {"during a render pass",
         [] {
             g_psx_render_pass_active = 1;
             psx_write_word(0x80000400u, 1);
             g_psx_render_pass_active = 0;
         },
         0, 0, 0, 0},
        {"while the parity trace is armed",
         [] {
             g_parity_trace_armed = 1;
             psx_bus_plain_ram_write<4>(0x80000400u, 1);
             g_parity_trace_armed = 0;
         },
         0, 0, 1, 0},
    };
    // The hash words start at different nonzero values, so a fold into the wrong word shows up.
    constexpr PsxBusStoreFold kStart = {.wr = 1, .wc = 0, .pc = 2, .ws = 3, .sp = 4, .sc = 0};
    g_debug_last_store_pc = 0x80012340u;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        words = kStart;
        traced = 0;
        c.store();
        EXPECT_EQ(words.wc, uint64_t(c.to_ram));
        EXPECT_EQ(words.sc, uint64_t(c.to_scratch));
        EXPECT_EQ(traced, c.to_trace);
        // Where neither fold is expected, this stays at the start values, so the comparisons below
        // also prove that the words were left alone.
        PsxBusStoreFold want = kStart;
        if (c.to_ram) psx_fold_ram_store(want, uint32_t(c.key >> 32), uint32_t(c.key), 0x80012340u);
        if (c.to_scratch) psx_fold_scratch_store(want, uint32_t(c.key >> 32), uint32_t(c.key), 0x80012340u);
        EXPECT_EQ(words.wr, want.wr);
        EXPECT_EQ(words.pc, want.pc);
        EXPECT_EQ(words.ws, want.ws);
        EXPECT_EQ(words.sp, want.sp);
    }
    words = kStart;
    PsxBusStoreFold want = kStart;
    for (uint32_t i = 0; i < 1024; ++i) {
        psx_write_word(0x80000400u, i);
        psx_fold_ram_store(want, 0x400, i, 0x80012340u);
        // Compared after each store, so a fold that was put off until a later store fails at once,
        // not just a wrong final sum.
        ASSERT_EQ(words.wr, want.wr) << "store " << i;
    }
    EXPECT_EQ(words.wc, 1024u);
    psx_bus_attach_store_fold(nullptr);
    psx_bus_attach_write_trace(nullptr);
    g_debug_last_store_pc = 0;
}

}  // namespace
