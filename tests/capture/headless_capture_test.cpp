// Headless capture: options, the input script, the frame range, PNG and PPM
// files, the WAV and its limit, and a whole run of a guest program.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "interp_harness.h"
#include "psx_boot_state.h"
#include "psx_capture.h"
#include "psx_console.h"
#include "psx_gpu.h"
#include "psx_le.h"
#include "psx_memory.h"
#include "psx_png.h"
#include "psx_savestate.h"
#include "psx_scheduler.h"
#include "psx_sio.h"
#include "psx_spu.h"

namespace fs = std::filesystem;

namespace {

// Owns a fresh folder under /tmp for one test. mkdtemp rewrites the X's in place, so the template
// has to be a writable array; if it fails, path stays empty.
struct TempDir {
    std::string path;
    TempDir() {
        char t[] = "/tmp/kv_capture_XXXXXX";
        path = mkdtemp(t) ? t : "";
    }
    ~TempDir() {
        // The error_code form reports a failed removal without throwing; an exception leaving a
        // destructor would end the whole test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// The temporary stream closes at the end of the statement, so the text is in the file before a
// caller passes the path on. An existing file is replaced, which lets the script test reuse one
// path.
void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Feeds argv through the parser as start-up does; returns the arguments not consumed.
std::vector<std::string> parse(std::vector<std::string> args) {
    // The pointers lead into the strings of args, which is passed by value and not resized here,
    // so they stay valid while the parser runs.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    std::vector<std::string> left;
    // The parser gets &i so that it can step over a value it has used. A refused option leaves its
    // value for the next turn: --capture-every 0 comes back as two arguments.
    for (int i = 0; i < int(argv.size()); ++i)
        if (!psx_capture_parse_arg(int(argv.size()), argv.data(), &i)) left.push_back(argv[i]);
    return left;
}

std::vector<uint8_t> read_bytes(const std::string& path) { return kvtest::read_file(path); }

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // A directory iterator has no fixed order. Sorted, the zero-padded frame names come out in
    // frame order and can be compared with a list.
    std::sort(names.begin(), names.end());
    return names;
}

// Decodes the writer's own PNG (stored blocks) back to RGB rows; checks CRCs.
std::vector<uint8_t> decode_png(const std::vector<uint8_t>& png, int* w, int* h) {
    auto be32 = [&](size_t at) {
        return uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 | png[at + 3];
    };
    std::vector<uint8_t> z;
    // Skips the 8-byte signature. A chunk is 4 bytes of length, 4 of type, the data and 4 of CRC,
    // so the smallest one takes 12 bytes and the next starts 12 + len further on.
    size_t at = 8;
    while (at + 12 <= png.size()) {
        const uint32_t len = be32(at);
        const std::string type(png.begin() + at + 4, png.begin() + at + 8);
        // The CRC covers the type and the data but not the length, hence the start at at + 4 and
        // the len + 4 bytes.
        EXPECT_EQ(crc32(0, png.data() + at + 4, len + 4), be32(at + 8 + len)) << type;
        if (type == "IHDR") {
            *w = int(be32(at + 8));
            *h = int(be32(at + 12));
        } else if (type == "IDAT") {
            // The data of all IDAT chunks is joined before inflating, since one zlib stream may
            // run across several of them.
            z.insert(z.end(), png.begin() + at + 8, png.begin() + at + 8 + len);
        }
        at += 12 + len;
    }
    // A row has one filter byte before its pixels, so a 64x64 picture takes 64 * 193 = 12,352
    // bytes. IHDR must have set the width and height by now.
    std::vector<uint8_t> rows(size_t(*w * 3 + 1) * *h);
    uLongf n = rows.size();
    EXPECT_EQ(uncompress(rows.data(), &n, z.data(), z.size()), Z_OK);
    std::vector<uint8_t> rgb;
    for (int y = 0; y < *h; ++y) {
        // Filter 0 means that the bytes are the pixels themselves. The copy below undoes no
        // prediction, so any other filter has to fail here.
        EXPECT_EQ(rows[size_t(y) * (*w * 3 + 1)], 0);
        rgb.insert(rgb.end(), rows.begin() + size_t(y) * (*w * 3 + 1) + 1, rows.begin() + size_t(y + 1) * (*w * 3 + 1));
    }
    return rgb;
}

TEST(CaptureOptions, ParsedOrRefusedWithTheirMessages) {
    // The capture settings belong to the module, not to an object. Without a reset, options from
    // an earlier case would still count.
    psx_capture_reset();
    EXPECT_TRUE(parse({"--fullscreen"}).size() == 1);
    EXPECT_FALSE(psx_capture_requested());
    struct Row {
        std::vector<std::string> args;
        size_t left;  // arguments not consumed
    };
    const Row rows[] = {
        {{"--capture-size", "63x100"}, 2},  // refused; the value is then an argument of its own
        {{"--capture-size", "64x16385"}, 2}, {{"--capture-size", "320x240x"}, 2},
        {{"--capture-bogus", "1"}, 2},       {{"--capture-from"}, 1},
        {{"--capture-to", "-5"}, 2},         {{"--capture-to", "99999999999999999999999"}, 2},
        {{"--capture-every", "0"}, 2},       {{"--capture-format", "bmp"}, 2},
    };
    for (const Row& r : rows) {
        psx_capture_reset();
        EXPECT_EQ(parse(r.args).size(), r.left) << r.args[0];
        EXPECT_FALSE(psx_capture_requested()) << r.args[0];
    }
    psx_capture_reset();
    EXPECT_TRUE(parse({"--capture-size", "320x240", "--capture-every", "2", "--load-state", "s.pst", "x"}) ==
                std::vector<std::string>{"x"});
    EXPECT_TRUE(psx_capture_requested());
    int w = 0, h = 0;
    psx_capture_size(&w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_STREQ(psx_capture_load_state_path(), "s.pst");
}

TEST(CaptureScript, EventsApplyAtTheirFramesPerPort) {
    TempDir dir;
    const std::string script = dir.path + "/s.txt";
    // A line gives a frame and the buttons held from then on. The prefix 2: selects the second
    // port, no prefix the first, and a dash releases everything. Names may be short or lower case,
    // joined by plus signs, commas or blanks.
    write_text(script, "# warm-up\n\n5 start\n120 2:CROSS+START\n130 2:-\n140 x, tri sq\n");
    psx_capture_reset();
    parse({"--input-script", script});
    psx_capture_begin();
    ASSERT_TRUE(psx_capture_active());
    struct Want {
        uint64_t frame;
        int p1, p2;
    };
    // Pad words are active low: a pressed button clears its bit. START clears 0x0008 (0xFFF7),
    // CROSS with START clears 0x4008 (0xBFF7), and x, tri and sq clear 0xD000 (0x2FFF). Frames 119
    // and 129 show that a state holds until that port's next event.
    const Want wants[] = {{0, 0xFFFF, 0xFFFF},   {5, 0xFFF7, 0xFFFF},   {119, 0xFFF7, 0xFFFF}, {120, 0xFFF7, 0xBFF7},
                          {129, 0xFFF7, 0xBFF7}, {130, 0xFFF7, 0xFFFF}, {140, 0x2FFF, 0xFFFF}};
    size_t next = 0;
    // The first vblank call gives frame index 0, so up to 142 calls are enough to pass frame 140.
    for (uint64_t step = 0; step <= 141 && next < std::size(wants); ++step) {
        psx_capture_vblank();
        int p1 = 0, p2 = 0;
        ASSERT_TRUE(psx_capture_input(&p1, &p2));
        if (psx_capture_frame_index() == wants[next].frame) {
            EXPECT_EQ(p1, wants[next].p1) << wants[next].frame;
            EXPECT_EQ(p2, wants[next].p2) << wants[next].frame;
            ++next;
        }
    }
    // A frame index that never came up would leave its row and those after it unchecked; this
    // count catches that.
    EXPECT_EQ(next, std::size(wants));

    struct Bad {
        const char* text;
    };
    // In turn: no frame number, an unknown button, 2^64 as a frame (one more than 64 bits hold), a
    // step back on port 1, the same on port 2, and an overlong name.
    for (const char* text : {"A 1\n", "5 JUMP\n", "18446744073709551616 X\n", "10 X\n9 O\n", "10 2:X\n8 2:O\n",
                             "5 SQUAREWITHALONGNAME\n"}) {
        SCOPED_TRACE(text);
        write_text(script, text);
        psx_capture_reset();
        parse({"--input-script", script});
        psx_capture_begin();
        // A refused script leaves the capture inactive but failed, and the next vblank still asks
        // to stop, so a frame loop does not run on for ever.
        EXPECT_FALSE(psx_capture_active());
        EXPECT_TRUE(psx_capture_failed());
        EXPECT_TRUE(psx_capture_vblank());  // the run ends
    }
    // Going back is refused per port only.
    write_text(script, "10 X\n8 2:O\n");
    psx_capture_reset();
    parse({"--input-script", script});
    // With no state to load, psx_capture_start begins the capture itself, without a separate
    // psx_capture_begin.
    EXPECT_EQ(psx_capture_start(0), 0);
    EXPECT_TRUE(psx_capture_active());
    psx_capture_reset();
}

TEST(CaptureFrames, RangeStepFormatsAndTheBlackFirstFrame) {
    TempDir dir;
    const std::string out = dir.path + "/a/b";
    psx_capture_reset();
    parse({"--capture-out", out, "--capture-from", "10", "--capture-to", "12", "--capture-every", "2", "--capture-size",
           "64x64"});
    psx_capture_begin();
    ASSERT_TRUE(psx_capture_active());
    std::vector<uint8_t> img(3 * 70 * 66);
    for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t(i * 31);
    int step = 0;
    while (!psx_capture_vblank()) {
        // Frame f is written by the call that moves the index to f + 1. The twelfth call brings
        // index 11 and writes frame 10, so a picture stored now first shows in frame 12.
        if (++step == 12) psx_capture_store_frame(img.data(), 70, 66);  // presented after frame 10 was written
        ASSERT_LT(step, 20);
    }
    EXPECT_EQ(psx_capture_frame_index(), 13u);
    EXPECT_EQ(files_in(out), (std::vector<std::string>{"frame_000010.png", "frame_000012.png"}));
    int w = 0, h = 0;
    const std::vector<uint8_t> first = decode_png(read_bytes(out + "/frame_000010.png"), &w, &h);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 64);
    // Nothing had been presented when frame 10 was due, so it is black at the size from
    // --capture-size. A stored picture keeps its own size, as the 70 pixels of frame 12 show.
    EXPECT_EQ(first, std::vector<uint8_t>(64 * 64 * 3, 0));
    EXPECT_EQ(decode_png(read_bytes(out + "/frame_000012.png"), &w, &h), img);
    EXPECT_EQ(w, 70);

    // PPM, every frame (0 is refused, above), ended by --exit-at-frame.
    psx_capture_reset();
    parse({"--capture-out", out, "--capture-format", "ppm", "--capture-every", "1", "--capture-from", "99",
           "--exit-at-frame", "100"});
    psx_capture_begin();
    psx_capture_store_frame(img.data(), 70, 66);
    int steps = 0;
    while (!psx_capture_vblank()) ++steps;
    // The loop does not count the call that returned true, hence the + 1: indexes 0 to 101 take
    // 102 calls.
    EXPECT_EQ(steps + 1, 102);
    EXPECT_EQ(psx_capture_frame_index(), 101u);
    const std::vector<uint8_t> ppm = read_bytes(out + "/frame_000100.ppm");
    const std::string head = "P6\n70 66\n255\n";
    // PPM is a short text header and then bare RGB: 13 bytes plus 3 * 70 * 66 = 13,860.
    ASSERT_EQ(ppm.size(), head.size() + img.size());
    EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + head.size()), head);
    EXPECT_TRUE(std::equal(img.begin(), img.end(), ppm.begin() + head.size()));
    psx_capture_reset();
}

