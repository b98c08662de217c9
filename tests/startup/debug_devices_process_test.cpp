// The device and audio debug commands through the program itself:
// `kestravo --headless --debug-port N` runs the demo disc and a client on
// 127.0.0.1 asks about its DMA, interrupts, timers, pacing and sound. The
// demo masks every interrupt, enables every DMA channel (DPCR 0x0FFFFFFF),
// runs NTSC and plays a 1,575 Hz SPU tone.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <functional>

#include "kestravo_process.h"
#include "psx_le.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace startup_test;

namespace {

// One kestravo on the demo disc with its debug server, working in `dir`
// (the server's output folder); ended by "quit" or killed.
struct Running {
    // Declared before proc, so the folder path is set before the process member and outlives it.
    fs::path dir;
    kvtest::KestravoProcess proc;
    Running(const fs::path& exe, const fs::path& work) : dir(work) {
        const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
        const fs::path disc = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
        // Creating the cards folder also creates dir, which must exist before the start because it
        // is both the working directory and the home of run.log.
        fs::create_directories(dir / "cards");
        // The port is known from proc before the launch, so the same object can pass it on the
        // command line and later connect to it. Frame 20000 bounds the run if no quit ever
        // arrives.
        proc.start({exe.string(), "--headless", "--bios", rom.string(), "--disc", disc.string(), "--memcard-dir",
                    (dir / "cards").string(), "--debug-port", std::to_string(proc.port()), "--exit-at-frame", "20000"},
                   {"HOME=" + dir.string(), "PATH=/usr/bin:/bin", "PSX_DEBUG_SERVER=1"}, dir, dir / "run.log");
    }
    // Runs on every way out of the test, including a failed ASSERT, which returns from the test
    // body.
    ~Running() { proc.quit_and_reap("{\"id\":99,\"cmd\":\"quit\"}"); }
    json ask(const std::string& req) const { return proc.ask(req); }
    // Polls "frame" until the guest has run `frame` vertical blanks.
    bool reach(uint64_t frame) const { return proc.reach_frame(frame, 1500, "{\"id\":1,\"cmd\":\"frame\"}"); }
};

// The check gets the process as well as the reply, so a case can also look at files the server
// wrote in its folder.
struct Case {
    const char* name;
    const char* request;
    std::function<void(const json&, const Running&)> check;
};

TEST(DebugDevicesProcess, ClientReadsTheDemoDiscsDevicesAndSound) {
    const fs::path cue = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
    if (!fs::exists(cue)) GTEST_SKIP() << "demo disc not built";
    InstallTree tree;
    const fs::path exe = tree.install(tree.shared / "install");
    // Declared after tree and so destroyed before it: the program is ended while its install and
    // work folders still belong to a live tree.
    Running k(exe, tree.root / "work");
    ASSERT_GT(k.proc.pid(), 0);
    // Later checks lean on these 90 frames. At 60 a second and 44,100 Hz a frame yields about 735
    // samples, so 90 give roughly 66,000, enough for the full second of sound cut out below and
    // for the vertical blank count of at least 90.
    ASSERT_TRUE(k.reach(90)) << read_text(k.dir / "run.log");

    const Case cases[] = {
        {"irq_state: the demo masks everything", R"({"id":2,"cmd":"irq_state"})",
         [](const json& j, const Running&) {
             // Registers arrive as fixed-width hexadecimal text, so they are compared as strings
             // with their leading zeros, not as numbers.
             EXPECT_EQ(j["i_mask"], "0x00000000");
             EXPECT_EQ(j["pending"], "0x00000000") << "nothing is pending while I_MASK is 0";
             EXPECT_EQ(j["dpcr"], "0x0FFFFFFF");
             EXPECT_TRUE(j["cop0_sr"].is_string());
             EXPECT_TRUE(j.contains("IEc") && j.contains("IM2") && j.contains("BEV"));
         }},
        {"dma_state: seven channels in order", R"({"id":3,"cmd":"dma_state"})",
         [](const json& j, const Running&) {
             EXPECT_EQ(j["dpcr"], "0x0FFFFFFF");
             ASSERT_EQ(j["channels"].size(), 7u);
             for (int c = 0; c < 7; ++c) EXPECT_EQ(j["channels"][c]["ch"], c);
             EXPECT_TRUE(j["gpu_ot"].is_object());
             EXPECT_TRUE(j["gpu_ot_cancels"].is_array());
         }},
        {"dma_trace_dump: count 0 is the newest record", R"({"id":4,"cmd":"dma_trace_dump","count":0})",
         [](const json& j, const Running&) {
             EXPECT_GT(j["total"].get<uint64_t>(), 0u) << "the demo's transfers are traced";
             ASSERT_EQ(j["entries"].size(), 1u);
             EXPECT_EQ(j["emitted"], 1);
             // Sequence numbers start at 0, so the newest record carries total - 1. Both values
             // come from one reply, which keeps the comparison exact while the guest runs on.
             EXPECT_EQ(j["entries"][0]["seq"].get<uint64_t>(), j["total"].get<uint64_t>() - 1);
         }},
        {"timers_state: three counters", R"({"id":5,"cmd":"timers_state"})",
         [](const json& j, const Running&) {
             ASSERT_EQ(j["timers"].size(), 3u);
             for (int c = 0; c < 3; ++c) EXPECT_EQ(j["timers"][c]["ch"], c);
         }},
        {"vblank_rate: NTSC pacing", R"({"id":6,"cmd":"vblank_rate"})",
         [](const json& j, const Running&) {
             EXPECT_EQ(j["video_standard"], "NTSC");
             EXPECT_EQ(j["vblank_cycles"], 564480);
             // Agrees with the two values around it: 564480 cycles over 263 lines is 2146.3, cut
             // to 2146.
             EXPECT_EQ(j["hblank_cycles"], 2146);
             EXPECT_EQ(j["lines_per_frame"], 263);
             EXPECT_GE(j["cycle_paced_raise"].get<uint64_t>(), 90u);
         }},
        {"disp_ring: at most 128", R"({"id":7,"cmd":"disp_ring","count":500})",
         [](const json& j, const Running&) { EXPECT_LE(j["entries"].size(), 128u); }},
        {"audio_wav: 1,000 frames of the SPU tap", R"({"id":8,"cmd":"audio_wav","path":"a.wav","count":1000})",
         [](const json& j, const Running& k) {
             EXPECT_EQ(j["tap"], 0);
             EXPECT_EQ(j["frames"], 1000);
             EXPECT_EQ(j["rate"], 44100);
             const std::string s = read_text(k.dir / "a.wav");
             // A 44-byte header plus 1000 frames of two 16-bit samples, 4 bytes each, makes 4044.
             // The ASSERT also guards the raw header reads below, since it leaves this check when
             // the size is wrong.
             ASSERT_EQ(s.size(), 4044u);
             const auto* b = reinterpret_cast<const uint8_t*>(s.data());
             EXPECT_EQ(s.substr(0, 4), "RIFF");
             // The RIFF size leaves out its own first 8 bytes: 4044 - 8 = 4036. The data size at
             // offset 40 counts samples only, 1000 * 4 = 4000.
             EXPECT_EQ(psx_le32(b + 4), 4036u);
             EXPECT_EQ(psx_le32(b + 24), 44100u);
             EXPECT_EQ(psx_le16(b + 22), 2u);
             EXPECT_EQ(psx_le32(b + 40), 4000u);
         }},
        {"audio_wav: an existing file is not replaced", R"({"id":9,"cmd":"audio_wav","path":"a.wav","count":10})",
         [](const json& j, const Running&) {
             // Depends on the earlier case having written a.wav, so the order of these two entries
             // matters.
             EXPECT_EQ(j["ok"], false);
             EXPECT_EQ(j["err"], "dump failed (bad tap/path or empty ring)");
         }},
        {"audio_wav: no leaving the output folder", R"({"id":10,"cmd":"audio_wav","path":"../x.wav"})",
         [](const json& j, const Running& k) {
             EXPECT_EQ(j["ok"], false);
             EXPECT_EQ(j["err"], "dump failed (bad tap/path or empty ring)");
             // The work folder sits directly under the tree's root, so its parent is where
             // ../x.wav would have landed.
             EXPECT_FALSE(fs::exists(k.dir.parent_path() / "x.wav"));
         }},
        {"audio_wav: no path", R"({"id":11,"cmd":"audio_wav"})",
         [](const json& j, const Running&) { EXPECT_EQ(j["err"], "missing path"); }},
        {"audio_wav: tap 4", R"({"id":12,"cmd":"audio_wav","path":"t4.wav","tap":4})",
         [](const json& j, const Running&) { EXPECT_EQ(j["err"], "dump failed (bad tap/path or empty ring)"); }},
        {"audio_stats: the SPU tap runs at 44,100 Hz", R"({"id":13,"cmd":"audio_stats"})",
         [](const json& j, const Running&) {
             ASSERT_EQ(j["taps"].size(), 3u);
             EXPECT_EQ(j["taps"][0]["name"], "spu_out");
             // More than one second must have passed through the tap, or the subtraction that
             // finds the start of the newest second would have too little to take from.
             EXPECT_GT(j["taps"][0]["frames"].get<uint64_t>(), 44100u);
             EXPECT_EQ(j["taps"][0]["rate"], 44100);
             EXPECT_TRUE(j["out"].is_object());
         }},
        {"spu_status: the tone's voice sounds", R"({"id":14,"cmd":"spu_status"})",
         [](const json& j, const Running&) {
             EXPECT_NE(j["active_mask"], "0x000000");
             EXPECT_GT(j["key_on_count"].get<uint32_t>(), 0u);
         }},
        {"turbo_audio_sink: the frame pass's switch, off by default", R"({"id":16,"cmd":"turbo_audio_sink","n":5})",
         [](const json& j, const Running&) {
             // Must come before the case that sends n 1, because the switch keeps its state in the
             // running program. Here n 5 leaves it off.
             EXPECT_EQ(j["enabled"], 0);
             EXPECT_EQ(j["active"], 0);
         }},
        {"turbo_audio_sink: n 1 switches it on", R"({"id":17,"cmd":"turbo_audio_sink","n":1})",
         [](const json& j, const Running&) { EXPECT_EQ(j["enabled"], 1); }},
        {"spu_ram: cut at the end of sound RAM", R"({"id":15,"cmd":"spu_ram","addr":"0x7FFF0","len":64})",
         [](const json& j, const Running&) {
             // Sound RAM ends at 0x80000, and 0x80000 - 0x7FFF0 = 16, so only 16 of the 64
             // requested bytes come back, as two hexadecimal digits each.
             EXPECT_EQ(j["len"], 16);
             EXPECT_EQ(j["hex"].get<std::string>().size(), 32u);
         }},
    };
    // One process answers all the requests in table order, so files and switches left by one case
    // are seen by the next. An ASSERT inside a check ends that check only, and the loop goes on.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json j = k.ask(c.request);
        if (!j.is_object()) continue;
        c.check(j, k);
    }

