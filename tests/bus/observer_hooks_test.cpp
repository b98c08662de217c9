#include "bus_fixture.h"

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

    psx_write_word(0x80000100, 5);
    g_ls_mode = 1;
    psx_write_word(0x80000100, 6);
    uint32_t v = psx_read_half(0x80000100);
    g_ls_mode = 2;
    uint32_t replayed = psx_read_word(0x80000100);
    psx_write_word(0x80000100, 9);  // replay: not performed
    g_ls_mode = 0;
    EXPECT_EQ(v, 6u);
    EXPECT_EQ(replayed, 0x77u);
    EXPECT_EQ(psx_read_word(0x80000100), 6u);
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
    g_dma_exec_depth = 1;
    psx_write_word(0x1F800008, 1);  // DMA-time scratchpad store
    g_dma_exec_depth = 0;
    EXPECT_EQ(inval, (std::vector<uint32_t>{0x204, 0x1F800008}));
}

}  // namespace
