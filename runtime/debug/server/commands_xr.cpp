// The OpenXR records and the stereo statistics, as the debug server reports
// them. The layer is compiled out, so its replies carry neutral records in
// their full formats; stereo pairs come from the render transactions.
#include <cstring>
#include <filesystem>
#include <string>

#include "debug_server_internal.h"
#include "gl_renderer.h"
#include "psx_openxr.h"
#include "psx_render_pass.h"

namespace debug_server_detail {

namespace {

using ull = unsigned long long;

// Answers ok even when the layer fills nothing in: the call's result is not looked at, and the
// zeroed record prints as zeros. In this and the other long replies of this file the arguments are
// matched to the format by position alone, so a field added to the text needs its argument at the
// same place in the list.
void cmd_openxr_input(const Request& r) {
    PsxOpenXrInput in{};
    // The record states its own size before the call; psx_openxr_hands below is called in the same
    // way.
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

// Reads the same statistics record as reply_stats, but reports the submitted pair and the per-eye
// data. The line is built in pieces: the head opens the "eyes" array, the loop adds one object per
// eye, and the tail closes both the array and the object.
void cmd_openxr_views(const Request& r) {
    PsxOpenXrStats s{};
    psx_openxr_stats(&s);
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"predicted_time\":%llu,\"submitted_pair_id\":%llu,"
               "\"submitted_guest_cycle\":%llu,\"submitted_predicted_time\":%llu,\"eyes\":[",
               r.id, ull(s.predicted_time), ull(s.submitted_pair_id), ull(s.submitted_guest_cycle),
               ull(s.submitted_predicted_time));
    // The separator is printed in front of an element, empty for eye 0 and a comma for eye 1, so
    // no trailing comma has to be removed.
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

// Takes only the id because two commands end here: openxr_stats directly, and openxr_control once
// its changes are done, so that its reply shows the state after them.
void reply_stats(int id) {
    PsxOpenXrStats s{};
    psx_openxr_stats(&s);
    std::string out;
    // The three %s fields have no quotes in the format, since Json(...).dump() supplies the quotes
    // and the escaping. A null stage is reported as "off", a null runtime or last_failure as an
    // empty string. The temporary strings behind c_str() live until the end of this whole
    // statement, which is long enough for the formatting.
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

// Unlike the input and view commands this one looks at the result of the snapshot call, so a
// client gets an error here and not a record of zeros.
void cmd_openxr_hands(const Request& r) {
    PsxOpenXrHands h{};
    h.size = sizeof h;
    // Returning the void call ends the handler together with its error, which keeps it at one
    // reply. The same form is used for the refusals below.
    if (!psx_openxr_hands(&h)) return reply_error(r.id, "hand snapshot unavailable");
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"origin_valid\":%u,"
               "\"predicted_time\":%llu,\"age_ms\":%u,\"origin_position_m\":[%.9f,%.9f,%.9f],"
               "\"origin_orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f],\"pose\":[",
               r.id, ull(h.sequence), h.synthetic, h.focused, h.origin_valid, ull(h.predicted_time), unsigned(h.age_ms),
               h.origin_position_m[0], h.origin_position_m[1], h.origin_position_m[2], h.origin_orientation_xyzw[0],
               h.origin_orientation_xyzw[1], h.origin_orientation_xyzw[2], h.origin_orientation_xyzw[3]);
    // The flat pose array is printed as two nested lists, one per hand. The index is hand * 2 + k,
    // so hand 0 covers entries 0 and 1 and hand 1 covers entries 2 and 3.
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
    // Recentering comes first and does not depend on the rest: a request that also asks for a
    // refused enable gets an error reply although the recenter call was already made.
    if (req_int(r.body, "recenter", 0)) psx_openxr_recenter();
    // The default of -1 stands for "leave it alone". A missing key or any negative number skips
    // the switch, 0 asks for off and any positive number for on.
    const int enable = req_int(r.body, "enable", -1);
    if (enable >= 0 && !psx_openxr_enable(enable != 0))
        return reply_error(r.id, "OpenXR enable refused (not compiled or rendering)");
    reply_stats(r.id);
}

// {"cmd":"stereo_dump","path":P,"count":N}: the next N published pairs are
// written as PNG files into the folder P of the output folder (made when
// missing; every file new).
void cmd_stereo_dump(const Request& r) {
    // A missing key and a value that is not a string both come back as the empty default, so the
    // next check covers them together.
    const std::string path = req_str(r.body, "path", "", 399);
    if (path.empty()) return reply_error(r.id, "missing path");
    const int count = req_int(r.body, "count", 1);
    // Zero and negative counts are refused before anything touches the disk. The upper bound
    // equals the number of records that cmd_stereo_stats can list in one reply.
    if (count < 1 || count > 100) return reply_error(r.id, "count must be 1..100");
    const char* why = nullptr;
    std::string full;
    // The client's path is never used directly. Only the resolved path in full goes on to the file
    // system and the renderer; on refusal why holds the text for the client.
    if (!debug_server_output_resolve(path.c_str(), &full, &why)) return reply_error(r.id, why);
    std::error_code ec;
    // The error code is deliberately not examined: a folder that already exists is fine, and a
    // real failure shows up in the test that follows. Only the last path component is created, so
    // a missing parent also ends in "not a folder".
    std::filesystem::create_directory(full, ec);
    // Both tests are needed. is_directory follows a symbolic link and would accept one that leads
    // to a folder, while is_symlink looks at the entry itself and turns it away.
    if (!std::filesystem::is_directory(full, ec) || std::filesystem::is_symlink(full, ec))
        return reply_error(r.id, "not a folder");
    // This only arms the dump. The reply goes out at once with the accepted count, so it does not
    // mean that the files exist yet.
    gl_renderer_stereo_dump_arm(full.c_str(), count);
    reply_ok(r.id, {{"count", count}});
}

// Passing a null pointer to %s is undefined, so a missing text is printed as an empty one.
const char* text(const char* s) { return s ? s : ""; }

void cmd_stereo_stats(const Request& r) {
    // The array is static and keeps its contents between calls, so only the first n entries belong
    // to the current reply. It is not reentrant; debug_server_poll does not start a command while
    // another is running.
    static GlStereoCapture records[100];
    const int n = gl_renderer_stereo_capture_records(records, 100);
    std::string captures = "[";
    for (int i = 0; i < n; ++i) {
        const GlStereoCapture& c = records[i];
        int32_t v[6] = {};
        // Copying the bytes avoids reading description through an int32_t pointer, which could
        // break alignment and aliasing rules. The 24 bytes give six values: v[0] to v[2] are
        // printed for the left eye and v[3] to v[5] for the right.
        std::memcpy(v, c.description, sizeof v);
        append_fmt(captures,
                   "%s{\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%u,\"height\":%u,\"left_eye\":0,"
                   "\"right_eye\":1,\"view_offset\":[[%d,%d,%d],[%d,%d,%d]]}",
                   i ? "," : "", ull(c.stamp_a), ull(c.stamp_b), unsigned(c.eye_w), unsigned(c.eye_h), v[0], v[1], v[2],
                   v[3], v[4], v[5]);
        // Tested after each record, so the text can pass the limit by at most one record before
        // the command gives up. Nothing has been sent by then, and the error is the only reply;
        // the list is not shortened silently.
        if (captures.size() >= 32766) return reply_error(r.id, "capture metadata response overflow");
    }
    captures += "]";
    // The reply joins three separate snapshots: the captures above, the transaction counters, and
    // the renderer's view, which becomes "published". Their pair ids are read by different calls
    // and need not agree.
    RenderStereoStats s{};
    render_stereo_get_stats(&s);
    GlStereoDiag d{};
    gl_renderer_stereo_diag(&d);
    std::string out;
    // The eye hashes are sent as quoted text of 16 hex digits, because many JSON readers keep
    // numbers as doubles and would round a 64-bit value. A hash of 31 prints as
    // "000000000000001f".
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"attempts\":%llu,\"pairs\":%llu,\"refused\":%llu,\"failed\":%llu,\"shed\":%llu,"
               "\"status\":%u,\"last_pair_id\":%llu,\"last_guest_cycle\":%llu,\"eye_cycles\":[%llu,%llu],"
               "\"eye_hashes\":[\"%016llx\",\"%016llx\"],\"eye_view\":[[%d,%d,%d],[%d,%d,%d]],"
               "\"last_eye\":%d,\"last_failure\":\"%s\",\"last_failed_attempt\":%llu,\"last_failed_eye\":%d,"
               "\"last_failed_reason\":\"%s\",\"retained_pair_id\":%llu,\"shedding\":%d,\"shed_streak\":%llu,"
               "\"shed_streak_ms\":%u,\"shed_streak_max\":%llu,\"stale_frames\":%llu,\"budget_resets\":%llu,"
               "\"budget_ms\":%.3f,\"budget_source\":%u,\"checkpoint_saves\":%llu,\"checkpoint_reuses\":%llu,"
               "\"checkpoint_ram_bytes\":%llu,\"last_pair_age_ms\":%llu,\"last_pair_ms\":%.3f,\"avg_pair_ms\":%.3f,"
               "\"published\":{\"valid\":%u,\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%u,\"height\":%u,"
               "\"staged_mask\":%u,\"mode\":%u,\"presents\":%llu},\"captures\":%s}",
               r.id, ull(s.attempts), ull(s.pairs), ull(s.refused), ull(s.failed), ull(s.shed),
               unsigned(psx_mod_render_stereo_status()), ull(s.last_pair_id), ull(s.last_guest_cycle),
               ull(s.eye_cycles[0]), ull(s.eye_cycles[1]), ull(s.eye_hashes[0]), ull(s.eye_hashes[1]), s.eye_view[0][0],
               s.eye_view[0][1], s.eye_view[0][2], s.eye_view[1][0], s.eye_view[1][1], s.eye_view[1][2], s.last_eye,
               text(s.last_failure), ull(s.last_failed_attempt), s.last_failed_eye, text(s.last_failed_reason),
               ull(s.retained_pair_id), int(s.shedding), ull(s.shed_streak), s.shed_streak_ms, ull(s.shed_streak_max),
               ull(s.stale_frames), ull(s.budget_resets), s.budget_ms, s.budget_source, ull(s.checkpoint_saves),
               ull(s.checkpoint_reuses), ull(s.checkpoint_ram_bytes), ull(s.last_pair_age_ms), s.last_pair_ms,
               s.avg_pair_ms, unsigned(d.valid), ull(d.stamp_a), ull(d.stamp_b), unsigned(d.eye_w), unsigned(d.eye_h),
               unsigned(d.staged_mask), unsigned(d.mode), ull(d.presents), captures.c_str());
    debug_server_send_line(out);
}

}  // namespace

// Stands outside the unnamed namespace because kCommandFamilies in debug_server.cpp refers to it.
// The null pair ends the walk in find_command, so a new command has to go in front of it.
const Command kXrCommands[] = {
    {"openxr_input", cmd_openxr_input},     {"openxr_views", cmd_openxr_views},
    {"openxr_stats", cmd_openxr_stats},     {"openxr_hands", cmd_openxr_hands},
    {"openxr_control", cmd_openxr_control}, {"stereo_dump", cmd_stereo_dump},
    {"stereo_stats", cmd_stereo_stats},     {nullptr, nullptr},
};

}  // namespace debug_server_detail
