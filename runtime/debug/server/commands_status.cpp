// Status of the services around the console: rewind, netplay and the mod
// runtime. Each reports what its module holds now; a module this build does
// not run reports itself off.
#include <algorithm>
#include <cstring>
#include <string>

#include "debug_server_internal.h"
#include "psx_rewind.h"
#include "psx_mod_hooks.h"
#include "psx_savestate.h"
#include "psx_attach.h"
#include "psx_debug.h"
#include "psx_irq_delivery.h"
#include "psx_netplay_state.h"

namespace debug_server_detail {

namespace {

DebugModOps s_mods = {};  // the mod runtime attaches it at its start
DebugXlateOps s_xlate = {};  // text translation attaches it at its start
DebugGameOptionsOps s_game_options = {};  // start-up attaches it when the title declares options
DebugResidentOps s_resident = {};  // the mod runtime attaches it at its start
DebugNetplayOps s_netplay = {};  // the netplay session attaches it at start-up

// Runs a report into a buffer that grows four times on each refusal, at most
// `tries` times from `first` bytes; the report, or empty with *fits false.
template <class Report>
std::string grown_report(uint32_t first, int tries, bool* fits, Report&& report) {
    std::string buf;
    uint32_t size = first;
    for (int i = 0; i < tries; ++i, size *= 4) {
        buf.assign(size, '\0');
        if (report(buf.data(), size)) {
            buf.resize(std::strlen(buf.c_str()));
            *fits = true;
            return buf;
        }
    }
    *fits = false;
    return {};
}

void cmd_resident_status(const Request& r) {
    if (!s_resident.status_json) return reply_error(r.id, "no resident packs");
    bool fits = false;
    const std::string packs =
        grown_report(4096, 6, &fits, [](char* b, uint32_t n) { return s_resident.status_json(b, n); });
    if (!fits) return reply_error(r.id, "resident status too large");
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"packs\":", r.id);
    debug_server_send_line(out + packs + "}");
}

void cmd_resident_events(const Request& r) {
    const int lo = std::max(0, req_int(r.body, "frame_lo", 0));
    const int hi = req_int(r.body, "frame_hi", -1);
    const int count = req_int(r.body, "count", 4096);
    if (count <= 0) return reply_error(r.id, "count must be positive");
    if (!s_resident.events_json) return reply_error(r.id, "no resident packs");
    const uint64_t hi64 = hi < 0 ? UINT64_MAX : uint64_t(hi);
    bool fits = false;
    const std::string events = grown_report(65536, 5, &fits, [&](char* b, uint32_t n) {
        return s_resident.events_json(b, n, uint64_t(lo), hi64, uint32_t(count));
    });
    if (!fits) return reply_error(r.id, "resident events too large");
    if (events.empty() || events[0] != '{') return reply_error(r.id, "resident events unreadable");
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,", r.id);
    debug_server_send_line(out + events.substr(1));
}

// The title options' state as the options module words it.
void cmd_game_options(const Request& r) {
    if (!s_game_options.json) return reply_error(r.id, "no title options");
    char buf[3072];
    if (s_game_options.json(buf, sizeof buf) <= 0) return reply_error(r.id, "no title options");
    std::string out;
    append_fmt(out, "{\"id\":%d,\"ok\":true,\"go\":%s}", r.id, buf);
    debug_server_send_line(out);
}

// The rewind history and view as they stand; the selection's index and tick,
// the settings in force and how often a capture grew a ring buffer (0 once
// warm) follow the fixed fields.
void cmd_rewind_status(const Request& r) {
    uint32_t sel = 0, tick = 0;
    const bool any = psx_rewind_selection(&sel, &tick);
    reply_ok(r.id, {{"enabled", psx_rewind_enabled() != 0},
                    {"open", psx_rewind_is_open()},
                    {"title_blocked", psx_rewind_title_blocked()},
                    {"snaps", psx_rewind_snap_count()},
                    {"hd_residency_bytes", uint32_t(psx_rewind_hd_residency_bytes())},
                    {"selected", any ? int64_t(sel) : int64_t(-1)},
                    {"selected_tick", any ? int64_t(tick) : int64_t(-1)},
                    {"nav_polls", psx_rewind_nav_polls()},
                    {"slid_in", psx_rewind_slide() >= 1.0},
                    {"interval", psx_rewind_interval()},
                    {"fmv_interval", psx_rewind_fmv_interval()},
                    {"depth", psx_rewind_depth()},
                    {"ring_grows", psx_rewind_ring_grows()}});
}

// The netplay session's figures; without a session every field reads as
// its "none".
void cmd_netplay_status(const Request& r) {
    DebugNetplayStatus st{};
    st.architecture = "off";
    st.stall = "";
    if (s_netplay.status) s_netplay.status(&st);
    st.active = st.active || psx_netplay_match_running();
    reply_ok(r.id, {{"active", st.active},
                    {"host", st.host},
                    {"rollback", st.rollback},
                    {"architecture", st.architecture ? st.architecture : "off"},
                    {"max_players", st.max_players},
                    {"players", st.players},
                    {"tick", st.tick},
                    {"resolved_through", st.resolved_through},
                    {"stall", st.stall ? st.stall : ""},
                    {"remote_lead", st.remote_lead},
                    {"desync", st.desync},
                    {"desync_tick", st.desync_tick},
                    {"local_hash", st.local_hash},
                    {"remote_hash", st.remote_hash},
                    {"own_view_shed", st.own_view_shed}});
}

// Keeps line feeds, drops other control characters; the JSON writer escapes
// the rest (quotes, backslashes, bad UTF-8).
std::string printable(const char* text, size_t max_len, bool keep_newline) {
    std::string out;
    for (const char* p = text; *p && out.size() < max_len; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x20 || (keep_newline && c == '\n')) out += char(c);
    }
    return out;
}