// Frames go to disk on a worker: every one arrives, under its own name, with
// its own picture and no temporary left beside it, however fast they come.
// A frame that cannot be written fails the run at the next vblank.
TEST(CaptureFrames, EveryFrameArrivesWholeAndAFailedOneEndsTheRun) {
    TempDir dir;
    const std::string out = dir.path + "/frames";
    psx_capture_reset();
    parse({"--capture-out", out, "--capture-from", "0", "--capture-to", "39"});
    psx_capture_begin();
    ASSERT_TRUE(psx_capture_active());
    // Each picture differs from its neighbour by 13 in every byte, so one written under the wrong
    // name is noticed.
    auto picture = [](int f) {
        std::vector<uint8_t> img(3 * 96 * 80);
        for (size_t i = 0; i < img.size(); ++i) img[i] = uint8_t(i * 7 + size_t(f) * 13);
        return img;
    };
    int step = 0;
    do {
        // This buffer is gone before the loop condition calls psx_capture_vblank, so the pictures
        // come back right only if the stored one does not depend on it.
        const std::vector<uint8_t> img = picture(step);
        psx_capture_store_frame(img.data(), 96, 80);
        ++step;
    } while (!psx_capture_vblank() && step < 60);
    EXPECT_FALSE(psx_capture_failed());
    std::vector<std::string> want;
    for (int f = 0; f < 40; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%06d.png", f);
        want.push_back(name);
    }
    // The folder is read straight after the loop, without psx_capture_finish: once the vblank
    // reports the end, the worker's files have to be in place.
    ASSERT_EQ(files_in(out), want);  // nothing else: no temporaries
    for (int f : {0, 17, 39}) {
        int w = 0, h = 0;
        // A picture is stored before each vblank, so picture 1 replaces picture 0 before frame 0
        // is written, and frame f holds picture f + 1.
        EXPECT_EQ(decode_png(read_bytes(out + "/" + want[size_t(f)]), &w, &h), picture(f + 1)) << f;
        EXPECT_EQ(w, 96);
    }

    // A folder where frame 3 goes: its rename fails on the worker.
    psx_capture_reset();
    const std::string out2 = dir.path + "/blocked";
    std::filesystem::create_directories(out2 + "/frame_000003.png");
    parse({"--capture-out", out2, "--capture-from", "0", "--capture-to", "50"});
    psx_capture_begin();
    testing::internal::CaptureStderr();
    step = 0;
    while (!psx_capture_vblank() && step < 50) ++step;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(psx_capture_failed());
    // Reaching the end of the range at frame 50 would take 52 calls, so a smaller count shows that
    // the failure ended the run.
    EXPECT_LT(step, 50);
    EXPECT_NE(err.find("psxmorvek capture: cannot write '" + out2 + "/frame_000003.png'"), std::string::npos) << err;
    uint16_t p1 = 0, p2 = 0;
    int status = 0;
    const char* why = nullptr;
    EXPECT_TRUE(psx_capture_frame(&p1, &p2, &status, &why));
    EXPECT_EQ(status, 2);
    EXPECT_STREQ(why, "capture-output-failed");
    for (const std::string& name : files_in(out2)) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
    psx_capture_reset();
}

