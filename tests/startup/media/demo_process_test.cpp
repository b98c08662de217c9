// The bundled default through the program itself: `kestravo --headless`
// boots the demo disc with the project's boot ROM, captures frames and
// sound, plays an input script and saves to a card in its own folder. The
// checks read only what the process wrote: the PNGs, the WAV and the card.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "disc_writer.h"
#include "psx_le.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

// The program's first read waits for the far seek from the start of the
// disc, so its pictures start about frame 26.
constexpr uint32_t kFrom = 23, kTo = 47;  // captured frames
constexpr uint32_t kApproved = 43;  // the approved frame
// Frame 43 of the first run on a fresh card: title, frame counter, the pad
// line, "CARD SAVED AND READ, RUN 1", the textured cube, the MDEC picture.
constexpr uint64_t kApprovedDigest = 0xa2465a8d0abda3bdull;
constexpr uint32_t kCrossFrom = 33, kCrossTo = 36;  // Cross held (the cube loses its texture)

uint64_t digest(const Picture& p) {
    uint64_t d = 1469598103934665603ull;
    for (uint8_t b : p.rgb) d = (d ^ b) * 1099511628211ull;
    return d;
}

// The largest change of red between neighbours across a box: the checker's
// edges on the textured cube, a smooth ramp on the untextured one.
int max_step(const Picture& p, int x0, int y0, int x1, int y1) {
    int m = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x + 1 < x1; ++x) m = std::max(m, std::abs(p.at(x, y)[0] - p.at(x + 1, y)[0]));
    return m;
}

struct DemoProcess {
    RunResult run;
    fs::path capture;
    Picture frame(uint32_t n) const {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%06u.png", n);
        return read_png(capture / name);
    }
};

