// The BIOS boot mode at session bring-up: the image's known model gives the
// anchors, the settings and the title's entry PC what is wanted, and a
// session with fast boot starts the disc's program without the BIOS shell.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bios_boot_mode.h"
#include "bios_resolution.h"
#include "psx_bios.h"
#include "interp_harness.h"
#include "psx_bus_diag.h"
#include "psx_debug.h"
#include "psx_host_dialogs.h"
#include "psx_host_hash.h"
#include "session.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

// Gives the test its own copy of the ROM, because one test later overwrites the end of the file.
// An older copy is replaced, so each caller starts from the fixture's bytes.
fs::path shell_rom(const fs::path& dir) {
    fs::create_directories(dir);
    const fs::path p = dir / "shell.rom";
    fs::copy_file(fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom_shell.rom", p, fs::copy_options::overwrite_existing);
    return p;
}

// Covers the whole file, so a change to any part of the image gives a value that no longer matches
// a known-image entry made from it.
uint32_t crc_of(const fs::path& p) {
    const std::string bytes = read_text(p);
    return crc32_compute(bytes.data(), bytes.size());
}

// tty is what the guest printed and out is the host's stdout. skip and hle are the modes in force
// once bring-up is done.
struct Outcome {
    std::string tty, out;
    uint32_t skip = 0, hle = 0;
};

// The preferences must be in place before bring-up, which settles the mode, and capture starts
// earlier still so that out holds the bring-up lines. The working directory and the global
// preferences are put back at the end, so runs can follow one another.
Outcome run(const fs::path& bios, const fs::path& disc, const fs::path& cwd, const BiosBootPrefs& prefs) {
    const fs::path back = fs::current_path();
    fs::current_path(cwd);
    g_bios_boot_prefs = prefs;
    SessionRequest r = fixture_session_request(bios, disc, cwd);
    Outcome o;
    testing::internal::CaptureStdout();
    EXPECT_EQ(session_bring_up(r, 0), 0);
    o.skip = psx_bios_hle_boot_skip_enabled();
    o.hle = psx_bios_hle_enabled();
    // Text from an earlier run must not remain, since callers check what the tty begins with.
    psx_guest_tty_reset();
    session_run();
    o.tty = kvtest::guest_tty_text();
    session_end();
    o.out = testing::internal::GetCapturedStdout();
    g_bios_boot_prefs = {};
    fs::current_path(back);
    return o;
}

TEST(BiosBootMode, FastBootSkipsTheShellOfAKnownImage) {
    InstallTree tree;
    const fs::path bios = shell_rom(tree.root);
    const fs::path disc = write_disc(tree.root, "disc.iso", 3);
    g_headless = 1;
    // Registered under the CRC of the copy just made, with the same 0x30000 that the ROM's own
    // record gives as its shell entry.
    psx_known_bios_images_add_for_tests({"KVSHELL", "Kestravo shell ROM", crc_of(bios), 0x80000, 0x30000, 0});

    const Outcome plain = run(bios, disc, tree.root, {});
    EXPECT_EQ(plain.skip, 0u);
    // rfind from position 0 can match only at the very start, so the shell's line has to come
    // first.
    EXPECT_EQ(plain.tty.rfind("sh\n", 0), 0u) << plain.tty;
    EXPECT_NE(plain.out.find("bios_backend=LLE (recompiled BIOS)  bios_boot=LLE (real intro)  image=INTERPRETED"),
              std::string::npos)
        << plain.out;

    BiosBootPrefs fast;
    fast.fast_boot = true;
    fast.bios_hle = true;
    fast.title_entry = 0x80010000u;
    const Outcome skipped = run(bios, disc, tree.root, fast);
    EXPECT_EQ(skipped.skip, 1u);
    // The two wishes are settled separately: the skip is granted while bios_hle, also asked for,
    // stays off for want of its own anchor.
    EXPECT_EQ(skipped.hle, 0u);
    EXPECT_EQ(skipped.tty.find("sh\n"), std::string::npos) << skipped.tty;
    EXPECT_NE(skipped.tty.find("boot: starting the disc's program"), std::string::npos) << skipped.tty;
    EXPECT_NE(skipped.out.find("bios_boot=HLE (shell skipped)"), std::string::npos) << skipped.out;
    EXPECT_NE(skipped.out.find("bios_hle kernel-call tier unavailable on INTERPRETED (no DeliverEvent anchor)"),
              std::string::npos)
        << skipped.out;

    // The same wish on an image of no known model and no anchor record: the real intro.
    psx_known_bios_images_reset_for_tests();
    {
        std::string bytes = read_text(bios);
        // The last 32 bytes of the 0x80000-byte image start at 0x7FFE0, where the anchor record
        // lies. Zeroing them removes its magic word.
        std::fill(bytes.end() - 32, bytes.end(), '\0');
        write_text(bios, bytes);
    }
    const Outcome unknown = run(bios, disc, tree.root, fast);
    EXPECT_EQ(unknown.skip, 0u);
    EXPECT_EQ(unknown.tty.rfind("sh\n", 0), 0u) << unknown.tty;
    EXPECT_NE(unknown.out.find("BIOS boot-skip unavailable on INTERPRETED (no shell entry anchor); playing the "
                               "real intro"),
              std::string::npos)
        << unknown.out;
    g_headless = 0;
}

// The shell ROM's record names its shell and its kernel's handler return;
// any damage to it, or an anchor outside RAM or the ROM, gives no anchors.
TEST(BiosBootMode, AnchorRecordOfTheShellRom) {
    const std::string rom = read_text(fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom_shell.rom");
    // The edits below write at fixed offsets up to 0x7FFF3, so the size has to be certain first.
    ASSERT_EQ(rom.size(), 0x80000u);
    BiosAnchors a;
    ASSERT_TRUE(bios_anchor_record(reinterpret_cast<const uint8_t*>(rom.data()), rom.size(), &a));
    EXPECT_EQ(a.shell_entry_phys, 0x30000u);
    EXPECT_GE(a.deliver_event_ret, 0xBFC00000u);
    EXPECT_LT(a.deliver_event_ret, 0xBFC80000u);
    // Writes one 32-bit word of the record, low byte first: word 2 with 0x30002 puts 02 00 03 00
    // at 0x7FFE8.
    auto put = [](std::string& b, size_t word, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[0x7FFE0 + 4 * word + i] = char(v >> (8 * i));
    };
    // Each case sets a single word, so a refusal comes from that word alone. Both upper limits are
    // exclusive: 0x200000 is the first address past 2 MB of RAM, 0xBFC80000 the first past the 512
    // KB ROM. A shell word of 0 is valid and means there is no shell.
    const struct {
        const char* name;
        size_t word;
        uint32_t value;
        bool ok;
    } cases[] = {
        {"as_built", 1, 1, true},
        {"no_shell", 2, 0, true},
        {"no_magic", 0, 0, false},
        {"another_layout", 1, 2, false},
        {"no_end_mark", 4, 0, false},
        {"shell_in_the_kernel_area", 2, 0x80, false},
        {"shell_past_ram", 2, 0x200000, false},
        {"shell_unaligned", 2, 0x30002, false},
        {"return_in_ram", 3, 0x80010000u, false},
        {"return_past_the_rom", 3, 0xBFC80000u, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string b = rom;
        put(b, c.word, c.value);
        // The 7s are markers that show whether a refused record wrote to the result.
        BiosAnchors got{7, 7};
        EXPECT_EQ(bios_anchor_record(reinterpret_cast<const uint8_t*>(b.data()), b.size(), &got), c.ok);
        if (!c.ok) { EXPECT_EQ(got.shell_entry_phys, 7u) << "left untouched"; }
    }
    // Four bytes fewer still leaves the words edited above within range, so the length itself is
    // what gets refused.
    EXPECT_FALSE(bios_anchor_record(reinterpret_cast<const uint8_t*>(rom.data()), rom.size() - 4, &a)) << "size";
    const std::string plain = read_text(fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom");
    ASSERT_TRUE(bios_anchor_record(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), &a));
    EXPECT_EQ(a.shell_entry_phys, 0u) << "the plain boot ROM has no shell";
    EXPECT_GE(a.deliver_event_ret, 0xBFC00000u);
    EXPECT_LT(a.deliver_event_ret, 0xBFC80000u);
}

}  // namespace
