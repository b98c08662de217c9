/*
 * Checks which source address a GP0 store is logged with: one taken from register 4 while the RAM
 * word equals the ROM's, and the port's own address once a bit differs.
 */
#include "bus_fixture.h"
#include "kestravo_bus_profile.h"
#include "psx_cpu.h"

namespace {

TEST_F(BusTest, Gp0SourceFollowsTheShellRoutineWhileItMatchesTheRom) {
    attach_device_doubles();
    memory_set_title_profile(kestravo_bus_title_profile());
    memory_set_active_bios_crc32(0x37157331u);
    CPUState ctx{};
    // Register 4 holds 0x80012348 and the log shows 00012344: one word back, without the segment
    // bits.
    ctx.r[4] = 0x80012348;
    debug_cpu_ptr = &ctx;
    g_debug_last_store_pc = 0x80050B1C;
    std::memcpy(g_psx_ram + 0x50B1C, memory_get_bios_ptr() + 0x38B1C, 4);
    psx_write_word(0x1F801810, 0xE1000000);
    g_psx_ram[0x50B1C] ^= 1;  // the routine no longer matches the ROM
    psx_write_word(0x1F801810, 0xE1000000);
    debug_cpu_ptr = nullptr;
    g_debug_last_store_pc = 0;
    memory_set_active_bios_crc32(memory_get_bios_crc32());
    EXPECT_EQ(device_log().joined(), "gp0src 00012344;gp0 00000000=E1000000;gp0src 1F801810;gp0 00000000=E1000000");
}

}  // namespace
