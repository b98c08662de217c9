// Video sizing, timing and dynamic resolution: what the renderer draws at,
// what the presentation side shows it in, and the pacing behind it. The
// renderer's part is read here; the settings, the window and the pacer come
// from the session's table (debug_server_attach_video). When no
// dynamic-resolution controller runs, its parts give their off forms.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "debug_server_internal.h"
#include "gl_renderer.h"
#include "gr_backend.h"
#include "psx_attach.h"
#include "psx_debug_server.h"
#include "psx_gpu.h"
#include "psx_spu_shadow.h"
#include "psx_timers.h"

namespace debug_server_detail {

namespace {

// Session hooks shared by the handlers below. The table starts zeroed, so a hook can be null until
// debug_server_attach_video fills it: readers then keep their preset values, while commands that
// change something answer with an error. It is read afresh on each command, so a later attach
// shows in the next reply.
DebugVideoOps s_video{};

// Presets go in before the hook runs, so the hook may overwrite them and a missing hook leaves
// them standing. The 240 keeps internal_lines meaningful without a session: level 4 gives 4 * 240
// = 960, where a zero would report no lines at all.
DebugVideoState video_state() {
    DebugVideoState v{};
    v.reference_lines = 240;
    if (s_video.state) s_video.state(&v);
    return v;
}

// Kinds other than OpenGL and Vulkan fall through to "software", so a new backend needs its own
// case here to be reported by name.
const char* backend_name() {
    const int k = gr_backend();
    return k == GR_KIND_OPENGL ? "opengl" : k == GR_KIND_VULKAN ? "vulkan" : "software";
}

// Without the hook the report stays zeroed, and enabled = 0 is what sends callers to their off
// forms. The text pointers are then null, which is why they are tested before printing.
DebugDynresReport dynres_report() {
    DebugDynresReport d{};
    if (s_video.dynres) s_video.dynres(&d);
    return d;
}

// The controller's numbers while it runs; otherwise the renderer's scale is
// the level and the allocation follows it, with no floor.
struct DynresSummary {
    // With the controller off, floor is 0 and level equals alloc_scale.
    int enabled, level, floor, alloc_scale;
};
// A renderer scale below 1 counts as 1, so level is at least 1 in the off form. At scale 4 with no
// controller the result is {0, 4, 0, 4}; a running controller at level 3, floor 2 and ceiling 6
// gives {1, 3, 2, 6}, its ceiling being the allocated scale.
DynresSummary dynres_summary() {
    const int k = gr_scale() < 1 ? 1 : gr_scale();
    const DebugDynresReport d = dynres_report();
    if (d.enabled) return {1, d.level, d.floor, d.ceiling};
    return {0, k, 0, k};
}

// Gathers the session's state, the guest display, the timing and the GL report into locals first,
// then prints them in one go. Each source has a zeroed or preset fallback, so the reply keeps the
// same keys whatever is attached.
void cmd_video_info(const Request& r) {
    const DebugVideoState v = video_state();
    const DynresSummary d = dynres_summary();
    GpuDisplayInfo di{};
    gpu_get_display_info(&di);
    const int scale = gr_scale() < 1 ? 1 : gr_scale();
    // Uses the guest's current display height, not reference_lines: scale 4 at height 240 gives
    // 960. A height of zero or less counts as 0 before the cast, since a negative one would turn
    // into a huge unsigned number.
    const unsigned lines = unsigned(scale) * unsigned(di.height > 0 ? di.height : 0);
    DebugVideoTiming t{};
    if (s_video.timing) s_video.timing(&t);
    // -2 marks that no GL renderer is ready, whatever the timing hook stored.
    const int swap = gl_renderer_ready() ? t.swap_requested : -2;
    // The OpenGL renderer's own scale report; zeros under software.
    GlScaleInfo g{};
    const int gl = gr_backend() == GR_KIND_OPENGL ? gl_renderer_scale_info(&g) : 0;
    std::string out;
    // The arguments must stay in the order of the keys, and they do not run source by source:
    // swap, for one, sits between two fields of g. A key added to the format needs its argument at
    // the same place and of the matching type.
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"dynamic\":%d,\"level\":%d,\"floor\":%d,\"alloc_scale\":%d,\"backend\":\"%s\","
               "\"preset\":%d,\"reference_lines\":%d,\"requested_scale\":%d,\"effective_scale\":%d,"
               "\"texture_filter\":%d,\"internal_lines\":%u,\"gl\":%d,\"gl_max_dim\":%d,\"gl_max_scale\":%d,"
               "\"gl_swap_interval\":%d,\"gl_clamp_reason\":%d,\"gl_alloc_retries\":%d,\"gl_budget_mib\":%d,"
               "\"fbo_w\":%d,\"fbo_h\":%d,\"hidpi_window\":%d,\"window_w\":%d,\"window_h\":%d,\"drawable_w\":%d,"
               "\"drawable_h\":%d,\"display_x\":%u,\"display_y\":%u,\"display_w\":%u,\"display_h\":%u,"
               "\"hr_scale\":%d,\"windowed\":%d,\"hires_window_x\":%d,\"hires_window_w\":%d,\"hires_fbo_w\":%d,"
               "\"hires_fbo_h\":%d,\"hires_window_grows\":%d,\"hires_window_tiles\":%d,\"hires_window_mib\":%d,"
               "\"present_w\":%d,\"present_h\":%d}",
               r.id, d.enabled, d.level, d.floor, d.alloc_scale, backend_name(), v.preset, v.reference_lines,
               v.requested_scale, scale, gr_texture_filter(), lines, gl, g.gl_max_dim, g.gl_max_scale, swap,
               g.gl_clamp_reason, g.gl_alloc_retries, g.gl_budget_mib, g.fbo_w, g.fbo_h, v.hidpi, v.window_w,
               v.window_h, v.drawable_w, v.drawable_h, unsigned(di.display_x), unsigned(di.display_y),
               unsigned(di.width > 0 ? di.width : 0), unsigned(di.height > 0 ? di.height : 0), g.hr_scale, g.windowed,
               g.hires_window_x, g.hires_window_w, g.hires_fbo_w, g.hires_fbo_h, g.hires_window_grows,
               g.hires_window_tiles, g.hires_window_mib, v.present_w, v.present_h);
    debug_server_send_line(out);
}

// 1 stands for native rather than a count of one line, so line counts start at 2. Zero and values
// below -2 are refused.
bool valid_internal_resolution(int v) { return v == 1 || v == -1 || v == -2 || (v >= 2 && v <= 8640); }

// Both values are checked before the hook is called, so a bad supersample also keeps a good
// internal_resolution from being applied. A field left out travels on as DEBUG_VIDEO_KEEP.
void cmd_video_set(const Request& r) {
    const int ir = req_int(r.body, "internal_resolution", DEBUG_VIDEO_KEEP);
    const int ss = req_int(r.body, "supersample", DEBUG_VIDEO_KEEP);
    if (ir == DEBUG_VIDEO_KEEP && ss == DEBUG_VIDEO_KEEP)
        return reply_error(r.id, "video_set needs internal_resolution and/or supersample");
    // The keep marker is tested first because it is not a resolution and must not be judged by the
    // range check.
    if (ir != DEBUG_VIDEO_KEEP && !valid_internal_resolution(ir))
        return reply_error(r.id, "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)");
    // In thousandths, so 1500 asks for 1.5 and both ends, 1.0 and 4.0, are allowed.
    if (ss != DEBUG_VIDEO_KEEP && (ss < 1000 || ss > 4000))
        return reply_error(r.id, "invalid supersample (1000..4000 thousandths)");
    if (!s_video.apply) return reply_error(r.id, "video settings unavailable");
    const int restart = s_video.apply(ir, ss) ? 1 : 0;
    // Read after apply, so the applied_ fields show the state that resulted. The plain fields echo
    // the request, including the keep marker for a value that was left out.
    const DebugVideoState v = video_state();
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"restart\":%u,\"internal_resolution\":%d,\"supersample\":%d,"
               "\"applied_internal_resolution\":%d,\"applied_supersample\":%d,\"live_capable\":%d,"
               "\"restart_pending\":%d}\n",
               r.id, unsigned(restart), ir, ss, v.preset, v.supersample, v.live_capable, v.restart_pending);
    debug_server_send_line(out);
}

