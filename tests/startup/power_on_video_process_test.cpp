// The video standard the console powers on in follows the disc's region: a
// disc made by kv-mkdisc whose SYSTEM.CNF boots a European serial runs PAL
// from the first frame (GPUSTAT's video mode bit, the guest timing, 50 Hz
// pacing), an American one NTSC. The program on it never sets a display
// mode of its own.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;
using nlohmann::json;

namespace {

// A raw .bin/.cue disc in `dir` from kv-mkdisc: SYSTEM.CNF booting `serial`, the program under that name.
fs::path mkdisc(const fs::path& dir, const std::string& serial, const std::vector<uint8_t>& program) {
    const fs::path files = dir / "files";
    fs::create_directories(files);
    write_text(files / "SYSTEM.CNF",
               "BOOT = cdrom:\\" + serial + ";1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n");
    std::ofstream(files / serial, std::ios::binary)
        .write(reinterpret_cast<const char*>(program.data()), std::streamsize(program.size()));
    const RunResult r =
        run_program(fs::path(KV_BINARY_DIR) / "tools" / "disc" / "kv-mkdisc",
                    {"--audio-seconds", "0", files.string(), dir.string(), "disc"}, {{"PATH", "/usr/bin:/bin"}}, dir);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    return dir / "disc.cue";
}

TEST(PowerOnVideoProcess, TheDiscsRegionChoosesTheStandard) {
    const struct {
        const char* serial;
        int pal;
        double hz;
        const char* line;  // in the log
    } rows[] = {
        {"SLES_000.01", 1, 50.0, "psxmorvek: disc region PAL (serial SLES-00001)"},
        {"SCES_123.45", 1, 50.0, "psxmorvek: disc region PAL (serial SCES-12345)"},
        {"SLUS_000.01", 0, 59.94, "psxmorvek: disc region NTSC-U (serial SLUS-00001)"},
        {"SLPS_000.01", 0, 59.94, "psxmorvek: disc region NTSC-J (serial SLPS-00001)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.serial);
        InstallTree tree;
        const fs::path exe = tree.install(tree.shared / "install");
        write_bios(tree.root, "bios.rom");
        // Pad polls each vertical blank from I_STAT; no GP1 write at all.
        const fs::path cue = mkdisc(tree.root, row.serial, fixture_program("rumble.exe", 1000000));
        kvtest::KestravoProcess k;
        k.start({exe.string(), "--headless", "--bios", "bios.rom", "--disc", cue.string(), "--memcard-dir", "cards",
                 "--debug-port", std::to_string(k.port())},
                {"HOME=" + (tree.root / "home").string(), "PATH=/usr/bin:/bin"}, tree.root, tree.root / "run.log");
        ASSERT_TRUE(k.reach_frame(30)) << read_text(tree.root / "run.log");
        const json timing = k.ask(json{{"cmd", "display_timing"}});
        const json gpu = k.ask(json{{"cmd", "gpu_state"}});
        k.quit_and_reap();
        const std::string log = read_text(tree.root / "run.log");
        EXPECT_EQ(timing.value("pal", -1), row.pal) << timing.dump();
        EXPECT_NEAR(timing.value("guest_hz", 0.0), row.hz, 1e-6) << timing.dump();
        EXPECT_NEAR(timing.value("pacer_hz", 0.0), row.hz, 0.01) << "the pacer follows the standard";
        const uint32_t gpustat = uint32_t(std::stoul(gpu.value("gpustat", std::string("0")), nullptr, 16));
        EXPECT_EQ((gpustat >> 20) & 1u, uint32_t(row.pal)) << "GPUSTAT's video mode " << gpu.dump();
        EXPECT_NE(log.find(row.line), std::string::npos) << log;
    }
}

}  // namespace
