// What a netplay start settles before the console runs: the disc
// expectation per disc and the file the room's session BIOS boots.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "netplay_admission.h"
#include "psx_host_hash.h"
#include "psx_startup_disc.h"
#include "runtime_paths.h"

namespace fs = std::filesystem;

namespace {

TEST(NetplayAdmission, EachDiscOfTheRosterBringsItsOwnFingerprint) {
    const fs::path root = fs::path(testing::TempDir()) / ("np_admit_discs_" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    for (const char* n : {"d1.cue", "d2.cue", "d3.cue"}) std::ofstream(root / n) << "x";
    StartupDiscs discs;
    discs.netplay_expect.toc_fingerprint = "title";
    discs.netplay_expect.track_count = 2;
    discs.metadata_roster = {root / "d1.cue", root / "d2.cue", root / "d3.cue"};
    // No list: every disc carries the title's expectation.
    EXPECT_EQ(netplay_expect_for_disc_in(discs, (root / "d2.cue").string()).toc_fingerprint, "title");
    discs.netplay_fps = {"one", "", "three"};
    const struct {
        std::string path;
        std::string fp;
    } rows[] = {
        {(root / "d1.cue").string(), "one"},
        {(root / "d2.cue").string(), "title"},  // an empty entry keeps the title's
        {(root / "d3.cue").string(), "three"},
        {(root / "other.cue").string(), "title"},  // not in the roster
        {"", "title"},
    };
    for (const auto& r : rows) {
        const PSXMorvekV4::NetplayDiscExpect e = netplay_expect_for_disc_in(discs, r.path);
        EXPECT_EQ(e.toc_fingerprint, r.fp) << r.path;
        EXPECT_EQ(e.track_count, 2) << "the rest stays the title's";
    }
    fs::remove_all(root);
}

// A 512 KiB image whose content (and so CRC) differs by `seed`.
fs::path write_image(const fs::path& path, char seed) {
    std::string bytes(524288, '\0');
    for (size_t i = 0; i < 64; ++i) bytes[i] = char(seed + i);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

uint32_t crc_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), {});
    return crc32_compute(reinterpret_cast<const uint8_t*>(b.data()), b.size());
}

TEST(NetplayAdmission, TheSessionBiosIsTheFirstCandidateWithTheAgreedImage) {
    const fs::path root = fs::path(testing::TempDir()) / ("np_admit_bios_" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "exe");
    const fs::path chosen = write_image(root / "chosen.rom", 1);
    const fs::path argument = write_image(root / "argument.rom", 2);
    const fs::path remembered = write_image(root / "exe" / "remembered.rom", 3);
    std::ofstream(root / "exe" / "bios.cfg") << "remembered.rom\n";
    const uint32_t c_chosen = crc_of(chosen), c_arg = crc_of(argument), c_rem = crc_of(remembered);
    fs::path out;
    std::string name = "stale";
    // No token, or another one: nothing was agreed.
    for (const char* token : {"", "scph5501", "OpenBIOS"}) {
        netplay_set_session_bios(token, 0);
        EXPECT_FALSE(resolve_match_session_bios_path(0, chosen.string(), "", root / "exe", &out, &name)) << token;
        EXPECT_TRUE(name.empty());
    }
    netplay_set_session_bios("openbios", 0);
    out = chosen;
    EXPECT_TRUE(resolve_match_session_bios_path(0, chosen.string(), "", root / "exe", &out, &name));
    EXPECT_TRUE(out.empty()) << "the built-in image needs no file";
    netplay_set_session_bios("scph1001", c_rem);
    const struct {
        uint32_t crc;
        std::string configured, argument;
        fs::path found;
    } rows[] = {
        {c_chosen, chosen.string(), argument.string(), chosen},
        {0, chosen.string(), argument.string(), chosen},  // any image, the first candidate
        {c_arg, chosen.string(), argument.string(), argument},
        {c_rem, chosen.string(), argument.string(), root / "exe" / "remembered.rom"},
        {c_rem, (root / "missing.rom").string(), "", root / "exe" / "remembered.rom"},
        {0x12345678u, chosen.string(), argument.string(), fs::path()},  // none fits: true, no path
    };
    for (const auto& r : rows) {
        out = "stale";
        EXPECT_TRUE(resolve_match_session_bios_path(r.crc, r.configured, r.argument, root / "exe", &out, &name));
        EXPECT_EQ(out, r.found) << std::hex << r.crc;
        if (!r.found.empty()) {
            char want[24];
            std::snprintf(want, sizeof want, "BIOS %08x", crc_of(r.found));
            EXPECT_EQ(name, want) << "an image no table knows is named by its CRC";
        }
    }
    netplay_set_session_bios("", 0);
    fs::remove_all(root);
}

