// A frame of the running demo on the OpenGL table against the software
// table: twenty frames of the demo disc (from frame 40, recorded through the
// debug server) replayed on each table, then a present of each frame. GL at
// 1x, 2x, 4x and 8x: the draws, a 960x720 present and glFinish a frame; software
// at 1x and 4x: the draws and the display read at the scale. `frame_ms` is
// the time a frame (the capture's draws shared among its twenty frames, with
// the replay's start-up restage of VRAM); `cpu_ms` the process's CPU time a frame,
// the driver's threads included; `replay_ms` the twenty frames' draws, and
// `present_ms` (GL) or `read_ms` (software) one frame's present or display
// read (KV_BENCH_DEMO_CAPTURE: see demo_capture). GL also at 2x. Goals: at
// 1x GL within 4 ms of software; above 1x GL draws every sample (a CPU
// rasteriser pays for each, where software enlarges), so its goal is the
// window's: the default level holds 60 frames a second (BM_KestravoWindow).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_gl.h"
#include "gl/gl_internal.h"
#include "gl_renderer.h"
#include "gr_backend.h"
#include "gr_replay.h"
#include "kestravo_process.h"
#include "psx_gl_host.h"
#include "psx_gpu.h"
#include "sw_renderer.h"

namespace {

constexpr int kFrames = 20;

// The capture of a software run at `scale` (its start state carries the
// software table's scale), recorded once a run; empty when the demo is not
// built or did not get there.
const std::vector<uint8_t>& demo_capture(int scale) {
    static std::vector<uint8_t> data[5];
    static bool tried[5] = {};
    if (tried[scale]) return data[scale];
    tried[scale] = true;
    namespace fs = std::filesystem;
    // The recording starts when the request arrives, so its frames follow the
    // host's load: KV_BENCH_DEMO_CAPTURE names a file prefix that keeps the
    // first recording (<prefix><scale>) for later runs, so two builds are
    // timed on the same frames.
    const char* keep = std::getenv("KV_BENCH_DEMO_CAPTURE");
    const std::string kept = keep && *keep ? std::string(keep) + std::to_string(scale) : std::string();
    if (!kept.empty() && fs::exists(kept)) {
        std::ifstream in(kept, std::ios::binary);
        data[scale].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return data[scale];
    }
    const fs::path bin = fs::path(KV_BINARY_DIR) / "app" / "kestravo";
    const fs::path rom = fs::path(KV_BINARY_DIR) / "fixtures" / "bootrom.rom";
    const fs::path disc = fs::path(KV_BINARY_DIR) / "demo_disc" / "kestravo_demo.cue";
    if (!fs::exists(bin) || !fs::exists(rom) || !fs::exists(disc)) return data[scale];
    const fs::path dir = fs::temp_directory_path() / ("kv_gl_frame_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        kvtest::KestravoProcess k;
        k.start({bin.string(), "--headless", "--bios", rom.string(), "--disc", disc.string(), "--memcard-dir",
                 (dir / "cards").string(), "--debug-port", std::to_string(k.port())},
                {"HOME=" + (dir / "home").string(), "PATH=/usr/bin:/bin", "PSX_DEBUG_SERVER=1",
                 "PSX_INTERNAL_RESOLUTION=" + std::to_string(scale) + "x"},
                dir, dir / "run.log");
        if (k.reach_frame(40) &&
            k.ask(std::string(R"({"id":1,"cmd":"gr_record_start","path":"demo.grr"})")).value("ok", false) &&
            k.reach_frame(40 + kFrames))
            k.ask(std::string(R"({"id":2,"cmd":"gr_record_stop"})"));
        k.quit_and_reap("{\"id\":99,\"cmd\":\"quit\"}");
    }
    std::ifstream in(dir / "demo.grr", std::ios::binary);
    data[scale].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!kept.empty() && !data[scale].empty()) {
        std::error_code ec;
        fs::copy_file(dir / "demo.grr", kept + ".part", fs::copy_options::overwrite_existing, ec);
        if (!ec) fs::rename(kept + ".part", kept, ec);
    }
    fs::remove_all(dir);
    return data[scale];
}

std::vector<uint16_t>& frame_bench_vram() {
    static std::vector<uint16_t> v(1024 * 512);
    return v;
}

using Clock = std::chrono::steady_clock;