TEST(CaptureWav, HeaderSizesAndTheSizeLimit) {
    TempDir dir;
    const std::string wav = dir.path + "/a.wav";
    std::vector<int16_t> pcm(2 * 300);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(i * 97);
    psx_capture_reset();
    parse({"--capture-wav", wav});
    psx_capture_begin();
    // Recording starts with the vblank of the first frame in the range, frame 0 by default, so one
    // step has to come before the audio.
    psx_capture_vblank();
    psx_capture_audio(pcm.data(), 300);
    psx_capture_audio(pcm.data(), 50);
    psx_capture_finish();
    std::vector<uint8_t> b = read_bytes(wav);
    ASSERT_EQ(b.size(), 44u + 350 * 4);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "RIFF");
    // The RIFF size leaves out the first 8 bytes of the file: 36 bytes of header remain, plus 350
    // stereo frames of 4 bytes. Offset 40 counts the sample bytes alone.
    EXPECT_EQ(psx_le32(&b[4]), 36u + 350 * 4);
    EXPECT_EQ(psx_le32(&b[24]), 44100u);
    EXPECT_EQ(psx_le32(&b[40]), 350u * 4);
    EXPECT_EQ(std::memcmp(&b[44], pcm.data(), 1200), 0);
    EXPECT_FALSE(psx_capture_failed());

    // At the size limit the WAV stops, stays valid, and the run ends failed.
    psx_capture_reset();
    parse({"--capture-wav", wav});
    // 1,000 bytes are 250 stereo frames, fewer than the 300 handed over in one call, so that block
    // has to be cut, not dropped or written whole.
    psx_capture_set_wav_limit(1000);
    psx_capture_begin();
    psx_capture_vblank();
    psx_capture_audio(pcm.data(), 300);
    EXPECT_TRUE(psx_capture_failed());
    uint16_t p1 = 0, p2 = 0;
    int status = -1;
    const char* why = nullptr;
    EXPECT_TRUE(psx_capture_frame(&p1, &p2, &status, &why));
    EXPECT_EQ(status, 2);
    EXPECT_STREQ(why, "capture-output-failed");
    psx_capture_finish();
    b = read_bytes(wav);
    ASSERT_EQ(b.size(), 44u + 1000);
    EXPECT_EQ(psx_le32(&b[40]), 1000u);
    psx_capture_reset();
}

