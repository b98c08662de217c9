// The bundled demo disc booted by the project's boot ROM on the real devices:
// a bounded run of N frames, the picture at a frame, the SPU's output and the
// pad's effect.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../disc/disc_test_util.h"
#include "psx_bus_diag.h"
#include "psx_cdrom.h"
#include "psx_clock.h"
#include "psx_console.h"
#include "psx_gpu.h"
#include "psx_memcard.h"
#include "psx_memory.h"
#include "psx_scheduler.h"
#include "psx_sio.h"
#include "psx_spu.h"

namespace {

struct PadStep {
    uint32_t frame;  // vertical blank at which the host sets the word
    uint16_t buttons;  // active low
};

struct DemoRun {
    std::vector<uint64_t> digests;  // displayed picture, one a frame
    std::vector<uint8_t> rgb;  // the picture at the capture frame, 8-bit RGB
    int width = 0, height = 0;
    std::vector<int16_t> audio;  // interleaved stereo, 44.1 kHz
    std::string tty;
};

struct RunState {
    uint32_t frame = 0, stop = 0, capture = 0;
    std::vector<PadStep> script;
    DemoRun* out = nullptr;
};
RunState s_run;

uint64_t display_digest(std::vector<uint8_t>* rgb, int* w, int* h) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    uint64_t d = 1469598103934665603ull;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            uint8_t c[3];
            gpu_display_pixel_rgb(&info, x, y, &c[0], &c[1], &c[2]);
            for (uint8_t b : c) d = (d ^ b) * 1099511628211ull;
            if (rgb) rgb->insert(rgb->end(), c, c + 3);
        }
    if (w) *w = 320;
    if (h) *h = 240;
    return d;
}

// The host's frame step: drains the SPU, records the picture, sets the pad
// words the script names and ends the run at its last frame.
void on_vblank() {
    RunState& r = s_run;
    spu_catch_up();
    int16_t buf[2048];
    while (uint32_t n = spu_output_pop(buf, 1024)) r.out->audio.insert(r.out->audio.end(), buf, buf + 2 * n);
    ++r.frame;
    const bool cap = r.frame == r.capture;
    r.out->digests.push_back(display_digest(cap ? &r.out->rgb : nullptr, &r.out->width, &r.out->height));
    for (const PadStep& s : r.script)
        if (s.frame == r.frame) sio_set_pad_state_slot(0, s.buttons);
    if (r.frame >= r.stop) {
        g_sched_escape.mode = PSX_SCHED_END;
        psx_scheduler_escape();
    }
}

// A run; with `card` set, slot 1 holds that card file (created blank when
// missing) and is written back at the end.
DemoRun run_demo(uint32_t frames, uint32_t capture, std::vector<PadStep> script, const std::string& card = "",
                 std::string disc = "") {
    DemoRun out;
    const std::string rom = std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom";
    if (disc.empty()) disc = std::string(KV_BINARY_DIR) + "/demo_disc/kestravo_demo.cue";
    const PsxConsoleConfig cfg{rom.c_str(), disc.c_str()};
    char err[256] = {};
    EXPECT_TRUE(psx_console_init(&cfg, err, sizeof err)) << err;
    const MemcardSlotPath none[2] = {{nullptr, 0}, {nullptr, 0}};
    const MemcardSlotPath one[2] = {{card.c_str(), 1}, {nullptr, 0}};
    memcard_init_slots(nullptr, card.empty() ? none : one);
    sio_set_pad_connected(0, 1);
    sio_set_pad_state_slot(0, 0xFFFF);
    psx_guest_tty_reset();
    s_run = RunState{0, frames, capture, std::move(script), &out};
    const GpuVblankOps vblank_ops = {.present = on_vblank};
    gpu_attach_vblank(&vblank_ops);
    psx_scheduler_run(psx_console_cpu());
    gpu_attach_vblank(nullptr);
    psx_cyc_batch_flush();
    memcard_flush_all();
    memcard_init_slots(nullptr, none);
    psx_console_shutdown();
    cdrom_shutdown();
    std::vector<uint8_t> tty(4096);
    const uint64_t n = psx_guest_tty_snapshot(tty.data(), tty.size(), nullptr);
    out.tty.assign(tty.begin(), tty.begin() + long(n));
    return out;
}