// The guest rate is preset from the video standard, 50 or 59.94 Hz, before the timing hook gets
// the same struct. The hook can therefore refine the values, and a missing hook still leaves a
// usable guest_hz, with the pacer and host rates at 0.
void cmd_display_timing(const Request& r) {
    DebugVideoTiming t{};
    t.pal = psx_video_timing_is_pal() ? 1 : 0;
    t.guest_hz = t.pal ? 50.0 : 59.94;
    if (s_video.timing) s_video.timing(&t);
    SpuShadowInfo hq{};
    spu_shadow_get_info(&hq);
    // The GL swap-gap histogram while a GL context runs; else "swaps" is empty.
    char swaps[64 * 21 + 64] = "";
    // The text lands between the braces of "swaps":{%s}, so it has to be bare members without
    // braces of its own. The empty start value makes that an empty object when the call is
    // skipped.
    if (gl_renderer_ready()) gl_renderer_swap_timing_json(swaps, int(sizeof swaps));
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"pal\":%d,\"guest_hz\":%.6f,\"pacer_hz\":%.6f,\"host_hz\":%.3f,"
               "\"vsync_requested\":%d,\"swap_requested\":%d,\"vsync_owns_clock\":%d,\"fast_forward\":%d,"
               "\"spu_hq_enabled\":%d,\"spu_hq_proven\":%d,\"spu_hq_reverts\":%llu,\"spu_hq_correlation\":%.6f,"
               "\"spu_hq_level_ratio\":%.6f,\"spu_hq_gain\":%.6f,\"fast_forward_target\":%.1f,"
               "\"fast_forward_toggle_mode\":%d,\"paced_ms\":%.3f,\"swaps\":{%s}}",
               r.id, t.pal, t.guest_hz, t.pacer_hz, t.host_hz, t.vsync_requested, t.swap_requested, t.vsync_owns_clock,
               t.fast_forward, hq.enabled ? 1 : 0, hq.proven ? 1 : 0, (unsigned long long)hq.degradations,
               double(hq.correlation), double(hq.level_ratio), double(hq.gain), t.fast_forward_target,
               t.fast_forward_toggle_mode, t.paced_ms, swaps);
    debug_server_send_line(out);
}

