// The boot ROM's disc boot on the real devices: a good disc starts its
// program; each kind of bad disc ends the session with its message on the
// TTY and its colour on the screen, never a hang.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../disc/disc_test_util.h"
#include "interp_harness.h"
#include "psx_bus_diag.h"
#include "psx_cdrom.h"
#include "psx_clock.h"
#include "psx_console.h"
#include "psx_gpu.h"
#include "psx_memory.h"
#include "psx_scheduler.h"

namespace {

// Reads guest RAM directly, not through the bus. The first mask drops the segment bits and the
// second keeps the offset inside RAM, so 0x80180000 reads offset 0x180000.
uint32_t peek(uint32_t addr) {
    uint32_t v;
    std::memcpy(&v, g_psx_ram + (addr & 0x1FFFFFFFu & g_psx_ram_mask), 4);
    return v;
}

// Powers the console on with `disc` in the drive (empty: none) and no boot
// record, so the ROM boots the disc; returns the TTY text.
std::string boot(const std::string& disc) {
    const std::string rom = std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom";
    // A null disc path means an empty drive. The pointers refer to strings that live until the run
    // has ended.
    const PsxConsoleConfig cfg{rom.c_str(), disc.empty() ? nullptr : disc.c_str()};
    char err[256] = {};
    EXPECT_TRUE(psx_console_init(&cfg, err, sizeof err)) << err;
    return kvtest::run_console_to_end();
}

// Copies the characters without a terminating zero, so the file on the disc has exactly the length
// of the text.
std::vector<uint8_t> text(const std::string& s) { return {s.begin(), s.end()}; }

// Turns a 24-bit colour with red in the low byte into the 15-bit VRAM form by keeping the top five
// bits of each part. 0x00FFFF gives 0x1F | 0x1F << 5 = 0x03FF, and 0x800000 gives 16 << 10 =
// 0x4000.
uint16_t colour15(uint32_t bgr) {
    return uint16_t(((bgr & 0xFF) >> 3) | ((bgr >> 8 & 0xFF) >> 3) << 5 | ((bgr >> 16 & 0xFF) >> 3) << 10);
}

TEST(DiscBoot, BootsTheProgramSystemCnfNamesOrSaysWhyNot) {
    const std::vector<uint8_t> hello = disc_test::read_bytes(std::string(KV_BINARY_DIR) + "/fixtures/disc_hello.exe");
    ASSERT_GE(hello.size(), 4096u);
    std::vector<uint8_t> bad_magic = hello;
    bad_magic[0] = 'X';
    std::vector<uint8_t> bad_size = hello;
    // The word at 0x1C of a PS-X EXE header is the size of the program. This value is still a
    // multiple of 2048, so it is its range and not its alignment that is wrong.
    const uint32_t huge = 0x7FFFF800u;
    std::memcpy(&bad_size[0x1C], &huge, 4);
    const std::string cnf = "BOOT = cdrom:\\HELLO.EXE;1\r\nTCB = 4\r\n";

    struct Case {
        const char* name;
        std::vector<disc_fixture::FileSpec> files;  // empty: no disc in the drive
        const char* tty;
        uint32_t colour;  // 0: the program runs
    };
    // Each failure has a colour of its own, so the screen alone tells them apart. The good discs
    // come first, which matters for the marker check below.
    const Case cases[] = {
        {"a good disc", {{"SYSTEM.CNF", text(cnf)}, {"HELLO.EXE", hello}}, "boot: starting the disc's program", 0},
        {"a program in a folder",
         {{"SYSTEM.CNF", text("BOOT=cdrom:\\BIN\\HELLO.EXE;1\n")}, {"BIN/HELLO.EXE", hello}},
         "boot: starting the disc's program",
         0},
        {"no disc", {}, "boot: no disc in the drive", 0x000080},
        {"no SYSTEM.CNF", {{"HELLO.EXE", hello}}, "boot: no SYSTEM.CNF on the disc", 0x800000},
        {"no BOOT line",
         {{"SYSTEM.CNF", text("TCB = 4\r\n")}, {"HELLO.EXE", hello}},
         "boot: SYSTEM.CNF has no BOOT = cdrom: line",
         0x800080},
        {"the BOOT file missing", {{"SYSTEM.CNF", text(cnf)}}, "boot: the BOOT file is not on the disc", 0x808000},
        {"not a PS-X EXE",
         {{"SYSTEM.CNF", text(cnf)}, {"HELLO.EXE", bad_magic}},
         "boot: the boot executable is not a PS-X EXE",
         0x00FFFF},
        {"a damaged header",
         {{"SYSTEM.CNF", text(cnf)}, {"HELLO.EXE", bad_size}},
         "boot: the boot executable's header is damaged",
         0xFF00FF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        disc_test::TempDir dir;
        // Stays empty when the case has no files, and boot then leaves the drive empty.
        std::string path;
        if (!c.files.empty()) {
            disc_fixture::IsoImage iso;
            disc_fixture::DiscSet set;
            std::string err;
            ASSERT_TRUE(disc_fixture::build_iso("KV BOOT", c.files, &iso, &err)) << err;
            ASSERT_TRUE(disc_fixture::write_disc_set(dir.str(), "disc", iso, {}, &set, &err)) << err;
            path = set.cue_path;
        }
        const std::string tty = boot(path);
        // Searches instead of comparing, as the ROM may print other text around the message.
        EXPECT_NE(tty.find(c.tty), std::string::npos) << tty;
        if (c.colour == 0) {
            // The disc's program leaves its results here: a marker that it ran, then its stack
            // pointer, then a word from its zeroed data.
            EXPECT_EQ(peek(0x80180000u), 0x600DF00Du);
            EXPECT_EQ(peek(0x80180004u), 0x801FFFF0u) << "sp from the header";
            EXPECT_EQ(peek(0x80180008u), 0u) << "bss zeroed";
        } else {
            // The earlier good boots wrote this marker at the same address, so the check also
            // fails if RAM kept it across a power-on.
            EXPECT_NE(peek(0x80180000u), 0x600DF00Du);
            EXPECT_EQ(gpu_get_vram()[0], colour15(c.colour));
            // VRAM rows are 1024 pixels wide, so this is the pixel at x 319, y 239. Together with
            // pixel 0 it covers opposite corners of a 320 by 240 screen.
            EXPECT_EQ(gpu_get_vram()[239 * 1024 + 319], colour15(c.colour));
        }
    }
}

}  // namespace