uint32_t peek(uint32_t addr) {
    uint32_t v;
    std::memcpy(&v, g_psx_ram + (addr & 0x1FFFFFFFu & g_psx_ram_mask), 4);
    return v;
}

// Writes an 8-bit RGB PNG (for looking at a frame when approving it).
void write_png(const std::string& path, const std::vector<uint8_t>& rgb, int w, int h) {
    std::vector<uint8_t> raw;
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), rgb.begin() + long(y) * w * 3, rgb.begin() + long(y + 1) * w * 3);
    }
    uLongf zn = compressBound(uLong(raw.size()));
    std::vector<uint8_t> z(zn);
    compress2(z.data(), &zn, raw.data(), uLong(raw.size()), 6);
    z.resize(zn);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    auto be32 = [](uint8_t* p, uint32_t v) {
        p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
    };
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        uint8_t len[4], crc[4];
        be32(len, uint32_t(data.size()));
        std::fwrite(len, 1, 4, f);
        std::vector<uint8_t> td(type, type + 4);
        td.insert(td.end(), data.begin(), data.end());
        std::fwrite(td.data(), 1, td.size(), f);
        be32(crc, uint32_t(crc32(0, td.data(), uInt(td.size()))));
        std::fwrite(crc, 1, 4, f);
    };
    std::fwrite("\x89PNG\r\n\x1a\n", 1, 8, f);
    std::vector<uint8_t> ihdr(13, 0);
    be32(&ihdr[0], uint32_t(w));
    be32(&ihdr[4], uint32_t(h));
    ihdr[8] = 8;
    ihdr[9] = 2;
    chunk("IHDR", ihdr);
    chunk("IDAT", z);
    chunk("IEND", {});
    std::fclose(f);
}

// Peak magnitude of the left channel at hz over the second half of the run.
double tone_level(const std::vector<int16_t>& audio, double hz) {
    double re = 0, im = 0;
    const size_t n = audio.size() / 2;
    for (size_t i = n / 2; i < n; ++i) {
        const double a = 2 * M_PI * hz * double(i) / 44100.0;
        re += audio[2 * i] * std::cos(a);
        im += audio[2 * i] * std::sin(a);
    }
    return std::sqrt(re * re + im * im) / double(n - n / 2);
}

const uint8_t* pixel(const DemoRun& r, int x, int y) { return &r.rgb[size_t(y * r.width + x) * 3]; }

// Distinct colours in a box of the captured picture.
size_t colours_in(const DemoRun& r, int x0, int y0, int x1, int y1) {
    std::vector<uint32_t> seen;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const uint8_t* p = pixel(r, x, y);
            const uint32_t c = uint32_t(p[0]) << 16 | p[1] << 8 | p[2];
            if (std::find(seen.begin(), seen.end(), c) == seen.end()) seen.push_back(c);
        }
    return seen.size();
}

// The largest change of red between neighbours across a box: the checker's
// edges on the textured cube, a smooth ramp on the untextured one.
int max_step(const DemoRun& r, int x0, int y0, int x1, int y1) {
    int m = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x + 1 < x1; ++x) m = std::max(m, std::abs(pixel(r, x, y)[0] - pixel(r, x + 1, y)[0]));
    return m;
}

// The program draws from about vertical blank 26: its first read waits for
// the far seek from the start of the disc (about 3 frames).
constexpr uint32_t kFrames = 43;
constexpr uint64_t kApprovedFrame = 0xf4ff7e54b0e7d13dull;
constexpr uint32_t kCross = 0x4000;

// Writes the captured frame as a PNG when KV_DEMO_PNG names a file (for
// approving a changed picture by looking at it).
void maybe_write_png(const DemoRun& r, const char* suffix) {
    if (const char* p = std::getenv("KV_DEMO_PNG"))
        write_png(std::string(p) + suffix + ".png", r.rgb, r.width, r.height);
}