// Writes only the members; the caller opens and closes the object. The array is indexed by the
// level itself, with entry 0 unused. Levels 3 at 12.5 s and 5 at 4 s give "3":12.5,"5":4.0.
void append_up_blocked(std::string& out, const DebugDynresReport& d) {
    bool first = true;
    for (int level = 1; level <= 32; ++level) {
        // Levels without a block are left out, so a missing key means not blocked. The comma
        // depends on first rather than on level, since level 1 may be one of those skipped.
        if (d.up_blocked_s[level] <= 0) continue;
        append_fmt(out, "%s\"%d\":%.1f", first ? "" : ",", level, d.up_blocked_s[level]);
        first = false;
    }
}

// Adds no comma before or after, so the callers supply the separators around it.
void append_holds(std::string& out, const DebugDynresReport& d) {
    append_fmt(out, "\"holds\":%llu,\"last_hold\":\"%s\",\"last_hold_frame\":%llu", (unsigned long long)d.holds,
               d.last_hold ? d.last_hold : "", (unsigned long long)d.last_hold_frame);
}

// The render-thread controller's report, with the renderer's frame costs
// (their means to the nanosecond, as frame_perf gives them; the load and the
// budget to six places, for a budget set far below any real cost).
void dynres_render_thread_reply(const Request& r, const DebugVideoState& v, const DebugDynresReport& d) {
    using ull = unsigned long long;
    // The step figures come from the renderer, while the counts and the load come from the
    // controller's report.
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    std::string out;
    // "mode" appears only in this form, which lets a client tell it from the frame-time one.
    // "enabled" is a fixed 1 because cmd_dynres comes here only with a running controller.
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"mode\":\"render_thread\",\"enabled\":1,\"requested\":%d,\"ceiling\":%d,"
               "\"floor\":%d,\"level\":%d,\"internal_lines\":%d,\"forced\":%d,\"load\":%.6f,\"budget\":%.6f,"
               "\"bp_share\":%.3f,\"guest_hz\":%.2f,\"cpu_ms\":%.6f,\"gpu_ms\":%.6f,\"guest_bound\":%d,\"over\":%d,"
               "\"scaled_share\":%.3f,\"hold\":\"%s\",\"hold_s\":%.2f,\"last_reason\":\"%s\",",
               r.id, v.dynres_requested, d.ceiling, d.floor, d.level, d.level * v.reference_lines, d.forced, d.load,
               d.budget, d.bp_share, d.guest_hz, d.cpu_ms, d.gpu_ms, d.guest_bound, d.over, d.scaled_share,
               d.hold ? d.hold : "", d.hold_s, d.last_reason ? d.last_reason : "");
    // This piece ends inside the open "up_blocked" object. append_up_blocked fills it and the next
    // piece starts with the closing brace, so the calls must keep this order.
    append_fmt(out,
               "\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,\"windows\":%llu,\"held_windows\":%llu,"
               "\"guest_bound_windows\":%llu,\"thin_windows\":%llu,\"steps\":%llu,\"last_from\":%d,\"last_to\":%d,"
               "\"last_ms\":%.3f,\"frames_measured\":%llu,\"gpu_frames\":%llu,\"frames_dropped\":%llu,"
               "\"down_blocked_s\":%.1f,\"up_blocked\":{",
               ull(d.downs), ull(d.ups), ull(d.undos), ull(d.relapses), ull(d.windows), ull(d.held_windows),
               ull(d.guest_bound_windows), ull(d.thin_windows), ull(st.steps), int(st.last_from), int(st.last_to),
               st.last_ms, ull(d.frames_measured), ull(d.gpu_frames), ull(d.frames_dropped), d.down_blocked_s);
    append_up_blocked(out, d);
    append_fmt(out, "},\"fast_downs\":%llu,\"descent_armed\":%d,", ull(d.fast_downs), d.descent_armed);
    append_holds(out, d);
    out += "}";
    debug_server_send_line(out);
}

