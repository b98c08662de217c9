// The title's media preparer "kestravo.disc-file" under `kestravo
// --headless`: a package asks for the player's own disc (its data track as
// raw Mode 2 sectors, 29 x 2,336 bytes for the demo) and one file of it;
// the start takes KSTV_000.01 from that disc into the prepared-imports
// folder, the plan accepts it by its size and digest (its resource line,
// under the plan's fingerprint), and the launch timings name the package's
// feature. A cooked image as the disc is refused in words.
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "demo_debug_run.h"
#include "derived_disc_fixture.h"

namespace fs = std::filesystem;

namespace {

// The demo's data track in the "psx-mode2" layout: 2,336 bytes a sector.
std::string mode2_track() {
    const std::string bin = kvtest::file_bytes(derived_disc::kDemoDir + "/kestravo_demo.bin");
    std::string out;
    for (size_t at = 0; at + 2352 <= bin.size(); at += 2352) out += bin.substr(at + 16, 2336);
    return out;
}

// The package and the player's choice of disc, as the Mods page saves it.
std::function<void(const fs::path&)> copy_package(const fs::path& disc) {
    return [disc](const fs::path& install) {
        const std::string track = mode2_track(),
                          exe = kvtest::file_bytes(derived_disc::kDemoDir + "/stage/KSTV_000.01");
        derived_disc::write_file(
            install / "mods" / "installed" / "kv.exe" / "1.0.0" / "manifest.toml",
            "format_version = 10\nid = \"kv.exe\"\nversion = \"1.0.0\"\nname = \"Program copy\"\n"
            "prepare = \"kestravo.disc-file\"\n[[target]]\ngame_id = \"KESTRAVO-DEMO\"\n"
            "[[feature]]\nid = \"copy\"\nname = \"Copy\"\ndefault_enabled = true\n"
            "[[option]]\nfeature = \"copy\"\nid = \"file\"\nlabel = \"File\"\ntype = \"choice\"\n"
            "default = \"KSTV_000.01\"\n[[option.choice]]\nvalue = \"KSTV_000.01\"\nlabel = \"The program\"\n"
            "[[resource]]\nfeature = \"copy\"\nid = \"disc\"\nlabel = \"Your disc\"\nformat = \"psx-mode2\"\n"
            "input_only = true\nrequired = true\nsize = " +
                std::to_string(track.size()) + "\nsha256 = \"" + derived_disc::sha256_hex(track) +
                "\"\n[[resource]]\nfeature = \"copy\"\nid = \"exe\"\nlabel = \"Program\"\nformat = \"file\"\n"
                "required = true\nsize = " +
                std::to_string(exe.size()) + "\nsha256 = \"" + derived_disc::sha256_hex(exe) + "\"\n");
        derived_disc::write_file(
            install / "mods" / "state.toml",
            "format_version = 2\n[[feature]]\npackage_id = \"kv.exe\"\nid = \"copy\"\nenabled = true\n"
            "[feature.resources]\ndisc = \"" +
                disc.string() + "\"\n");
    };
}

}  // namespace

TEST(ModPreparerProcess, TheDiscFilePreparerTakesAFileOfThePlayersDisc) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    ASSERT_EQ(mode2_track().size(), 29u * 2336u);
    {
        kvtest::Kestravo k("mod_preparer_file", derived_disc::kGame, {}, {}, "", {},
                           copy_package(derived_disc::kDemoDir + "/kestravo_demo.cue"));
        ASSERT_TRUE(k.run_to(10)) << kvtest::file_bytes(k.dir / "run.log");
        const fs::path made = k.dir / "home" / ".cache" / "psxmorvek" / "imports" / "kv.exe" / "copy" / "exe";
        const std::string staged = kvtest::file_bytes(derived_disc::kDemoDir + "/stage/KSTV_000.01");
        ASSERT_GT(staged.size(), 2048u);
        EXPECT_EQ(kvtest::file_bytes(made), staged) << kvtest::file_bytes(k.dir / "run.log");
        // The plan names the prepared file by its loaded content, its size
        // and digest; the disc it came from is the preparer's input alone
        // and no part of the plan. The start gives the SHA-256 of that text.
        const std::string text =
            "source_disc=" +
            derived_disc::sha256_hex(kvtest::file_bytes(derived_disc::kDemoDir + "/kestravo_demo.bin")) +
            "\nkv.exe@1.0.0\nfeature:copy=enabled\nfeature:copy:file=KSTV_000.01\n"
            "resource:kv.exe:copy:exe=file:" +
            std::to_string(staged.size()) + ":" + derived_disc::sha256_hex(staged) + "\n";
        EXPECT_NE(kvtest::file_bytes(k.dir / "run.log")
                      .find("psxmorvek: applied mod plan " + derived_disc::sha256_hex(text) + "\n"),
                  std::string::npos)
            << text << kvtest::file_bytes(k.dir / "run.log");
        const nlohmann::json timings = k.ask({{"cmd", "host_launch_timings"}});
        int ok = -1;
        for (const auto& e : timings["entries"])
            if (e.value("stage", "") == "media_provider" && e.value("package", "") == "kv.exe" &&
                e.value("feature", "") == "copy")
                ok = e.value("ok", 0);
        EXPECT_EQ(ok, 1) << timings.dump();
    }
    // The same disc as a cooked image has lost its subheaders.
    {
        kvtest::Kestravo k("mod_preparer_cooked", derived_disc::kGame, {}, {}, "", {},
                           copy_package(derived_disc::kDemoDir + "/kestravo_demo.iso"));
        const int status = k.proc.signal_and_reap(0, 3000);
        const std::string log = kvtest::file_bytes(k.dir / "run.log");
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << log;
        EXPECT_NE(log.find("psxmorvek: cannot launch with selected mods: Program copy: donor requires raw Mode-2 "
                           "sectors (BIN/CUE or raw ISO); cooked ISO loses XA media\n"),
                  std::string::npos)
            << log;
    }
}