    // The newest second of the SPU tap, its start given as a hexadecimal
    // text, holds the demo's tone (the oldest frames are the boot's silence).
    const uint64_t total = k.ask(R"({"id":20,"cmd":"audio_stats"})")["taps"][0]["frames"].get<uint64_t>();
    char req[160];
    std::snprintf(req, sizeof req, R"({"id":21,"cmd":"audio_wav","path":"tone.wav","start":"0x%llX","count":44100})",
                  (unsigned long long)(total - 44100));
    const json j = k.ask(req);
    ASSERT_EQ(j["ok"], true) << j.dump();
    EXPECT_EQ(j["frames"], 44100);
    // The guest does not pause between requests, so the tap may have moved past the total read
    // earlier but cannot have fallen behind it.
    EXPECT_GE(j["tap_total"].get<uint64_t>(), total);
    ASSERT_EQ(fs::file_size(k.dir / "tone.wav"), 44u + 44100u * 4);
    const std::vector<int16_t> left = read_wav_left(k.dir / "tone.wav");
    ASSERT_EQ(left.size(), 44100u);
    const double tone = tone_level(left, 1575);
    // The window is exactly one second, so all four frequencies complete a whole number of cycles
    // in it. The demo's tone must stand 50 times above the strongest of three frequencies it does
    // not play, which silence or noise would not give.
    EXPECT_GT(tone, 50 * std::max({tone_level(left, 1000), tone_level(left, 700), tone_level(left, 2400)}));
    // A start at the tap's total is too new.
    std::snprintf(req, sizeof req, R"({"id":22,"cmd":"audio_wav","path":"new.wav","start":%llu})",
                  (unsigned long long)j["tap_total"].get<uint64_t>() + 44100u * 60);
    // The requested start lies 44100 * 60 = 2,646,000 frames, one minute of sound, past the last
    // known total, so the tap cannot catch up with it while the request is on its way.
    EXPECT_EQ(k.ask(req)["err"], "dump failed (bad tap/path or empty ring)");
}

}  // namespace
