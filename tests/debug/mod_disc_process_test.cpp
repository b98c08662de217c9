// Mods that change the disc the drive reads, under `kestravo --headless` on
// the demo disc: the boot ROM loads KSTV_000.01 through the drive, so a change
// to the program file's bytes on the disc shows in RAM (the font palette's white
// turns red). A guarded disc write, and a derived disc built by a decoder
// program into the mods cache and mounted in the stock disc's place. On a
// disc of its own a guest program reads files through the drive and keeps
// their CRC-32s in RAM: a disc write and a plug-in's file replacement show
// there, with the plug-in's audio track, disc change and resident pack.
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "demo_debug_run.h"
#include "derived_disc_fixture.h"
#include "psx_host_hash.h"

namespace fs = std::filesystem;

namespace {

// The palette's entries 1 and 2 in RAM.
std::string ram(const kvtest::Kestravo& k, int len = 2) {
    char a[16];
    std::snprintf(a, sizeof a, "0x%08X", kvtest::demo_symbol("cluts.3") + 2);
    return k.ask({{"cmd", "read_ram"}, {"addr", a}, {"len", len}}).value("hex", "");
}

std::string log_of(const kvtest::Kestravo& k) { return kvtest::file_bytes(k.dir / "run.log"); }

}  // namespace

// A write over entry 1 and an overlay over entry 2 that names the stock
// bytes it replaces by their digest; a wrong guard on the write leaves both
// out, and the sectors that follow arrive stock.
TEST(ModDiscProcess, AGuardedDiscWriteAndAnOverlayChangeTheFileTheGuestReads) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    ASSERT_NE(derived_disc::demo_exe_lba(), 0u);
    const uint64_t at = derived_disc::white_on_disc();
    const std::string iso = kvtest::file_bytes(derived_disc::kDemoDir + "/kestravo_demo.iso");
    const std::string stock = iso.substr(size_t(at), 4);
    ASSERT_EQ(stock.substr(0, 2), std::string("\xff\x7f", 2));
    char stock_hex[9];
    std::snprintf(stock_hex, sizeof stock_hex, "%02x%02x%02x%02x", uint8_t(stock[0]), uint8_t(stock[1]),
                  uint8_t(stock[2]), uint8_t(stock[3]));
    const std::string disc_sha =
        derived_disc::sha256_hex(kvtest::file_bytes(derived_disc::kDemoDir + "/kestravo_demo.bin"));
    const std::string payload("\x1f\x00", 2);
    struct Case {
        const char* name;
        const char* expected;
        std::string ram;
    } cases[] = {{"mod_disc_write", "ff7f", "1f001f00"}, {"mod_disc_guard", "fe7f", stock_hex}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected = c.expected;
        kvtest::Kestravo k(c.name, derived_disc::kGame, {}, {}, "", {}, [&](const fs::path& install) {
            const fs::path pkg = install / "mods" / "installed" / "kv.disc" / "1.0.0";
            derived_disc::write_file(pkg / "red.bin", payload);
            derived_disc::write_file(
                pkg / "manifest.toml",
                "format_version = 8\nid = \"kv.disc\"\nversion = \"1.0.0\"\nname = \"Disc\"\n"
                "[[target]]\ngame_id = \"KESTRAVO-DEMO\"\ndisc_sha256 = \"" +
                    disc_sha +
                    "\"\n[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
                    "[[patch]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = " +
                    std::to_string(at) + "\nexpected = \"" + expected +
                    "\"\nreplace = \"1f00\"\n[[overlay]]\nfeature = \"f\"\ntarget = \"disc_user\"\noffset = " +
                    std::to_string(at + 2) + "\nfile = \"red.bin\"\nsha256 = \"" + derived_disc::sha256_hex(payload) +
                    "\"\nexpected_sha256 = \"" + derived_disc::sha256_hex(stock.substr(2, 2)) + "\"\n");
        });
        ASSERT_TRUE(k.run_to(40)) << log_of(k);
        EXPECT_EQ(ram(k, 4), c.ram) << log_of(k);
        const std::string log = log_of(k);
        const size_t fp_at = log.find("psxmorvek: applied mod plan ");
        ASSERT_NE(fp_at, std::string::npos) << log;
        const std::string fp = log.substr(fp_at + 28, 64);
        const std::string rejected = "psxmorvek: disc mod plan " + fp + " rejected at LBA " +
                                     std::to_string(at / 2048) + "+" + std::to_string(at % 2048) +
                                     " (expected-byte guard failed; disc overlay disabled)\n";
        EXPECT_EQ(kvtest::count_of(log, rejected), expected == "ff7f" ? 0u : 1u) << log;
    }
}