// The whole run: the guest reads the script's buttons at their frames, the
// frames written are exactly those named and equal the display output, the
// WAV holds what the audio pump handed over.
struct CaptureRunLog {
    std::vector<std::vector<uint8_t>> shown;  // display image stored after each vblank step
    std::vector<int16_t> pcm;
    // Stays -1 until the capture first asks to end; frame_pass does not overwrite it on later
    // requests.
    int end_step = -1, status = -1;
    std::string reason;
    int steps = 0;
    int w = 0, h = 0;
};
// Global because the vblank hook takes no arguments. A test assigns a fresh log before it attaches
// the hook.
CaptureRunLog s_run;

void present() {
    GpuDisplayInfo info = {};
    gpu_get_display_info(&info);
    const int w = info.width > 0 ? info.width : 320, h = info.height > 0 ? info.height : 240;
    std::vector<uint8_t> rgb(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
            gpu_display_pixel_rgb(&info, x, y, &p[0], &p[1], &p[2]);
        }
    s_run.w = w;
    s_run.h = h;
    // The capture gets the picture before the move below empties rgb. The log takes it whether or
    // not the capture wants it, so that shown[n] stays the image of step n.
    if (psx_capture_wants_readback()) psx_capture_store_frame(rgb.data(), w, h);
    s_run.shown.push_back(std::move(rgb));
}

