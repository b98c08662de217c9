// Widescreen commands: the display aspect, the projection squash, the
// margin override, the sky dome and its site probe, an aspect-cone site's
// counters and the engine's record
// (which gpu_state, a GPU command, carries as "ws").
#include <algorithm>
#include <new>
#include <cstdint>
#include <cstdio>
#include <string>

#include "debug_server_internal.h"
#include "gl_renderer.h"
#include "psx_attach.h"
#include "psx_gte_projection.h"
#include "psx_widescreen.h"
#include "psx_ws_bg2d.h"
#include "psx_ws_engine.h"
#include "psx_ws_ui.h"

namespace debug_server_detail {

namespace {

// Empty until debug_server_attach_display_aspect fills it, so its function pointers start as null.
// A handler has to test a pointer before calling through it, as display_aspect and ws_nw do.
DebugDisplayAspectOps s_aspect{};

// Eight lowercase digits without a prefix: 0x1F800 gives 0001f800. Eight digits and the terminator
// need 9 of the 12 bytes.
std::string hex8(uint32_t v) {
    char b[12];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

void cmd_display_aspect(const Request& r) {
    const int num = req_int(r.body, "num", -1), den = req_int(r.body, "den", -1);
    const int adaptive = req_int(r.body, "adaptive", 0);
    // The attached callback judges the terms; missing ones reach it as -1. The same error answers
    // both a refused aspect and a server with no callback attached.
    if (!s_aspect.set || !s_aspect.set(num, den, adaptive)) {
        reply_error(r.id, "invalid display aspect (4:3 or wider, terms 1..99)");
        return;
    }
    reply_ok(r.id, {{"num", num}, {"den", den}, {"adaptive", adaptive}});
}

// Goes straight to the projection setter and skips the attached callback that display_aspect uses.
// Just the signs are checked here, so the limits named in that command's error text are not
// applied.
void cmd_ws_aspect(const Request& r) {
    const int num = req_int(r.body, "num", -1), den = req_int(r.body, "den", -1);
    if (num <= 0 || den <= 0) {
        reply_error(r.id, "need num>0 den>0 (4 3 = squash off)");
        return;
    }
    gte_set_display_aspect(num, den);
    reply_ok(r.id, {{"num", num}, {"den", den}});
}

void cmd_ws_margin(const Request& r) {
    // The default is -2 because -1 is a real value here, the one that clears the override. A
    // missing value and anything below -1 are refused together, while 0 is accepted and forces a
    // margin of zero.
    const int value = req_int(r.body, "value", -2);
    if (value < -1) {
        reply_error(r.id, "missing value (>=0 to force, -1 to clear)");
        return;
    }
    gpu_ws_set_margin_override(value);
    WsDebugRecord d;
    // Read after the override is set, so the reply shows the margins as the engine reports them
    // following the change.
    gpu_ws_get_debug(&d);
    reply_ok(r.id, {{"override", value},
                    {"x_margin", d.x_margin},
                    {"activation_margin", d.activation_margin},
                    {"active", d.active}});
}

// Native-wide mode and its projection correction (the mod runtime's switch,
// reached here without one), with the corrected vertices, the backface
// rescues and the oversize triangles the OpenGL renderer kept.
void cmd_ws_nw(const Request& r) {
    const int on = req_int(r.body, "on", -1), correction = req_int(r.body, "projection_correction", -1);
    // Tested before anything is changed: without the callback, a projection_correction in the same
    // request is not applied either.
    if (!s_aspect.native_wide) {
        reply_error(r.id, "native wide is not available");
        return;
    }
    // Absent or negative goes on as -1; anything else is reduced to 0 or 1, so on=5 becomes 1. The
    // reply reports what the callback returns, not the request.
    const int native_wide = s_aspect.native_wide(on < 0 ? -1 : on != 0);
    if (correction >= 0) psx_mod_set_native_wide_projection_correction(correction != 0);
    WsDebugRecord d;
    gpu_ws_get_debug(&d);
    uint64_t vertices = 0;
    // One call gives two results: the correction state as its return value and the vertex count
    // through the pointer.
    const int corrected = gpu_ws_native_wide_projection_correction(&vertices);
    reply_ok(r.id, {{"native_wide", native_wide},
                    {"mode", d.mode},
                    {"nw_extra", d.nw_extra},
                    {"projection_correction", corrected},
                    {"projection_vertices", vertices},
                    {"nclip_rescues", uint64_t(0)},
                    {"oversize_triangles", gl_renderer_wide_triangle_recovery_count()}});
}

// With no parameters at all this switches the expansion on at 16:9; turning it off takes an
// explicit on=0. The setter gets on as sent, while the reply reduces it to 0 or 1.
void cmd_ws_dome(const Request& r) {
    const int on = req_int(r.body, "on", 1), num = req_int(r.body, "num", 16), den = req_int(r.body, "den", 9);
    gte_ws_set_dome_expand(on, num, den);
    reply_ok(r.id, {{"on", on != 0 ? 1 : 0}, {"num", num}, {"den", den}});
}

// The probe's sites, most hits first (ties in table order).
void cmd_ws_dome_probe(const Request& r) {
    // Settings and dump share one command. Missing parameters go on as -1, and the sites are then
    // read in any case.
    gte_dome_probe(req_int(r.body, "on", -1), req_int(r.body, "thr", -1));
    // Three parallel arrays, one slot per site in each. The constant that sizes them is also
    // passed as the capacity, so the two must stay the same.
    uint32_t ra[kDomeProbeSites], hits[kDomeProbeSites];
    int32_t max_sz[kDomeProbeSites];
    const int32_t n = gte_dome_probe_dump(ra, hits, max_sz, kDomeProbeSites);
    int32_t order[kDomeProbeSites];
    for (int32_t i = 0; i < n; ++i) order[i] = i;
    // Sorts indices instead of the data, because the three arrays have to stay in step. Hits of 5,
    // 9, 5 give the order 1, 0, 2: the stable sort leaves the two equal sites in table order.
    std::stable_sort(order, order + n, [&](int32_t a, int32_t b) { return hits[a] > hits[b]; });
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"n\":%d,\"funcs\":[", r.id, n);
    // The size is tested before an entry is added, so the text can pass 4016 by the length of one
    // entry. n in the head stays the full site count; a funcs list shorter than n means the reply
    // was cut, and the sites dropped are those with the fewest hits.
    for (int32_t i = 0; i < n && out.size() < 4016; ++i) {
        const int32_t k = order[i];
        append_fmt(out, "%s{\"ra\":\"0x%08X\",\"n\":%u,\"max_sz\":%d}", i ? "," : "", ra[k], hits[k], max_sz[k]);
    }
    out += "]}";
    debug_server_send_line(out);
}

void cmd_ws_far_threshold(const Request& r) {
    // Stands for a missing t. A small negative such as -1 would not do, because negative
    // thresholds are handed to the setter like any others.
    constexpr int kAbsent = -123456789;
    const int t = req_int(r.body, "t", kAbsent);
    if (t != kAbsent) gte_ws_set_far_threshold(t);
    int32_t lo = 0, hi = 0;
    uint32_t n = 0, far = 0;
    // Read on every request, so a call without t works as a query for the threshold and the depth
    // statistics.
    gte_ws_get_sz_stats(&lo, &hi, &n, &far);
    reply_ok(r.id,
             {{"threshold", gte_ws_get_far_threshold()}, {"sz_min", lo}, {"sz_max", hi}, {"sz_n", n}, {"sz_far", far}});
}

void cmd_ws_aspect_cone_site(const Request& r) {
    uint32_t address = 0;
    if (!req_addr(r.body, "address", &address)) {
        reply_error(r.id, "missing address");
        return;
    }
    // Slot 0 holds the site's address and slots 1 to 8 its counters. The engine-wide cone array in
    // widescreen_record has the same counters in the same order but starts at 0, so calls is c[1]
    // here and cone[0] there.
    uint64_t c[9];
    if (!gpu_ws_get_aspect_cone_site_debug(address, c)) {
        reply_error(r.id, "aspect-cone site not configured");
        return;
    }
    reply_ok(r.id, {{"address", hex32(uint32_t(c[0]))},
                    {"calls", c[1]},
                    {"identity_43", c[2]},
                    {"vanilla_keep", c[3]},
                    {"visible_keep", c[4]},
                    {"guard_keep", c[5]},
                    {"hysteresis_keep", c[6]},
                    {"outside_reject", c[7]},
                    {"queue_reject", c[8]}});
}

// The stretch of full-screen backdrop quads over the bands: on and pct
// switch it; thresh is the OpenGL wide surface's centre-range reach and mode
// its phase backdrop (on, it also turns the wide surface's stretch on, as
// the title's nw_phase_backdrop does).
void cmd_ws_backdrop_stretch(const Request& r) {
    const int on = req_int(r.body, "on", -1), pct = req_int(r.body, "pct", -1);
    const int thresh = req_int(r.body, "thresh", -1), mode = req_int(r.body, "mode", -1);
    // The four settings are independent: a negative or missing value leaves its setting alone, so
    // a request with no parameters just reads the state.
    if (thresh >= 0) g_ws_bd_phase_thresh = thresh;
    // The chained assignment gives both flags the same value, so mode=0 turns the wide surface's
    // stretch off along with the phase backdrop.
    if (mode >= 0) g_ws_bd_stretch_on = g_ws_bd_phase_mode = mode != 0;
    if (on >= 0) gpu_ws_set_nw_backdrop(on);
    if (pct >= 0) gpu_ws_set_nw_backdrop_pct(pct);
    WsBackdropStretch b;
    gpu_ws_get_backdrop_stretch(&b);
    reply_ok(r.id, {{"on", b.on},
                    {"pct", b.pct},
                    {"thresh", g_ws_bd_phase_thresh},
                    {"mode", g_ws_bd_phase_mode},
                    {"dbg",
                     {{"applied", b.applied},
                      {"prims", b.prims},
                      {"wide_cur", b.wide_cur},
                      {"base", b.base},
                      {"wide_w", b.wide_w},
                      {"off", b.off},
                      {"bd_lo", hex8(g_ws_backdrop_lo)},
                      {"bd_hi", hex8(g_ws_backdrop_hi)},
                      {"src_lo", hex8(b.src_lo)},
                      {"src_hi", hex8(b.src_hi)}}}});
}

void cmd_ws_backdrop_margin(const Request& r) {
    // Negative margins have meanings of their own, -2 being adaptive, so a missing m needs a value
    // far outside them.
    constexpr int kAbsent = -123456789;
    const int m = req_int(r.body, "m", kAbsent);
    if (m != kAbsent) gpu_ws_set_backdrop_margin(m);
    const int v = gpu_ws_backdrop_margin();
    // -2 has to be tested before the general negative case, or it would read as whole-row. -1
    // gives whole-row, 0 gives off and 8 gives widen-cols.
    reply_ok(r.id, {{"margin", v},
                    {"mode", v == -2  ? "adaptive"
                             : v < 0  ? "whole-row"
                             : v == 0 ? "off"
                                      : "widen-cols"}});
}

void cmd_ws_backdrop_ring(const Request& r) {
    constexpr int kSize = 64 * 1024;
    std::string out;
    // The id and the error text are handed over, so this handler just leaves when the reservation
    // fails. The extra 64 bytes leave room for the head and the closing brace around the members.
    if (!reserve_reply(out, kSize + 64, r.id, "alloc failed")) return;
    append_fmt(out, "{\"id\":%d,\"ok\":true,", r.id);
    std::string members(size_t(kSize), '\0');
    // The writer fills the zeroed buffer and returns a length. Cutting the string to it drops the
    // unused tail, which would otherwise go out as null bytes. The text is a list of members
    // without braces, so they are added here.
    members.resize(size_t(psx_ws_backdrop_ring_json(members.data(), kSize)));
    out += members;
    out += "}";
    debug_server_send_line(out);
}

// The UI pre-pass groups; with "out" the same object is also written into
// the output folder (the file replaced whole).
void cmd_ws_ui_groups(const Request& r) {
    constexpr int kSize = 512 * 1024;
    std::string out;
    if (!reserve_reply(out, kSize + 64, r.id, "alloc failed")) return;
    std::string members;
    // This second buffer is as large as the reply's own, and running out of memory for it is
    // answered as an error reply instead of letting the exception leave the handler.
    try {
        members.assign(size_t(kSize), '\0');
    } catch (const std::bad_alloc&) {
        reply_error(r.id, "alloc failed");
        return;
    }
    members.resize(size_t(psx_ws_ui_groups_json(members.data(), kSize)));
    const std::string path = req_str(r.body, "out", "", 256);
    if (!path.empty()) {
        // The file holds the members in braces and a final newline, without the id and ok that the
        // reply adds.
        const std::string file = "{" + members + "}\n";
        const char* why = nullptr;
        // Written before the reply is built, so an ok reply to a request with out means the write
        // succeeded. If it fails, the client gets the reason and not the groups.
        if (!debug_server_output_write(path.c_str(), file.data(), file.size(), &why)) {
            reply_error(r.id, why);
            return;
        }
    }
    append_fmt(out, "{\"id\":%d,\"ok\":true,", r.id);
    out += members;
    out += "}";
    debug_server_send_line(out);
}

// The sibling title's refill switch and the check of the streamed rings.
void cmd_zavra6_freshfix(const Request& r) {
    const int on = req_int(r.body, "on", -1), validate = req_int(r.body, "validate", 0);
    if (on >= 0) gpu_ws_zavra6_set_freshfix(on);
    // These stand when no check was asked for, so validate_total 0 with validate_bad -1 is also
    // the answer of a plain query.
    int32_t total = 0, bad = -1;
    if (validate > 0) total = gpu_ws_zavra6_validate(&bad);
    std::string out;
    append_fmt(out,
               "{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%ld,\"validate_total\":%d,"
               "\"validate_bad\":%d}",
               r.id, gpu_ws_zavra6_freshfix_get(), long(gpu_ws_zavra6_refill_cols()), total, bad);
    debug_server_send_line(out);
}

// The dump's path is a plain name inside the output folder; the file is
// replaced whole.
void cmd_ws_census(const Request& r) {
    const std::string action = req_str(r.body, "action", "", 16);
    // Switching returns at once and ignores start and end in the same request. Any other action
    // word falls through and is treated as a dump request.
    if (action == "on" || action == "off") {
        const int on = gpu_ws_census_set(action == "on");
        reply_ok(r.id, {{"on", on}, {"seq", gpu_ws_census_seq()}});
        return;
    }
    // Negative doubles as missing, which also keeps the later casts to unsigned from turning -1
    // into a huge number.
    const int start = req_int(r.body, "start", -1), end = req_int(r.body, "end", -1);
    if (start < 0 || end < 0) {
        reply_error(r.id, "missing start/end (or action on|off)");
        return;
    }
    const std::string out = req_str(r.body, "out", "psx_census.csv", 256);
    std::string full;
    const char* why = nullptr;
    // The name is claimed before the dump, which needs the full path this call fills in. A refused
    // name ends the request with no census row written.
    if (!debug_server_output_claim(out.c_str(), &full, &why)) {
        reply_error(r.id, why);
        return;
    }
    const int64_t rows = gpu_ws_census_dump(uint32_t(start), uint32_t(end), full.c_str());
    // A negative count is the failure sign. 0 is a success: the dump ran and had no rows. The
    // reply then gives the name from the request and not the full path.
    if (rows < 0) {
        reply_error(r.id, "census dump: cannot open file");
        return;
    }
    reply_ok(r.id, {{"rows", rows}, {"path", out}, {"seq", gpu_ws_census_seq()}});
}

}  // namespace

// Builds a value and sends nothing; the caller places it in its own reply. The ordered type keeps
// the members in the order written here. In these nested braces, a list made up of pairs that
// start with a string becomes an object, and a list of plain numbers, such as squash, becomes an
// array.
nlohmann::ordered_json widescreen_record() {
    WsDebugRecord d;
    gpu_ws_get_debug(&d);
    // A reference into d, so d has to outlive its use below. The field short_ carries an
    // underscore because short is a C++ keyword; the JSON key has none.
    const WsBackdropRecord& b = d.backdrop;
    WsUiStats ui;
    ws_ui_stats(&ui);
    // The streamed background is not in this build: it reads 0.
    return {{"configured", d.configured},
            {"active", d.active},
            {"game_mode", d.game_mode},
            {"present_native_43", d.present_native_43},
            {"x_margin", d.x_margin},
            {"activation_margin", d.activation_margin},
            {"squash", {d.squash[0], d.squash[1]}},
            {"mode", d.mode},
            {"nw_extra", d.nw_extra},
            {"view_anchor", d.view_anchor},
            {"view_left", d.view.left},
            {"view_right", d.view.right},
            {"view_shift", d.view.shift},
            {"view_padding", {d.view.pad[0], d.view.pad[1]}},
            {"bg2d_generations", gpu_ws_bg2d_host_generation()},
            {"cur_frame", d.cur_frame},
            {"last_tag_frame", d.last_tag_frame},
            {"last_3d_frame", d.last_3d_frame},
            {"gte_verts", d.gte_verts},
            {"last_world3d_frame", d.last_world3d_frame},
            {"ovh_prims", d.ovh_prims},
            {"last_ovh_frame", d.last_ovh_frame},
            {"auto_ui",
             {{"configured", ui.squash},
              {"in_place", ui.in_place},
              {"dense", ui.dense},
              {"ot_rank", d.ot_rank},
              {"candidates", ui.candidates},
              {"transforms", ui.transforms}}},
            {"aspect_cone",
             {{"calls", d.cone[0]},
              {"identity_43", d.cone[1]},
              {"vanilla_keep", d.cone[2]},
              {"visible_keep", d.cone[3]},
              {"guard_keep", d.cone[4]},
              {"hysteresis_keep", d.cone[5]},
              {"outside_reject", d.cone[6]},
              {"queue_reject", d.cone[7]},
              {"queue_highwater", {d.cone_highwater[0], d.cone_highwater[1], d.cone_highwater[2]}}}},
            {"terrain_angle",
             {{"calls", d.angle_calls},
              {"identity_43", d.angle_identity_43},
              {"max_vanilla", d.angle_max_vanilla},
              {"max_widened", d.angle_max_widened}}},
            {"backdrop",
             {{"veto", b.veto},
              {"eval_frame", b.eval_frame},
              {"rects", b.rects},
              {"full", b.full},
              {"short", b.short_},
              {"x", {b.x[0], b.x[1]}},
              {"reveal", b.reveal},
              {"canon_pct", b.canon_pct},
              {"left_pct", b.left_pct},
              {"right_pct", b.right_pct},
              {"last_short", b.last_short},
              {"evaluations", b.evaluations},
              {"short_frames", b.short_frames}}}};
}

// Rows pair the name a client sends with its handler, and the null row ends the table, so
// additions go above it. The order of the rows does not follow that of the functions.
const Command kWidescreenCommands[] = {
    {"display_aspect", cmd_display_aspect},
    {"ws_aspect", cmd_ws_aspect},
    {"ws_margin", cmd_ws_margin},
    {"ws_aspect_cone_site", cmd_ws_aspect_cone_site},
    {"ws_nw", cmd_ws_nw},
    {"ws_dome", cmd_ws_dome},
    {"ws_dome_probe", cmd_ws_dome_probe},
    {"ws_far_threshold", cmd_ws_far_threshold},
    {"ws_census", cmd_ws_census},
    {"ws_backdrop_margin", cmd_ws_backdrop_margin},
    {"ws_backdrop_stretch", cmd_ws_backdrop_stretch},
    {"ws_backdrop_ring", cmd_ws_backdrop_ring},
    {"ws_ui_groups", cmd_ws_ui_groups},
    {"zavra6_freshfix", cmd_zavra6_freshfix},
    {nullptr, nullptr},
};

}  // namespace debug_server_detail

// Fills the table that display_aspect and ws_nw call through; until this has succeeded, both
// refuse. It is defined at global scope, so it names the namespace to reach s_aspect, which is
// visible nowhere but in this source file.
bool debug_server_attach_display_aspect(const DebugDisplayAspectOps* ops) {
    return psx_ops_attach(debug_server_detail::s_aspect, ops, "debug server: display aspect");
}
