// The OpenGL renderer's coherence, as the debug server reports it.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "debug_server_internal.h"
#include "gl_renderer.h"
#include "psx_debug.h"

namespace debug_server_detail {

namespace {

// {"cmd":"gl_coherence","tail":N}: whether a context runs, the coherence log's
// size and last N events (at most 64), and how many VRAM words the GPU copy
// and CPU VRAM disagree on, and the untextured and textured batches' forced
// flushes by call site; whether the frame trace's GPU timing objects exist; the
// textured draws the GPU made, by kind. The difference comes with its box
// and samples ({x, y, cpu, gl}); "peek":[x, y, w, h] (at most 4096 words)
// answers the GPU copy's words there.
void cmd_gl_coherence(const Request& r) {
    uint64_t differ = 0;
    int box[4] = {}, xy[16] = {};
    uint32_t values[8] = {};
    // CPU VRAM lags what the GPU alone drew since the last read: compared
    // once it is brought up to date, a difference is a real disagreement.
    gl_renderer_sync_cpu();
    const int diffed = gl_renderer_vram_diff(&differ, box, xy, values);
    const bool context = diffed >= 1;
    const uint64_t total = gl_renderer_coh_total();
    const int tail = std::clamp(req_int(r.body, "tail", 8), 0, 64);
    Json events = Json::array();
    for (uint64_t i = total > uint64_t(tail) ? total - tail : 0; i < total; ++i) {
        CohEvent e{};
        if (!gl_renderer_coh_get(i, &e)) continue;
        events.push_back(
            {{"frame", e.frame}, {"kind", gl_renderer_coh_kind_name(e.kind)}, {"rect", {e.x0, e.y0, e.x1, e.y1}}});
    }
    uint32_t ids[128];
    uint64_t counts[128];
    Json sites = Json::array();
    for (int i = 0, n = gl_renderer_batch_sites(1, ids, counts, 128); i < n; ++i)
        sites.push_back({{"site", ids[i]}, {"count", counts[i]}});
    Json tex_sites = Json::array();
    for (int i = 0, n = gl_renderer_batch_sites(0, ids, counts, 128); i < n; ++i)
        tex_sites.push_back({{"site", ids[i]}, {"count", counts[i]}});
    // "frames":N: events a frame by kind over the N frames before this one
    // (draws, flushes of CPU uploads, packs, read backs...).
    Json per_frame = Json::object();
    const int frames = std::clamp(req_int(r.body, "frames", 0), 0, 600);
    if (frames > 0) {
        const uint32_t now = uint32_t(s_frame_count);
        uint64_t by_kind[16] = {};
        for (uint64_t i = total; i > 0; --i) {
            CohEvent e{};
            if (!gl_renderer_coh_get(i - 1, &e) || e.frame + uint32_t(frames) < now) break;
            if (e.frame < now && e.kind < 16) ++by_kind[e.kind];
        }
        for (unsigned k = 1; k < 16; ++k)
            if (by_kind[k]) per_frame[gl_renderer_coh_kind_name(k)] = double(by_kind[k]) / frames;
    }
    uint64_t tex[5] = {};
    gl_renderer_textured_gpu_draws(tex);
    const Json textured = {{"sprites", tex[0]},
                           {"scaled_sprites", tex[1]},
                           {"triangles", tex[2]},
                           {"shaded_triangles", tex[3]},
                           {"perspective_triangles", tex[4]}};
    int timestamps = 0;
    const bool timing = gl_renderer_gpu_timing(&timestamps) == 1;
    Json out = {{"context", context},
                {"events", total},
                {"tail", events},
                {"batch_sites", sites},
                {"tex_batch_sites", tex_sites},
                {"gpu_timing", timing},
                {"timestamp_queries", timestamps == 1},
                {"per_frame", per_frame},
                {"textured_gpu_draws", textured}};
    // The renderer settings start-up handed over, as the programs use them.
    out["settings"] = {{"texture_lod", gl_renderer_texture_lod()},
                       {"anisotropy", gl_renderer_anisotropy()},
                       {"accurate_blending", gl_renderer_accurate_blending()},
                       {"dithering", gl_renderer_dithering()},
                       {"fmv_filter", gl_renderer_fmv_filter()},
                       {"fmv_chroma_smoothing", gl_renderer_fmv_chroma_smoothing()}};
    if (context) {
        out["vram_diff"] = differ;
        out["vram_diff_box"] = {box[0], box[1], box[2], box[3]};
        Json samples = Json::array();
        for (int i = 0; i + 1 < diffed; ++i)
            samples.push_back(
                {{"x", xy[2 * i]}, {"y", xy[2 * i + 1]}, {"cpu", values[i] >> 16}, {"gl", values[i] & 0xFFFF}});
        out["vram_diff_samples"] = samples;
    }
    if (const Json* peek = r.body.contains("peek") ? &r.body["peek"] : nullptr) {
        const bool shaped =
            peek->is_array() && peek->size() == 4 &&
            std::all_of(peek->begin(), peek->end(), [](const Json& v) { return v.is_number_integer(); });
        const int x = shaped ? (*peek)[0].get<int>() : 0, y = shaped ? (*peek)[1].get<int>() : 0;
        const int w = shaped ? (*peek)[2].get<int>() : 0, h = shaped ? (*peek)[3].get<int>() : 0;
        if (!shaped || w <= 0 || h <= 0 || w > 4096 || h > 4096 / w)
            return reply_error(r.id, "peek needs [x, y, w, h] of at most 4096 words");
        std::vector<uint16_t> words(size_t(w) * size_t(h));
        if (!gl_renderer_fbo_peek(x, y, w, h, words.data()))
            return reply_error(r.id, "peek outside VRAM or no context");
        out["peek"] = words;
    }
    // The window's presents: swaps so far, the interval in force, and the
    // frames whose GPU timing has been read back.
    // The probe counts since the last report (taken, so each report counts afresh).
    uint64_t skips = 0, marks = 0;
    int32_t forced = 0;
    gl_renderer_present_probe_take(&skips, nullptr, &marks, &forced);
    out["present"] = {{"swaps", gl_renderer_swaps_total()},
                      {"skips", skips},
                      {"dirty_marks", marks},
                      {"forced", forced},
                      {"swap_interval", gl_renderer_get_swap_interval()},
                      {"timed_frames", gl_renderer_frame_timing_total()},
                      {"vsync_disabled", psx_present_vsync_disabled() != 0},
                      {"fmv_chroma_frames", gl_renderer_fmv_chroma_frames()}};
    // The newest frame whose GPU timing was read back (four frames late).
    GlFrameTiming t;
    const uint64_t timed = gl_renderer_frame_timing_total();
    if (timed > 0 && gl_renderer_frame_timing_get(timed - 1, &t))
        out["present"]["last_timed"] = {{"frame", t.frame},
                                        {"interval_ms", t.interval_ms},
                                        {"wall_ms", t.wall_ms},
                                        {"scene_gpu_ms", t.scene_gpu_ms},
                                        {"present_gpu_ms", t.present_gpu_ms}};
    reply_ok(r.id, out);
}

// {"cmd":"render_thread"}: the render thread's statistics and latest
// hand-overs of the GL context ("active":0 when nothing runs).
void cmd_render_thread(const Request& r) {
    char members[4096];
    if (gl_renderer_render_thread_json(members, sizeof members) <= 0)
        std::snprintf(members, sizeof members, "\"active\":0");
    reply_fixed(r.id, members);
}

// A tool's probe that the recursion test hook is present; there is nothing
// to run, but the caller still waits for its line.
void cmd_synth_recurse(const Request& r) { reply_plain_ok(r.id); }

}  // namespace

const Command kGlCommands[] = {
    {"gl_coherence", cmd_gl_coherence},
    {"render_thread", cmd_render_thread},
    {"synth_recurse", cmd_synth_recurse},
    {nullptr, nullptr},
};

}  // namespace debug_server_detail