void frame_pass() {
    // Audio first (the pump), then the capture step and the pads, then the present.
    int16_t pcm[2048];
    spu_catch_up();
    // One pop gives up to 1,024 stereo frames, which fill the 2,048 samples of pcm; n counts
    // frames, hence 2 * n.
    while (uint32_t n = spu_output_pop(pcm, 1024)) {
        psx_capture_audio(pcm, int(n));
        // The log starts when the capture becomes active, before the first frame of the range, so
        // it holds more than the WAV does.
        if (psx_capture_active() && !psx_capture_failed()) s_run.pcm.insert(s_run.pcm.end(), pcm, pcm + 2 * n);
    }
    uint16_t p1 = 0xFFFF, p2 = 0xFFFF;
    int status = 0;
    const char* why = nullptr;
    const int step = s_run.steps++;
    // psx_capture_frame stands first in the condition because it has to run on every pass, also
    // after the end was noted.
    if (psx_capture_frame(&p1, &p2, &status, &why) && s_run.end_step < 0) {
        s_run.end_step = step;
        s_run.status = status;
        s_run.reason = why;
    }
    sio_set_pad_state_slot(0, p1);
    present();
}

TEST(CaptureRun, GuestProgramFramesWavAndScriptedButtons) {
    const std::string rom = std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom";
    const std::vector<uint8_t> exe = kvtest::read_file(std::string(KV_BINARY_DIR) + "/fixtures/capture_pad.exe");
    if (exe.empty()) GTEST_SKIP() << "fixtures not built";
    TempDir dir;
    const std::string out = dir.path + "/frames", wav = dir.path + "/a.wav", script = dir.path + "/s.txt";
    write_text(script, "3 CROSS\n6 START+UP\n9 NONE\n");
    psx_capture_reset();
    s_run = CaptureRunLog{};
    const std::vector<std::string> left =
        parse({"--capture-out", out, "--capture-from", "10", "--capture-to", "20", "--capture-wav", wav,
               "--input-script", script, "--exit-at-frame", "30"});
    ASSERT_TRUE(left.empty());
    char err[256] = {};
    const PsxConsoleConfig config = {.bios_path = rom.c_str(), .disc_path = nullptr};
    ASSERT_TRUE(psx_console_init(&config, err, sizeof err)) << err;
    ASSERT_TRUE(psx_console_load_exe(exe.data(), exe.size(), nullptr, err, sizeof err)) << err;
    sio_set_pad_connected(0, 1);
    ASSERT_EQ(psx_capture_start(0), 0);
    const GpuVblankOps vblank_ops = {.present = frame_pass};
    gpu_attach_vblank(&vblank_ops);
    psx_scheduler_run(psx_console_cpu());
    gpu_attach_vblank(nullptr);
    psx_capture_finish();

    // The run asks to end once the frame index passes the last frame to
    // capture (min of --capture-to and --exit-at-frame): the 22nd step.
    EXPECT_EQ(s_run.end_step, 21);
    EXPECT_EQ(s_run.status, 0);
    EXPECT_EQ(s_run.reason, "capture-complete");
    std::vector<std::string> want;
    for (int f = 10; f <= 20; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%06d.png", f);
        want.push_back(name);
    }
    EXPECT_EQ(files_in(out), want);
    // Frame f is the image presented after step f (the display at vblank f + 1).
    for (int f : {10, 15, 20}) {
        char name[64];
        std::snprintf(name, sizeof name, "%s/frame_%06d.png", out.c_str(), f);
        int w = 0, h = 0;
        const std::vector<uint8_t> rgb = decode_png(read_bytes(name), &w, &h);
        EXPECT_EQ(w, s_run.w);
        EXPECT_EQ(h, s_run.h);
        EXPECT_TRUE(rgb == s_run.shown[size_t(f)]) << f;
    }
    EXPECT_FALSE(s_run.shown[10] == s_run.shown[11]);  // the picture moves

    const std::vector<uint8_t> b = read_bytes(wav);
    ASSERT_GE(b.size(), 44u);
    EXPECT_EQ(psx_le32(&b[40]), b.size() - 44);
    EXPECT_EQ(psx_le32(&b[4]), b.size() - 8);
    // Recording from vblank 10 until frame 20 was presented: eleven frames of audio,
    // exactly the samples the pump handed over then.
    ASSERT_EQ(b.size() - 44, 11u * 735 * 4);
    const auto* pcm = reinterpret_cast<const uint8_t*>(s_run.pcm.data());
    const size_t pcm_bytes = s_run.pcm.size() * 2;
    bool found = false;
    // The search moves by 4 bytes, one whole stereo frame, so a match cannot have left and right
    // swapped.
    for (size_t at = 0; !found && at + (b.size() - 44) <= pcm_bytes; at += 4)
        found = std::memcmp(pcm + at, &b[44], b.size() - 44) == 0;
    EXPECT_TRUE(found);

    // The guest read each frame's buttons (stored per frame it polled).
    auto seen = [](int f) { return psx_le32(memory_get_ram_ptr() + 0x1000 + 4 * (16 + f)); };
    EXPECT_EQ(psx_le32(memory_get_ram_ptr() + 0x1000), 0x44415043u);
    struct Want {
        int frame;
        uint32_t word;
    };
    // The later checks fall one frame after the events at 3, 6 and 9. CROSS clears 0x4000;
    // START+UP clears 0x0018 and releases CROSS, because an event replaces the whole state.
    for (const Want& wnt : {Want{1, 0xFFFF}, Want{2, 0xFFFF}, Want{4, 0xBFFF}, Want{7, 0xFFE7}, Want{10, 0xFFFF}})
        EXPECT_EQ(seen(wnt.frame), wnt.word) << wnt.frame;
    psx_console_shutdown();
    psx_capture_reset();
}

}  // namespace

