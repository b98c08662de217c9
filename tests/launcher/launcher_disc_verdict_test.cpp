// The disc verdict the launcher shows, over generated discs: the expected
// serial, the CRC check, the content check and netplay's share of it.
#include <gtest/gtest.h>

#include <string>

#include "launcher_bridge.h"
#include "psx_disc_identity.h"
#include "psx_startup_disc.h"
#include "start_refusal.h"
#include "startup_process.h"
#include "test_files.h"

namespace fs = std::filesystem;

namespace {

struct VerdictCase {
    const char* name;
    const char* expected_serial;
    int players;
    bool wrong_crc;
    bool wrong_content;
    int verdict;
    int serial_check;
    int disc_ok;
    const char* reason;  // in the status row
};

TEST(LauncherDiscVerdict, TheVerdictTable) {
    const fs::path dir = kvtest::fresh_dir("launcher_disc_verdict");
    const fs::path disc = startup_test::write_disc(dir, "disc.iso", 5, "SLUS_000.01");
    const VerdictCase cases[] = {
        {"verified, netplay off", "SLUS_000.01", 1, false, false, 1, 1, 1, ""},
        {"verified, netplay on", "SLUS_000.01", 2, false, false, 1, 1, 1, ""},
        {"wrong serial", "SLES_999.99", 1, false, false, 3, 2, 1, "the disc does not carry the expected serial"},
        {"CRC mismatch alone", "SLUS_000.01", 1, true, false, 2, 1, 1, ""},
        {"content check fails", "SLUS_000.01", 1, false, true, 3, 1, 0, "Unsupported disc layout"},
    };
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(c.name);
        psx_start_refusal_reset();
        g_startup_discs = StartupDiscs{};
        g_launcher_title.expected_serial = c.expected_serial;
        g_launcher_title.players = c.players;
        g_launcher_title.has_crc = c.wrong_crc;
        g_launcher_title.expected_crc = 0x12345678u;
        PSXMorvekV4::required_disc_fps() =
            c.wrong_content ? std::vector<std::string>{std::string(64, '0')} : std::vector<std::string>{};
        MorvekLauncherCDiscVerify v{};
        ASSERT_EQ(qz_disc_verify(disc.string().c_str(), &v), 1);
        EXPECT_EQ(v.verdict, c.verdict);
        EXPECT_EQ(v.iso_header, 1);
        EXPECT_EQ(v.serial_check, c.serial_check);
        EXPECT_EQ(v.disc_ok, c.disc_ok);
        EXPECT_STREQ(v.serial, "SLUS-00001") << "the disc's own serial";
        if (c.players == 2) {
            EXPECT_EQ(std::strlen(v.fingerprint), 64u);
            EXPECT_GT(v.track_count, 0);
        } else {
            EXPECT_STREQ(v.fingerprint, "");
        }
        char row[1024];
        psx_start_launcher_status_json(row, sizeof row);
        EXPECT_NE(std::string(row).find(c.reason), std::string::npos) << row;
        EXPECT_NE(std::string(row).find(c.verdict == 1   ? "verdict=ok"
                                        : c.verdict == 2 ? "verdict=warning"
                                                         : "verdict=refused"),
                  std::string::npos)
            << row;
        if (c.wrong_content) {
            EXPECT_NE(std::string(v.note).find("Unsupported disc layout"), std::string::npos) << v.note;
        }
    }
    PSXMorvekV4::required_disc_fps().clear();
    g_launcher_title = LauncherTitleFacts{};
}

TEST(LauncherDiscVerdict, NoPathOrNoRecordAndAMissingDisc) {
    MorvekLauncherCDiscVerify v{};
    EXPECT_EQ(qz_disc_verify("", &v), 0);
    EXPECT_EQ(qz_disc_verify("x.iso", nullptr), 0);
    EXPECT_EQ(qz_disc_verify("/nonexistent/disc.iso", &v), 1);
    EXPECT_EQ(v.verdict, 3);
    EXPECT_EQ(v.iso_header, 0);
}

TEST(LauncherDiscVerdict, PreparingAFolderFindsNoDump) {
    const fs::path dir = kvtest::fresh_dir("launcher_prepare_disc");
    char out[256] = "x", msg[256] = "y";
    EXPECT_EQ(qz_prepare_disc(dir.string().c_str(), out, sizeof out, msg, sizeof msg), 0);
    EXPECT_STREQ(msg, "Source dump not found.");
    EXPECT_STREQ(out, "");
    EXPECT_EQ(qz_prepare_disc(nullptr, out, sizeof out, msg, sizeof msg), 0);
}

}  // namespace

namespace {

TEST(LauncherBiosHooks, TheVerdictAndThePreparationOfNoBios) {
    MorvekLauncherCBiosVerify v{};
    EXPECT_EQ(qz_bios_verify(nullptr, nullptr), 0);
    // No translated OpenBIOS is linked and no boot ROM lies beside this
    // program: a BIOS must be chosen (the process cases find the one the
    // build installs beside the game).
    ASSERT_EQ(qz_bios_verify("", &v), 1);
    EXPECT_EQ(v.usable, 0);
    EXPECT_STREQ(v.message, "PlayStation BIOS required (.BIN).");
    ASSERT_EQ(qz_bios_verify("/nonexistent/bios.bin", &v), 1);
    EXPECT_EQ(v.usable, 0);
    EXPECT_STREQ(v.message, "BIOS file not found.");
    char msg[160] = "x";
    EXPECT_EQ(qz_bios_prepare("", msg, sizeof msg, nullptr, nullptr), 0);
    EXPECT_STREQ(msg, "No BIOS selected.");
}

}  // namespace