TEST(DemoDisc, BootsDrawsPlaysAndAnswersThePad) {
    const DemoRun plain = run_demo(kFrames, kFrames, {});
    maybe_write_png(plain, "");
    EXPECT_NE(plain.tty.find("boot: starting the disc's program"), std::string::npos) << plain.tty;
    EXPECT_EQ(peek(0x80000F00), 0x4D44564Bu) << "the program set itself up";
    EXPECT_GE(peek(0x80000F04), 15u) << "frames drawn";
    EXPECT_EQ(peek(0x80000F08), 0xFFFFu) << "the pad answered with no buttons down";
    EXPECT_EQ(peek(0x80000F0C), 2u) << "no card in slot 1: reported, not waited on";
    EXPECT_EQ(peek(0x80000F14), 3u) << "Play acknowledged";
    ASSERT_EQ(plain.digests.size(), kFrames);
    ASSERT_EQ(plain.rgb.size(), 320u * 240u * 3u);

    // The approved picture, then what it is made of.
    EXPECT_EQ(plain.digests.back(), kApprovedFrame) << std::hex << plain.digests.back();
    // The font: the K of the title's first column, white, and the gap after it.
    EXPECT_EQ(pixel(plain, 8, 8)[0], 255);
    EXPECT_EQ(pixel(plain, 8, 8)[2], 255);
    EXPECT_NE(pixel(plain, 14, 8)[0], 255);
    // The textured cube in the middle has many colours, the backdrop at the
    // side few.
    EXPECT_GT(colours_in(plain, 140, 100, 180, 140), 20u);
    EXPECT_LT(colours_in(plain, 10, 100, 40, 130), 6u);
    // The MDEC picture (64x48 at 244,24): twelve macroblocks, each one flat
    // colour per luma block, differing from each other.
    std::vector<uint32_t> blocks;
    for (int m = 0; m < 12; ++m) {
        const uint8_t* p = pixel(plain, 244 + (m % 4) * 16 + 4, 24 + (m / 4) * 16 + 4);
        const uint8_t* q = pixel(plain, 244 + (m % 4) * 16 + 3, 24 + (m / 4) * 16 + 3);
        EXPECT_EQ(std::memcmp(p, q, 3), 0) << "block " << m;
        blocks.push_back(uint32_t(p[0]) << 16 | p[1] << 8 | p[2]);
    }
    std::sort(blocks.begin(), blocks.end());
    EXPECT_EQ(std::unique(blocks.begin(), blocks.end()) - blocks.begin(), 12);
    // Each frame is new once the program draws.
    EXPECT_NE(plain.digests[kFrames - 1], plain.digests[kFrames - 2]);

    // The SPU tone (1,575 Hz) and the CD audio track (441 Hz) stand out.
    ASSERT_GT(plain.audio.size(), 2u * 44100u * 6u / 10u);
    const double tone = tone_level(plain.audio, 1575), cd = tone_level(plain.audio, 441);
    const double floor =
        std::max({tone_level(plain.audio, 1000), tone_level(plain.audio, 700), tone_level(plain.audio, 2400)});
    EXPECT_GT(tone, 50 * floor);
    EXPECT_GT(cd, 50 * floor);

    // Cross held from vertical blank 33 to 36: the pictures are the same up
    // to the press and differ after it (the cube loses its texture).
    const DemoRun pressed = run_demo(kFrames, kFrames, {{33, uint16_t(0xFFFF & ~kCross)}, {36, 0xFFFF}});
    maybe_write_png(pressed, "-cross");
    ASSERT_EQ(pressed.digests.size(), kFrames);
    for (uint32_t f = 0; f < 33; ++f) EXPECT_EQ(pressed.digests[f], plain.digests[f]) << "frame " << f + 1;
    for (uint32_t f = 35; f < kFrames; ++f) EXPECT_NE(pressed.digests[f], plain.digests[f]) << "frame " << f + 1;
    EXPECT_GT(max_step(plain, 145, 105, 175, 135), 64);
    EXPECT_LT(max_step(pressed, 145, 105, 175, 135), 16);
}

