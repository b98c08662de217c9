// The OpenXR records and the stereo statistics, as the debug server reports
// them. The layer is compiled out and no stereo pair is ever rendered, so the
// replies carry neutral records and zero counters in their full formats.
#include <string>

#include "debug_server_internal.h"
#include "psx_openxr.h"
#include "psx_render_pass.h"

namespace debug_server_detail {

namespace {

using ull = unsigned long long;

void cmd_openxr_input(const Request& r) {
    PsxOpenXrInput in{};
    in.size = sizeof in;
    psx_openxr_input(&in);
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"active\":[%u,%u],"
               "\"stick\":[[%.6f,%.6f],[%.6f,%.6f]],\"trigger\":[%.6f,%.6f],\"squeeze\":[%.6f,%.6f],"
               "\"trigger_active\":[%u,%u],\"squeeze_active\":[%u,%u],\"buttons\":[%u,%u],"
               "\"buttons_active\":[%u,%u],\"p1_source\":0}",
               r.id, ull(in.sequence), in.synthetic, in.focused, in.active[0], in.active[1], in.stick[0][0],
               in.stick[0][1], in.stick[1][0], in.stick[1][1], in.trigger[0], in.trigger[1], in.squeeze[0],
               in.squeeze[1], in.trigger_active[0], in.trigger_active[1], in.squeeze_active[0], in.squeeze_active[1],
               in.buttons[0], in.buttons[1], in.buttons_active[0], in.buttons_active[1]);
    debug_server_send_line(out);
}

void cmd_openxr_views(const Request& r) {
    PsxOpenXrStats s{};
    psx_openxr_stats(&s);
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"predicted_time\":%llu,\"submitted_pair_id\":%llu,"
               "\"submitted_guest_cycle\":%llu,\"submitted_predicted_time\":%llu,\"eyes\":[",
               r.id, ull(s.predicted_time), ull(s.submitted_pair_id), ull(s.submitted_guest_cycle),
               ull(s.submitted_predicted_time));
    for (int e = 0; e < 2; ++e) {
        const PsxOpenXrEye& v = s.eye[e];
        append_fmt(out,
                   "%s{\"eye\":%d,\"position_m\":[%.6f,%.6f,%.6f],\"orientation_xyzw\":[%.6f,%.6f,%.6f,%.6f],"
                   "\"fov_lrud\":[%.6f,%.6f,%.6f,%.6f],\"rotation_q12\":[%d,%d,%d,%d,%d,%d,%d,%d,%d],"
                   "\"translation\":[%d,%d,%d],\"projection_q16\":[%d,%d,%d,%d]}",
                   e ? "," : "", e, v.position_m[0], v.position_m[1], v.position_m[2], v.orientation_xyzw[0],
                   v.orientation_xyzw[1], v.orientation_xyzw[2], v.orientation_xyzw[3], v.fov_lrud[0], v.fov_lrud[1],
                   v.fov_lrud[2], v.fov_lrud[3], v.rotation_q12[0], v.rotation_q12[1], v.rotation_q12[2],
                   v.rotation_q12[3], v.rotation_q12[4], v.rotation_q12[5], v.rotation_q12[6], v.rotation_q12[7],
                   v.rotation_q12[8], v.translation[0], v.translation[1], v.translation[2], v.projection_q16[0],
                   v.projection_q16[1], v.projection_q16[2], v.projection_q16[3]);
    }
    out += "]}";
    debug_server_send_line(out);
}

void reply_stats(int id) {
    PsxOpenXrStats s{};
    psx_openxr_stats(&s);
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"compiled\":%u,\"enabled\":%u,\"initialized\":%u,\"running\":%u,\"state\":%u,"
               "\"tracking\":%u,\"frame_open\":%u,\"result\":%d,\"stage\":%s,\"runtime\":%s,\"last_failure\":%s,"
               "\"last_failure_result\":%d,\"view_flags\":%llu,\"waits\":%llu,\"submitted\":%llu,\"empty\":%llu,"
               "\"failures\":%llu,\"session_generation\":%llu,\"submitted_session_generation\":%llu,"
               "\"predicted_time\":%llu,\"ipd_m\":%.6f,\"origin_up_dot\":%.6f,\"origin_inversion_streak\":%u,"
               "\"origin_ambiguous\":%u,\"units_per_meter\":%.6f,\"gl_version\":%llu,\"min_gl_version\":%llu,"
               "\"max_gl_version\":%llu,\"swapchain_format\":%lld,\"submitted_layer\":%u,\"quad_submitted\":%llu,"
               "\"submitted_source\":%u,\"native_submitted\":%llu,\"submitted_native_frame\":%llu,"
               "\"quad_distance_m\":%.6f,\"quad_width_m\":%.6f,\"quad_height_m\":%.6f,\"losses\":%llu,"
               "\"submitted_surfaces\":%u,\"surface_uploads\":%llu,\"surface_failures\":%llu}",
               id, s.compiled, s.enabled, s.initialized, s.running, s.state, s.tracking, s.frame_open, s.result,
               Json(s.stage ? s.stage : "off").dump().c_str(), Json(s.runtime ? s.runtime : "").dump().c_str(),
               Json(s.last_failure ? s.last_failure : "").dump().c_str(), s.last_failure_result, ull(s.view_flags),
               ull(s.waits), ull(s.submitted), ull(s.empty), ull(s.failures), ull(s.session_generation),
               ull(s.submitted_session_generation), ull(s.predicted_time), s.ipd_m, s.origin_up_dot,
               s.origin_inversion_streak, s.origin_ambiguous, s.units_per_meter, ull(s.gl_version),
               ull(s.min_gl_version), ull(s.max_gl_version), (long long)s.swapchain_format, s.submitted_layer,
               ull(s.quad_submitted), s.submitted_source, ull(s.native_submitted), ull(s.submitted_native_frame),
               s.quad_distance_m, s.quad_width_m, s.quad_height_m, ull(s.losses), s.submitted_surfaces,
               ull(s.surface_uploads), ull(s.surface_failures));
    debug_server_send_line(out);
}

