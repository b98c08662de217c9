// The DMA, timer, interrupt and audio commands through the server's own
// dispatch, on a console that is not running: each reply is one line in its
// family's form, counts are clamped to their rings and windows never read
// past a ring's or sound RAM's end.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "psx_audio_trace.h"
#include "psx_debug_server.h"
#include "psx_dma.h"
#include "psx_irq.h"
#include "psx_owner_mailbox.h"
#include "psx_spu.h"

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Sends one command line without a CPU and parses the reply. The first newline must also be the
// last character. Parsing is told not to throw, so bad or empty text comes back as a non-object,
// which is reported here and has to be checked by the caller before it looks up keys.
json run(const std::string& line) {
    morvek::diagnostics::MailboxReply reply;
    reply.limit = 1 << 24;
    execute_owner_request(nullptr, line.c_str(), &reply);
    EXPECT_EQ(reply.text.find('\n'), reply.text.size() - 1) << "one line: " << reply.text;
    const json j = json::parse(reply.text, nullptr, false);
    EXPECT_TRUE(j.is_object()) << reply.text;
    return j;
}

// Written by the sink's set_enabled callback, so a test can tell a command that set the switch
// from one that only reported it.
int s_sink_switch = 0;

// Gives the server a fresh output folder, no CPU, and rings in a known state, since all of these
// are process-wide. Teardown detaches the sink and moves the output folder back before it deletes
// the directory.
struct DeviceAudioCommands : ::testing::Test {
    fs::path dir = fs::current_path() / "device_audio_commands";
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir);
        debug_server_set_output_dir(dir.string().c_str());
        debug_server_set_cpu(nullptr);
        audio_trace_init();
        spu_event_reset();
        dma_debug_clear_trace();
        // Two interrupt bits are raised while the mask is 0, so the status is nonzero but nothing
        // is pending.
        psx_irq_set_stat(0x0005);
        psx_irq_set_mask(0);
        // 3,000 frames on the SPU tap: a ramp, so a dump shows where it began.
        std::vector<int16_t> pcm(6000);
        // Both samples of a stereo frame hold the frame's number, 0 to 2999, which fits in 16
        // bits.
        for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t(i / 2);
        audio_trace_pcm(AUDIO_TRACE_TAP_SPU_OUT, pcm.data(), 3000);
        // Static, so the table outlives SetUp and is still there when a command uses the sink.
        static const DebugAudioSinkOps kSink = {.enabled = [] { return s_sink_switch; },
                                                .set_enabled = [](int on) { s_sink_switch = on; }};
        debug_server_attach_audio_sink(&kSink);
        s_sink_switch = 0;
    }
    void TearDown() override {
        debug_server_attach_audio_sink(nullptr);
        debug_server_set_output_dir(fs::current_path().string().c_str());
        psx_irq_set_stat(0);
        audio_trace_init();
        fs::remove_all(dir);
    }
};

