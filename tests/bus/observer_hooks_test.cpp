#include "bus_fixture.h"

namespace {

std::vector<std::string> s_events;

void ev(const char* what, uint32_t a, uint32_t v) {
    char b[64];
    std::snprintf(b, sizeof b, "%s %X %X", what, a, v);
    s_events.push_back(b);
}

TEST_F(BusTest, ShadowAndDataShardHooksFollowTheFixedOrder) {
    s_events.clear();
    g_psx_bus_hooks.ls_read_hook = [](uint32_t a, uint32_t w, uint32_t v) -> uint32_t {
        ev("ls.r", a, v);
        return 0x77;
    };
    g_psx_bus_hooks.ls_write_hook = [](uint32_t a, uint32_t w, uint32_t v) {
        uint32_t now;
        std::memcpy(&now, g_psx_ram + (a & g_psx_ram_mask), 4);
        ev("ls.w", a, now);  // the store has not happened yet
    };
    g_psx_bus_hooks.ds_note_read = [](uint32_t a, uint32_t w) { ev("ds.r", a, w); };
    g_psx_bus_hooks.ds_note_write = [](uint32_t a, uint32_t w) { ev("ds.w", a, w); };
    g_psx_bus_hooks.trace_write_check = [](uint32_t a, uint32_t o, uint32_t n, uint32_t w) { ev("trace", o, n); };

    psx_write_word(0x80000100, 5);
    g_ls_mode = 1;
    g_ds_recording = 1;
    psx_write_word(0x80000100, 6);
    uint32_t v = psx_read_half(0x80000100);
    g_ls_mode = 2;
    uint32_t replayed = psx_read_word(0x80000100);
    psx_write_word(0x80000100, 9);  // replay: not performed
    g_ls_mode = 0;
    g_ds_recording = 0;
    EXPECT_EQ(v, 6u);
    EXPECT_EQ(replayed, 0x77u);
    EXPECT_EQ(psx_read_word(0x80000100), 6u);
    std::vector<std::string> expect = {"trace 0 5",       "ds.w 80000100 4", "ls.w 80000100 5", "trace 5 6",
                                       "ds.r 80000100 2", "ls.r 80000100 6", "ls.r 80000100 0", "ls.w 80000100 6"};
    EXPECT_EQ(s_events, expect);
}

TEST_F(BusTest, StoresBySideAgentsInvalidatePrecisionShadows) {
    static std::vector<uint32_t> inval;
    inval.clear();
    g_psx_bus_hooks.pgxp_invalidate_word = [](uint32_t a) { inval.push_back(a); };
    psx_write_word(0x80000200, 1);  // the CPU's own store: not here
    psx_host_write_word(0x80000204, 1);  // host store
    g_dma_exec_depth = 1;
    psx_write_word(0x1F800008, 1);  // DMA-time scratchpad store
    g_dma_exec_depth = 0;
    EXPECT_EQ(inval, (std::vector<uint32_t>{0x204, 0x1F800008}));
}

}  // namespace
