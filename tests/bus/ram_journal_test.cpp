// The render pass's RAM page journal: each case's stores, made while a pass
// diverts the bus, are undone by the rollback, which writes back exactly the
// pages stored to (a store the journal missed would stay).
#include <cstring>
#include <vector>

#include "bus_fixture.h"
#include "psx_ram_journal.h"

namespace {

struct Store {
    uint32_t addr, value, width;
};
struct JournalCase {
    const char* name;
    std::vector<Store> stores;
    uint32_t pages;
};

void store(const Store& s) {
    if (s.width == 4) psx_write_word(s.addr, s.value);
    else if (s.width == 2) psx_write_half(s.addr, s.value);
    else psx_write_byte(s.addr, s.value);
}

TEST_F(BusTest, RamJournalPutsBackThePagesAPassStoredTo) {
    const std::vector<JournalCase> cases = {
        {"nothing stored", {}, 0},
        {"one word", {{0x80010000u, 0xDEADBEEFu, 4}}, 1},
        {"twice to one page", {{0x80010004u, 1, 4}, {0x80010FFCu, 2, 4}}, 1},
        {"a byte and a half in two pages", {{0x80011FFFu, 0x7F, 1}, {0x80012000u, 0x1234, 2}}, 2},
        {"an unaligned word across a page end", {{0x80013FFEu, 0xA1B2C3D4u, 4}}, 2},
        {"through a mirror (KSEG1 and the 2 MiB wrap)", {{0xA0014000u, 5, 4}, {0x00214004u, 6, 4}}, 1},
        {"the last page of RAM", {{0x801FFFFCu, 9, 4}}, 1},
    };
    for (uint32_t i = 0; i < g_psx_ram_size; i += 4) std::memcpy(g_psx_ram + i, &i, 4);
    const std::vector<uint8_t> before(g_psx_ram, g_psx_ram + g_psx_ram_size);
    for (const JournalCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(psx_ram_journal_open());
        g_psx_render_pass_active = 1;
        for (const Store& s : c.stores) store(s);
        g_psx_render_pass_active = 0;
        if (!c.stores.empty()) { EXPECT_NE(std::memcmp(g_psx_ram, before.data(), before.size()), 0); }
        EXPECT_EQ(psx_ram_journal_rollback(), c.pages);
        EXPECT_EQ(std::memcmp(g_psx_ram, before.data(), before.size()), 0);
    }
}

TEST_F(BusTest, RamJournalIsClosedOutsideAPass) {
    ASSERT_TRUE(psx_ram_journal_open());
    EXPECT_EQ(psx_ram_journal_rollback(), 0u);
    psx_write_word(0x80010000u, 0x11u);  // no pass: no journal, the store stays
    EXPECT_EQ(psx_ram_journal_rollback(), 0u);
    EXPECT_EQ(psx_read_word(0x80010000u), 0x11u);
}

}  // namespace