// CPU time of the whole process (the driver's threads too), in ms: on a
// loaded host it moves much less than the wall clock.
double process_cpu_ms() {
    rusage r{};
    getrusage(RUSAGE_SELF, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1e3 + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e3;
}

void report(benchmark::State& state, double total_ms, double cpu_ms) {
    state.counters["frame_ms"] = total_ms / double(state.iterations() * kFrames);
    state.counters["cpu_ms"] = cpu_ms / double(state.iterations() * kFrames);
}

// The replay's own checks are the A/B tool's business: here only a capture
// that cannot be read stops the run.
bool replay(const GrBackend* table, const std::vector<uint8_t>& cap) {
    GrReplayResult res;
    gr_replay_buffer_on(table, cap.data(), cap.size(), frame_bench_vram().data(), &res, nullptr);
    return !res.malformed;
}

using Finish = void (*)();

// A 960x720 llvmpipe context at the scale of the row's first argument, the
// demo capture replayed once on it (programs are built on their first use:
// not while the clock runs); its glFinish, or null with the row skipped.
Finish open_demo_context(benchmark::State& state, const std::vector<uint8_t>& cap) {
    if (cap.empty()) {
        state.SkipWithError("no demo capture");
        return nullptr;
    }
    setenv("GALLIUM_DRIVER", "llvmpipe", 0);
    GL_BACKEND.set_scale(int(state.range(0)));
    gl_host_egl_set_size(960, 720);
    if (!bench_gl_init_quiet(gl_host_egl())) {
        state.SkipWithError("no OpenGL context");
        return nullptr;
    }
    const auto finish = reinterpret_cast<Finish>(gl_host_egl()->get_proc("glFinish"));
    replay(&GL_BACKEND, cap);
    finish();
    return finish;
}

void BM_DemoFrameOpenGl(benchmark::State& state) {
    const std::vector<uint8_t>& cap = demo_capture(1);
    const Finish finish = open_demo_context(state, cap);
    if (!finish) return;
    double total = 0, draws = 0;
    const double cpu0 = process_cpu_ms();
    const uint64_t fetched0 = gl_renderer_dest_fetch_batches();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!replay(&GL_BACKEND, cap)) {
            state.SkipWithError("the capture did not replay");
            break;
        }
        finish();
        draws += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        for (int f = 0; f < kFrames; ++f) {
            for (uint64_t& band : g_glcoh.present_dirty) band = ~0ull;  // each frame is a new picture
            gl_renderer_present_vram(d.display_x, d.display_y, d.width, d.height, 0, 0);
            finish();
        }
        total += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
    state.counters["scale"] = GL_BACKEND.scale();
    state.counters["replay_ms"] = draws / double(state.iterations());
    // One 960x720 present with its glFinish; the software row reads its
    // display at the scale instead.
    state.counters["present_ms"] = (total - draws) / double(state.iterations() * kFrames);
    // Blended batches a replay that read their destination in place.
    state.counters["fetch_batches"] = double(gl_renderer_dest_fetch_batches() - fetched0) / double(state.iterations());
    report(state, total, process_cpu_ms() - cpu0);
    gl_renderer_shutdown();
    gl_host_egl_set_size(16, 16);
    GL_BACKEND.set_scale(1);
}
BENCHMARK(BM_DemoFrameOpenGl)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->ArgName("scale")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The whole-VRAM restage that starts every replay (and every save-state
// load and rewind step), at 1x and 4x, with glFinish: the demo capture
// replayed once, then VRAM turned between CPU VRAM as the replay left it
// and the same with the GPU's draws read back, one restage a turn. `all:1`
// first forgets what the surface holds (every word is sent, as onto a
// surface drawn all over); `all:0` leaves that to the restage.
void BM_GlRestage(benchmark::State& state) {
    const std::vector<uint8_t>& cap = demo_capture(1);
    const Finish finish = open_demo_context(state, cap);
    if (!finish) return;
    // CPU VRAM as the replay left it (its transfers, not the GPU's draws),
    // and then with what the GPU drew read back.
    std::vector<uint16_t> states[2];
    states[0] = frame_bench_vram();
    gl_renderer_sync_cpu();
    states[1] = frame_bench_vram();
    uint64_t turn = 0;
    for (auto _ : state) {
        std::copy(states[turn & 1].begin(), states[turn & 1].end(), frame_bench_vram().begin());
        ++turn;
        if (state.range(1)) up_exact_forget(0, 0, 1023, 511);
        gl_renderer_restage_vram_after_savestate();
        finish();
    }
    state.counters["scale"] = GL_BACKEND.scale();
    gl_renderer_shutdown();
    gl_host_egl_set_size(16, 16);
    GL_BACKEND.set_scale(1);
}
BENCHMARK(BM_GlRestage)
    ->Args({1, 1})
    ->Args({4, 1})
    ->Args({1, 0})
    ->Args({4, 0})
    ->ArgNames({"scale", "all"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_DemoFrameSoftware(benchmark::State& state) {
    const int s = int(state.range(0));
    const std::vector<uint8_t>& cap = demo_capture(s);
    if (cap.empty()) return state.SkipWithError("no demo capture");
    SW_BACKEND.set_scale(s);
    std::vector<uint32_t> px(size_t(1024) * 512 * size_t(s) * size_t(s));
    double total = 0, draws = 0;
    const double cpu0 = process_cpu_ms();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (!replay(&SW_BACKEND, cap)) {
            state.SkipWithError("the capture did not replay");
            break;
        }
        draws += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        for (int f = 0; f < kFrames; ++f)
            benchmark::DoNotOptimize(
                SW_BACKEND.scale() > 1
                    ? sw_render_display_hires(px.data(), d.width * s * 4, d.display_x, d.display_y, d.width, d.height)
                    : sw_render_display(px.data(), d.width * 4, d.display_x, d.display_y, d.width, d.height));
        total += std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
    state.counters["scale"] = SW_BACKEND.scale();
    state.counters["replay_ms"] = draws / double(state.iterations());
    state.counters["read_ms"] = (total - draws) / double(state.iterations() * kFrames);
    report(state, total, process_cpu_ms() - cpu0);
    SW_BACKEND.set_scale(1);
}
BENCHMARK(BM_DemoFrameSoftware)->Arg(1)->Arg(4)->ArgName("scale")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
