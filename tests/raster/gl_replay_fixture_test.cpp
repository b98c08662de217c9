// gr-replay --backend opengl --ab on GPU call captures recorded through the
// debug server from a fixture disc on the software table: the mask sweep
// (check-mask draws every frame, over cells drawn with set-mask before the
// recording). The OpenGL table's VRAM is the software table's at every read
// and at the end, at 1x and 4x.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <vector>

#include "interp_harness.h"
#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

struct FixtureCase {
    const char* name;
    const char* exe;  // in the build's fixtures folder
    uint64_t from, frames;  // the frame the recording starts at, and how many it spans
};

const FixtureCase kFixtures[] = {
    // Thirty frames: a host that serves the requests at once records about
    // six calls a frame, and the check below wants well over a hundred.
    {"mask_sweep", "mask_sweep.exe", 30, 30},
};

class GlReplayFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(GlReplayFixture, RecordedCallsAgreeOnBothTables) {
    const FixtureCase& c = GetParam();
    const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
    const std::vector<uint8_t> exe = kvtest::read_file((fs::path(KV_BINARY_DIR) / "fixtures" / c.exe).string());
    if (exe.empty() || !fs::exists(rom)) GTEST_SKIP() << "fixtures not built";
    InstallTree tree;
    const fs::path dir = tree.root / "run";
    fs::create_directories(dir);
    const fs::path disc = write_program_disc(dir, "fixture.iso", exe);
    {
        kvtest::KestravoProcess proc;
        proc.start({KV_KESTRAVO_BIN, "--headless", "--bios", rom.string(), "--disc", disc.string(), "--memcard-dir",
                    (dir / "cards").string(), "--debug-port", std::to_string(proc.port())},
                   {"HOME=" + (tree.root / "home").string(), "PATH=/usr/bin:/bin", "PSX_DEBUG_SERVER=1"}, dir,
                   dir / "run.log");
        ASSERT_TRUE(proc.reach_frame(c.from)) << read_text(dir / "run.log");
        ASSERT_TRUE(proc.ask(std::string(R"({"cmd":"gr_record_start","path":"calls.grr"})")).value("ok", false));
        // The guest runs on while the request waits to be served: the span
        // counts from the frame the recording began at.
        const uint64_t began = proc.ask(std::string(R"({"cmd":"frame"})")).value("frame", uint64_t(0));
        ASSERT_TRUE(proc.reach_frame(began + c.frames));
        ASSERT_TRUE(proc.ask(std::string(R"({"cmd":"gr_record_stop"})")).value("ok", false));
        proc.quit_and_reap();
    }
    const fs::path capture = dir / "calls.grr";
    ASSERT_TRUE(fs::exists(capture)) << read_text(dir / "run.log");
    for (const char* scale : {"1", "4"}) {
        SCOPED_TRACE(scale);
        const RunResult r =
            run_program(KV_GR_REPLAY_BIN, {"--backend", "opengl", "--ab", "--scale", scale, capture.string()},
                        {{"PATH", "/usr/bin:/bin"}, {"GALLIUM_DRIVER", "llvmpipe"}}, dir);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        unsigned long long records = 0;
        const size_t at = r.out.find("replay on software: ");
        ASSERT_NE(at, std::string::npos) << r.out;
        std::sscanf(r.out.c_str() + at, "replay on software: %llu", &records);
        EXPECT_GT(records, 100u) << "the fixture's draws are in the capture";
        EXPECT_THAT(r.out, testing::HasSubstr("psxmorvek: A/B end VRAM: 0 words differ")) << r.out;
        EXPECT_THAT(r.out, testing::HasSubstr("psxmorvek: A/B GPU copy: 0 words differ from CPU VRAM")) << r.out;
        EXPECT_THAT(r.out, testing::HasSubstr("psxmorvek: A/B within tolerance")) << r.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Discs, GlReplayFixture, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