// With a card in slot 1 the program reads its record, counts the run, writes
// it back and reads it again. The card file holds it as a save of its own in
// block 15 (directory frame, "SC" title frame, the record in frame 2), and a
// second run on the same card counts on from it. A block 15 that holds
// another save is left alone.
TEST(DemoDisc, SavesItsRecordToTheCardAndReadsItBack) {
    disc_test::TempDir dir;
    const std::string card = dir.str("card1.mcd");
    for (uint32_t run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const DemoRun r = run_demo(kFrames, kFrames, {}, card);
        EXPECT_EQ(peek(0x80000F0C), 1u) << "saved and read back";
        EXPECT_EQ(peek(0x80000F10), run);
        const std::vector<uint8_t> f = disc_test::read_bytes(card);
        ASSERT_EQ(f.size(), MEMCARD_SIZE);
        EXPECT_EQ(f[0], 'M');
        EXPECT_EQ(f[1], 'C') << "still a formatted card";
        const uint8_t* entry = f.data() + 15 * 128;
        EXPECT_EQ(entry[0], 0x51);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(entry) + 10), "BESLUS-00000KVDEMO");
        uint8_t x = 0;
        for (int i = 0; i < 127; ++i) x ^= entry[i];
        EXPECT_EQ(entry[127], x) << "directory frame checksum";
        EXPECT_EQ(f[0x3C0 * 128], 'S');
        EXPECT_EQ(f[0x3C0 * 128 + 1], 'C');
        const uint8_t* rec = f.data() + 0x3C2 * 128;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec), 8), "KVDEMO01");
        EXPECT_EQ(rec[8], run);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(rec) + 16, 31), "SAVED BY THE KESTRAVO DEMO DISC");
        EXPECT_NE(r.digests.back(), kApprovedFrame) << "the card line says so";
        maybe_write_png(r, "-card");
    }

    const std::string taken = dir.str("taken.mcd");
    ASSERT_EQ(memcard_format_file(taken.c_str()), 0);
    std::vector<uint8_t> before = disc_test::read_bytes(taken);
    before[15 * 128] = 0x51;
    std::memcpy(&before[15 * 128 + 10], "BASLUS-99999OTHER", 17);
    disc_test::write_bytes(taken, before);
    run_demo(kFrames, kFrames, {}, taken);
    EXPECT_EQ(peek(0x80000F0C), 4u);
    EXPECT_EQ(disc_test::read_bytes(taken), before);
}

// On a disc whose audio track lasts one second the track's end is answered
// and the track plays again: the CD tone is still there well after it.
TEST(DemoDisc, StartsTheAudioTrackAgainAtItsEnd) {
    disc_test::TempDir dir;
    const std::string src = std::string(KV_SOURCE_DIR) + "/tools/demo_disc/SYSTEM.CNF";
    const std::vector<uint8_t> cnf = disc_test::read_bytes(src);
    const std::vector<uint8_t> exe = disc_test::read_bytes(std::string(KV_BINARY_DIR) + "/fixtures/demo_disc.exe");
    ASSERT_FALSE(cnf.empty());
    ASSERT_FALSE(exe.empty());
    disc_fixture::IsoImage iso;
    disc_fixture::DiscSet set;
    std::string err;
    ASSERT_TRUE(disc_fixture::build_iso("KESTRAVO_DEMO", {{"SYSTEM.CNF", cnf}, {"KSTV_000.01", exe}}, &iso, &err))
        << err;
    ASSERT_TRUE(
        disc_fixture::write_disc_set(dir.str(), "short", iso, disc_fixture::make_tone_pcm(75, 441.0), &set, &err))
        << err;
    const DemoRun r = run_demo(120, 0, {}, "", set.cue_path);
    EXPECT_GE(peek(0x80000F18), 1u) << "track restarts";
    // The last half second is well past the first play's end.
    const std::vector<int16_t> tail(r.audio.end() - 2 * 22050, r.audio.end());
    EXPECT_GT(tone_level(tail, 441), 50 * tone_level(tail, 700));
}

}  // namespace