// The report of the controller in use (the frame-time one's form, zeros and
// empty texts, while off).
void cmd_dynres(const Request& r) {
    // The state supplies dynres_requested and the reference lines, which are reported even while
    // no controller runs.
    const DebugVideoState v = video_state();
    const DebugDynresReport d = dynres_report();
    if (d.enabled && d.render_thread) return dynres_render_thread_reply(r, v, d);
    const DynresSummary sum = dynres_summary();
    // While off, the ceiling is the renderer's own scale, the same as level, instead of the zero
    // in the empty report.
    const int ceiling = d.enabled ? d.ceiling : sum.level;
    GlDynresStats st{};
    gl_renderer_dynres_stats(&st);
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,"
               "\"internal_lines\":%d,\"forced\":%d,\"load\":%.3f,\"late\":%d,\"vblank_hz\":%.2f,"
               "\"scaled_share\":%.3f,\"hold\":\"%s\",\"hold_s\":%.2f,\"last_reason\":\"%s\",\"downs\":%llu,"
               "\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,\"windows\":%llu,\"held_windows\":%llu,",
               r.id, sum.enabled, v.dynres_requested, ceiling, sum.floor, sum.level, sum.level * v.reference_lines,
               d.forced, d.load, d.late, d.vblank_hz, d.scaled_share, d.hold ? d.hold : "", d.hold_s,
               d.last_reason ? d.last_reason : "", (unsigned long long)d.downs, (unsigned long long)d.ups,
               (unsigned long long)d.undos, (unsigned long long)d.relapses, (unsigned long long)d.windows,
               (unsigned long long)d.held_windows);
    append_fmt(out,
               "\"steps\":%llu,\"deferred\":%llu,\"last_from\":%d,\"last_to\":%d,\"last_ms\":%.3f,"
               "\"last_interval_ms\":%.3f,\"last_prep_ms\":%.3f,\"last_seed_ms\":%.3f,\"last_rects_ms\":%.3f,"
               "\"last_wide_ms\":%.3f,\"hr_reallocs\":%llu,\"wide_reallocs\":%llu,\"step_cost_ms\":%.3f,"
               "\"down_blocked_s\":%.1f,\"up_blocked\":{",
               (unsigned long long)st.steps, (unsigned long long)st.deferred, int(st.last_from), int(st.last_to),
               st.last_ms, d.last_interval_ms, st.last_prep_ms, st.last_seed_ms, st.last_rects_ms, st.last_wide_ms,
               (unsigned long long)st.hr_reallocs, (unsigned long long)st.wide_reallocs, d.step_cost_ms,
               d.down_blocked_s);
    append_up_blocked(out, d);
    out += "},";
    append_holds(out, d);
    out += "}";
    debug_server_send_line(out);
}

// Scale 0 is a real request, the release, so a missing field has to read as -1 to be told apart
// from it. A missing hook and a negative answer from it end in the same error.
void cmd_dynres_force(const Request& r) {
    const int scale = req_int(r.body, "scale", -1);
    if (scale < 0) return reply_error(r.id, "need scale (0 releases)");
    const int level = s_video.dynres_force ? s_video.dynres_force(scale) : -1;
    if (level < 0) return reply_error(r.id, "dynamic resolution is not on");
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"level\":%d,\"forced\":%d}", r.id, level, scale != 0 ? 1 : 0);
    debug_server_send_line(out);
}

