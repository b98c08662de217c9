// A headless capture's WAV goes beside its name and is renamed into place
// when the run ends: a run killed while capturing leaves the file that was
// there, and the next capture into the folder removes the temporary.
#include <gtest/gtest.h>
#include <signal.h>

#include "kestravo_process.h"
#include "psx_le.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

// Gives the full paths, in no set order, of the entries directly in `dir` whose names hold the
// marker; a folder that can't be opened throws.
std::vector<std::string> temporaries_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(".tmp-kestravo-") != std::string::npos)
            names.push_back(e.path().string());
    return names;
}

TEST(CaptureWavProcess, AKilledCaptureLeavesTheOldFileAndTheNextRemovesItsTemporary) {
    InstallTree tree;
    const fs::path exe = tree.install(tree.shared / "install");
    const fs::path dir = tree.root / "work";
    const fs::path cards = dir / "cards";
    const fs::path takes = dir / "takes";  // the WAV's folder, its own
    fs::create_directories(cards);
    fs::create_directories(takes);
    const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
    const fs::path demo = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
    const fs::path wav = takes / "sound.wav";
    // These 17 bytes are no WAV, so if the second run left them in place the size check at the end
    // would fail.
    write_text(wav, "the previous take");
    // Both runs share these arguments, so the second captures to the same name in the folder where
    // the first left its temporary.
    const std::vector<std::string> base = {"--headless",    "--bios",       rom.string(),    "--disc",    demo.string(),
                                           "--memcard-dir", cards.string(), "--capture-wav", wav.string()};
    {
        kvtest::KestravoProcess k;
        std::vector<std::string> argv = {exe.string()};
        argv.insert(argv.end(), base.begin(), base.end());
        argv.insert(argv.end(), {"--debug-port", std::to_string(k.port())});
        k.start(argv, {"HOME=" + dir.string(), "PATH=/usr/bin:/bin", "PSX_DEBUG_SERVER=1"}, dir, dir / "run.log");
        ASSERT_TRUE(k.reach_frame(60, 3000)) << read_text(dir / "run.log");
        // SIGKILL can't be caught, so the program gets no chance to rename or remove its
        // temporary. Reaping matters too: a temporary whose writer's pid is still live is kept.
        ASSERT_NE(k.signal_and_reap(SIGKILL, 300), -1);
    }
    const std::string kept = read_text(wav);
    EXPECT_TRUE(kept == "the previous take") << "the killed run wrote over the file (" << kept.size() << " bytes)";
    const std::vector<std::string> left = temporaries_in(takes);
    // Fatal on a mismatch, because `left[0]` is read below.
    ASSERT_EQ(left.size(), 1u) << "the killed run's temporary";

    std::vector<std::string> args = base;
    // This run ends by itself, so its own temporary is renamed too and none may remain.
    args.insert(args.end(), {"--exit-at-frame", "30"});
    const RunResult r = run_program(exe, args, {{"HOME", dir.string()}, {"PATH", "/usr/bin:/bin"}}, dir);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("kestravo: removed leftover temporary file " + left[0]), std::string::npos) << r.err;
    EXPECT_TRUE(temporaries_in(takes).empty());
    const std::string b = read_text(wav);
    // Guards the fixed header offsets read below. For a 1,044-byte file the size at offset 4 must
    // be 1,036 and the one at offset 40 must be 1,000.
    ASSERT_GT(b.size(), 44u);
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    const auto* p = reinterpret_cast<const uint8_t*>(b.data());
    EXPECT_EQ(psx_le32(p + 4), b.size() - 8);
    EXPECT_EQ(b.substr(36, 4), "data");
    EXPECT_EQ(psx_le32(p + 40), b.size() - 44);
}

}  // namespace