namespace {

// --load-state: staged at start-up as a quiet load, the capture begins once
// the load has completed; a file that is not a state is refused at once.
TEST(CaptureRun, LoadStateIsStagedAndTheCaptureBeginsAfterIt) {
    const std::string rom = std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom";
    const std::vector<uint8_t> exe = kvtest::read_file(std::string(KV_BINARY_DIR) + "/fixtures/capture_pad.exe");
    if (exe.empty()) GTEST_SKIP() << "fixtures not built";
    TempDir dir;
    char err[256] = {};
    const PsxConsoleConfig config = {.bios_path = rom.c_str(), .disc_path = nullptr};
    ASSERT_TRUE(psx_console_init(&config, err, sizeof err)) << err;
    PsxExeHeader h = {};
    ASSERT_TRUE(psx_console_load_exe(exe.data(), exe.size(), &h, err, sizeof err)) << err;
    savestate_unconfigure();
    // boot_state_save below gets the same checksum and start address, so the state it writes
    // belongs to this configuration.
    savestate_configure("", memory_get_bios_checksum(), h.pc, "", 0);
    savestate_install();
    const std::string state = dir.path + "/boot.pst", junk = dir.path + "/junk.pst";
    ASSERT_TRUE(boot_state_save(psx_console_cpu(), memory_get_bios_checksum(), h.pc, state.c_str()));
    write_text(junk, "not a state at all, but long enough to be read as one.");

    psx_capture_reset();
    parse({"--load-state", junk, "--capture-out", dir.path + "/f"});
    EXPECT_EQ(psx_capture_start(0), 2);
    psx_capture_reset();
    parse({"--load-state", state});
    EXPECT_EQ(psx_capture_start(1), 2);  // a replay brings its own state

    psx_capture_reset();
    s_run = CaptureRunLog{};
    parse({"--load-state", state, "--capture-out", dir.path + "/f", "--capture-to", "3"});
    ASSERT_EQ(psx_capture_start(0), 0);
    EXPECT_FALSE(psx_capture_active());  // not before the load
    const GpuVblankOps vblank_ops = {.present = frame_pass};
    gpu_attach_vblank(&vblank_ops);
    psx_scheduler_run(psx_console_cpu());
    gpu_attach_vblank(nullptr);
    EXPECT_TRUE(psx_capture_active());
    EXPECT_EQ(s_run.reason, "capture-complete");
    // Frames 0 to 3: without --capture-from the range starts at 0.
    EXPECT_EQ(files_in(dir.path + "/f").size(), 4u);
    savestate_uninstall();
    savestate_unconfigure();
    psx_console_shutdown();
    psx_capture_reset();
}

}  // namespace