// The remembered BIOS is read as every remembered path is: the first line
// of bios.cfg, bounded, anchored on the executable's folder; a file that is
// no regular file, or a line that names nothing, gives no candidate.
TEST(NetplayAdmission, TheRememberedBiosIsReadAsEveryRememberedPath) {
    const fs::path root = fs::path(testing::TempDir()) / ("np_admit_cfg_" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "exe" / "roms");
    const fs::path remembered = write_image(root / "exe" / "roms" / "remembered.rom", 6);
    const fs::path outside = write_image(root / "outside.rom", 8);
    const fs::path cfg = root / "exe" / "bios.cfg";
    const struct {
        const char* what;
        std::string text;  // empty with fifo: a FIFO in its place
        bool fifo;
        fs::path found;
    } rows[] = {
        {"relative, as the program writes it", "roms/remembered.rom\n", false, remembered},
        {"no line end", "roms/remembered.rom", false, remembered},
        {"CRLF", "roms/remembered.rom\r\n", false, remembered},
        {"only the first line counts", "roms/remembered.rom\nroms/other.rom\n", false, remembered},
        {"absolute", outside.string() + "\n", false, outside},
        {"empty first line", "\nroms/remembered.rom\n", false, {}},
        {"a NUL in the line", std::string("roms/remembered.rom\0x", 21) + "\n", false, {}},
        {"longer than the reader takes", "roms/remembered.rom\n" + std::string(1 << 20, '#'), false, remembered},
        {"a FIFO, not waited on", "", true, {}},
    };
    netplay_set_session_bios("scph1001", 0);
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        fs::remove(cfg);
        if (r.fifo) ASSERT_EQ(mkfifo(cfg.c_str(), 0600), 0);
        else std::ofstream(cfg, std::ios::binary) << r.text;
        const fs::path shared = read_cached_path_in(root / "exe", "bios.cfg");
        fs::path out = "stale";
        std::string name;
        EXPECT_TRUE(resolve_match_session_bios_path(0, "", "", root / "exe", &out, &name));
        EXPECT_EQ(out.lexically_normal(), r.found.lexically_normal());
        if (!r.found.empty()) { EXPECT_EQ(out, shared) << "the admission and the start read one path"; }
    }
    netplay_set_session_bios("", 0);
    fs::remove_all(root);
}

// The line a start and a rematch print for the room's session BIOS: the
// retail image the run boots, or the one it lacks (the start refuses, the
// rematch ends the program); the open image is named only when the run boots
// it, and this build ships none.
TEST(NetplayAdmission, AStartAndARematchSayWhichSessionBiosTheyBoot) {
    const fs::path root = fs::path(testing::TempDir()) / ("np_admit_lines_" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "exe");
    const fs::path own = write_image(root / "own.rom", 7);
    const uint32_t c_own = crc_of(own);
    char name[24];
    std::snprintf(name, sizeof name, "BIOS %08x", c_own);
    const std::string dash = "\xE2\x80\x94";
    const struct {
        const char* token;
        uint32_t crc;
        bool rematch, use, missing;
        std::string line;
    } rows[] = {
        {"", 0, true, false, false, ""},
        {"openbios", 0, false, false, false, ""},
        {"openbios", 0, true, false, false, ""},
        {"scph1001", c_own, false, true, false,
         "psxmorvek: netplay session BIOS = " + std::string(name) + " (" + own.string() +
             "; match only; preference unchanged)\n"},
        {"scph1001", c_own, true, true, false,
         "psxmorvek: rematch session BIOS = " + std::string(name) + " (" + own.string() + "; preference unchanged)\n"},
        {"scph1001", 0x1234abcdu, false, false, true,
         "psxmorvek: session BIOS scph1001 (crc 1234abcd) required but no validated dump found " + dash +
             " aborting launch (mixed BIOS images would desync)\n"},
        {"scph1001", 0x1234abcdu, true, false, true,
         "psxmorvek: rematch session BIOS scph1001 (crc 1234abcd) required but no validated dump " + dash +
             " aborting\n"},
    };
    for (const auto& r : rows) {
        netplay_set_session_bios(r.token, r.crc);
        const SessionBiosCheck c = netplay_check_session_bios(own.string(), root / "exe", r.rematch);
        EXPECT_EQ(c.use, r.use) << r.token << " rematch=" << r.rematch;
        EXPECT_EQ(c.missing, r.missing) << r.token << " rematch=" << r.rematch;
        EXPECT_EQ(c.line, r.line);
    }
    netplay_set_session_bios("", 0);
    fs::remove_all(root);
}

}  // namespace

namespace {

// A match switches to the image the room agreed on, whatever the player's
// own choice is, and the check then finds the run booting it.
TEST(NetplayAdmission, AMatchBootsTheAgreedImageInPlaceOfThePlayersChoice) {
    const fs::path root = fs::path(testing::TempDir()) / ("np_admit_switch_" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "exe");
    const fs::path own = write_image(root / "own.rom", 4);
    const fs::path agreed = write_image(root / "exe" / "agreed.rom", 5);
    std::ofstream(root / "exe" / "bios.cfg") << "agreed.rom\n";
    const uint32_t c_agreed = crc_of(agreed);
    const struct {
        const char* what;
        const char* token;
        uint32_t crc;
        fs::path image;
    } rows[] = {
        {"nothing agreed", "", 0, {}},
        {"the open image this build does not ship", "openbios", 0, {}},
        {"the retail image of the agreed CRC", "scph1001", c_agreed, agreed},
        {"a retail image nobody here has", "scph1001", 0x1234abcdu, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        netplay_set_session_bios(r.token, r.crc);
        const fs::path image = netplay_session_bios_image(own.string(), root / "exe");
        EXPECT_EQ(image, r.image);
        if (image.empty()) continue;
        const SessionBiosCheck c = netplay_check_session_bios(image.string(), root / "exe", true);
        EXPECT_TRUE(c.use);
        EXPECT_FALSE(c.missing);
        EXPECT_NE(c.line.find("rematch session BIOS = "), std::string::npos) << c.line;
        // The player's own image would have been refused.
        EXPECT_TRUE(netplay_check_session_bios(own.string(), root / "exe", true).missing);
    }
    netplay_set_session_bios("", 0);
    fs::remove_all(root);
}

}  // namespace
