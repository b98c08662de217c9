// The console's bring-up and the boot-record placement of a PS-X EXE.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "interp_harness.h"
#include "psx_clock.h"
#include "psx_console.h"
#include "psx_le.h"
#include "psx_memory.h"
#include "psx_scheduler.h"
#include "psx_services.h"

namespace {

std::string fixture_path(const char* name) { return std::string(KV_BINARY_DIR) + "/fixtures/" + name; }

std::vector<uint8_t> make_exe(uint32_t pc, uint32_t load, uint32_t size, uint32_t sp_base, uint32_t sp_off,
                              size_t file_size) {
    std::vector<uint8_t> b(file_size, 0);
    if (file_size >= 8) std::memcpy(b.data(), "PS-X EXE", 8);
    if (file_size >= 0x800) {
        psx_put_le32(&b[0x10], pc);
        psx_put_le32(&b[0x14], 0x8001F000u);
        psx_put_le32(&b[0x18], load);
        psx_put_le32(&b[0x1C], size);
        psx_put_le32(&b[0x30], sp_base);
        psx_put_le32(&b[0x34], sp_off);
        for (size_t i = 0x800; i < file_size; ++i) b[i] = uint8_t(i * 7);
    }
    return b;
}

uint32_t ram32(uint32_t addr) { return psx_le32(g_psx_ram + (addr & 0x1FFFFFFFu & g_psx_ram_mask)); }

TEST(Console, LoadExeChecksTheImageAndWritesTheBootRecord) {
    struct Case {
        const char* name;
        std::vector<uint8_t> image;
        bool ok;
        uint32_t sp;
        const char* message = "";  // each refusal says which check failed
    };
    const Case cases[] = {
        {"stack from header", make_exe(0x80010000u, 0x80010000u, 0x800, 0x801F0000u, 0x100, 0x1000), true, 0x801F0100u},
        {"default stack", make_exe(0x80010000u, 0x80010000u, 0x800, 0, 0x100, 0x1000), true, PSX_CONSOLE_DEFAULT_SP},
        {"uncached load address", make_exe(0x80010000u, 0x00010000u, 0x800, 0, 0, 0x1000), true,
         PSX_CONSOLE_DEFAULT_SP},
        {"header only", make_exe(0x80010000u, 0x80010000u, 0x800, 0, 0, 0x400), false, 0,
         "is 1024 bytes, shorter than the 2,048-byte PS-X EXE header"},
        {"wrong magic",
         [] {
             auto b = make_exe(0x80010000u, 0x80010000u, 0x800, 0, 0, 0x1000);
             b[0] = 'Q';
             return b;
         }(),
         false, 0, "has no \"PS-X EXE\" signature"},
        {"body cut short", make_exe(0x80010000u, 0x80010000u, 0x1000, 0, 0, 0x1000), false, 0,
         "header names a body of 4096 bytes but only 2048 follow it"},
        {"into the kernel", make_exe(0x80010000u, 0x8000F800u, 0x800, 0, 0, 0x1000), false, 0,
         "loads at 0x8000F800, inside the kernel's first 64 KiB of RAM"},
        // Would wrap round the end of RAM into the kernel area.
        {"past the end of RAM", make_exe(0x80010000u, 0x801FFC00u, 0x800, 0, 0, 0x1000), false, 0,
         "body of 2048 bytes at 0x801FFC00 runs past the end of RAM"},
        {"outside RAM", make_exe(0x80010000u, 0x1F800000u, 0x800, 0, 0, 0x1000), false, 0,
         "loads at 0x1F800000, outside the 2 MiB of RAM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(g_psx_ram, 0, 0x200000);
        char err[128] = {};
        PsxExeHeader h = {};
        const bool ok = psx_console_load_exe(c.image.data(), c.image.size(), &h, err, sizeof err);
        ASSERT_EQ(ok, c.ok) << err;
        if (!ok) {
            EXPECT_STREQ(err, c.message);
            EXPECT_EQ(ram32(PSX_CONSOLE_BOOT_RECORD), 0u);  // nothing written
            continue;
        }
        EXPECT_EQ(ram32(PSX_CONSOLE_BOOT_RECORD), PSX_CONSOLE_BOOT_MAGIC);
        EXPECT_EQ(ram32(PSX_CONSOLE_BOOT_RECORD + 4), 0x80010000u);
        EXPECT_EQ(ram32(PSX_CONSOLE_BOOT_RECORD + 8), c.sp);
        EXPECT_EQ(ram32(PSX_CONSOLE_BOOT_RECORD + 12), 0x8001F000u);
        EXPECT_EQ(h.sp, c.sp);
        EXPECT_EQ(std::memcmp(g_psx_ram + 0x10000, c.image.data() + 0x800, 0x800), 0);
        EXPECT_EQ(ram32(0x80010800u), 0u);  // nothing past the body
    }
}

TEST(Console, InitRefusesAMissingRom) {
    char err[256] = {};
    const PsxConsoleConfig none = {.bios_path = nullptr, .disc_path = nullptr};
    EXPECT_FALSE(psx_console_init(&none, err, sizeof err));
    EXPECT_NE(err[0], 0);
    const std::string missing = fixture_path("no_such_rom.rom");
    const PsxConsoleConfig bad = {.bios_path = missing.c_str(), .disc_path = nullptr};
    err[0] = 0;
    EXPECT_FALSE(psx_console_init(&bad, err, sizeof err));
    EXPECT_NE(err[0], 0);
}

// The whole console on the real devices runs the interpreter suite to its
// marker, as kv-run-exe does.
TEST(Console, BringsTheDevicesUpAndBootsAnExecutable) {
    const std::string rom = fixture_path("bootrom.rom");
    const std::vector<uint8_t> exe = kvtest::read_file(fixture_path("interp_suite.exe"));
    if (exe.empty()) GTEST_SKIP() << "fixtures not built";
    char err[256] = {};
    const PsxConsoleConfig config = {.bios_path = rom.c_str(), .disc_path = nullptr};
    ASSERT_TRUE(psx_console_init(&config, err, sizeof err)) << err;
    ASSERT_TRUE(psx_console_load_exe(exe.data(), exe.size(), nullptr, err, sizeof err)) << err;
    psx_scheduler_run(psx_console_cpu());
    psx_cyc_batch_flush();
    EXPECT_EQ(ram32(0x80001000u), 0x53554954u);  // "TIUS"
    EXPECT_GT(psx_get_cycle_count(), 0u);
    psx_console_shutdown();
}

// The core reaches a service only through the registry: a save-state slot
// that keeps a request pending is served at the interrupt checks of a run.
uint32_t s_safe_points = 0;

TEST(Console, SafePointsReachARegisteredService) {
    const std::string rom = fixture_path("bootrom.rom");
    const std::vector<uint8_t> exe = kvtest::read_file(fixture_path("interp_suite.exe"));
    if (exe.empty()) GTEST_SKIP() << "fixtures not built";
    char err[256] = {};
    const PsxConsoleConfig config = {.bios_path = rom.c_str(), .disc_path = nullptr};
    ASSERT_TRUE(psx_console_init(&config, err, sizeof err)) << err;
    ASSERT_TRUE(psx_console_load_exe(exe.data(), exe.size(), nullptr, err, sizeof err)) << err;
    static const PsxService save = {
        .safe_point = [](CPUState*, uint32_t) { ++s_safe_points; },
        .request_pending = [] { return 1; },
    };
    s_safe_points = 0;
    psx_services_register(PSX_SERVICE_SAVESTATE, &save);
    psx_scheduler_run(psx_console_cpu());
    psx_services_register(PSX_SERVICE_SAVESTATE, nullptr);
    EXPECT_GT(s_safe_points, 0u);
    EXPECT_EQ(ram32(0x80001000u), 0x53554954u);  // the run itself is unchanged
    psx_console_shutdown();
}

}  // namespace
