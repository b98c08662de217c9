// The replay session and front end frame by frame over a fake host table:
// a "machine" whose RAM and cycle counter follow the input it is fed, so a
// recording played back reproduces it exactly unless a case changes it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "psx_replay.h"
#include "psx_replay_file.h"
#include "replay/replay_session.h"
#include "replay_fake_host.h"

namespace fs = std::filesystem;

namespace {

FakeReplayMachine& g_m = replay_fake_machine();

struct Ended {
    bool ended = false;
    int status = -1;
    std::string reason;
    uint64_t frames = 0;  // boundaries run
};

// Runs up to `frames` boundaries. `live(f, sticks)` gives the live pad at
// frame f; `each(f)` runs before the frame (a case's change).
template <typename Live, typename Each>
Ended run(const ReplayFrontendOptions& o, uint64_t frames, Live live, Each each,
          const ReplayHostOps* host = &kReplayFakeHost) {
    g_m.ram.assign(g_m.ram.size(), 0);
    g_m.cycle = 0;
    g_m.cycle_reads = 0;
    g_m.notices.clear();
    EXPECT_TRUE(replay_attach_host(host));
    replay_frontend_reset();
    replay_frontend_configure(&o);
    Ended e;
    for (uint64_t f = 0; f < frames && !e.ended; ++f) {
        each(f);
        uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
        const int buttons = live(f, sticks);
        uint16_t fed = 0;
        uint8_t fed_sticks[4] = {};
        const bool supplied = replay_frontend_prepare(buttons, sticks, &fed, fed_sticks) == 1;
        const uint16_t in = supplied ? fed : uint16_t(buttons);
        replay_frontend_observe(in, supplied ? fed_sticks : sticks);
        g_m.run_frame(in, f);  // the guest runs the frame after its input is in
        const char* reason = nullptr;
        e.ended = replay_frontend_take_exit(&e.status, &reason);
        if (reason) e.reason = reason;
        e.frames = f + 1;
    }
    return e;
}

// Cross held from frame 20 to 40.
int cross_script(uint64_t f, uint8_t*) { return f >= 20 && f < 40 ? 0xBFFF : 0xFFFF; }

// The options point into `path`, which outlives the run.
ReplayFrontendOptions record_options(const fs::path& path, int64_t frames) {
    ReplayFrontendOptions o{};
    o.record_file = path.c_str();
    o.record_from_boot = 1;
    o.record_frames = frames;
    o.exit_at_end = 1;
    o.record_at = -1;
    return o;
}

struct Read {
    const char* error = "not read";
    ReplayFileInfo info{};
};
Read read_file(const fs::path& p) {
    Read r;
    std::FILE* f = std::fopen(p.c_str(), "rb");
    if (!f) return r;
    std::vector<ReplayStep> steps(REPLAY_STEP_CAPACITY);
    r.error = replay_file_read(f, &r.info, steps.data(), uint32_t(steps.size()));
    std::fclose(f);
    return r;
}

fs::path fresh(const std::string& name) {
    const fs::path p = fs::current_path() / name;
    fs::remove(p);
    return p;
}

struct RecordCase {
    const char* name;
    int64_t stop_after;  // PSX_REPLAY_RECORD_FRAMES
    int64_t profile_changes_at;  // -1 never
    uint32_t frames;  // in the file
    int checkpoints;  // taken while recording
    uint32_t digests;
    const char* notice;  // among the notices, or null
};

TEST(ReplaySession, RecordingStopsWhereItIsAsked) {
    const RecordCase cases[] = {
        {"stop at 59", 59, -1, 59, 2, 1, "Replay saved"},
        {"stop at 120: its checkpoint is the last", 120, -1, 120, 3, 3, "Replay saved"},
        {"a controller change ends it", 0, 30, 30, 2, 1,
         "Replay recording stopped: the controller configuration changed"},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = fresh("rec.psxrpl");
        const ReplayFrontendOptions o = record_options(file, c.stop_after);
        g_m.profile = 0x10;
        const Ended e = run(o, 400, cross_script, [&](uint64_t f) {
            if (int64_t(f) == c.profile_changes_at) g_m.profile = 0x14;
        });
        EXPECT_TRUE(e.ended);
        EXPECT_EQ(e.status, 0);
        const Read r = read_file(file);
        ASSERT_EQ(r.error, nullptr) << r.error;
        EXPECT_EQ(r.info.frame_count, c.frames);
        EXPECT_EQ(r.info.checkpoint.frame, c.frames);
        EXPECT_EQ(r.info.digest_count, c.digests);
        EXPECT_EQ(g_m.cycle_reads, c.checkpoints);
        EXPECT_TRUE(g_m.noticed(c.notice));
    }
}

// A stop asked for while the recording waits for its anchor cancels it.
TEST(ReplaySession, AStopWhileArmingCancels) {
    const fs::path file = fresh("armed.psxrpl");
    ReplayFrontendOptions o{};
    o.record_file = file.c_str();
    o.record_at = 5;
    o.exit_at_end = 1;
    g_m.anchor_ready = false;
    const Ended e = run(o, 60, cross_script, [](uint64_t f) {
        if (f == 6) {
            EXPECT_EQ(replay_session_state(), 1) << "armed, waiting for the anchor";
            replay_session_stop_record();
            g_m.anchor_ready = true;
        }
    });
    EXPECT_TRUE(e.ended);
    EXPECT_EQ(e.status, 5) << "nothing recorded";
    EXPECT_TRUE(g_m.noticed("Replay cancelled"));
    EXPECT_FALSE(fs::exists(file));
    g_m.anchor_ready = false;
}

struct PlayCase {
    const char* name;
    int stick_at_frame_50;  // the live sticks' bytes from frame 50 (the pad neutral before)
    uint32_t av_offset;  // the av digest part differs by this while playing
    bool capture_failed;
    int status;
    const char* result;  // the verdict's
    const char* notice;
};

TEST(ReplaySession, PlaybackTakeoverDivergenceAndTheRunsCapture) {
    const fs::path rec = fresh("played.psxrpl");
    g_m.profile = 0x10;
    ASSERT_EQ(run(record_options(rec, 150), 400, cross_script, [](uint64_t) {}).status, 0);
    const PlayCase cases[] = {
        {"sticks at 0x50 are neutral", 0x50, 0, false, 0, "in_sync", "Replay finished (in sync)"},
        {"sticks at 0xB0 are neutral", 0xB0, 0, false, 0, "in_sync", "Replay finished (in sync)"},
        {"a stick at 0x4F takes over", 0x4F, 0, false, 4, "stopped_by_input", "Playback stopped: you have control"},
        {"an av-only difference stays in sync", 0x80, 1, false, 0, "in_sync", "Replay finished (in sync)"},
        {"a failed capture fails the run", 0x80, 0, true, 2, "in_sync", "Replay finished (in sync)"},
    };
    for (const PlayCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path verdict = fresh("verdict.json");
        ReplayFrontendOptions o{};
        o.play_path = rec.c_str();
        o.verdict_path = verdict.c_str();
        o.exit_at_end = 1;
        o.record_at = -1;
        g_m.av_offset = c.av_offset;
        g_m.capture_failed = c.capture_failed;
        const Ended e = run(
            o, 400,
            [&](uint64_t f, uint8_t* sticks) {
                if (f >= 50) std::fill(sticks, sticks + 4, uint8_t(c.stick_at_frame_50));
                return 0xFFFF;
            },
            [](uint64_t) {});
        g_m.av_offset = 0;
        g_m.capture_failed = false;
        EXPECT_TRUE(e.ended);
        EXPECT_EQ(e.status, c.status) << e.reason;
        if (c.capture_failed) { EXPECT_EQ(e.reason, "capture-output-failed"); }
        EXPECT_TRUE(g_m.noticed(c.notice));
        std::ifstream in(verdict);
        const nlohmann::json v =
            nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
        ASSERT_FALSE(v.is_discarded());
        EXPECT_EQ(v.value("result", ""), c.result) << v.dump();
        if (c.av_offset) {
            EXPECT_EQ(v["first_divergence_frame"], 0) << "the difference is seen, the replay stays in sync";
        }
    }
}

// A host with a native code cache (a set of unit names) and a local
// compiler that makes `rebuilt` at each capture (or none, -1).
struct CodeCache {
    static inline void (*observer)(int, const char*) = nullptr;
    static inline std::vector<std::string> units, rebuilt;
    static inline int capture = 1;
    static bool has(const char* n) { return std::find(units.begin(), units.end(), n) != units.end(); }
    static ReplayHostOps ops() {
        ReplayHostOps h = kReplayFakeHost;
        h.code_watch = [](void (*o)(int, const char*)) { observer = o; };
        h.code_unit = [](const char* n, bool) { return has(n) ? 1 : 0; };
        h.code_capture = [] {
            if (capture > 0) units.insert(units.end(), rebuilt.begin(), rebuilt.end());
            return capture;
        };
        return h;
    }
};

// A power-on replay may name a unit after a capture that this cache lost (a
// later compile of the same code replaced it): the playback's own compile at
// the capture makes it again. Without a compiler it stops where the unit is
// loaded; a unit named before the first capture must be in the cache.
TEST(ReplaySession, AUnitNamedAfterACaptureIsMadeAgainByThePlaybacksCompile) {
    const struct {
        const char* name;
        uint64_t load_at;  // the recording captures at frame 20
        int capture;  // the player's compiler: 1 compiles, -1 none
        int status;
        const char* notice;
    } rows[] = {
        {"rebuilt at the capture", 60, 1, 0, "Replay finished (in sync)"},
        {"no compiler to rebuild it", 60, -1, 4,
         "Replay stopped: a native code unit is unavailable after local compilation"},
        {"named before the capture", 10, 1, 4,
         "Replay not played: a native unit from before the first capture is missing from the cache"},
    };
    const ReplayHostOps host = CodeCache::ops();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const fs::path rec = fresh("code.psxrpl");
        CodeCache::units = {"gcc/t/80100000_00000001.so"};
        const Ended made = run(
            record_options(rec, 150), 400, cross_script,
            [&](uint64_t f) {
                if (!CodeCache::observer) return;
                if (f == 20) CodeCache::observer('C', nullptr);
                if (f == r.load_at) CodeCache::observer('L', "gcc/t/80100000_00000001.so");
            },
            &host);
        ASSERT_EQ(made.status, 0);
        // A later compile replaced the unit in the cache.
        CodeCache::units = {"gcc/t/80100000_00000002.so"};
        CodeCache::rebuilt = {"gcc/t/80100000_00000001.so"};
        CodeCache::capture = r.capture;
        ReplayFrontendOptions o{};
        o.play_path = rec.c_str();
        o.exit_at_end = 1;
        o.record_at = -1;
        const Ended e = run(
            o, 400, [](uint64_t, uint8_t*) { return 0xFFFF; }, [](uint64_t) {}, &host);
        CodeCache::capture = 1;
        CodeCache::observer = nullptr;
        EXPECT_TRUE(e.ended);
        EXPECT_EQ(e.status, r.status) << e.reason;
        EXPECT_TRUE(g_m.noticed(r.notice));
    }
}

}  // namespace