TEST_F(DeviceAudioCommands, RepliesFollowTheirFormsAndStayInsideTheirRings) {
    // A named command line with a check that gets the parsed reply and the output folder, for
    // commands that write files.
    struct Case {
        const char* name;
        const char* line;
        std::function<void(const json&, const fs::path&)> check;
    };
    // All rows run against one fixture, in this order, so state carries over: the sink is only
    // reported on before a later row turns it on, and each successful dump needs its own file
    // name.
    const Case cases[] = {
        {"spu_ram cut at the end of sound RAM", R"({"id":1,"cmd":"spu_ram","addr":"0x7FFF0","len":64})",
         [](const json& j, const fs::path&) {
             EXPECT_EQ(j["addr"], "0x7FFF0");
             // Sound RAM ends at 0x80000, so only 16 of the 64 requested bytes exist from 0x7FFF0
             // on, and each takes two hex digits.
             EXPECT_EQ(j["len"], 16);
             EXPECT_EQ(j["hex"].get<std::string>().size(), 32u);
         }},
        {"spu_ram past the end reads nothing", R"({"id":2,"cmd":"spu_ram","addr":"0x80000"})",
         [](const json& j, const fs::path&) {
             // The first address past the end is answered with an empty window, not with an error.
             EXPECT_EQ(j["len"], 0);
             EXPECT_EQ(j["hex"], "");
         }},
        {"spu_ram length clamped", R"({"id":3,"cmd":"spu_ram","addr":"0x1000","len":100000})",
         [](const json& j, const fs::path&) { EXPECT_EQ(j["len"], 4096); }},
        {"spu_events on an empty ring", R"({"id":4,"cmd":"spu_events"})",
         [](const json& j, const fs::path&) {
             EXPECT_EQ(j["count"], 0);
             EXPECT_TRUE(j["events"].empty());
         }},
        {"spu_voices lists 24 voices", R"({"id":5,"cmd":"spu_voices"})",
         [](const json& j, const fs::path&) {
             ASSERT_EQ(j["voices"].size(), 24u);
             EXPECT_EQ(j["voices"][23]["v"], 23);
         }},
        {"audio_events oldest first", R"({"id":6,"cmd":"audio_events","count":0})",
         [](const json& j, const fs::path&) { EXPECT_LE(j["count"].get<int>(), 1); }},
        {"audio_wav count 0 dumps everything", R"({"id":7,"cmd":"audio_wav","path":"all.wav","count":0})",
         [](const json& j, const fs::path& d) {
             // Count 0 means the whole ring. The file is a 44-byte WAV header plus 3000 frames of
             // two 16-bit samples, 12044 bytes.
             EXPECT_EQ(j["frames"], 3000);
             EXPECT_EQ(j["tap_total"], 3000);
             EXPECT_EQ(fs::file_size(d / "all.wav"), 44u + 3000u * 4);
         }},
        {"audio_wav start at the tap's total (as text) is too new",
         R"({"id":8,"cmd":"audio_wav","path":"tail.wav","start":"0xBB8"})",
         [](const json& j, const fs::path&) { EXPECT_EQ(j["err"], "dump failed (bad tap/path or empty ring)"); }},
        {"audio_wav window inside the ring", R"({"id":9,"cmd":"audio_wav","path":"w.wav","start":"2990","count":100})",
         [](const json& j, const fs::path& d) {
             // Start 2990 is given as decimal text, the row before used hex; both are accepted. Of
             // the 100 frames asked for, 3000 - 2990 = 10 exist, which makes 40 bytes of samples.
             EXPECT_EQ(j["frames"], 10) << "never past the newest frame";
             EXPECT_EQ(fs::file_size(d / "w.wav"), 44u + 40u);
         }},
        {"audio_wav tap 4", R"({"id":10,"cmd":"audio_wav","path":"t.wav","tap":4})",
         [](const json& j, const fs::path&) { EXPECT_EQ(j["err"], "dump failed (bad tap/path or empty ring)"); }},
        {"audio_wav empty tap", R"({"id":11,"cmd":"audio_wav","path":"t.wav","tap":1})",
         [](const json& j, const fs::path&) { EXPECT_EQ(j["err"], "dump failed (bad tap/path or empty ring)"); }},
        {"audio_wav no path", R"({"id":12,"cmd":"audio_wav"})",
         [](const json& j, const fs::path&) { EXPECT_EQ(j["err"], "missing path"); }},
        {"audio_wav out of the folder", R"({"id":13,"cmd":"audio_wav","path":"../up.wav"})",
         [](const json& j, const fs::path& d) {
             // The reply alone is not enough: the folder above is checked too, because a file
             // could have been written before the refusal.
             EXPECT_EQ(j["ok"], false);
             EXPECT_FALSE(fs::exists(d.parent_path() / "up.wav"));
         }},
        {"audio_wav absolute", R"({"id":14,"cmd":"audio_wav","path":"/tmp/kv_abs.wav"})",
         [](const json& j, const fs::path&) { EXPECT_EQ(j["ok"], false); }},
        {"turbo_audio_sink n 5 only reports", R"({"id":15,"cmd":"turbo_audio_sink","n":5})",
         [](const json& j, const fs::path&) {
             // 5 is neither on nor off, so the switch is left alone and its present value is
             // returned.
             EXPECT_EQ(j["enabled"], 0);
             EXPECT_EQ(s_sink_switch, 0);
         }},
        {"turbo_audio_sink n 1 sets", R"({"id":16,"cmd":"turbo_audio_sink","n":1})",
         [](const json& j, const fs::path&) {
             EXPECT_EQ(j["enabled"], 1);
             EXPECT_EQ(s_sink_switch, 1);
             // Enabled and active are separate answers: the switch is on, but no sink is running.
             EXPECT_EQ(j["active"], 0);
         }},
        {"irq_state without a CPU", R"({"id":17,"cmd":"irq_state"})",
         [](const json& j, const fs::path&) {
             // Status is shown raw, while pending is status and mask, 5 & 0. With no CPU attached,
             // the COP0 fields read as zero instead of failing the command.
             EXPECT_EQ(j["i_stat"], "0x00000005");
             EXPECT_EQ(j["pending"], "0x00000000") << "I_MASK is 0";
             EXPECT_EQ(j["cop0_sr"], "0x00000000");
             EXPECT_EQ(j["IEc"], 0);
             EXPECT_EQ(j["BEV"], 0);
         }},
        {"dma_trace_dump after a clear", R"({"id":18,"cmd":"dma_trace_dump"})",
         [](const json& j, const fs::path&) {
             // SetUp has just cleared the trace, so both the running total and the number sent are
             // 0.
             EXPECT_EQ(j["total"], 0);
             EXPECT_EQ(j["emitted"], 0);
         }},
        {"dma_hold_ring with frame_hi below every frame", R"({"id":19,"cmd":"dma_hold_ring","frame_hi":0})",
         [](const json& j, const fs::path&) {
             EXPECT_TRUE(j["entries"].is_array());
             // Whatever the ring holds, the number announced has to match the entries actually
             // sent.
             EXPECT_EQ(j["emitted"].get<int>(), int(j["entries"].size()));
         }},
        {"dma_cdrom_history newest", R"({"id":20,"cmd":"dma_cdrom_history","newest":1,"count":10})",
         [](const json& j, const fs::path&) { EXPECT_LE(j["entries"].size(), 10u); }},
        {"disp_ring count clamped", R"({"id":21,"cmd":"disp_ring","count":500})",
         [](const json& j, const fs::path&) { EXPECT_LE(j["entries"].size(), 128u); }},
        {"sp_ring empty", R"({"id":22,"cmd":"sp_ring","count":5000})",
         [](const json& j, const fs::path&) { EXPECT_EQ(j["total"], 0); }},
        {"cycles_to_next_event", R"({"id":23,"cmd":"cycles_to_next_event"})",
         [](const json& j, const fs::path&) { EXPECT_TRUE(j["sio"].is_number()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const json j = run(c.line);
        // run() has already recorded the failure. Looking up a key in a non-object would throw and
        // end the test, so skipping lets the other rows run.
        if (!j.is_object()) continue;
        EXPECT_TRUE(j.contains("ok"));
        c.check(j, dir);
    }
}

// The two replies given byte for byte.
TEST_F(DeviceAudioCommands, ResetsAnswerTheBareForm) {
    // These go around run() because parsing would hide differences in spacing and key order, and
    // here the exact bytes matter, including the final newline.
    for (const char* cmd : {"spu_events_reset", "dma_trace_clear"}) {
        morvek::diagnostics::MailboxReply reply;
        reply.limit = 1 << 16;
        const std::string line = std::string(R"({"id":7,"cmd":")") + cmd + "\"}";
        execute_owner_request(nullptr, line.c_str(), &reply);
        EXPECT_EQ(reply.text, "{\"id\":7,\"ok\":true}\n") << cmd;
    }
}

// An existing file is never replaced by a dump.
TEST_F(DeviceAudioCommands, DumpNeverReplacesAFile) {
    { std::ofstream(dir / "keep.wav") << "old"; }
    // The temporary stream was closed at the end of its statement, so the three bytes are on disk
    // before the command runs.
    const json j = run(R"({"id":1,"cmd":"audio_wav","path":"keep.wav"})");
    // An existing target gets the same general message as a bad tap, so the unchanged file size is
    // what shows that the old content was kept.
    EXPECT_EQ(j["err"], "dump failed (bad tap/path or empty ring)");
    EXPECT_EQ(fs::file_size(dir / "keep.wav"), 3u);
}

}  // namespace
