// Widescreen tagging commands: the tag statistics, the native-wide HUD
// rectangle switch, and the debug backdrop selection with the stretch it
// switches on.
#include <cstdint>
#include <cstdio>
#include <string>

#include "debug_server_internal.h"
#include "gl_renderer.h"
#include "psx_debug.h"
#include "psx_ws_engine.h"
#include "psx_ws_tags.h"

namespace debug_server_detail {

namespace {

// The debug backdrop selection: a packet range (29-bit addresses) and a
// CLUT, kept for the reply.
struct DbgBackdrop {
    int32_t mode = 0;
    uint32_t lo = 0, hi = 0, clut = 0;
};
DbgBackdrop s_dbg;

Json stats_json(const WsTagStats& s) {
    return {{"tag_calls", s.calls},
            {"tag_rejected", s.rejected},
            {"hit", s.hits},
            {"stale", s.stale},
            {"guard_mismatch", s.content_misses},
            {"last_tag_frame", s.last_tag_frame},
            {"last_hit_frame", s.last_hit_frame}};
}

std::string hex_w(uint32_t v, int digits) {
    char b[12];
    std::snprintf(b, sizeof b, "%0*x", digits, v);
    return b;
}

void cmd_ws_tag_stats(const Request& r) {
    WsTagStats hud, background, world_roles, hud_roles;
    gpu_ws_get_tag_stats(&hud, &background);
    gpu_ws_get_role_stats(&world_roles, &hud_roles);
    reply_ok(r.id, {{"frame", uint64_t(s_frame_count)},
                    {"hud", stats_json(hud)},
                    {"background", stats_json(background)},
                    {"hud_roles", stats_json(hud_roles)},
                    {"world_roles", stats_json(world_roles)}});
}

void cmd_ws_hud_mode(const Request& r) {
    const int on = req_int(r.body, "tag_rects", -1);
    if (on < 0) {
        reply_error(r.id, "missing tag_rects (0|1)");
        return;
    }
    reply_ok(r.id, {{"tag_rects", gpu_ws_set_nw_hud_tag_rects(on)}});
}

// A mode of 0 or more also switches the backdrop stretch on: the command
// stretch of full-screen quads and the wide surface's stretch by class.
// The pct is the command stretch's (the wide surface keeps its automatic
// factor). The matched counts are the last finished frame's backdrop classes.
void cmd_ws_dbg_stretch(const Request& r) {
    const int mode = req_int(r.body, "mode", -1), pct = req_int(r.body, "pct", -1);
    if (mode >= 0) {
        s_dbg.mode = mode;
        gpu_ws_set_nw_backdrop(1);
        g_ws_bd_stretch_on = g_ws_bd_phase_mode = 1;
    }
    if (pct >= 0) gpu_ws_set_nw_backdrop_pct(pct);
    uint32_t v = 0;
    if (req_addr(r.body, "lo", &v)) s_dbg.lo = v & 0x1FFFFFFFu;
    if (req_addr(r.body, "hi", &v)) s_dbg.hi = v & 0x1FFFFFFFu;
    if (req_addr(r.body, "clut", &v)) s_dbg.clut = v & 0xFFFFu;
    WsBackdropStretch b;
    gpu_ws_get_backdrop_stretch(&b);
    uint32_t matched = 0, tagged = 0;
    gpu_ws_dbg_gate_counts(&matched, &tagged);
    reply_ok(r.id, {{"mode", s_dbg.mode},
                    {"on", b.on},
                    {"pct", b.pct},
                    {"lo", hex_w(s_dbg.lo, 8)},
                    {"hi", hex_w(s_dbg.hi, 8)},
                    {"clut", hex_w(s_dbg.clut, 4)},
                    {"matched", matched},
                    {"matched_tagged", tagged},
                    {"applied", b.applied}});
}

}  // namespace

const Command kWsTagCommands[] = {
    {"ws_tag_stats", cmd_ws_tag_stats},
    {"ws_hud_mode", cmd_ws_hud_mode},
    {"ws_dbg_stretch", cmd_ws_dbg_stretch},
    {nullptr, nullptr},
};

}  // namespace debug_server_detail