// FNV-1a over every VRAM pixel, low byte then high byte, row by row.
uint64_t vram_hash() {
    // The pixels are read from the CPU side, so the renderer's work must be brought there first;
    // otherwise the hash would cover stale contents.
    gr_sync_cpu();
    uint64_t h = 0x14650FB0739D0383ull;
    for (uint32_t y = 0; y < 512; ++y)
        for (uint32_t x = 0; x < 1024; ++x) {
            const uint16_t p = gpu_vram_peek(x, y);
            // Splitting the pixel by value keeps the hash the same on hosts of either byte order:
            // 0x7C1F feeds 0x1F, then 0x7C.
            h = (h ^ (p & 0xFF)) * 0x100000001B3ull;
            h = (h ^ (p >> 8)) * 0x100000001B3ull;
        }
    return h;
}

// Steps the renderer through the levels of `seq` and back, and checks that
// CPU-side VRAM is the same after every step.
void cmd_dynres_check(const Request& r) {
    const std::string seq = req_str(r.body, "seq", "", 255);
    if (seq.empty()) return reply_error(r.id, "need seq");
    // Kept so the renderer can be put back at this level after the sequence.
    const int start = gl_renderer_dynres_level();
    if (gl_renderer_dynamic_resolution_ceiling() < 2) return reply_error(r.id, "runtime scale steps are not available");
    // The baseline for the whole run. Later hashes are compared with it, not with the step before,
    // so one lasting change counts again at each following step.
    const uint64_t hash0 = vram_hash();
    int mismatches = 0;
    std::string steps;
    // The text limit is tested before an entry is added, so the last one may run past it. Levels
    // beyond that point are not tried, but the return to the starting level still happens.
    for (size_t at = 0; at < seq.size() && steps.size() < 3936;) {
        size_t end = seq.find(',', at);
        if (end == std::string::npos) end = seq.size();
        // Text that is not a number, or an empty entry, becomes 0: "2,,3" asks for 2, 0 and 3. A
        // trailing comma adds no entry, because at then equals the length and the loop ends.
        const int to = std::atoi(seq.substr(at, end - at).c_str());
        at = end + 1;
        const int ok = gl_renderer_step_internal_scale_now(to);
        // Must come before the stats and the level are read below, or they could describe a step
        // that is still queued.
        const bool same = vram_hash() == hash0;  // also brings a queued step to its end
        mismatches += same ? 0 : 1;
        GlDynresStats st{};
        gl_renderer_dynres_stats(&st);
        append_fmt(steps, "%s{\"to\":%d,\"ok\":%d,\"level\":%d,\"same\":%d,\"ms\":%.3f,\"rects\":%u}",
                   steps.empty() ? "" : ",", to, ok, gl_renderer_dynres_level(), same ? 1 : 0, st.last_ms,
                   unsigned(st.rects));
    }
    gl_renderer_step_internal_scale_now(start);
    // The return step is checked too, so a list of three levels can report up to four mismatches.
    mismatches += vram_hash() == hash0 ? 0 : 1;
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"hash0\":\"%016llx\",\"mismatches\":%d,\"restored\":%d,\"steps\":[", r.id,
               (unsigned long long)hash0, mismatches, start);
    out += steps;
    out += "]}";
    debug_server_send_line(out);
}

void cmd_window_size(const Request& r) {
    const int w = req_int(r.body, "w", -1), h = req_int(r.body, "h", -1);
    const bool in_range = w >= 64 && w <= 16384 && h >= 64 && h <= 16384;
    // The tests run left to right, so the hook sees only sizes in range. A missing w or h reads as
    // -1 and fails the range, sharing the one error text with a missing or refusing hook.
    if (!in_range || !s_video.window_size || !s_video.window_size(w, h))
        return reply_error(r.id, "need a window and 64<=w,h<=16384");
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"w\":%d,\"h\":%d}", r.id, w, h);
    debug_server_send_line(out);
}