struct Fixture {
    InstallTree tree;
    fs::path exe, rom;
    std::map<std::string, std::string> env;
    Fixture() {
        exe = tree.install(tree.shared / "install");
        rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
        env = {{"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}};
    }
    // One headless run of `disc` to frame to + 1 at most, capturing from..to,
    // with a card folder of its own (name/cards).
    // `extra_env` is added to the fixture's environment for this run.
    DemoProcess run(const std::string& name, const fs::path& disc, const std::string& script, uint32_t from = kFrom,
                    uint32_t to = kTo, const std::map<std::string, std::string>& extra_env = {}) const {
        DemoProcess p;
        std::map<std::string, std::string> run_env = env;
        run_env.insert(extra_env.begin(), extra_env.end());
        const fs::path dir = tree.root / name;
        p.capture = dir / "capture";
        fs::create_directories(p.capture);
        write_text(dir / "input.txt", script);
        p.run = run_program(
            exe,
            {"--headless", "--bios", rom.string(), "--disc", disc.string(), "--memcard-dir", (dir / "cards").string(),
             "--capture-out", p.capture.string(), "--capture-from", std::to_string(from), "--capture-to",
             std::to_string(to), "--capture-wav", (p.capture / "sound.wav").string(), "--input-script",
             (dir / "input.txt").string(), "--exit-at-frame", std::to_string(to + 1)},
            run_env, dir);
        return p;
    }
};

TEST(DemoProcess, TheProgramRunsTheBundledDemoDisc) {
    Fixture fx;
    const fs::path disc = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
    ASSERT_TRUE(fs::exists(fx.rom) && fs::exists(disc)) << "the boot ROM and the demo disc are built";
    const DemoProcess plain = fx.run("plain", disc, "");
    ASSERT_EQ(plain.run.exit_code, 0) << plain.run.out << plain.run.err;
    EXPECT_NE(plain.run.err.find("tty: boot: starting the disc's program"), std::string::npos) << plain.run.err;
    EXPECT_NE(plain.run.out.find("psxmorvek: run ends: capture-complete"), std::string::npos);
    EXPECT_NE(plain.run.out.find("psxmorvek capture: done frames_written=25 "), std::string::npos) << plain.run.out;
    EXPECT_TRUE(fs::exists(fx.tree.root / "plain" / "psx_cps_exit_trace.json")) << "the session ended normally";

    // The approved picture and what it is made of.
    const Picture f = plain.frame(kApproved);
    ASSERT_EQ(f.width, 320);
    ASSERT_GE(f.height, 224);
    EXPECT_EQ(digest(f), kApprovedDigest) << std::hex << digest(f);
    EXPECT_EQ(f.at(8, 8)[0], 255) << "the title's K, white";
    EXPECT_EQ(f.at(8, 8)[2], 255);
    EXPECT_NE(f.at(14, 8)[0], 255);
    EXPECT_GT(max_step(f, 145, 105, 175, 135), 64) << "the cube is textured";
    // The MDEC picture at 244,24: twelve macroblocks of flat, distinct colours.
    std::vector<uint32_t> blocks;
    for (int m = 0; m < 12; ++m) {
        const uint8_t* p = f.at(244 + (m % 4) * 16 + 4, 24 + (m / 4) * 16 + 4);
        blocks.push_back(uint32_t(p[0]) << 16 | p[1] << 8 | p[2]);
    }
    std::sort(blocks.begin(), blocks.end());
    EXPECT_EQ(std::unique(blocks.begin(), blocks.end()) - blocks.begin(), 12);

    // The SPU tone (1,575 Hz) and the CD audio track (441 Hz) stand out of
    // the sound the process wrote.
    const std::vector<int16_t> left = read_wav_left(plain.capture / "sound.wav");
    ASSERT_GT(left.size(), 44100u * 2 / 5) << "about 25 frames of sound";
    const std::vector<int16_t> tail(left.begin() + long(left.size() / 2), left.end());
    const double tone = tone_level(tail, 1575), cd = tone_level(tail, 441);
    const double floor = std::max({tone_level(tail, 1000), tone_level(tail, 700), tone_level(tail, 2400)});
    EXPECT_GT(tone, 50 * floor);
    EXPECT_GT(cd, 50 * floor);

    // The card in the card folder holds the program's record, run 1.
    const std::string card = read_text(fx.tree.root / "plain" / "cards" / "card1.mcd");
    ASSERT_EQ(card.size(), 131072u);
    EXPECT_EQ(card.substr(0, 2), "MC");
    EXPECT_EQ(card.substr(15 * 128 + 10, 18), "BESLUS-00000KVDEMO");
    EXPECT_EQ(card.substr(0x3C2 * 128, 8), "KVDEMO01");
    EXPECT_EQ(uint8_t(card[0x3C2 * 128 + 8]), 1);

    // The same disc with Cross pressed by the script: the pictures match up
    // to the press and differ from two frames after it.
    const std::string script = std::to_string(kCrossFrom) + " 1:CROSS\n" + std::to_string(kCrossTo) + " 1:NONE\n";
    const DemoProcess pressed = fx.run("pressed", disc, script);
    ASSERT_EQ(pressed.run.exit_code, 0) << pressed.run.out << pressed.run.err;
    for (uint32_t n = kFrom; n <= kTo; ++n) {
        const uint64_t a = digest(plain.frame(n)), b = digest(pressed.frame(n));
        if (n < kCrossFrom) {
            EXPECT_EQ(a, b) << "frame " << n;
        } else if (n >= kCrossFrom + 2) {
            EXPECT_NE(a, b) << "frame " << n;
        }
    }
    EXPECT_LT(max_step(pressed.frame(kApproved), 145, 105, 175, 135), 16) << "the cube lost its texture";
}

// Every file a capture run wrote (frames, sound, cards), by its name below the run's folder.
std::map<std::string, std::string> written_files(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (const char* sub : {"capture", "cards"})
        for (const auto& e : fs::directory_iterator(dir / sub))
            if (e.is_regular_file()) out[std::string(sub) + "/" + e.path().filename().string()] = read_text(e.path());
    return out;
}

// The boot ROM's anchor record names its handler return, so the kernel-call
// tier comes on with it; the demo's frames, sound and card are then exactly
// the interpreted boot ROM's. It has no shell: boot skip, wished for in the
// settings, says so and stays off, and the run is the interpreted one.
TEST(DemoProcess, TheBootRomsKernelCallTierLeavesTheDemoAsItIs) {
    Fixture fx;
    const fs::path disc = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
    const std::string script = "200 1:CROSS\n260 1:NONE\n";
    const DemoProcess plain = fx.run("plain", disc, script, 0, 299);
    ASSERT_EQ(plain.run.exit_code, 0) << plain.run.out << plain.run.err;
    EXPECT_NE(plain.run.out.find("bios_backend=LLE (recompiled BIOS)  bios_boot=LLE (real intro)"), std::string::npos)
        << plain.run.out;
    const auto reference = written_files(fx.tree.root / "plain");
    ASSERT_TRUE(reference.count("capture/frame_000299.png") && reference.count("capture/sound.wav") &&
                reference.count("cards/card1.mcd"))
        << "300 frames, the sound and the card";

    const struct {
        const char* name;
        std::map<std::string, std::string> env;
        const char* line;
    } cases[] = {
        {"calls_emulated", {{"PSX_BIOS_HLE", "1"}}, "bios_backend=HLE (LLE fallback)  bios_boot=LLE (real intro)"},
        {"calls_emulated_shell_kept",
         {{"PSX_BIOS_HLE", "1"}, {"PSX_BIOS_HLE_KEEP_INTRO", "1"}},
         "bios_backend=HLE (LLE fallback)  bios_boot=LLE (real intro)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DemoProcess r = fx.run(c.name, disc, script, 0, 299, c.env);
        ASSERT_EQ(r.run.exit_code, 0) << r.run.out << r.run.err;
        EXPECT_NE(r.run.out.find(c.line), std::string::npos) << r.run.out;
        EXPECT_EQ(r.run.out.find("kernel-call tier unavailable"), std::string::npos) << r.run.out;
        const auto got = written_files(fx.tree.root / c.name);
        ASSERT_EQ(got.size(), reference.size());
        for (const auto& [name, bytes] : reference) {
            const auto it = got.find(name);
            ASSERT_NE(it, got.end()) << name;
            EXPECT_TRUE(it->second == bytes) << name << " differs from the interpreted boot ROM's";
        }
    }
    // Boot skip wished for in the settings: refused with its reason, once,
    // and the run is the interpreted one.
    write_text(fx.tree.shared / "install" / "settings.toml", "settings_format = 2\n[video]\nfast_boot = true\n");
    const DemoProcess wished = fx.run("boot_skip_wished", disc, script, 0, 299);
    ASSERT_EQ(wished.run.exit_code, 0) << wished.run.out << wished.run.err;
    const std::string refusal =
        "psxmorvek: BIOS boot-skip unavailable on INTERPRETED (no shell entry anchor); playing the real intro\n";
    const size_t at = wished.run.out.find(refusal);
    EXPECT_NE(at, std::string::npos) << wished.run.out;
    EXPECT_EQ(wished.run.out.find(refusal, at + 1), std::string::npos) << "said once";
    EXPECT_NE(wished.run.out.find("bios_boot=LLE (real intro)"), std::string::npos) << wished.run.out;
    const auto got = written_files(fx.tree.root / "boot_skip_wished");
    ASSERT_EQ(got.size(), reference.size());
    for (const auto& [name, bytes] : reference) {
        const auto it = got.find(name);
        ASSERT_NE(it, got.end()) << name;
        EXPECT_TRUE(it->second == bytes) << name << " differs from the interpreted boot ROM's";
    }
}

// The boot ROM's refusals through the process: a disc that is no ISO9660
// volume, one without SYSTEM.CNF and one whose boot executable's header is
// damaged each get their message on the TTY, and the boot ROM then returns,
// which ends the run within a few frames (long before the capture's last
// frame) with the reason on stderr and exit status 1.
TEST(DemoProcess, TheBootRomRefusesBrokenDiscsWithoutHanging) {
    Fixture fx;
    std::string exe = read_text(fs::path(KV_BINARY_DIR) / "fixtures" / "demo_disc.exe");
    ASSERT_GT(exe.size(), 2048u);
    exe[0x1C] = 0x01;  // a text size that is no whole number of sectors
    const std::string cnf = disc_fixture::make_system_cnf("KSTV_000.01");
    struct BrokenDisc {
        const char* name;
        std::vector<disc_fixture::FileSpec> files;
        const char* message;
    };
    const BrokenDisc cases[] = {
        {"not_iso", {}, "boot: the disc has no ISO9660 volume"},
        {"no_cnf", {{"KSTV_000.01", std::vector<uint8_t>(exe.begin(), exe.end())}}, "boot: no SYSTEM.CNF on the disc"},
        {"damaged_exe",
         {{"SYSTEM.CNF", std::vector<uint8_t>(cnf.begin(), cnf.end())},
          {"KSTV_000.01", std::vector<uint8_t>(exe.begin(), exe.end())}},
         "boot: the boot executable's header is damaged"},
    };
    for (const BrokenDisc& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path disc = fx.tree.root / (std::string(c.name) + ".iso");
        if (c.files.empty()) {
            write_text(disc, std::string(64 * 2048, 'x'));  // sectors, but no volume descriptor
        } else {
            disc_fixture::IsoImage iso;
            std::string err;
            ASSERT_TRUE(disc_fixture::build_iso("BROKEN", c.files, &iso, &err)) << err;
            write_text(disc, std::string(reinterpret_cast<const char*>(iso.sectors.data()), iso.sectors.size()));
        }
        const DemoProcess p = fx.run(c.name, disc, "", 1, 600);
        ASSERT_EQ(p.run.exit_code, 1) << p.run.out << p.run.err;
        EXPECT_NE(p.run.err.find(std::string("tty: ") + c.message), std::string::npos) << p.run.err;
        EXPECT_NE(p.run.err.find(std::string("psxmorvek: the disc did not boot: ") + (c.message + 6)),
                  std::string::npos)
            << p.run.err;
        EXPECT_EQ(p.run.err.find("starting the disc's program"), std::string::npos);
        EXPECT_NE(p.run.out.find("psxmorvek runtime: execution completed, PC=0x00000000"), std::string::npos);
        EXPECT_EQ(p.run.out.find("run ends: capture-complete"), std::string::npos) << "ended by itself";
        EXPECT_TRUE(p.frame(1).width > 0) << "frames were captured on the way";
        EXPECT_EQ(p.frame(60).width, 0) << "the boot ROM gave up at once";
    }
}

// A copy of the demo disc cut short still mounts, with one line saying how it
// is cut: the reader keeps whole sectors only, so the game may stop where the
// image ends and the player needs to know why. The whole copy says nothing.
TEST(DemoProcess, ADiscImageCutShortMountsWithItsLine) {
    Fixture fx;
    const fs::path demo = fs::path(KV_BINARY_DIR) / "demo_disc";
    const std::string data = "kestravo_demo.bin", audio = "kestravo_demo (Track 2).bin";
    const uintmax_t data_size = fs::file_size(demo / data), audio_size = fs::file_size(demo / audio);
    ASSERT_EQ(data_size % 2352, 0u);
    const uintmax_t sectors = data_size / 2352;
    ASSERT_GT(sectors, 20u);
    struct Cut {
        const char* name;
        std::string file;
        uintmax_t size;  // 0: left whole
        std::string line;  // "" none
    };
    const Cut cuts[] = {
        {"whole", data, 0, ""},
        {"data_track_at_a_sector", data, 20 * 2352,
         "its data track holds 20 sectors, but its volume says " + std::to_string(sectors)},
        {"data_track_inside_a_sector", data, data_size - 1000,
         data + " is " + std::to_string(data_size - 1000) + " bytes, not a whole number of 2352-byte sectors"},
        {"audio_track_inside_a_sector", audio, audio_size - 1000,
         audio + " is " + std::to_string(audio_size - 1000) + " bytes, not a whole number of 2352-byte sectors"},
    };
    for (const Cut& c : cuts) {
        SCOPED_TRACE(c.name);
        const fs::path dir = fx.tree.root / (std::string(c.name) + "_disc");
        fs::create_directories(dir);
        for (const std::string& f : {std::string("kestravo_demo.cue"), data, audio}) fs::copy_file(demo / f, dir / f);
        if (c.size) fs::resize_file(dir / c.file, c.size);
        const DemoProcess p = fx.run(c.name, dir / "kestravo_demo.cue", "", 1, 4);
        const std::string head = "psxmorvek: The disc image kestravo_demo.cue looks cut short: ";
        if (c.line.empty()) {
            EXPECT_EQ(p.run.exit_code, 0) << p.run.err;
            EXPECT_EQ(p.run.err.find("looks cut short"), std::string::npos) << p.run.err;
            continue;
        }
        EXPECT_NE(p.run.err.find(head + c.line + ". The game may stop where the image ends; a complete dump plays.\n"),
                  std::string::npos)
            << p.run.err;
        EXPECT_EQ(p.run.err.find("Disc Image Not Found"), std::string::npos) << "mounted: " << p.run.err;
        EXPECT_TRUE(p.frame(1).width > 0) << "the console ran";
    }
}

}  // namespace