void cmd_openxr_stats(const Request& r) { reply_stats(r.id); }

void cmd_openxr_hands(const Request& r) {
    PsxOpenXrHands h{};
    h.size = sizeof h;
    if (!psx_openxr_hands(&h)) return reply_error(r.id, "hand snapshot unavailable");
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"origin_valid\":%u,"
               "\"predicted_time\":%llu,\"age_ms\":%u,\"origin_position_m\":[%.9f,%.9f,%.9f],"
               "\"origin_orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f],\"pose\":[",
               r.id, ull(h.sequence), h.synthetic, h.focused, h.origin_valid, ull(h.predicted_time), unsigned(h.age_ms),
               h.origin_position_m[0], h.origin_position_m[1], h.origin_position_m[2], h.origin_orientation_xyzw[0],
               h.origin_orientation_xyzw[1], h.origin_orientation_xyzw[2], h.origin_orientation_xyzw[3]);
    for (int hand = 0; hand < 2; ++hand) {
        out += hand ? ",[" : "[";
        for (int k = 0; k < 2; ++k) {
            const PsxOpenXrPose& p = h.pose[hand * 2 + k];
            append_fmt(out,
                       "%s{\"active\":%u,\"flags\":%u,\"position_m\":[%.9f,%.9f,%.9f],"
                       "\"orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f]}",
                       k ? "," : "", p.active, p.flags, p.position_m[0], p.position_m[1], p.position_m[2],
                       p.orientation_xyzw[0], p.orientation_xyzw[1], p.orientation_xyzw[2], p.orientation_xyzw[3]);
        }
        out += "]";
    }
    out += "]}";
    debug_server_send_line(out);
}

// {"cmd":"openxr_control","recenter":1,"enable":N}: switching on is refused
// (no runtime is compiled in); switching off answers the status record.
void cmd_openxr_control(const Request& r) {
    if (req_int(r.body, "recenter", 0)) psx_openxr_recenter();
    const int enable = req_int(r.body, "enable", -1);
    if (enable >= 0 && !psx_openxr_enable(enable != 0))
        return reply_error(r.id, "OpenXR enable refused (not compiled or rendering)");
    reply_stats(r.id);
}

// {"cmd":"stereo_dump","path":P,"count":N}: no stereo pair is rendered, so
// nothing is ever dumped; the request is checked as it would be armed, the
// path inside the output folder.
void cmd_stereo_dump(const Request& r) {
    const std::string path = req_str(r.body, "path", "", 399);
    if (path.empty()) return reply_error(r.id, "missing path");
    const int count = req_int(r.body, "count", 1);
    if (count < 1 || count > 100) return reply_error(r.id, "count must be 1..100");
    const char* why = nullptr;
    if (!debug_server_output_resolve(path.c_str(), nullptr, &why)) return reply_error(r.id, why);
    reply_ok(r.id, {{"count", count}});
}

void cmd_stereo_stats(const Request& r) {
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"attempts\":0,\"pairs\":0,\"refused\":0,\"failed\":0,\"shed\":0,"
               "\"status\":%u,\"last_pair_id\":0,\"last_guest_cycle\":0,\"eye_cycles\":[0,0],"
               "\"eye_hashes\":[\"0000000000000000\",\"0000000000000000\"],\"eye_view\":[[0,0,0],[0,0,0]],"
               "\"last_eye\":0,\"last_failure\":\"\",\"last_failed_attempt\":0,\"last_failed_eye\":0,"
               "\"last_failed_reason\":\"\",\"retained_pair_id\":0,\"shedding\":0,\"shed_streak\":0,"
               "\"shed_streak_ms\":0,\"shed_streak_max\":0,\"stale_frames\":0,\"budget_resets\":0,"
               "\"budget_ms\":0.000,\"budget_source\":0,\"checkpoint_saves\":0,\"checkpoint_reuses\":0,"
               "\"checkpoint_ram_bytes\":0,\"last_pair_age_ms\":0,\"last_pair_ms\":0.000,\"avg_pair_ms\":0.000,"
               "\"published\":{\"valid\":0,\"pair_id\":0,\"guest_cycle\":0,\"width\":0,\"height\":0,"
               "\"staged_mask\":0,\"mode\":0,\"presents\":0},\"captures\":[]}",
               r.id, unsigned(psx_mod_render_pass_status()));
    debug_server_send_line(out);
}

}  // namespace

const Command kXrCommands[] = {
    {"openxr_input", cmd_openxr_input},     {"openxr_views", cmd_openxr_views},
    {"openxr_stats", cmd_openxr_stats},     {"openxr_hands", cmd_openxr_hands},
    {"openxr_control", cmd_openxr_control}, {"stereo_dump", cmd_stereo_dump},
    {"stereo_stats", cmd_stereo_stats},     {nullptr, nullptr},
};

}  // namespace debug_server_detail