TEST(ModDiscProcess, ADerivedDiscIsBuiltCachedMountedAndReused) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const derived_disc::DerivedFixture f("mod_derived_fixture");
    const fs::path keep = f.dir / "kept_cache";
    const std::string out_sha = derived_disc::sha256_hex(f.changed_bytes);
    std::string fp;
    // The decoder is found as "xdelta3" beside the program.
    {
        kvtest::Kestravo k("mod_derived_build", derived_disc::kGame, {}, {"--disc", f.cue.string()}, "", {},
                           [&](const fs::path& install) {
                               f.package("cp '" + f.changed.string() + "' \"$7\"")(install);
                               fs::rename(install / "decoder.sh", install / "xdelta3");
                           });
        ASSERT_TRUE(k.run_to(40)) << log_of(k);
        EXPECT_EQ(ram(k), "1f00") << log_of(k);
        const std::string log = log_of(k);
        const fs::path mods = k.dir / "install" / "mods";
        EXPECT_NE(log.find("psxmorvek: derived-disc decoder " + (k.dir / "install" / "xdelta3").string() + "\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("psxmorvek: building derived disc for kv.derived...\n"), std::string::npos) << log;
        const size_t fp_at = log.find("psxmorvek: applied mod plan ");
        ASSERT_NE(fp_at, std::string::npos) << log;
        fp = log.substr(fp_at + 28, 64);
        const fs::path cached = mods / "cache" / (fp + ".bin");
        EXPECT_NE(log.find("psxmorvek: cached derived disc " + cached.string() + "\n"), std::string::npos) << log;
        EXPECT_NE(log.find("psxmorvek: stock disc remains " + f.cue.string() + "; mounting private mod cache " +
                           cached.string() + "\n"),
                  std::string::npos)
            << log;
        EXPECT_EQ(derived_disc::sha256_hex(kvtest::file_bytes(cached)), out_sha);
        fs::create_directories(keep);
        for (const auto& e : fs::directory_iterator(mods / "cache"))
            fs::create_hard_link(e.path(), keep / e.path().filename());
    }
    // The cache alone: no decoder runs.
    {
        kvtest::Kestravo k("mod_derived_reuse", derived_disc::kGame, {"PSXMORVEK_XDELTA3=/nonexistent"},
                           {"--disc", f.cue.string()}, "", {}, f.package("", keep));
        ASSERT_TRUE(k.run_to(40)) << log_of(k);
        EXPECT_EQ(ram(k), "1f00") << log_of(k);
        const std::string log = log_of(k);
        EXPECT_EQ(log.find("building derived disc"), std::string::npos) << log;
        EXPECT_NE(log.find("; mounting private mod cache "), std::string::npos) << log;
    }
    // The cached disc beside a sidecar that is a FIFO or far too large to be
    // one: it is not opened or read whole; the disc is built again and the
    // sidecar written as a file.
    for (const bool fifo : {true, false}) {
        SCOPED_TRACE(fifo ? "a FIFO" : "an oversized file");
        const fs::path odd = f.dir / (fifo ? "fifo_cache" : "big_cache");
        fs::create_directories(odd);
        fs::create_hard_link(keep / (fp + ".bin"), odd / (fp + ".bin"));
        const fs::path mark = odd / (fp + ".bin.verified");
        if (fifo) ASSERT_EQ(mkfifo(mark.c_str(), 0644), 0);
        else
            derived_disc::write_file(mark,
                                     kvtest::file_bytes(keep / (fp + ".bin.verified")) + std::string(1 << 20, '\n'));
        kvtest::Kestravo k(fifo ? "mod_derived_fifo_mark" : "mod_derived_big_mark", derived_disc::kGame, {},
                           {"--disc", f.cue.string()}, "", {}, [&](const fs::path& install) {
                               f.package("cp '" + f.changed.string() + "' \"$7\"", odd)(install);
                               fs::rename(install / "decoder.sh", install / "xdelta3");
                           });
        ASSERT_TRUE(k.run_to(40)) << log_of(k);
        EXPECT_EQ(ram(k), "1f00") << log_of(k);
        EXPECT_NE(log_of(k).find("psxmorvek: building derived disc for kv.derived...\n"), std::string::npos)
            << log_of(k);
        const fs::path written = k.dir / "install" / "mods" / "cache" / (fp + ".bin.verified");
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(written)));  // never read a FIFO
        EXPECT_EQ(kvtest::file_bytes(written).substr(0, 5), "size ");
        EXPECT_LT(fs::file_size(written), 4096u);
    }
}

