// The OpenGL renderer's coherence, its settings and diagnostics, as the
// debug server reports and switches them. The setting commands are fronts
// over the renderer's setters: the reply always reads the value back.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "debug_server_internal.h"
#include "gl_post.h"
#include "gl_renderer.h"
#include "psx_debug.h"

namespace debug_server_detail {

namespace {

// {"cmd":"gl_coherence","tail":N}: whether a context runs, the coherence log's
// size and last N events (at most 64), and how many VRAM words the GPU copy
// and CPU VRAM disagree on, and the untextured and textured batches' forced
// flushes by call site; whether the frame trace's GPU timing objects exist; the
// textured draws the GPU made, by kind, and those it left to the software
// rasteriser; the textured batches whose texels were worked out once a
// native pixel above 1x; whether a plug-in's texture banks would draw now
// (in a match only when its title's profile needs them). The difference
// comes with its box and samples ({x, y, cpu, gl}); "peek":[x, y, w, h] (at
// most 4096 words) answers the GPU copy's words there.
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
    uint64_t filt[4] = {};
    gl_renderer_filtered_gpu_draws(filt);
    const Json filtered = {{"bilinear", filt[0]}, {"stable", filt[1]}, {"xbr", filt[2]}, {"lod", filt[3]}};
    uint64_t widened = 0;
    const uint64_t triangles = gl_renderer_precise_textured_draws(&widened);
    const Json precise = {{"triangles", triangles}, {"widened", widened}};
    GlHdCacheStats hd{};
    gl_renderer_hd_cache_stats(&hd);
    const Json replacements = {{"gpu_draws", hd.gpu_draws}, {"cached", hd.cached},   {"bytes", hd.bytes},
                               {"budget", hd.budget},       {"uploads", hd.uploads}, {"evictions", hd.evictions},
                               {"refused", hd.refusals}};
    // The drawing slots that left draws to the rasteriser, by name.
    const char* slot_names[16];
    uint64_t slot_counts[16];
    Json slots = Json::object();
    for (int i = 0, n = gl_renderer_software_slots(slot_names, slot_counts, 16); i < n; ++i)
        slots[slot_names[i]] = slot_counts[i];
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
                {"textured_gpu_draws", textured},
                {"filtered_gpu_draws", filtered},
                {"textured_software_draws", gl_renderer_textured_software_draws()},
                {"dest_fetch_batches", gl_renderer_dest_fetch_batches()},
                {"software_slots", slots},
                {"copies_from_uploads", gl_renderer_copies_from_uploads()},
                {"precise_textured_draws", precise},
                {"hd_textures", replacements},
                {"texture_banks", gl_renderer_texture_banks_supported() == 1}};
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

using ull = unsigned long long;

// {"cmd":"dithering","mode":M}: 0 off, 1 native pixels, 2 output pixels;
// another value of 0 or more switches it off.
void cmd_dithering(const Request& r) {
    const int mode = req_int(r.body, "mode", -1);
    if (mode >= 0) gl_renderer_set_dithering(mode);
    reply_ok(r.id, {{"mode", gl_renderer_dithering()}});
}

// {"cmd":"texture_lod","mode":M,"aniso":A}: either key alone keeps the other.
void cmd_texture_lod(const Request& r) {
    const int mode = req_int(r.body, "mode", -1), aniso = req_int(r.body, "aniso", -1);
    if (mode >= 0 || aniso >= 0)
        gl_renderer_set_texture_lod(mode >= 0 ? mode : gl_renderer_texture_lod(),
                                    aniso >= 0 ? aniso : gl_renderer_anisotropy());
    reply_ok(r.id, {{"mode", gl_renderer_texture_lod()}, {"aniso", gl_renderer_anisotropy()}});
}

void cmd_accurate_blending(const Request& r) {
    const int on = req_int(r.body, "on", -1);
    if (on >= 0) gl_renderer_set_accurate_blending(on);
    reply_ok(r.id, {{"on", gl_renderer_accurate_blending()}});
}

void cmd_texwin_batch(const Request& r) {
    const int on = req_int(r.body, "on", -1);
    if (on >= 0) gl_renderer_set_texture_window_batching(on);
    reply_ok(r.id, {{"on", gl_renderer_texture_window_batching()}});
}

// {"cmd":"gl_wide_fast","on":N}: the wide surfaces' fast centre; a value of
// 0 or more sets it.
void cmd_wide_fast(const Request& r) {
    const int on = req_int(r.body, "on", -1);
    if (on >= 0) gl_renderer_set_wide_fast(on);
    reply_ok(r.id, {{"on", gl_renderer_get_wide_fast()}});
}

// {"cmd":"gl_ws_ablate","mode":M}: the widescreen ablation (0..3, other
// values 0); a value of 0 or more sets it.
void cmd_ws_ablate(const Request& r) {
    const int mode = req_int(r.body, "mode", -1);
    if (mode >= 0) gl_renderer_set_ws_ablate(mode);
    reply_ok(r.id, {{"mode", gl_renderer_get_ws_ablate()}});
}

// {"cmd":"post_aa","mode":M}: 0 off, 1 FXAA, 2 high quality; another value
// of 0 or more switches it off. The pass is not timed (gpu_us 0).
void cmd_post_aa(const Request& r) {
    const int mode = req_int(r.body, "mode", -1);
    if (mode >= 0) gl_renderer_set_post_aa(unsigned(mode));
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"mode\":%d,\"passes\":%llu,\"gpu_us\":%.1f}", r.id, gl_renderer_post_aa(),
               ull(gl_renderer_post_aa_passes()), gl_renderer_post_aa_gpu_us());
    debug_server_send_line(out);
}