void cmd_mod_cmd(const Request& r) {
    const std::string name = req_str(r.body, "name", "", 63);
    if (name.empty()) return reply_error(r.id, "name required");
    const std::string args = req_str(r.body, "args", "", 1023);
    char out[1024] = {};
    const int result = s_mods.run_command ? s_mods.run_command(name.c_str(), args.c_str(), out, sizeof out) : -1;
    if (result == -1) return reply_error(r.id, "unknown mod command");
    out[sizeof out - 1] = 0;
    reply_ok(r.id, {{"result", result}, {"reply", printable(out, 1023, true)}});
}

// The reply is JSON made by the translation code; it is embedded whole, or
// refused when it was cut at the buffer's end.
void cmd_xlate(const Request& r) {
    if (!s_xlate.reply) return reply_error(r.id, "translation unavailable");
    const std::string sub = req_str(r.body, "sub", "stats", 63);
    constexpr uint64_t kSize = 1u << 20;
    std::string buf(kSize, '\0');
    const int n = s_xlate.reply(sub.c_str(), buf.data(), kSize);
    if (n <= 0 || uint64_t(n) >= kSize) return reply_error(r.id, "reply too long");
    buf.resize(size_t(n));
    Json body = Json::parse(buf, nullptr, false);
    if (body.is_discarded()) return reply_error(r.id, "malformed reply");
    reply_ok(r.id, {{"xlate", std::move(body)}});
}

void cmd_mod_counters(const Request& r) {
    constexpr int kMax = 128;
    const char* names[kMax] = {};
    uint64_t counts[kMax] = {}, last[kMax] = {}, overflow = 0;
    int n = s_mods.counters_snapshot ? s_mods.counters_snapshot(names, counts, last, kMax, &overflow) : 0;
    n = std::clamp(n, 0, kMax);
    Json list = Json::array();
    for (int i = 0; i < n; ++i) {
        std::string clean = printable(names[i] ? names[i] : "", 94, false);
        clean.erase(std::remove_if(clean.begin(), clean.end(), [](char c) { return c == '"' || c == '\\'; }),
                    clean.end());
        list.push_back({{"name", clean}, {"count", counts[i]}, {"last_frame", last[i]}});
    }
    reply_ok(r.id, {{"frame", s_frame_count}, {"counters", std::move(list)}, {"overflow", overflow}});
}

// Whether a save state could be taken here: the interrupt-resume snapshot's
// site and PC, and whether mod or host calls are in the way.
void cmd_snapshot_status(const Request& r) {
    reply_ok(r.id, {{"callback_active", psx_mod_function_entry_active() != 0},
                    {"content_scope", savestate_content_scope()},
                    {"host_call_depth", psx_snapshot_host_call_depth()},
                    {"site", int(psx_irq_resume_context_snapshot_site())},
                    {"pc", hex32(psx_irq_resume_context_snapshot_pc())},
                    {"safe", psx_irq_resume_context_snapshot_safe() != 0},
                    {"title_blocked", savestate_title_blocked() != 0}});
}

}  // namespace

const Command kStatusCommands[] = {
    {"snapshot_status", cmd_snapshot_status}, {"rewind_status", cmd_rewind_status},
    {"netplay_status", cmd_netplay_status},   {"mod_cmd", cmd_mod_cmd},
    {"mod_counters", cmd_mod_counters},       {"xlate", cmd_xlate},
    {"game_options", cmd_game_options},       {"resident_status", cmd_resident_status},
    {"resident_events", cmd_resident_events}, {nullptr, nullptr},
};

}  // namespace debug_server_detail

bool debug_server_attach_netplay(const DebugNetplayOps* ops) {
    return psx_ops_attach(debug_server_detail::s_netplay, ops, "debug server: netplay");
}

bool debug_server_attach_mods(const DebugModOps* ops) {
    return psx_ops_attach(debug_server_detail::s_mods, ops, "debug server: mod runtime");
}

bool debug_server_attach_xlate(const DebugXlateOps* ops) {
    return psx_ops_attach(debug_server_detail::s_xlate, ops, "debug server: text translation");
}

bool debug_server_attach_resident(const DebugResidentOps* ops) {
    return psx_ops_attach(debug_server_detail::s_resident, ops, "debug server: resident packs");
}

bool debug_server_attach_game_options(const DebugGameOptionsOps* ops) {
    return psx_ops_attach(debug_server_detail::s_game_options, ops, "debug server: title options");
}