TEST(ModDiscProcess, ABadDecoderOrDiscIsRefusedInWordsAndLeavesNoTemporary) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const derived_disc::DerivedFixture f("mod_derived_bad_fixture");
    const std::string short_file = "head -c 1000 '" + f.changed.string() + "' > \"$7\"";
    const std::string wrong = "cp '" + (f.dir / "demo.bin").string() + "' \"$7\"";
    struct Case {
        const char* name;
        std::string script;
        bool demo_disc;
        std::string error;
    } cases[] = {
        {"mod_derived_exit3", "exit 3", false, "trusted xdelta3 decoder failed with exit code 3"},
        {"mod_derived_short", short_file, false, "kv.derived: derived disc has the wrong output size"},
        {"mod_derived_wrong", wrong, false, "kv.derived: derived disc checksum failed"},
        {"mod_derived_two_files", "exit 0", true,
         "this mod's derived disc needs a single-file raw BIN/CUE disc image (" + derived_disc::kDemoDir +
             "/kestravo_demo.cue is not one)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path dir = fs::current_path() / c.name;
        std::vector<std::string> args;
        if (!c.demo_disc) args = {"--disc", f.cue.string()};
        kvtest::Kestravo k(c.name, derived_disc::kGame,
                           {"PSXMORVEK_XDELTA3=" + (dir / "install" / "decoder.sh").string()}, args, "", {},
                           f.package(c.script));
        // The commit after Play fails, so the start is refused in words.
        const int status = k.proc.signal_and_reap(0, 3000);
        const std::string log = log_of(k);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << log;
        EXPECT_NE(log.find("psxmorvek: cannot launch with selected mods: " + c.error + "\n"), std::string::npos) << log;
        EXPECT_NE(log.find("psxmorvek: start refused (mods)\n"), std::string::npos) << log;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir / "install" / "mods" / "cache", ec))
            EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
    }
}

TEST(ModDiscProcess, TheRealDecoderBuildsTheDiscFromADelta) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    if (!fs::exists("/usr/bin/xdelta3")) GTEST_SKIP() << "xdelta3 is not installed (Debian package xdelta3)";
    const derived_disc::DerivedFixture f("mod_derived_real_fixture");
    const fs::path delta = f.dir / "disc.vcdiff";
    const std::string enc = "/usr/bin/xdelta3 -f -e -s '" + (f.dir / "demo.bin").string() + "' '" + f.changed.string() +
                            "' '" + delta.string() + "'";
    ASSERT_EQ(std::system(enc.c_str()), 0);
    const std::string delta_bytes = kvtest::file_bytes(delta);
    kvtest::Kestravo k("mod_derived_real", derived_disc::kGame, {}, {"--disc", f.cue.string()}, "", {},
                       [&](const fs::path& install) {
                           f.package("")(install);
                           const fs::path pkg = install / "mods" / "installed" / "kv.derived" / "1.0.0";
                           derived_disc::write_file(pkg / "disc.vcdiff", delta_bytes);
                           std::string m = kvtest::file_bytes(pkg / "manifest.toml");
                           const std::string old_sha = derived_disc::sha256_hex("delta bytes");
                           m.replace(m.find(old_sha), 64, derived_disc::sha256_hex(delta_bytes));
                           derived_disc::write_file(pkg / "manifest.toml", m);
                       });
    ASSERT_TRUE(k.run_to(40)) << log_of(k);
    EXPECT_EQ(ram(k), "1f00") << log_of(k);
    EXPECT_NE(log_of(k).find("psxmorvek: derived-disc decoder /usr/bin/xdelta3\n"), std::string::npos) << log_of(k);
}