// Without the hook the figures stay zero and "valid" is false, so a client must look at "valid"
// before it trusts an fps of 0.
void cmd_perf(const Request& r) {
    DebugVideoCadence c{};
    if (s_video.cadence) s_video.cadence(req_int(r.body, "window_ms", 0), req_int(r.body, "reset", 0), &c);
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"valid\":%s,\"measurement\":\"host_api_completion\",\"swaps\":%u,"
               "\"span_ms\":%.1f,\"fps\":%.2f,\"mean_us\":%u,\"p50_us\":%u,\"p95_us\":%u,\"p99_us\":%u,"
               "\"max_us\":%u,\"hitches\":%u}",
               r.id, json_bool(c.valid != 0), c.swaps, c.span_ms, c.fps, c.mean_us, c.p50_us, c.p95_us, c.p99_us,
               c.max_us, c.hitches);
    debug_server_send_line(out);
}

// The position in the table is the kind's number, so the names must keep their order; numbers from
// 4 up print as "?".
const char* present_kind_name(unsigned k) {
    static const char* const kNames[] = {"blank", "native43", "wide", "canonical"};
    return k < 4 ? kNames[k] : "?";
}

void cmd_present_ring(const Request& r) {
    const int n = std::clamp(req_int(r.body, "n", 300), 1, 4096);
    const uint64_t total = s_video.present_total ? s_video.present_total() : 0;
    // Budgets 128 bytes a record plus 96 for the frame around them: the default 300 records
    // reserve 38496 bytes.
    const size_t cap = size_t(n) * 128 + 96;
    std::string out;
    if (!reserve_reply(out, cap, r.id, "alloc failed")) return;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", r.id, (unsigned long long)total);
    bool first = true;
    // Starts n records before the total: 1000 presented and n = 300 gives 700 to 999, while a
    // total of 120 starts at 0. Comparing before subtracting avoids an unsigned wrap. Records go
    // oldest first, so if the size test stops the loop, the newest are the ones left out.
    for (uint64_t seq = total > uint64_t(n) ? total - n : 0; seq < total && out.size() < cap - 128; ++seq) {
        DebugPresentRecord e{};
        // A record that cannot be fetched is passed over, so the numbers may have gaps; each row
        // therefore begins with its own seq.
        if (!s_video.present_get(seq, &e)) continue;
        // Rows are plain arrays, so clients know a field by its position and reordering them
        // changes the format.
        append_fmt(out, "%s[%llu,%u,\"%s\",%u,%u,%u,%u,%u,%u,%ld,%u,%u,%u,%u]", first ? "" : ",",
                   (unsigned long long)seq, e.frame, present_kind_name(e.kind), e.presented_w, e.source_w, e.source_h,
                   e.game_mode, e.native43, e.reserved, long(e.tag_age), e.nw_extra, e.gte_verts, e.ovh_prims,
                   e.backdrop_veto);
        first = false;
    }
    out += "]}";
    debug_server_send_line(out);
}

// {"cmd":"scanline","on":N,"pct":P}: the presenters' scanline effect; on
// negative keeps the state, a pct outside 0..100 keeps the strength.
void cmd_scanline(const Request& r) {
    if (!s_video.scanlines) return reply_error(r.id, "video settings unavailable");
    const int on = req_int(r.body, "on", -1), pct = req_int(r.body, "pct", -1);
    int now = 0;
    float strength = 0.0f;
    // -1.0 tells the hook to keep the strength, while a pct of 0 is a valid strength. The hook
    // hands back the state and strength through the last two arguments, and the reply reports
    // those rather than the request.
    s_video.scanlines(on, pct >= 0 && pct <= 100 ? float(pct) / 100.0f : -1.0f, &now, &strength);
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"scanlines\":%d,\"strength_pct\":%d}", r.id, now,
               int(strength * 100.0f + 0.5f));
    debug_server_send_line(out);
}

}  // namespace

// The array carries no count, so the null pair marks its end and new commands go before it. The
// names are what clients send.
const Command kVideoCommands[] = {
    {"video_info", cmd_video_info},
    {"video_set", cmd_video_set},
    {"display_timing", cmd_display_timing},
    {"dynres", cmd_dynres},
    {"window_size", cmd_window_size},
    {"perf", cmd_perf},
    {"present_ring", cmd_present_ring},
    {"dynres_force", cmd_dynres_force},
    {"dynres_check", cmd_dynres_check},
    {"scanline", cmd_scanline},
    {nullptr, nullptr},
};

}  // namespace debug_server_detail

// Returns the result of the attach. The commands work before it too, in the reduced forms they
// give for missing hooks.
bool debug_server_attach_video(const DebugVideoOps* ops) {
    return psx_ops_attach(debug_server_detail::s_video, ops, "debug server: video");
}
