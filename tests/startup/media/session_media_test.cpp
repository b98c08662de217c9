// The disc and BIOS checks of a launch, and the text image guard, as units.
#include <gtest/gtest.h>

#include "bios_resolution.h"
#include "psx_code_tracking.h"
#include "psx_memory.h"
#include "psx_startup_disc.h"
#include "psx_text_source.h"
#include "runtime_paths.h"
#include "session_media.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

// The roster globals of a title configuration, restored afterwards.
struct RosterScope {
    // The three lists move into g_startup_discs, which the disc checks read by themselves, so a
    // scope has to be alive while a check runs. Entry i of the serials belongs to entry i of the
    // roster; program_discs holds disc numbers counted from 1.
    RosterScope(std::vector<fs::path> roster, std::vector<std::string> serials, std::vector<int> program) {
        g_startup_discs.metadata_roster = std::move(roster);
        g_startup_discs.serials = std::move(serials);
        g_startup_discs.program_discs = std::move(program);
    }
    // Leaves all three lists empty, so the next case or test starts without a roster.
    ~RosterScope() {
        g_startup_discs.metadata_roster.clear();
        g_startup_discs.serials.clear();
        g_startup_discs.program_discs.clear();
    }
};

TEST(DiscValidation, SerialsOfTheBuildAndItsRoster) {
    InstallTree tree;
    const fs::path one = write_disc(tree.root, "one.iso");  // boots SLUS_000.01
    const fs::path other = write_disc(tree.root, "other.iso", 5, "SLUS_000.03");
    // A readable file with no disc structure: it has to open, yet show no volume.
    write_text(tree.root / "noise.iso", std::string(300000, 'n'));
    struct Case {
        const char* name;
        fs::path disc;
        std::string default_serial;
        std::vector<std::string> roster_serials;  // roster: a.cue, b.cue (not the images)
        bool volume, serial_ok;
        std::string wrong_disc;
    };
    // The sentence prints serials with a hyphen and no dot, so SLUS_000.03 becomes SLUS-00003, and
    // lists the roster's serials in roster order. One empty serial turns the roster check off:
    // other.iso is refused against 02 and 01, but passes against 02 and an empty entry.
    const Case cases[] = {
        {"the build's own disc", one, "SLUS_000.01", {}, true, true, ""},
        {"another disc", one, "SLUS_000.02", {}, true, false, "This disc is SLUS-00001. This build needs SLUS-00002."},
        {"no serial required", one, "", {}, true, true, ""},
        {"outside a fully known roster, matching", one, "", {"SLUS_000.02", "SLUS_000.01"}, true, true, ""},
        {"outside a fully known roster, matching none",
         other,
         "",
         {"SLUS_000.02", "SLUS_000.01"},
         true,
         false,
         "This disc is SLUS-00003. This build needs SLUS-00002, SLUS-00001."},
        {"a roster with an unknown serial checks nothing", other, "", {"SLUS_000.02", ""}, true, true, ""},
        {"no PlayStation volume", tree.root / "noise.iso", "", {}, false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The roster has either no discs or two, to pair with the two serials of a case. Its paths
        // are never the tested image, so only the serial can make a match.
        RosterScope scope(c.roster_serials.empty() ? std::vector<fs::path>{}
                                                   : std::vector<fs::path>{tree.root / "a.cue", tree.root / "b.cue"},
                          c.roster_serials, {});
        const DiscValidation v = validate_disc_image(c.disc, c.default_serial);
        EXPECT_TRUE(v.opened) << v.error;
        EXPECT_EQ(v.ps1_volume, c.volume);
        EXPECT_EQ(v.serial_ok, c.serial_ok);
        EXPECT_EQ(v.wrong_disc, c.wrong_disc);
        // The launch answer follows the serial alone: noise.iso has no volume and is still
        // accepted here.
        EXPECT_EQ(validate_disc_for_launch(c.disc, c.default_serial), c.serial_ok);
        // The sentence is kept from the latest launch check, so it is read before the next case
        // runs another one.
        EXPECT_EQ(disc_wrong_disc_sentence(), c.wrong_disc) << "kept for the refusal";
    }
    // A file that is not there is refused too, but with no wrong-disc sentence, since no serial
    // was compared.
    EXPECT_FALSE(validate_disc_for_launch(tree.root / "missing.iso", "")) << "Disc Image Not Found";
    EXPECT_TRUE(disc_wrong_disc_sentence().empty());
}

TEST(DiscValidation, DiscOfAnotherProgramOfTheSet) {
    InstallTree tree;
    const fs::path one = write_disc(tree.root, "one.iso");
    const fs::path three = write_disc(tree.root, "three.iso", 5, "SLUS_000.03");
    // Disc 1 boots SLUS_000.01, disc 2 SLUS_000.03; this program runs disc 1.
    RosterScope scope({tree.root / "d1.cue", tree.root / "d2.cue"}, {"SLUS_000.01", "SLUS_000.03"}, {1});
    // one.iso is not in the roster by path, so its boot serial decides: SLUS_000.01 is disc 1,
    // which this program runs.
    EXPECT_FALSE(disc_belongs_to_other_program(one));
    EXPECT_TRUE(disc_belongs_to_other_program(three)) << "its serial is disc 2's";
    // The test never writes d1.cue or d2.cue, so no serial can be read from them and the roster
    // path has to decide.
    EXPECT_TRUE(disc_belongs_to_other_program(tree.root / "d2.cue")) << "in the roster as disc 2";
    EXPECT_FALSE(disc_belongs_to_other_program(tree.root / "d1.cue"));
    EXPECT_FALSE(disc_belongs_to_other_program(fs::path()));
}

TEST(DiscValidation, RegionLabels) {
    // The first letters decide, in either case, and what follows them may be short or lack the
    // usual separators. Two letters such as SL are too few to name a region and give an empty
    // label, as does an unknown prefix.
    const std::pair<const char*, const char*> cases[] = {
        {"slus_000.01", "(USA)"}, {"SCUS_941.63", "(USA)"},   {"LSP12345", "(USA)"},      {"SCES_000.01", "(Europe)"},
        {"SLES-1", "(Europe)"},   {"SLPM_860.01", "(Japan)"}, {"SCPS_100.01", "(Japan)"}, {"SL", ""},
        {"ABCD_000.01", ""},
    };
    for (const auto& [serial, label] : cases) EXPECT_EQ(region_label_from_serial(serial), label) << serial;
}

TEST(BiosPath, ArgumentToFileWithBoundedSearches) {
    InstallTree tree;
    const fs::path games = tree.root / "games";  // private, like an install tree
    // The upward search starts here, so games is two levels above and games/kestravo one.
    const fs::path exe_dir = games / "kestravo" / "bin";
    fs::create_directories(exe_dir);
    write_text(games / "roms" / "SCPH-1001.ROM", "r");
    write_text(games / "kestravo" / "bios" / "SCPH5501.BIN", "b");
    write_text(games / "psxmorvek-v4" / "bios" / "nested.bin", "n");
    // This file does exist, two levels above install/bin, just where an upward search would meet
    // it. Only the shared folder stands between the search and a match.
    write_text(tree.shared / "planted" / "scph7001.bin", "p");
    fs::create_directories(tree.shared / "install" / "bin");
    struct Case {
        const char* name;
        std::string argument;
        fs::path exe_dir, want;
    };
    // A search that finds nothing gives the argument back unchanged, so the caller can still name
    // the path that was asked for. Model matches ignore case and extension: scph-1001.bin finds
    // SCPH-1001.ROM in the same folder, and scph5501.bin finds SCPH5501.BIN in the bios folder one
    // level above bin.
    const Case cases[] = {
        {"empty", "", exe_dir, ""},
        {"an existing file", (games / "roms" / "SCPH-1001.ROM").string(), exe_dir, games / "roms" / "SCPH-1001.ROM"},
        {"a missing file, same model beside it", (games / "roms" / "scph-1001.bin").string(), exe_dir,
         games / "roms" / "SCPH-1001.ROM"},
        {"absolute and missing stays", (games / "nothing.bin").string(), exe_dir, games / "nothing.bin"},
        {"found upward", "roms/SCPH-1001.ROM", exe_dir, games / "roms" / "SCPH-1001.ROM"},
        {"by model upward, in a bios folder", "scph5501.bin", exe_dir, games / "kestravo" / "bios" / "SCPH5501.BIN"},
        {"below psxmorvek-v4", "bios/nested.bin", exe_dir, games / "psxmorvek-v4" / "bios" / "nested.bin"},
        {"never in a shared folder", "planted/scph7001.bin", tree.shared / "install" / "bin", "planted/scph7001.bin"},
        {"nothing: unchanged", "x/none.bin", exe_dir, "x/none.bin"},
    };
    for (const Case& c : cases) EXPECT_EQ(resolve_bios_path_from(c.argument, c.exe_dir), c.want) << c.name;
}

TEST(BiosPath, LaunchCheckTakesAny512KibImageAndRefusesTheRest) {
    InstallTree tree;
    // 512 KiB is 524288 bytes. The neighbours one byte shorter and one byte longer pin the size
    // exactly, and the filler content shows that only the size counts.
    write_text(tree.root / "ok.rom", std::string(524288, 'a'));
    write_text(tree.root / "short.rom", std::string(524287, 'a'));
    write_text(tree.root / "long.rom", std::string(524289, 'a'));
    write_text(tree.root / "empty.rom", "");
    fs::create_directories(tree.root / "folder.rom");
    EXPECT_TRUE(validate_bios_for_launch(tree.root / "ok.rom"));
    for (const char* bad : {"short.rom", "long.rom", "empty.rom", "folder.rom", "missing.rom"})
        EXPECT_FALSE(validate_bios_for_launch(tree.root / bad)) << bad;
}

TEST(TextImageGuard, LocalExecutableElseTheDiscsBootExecutable) {
    InstallTree tree;
    const fs::path bios = write_bios(tree.root, "bios.rom");
    char err[256];
    // Zero means success. A failure ends the test here, with the reason in err.
    ASSERT_EQ(memory_init_checked(bios.string().c_str(), err, sizeof err), 0) << err;
    const fs::path disc = write_disc(tree.root, "disc.iso");
    const std::vector<uint8_t> program = frames_program(5);
    write_text(tree.root / "local.exe", std::string(program.begin(), program.end()));
    // Just the 2048-byte header with no program behind it, so there is no text to guard and the
    // disc has to supply the image.
    write_text(tree.root / "header_only.exe", std::string(program.begin(), program.begin() + 2048));
    // The guarded range covers what follows the header, so the header's 2048 bytes are taken off
    // the file size.
    const uint32_t body = uint32_t(program.size() - 2048);
    char range[64];
    // The local and the disc case expect this same range, so the boot executable that write_disc
    // makes must be as long as frames_program(5). Changing one length means changing the other.
    std::snprintf(range, sizeof range, "(0x80010000..0x%08X, ", 0x80010000u + body);
    struct Case {
        const char* name;
        std::string local, disc, line;
        bool armed;
    };
    const Case cases[] = {
        {"local executable", (tree.root / "local.exe").string(), disc.string(), std::string(range) + "local EXE)",
         true},
        {"a header only counts as missing", (tree.root / "header_only.exe").string(), disc.string(),
         std::string(range) + "disc ", true},
        {"neither", "", "", "text image guard NOT armed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Capturing starts before the guard is armed, because the line is printed during that
        // call.
        testing::internal::CaptureStdout();
        arm_text_image_guard(c.local, 0x80010000u, c.disc);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        EXPECT_EQ(dirty_ram_text_image_registered() != 0, c.armed);
        uint32_t lo = 0, hi = 0;
        if (c.armed && dirty_ram_text_image_range(&lo, &hi)) {
            // The registered range holds physical addresses: load address 0x80010000 appears as
            // 0x10000, and hi is the first address after the body.
            EXPECT_EQ(lo, 0x10000u);
            EXPECT_EQ(hi, 0x10000u + body);
        }
        // The registration outlives the call that made it, so each case drops its own before the
        // next one checks whether an image is registered.
        text_image_guard_release();
        EXPECT_FALSE(dirty_ram_text_image_registered());
    }
}

}  // namespace