// A decimal number key (fraction allowed, plain or quoted), else `fallback`.
double req_decimal(const Json& body, const char* key, double fallback) {
    if (!body.contains(key)) return fallback;
    const Json& v = body[key];
    if (v.is_number()) return v.get<double>();
    if (!v.is_string()) return fallback;
    const std::string s = v.get<std::string>();
    char* end = nullptr;
    const double d = std::strtod(s.c_str(), &end);
    return end != s.c_str() ? d : fallback;
}

// {"cmd":"bloom","strength":S,"threshold":T}: a strength in 0..2 and a
// threshold above 0 are taken; the pass count is the renderer's (its GPU
// timing is not measured: the timing members stay 0).
void cmd_bloom(const Request& r) {
    BloomStats b{};
    gl_renderer_bloom_debug(float(req_decimal(r.body, "strength", -1.0)), float(req_decimal(r.body, "threshold", -1.0)),
                            1, &b);
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"strength\":%.3f,\"threshold\":%.3f,\"passes\":%llu,\"timed\":%llu,"
               "\"us_mean\":%.1f,\"gen_timed\":%llu,\"gen_us_mean\":%.1f,\"reused\":%llu}",
               r.id, b.strength, b.threshold, ull(b.passes), ull(b.timed), b.us_mean, ull(b.gen_timed), b.gen_us_mean,
               ull(b.reused));
    debug_server_send_line(out);
}

// {"cmd":"post_shader","path":P}: loads the chain file P, which must lie
// inside the output folder; then whether a chain is loaded and its
// diagnostics.
void cmd_post_shader(const Request& r) {
    if (r.body.contains("path")) {
        const std::string path = req_str(r.body, "path", "", 512);
        std::string full;
        const char* why = nullptr;
        if (!path.empty() && !debug_server_output_resolve(path.c_str(), &full, &why)) return reply_error(r.id, why);
        gl_renderer_set_post_shader(full.c_str());
    }
    char members[1536];
    if (gl_renderer_post_shader_debug(members, sizeof members) <= 0)
        return reply_error(r.id, "post shader diagnostics exceed response capacity");
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"loaded\":%d,%s}", r.id, gl_renderer_post_shader_loaded(), members);
    debug_server_send_line(out);
}

// {"cmd":"batch_sites"}: the call sites that forced textured ("tex") and
// untextured ("flat") batch flushes, as [site, count] pairs.
void cmd_batch_sites(const Request& r) {
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true", r.id);
    uint32_t ids[128];
    uint64_t counts[128];
    for (int flat = 0; flat < 2; ++flat) {
        append_fmt(out, ",\"%s\":[", flat ? "flat" : "tex");
        const int n = gl_renderer_batch_sites(flat, ids, counts, 128);
        for (int i = 0; i < n && out.size() < 8128; ++i)
            append_fmt(out, "%s[%d,%llu]", i ? "," : "", int(ids[i]), ull(counts[i]));
        out += "]";
    }
    out += "}";
    debug_server_send_line(out);
}

