// The OpenGL renderer reached the way a player or a tool reaches it: the
// option, the settings file and the environment, on the demo disc, with the
// context on Mesa's llvmpipe (EGL surfaceless, or SDL's offscreen driver for
// a hidden window when no display is there).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "kestravo_process.h"
#include "startup_process.h"

namespace fs = std::filesystem;
using namespace startup_test;

namespace {

struct RendererCase {
    const char* name;
    std::vector<std::string> args;  // before the BIOS and disc; "{capture}" is the capture folder
    std::string settings;  // settings.toml beside the program ("" none)
    std::map<std::string, std::string> env;  // over the base environment
    int exit_code;
    std::vector<std::string> out_has, err_has, out_lacks;
    int frames_written = 0;  // PNGs the capture folder must hold
    // A visible window on an X server of its own (xvfb-run), on the fixture
    // disc whose program ends the session by itself (an exit frame would make
    // the run a capture, whose window is hidden).
    bool on_x11 = false;
};

const char* const kContextLine = "psxmorvek: OpenGL context created (";
const char* const kLlvmpipe = "llvmpipe";

const std::vector<RendererCase>& cases() {
    static const std::vector<RendererCase> k = {
        {"hidden_context_runs_the_disc",
         {"--headless-opengl", "--exit-at-frame", "120"},
         "",
         {},
         0,
         {kContextLine, kLlvmpipe, "psxmorvek: hidden OpenGL headless enabled (EGL surfaceless pbuffer)",
          "psxmorvek: renderer = opengl (opengl)", "psxmorvek: GL textured batching = HLE"}},
        {"scale_from_the_settings",
         {"--headless-opengl", "--exit-at-frame", "3"},
         "[video]\ninternal_resolution = \"4x\"\n",
         {},
         0,
         {"psxmorvek: GL GPU pipeline ready (internal scale 4x, mask-bit stencil"}},
        {"scale_2x_from_the_settings",
         {"--headless-opengl", "--exit-at-frame", "3"},
         "[video]\ninternal_resolution = \"2x\"\n",
         {},
         0,
         {"psxmorvek: GL GPU pipeline ready (internal scale 2x, mask-bit stencil"}},
        {"scale_8x_from_the_settings",
         {"--headless-opengl", "--exit-at-frame", "3"},
         "[video]\ninternal_resolution = \"8x\"\n",
         {},
         0,
         {"psxmorvek: GL GPU pipeline ready (internal scale 8x, mask-bit stencil"}},
        {"dynamic_resolution_prepares_its_steps",
         {"--headless-opengl", "--exit-at-frame", "3"},
         "[video]\ninternal_resolution = \"4x\"\ndynamic_resolution = true\n",
         {},
         0,
         {"psxmorvek: GL dynamic resolution: levels 1x..4x (surfaces allocated at the level, ceiling 4x)\n"}},
        {"dynamic_resolution_has_nothing_to_step_at_1x",
         {"--headless-opengl", "--exit-at-frame", "3"},
         "[video]\ninternal_resolution = \"1x\"\ndynamic_resolution = true\n",
         {},
         0,
         {"internal scale 1x, mask-bit", "psxmorvek: dynamic resolution off: the internal scale is fixed here"},
         {},
         {"GL dynamic resolution"}},
        {"budget_gives_a_window",
         {"--headless-opengl", "--exit-at-frame", "3"},
         "[video]\ninternal_resolution = \"16x\"\n",
         {{"PSX_GL_VRAM_BUDGET_MB", "256"}},
         0,
         {"the full-VRAM surface stops at 8x here (GPU max texture 16384, budget 256 MiB); keeping VRAM at 1x and "
          "the displayed area at 14x (high-resolution window)",
          "psxmorvek: GL GPU pipeline ready (internal scale 14x windowed,"}},
        {"window_forbidden_gives_the_clamp",
         {"--headless-opengl", "--exit-at-frame", "3"},
         "[video]\ninternal_resolution = \"16x\"\n",
         {{"PSX_GL_VRAM_BUDGET_MB", "256"}, {"PSX_GL_HIRES_WINDOW", "0"}},
         0,
         {"psxmorvek: GL internal scale 16x clamped to 8x (memory budget ; GPU max texture 16384, budget 256 MiB)",
          "internal scale 8x, mask-bit"}},
        {"max_dim_lowers_the_limit",
         {"--headless-opengl", "--exit-at-frame", "3"},
         "[video]\ninternal_resolution = \"8x\"\n",
         {{"PSX_GL_MAX_DIM", "4096"}, {"PSX_GL_HIRES_WINDOW", "0"}},
         0,
         {"psxmorvek: GL internal scale 8x clamped to 4x (texture limit ; GPU max texture 4096, budget 2048 MiB)"}},
        {"old_gl_falls_back_and_still_captures",
         {"--capture-out", "{capture}", "--capture-from", "0", "--capture-to", "4", "--exit-at-frame", "5"},
         "",
         {{"MESA_GL_VERSION_OVERRIDE", "3.1"}},
         0,
         {"psxmorvek: GL context creation failed (", "psxmorvek: renderer = opengl (software)"},
         {},
         {"GL GPU pipeline ready"},
         5},
        {"old_gl_refuses_the_hidden_context",
         {"--headless-opengl", "--exit-at-frame", "3"},
         "",
         {{"MESA_GL_VERSION_OVERRIDE", "3.1"}},
         1,
         {"psxmorvek: GL context creation failed ("},
         {"refusing fallback"},
         {"executing from"}},
        {"window_on_x11_makes_the_context",
         {"--renderer", "opengl"},
         "",
         {},
         0,
         {kContextLine, "psxmorvek: GL GPU pipeline ready (", "psxmorvek: renderer = opengl (opengl)"},
         {},
         {"falling back"},
         0,
         true},
        {"window_without_a_choice_runs_opengl",
         {},
         "",
         {},
         0,
         {"psxmorvek: renderer backend requested: opengl\n", kContextLine, "psxmorvek: renderer = opengl (opengl)"},
         {},
         {"falling back"},
         0,
         true},
        // On llvmpipe a window whose player named no scale steps it from 1x
        // while the frame budget holds, or stays at 1x without dynamic
        // resolution; a named scale is taken as named.
        {"window_on_a_cpu_rasteriser_steps_from_1x",
         {},
         "",
         {},
         0,
         {"psxmorvek: GL on a CPU rasteriser with no internal resolution named: dynamic resolution holds the frame "
          "budget, up to 4x\n",
          "psxmorvek: dynamic resolution on: 1x..4x"},
         {},
         {"falling back"},
         0,
         true},
        {"window_on_a_cpu_rasteriser_without_dynamic_resolution_draws_1x",
         {},
         "[video]\ndynamic_resolution = false\n",
         {},
         0,
         {"psxmorvek: GL on a CPU rasteriser with no internal resolution named: 1x (dynamic resolution is off)\n"},
         {},
         {"dynamic resolution on", "dynamic resolution holds"},
         0,
         true},
        {"window_on_a_cpu_rasteriser_keeps_a_named_scale",
         {},
         "[video]\ninternal_resolution = \"4x\"\n",
         {},
         0,
         {"psxmorvek: GL GPU pipeline ready (internal scale 4x"},
         {},
         {"GL on a CPU rasteriser", "dynamic resolution on"},
         0,
         true},
        {"headless_on_a_cpu_rasteriser_keeps_the_scale",
         {"--headless-opengl", "--exit-at-frame", "5"},
         "",
         {},
         0,
         {"psxmorvek: GL GPU pipeline ready (internal scale 4x"},
         {},
         {"GL on a CPU rasteriser", "dynamic resolution on"}},
        // No display: SDL starts only its offscreen driver, which a hidden
        // window takes and a visible one refuses.
        {"hidden_window_takes_the_offscreen_driver",
         {"--hidden-window", "--renderer", "opengl", "--exit-at-frame", "3"},
         "",
         {},
         0,
         {kContextLine, "psxmorvek: renderer = opengl (opengl)"}},
        {"visible_window_refuses_the_offscreen_driver",
         {"--renderer", "opengl"},
         "",
         {},
         1,
         {},
         {"no display was found (only SDL's \"offscreen\" driver started)", "psxmorvek: start refused (video_init)"},
         {kContextLine}},
        {"software_makes_no_context",
         {"--headless", "--renderer", "software", "--exit-at-frame", "3"},
         "",
         {},
         0,
         {"psxmorvek: renderer = software (software)"},
         {},
         {"GL ", "OpenGL"}},
    };
    return k;
}

void PrintTo(const RendererCase& c, std::ostream* os) { *os << c.name; }

class GlRendererProcess : public ::testing::TestWithParam<RendererCase> {};

TEST_P(GlRendererProcess, TheRendererDoesWhatTheRunAsks) {
    const RendererCase& c = GetParam();
    InstallTree tree;
    const fs::path install = tree.shared / "install";
    const fs::path exe = tree.install(install);
    const fs::path capture = tree.root / "capture";
    fs::create_directories(capture);
    if (!c.settings.empty()) write_text(install / "settings.toml", c.settings);
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(a == "{capture}" ? capture.string() : a);
    const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
    const fs::path disc =
        c.on_x11 ? write_disc(install, "disc.iso", 30) : fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
    for (const std::string& a : {std::string("--bios"), rom.string(), std::string("--disc"), disc.string(),
                                 std::string("--memcard-dir"), (tree.root / "cards").string()})
        args.push_back(a);
    std::map<std::string, std::string> env = {
        {"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}, {"GALLIUM_DRIVER", "llvmpipe"}};
    for (const auto& [key, value] : c.env) env[key] = value;
    const fs::path xvfb = "/usr/bin/xvfb-run";
    if (c.on_x11) {
        if (!fs::exists(xvfb)) GTEST_SKIP() << "xvfb-run is not installed";
        // A window run of the game itself, not of the launcher.
        args.insert(args.begin(), {"-a", "-s", "-screen 0 1280x1024x24", exe.string(), "--no-launcher"});
    }
    const RunResult r = run_program(c.on_x11 ? xvfb : exe, args, env, tree.root);
    const std::string log = "stdout:\n" + r.out + "\nstderr:\n" + r.err;
    EXPECT_EQ(r.exit_code, c.exit_code) << log;
    for (const std::string& s : c.out_has) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << log;
    for (const std::string& s : c.err_has) EXPECT_NE(r.err.find(s), std::string::npos) << s << "\n" << log;
    for (const std::string& s : c.out_lacks) EXPECT_EQ(r.out.find(s), std::string::npos) << s << "\n" << log;
    int pngs = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(capture)) pngs += e.path().extension() == ".png";
    EXPECT_EQ(pngs, c.frames_written) << log;
}

INSTANTIATE_TEST_SUITE_P(Runs, GlRendererProcess, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The installed program on the demo disc in `mode`, its debug server on,
// logging to run.log; `env` goes over the base environment, `settings` (when
// given) is its settings.toml, `extra` more options.
void start_demo(kvtest::KestravoProcess& proc, const InstallTree& tree, const char* mode,
                const std::vector<std::string>& env, const std::string& settings = "",
                const std::vector<std::string>& extra = {}) {
    const fs::path exe = tree.install(tree.shared / "install");
    if (!settings.empty()) write_text(tree.shared / "install" / "settings.toml", settings);
    const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
    const fs::path disc = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
    std::vector<std::string> all = {"HOME=" + (tree.root / "home").string(), "PATH=/usr/bin:/bin", "PSX_DEBUG_SERVER=1",
                                    "GALLIUM_DRIVER=llvmpipe"};
    all.insert(all.end(), env.begin(), env.end());
    std::vector<std::string> args = {exe.string(),    mode,
                                     "--bios",        rom.string(),
                                     "--disc",        disc.string(),
                                     "--memcard-dir", (tree.root / "cards").string(),
                                     "--debug-port",  std::to_string(proc.port())};
    args.insert(args.end(), extra.begin(), extra.end());
    proc.start(args, all, tree.root, tree.root / "run.log");
}

struct RenderThreadCase {
    const char* name;
    const char* render_thread;
    int active;
};

const RenderThreadCase render_thread_cases[] = {{"on", "PSX_RENDER_THREAD=1", 1}, {"off", "PSX_RENDER_THREAD=0", 0}};

void PrintTo(const RenderThreadCase& c, std::ostream* os) { *os << c.name; }

// One demo boot a case, each its own test and time limit.
class GlRenderThreadReport : public ::testing::TestWithParam<RenderThreadCase> {};

// The debug server's render_thread report: what the thread ran and why the
// context came back to the emulation thread. In the steady state no frame
// takes the context back: the frame's CPU-upload flush is a record too.
TEST_P(GlRenderThreadReport, TheDebugServerReportsTheThread) {
    const RenderThreadCase& c = GetParam();
    InstallTree tree;
    kvtest::KestravoProcess proc;
    start_demo(proc, tree, "--headless-opengl", {c.render_thread});
    ASSERT_TRUE(proc.reach_frame(60)) << c.name << "\n" << read_text(tree.root / "run.log");
    const nlohmann::json j = proc.ask(std::string(R"({"id":5,"cmd":"render_thread"})"));
    EXPECT_TRUE(j.value("ok", false)) << j.dump();
    EXPECT_EQ(j.value("active", -1), c.active) << c.name << " " << j.dump();
    if (c.active) {
        EXPECT_GT(j.value("records", uint64_t(0)), 1000u) << j.dump();
        EXPECT_GE(j.value("frames_produced", uint64_t(0)), 50u) << j.dump();
        EXPECT_EQ(j.value("max_frames", 0), 2) << j.dump();
        EXPECT_EQ(j.value("publish_batch", uint64_t(0)), 32u) << "the default batch " << j.dump();
        EXPECT_LE(j.value("frames_ahead", int64_t(-1)), 2) << j.dump();
        EXPECT_GE(j.value("frames_ahead", int64_t(-1)), 0) << j.dump();
        EXPECT_TRUE(j.contains("pending") && j.contains("backpressure_events")) << j.dump();
        ASSERT_TRUE(j["recent_acquires"].is_array()) << j.dump();
        for (const auto& e : j["recent_acquires"]) EXPECT_NE(e.value("reason", ""), "flush_cpu_uploads") << j.dump();
        EXPECT_EQ(j["present_thread"].value("active", -1), 0) << j.dump();
        // Sixty frames later: the same hand-overs (a debug request may add one).
        // The guest runs on between a request and the next, so the frames
        // counted are those the guest is known to have made between the two
        // reports: after the first, before the second.
        const uint64_t f1 = proc.ask(std::string(R"({"id":7,"cmd":"frame"})")).value("frame", uint64_t(0));
        ASSERT_TRUE(proc.reach_frame(f1 + 60)) << read_text(tree.root / "run.log");
        const uint64_t f2 = proc.ask(std::string(R"({"id":8,"cmd":"frame"})")).value("frame", uint64_t(0));
        const nlohmann::json later = proc.ask(std::string(R"({"id":6,"cmd":"render_thread"})"));
        // The boundary count runs a frame or two apart from the guest's.
        EXPECT_GE(later.value("frames_produced", uint64_t(0)) + 2, j.value("frames_produced", uint64_t(0)) + (f2 - f1))
            << "guest frames " << f1 << " to " << f2 << "\n"
            << j.dump() << "\n"
            << later.dump();
        EXPECT_LE(later.value("acquires", uint64_t(0)), j.value("acquires", uint64_t(0)) + 2) << j.dump() << "\n"
                                                                                              << later.dump();
    }
    // Quitting joins the thread: a clean end whose origin is recorded.
    proc.request("{\"id\":99,\"cmd\":\"quit\"}");
    const int status = proc.signal_and_reap(0, 3000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << " status " << status;
    EXPECT_NE(read_text(tree.root / "psx_last_run_report.json").find("tcp_quit"), std::string::npos) << c.name;
    EXPECT_EQ(read_text(tree.root / "run.log").find("psxmorvek: render thread off (") != std::string::npos,
              c.active == 1)
        << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, GlRenderThreadReport, ::testing::ValuesIn(render_thread_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct CoherenceCase {
    const char* name;
    const char* mode;
    bool context;
    const char* frame_trace;  // PSX_FRAME_TRACE
    bool timing;
    const char* perspective = "0";  // PSX_PERSPECTIVE_TEXTURING
    const char* scale = "";  // [video] internal_resolution, the default when empty
};

const CoherenceCase coherence_cases[] = {
    {"hidden_context", "--headless-opengl", true, "", false},
    {"hidden_context_at_1x", "--headless-opengl", true, "", false, "0", "1x"},
    {"hidden_context_with_the_frame_trace", "--headless-opengl", true, "1", true},
    {"frame_trace_switched_off", "--headless-opengl", true, "0", false},
    {"perspective_texturing_on_the_gpu", "--headless-opengl", true, "", false, "1"},
    {"software", "--headless", false, "1", false}};

void PrintTo(const CoherenceCase& c, std::ostream* os) { *os << c.name; }

// One demo boot a case, each its own test, so the cases run side by side
// rather than one after another inside a single time limit.
class GlCoherenceProcess : public ::testing::TestWithParam<CoherenceCase> {};

// The debug server's view of the two VRAM copies while the demo disc runs.
TEST_P(GlCoherenceProcess, TheGpuCopyFollowsCpuVram) {
    const CoherenceCase& c = GetParam();
    InstallTree tree;
    kvtest::KestravoProcess proc;
    const bool native = std::string(c.scale) == "1x";
    start_demo(
        proc, tree, c.mode,
        {std::string("PSX_FRAME_TRACE=") + c.frame_trace, std::string("PSX_PERSPECTIVE_TEXTURING=") + c.perspective},
        *c.scale ? std::string("[video]\ninternal_resolution = \"") + c.scale + "\"\n" : std::string());
    ASSERT_TRUE(proc.reach_frame(60)) << c.name << "\n" << read_text(tree.root / "run.log");
    const nlohmann::json j = proc.ask(std::string(R"({"id":7,"cmd":"gl_coherence","tail":64,"frames":20})"));
    EXPECT_EQ(j.value("context", !c.context), c.context) << c.name << " " << j.dump();
    // Every frame of the demo draws on the GPU copy, and nothing of it is
    // drawn the interim way: no read back or upload between frames.
    EXPECT_EQ(j["per_frame"].value("draw", 0.0) > 0.0, c.context) << c.name << " " << j.dump();
    EXPECT_EQ(j["per_frame"].value("ensure", 0.0), 0.0) << c.name << " " << j.dump();
    EXPECT_EQ(j["per_frame"].value("flush", 0.0), 0.0) << c.name << " " << j.dump();
    EXPECT_EQ(j.value("gpu_timing", !c.timing), c.timing) << c.name << " " << j.dump();
    EXPECT_EQ(j.value("timestamp_queries", !c.timing), c.timing) << c.name << " " << j.dump();
    // The cube's textured triangles and the text's sprites are drawn on the GPU.
    const nlohmann::json& tex = j["textured_gpu_draws"];
    EXPECT_EQ(tex.value("triangles", uint64_t(0)) + tex.value("shaded_triangles", uint64_t(0)) > 0, c.context)
        << c.name << " " << j.dump();
    EXPECT_EQ(tex.value("sprites", uint64_t(0)) > 0, c.context) << c.name << " " << j.dump();
    // With perspective texturing the cube's triangles are drawn perspective-correct on the GPU.
    EXPECT_EQ(tex.value("perspective_triangles", uint64_t(0)) > 0, std::string(c.perspective) == "1")
        << c.name << " " << j.dump();
    if (c.context) {
        EXPECT_EQ(j.value("vram_diff", uint64_t(99)), 0u) << j.dump();
        // The demo's copy each frame reads its source from the pixels sent.
        EXPECT_GT(j.value("copies_from_uploads", uint64_t(0)), 0u) << j.dump();
        EXPECT_GT(j.value("events", uint64_t(0)), 0u) << j.dump();
        // Sprites fill the tail with draws; the reply's own sync reads back
        // (at 1x, where the GPU copy holds the native pixels; above it CPU
        // VRAM keeps the 1x copy and nothing is read back) and compares.
        bool ensured = false, diffed = false;
        for (const auto& e : j["tail"]) {
            ensured |= e.value("kind", "") == "ensure";
            diffed |= e.value("kind", "") == "diff";
        }
        EXPECT_EQ(ensured, native) << j.dump();
        EXPECT_TRUE(diffed) << j.dump();
        // Rectangles go out in batches; the textured draws force them out.
        uint64_t textured = 0;
        for (const auto& e : j["batch_sites"])
            if (e.value("site", 0u) == 5001u) textured = e.value("count", uint64_t(0));
        EXPECT_GT(textured, 0u) << j.dump();
        // Textured draws share batches: far fewer flushes than draws.
        uint64_t tex_flushes = 0, tex_draws = 0;
        for (const auto& e : j["tex_batch_sites"]) tex_flushes += e.value("count", uint64_t(0));
        for (const auto& [kind, n] : j["textured_gpu_draws"].items())
            if (kind != "perspective_triangles") tex_draws += n.get<uint64_t>();
        EXPECT_GT(tex_flushes, 0u) << j.dump();
        EXPECT_LT(tex_flushes * 8, tex_draws) << j.dump();
    } else {
        EXPECT_TRUE(j["batch_sites"].empty()) << j.dump();
    }
    proc.quit_and_reap("{\"id\":99,\"cmd\":\"quit\"}");
}

INSTANTIATE_TEST_SUITE_P(Cases, GlCoherenceProcess, ::testing::ValuesIn(coherence_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The precise-geometry depth buffer: with Cross held the demo's cube is drawn
// as untextured triangles; opaque ones whose depths all reach the near limit
// are depth-tested on the GPU copy. The buffer is cleared once for the switch
// and then lazily, on the next tested triangle after an area change; the
// debug server's pgxp reply counts both. Off (the default) nothing is tested.
// The cube lies at depths 880-1170, so the default near limit (1024) keeps
// most of it untested: PSX_PGXP_DEPTH_NEAR lowers (or raises) it. Without
// Cross the cube is textured: its triangles are tested in the textured batch.
struct DepthCase {
    const char* name;
    std::vector<std::string> env;  // over the base environment
    const char* settings;  // settings.toml
    bool on, tested;
    bool textured = false;
    const char* mode = "--headless-opengl";  // a window presents every frame
};
void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

class GlPgxpDepthProcess : public ::testing::TestWithParam<DepthCase> {};

TEST_P(GlPgxpDepthProcess, TheCubeIsDepthTestedWhenTheSettingIsOn) {
    const DepthCase& c = GetParam();
    InstallTree tree;
    kvtest::KestravoProcess proc;
    write_text(tree.root / "input.txt", c.textured ? "" : "20 1:CROSS\n");
    start_demo(proc, tree, c.mode, c.env, c.settings, {"--input-script", (tree.root / "input.txt").string()});
    ASSERT_TRUE(proc.reach_frame(60)) << read_text(tree.root / "run.log");
    const nlohmann::json j = proc.ask(std::string(R"({"id":7,"cmd":"pgxp"})"));
    EXPECT_EQ(j.value("depth_buffer", -1), c.on ? 1 : 0) << j.dump();
    double near_z = 1024.0;  // the limit the run was given
    for (const std::string& e : c.env)
        if (e.rfind("PSX_PGXP_DEPTH_NEAR=", 0) == 0) near_z = std::stod(e.substr(20));
    EXPECT_NEAR(j.value("depth_near", -1.0), near_z, 1e-3) << j.dump();
    const uint64_t tris = j.value("depth_tris", uint64_t(0)), clears = j.value("depth_clears", uint64_t(0));
    const nlohmann::json& why = j["depth_clear_reasons"];
    EXPECT_EQ(tris > 0, c.tested) << j.dump();
    if (c.tested) {
        // One clear for the switch; the rest follow the frames' area changes.
        EXPECT_EQ(why.value("config", uint64_t(0)), 1u) << j.dump();
        EXPECT_LT(clears, 62u) << j.dump();
        // Only a window presents: a present makes the next frame's first
        // tested triangle clear (before the frame's area changes would).
        const bool window = std::string(c.mode) != "--headless-opengl";
        EXPECT_EQ(why.value("present", uint64_t(0)) > 0, window) << j.dump();
        if (!window) { EXPECT_GT(why.value("area", uint64_t(0)), 0u) << j.dump(); }
    } else {
        EXPECT_EQ(clears, 0u) << j.dump();
    }
    proc.quit_and_reap("{\"id\":99,\"cmd\":\"quit\"}");
}

INSTANTIATE_TEST_SUITE_P(
    Runs, GlPgxpDepthProcess,
    ::testing::Values(
        DepthCase{"off_by_default", {"PSX_PGXP_DEPTH_NEAR=256"}, "", false, false},
        DepthCase{"on_by_the_variable", {"PSX_PGXP_DEPTH=1", "PSX_PGXP_DEPTH_NEAR=256"}, "", true, true},
        DepthCase{
            "on_by_the_settings_key", {"PSX_PGXP_DEPTH_NEAR=256"}, "[video]\npgxp_depth_buffer = true\n", true, true},
        DepthCase{"variable_over_the_key", {"PSX_PGXP_DEPTH=0"}, "[video]\npgxp_depth_buffer = true\n", false, false},
        DepthCase{"all_nearer_than_the_limit", {"PSX_PGXP_DEPTH=1", "PSX_PGXP_DEPTH_NEAR=100000"}, "", true, false},
        DepthCase{"textured_on", {"PSX_PGXP_DEPTH=1", "PSX_PGXP_DEPTH_NEAR=256"}, "", true, true, true},
        DepthCase{"textured_off", {"PSX_PGXP_DEPTH_NEAR=256"}, "", false, false, true},
        DepthCase{
            "in_a_window", {"PSX_PGXP_DEPTH=1", "PSX_PGXP_DEPTH_NEAR=256"}, "", true, true, false, "--hidden-window"}),
    [](const ::testing::TestParamInfo<DepthCase>& i) { return std::string(i.param.name); });

// A fixture disc projects two triangles through the GTE each frame and draws
// the far one last: a larger green one at depth 3000 over a red one at 1500.
// With geometry correction and the depth buffer on, the near red one stays
// in front where they overlap; with the buffer off the green one covers it,
// and so it does when the depth threshold is below the 1500 the depth rises
// by from one to the other (the buffer is cleared between them), or when the
// colour pass's bias (PSX_PGXP_DEPTH_TOL, at most 0.5) pulls the far one's
// 3000 nearer than 1500.
struct PairCase {
    const char* name;
    const char* settings;  // [video] keys beside geometry_correction
    bool tested, near_in_front, threshold_clears;
    const char* env = nullptr;
    double bias = 0.02;  // the pgxp reply's depth_bias
};
void PrintTo(const PairCase& c, std::ostream* os) { *os << c.name; }

class GlPgxpDepthPair : public ::testing::TestWithParam<PairCase> {};

TEST_P(GlPgxpDepthPair, TheNearTriangleStaysInFrontOnlyWithTheDepthBuffer) {
    const PairCase& c = GetParam();
    InstallTree tree;
    kvtest::KestravoProcess proc;
    start_fixture_opengl(proc, tree, "depth_pair.exe",
                         std::string("[video]\ngeometry_correction = true\n") + c.settings,
                         c.env ? std::vector<std::string>{c.env} : std::vector<std::string>{});
    ASSERT_TRUE(proc.reach_frame(30)) << read_text(tree.root / "run.log");
    // The depth buffer is the GPU's: its picture, not CPU VRAM's.
    const Picture pic = gpu_shot(proc, tree, "pair.png");
    const nlohmann::json pgxp = proc.ask(std::string(R"({"id":3,"cmd":"pgxp"})"));
    proc.quit_and_reap("{\"id\":99,\"cmd\":\"quit\"}");
    EXPECT_EQ(pgxp.value("depth_tris", uint64_t(0)) > 0, c.tested) << pgxp.dump();
    const uint64_t rises = pgxp["depth_clear_reasons"].value("threshold", uint64_t(0));
    EXPECT_EQ(rises > 0, c.threshold_clears) << pgxp.dump();
    // Each frame begins with a fill of the screen, which makes the next
    // tested triangle clear the buffer.
    EXPECT_EQ(pgxp["depth_clear_reasons"].value("fill", uint64_t(0)) > 0, c.tested) << pgxp.dump();
    EXPECT_NEAR(pgxp.value("depth_bias", -1.0), c.bias, 1e-6) << pgxp.dump();
    ASSERT_EQ(pic.width, 320);
    const auto colour = [&](int x, int y) {
        const uint8_t* px = pic.at(x, y);
        return px[0] > 150 && px[1] < 100 ? 'r' : px[1] > 150 && px[0] < 100 ? 'g' : '?';
    };
    EXPECT_EQ(colour(160, 120), c.near_in_front ? 'r' : 'g') << "where both lie";
    EXPECT_EQ(colour(160, 165), 'g') << "the far one alone";
}

INSTANTIATE_TEST_SUITE_P(Runs, GlPgxpDepthPair,
                         ::testing::Values(PairCase{"depth_buffer_on", "pgxp_depth_buffer = true\n", true, true, false},
                                           PairCase{"depth_buffer_off", "", false, false, false},
                                           PairCase{"threshold_under_the_rise",
                                                    "pgxp_depth_buffer = true\npgxp_depth_threshold = 1000\n", true,
                                                    false, true},
                                           PairCase{"bias_below_its_cap", "pgxp_depth_buffer = true\n", true, true,
                                                    false, "PSX_PGXP_DEPTH_TOL=0.4", 0.4},
                                           PairCase{"bias_held_at_its_cap", "pgxp_depth_buffer = true\n", true, false,
                                                    false, "PSX_PGXP_DEPTH_TOL=0.9", 0.5},
                                           PairCase{"negative_bias_is_none", "pgxp_depth_buffer = true\n", true, true,
                                                    false, "PSX_PGXP_DEPTH_TOL=-1", 0.0}),
                         [](const ::testing::TestParamInfo<PairCase>& i) { return std::string(i.param.name); });

// Seam widening and perspective colour reach the renderer from [video] or
// their variables; only depth-tested triangles are widened, and only above
// 1x. The debug pgxp reply shows the modes and the widened triangles.
struct SeamCase {
    const char* name;
    std::vector<std::string> env;
    const char* settings;
    int seam, color_perspective;
    bool widened;
    double seam_px = 1.0;  // the fine seam in output pixels (PSX_PGXP_SEAM_PX)
};
void PrintTo(const SeamCase& c, std::ostream* os) { *os << c.name; }

class GlPgxpSeamProcess : public ::testing::TestWithParam<SeamCase> {};

TEST_P(GlPgxpSeamProcess, TestedTrianglesAreWidenedAboveOneX) {
    const SeamCase& c = GetParam();
    InstallTree tree;
    kvtest::KestravoProcess proc;
    write_text(tree.root / "input.txt", "20 1:CROSS\n");
    std::vector<std::string> env = c.env;
    env.push_back("PSX_PGXP_DEPTH_NEAR=256");
    start_demo(proc, tree, "--headless-opengl", env, std::string("[video]\n") + c.settings,
               {"--input-script", (tree.root / "input.txt").string()});
    // A case that widens is done at its first widened triangle (the scene
    // after the press); one that must not looks until frame 60. At 16x on
    // llvmpipe every frame counts.
    nlohmann::json j = nlohmann::json::object();
    for (uint64_t f = c.widened ? 21 : 60; f <= 60 && j.value("seam_tris", uint64_t(0)) == 0; ++f) {
        ASSERT_TRUE(proc.reach_frame(f)) << read_text(tree.root / "run.log");
        j = proc.ask(std::string(R"({"id":7,"cmd":"pgxp"})"));
    }
    EXPECT_EQ(j.value("seam", -1), c.seam) << j.dump();
    EXPECT_EQ(j.value("color_perspective", -1), c.color_perspective) << j.dump();
    EXPECT_EQ(j.value("seam_tris", uint64_t(0)) > 0, c.widened) << j.dump();
    EXPECT_NEAR(j.value("seam_px", -1.0), c.seam_px, 1e-6) << j.dump();
    // Any of the features keeps the precision layer tracking.
    EXPECT_EQ(j.value("enabled", -1), c.seam || c.color_perspective || !c.env.empty() ? 1 : 0) << j.dump();
    proc.quit_and_reap("{\"id\":99,\"cmd\":\"quit\"}");
}

INSTANTIATE_TEST_SUITE_P(
    Runs, GlPgxpSeamProcess,
    ::testing::Values(
        SeamCase{"off_by_default", {"PSX_PGXP_DEPTH=1"}, "internal_resolution = \"2x\"\n", 0, 0, false},
        SeamCase{"wide_by_the_key",
                 {"PSX_PGXP_DEPTH=1"},
                 "internal_resolution = \"2x\"\npgxp_seam = \"wide\"\n",
                 2,
                 0,
                 true},
        SeamCase{"fine_by_the_variable",
                 {"PSX_PGXP_DEPTH=1", "PSX_PGXP_SEAM=1"},
                 "internal_resolution = \"2x\"\n",
                 1,
                 0,
                 true},
        SeamCase{"not_at_1x", {"PSX_PGXP_DEPTH=1", "PSX_PGXP_SEAM=2"}, "internal_resolution = \"1x\"\n", 2, 0, false},
        // 16x within 256 MiB: VRAM at 1x, the displayed area at 14x in window tiles.
        SeamCase{"wide_in_window_tiles",
                 {"PSX_PGXP_DEPTH=1", "PSX_GL_VRAM_BUDGET_MB=256"},
                 "internal_resolution = \"16x\"\npgxp_seam = \"wide\"\n",
                 2,
                 0,
                 true},
        SeamCase{"not_without_depth_testing", {}, "internal_resolution = \"2x\"\npgxp_seam = \"wide\"\n", 2, 0, false},
        SeamCase{"colour_by_the_key", {}, "pgxp_color_correction = true\n", 0, 1, false},
        SeamCase{"fine_of_three_pixels",
                 {"PSX_PGXP_DEPTH=1", "PSX_PGXP_SEAM=1", "PSX_PGXP_SEAM_PX=3"},
                 "internal_resolution = \"2x\"\n",
                 1,
                 0,
                 true,
                 3.0},
        // A negative width is none: nothing is widened.
        SeamCase{"fine_of_no_pixels",
                 {"PSX_PGXP_DEPTH=1", "PSX_PGXP_SEAM=1", "PSX_PGXP_SEAM_PX=-3"},
                 "internal_resolution = \"2x\"\n",
                 1,
                 0,
                 false,
                 0.0}),
    [](const ::testing::TestParamInfo<SeamCase>& i) { return std::string(i.param.name); });

// PSX_PGXP_TRI_LOG names a log of the precise triangles (and the depth
// clears), written only while the file named the path plus ".on" exists.
TEST(GlPgxpLogProcess, TriangleLogIsWrittenWhileItsSwitchFileExists) {
    for (const bool switched_on : {false, true}) {
        SCOPED_TRACE(switched_on);
        InstallTree tree;
        kvtest::KestravoProcess proc;
        const fs::path log = tree.root / "tris.log";
        if (switched_on) write_text(tree.root / "tris.log.on", "");
        write_text(tree.root / "input.txt", "20 1:CROSS\n");
        start_demo(proc, tree, "--headless-opengl",
                   {"PSX_PGXP_DEPTH=1", "PSX_PGXP_DEPTH_NEAR=256", "PSX_PGXP_TRI_LOG=" + log.string()}, "",
                   {"--input-script", (tree.root / "input.txt").string()});
        ASSERT_TRUE(proc.reach_frame(60)) << read_text(tree.root / "run.log");
        proc.quit_and_reap("{\"id\":99,\"cmd\":\"quit\"}");
        if (!switched_on) {
            EXPECT_FALSE(fs::exists(log));
            continue;
        }
        const std::string text = read_text(log);
        // A tested opaque triangle with depths, its corners and the area; a clear.
        EXPECT_NE(text.find("\nG 1 -1 1 "), std::string::npos) << text.substr(0, 400);
        EXPECT_NE(text.find(" area 0 0 319 239\n"), std::string::npos) << text.substr(0, 400);
        EXPECT_NE(text.find("\nC\n"), std::string::npos) << text.substr(0, 400);
    }
}

// The [video] keys the GL programs take as uniforms reach the renderer at
// start-up, the player's file over the defaults and PSX_DITHERING over both.
TEST(GlSettingsProcess, StartUpHandsTheVideoKeysToTheRenderer) {
    const struct {
        const char* name;
        const char* settings;
        const char* env;
        int texture_lod, anisotropy, accurate_blending, dithering;
        int texwin_batching = 1;
    } cases[] = {
        {"defaults", "", "", 0, 1, 1, 1},
        {"every_key_changed",
         "[video]\ntexture_lod = \"mipmap\"\nanisotropic_filtering = 8\naccurate_blending = false\n"
         "dithering = \"fine\"\ntexture_window_batching = false\n",
         "", 1, 8, 0, 2, 0},
        {"dithering_off", "[video]\ndithering = \"off\"\n", "", 0, 1, 1, 0},
        // A key of the same settings group without a dithering choice keeps the default.
        {"smooth_scaling_alone", "[video]\nantialiasing = false\n", "", 0, 1, 1, 1},
        {"variable_over_the_file", "[video]\ndithering = \"off\"\n", "PSX_DITHERING=2", 0, 1, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallTree tree;
        kvtest::KestravoProcess proc;
        std::vector<std::string> env;
        if (*c.env) env.push_back(c.env);
        start_demo(proc, tree, "--headless-opengl", env, c.settings);
        ASSERT_TRUE(proc.reach_frame(5)) << read_text(tree.root / "run.log");
        const nlohmann::json j = proc.ask(std::string(R"({"id":7,"cmd":"gl_coherence","tail":0})"));
        const nlohmann::json& s = j["settings"];
        EXPECT_EQ(s.value("texture_lod", -1), c.texture_lod) << j.dump();
        EXPECT_EQ(s.value("anisotropy", -1), c.anisotropy) << j.dump();
        EXPECT_EQ(s.value("accurate_blending", -1), c.accurate_blending) << j.dump();
        EXPECT_EQ(s.value("dithering", -1), c.dithering) << j.dump();
        const nlohmann::json tw = proc.ask(std::string(R"({"id":8,"cmd":"gl_texwin_batch"})"));
        EXPECT_EQ(tw.value("on", -1), c.texwin_batching) << tw.dump();
        proc.quit_and_reap("{\"id\":99,\"cmd\":\"quit\"}");
    }
}

// With geometry correction the demo's shaded polygons take precise positions
// and GL's own colour interpolation, which the dithering setting dithers:
// "off" and "on" captures differ by one step a channel over the shading, and
// at 1x "fine" (output pixels) is "on" (native pixels).
TEST(GlSettingsProcess, DitheringShowsOnGeometryCorrectedShading) {
    const auto frame = [](const char* dithering) {
        InstallTree tree;
        const fs::path install = tree.shared / "install", exe = tree.install(install);
        write_text(install / "settings.toml", std::string("[video]\ninternal_resolution = \"1x\"\n"
                                                          "geometry_correction = true\ndithering = \"") +
                                                  dithering + "\"\n");
        const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
        const fs::path disc = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
        const RunResult r = run_program(
            exe,
            {"--headless-opengl", "--bios", rom.string(), "--disc", disc.string(), "--memcard-dir",
             (tree.root / "cards").string(), "--capture-out", (tree.root / "cap").string(), "--capture-from", "100",
             "--capture-to", "100"},
            {{"HOME", tree.root.string()}, {"PATH", "/usr/bin:/bin"}, {"GALLIUM_DRIVER", "llvmpipe"}}, tree.root);
        EXPECT_EQ(r.exit_code, 0) << dithering << r.out << r.err;
        EXPECT_NE(r.out.find("geometry correction on"), std::string::npos) << r.out;
        return read_png(tree.root / "cap" / "frame_000100.png");
    };
    const Picture off = frame("off"), on = frame("on"), fine = frame("fine");
    ASSERT_GT(off.width, 0);
    ASSERT_EQ(on.rgb.size(), off.rgb.size());
    ASSERT_EQ(fine.rgb.size(), off.rgb.size());
    int differ = 0, worst = 0;
    for (size_t i = 0; i < off.rgb.size(); ++i) {
        const int d = std::abs(int(on.rgb[i]) - int(off.rgb[i]));
        differ += d != 0, worst = std::max(worst, d);
    }
    EXPECT_GT(differ, 5000) << "dithered channels";
    EXPECT_LE(worst, 9) << "one 5-bit step at most";
    EXPECT_TRUE(fine.rgb == on.rgb) << "at 1x output pixels are native pixels";
}

}  // namespace

namespace {

// The frames a capture takes are packed from the GPU copy under OpenGL at 1x
// and come from CPU VRAM above it; at every scale they must be the software
// run's, byte for byte (fills, copies, the textured cube, text and sprites
// are all drawn by the GPU). Both runs go on to frame 299, through the
// demo's text, sprites and the cube that loses its texture.
TEST(GlCaptureProcess, FramesEqualTheSoftwareRun) {
    const auto capture = [](const char* mode, const char* scale, const fs::path& out, std::string* log,
                            const char* last = "59") {
        InstallTree tree;
        const fs::path install = tree.shared / "install";
        const fs::path exe = tree.install(install);
        write_text(install / "settings.toml", std::string("[video]\ninternal_resolution = \"") + scale + "\"\n");
        fs::create_directories(out);
        const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
        const fs::path disc = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
        const RunResult r = run_program(
            exe,
            {mode, "--bios", rom.string(), "--disc", disc.string(), "--memcard-dir", (tree.root / "cards").string(),
             "--capture-out", out.string(), "--capture-from", "40", "--capture-to", last, "--exit-at-frame",
             std::to_string(std::atoi(last) + 1)},
            {{"HOME", (tree.root / "home").string()}, {"PATH", "/usr/bin:/bin"}, {"GALLIUM_DRIVER", "llvmpipe"}},
            tree.root);
        *log = r.out + r.err;
        return r.exit_code;
    };
    InstallTree frames;
    std::string log;
    ASSERT_EQ(capture("--headless", "1x", frames.root / "software", &log, "299"), 0) << log;
    const struct {
        const char* scale;
        const char* last;
        int frames;
    } cases[] = {{"1x", "299", 260}, {"4x", "299", 260}};
    for (const auto& c : cases) {
        const fs::path out = frames.root / (std::string("opengl_") + c.scale);
        ASSERT_EQ(capture("--headless-opengl", c.scale, out, &log, c.last), 0) << log;
        EXPECT_NE(log.find(std::string("internal scale ") + c.scale), std::string::npos) << log;
        int compared = 0;
        for (const fs::directory_entry& e : fs::directory_iterator(out)) {
            if (e.path().extension() != ".png") continue;
            ++compared;
            EXPECT_EQ(read_text(e.path()), read_text(frames.root / "software" / e.path().filename()))
                << c.scale << " " << e.path().filename();
        }
        EXPECT_EQ(compared, c.frames) << c.scale;
    }
}

}  // namespace

namespace {

// The demo title installed in `tree` for a test of its own: its program
// (empty when the demo is not built), the boot ROM and the disc.
struct DemoInstall {
    fs::path exe;
    fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
    fs::path disc = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
    explicit DemoInstall(const InstallTree& tree) {
        const std::string bytes = read_text(fs::path(KV_BINARY_DIR) / "fixtures" / "demo_disc.exe");
        if (bytes.size() <= 0x800u) return;
        exe = tree.install(tree.shared / "install");
        write_demo_title(exe.parent_path(), bytes, disc);
    }
};

// A state saved under one renderer and loaded into a fresh process under the
// other: the loaded run goes on with the saving run's own frames (the GL
// save packs the GPU copy first; the GL load stages the loaded VRAM into it).
// With the render thread the save and the load take the renderer's work
// back to the emulation thread first.
struct SaveCase {
    const char* name;
    const char* save_mode;
    const char* load_mode;
    const char* render_thread;  // PSX_RENDER_THREAD of both runs
};
class GlSaveStateProcess : public ::testing::TestWithParam<SaveCase> {};

TEST_P(GlSaveStateProcess, AStateCrossesRenderers) {
    const SaveCase& c = GetParam();
    {
        InstallTree tree;
        const DemoInstall demo(tree);
        ASSERT_FALSE(demo.exe.empty());
        const fs::path &exe = demo.exe, &rom = demo.rom, &disc = demo.disc;
        const fs::path cards = tree.root / "cards", saved = tree.root / "saved", loaded = tree.root / "loaded";
        fs::create_directories(saved);
        fs::create_directories(loaded);
        const std::vector<std::string> env = {"HOME=" + (tree.root / "home").string(), "PATH=/usr/bin:/bin",
                                              "PSX_DEBUG_SERVER=1", "GALLIUM_DRIVER=llvmpipe",
                                              std::string("PSX_RENDER_THREAD=") + c.render_thread};
        {
            kvtest::KestravoProcess k;
            k.start({exe.string(), c.save_mode, "--bios", rom.string(), "--disc", disc.string(), "--memcard-dir",
                     cards.string(), "--capture-out", saved.string(), "--capture-from", "60", "--capture-to", "2000",
                     "--debug-port", std::to_string(k.port())},
                    env, tree.root, tree.root / "save.log");
            ASSERT_TRUE(k.reach_frame(60)) << c.name << read_text(tree.root / "save.log");
            const nlohmann::json j = k.ask(std::string(R"({"id":2,"cmd":"savestate","slot":0,"op":"save"})"));
            ASSERT_TRUE(j.value("ok", false)) << c.name << j.dump() << read_text(tree.root / "save.log");
            bool done = false;
            for (int i = 0; i < 500 && !done; ++i) {
                const nlohmann::json st = k.ask(std::string(R"({"id":3,"cmd":"savestate_status"})"));
                done = st.value("pending", 1) == 0 && st.value("generation", 0) > 0;
                if (!done) usleep(10000);
            }
            ASSERT_TRUE(done) << c.name;
            ASSERT_TRUE(k.reach_frame(140)) << c.name;
            k.quit_and_reap("{\"id\":99,\"cmd\":\"quit\"}");
        }
        const bool threaded = std::string(c.render_thread) == "1";
        EXPECT_EQ(read_text(tree.root / "save.log").find("psxmorvek: render thread on (") != std::string::npos,
                  threaded)
            << c.name;
        const RunResult r = run_program(
            exe,
            {c.load_mode, "--bios", rom.string(), "--disc", disc.string(), "--memcard-dir", cards.string(),
             "--capture-out", loaded.string(), "--capture-from", "5", "--capture-to", "30", "--exit-at-frame", "31"},
            {{"HOME", (tree.root / "home").string()},
             {"PATH", "/usr/bin:/bin"},
             {"PSX_LOAD_SLOT", "0"},
             {"PSX_RENDER_THREAD", c.render_thread},
             {"GALLIUM_DRIVER", "llvmpipe"}},
            tree.root);
        ASSERT_EQ(r.exit_code, 0) << c.name << r.out << r.err;
        EXPECT_NE(r.err.find("savestate: LOADED slot 0"), std::string::npos) << c.name << r.err;
        // The loaded run's frame 5 is one the saving run took after its save;
        // from there on the two runs show the same frames. The top quarter
        // holds each run's own on-screen message ("Saved", "Loaded") and is
        // left out.
        const auto frame = [](const fs::path& dir, int n) {
            char name[32];
            std::snprintf(name, sizeof name, "frame_%06d.png", n);
            const Picture p = read_png(dir / name);
            const size_t skip = size_t(p.height / 4) * size_t(p.width) * 3;
            return p.rgb.size() > skip ? std::string(p.rgb.begin() + std::ptrdiff_t(skip), p.rgb.end()) : std::string();
        };
        const std::string first = frame(loaded, 5);
        ASSERT_FALSE(first.empty()) << c.name;
        int at = -1;
        for (int n = 60; n <= 110 && at < 0; ++n)
            if (frame(saved, n) == first) at = n;
        ASSERT_GE(at, 60) << c.name << ": the loaded run's frame 5 is none of the saving run's";
        for (int k = 6; k <= 30; ++k) EXPECT_EQ(frame(loaded, k), frame(saved, at + k - 5)) << c.name << " " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GlSaveStateProcess,
    ::testing::Values(SaveCase{"opengl_to_software", "--headless-opengl", "--headless", "0"},
                      SaveCase{"software_to_opengl", "--headless", "--headless-opengl", "0"},
                      SaveCase{"render_thread_to_render_thread", "--headless-opengl", "--headless-opengl", "1"},
                      SaveCase{"render_thread_to_software", "--headless-opengl", "--headless", "1"}),
    [](const auto& info) { return std::string(info.param.name); });

// A state loaded in the running OpenGL process after the title drew on for
// eighty frames: the run goes on with the frames it showed after the save
// (the load restages VRAM onto a surface drawn over since, and sends what
// differs from what the surface still holds).
struct InPlaceCase {
    const char* name;
    const char* scale;  // PSX_INTERNAL_RESOLUTION
    const char* render_thread;
};
class GlLoadInPlaceProcess : public ::testing::TestWithParam<InPlaceCase> {};

TEST_P(GlLoadInPlaceProcess, TheRunGoesOnWithTheSavedFrames) {
    const InPlaceCase& c = GetParam();
    InstallTree tree;
    const DemoInstall demo(tree);
    ASSERT_FALSE(demo.exe.empty());
    const fs::path &exe = demo.exe, &rom = demo.rom, &disc = demo.disc;
    const fs::path cards = tree.root / "cards", shots = tree.root / "shots";
    fs::create_directories(shots);
    constexpr int kLast = 300;
    uint64_t asked_at = 0;
    {
        kvtest::KestravoProcess k;
        k.start({exe.string(), "--headless-opengl", "--bios", rom.string(), "--disc", disc.string(), "--memcard-dir",
                 cards.string(), "--capture-out", shots.string(), "--capture-from", "60", "--capture-to",
                 std::to_string(kLast), "--debug-port", std::to_string(k.port())},
                {"HOME=" + (tree.root / "home").string(), "PATH=/usr/bin:/bin", "PSX_DEBUG_SERVER=1",
                 "GALLIUM_DRIVER=llvmpipe", std::string("PSX_INTERNAL_RESOLUTION=") + c.scale,
                 std::string("PSX_RENDER_THREAD=") + c.render_thread},
                tree.root, tree.root / "run.log");
        const auto wait_generation = [&](int g) {
            for (int i = 0; i < 1000; ++i) {
                const nlohmann::json st = k.ask(std::string(R"({"cmd":"savestate_status"})"));
                if (st.value("pending", 1) == 0 && st.value("generation", 0) >= g) return true;
                usleep(10000);
            }
            return false;
        };
        ASSERT_TRUE(k.reach_frame(60)) << c.name << read_text(tree.root / "run.log");
        ASSERT_TRUE(k.ask(std::string(R"({"cmd":"savestate","slot":0,"op":"save"})")).value("ok", false)) << c.name;
        ASSERT_TRUE(wait_generation(1)) << c.name;
        ASSERT_TRUE(k.reach_frame(140)) << c.name;
        asked_at = k.ask(std::string(R"({"cmd":"frame"})")).value("frame", 0ull);
        ASSERT_TRUE(k.ask(std::string(R"({"cmd":"savestate","slot":0,"op":"load"})")).value("ok", false)) << c.name;
        ASSERT_TRUE(wait_generation(2)) << c.name;
        // The capture counts the host's frames, which a load does not turn back.
        char last[32];
        std::snprintf(last, sizeof last, "frame_%06d.png", kLast);
        for (int i = 0; i < 6000 && !fs::exists(shots / last); ++i) usleep(10000);
        ASSERT_TRUE(fs::exists(shots / last)) << c.name << read_text(tree.root / "run.log");
        k.quit_and_reap();
    }
    ASSERT_GE(asked_at, 140u) << c.name;
    // Each run's on-screen message sits in the top quarter, left out.
    const auto frame = [&](int n) {
        char name[32];
        std::snprintf(name, sizeof name, "frame_%06d.png", n);
        const Picture p = read_png(shots / name);
        const size_t skip = size_t(p.height / 4) * size_t(p.width) * 3;
        return p.rgb.size() > skip ? std::string(p.rgb.begin() + std::ptrdiff_t(skip), p.rgb.end()) : std::string();
    };
    // The first frame after the request that is one of those after the save.
    int from = -1, at = -1;
    for (int n = int(asked_at); n <= kLast - 30 && at < 0; ++n) {
        const std::string f = frame(n);
        for (int m = 60; m <= 120 && at < 0; ++m)
            if (!f.empty() && frame(m) == f) from = n, at = m;
    }
    ASSERT_GE(at, 60) << c.name << ": no frame after the load is one the run showed after the save";
    for (int k = 1; k <= 25; ++k) EXPECT_EQ(frame(from + k), frame(at + k)) << c.name << " " << k;
}

INSTANTIATE_TEST_SUITE_P(Cases, GlLoadInPlaceProcess,
                         ::testing::Values(InPlaceCase{"at_1x", "1x", "0"}, InPlaceCase{"at_4x", "4x", "0"},
                                           InPlaceCase{"render_thread_at_4x", "4x", "1"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// PSX_RUNTIME_PERF_DIAG's cadence line counts OpenGL's CPU uploads (the
// demo's textured draws still go the interim way, so every frame uploads).
TEST(GlDiagnosticsProcess, TheCadenceLineCountsUploads) {
    const struct {
        const char* name;
        const char* mode;
        bool uploads;
    } cases[] = {{"opengl", "--headless-opengl", true}, {"software", "--headless", false}};
    for (const auto& c : cases) {
        InstallTree tree;
        kvtest::KestravoProcess proc;
        start_demo(proc, tree, c.mode, {"PSX_RUNTIME_PERF_DIAG=1", "PSX_RUNTIME_PERF_DIAG_MS=250"});
        // The line comes once a quarter second has passed twice; wait for it.
        std::string log;
        size_t at = std::string::npos;
        for (uint64_t frame = 20; frame < 20 * 400 && at == std::string::npos; frame += 20) {
            ASSERT_TRUE(proc.reach_frame(frame)) << c.name << read_text(tree.root / "run.log");
            log = read_text(tree.root / "run.log");
            at = log.find("psxmorvek: runtime cadence: ");
        }
        proc.quit_and_reap("{\"id\":99,\"cmd\":\"quit\"}");
        ASSERT_NE(at, std::string::npos) << c.name << log;
        const size_t gl = log.find("GL upload=", at);
        ASSERT_NE(gl, std::string::npos) << log;
        const double calls = std::atof(log.c_str() + gl + 10);
        const size_t rects = log.find("calls/s ", gl);
        ASSERT_NE(rects, std::string::npos) << log;
        EXPECT_EQ(calls > 0.0, c.uploads) << c.name << " " << log.substr(gl, 120);
        EXPECT_EQ(std::atof(log.c_str() + rects + 8) > 0.0, c.uploads) << c.name << " " << log.substr(gl, 120);
    }
}

}  // namespace

namespace {

// The debug server's screenshot_hires under OpenGL reads the GPU copy at the
// internal scale: a 4x (8x) picture whose top-left sample of every block is
// the 1x screenshot's pixel, within one step a channel (a fixture that holds
// one picture, so both shots see the same frame).
TEST(GlScreenshotProcess, HiresShotIsTheGpuCopyAtScale) {
    for (const int scale : {4, 8}) {
        SCOPED_TRACE(scale);
        InstallTree tree;
        const fs::path install = tree.shared / "install";
        const fs::path exe = tree.install(install);
        write_text(install / "settings.toml", "[video]\ninternal_resolution = \"" + std::to_string(scale) + "x\"\n");
        write_bios(tree.root, "bios.rom");
        write_program_disc(tree.root, "disc.iso", fixture_program("present_picture.exe", 1000000));
        kvtest::KestravoProcess proc;
        proc.start({exe.string(), "--headless-opengl", "--bios", "bios.rom", "--disc", "disc.iso", "--memcard-dir",
                    "cards", "--debug-port", std::to_string(proc.port())},
                   {"HOME=" + (tree.root / "home").string(), "PATH=/usr/bin:/bin", "GALLIUM_DRIVER=llvmpipe"},
                   tree.root, tree.root / "run.log");
        ASSERT_TRUE(proc.reach_frame(60)) << read_text(tree.root / "run.log");
        const nlohmann::json one = proc.ask(std::string(R"({"id":2,"cmd":"screenshot_file","path":"one.png"})"));
        const nlohmann::json hi = proc.ask(std::string(R"({"id":3,"cmd":"screenshot_hires","path":"hi.png"})"));
        proc.quit_and_reap("{\"id\":99,\"cmd\":\"quit\"}");
        ASSERT_EQ(hi.value("scale", 0), scale) << hi.dump();
        const auto at = [&](const nlohmann::json& j) {
            const fs::path p = j.value("path", "");
            return p.is_absolute() ? p : tree.root / p;
        };
        const Picture a = read_png(at(one)), b = read_png(at(hi));
        ASSERT_GT(a.width, 0) << one.dump();
        ASSERT_EQ(b.width, a.width * scale) << hi.dump();
        ASSERT_EQ(b.height, a.height * scale);
        int worst = 0, wx = -1, wy = -1;
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x)
                for (int c = 0; c < 3; ++c) {
                    const int d = std::abs(int(a.at(x, y)[c]) - int(b.at(x * scale, y * scale)[c]));
                    if (d > worst) worst = d, wx = x, wy = y;
                }
        EXPECT_LE(worst, 1) << "at " << wx << "," << wy;
    }
}

}  // namespace

namespace {

// The reset-upload program under OpenGL with the render thread, headless,
// with the debug server on.
void start_reset_upload_on_the_render_thread(InstallTree& tree, kvtest::KestravoProcess& proc) {
    const fs::path install = tree.shared / "install";
    const fs::path exe = tree.install(install);
    write_bios(tree.root, "bios.rom");
    write_program_disc(tree.root, "disc.iso", fixture_program("reset_upload.exe", 1000000));
    proc.start({exe.string(), "--headless-opengl", "--bios", "bios.rom", "--disc", "disc.iso", "--memcard-dir", "cards",
                "--debug-port", std::to_string(proc.port())},
               {"HOME=" + (tree.root / "home").string(), "PATH=/usr/bin:/bin", "GALLIUM_DRIVER=llvmpipe",
                "PSX_RENDER_THREAD=1"},
               tree.root, tree.root / "run.log");
}

}  // namespace

// A GPU reset (GP1(00)) while an upload is half sent ends the upload: the
// render thread goes back to queueing the draws instead of staying held
// for an upload that never finishes.
TEST(GlRenderThreadProcess, AGpuResetEndsAHalfSentUpload) {
    InstallTree tree;
    kvtest::KestravoProcess proc;
    start_reset_upload_on_the_render_thread(tree, proc);
    ASSERT_TRUE(proc.reach_frame(40)) << read_text(tree.root / "run.log");
    const nlohmann::json a = proc.ask(std::string(R"({"id":2,"cmd":"render_thread"})"));
    // Ten frames past the first reading, wherever the guest was when it was
    // served (a loaded host can serve it well past frame 40).
    const uint64_t at = proc.ask(std::string(R"({"id":4,"cmd":"frame"})")).value("frame", uint64_t(0));
    ASSERT_TRUE(proc.reach_frame(at + 10)) << read_text(tree.root / "run.log");
    const nlohmann::json b = proc.ask(std::string(R"({"id":3,"cmd":"render_thread"})"));
    proc.quit_and_reap("{\"id\":99,\"cmd\":\"quit\"}");
    ASSERT_EQ(a.value("active", 0), 1) << a.dump();
    EXPECT_EQ(b.value("held", -1), 0) << b.dump();
    EXPECT_GT(b.value("records", uint64_t(0)), a.value("records", uint64_t(0))) << a.dump() << b.dump();
}

// A CPU-to-VRAM upload still open when VRAM is synced to the CPU (here by
// the debug server's VRAM read, while the fixture holds a 32x32 upload half
// sent across 200 vblanks) keeps the rows already received: the surface
// under them is older. Every renderer then holds the white upload where
// software does.
TEST(GlRendererProcess, ASyncDuringAnOpenUploadKeepsItsWords) {
    const struct {
        const char* name;
        const char* mode;
        const char* scale;
        bool render_thread;
    } cases[] = {{"software", "--headless", "1x", false},
                 {"opengl 1x", "--headless-opengl", "1x", false},
                 {"opengl 4x", "--headless-opengl", "4x", false},
                 {"opengl 4x, render thread", "--headless-opengl", "4x", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallTree tree;
        const fs::path install = tree.shared / "install";
        const fs::path exe = tree.install(install);
        write_text(install / "settings.toml", std::string("[video]\ninternal_resolution = \"") + c.scale + "\"\n");
        write_bios(tree.root, "bios.rom");
        write_program_disc(tree.root, "disc.iso", fixture_program("split_upload.exe", 1000000));
        std::vector<std::string> env = {"HOME=" + (tree.root / "home").string(), "PATH=/usr/bin:/bin",
                                        "GALLIUM_DRIVER=llvmpipe"};
        if (c.render_thread) env.push_back("PSX_RENDER_THREAD=1");
        kvtest::KestravoProcess proc;
        proc.start({exe.string(), c.mode, "--bios", "bios.rom", "--disc", "disc.iso", "--memcard-dir", "cards",
                    "--debug-port", std::to_string(proc.port())},
                   env, tree.root, tree.root / "run.log");
        const auto peek = [&](int x, int y) {
            return proc.ask(nlohmann::json{{"cmd", "vram_peek"}, {"x", x}, {"y", y}, {"w", 1}, {"h", 1}})
                .value("hex", std::string());
        };
        // Half sent: the read syncs VRAM with the upload open.
        ASSERT_TRUE(proc.reach_frame(60)) << read_text(tree.root / "run.log");
        const std::string open_first = peek(110, 105);
        // Ended: one pixel in each half, one beside the upload.
        ASSERT_TRUE(proc.reach_frame(300)) << read_text(tree.root / "run.log");
        const std::string first = peek(110, 105), second = peek(110, 125), outside = peek(95, 95);
        proc.quit_and_reap("{\"id\":99,\"cmd\":\"quit\"}");
        EXPECT_EQ(open_first, "7fff") << "a received row while the upload is open";
        EXPECT_EQ(first, "7fff");
        EXPECT_EQ(second, "7fff");
        EXPECT_EQ(outside, "001f") << "the red triangle beside the upload";
    }
}

// The render thread is started once a session: a pause (whose end resets
// the present state) leaves it running and says nothing more of it.
TEST(GlRenderThreadProcess, APauseDoesNotStartTheRenderThreadAgain) {
    InstallTree tree;
    kvtest::KestravoProcess proc;
    start_reset_upload_on_the_render_thread(tree, proc);
    ASSERT_TRUE(proc.reach_frame(20)) << read_text(tree.root / "run.log");
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(proc.ask(std::string(R"({"id":2,"cmd":"host_pause","on":1})")).value("ok", false));
        EXPECT_TRUE(proc.ask(std::string(R"({"id":3,"cmd":"host_pause","on":0})")).value("ok", false));
        const uint64_t at = proc.ask(std::string(R"({"id":4,"cmd":"frame"})")).value("frame", uint64_t(0));
        ASSERT_TRUE(proc.reach_frame(at + 5)) << read_text(tree.root / "run.log");
    }
    const nlohmann::json rt = proc.ask(std::string(R"({"id":5,"cmd":"render_thread"})"));
    proc.quit_and_reap("{\"id\":99,\"cmd\":\"quit\"}");
    EXPECT_EQ(rt.value("active", 0), 1) << rt.dump();
    const std::string log = read_text(tree.root / "run.log");
    size_t lines = 0;
    for (size_t at = log.find("render thread on ("); at != std::string::npos;
         at = log.find("render thread on (", at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
}