namespace {

// The file reader (disc_files: every 20 frames it reads SYSTEM.CNF and
// DATA.BIN through the drive and keeps their LBAs, sizes and CRC-32s at
// 0x80180000), its SYSTEM.CNF and a 10-sector DATA.BIN on a single-file
// BIN/CUE from kv-mkdisc, named `base` in `dir`.
fs::path three_file_disc(const fs::path& dir, const std::string& base) {
    const fs::path files = dir / (base + "_files");
    fs::create_directories(files);
    derived_disc::write_file(files / "SYSTEM.CNF",
                             "BOOT = cdrom:\\FILES.EXE;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFFF0\r\n");
    fs::copy_file(fs::path(KV_BINARY_DIR) / "fixtures" / "disc_files.exe", files / "FILES.EXE",
                  fs::copy_options::overwrite_existing);
    derived_disc::write_file(files / "DATA.BIN", std::string(10 * 2048, 'D'));
    const std::string line = std::string(KV_BINARY_DIR) + "/tools/disc/kv-mkdisc --audio-seconds 0 '" + files.string() +
                             "' '" + dir.string() + "' " + base + " > '" + (dir / "mkdisc.log").string() + "' 2>&1";
    EXPECT_EQ(std::system(line.c_str()), 0) << line;
    return dir / (base + ".cue");
}

const char kFilesGame[] =
    "[game]\nname = \"Disc files\"\nid = \"KV-DISC-FILES\"\nexe = \"FILES.EXE\"\nload_address = \"80010000\"\n"
    "entry_pc = \"80010000\"\ntext_size = \"00000800\"\nstack_base = \"801FFFF0\"\n"
    "[recompiler]\nseeds = \"seeds.txt\"\n";

uint32_t crc32_of(const std::string& bytes) {
    uint32_t c = 0xFFFFFFFFu;
    for (const char ch : bytes) {
        c ^= uint8_t(ch);
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// The reader's words for DATA.BIN (LBA, size, CRC-32), once it has read twice.
std::vector<uint32_t> guest_data_file(const kvtest::Kestravo& k) {
    for (int i = 0; i < 200; ++i) {
        const std::string hex =
            k.ask({{"cmd", "read_ram"}, {"addr", "0x80180000"}, {"len", 28}}).value("hex", std::string());
        std::vector<uint32_t> w;
        for (size_t at = 0; at + 8 <= hex.size(); at += 8) {
            uint32_t v = 0;
            for (int b = 3; b >= 0; --b)
                v = v << 8 | uint32_t(std::stoul(hex.substr(at + size_t(b) * 2, 2), nullptr, 16));
            w.push_back(v);
        }
        if (w.size() == 7 && (w[0] >> 16) == 0xF11E && (w[0] & 0xFFFF) >= 2) return {w[4], w[5], w[6]};
        k.run_to(k.frame() + 5);
    }
    return {};
}

// test.disc's package (its two resources and the seed of DATA.BIN's new
// bytes), on by default or switched off.
std::function<void(const fs::path&)> disc_plugin_package(bool on = true) {
    return [on](const fs::path& install) {
        const fs::path pkg = install / "mods" / "installed" / "kv.discplug" / "1.0.0";
        std::string extent(2 * 2336, '\0');
        for (size_t s = 0; s < 2; ++s) {
            const char sub[8] = {0, 0, 8, 0, 0, 0, 8, 0};
            std::memcpy(&extent[s * 2336], sub, 8);
            std::memset(&extent[s * 2336 + 8], 'E', 2048);
        }
        const std::string track(75 * 2352, '\x11');
        derived_disc::write_file(pkg / "extent.bin", extent);
        derived_disc::write_file(pkg / "track.raw", track);
        auto resource = [](const char* id, const std::string& bytes, const char* file) {
            return std::string("[[resource]]\nfeature = \"disc\"\nid = \"") + id + "\"\nlabel = \"" + id +
                   "\"\nsize = " + std::to_string(bytes.size()) + "\nsha256 = \"" + derived_disc::sha256_hex(bytes) +
                   "\"\ndefault = \"" + file + "\"\n";
        };
        derived_disc::write_file(
            pkg / "manifest.toml",
            "format_version = 10\nid = \"kv.discplug\"\nversion = \"1.0.0\"\nname = \"Disc plug-in\"\n"
            "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"disc\"\nname = \"Disc\"\n"
            "[[option]]\nfeature = \"disc\"\nid = \"seed\"\nlabel = \"Seed\"\n"
            "type = \"integer\"\nmin = 0\nmax = 255\ndefault = 3\n" +
                resource("extent", extent, "extent.bin") + resource("track", track, "track.raw") +
                "[[plugin]]\nfeature = \"disc\"\nid = \"test.disc\"\n");
        derived_disc::write_file(install / "mods" / "state.toml",
                                 std::string("format_version = 2\n[[package]]\nid = \"kv.discplug\"\nenabled = true\n"
                                             "[[feature]]\npackage_id = \"kv.discplug\"\nid = \"disc\"\nenabled = ") +
                                     (on ? "true" : "false") + "\n");
    };
}

// The first resident record's state and a mod counter's count.
std::string resident_state(const kvtest::Kestravo& k) {
    const nlohmann::json j = k.ask({{"cmd", "resident_status"}});
    return j["packs"].empty() ? j.dump() : j["packs"][0].value("state", "");
}
uint64_t mod_counter(const kvtest::Kestravo& k, const std::string& name) {
    const nlohmann::json counters = k.ask({{"cmd", "mod_counters"}});
    for (const nlohmann::json& c : counters["counters"])
        if (c.value("name", "") == name) return c.value("count", uint64_t(0));
    return 0;
}

}  // namespace

// A plug-in that changes the disc while it activates: the file the guest
// reads through the drive is its replacement, its audio track is one more on
// the disc, the disc it asks for is put in the drive once, and its resident
// pack is built and cached in a first run, taken from the cache in a second
// and rebuilt when the cached file no longer checks; a portable copy caches it
// below its own folder. With the feature off the guest reads the stock file.
TEST(ModDiscProcess, APlugInReplacesAFileAppendsATrackChangesDiscsAndKeepsAResidentPack) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const fs::path dir = fs::current_path() / "mod_disc_plugin_discs";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path one = three_file_disc(dir, "one"), two = three_file_disc(dir, "two");
    ASSERT_TRUE(fs::exists(one) && fs::exists(two)) << kvtest::file_bytes(dir / "mkdisc.log");
    std::string toml = kFilesGame;
    toml.insert(toml.find("[recompiler]"),
                "discs = [" + nlohmann::json(one.string()).dump() + ", " + nlohmann::json(two.string()).dump() + "]\n");
    const fs::path cache = dir / "resident";
    const std::vector<std::string> env = {"PSX_RESIDENT_CACHE=" + cache.string()};
    const std::vector<std::string> args = {"--disc", one.string()};
    const uint32_t stock_sectors = uint32_t(fs::file_size(dir / "one.bin") / 2352);
    std::string replaced(3000, '\0');
    for (size_t i = 0; i < replaced.size(); ++i) replaced[i] = char(i * 7 + 3);
    {
        kvtest::Kestravo k("mod_disc_plugin_off", toml, env, args, "", {}, disc_plugin_package(false), KV_PLUGTEST_BIN);
        ASSERT_TRUE(k.run_to(10)) << log_of(k);
        const std::vector<uint32_t> data = guest_data_file(k);
        ASSERT_EQ(data.size(), 3u) << log_of(k);
        EXPECT_EQ(data[1], 20480u);
        EXPECT_EQ(data[2], crc32_of(std::string(20480, 'D')));
        EXPECT_EQ(k.ask({{"cmd", "cdrom_state"}}).value("tracks", 0), 1);
    }
    {
        kvtest::Kestravo k("mod_disc_plugin_1", toml, env, args, "", {}, disc_plugin_package(), KV_PLUGTEST_BIN);
        ASSERT_TRUE(k.run_to(10)) << log_of(k);
        // The extent first behind the disc, the new file after it.
        const std::string status =
            k.ask({{"cmd", "mod_cmd"}, {"name", "test.disc"}, {"args", "status"}}).value("reply", "");
        const std::string head =
            "extent=" + std::to_string(stock_sectors) + " data=1@" + std::to_string(stock_sectors + 2) + " track=1@";
        EXPECT_EQ(status.substr(0, head.size()), head) << status << "\n" << log_of(k);
        EXPECT_TRUE(status.ends_with("+75 pack=3")) << status;
        const std::vector<uint32_t> data = guest_data_file(k);
        ASSERT_EQ(data.size(), 3u) << log_of(k);
        EXPECT_EQ(data[0], stock_sectors + 2) << "the guest found the file where the plug-in put it";
        EXPECT_EQ(data[1], 3000u);
        EXPECT_EQ(data[2], crc32_of(replaced));
        EXPECT_EQ(k.ask({{"cmd", "cdrom_state"}}).value("tracks", 0), 2);
        EXPECT_EQ(resident_state(k), "prepared");
        EXPECT_EQ(mod_counter(k, "resident.prepared"), 1u);
        // Disc 2 once the plug-in has seen 60 vertical blanks, and only once.
        ASSERT_TRUE(k.run_to(120));
        const nlohmann::json tray = k.ask({{"cmd", "disc_tray_log"}});
        ASSERT_EQ(tray["events"].size(), 1u) << tray.dump();
        EXPECT_EQ(tray["events"][0].value("origin", ""), "auto");
        EXPECT_EQ(tray["events"][0].value("to", 0), 2);
        // A serve event the plug-in records for its pack's DATA.BIN.
        const std::string fed = k.ask({{"cmd", "mod_cmd"}, {"name", "test.disc"}, {"args", "feed"}}).value("reply", "");
        const nlohmann::json events = k.ask({{"cmd", "resident_events"}});
        ASSERT_FALSE(events["entries"].empty()) << events.dump();
        EXPECT_EQ(events["entries"].back().value("op", ""), "test.feed") << events.dump();
        EXPECT_TRUE(fed.ends_with(" 3000")) << fed;
    }
    fs::path packfile;
    for (const auto& e : fs::recursive_directory_iterator(cache))
        if (e.path().extension() == ".pack") packfile = e.path();
    ASSERT_FALSE(packfile.empty()) << "the pack was cached under " << cache;
    {
        kvtest::Kestravo k("mod_disc_plugin_2", toml, env, args, "", {}, disc_plugin_package(), KV_PLUGTEST_BIN);
        ASSERT_TRUE(k.run_to(10)) << log_of(k);
        EXPECT_EQ(resident_state(k), "verified");
        EXPECT_EQ(mod_counter(k, "resident.cache_rejected"), 0u);
    }
    {
        std::string bytes = kvtest::file_bytes(packfile);
        ASSERT_GT(bytes.size(), 200u);
        bytes[bytes.size() - 100] ^= 0x01;
        derived_disc::write_file(packfile, bytes);
        kvtest::Kestravo k("mod_disc_plugin_3", toml, env, args, "", {}, disc_plugin_package(), KV_PLUGTEST_BIN);
        ASSERT_TRUE(k.run_to(10)) << log_of(k);
        EXPECT_EQ(resident_state(k), "prepared");
        EXPECT_EQ(mod_counter(k, "resident.cache_rejected"), 1u);
    }
    {
        // A portable copy with no cache folder named keeps its pack below its
        // own folder, and its temporary files too.
        const auto portable = [](const fs::path& install) {
            disc_plugin_package()(install);
            derived_disc::write_file(install / "portable.txt", "");
        };
        kvtest::Kestravo k("mod_disc_plugin_portable", toml, {}, args, "", {}, portable, KV_PLUGTEST_BIN);
        ASSERT_TRUE(k.run_to(10)) << log_of(k);
        EXPECT_EQ(resident_state(k), "prepared");
        const fs::path own = k.dir / "install" / "cache";
        EXPECT_TRUE(fs::is_directory(own / "tmp"));
        int packs = 0;
        if (fs::is_directory(own / "resident"))
            for (const auto& e : fs::recursive_directory_iterator(own / "resident"))
                packs += e.path().extension() == ".pack";
        EXPECT_EQ(packs, 1) << "the pack goes below " << own / "resident";
    }
    fs::remove_all(dir);
}

// A guarded disc write over DATA.BIN: the guest's CRC-32 is the patched
// file's; with a wrong guard the file reads stock.
TEST(ModDiscProcess, TheGuestsReadOfAFileSeesTheGuardedDiscWrite) {
    if (!kvtest::built()) GTEST_SKIP() << "the demo disc and the boot ROM are built";
    const fs::path dir = fs::current_path() / "mod_disc_write_disc";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path cue = three_file_disc(dir, "files");
    ASSERT_TRUE(fs::exists(cue)) << kvtest::file_bytes(dir / "mkdisc.log");
    uint32_t data_lba = 0;
    {
        const std::string iso = kvtest::file_bytes(dir / "files.bin");
        // The root directory's first sector, user data of a raw image.
        const auto user = [&](uint32_t lba) { return iso.substr(size_t(lba) * 2352 + 24, 2048); };
        const std::string pvd = user(16), root = user(derived_disc::le32(pvd, 156 + 2));
        for (size_t at = 0; at < root.size() && root[at];) {
            if (root.compare(at + 33, 10, "DATA.BIN;1") == 0) data_lba = derived_disc::le32(root, at + 2);
            at += uint8_t(root[at]);
        }
    }
    ASSERT_NE(data_lba, 0u);
    std::string patched(20480, 'D');
    patched[5000] = 'Z';
    patched[5001] = 'Y';
    for (const char* expected : {"4444", "4445"}) {
        SCOPED_TRACE(expected);
        kvtest::Kestravo k(std::string("mod_disc_write_") + expected, kFilesGame, {}, {"--disc", cue.string()}, "", {},
                           [&](const fs::path& install) {
                               derived_disc::write_file(
                                   install / "mods" / "installed" / "kv.w" / "1.0.0" / "manifest.toml",
                                   "format_version = 8\nid = \"kv.w\"\nversion = \"1.0.0\"\nname = \"W\"\n"
                                   "[[target]]\ngame_id = \"*\"\n[[feature]]\nid = \"f\"\nname = \"F\"\n"
                                   "default_enabled = true\n[[patch]]\nfeature = \"f\"\ntarget = "
                                   "\"disc_user\"\noffset = " +
                                       std::to_string(uint64_t(data_lba) * 2048 + 5000) + "\nexpected = \"" + expected +
                                       "\"\nreplace = \"5a59\"\n");
                           });
        ASSERT_TRUE(k.run_to(10)) << log_of(k);
        const std::vector<uint32_t> data = guest_data_file(k);
        ASSERT_EQ(data.size(), 3u) << log_of(k);
        EXPECT_EQ(data[2], crc32_of(std::string(expected) == "4444" ? patched : std::string(20480, 'D'))) << log_of(k);
    }
    fs::remove_all(dir);
}