// {"cmd":"gl_vram_diff"}: all of the GPU copy against CPU VRAM (brought up
// to date first, so a difference is a disagreement, not a lag); above 1x the
// raw copy the GPU samples, which is uploaded from CPU VRAM there.
void cmd_gl_vram_diff(const Request& r) {
    if (!gl_renderer_ready()) return reply_error(r.id, "GL pipeline inactive");
    gl_renderer_sync_cpu();
    uint64_t differ = 0;
    int box[4] = {}, xy[16] = {};
    uint32_t values[8] = {};
    const int diffed = gl_renderer_vram_diff(&differ, box, xy, values);
    if (diffed < 1) return reply_error(r.id, "GL pipeline inactive");
    int dirty = 0;
    gl_renderer_diag(&dirty, nullptr, nullptr);
    std::string samples;
    for (int i = 0; i + 1 < diffed && samples.size() < 480; ++i)
        append_fmt(samples, "%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "", xy[2 * i], xy[2 * i + 1],
                   values[i] & 0xFFFF, values[i] >> 16);
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"mismatches\":%u,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%d,"
               "\"samples_xy_fbo_cpu\":[%s]}",
               r.id, unsigned(differ), box[0], box[1], box[2], box[3], dirty, samples.c_str());
    debug_server_send_line(out);
}

// {"cmd":"gl_fbo_peek","x":X,"y":Y,"w":W,"h":H}: GPU-copy words (w and h
// 1..128), with the coherence state around them.
void cmd_gl_fbo_peek(const Request& r) {
    const int x = req_int(r.body, "x", 0), y = req_int(r.body, "y", 0);
    const int w = std::clamp(req_int(r.body, "w", 8), 1, 128), h = std::clamp(req_int(r.body, "h", 1), 1, 128);
    std::vector<uint16_t> words(size_t(w) * size_t(h));
    if (!gl_renderer_fbo_peek(x, y, w, h, words.data()))
        return reply_error(r.id, "GL pipeline inactive or rect out of range");
    int dirty = 0, up[5] = {}, pack[5] = {};
    gl_renderer_diag(&dirty, up, pack);
    std::string out;
    if (!reserve_reply(out, words.size() * 4 + 256, r.id, "alloc failed")) return;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"gpu_dirty\":%d,"
               "\"pending\":[%d,%d,%d,%d,%d],\"pack\":[%d,%d,%d,%d,%d],\"hex\":\"",
               r.id, x, y, w, h, dirty, up[0], up[1], up[2], up[3], up[4], pack[0], pack[1], pack[2], pack[3], pack[4]);
    for (const uint16_t v : words) {
        append_hex(out, uint8_t(v >> 8));
        append_hex(out, uint8_t(v));
    }
    out += "\"}";
    debug_server_send_line(out);
}

// {"cmd":"frame_gen"}: frame generation is retired.
void cmd_frame_gen(const Request& r) {
    char members[256];
    if (gl_renderer_frame_gen_json(members, sizeof members) <= 0)
        std::snprintf(members, sizeof members, "\"enabled\":0");
    reply_fixed(r.id, members);
}

// {"cmd":"gl_interp"}: frame interpolation is not offered; its zeros.
void cmd_gl_interp(const Request& r) {
    uint32_t enabled = 0, suspended = 0;
    int history = 0;
    const void* source = nullptr;
    uint64_t captures = 0, duplicates = 0;
    gl_renderer_interpolation_diag(&enabled, &suspended, &history, &source, &captures, &duplicates);
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"enabled\":%u,\"suspended\":%u,\"history\":%d,\"host_hz\":0.000,"
               "\"target_hz\":0.000,\"swaps\":0,\"source\":\"vblank\",\"flip_period\":0,\"captures\":%llu,"
               "\"duplicates\":%llu}",
               r.id, enabled, suspended, history, ull(captures), ull(duplicates));
    debug_server_send_line(out);
}

// A tool's probe that the recursion test hook is present; there is nothing
// to run, but the caller still waits for its line.
void cmd_synth_recurse(const Request& r) { reply_plain_ok(r.id); }

}  // namespace

const Command kGlCommands[] = {
    {"gl_coherence", cmd_gl_coherence},
    {"render_thread", cmd_render_thread},
    {"dithering", cmd_dithering},
    {"texture_lod", cmd_texture_lod},
    {"accurate_blending", cmd_accurate_blending},
    {"gl_texwin_batch", cmd_texwin_batch},
    {"gl_wide_fast", cmd_wide_fast},
    {"gl_ws_ablate", cmd_ws_ablate},
    {"post_aa", cmd_post_aa},
    {"bloom", cmd_bloom},
    {"post_shader", cmd_post_shader},
    {"batch_sites", cmd_batch_sites},
    {"gl_vram_diff", cmd_gl_vram_diff},
    {"gl_fbo_peek", cmd_gl_fbo_peek},
    {"frame_gen", cmd_frame_gen},
    {"gl_interp", cmd_gl_interp},
    {"synth_recurse", cmd_synth_recurse},
    {nullptr, nullptr},
};

}  // namespace debug_server_detail
