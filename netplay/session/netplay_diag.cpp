// A match's opt-in instruments (psx_netplay_diag.h): the status file, pad
// edge logs with their Start verdicts, and present timing. Each switch is
// read once a process; everything but the file goes to standard error.
#include "psx_netplay_diag.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "psx_host_options.h"
#include "psx_host_time.h"
#include "psx_mnet.h"
#include "psx_start_bisect.h"

namespace {

constexpr const char* kDiagPath = "saves/netplay/net_diag.jsonl";
constexpr uint16_t kStartBit = 0x0008;  // active low

bool switch_on(const char* name) {
    const char* v = psx_host_option(name);
    return v && *v && *v != '0';
}

bool exactly_one(const char* name) {
    const char* v = psx_host_option(name);
    return v && std::strcmp(v, "1") == 0;
}

uint64_t now_ms() {
    const uint64_t t = psx_host_mono_ms();
    return t ? t : 1;
}

// ---- the status file ----

struct DiagFile {
    int enabled = -1;  // -1 until read
    uint32_t interval_ms = 500;
    FILE* file = nullptr;
    bool summary_due = false;
    uint64_t last_ms = 0;
    bool have_start = false;
    char match[16] = "";
    char lobby_server[280] = "", lobby_id[80] = "", bind[80] = "", peer[80] = "";
    int is_host = 0, slot = 0, input_delay = 0, force_input_relay = 0, ice = 0;
    uint32_t session_id = 0;
} s_file;

void copy_escaped(char* dst, size_t cap, const char* src, size_t max_out) {
    netplay_diag_escape(src, max_out, dst, cap);
}

const char* ice_path_name(const MNetSessionStats& st, int ice) {
    if (!ice) return "lan";
    if (st.ice_state == 5) return "failed";
    if (st.path_kind[0]) return st.path_kind;
    return st.ice_state == 3 || st.ice_state == 4 ? "unknown" : "pending";
}

bool open_file() {
    if (s_file.file) return true;
    std::error_code ec;
    std::filesystem::create_directories("saves/netplay", ec);
    s_file.file = std::fopen(kDiagPath, "w");
    if (!s_file.file) return false;  // tried again at the next line
    std::setvbuf(s_file.file, nullptr, _IOLBF, 4096);
    std::fprintf(stderr, "psx_netplay: diag writing %s (PSX_NET_DIAG_HZ interval %ums)\n", kDiagPath,
                 s_file.interval_ms);
    std::fflush(stderr);
    s_file.summary_due = true;
    return true;
}

void write_summary(const MNetSessionStats& st, uint64_t t) {
    char state[16], path[24], local[120], remote[120];
    copy_escaped(state, sizeof state, s_file.ice ? np_diag_ice_state_name(st.ice_state) : "idle", 15);
    copy_escaped(path, sizeof path, ice_path_name(st, s_file.ice), 23);
    copy_escaped(local, sizeof local, s_file.ice ? st.local_addr : "", 118);
    copy_escaped(remote, sizeof remote, s_file.ice ? st.remote_addr : "", 118);
    std::fprintf(s_file.file,
                 "{\"type\":\"summary\",\"t_ms\":%u,\"match\":\"%s\",\"lobby_server\":\"%s\",\"lobby_id\":\"%s\","
                 "\"is_host\":%d,\"slot\":%d,\"session_id\":%u,\"input_delay\":%d,\"force_input_relay\":%d,"
                 "\"transport\":\"%s\",\"bind\":\"%s\",\"peer\":\"%s\",\"turn_configured\":%d,\"stun_host\":\"%s\","
                 "\"stun_port\":%u,\"turn_host\":\"%s\",\"turn_port\":%u,\"ice_state\":\"%s\",\"ice_path\":\"%s\","
                 "\"ice_nat\":\"%s\",\"ice_local\":\"%s\",\"ice_remote\":\"%s\"}\n",
                 unsigned(t), s_file.match[0] ? s_file.match : "unknown", s_file.lobby_server, s_file.lobby_id,
                 s_file.is_host, s_file.slot, s_file.session_id, s_file.input_delay, s_file.force_input_relay,
                 s_file.ice ? "ice" : "lan", s_file.bind, s_file.peer, 0, "", 0u, "", 0u, state, path,
                 np_diag_ice_nat(s_file.ice, path), local, remote);
    s_file.summary_due = false;
}

// ---- pad traces ----

struct PadTrace {
    int log = -1, trace = -1;  // -1 until read
    uint16_t stage = 0xFFFF;
    bool have_stage = false;
    uint32_t stage_tick = 0;
    bool stage_latched = false;
    uint16_t live = 0xFFFF;
    uint16_t dev = 0xFFFF;
    bool have_dev = false;
    int dev_start = -1;
    uint16_t sio[2] = {0xFFFF, 0xFFFF};
    bool have_sio[2] = {false, false};
    uint32_t sio_tick[2] = {0, 0};
    uint32_t apply_n[2] = {0, 0};
    uint32_t after_up = 0;
    bool after_up_valid = false;
    int64_t staged_start = -1;  // the tick of the last staged Start press
    int delay = 0;
    char context[96] = "tip_hold=0 resim=0 episode=0 D=0";
} s_pad;

void read_pad_switches() {
    if (s_pad.log >= 0) return;
    s_pad.log = exactly_one("PSX_RB_PAD_LOG") ? 1 : 0;
    s_pad.trace = exactly_one("PSX_RB_PAD_TRACE") ? 1 : 0;
    if (s_pad.log)
        std::fprintf(stderr,
                     "psxmorvek: rb pad-log ON (PSX_RB_PAD_LOG=1 \u2014 local edges + SIO apply; Start = bit3 \u2192 "
                     "buttons=fff7)\n");
    if (s_pad.trace)
        std::fprintf(stderr,
                     "psxmorvek: rb pad-trace ON (PSX_RB_PAD_TRACE=1 \u2014 dev/stage/tip/sio + VERDICT tags for "
                     "Start doubles)\n");
    std::fflush(stderr);
}

bool start_down(uint16_t old_b, uint16_t new_b) { return (old_b & kStartBit) && !(new_b & kStartBit); }
bool start_up(uint16_t old_b, uint16_t new_b) { return !(old_b & kStartBit) && (new_b & kStartBit); }

const char* start_suffix(uint16_t old_b, uint16_t new_b) {
    return start_down(old_b, new_b) ? " START\u2193" : start_up(old_b, new_b) ? " START\u2191" : "";
}

// ---- present timing ----

struct Timing {
    int enabled = -1;
    uint64_t frames = 0, guest_us = 0, admit_us = 0;
    uint32_t gaps[128];
    size_t gaps_n = 0;
    uint64_t last_present_ms = 0;
} s_timing;

}  // namespace

// ---- the status file ------------------------------------------------------

uint32_t netplay_diag_interval_ms(const char* hz) {
    if (!hz || !*hz) return 500;
    char* end = nullptr;
    const unsigned long n = std::strtoul(hz, &end, 10);
    if (*end || hz[0] == '-' || hz[0] == '+') return 500;
    if (n == 0) return 1000;
    return uint32_t(1000 / std::min<unsigned long>(n, 30));
}

size_t netplay_diag_escape(const char* in, size_t max_out, char* out, size_t cap) {
    if (!out || cap == 0) return 0;
    const size_t limit = std::min(max_out, cap - 1);
    size_t n = 0;
    for (const char* p = in ? in : ""; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) continue;
        const bool quoted = c == '"' || c == '\\';
        if (n + (quoted ? 2 : 1) > limit) break;
        if (quoted) out[n++] = '\\';
        out[n++] = char(c);
    }
    out[n] = 0;
    return n;
}

const char* np_diag_ice_nat(int ice, const char* path) {
    if (!ice) return "lan";
    if (!path || !*path || std::strcmp(path, "pending") == 0) return "pending";
    if (std::strcmp(path, "failed") == 0) return "failed";
    if (std::strcmp(path, "relay") == 0) return "turn";
    if (std::strcmp(path, "srflx") == 0 || std::strcmp(path, "prflx") == 0) return "stun";
    if (std::strcmp(path, "host") == 0) return "host";
    return "unknown";
}

const char* np_diag_ice_state_name(int state) {
    static const char* const kNames[] = {"idle", "gathering", "connecting", "connected", "completed", "failed"};
    return state >= 0 && state < 6 ? kNames[state] : "?";
}

void netplay_diag_begin(const NetplayDiagStart* start) {
    if (s_file.enabled < 0) {
        s_file.enabled = switch_on("PSX_NET_DIAG") ? 1 : 0;
        s_file.interval_ms = netplay_diag_interval_ms(psx_host_option("PSX_NET_DIAG_HZ"));
    }
    // A new match is a new file.
    if (s_file.file) {
        std::fclose(s_file.file);
        s_file.file = nullptr;
    }
    s_file.last_ms = 0;
    s_file.have_start = s_file.enabled && start;
    if (!s_file.have_start) return;
    copy_escaped(s_file.match, sizeof s_file.match, start->match, 15);
    copy_escaped(s_file.lobby_server, sizeof s_file.lobby_server, start->lobby_server, 278);
    copy_escaped(s_file.lobby_id, sizeof s_file.lobby_id, start->lobby_id, 78);
    copy_escaped(s_file.bind, sizeof s_file.bind, start->bind, 78);
    copy_escaped(s_file.peer, sizeof s_file.peer, start->peer, 78);
    s_file.is_host = start->is_host;
    s_file.slot = start->slot;
    s_file.session_id = start->session_id;
    s_file.input_delay = start->input_delay;
    s_file.force_input_relay = start->force_input_relay;
    s_file.ice = start->ice;
}

void netplay_diag_status(const MNetSessionStats& st, uint32_t frames_finished, const char* stall, uint64_t pumps,
                         const char* end, bool last) {
    if (!s_file.have_start) return;
    // An ICE match says nothing until its path is known or has failed.
    if (!s_file.file && s_file.ice && !last && st.ice_state < 3 && !st.path_kind[0]) return;
    const uint64_t t = now_ms();
    if (!last && !s_file.summary_due && s_file.file && t - s_file.last_ms < s_file.interval_ms) return;
    if (!open_file()) return;
    s_file.last_ms = t;
    if (s_file.summary_due) write_summary(st, t);
    const char* path = ice_path_name(st, s_file.ice);
    char stall_text[40], local[120], remote[120], end_text[40];
    copy_escaped(stall_text, sizeof stall_text, stall ? stall : "", 38);
    copy_escaped(local, sizeof local, s_file.ice ? st.local_addr : "", 118);
    copy_escaped(remote, sizeof remote, s_file.ice ? st.remote_addr : "", 118);
    copy_escaped(end_text, sizeof end_text, end ? end : "", 38);
    const char* transport = !st.running ? "none" : s_file.ice ? "ice_hub" : "lan";
    std::fprintf(s_file.file,
                 "{\"t_ms\":%u,\"slot\":%d,\"transport\":\"%s\",\"ice_state\":\"%s\",\"ice_path\":\"%s\","
                 "\"ice_nat\":\"%s\",\"turn\":%d,\"ice_local\":\"%s\",\"ice_remote\":\"%s\",\"running\":%d,"
                 "\"sim_tick\":%u,\"frames_finished\":%u,\"delay\":%u,\"stall\":\"%s\",\"stall_ms\":%u,"
                 "\"stall_max_ms\":%u,\"stall_streaks\":%u,\"consec_stalls\":%u,\"admit_ok\":%u,\"remote_lead\":%d,"
                 "\"remote_wire\":%u,\"peer_rx_age_ms\":%llu,\"peer_gone\":%d,\"desync\":%d,\"desync_tick\":%u,"
                 "\"state_busy\":%d,\"state_op\":%u,\"pkts_rx\":%u,\"input_sends\":%u,\"pkts_tx\":%u,\"input_tail\":%d,"
                 "\"tails_tx\":%u,\"tails_rx\":%u,\"pumps\":%llu,\"end\":\"%s\"}\n",
                 unsigned(t), s_file.slot, transport, s_file.ice ? np_diag_ice_state_name(st.ice_state) : "idle", path,
                 np_diag_ice_nat(s_file.ice, path), std::strcmp(path, "relay") == 0 ? 1 : 0, local, remote,
                 st.running ? 1 : 0, st.sim_tick, frames_finished, unsigned(st.committed_delay), stall_text,
                 st.current_stall_ms, st.longest_stall_ms, st.stall_episodes, st.consecutive_stalls, st.admitted_ticks,
                 st.remote_lead, st.remote_tip, static_cast<unsigned long long>(st.ms_since_last_datagram),
                 st.bye_received || st.gone_mask ? 1 : 0, st.desync ? 1 : 0, st.desync_tick, st.transfer_busy ? 1 : 0,
                 unsigned(st.transfer_kind), st.datagrams_received, st.bundles_sent, st.datagrams_sent,
                 st.input_tail ? 1 : 0, st.tails_sent, st.tails_received, static_cast<unsigned long long>(pumps),
                 end_text);
    if (last) {
        std::fclose(s_file.file);
        s_file.file = nullptr;
        s_file.have_start = false;
    }
}

// ---- pad logs and traces --------------------------------------------------

bool np_pad_diag_enabled() {
    read_pad_switches();
    return s_pad.log || s_pad.trace;
}

bool np_pad_trace_enabled() {
    read_pad_switches();
    return s_pad.trace != 0;
}

void np_pad_diag_set_context(int tip_hold, int resim, int episode, int delay) {
    s_pad.delay = delay;
    std::snprintf(s_pad.context, sizeof s_pad.context, "tip_hold=%d resim=%d episode=%d D=%d", tip_hold, resim, episode,
                  delay);
}

int np_pad_start_verdict(uint32_t gap) { return gap < 3 ? 1 : gap <= 60 ? 2 : 0; }

void np_pad_trace_start_down(const char* source, uint32_t sim) {
    if (s_pad.after_up_valid) {
        const uint32_t gap = sim - s_pad.after_up;
        const int v = np_pad_start_verdict(gap);
        if (v == 1)
            std::fprintf(stderr,
                         "psxmorvek: rb pad-trace VERDICT pulse src=%s sim=%u gap_after_up=%u (bounce/debounce hole "
                         "\u22642) %s\n",
                         source, sim, gap, s_pad.context);
        else if (v == 2)
            std::fprintf(stderr,
                         "psxmorvek: rb pad-trace VERDICT multipress src=%s sim=%u gap_after_up=%u (capture saw "
                         "multiple Start periods) %s\n",
                         source, sim, gap, s_pad.context);
        s_pad.after_up_valid = false;
    }
    if (std::strcmp(source, "stage") == 0) s_pad.staged_start = sim;
}

void np_pad_log_edge(const char* source, int slot, uint32_t sim, uint16_t old_b, uint16_t new_b) {
    if (!np_pad_diag_enabled() || old_b == new_b) return;
    std::fprintf(stderr, "psxmorvek: rb pad-edge %s slot=%d sim=%u buttons=%04x\u2192%04x press=%04x release=%04x%s\n",
                 source, slot, sim, old_b, new_b, uint16_t(old_b & ~new_b), uint16_t(new_b & ~old_b),
                 start_suffix(old_b, new_b));
    std::fflush(stderr);
    if (!s_pad.trace) return;
    const bool local_source =
        std::strcmp(source, "local") == 0 || std::strcmp(source, "stage") == 0 || std::strcmp(source, "dev") == 0;
    if (!local_source) return;
    if (start_down(old_b, new_b)) np_pad_trace_start_down(source, sim);
    else if (start_up(old_b, new_b)) {
        s_pad.after_up = sim;
        s_pad.after_up_valid = true;
    }
}

void np_pad_diag_stage(int local_slot, uint32_t sim, uint16_t buttons) {
    if (psx_start_bisect_enabled()) {
        const int start = (buttons & kStartBit) == 0;
        psx_start_bisect_log("stage", sim, -1, start, start, -1, 1, 0, 0);
    }
    if (!np_pad_diag_enabled()) return;
    if (s_pad.stage_latched && s_pad.stage_tick == sim) {
        // A later sample of a tick already staged: the staged pad stays.
        if (s_pad.trace && buttons != s_pad.live) {
            std::fprintf(stderr, "psxmorvek: rb pad-trace live-only sim=%u (latched) buttons=%04x\u2192%04x%s %s\n",
                         sim, s_pad.live, buttons, start_suffix(s_pad.live, buttons), s_pad.context);
            if (start_down(s_pad.live, buttons)) np_pad_trace_start_down("live", sim);
            else if (start_up(s_pad.live, buttons)) {
                s_pad.after_up = sim;
                s_pad.after_up_valid = true;
            }
        }
        s_pad.live = buttons;
        return;
    }
    const uint16_t old_b = s_pad.have_stage ? s_pad.stage : 0xFFFF;
    s_pad.stage_latched = true;
    s_pad.stage_tick = sim;
    s_pad.have_stage = true;
    s_pad.stage = s_pad.live = buttons;
    if (old_b == buttons) return;
    if (s_pad.trace)
        std::fprintf(stderr, "psxmorvek: rb pad-trace stage sim=%u buttons=%04x\u2192%04x latch=new%s %s\n", sim, old_b,
                     buttons, start_suffix(old_b, buttons), s_pad.context);
    np_pad_log_edge("stage", local_slot, sim, old_b, buttons);
}

void np_pad_diag_sio(int slot, uint32_t sim, uint16_t buttons) {
    if (slot < 0 || slot > 1) return;
    if (psx_start_bisect_enabled() && slot == 0)
        psx_start_bisect_log("sio", sim, -1, -1, -1, (buttons & kStartBit) == 0, 1, 0, 0);
    if (!np_pad_diag_enabled()) return;
    const bool again = s_pad.have_sio[slot] && s_pad.sio_tick[slot] == sim;
    s_pad.apply_n[slot] = again ? s_pad.apply_n[slot] + 1 : 1;
    const uint16_t old_b = s_pad.have_sio[slot] ? s_pad.sio[slot] : 0xFFFF;
    s_pad.have_sio[slot] = true;
    s_pad.sio_tick[slot] = sim;
    s_pad.sio[slot] = buttons;
    if (old_b == buttons && !again) return;
    if (s_pad.trace) {
        std::fprintf(stderr, "psxmorvek: rb pad-trace sio sim=%u slot=%d buttons=%04x\u2192%04x apply_n=%u%s %s\n", sim,
                     slot, old_b, buttons, s_pad.apply_n[slot], start_suffix(old_b, buttons), s_pad.context);
        if (again && !(buttons & kStartBit))
            std::fprintf(stderr,
                         "psxmorvek: rb pad-trace VERDICT dup_sio slot=%d sim=%u apply_n=%u (same sim Start\u2193 "
                         "re-applied \u2014 \u00a763 class) %s\n",
                         slot, sim, s_pad.apply_n[slot], s_pad.context);
        if (start_down(old_b, buttons) && s_pad.staged_start >= 0) {
            const int64_t delta = int64_t(sim) - s_pad.staged_start;
            if (delta == 0 || delta == s_pad.delay)
                std::fprintf(stderr,
                             "psxmorvek: rb pad-trace VERDICT sample_vs_apply stage_sim=%u sio_sim=%u delta=%u D=%d "
                             "(real-delay pair \u2014 not a double press) %s\n",
                             uint32_t(s_pad.staged_start), sim, uint32_t(delta), s_pad.delay, s_pad.context);
        }
    }
    np_pad_log_edge("sio", slot, sim, old_b, buttons);
}

void psx_netplay_pad_trace_dev(int card, int fallback, int sdl_start, uint16_t buttons) {
    if (!np_pad_trace_enabled()) return;
    const int start_bit = (buttons & kStartBit) ? 1 : 0;
    const uint16_t old_b = s_pad.have_dev ? s_pad.dev : 0xFFFF;
    if (s_pad.have_dev && old_b == buttons && s_pad.dev_start == sdl_start) return;
    std::fprintf(stderr,
                 "psxmorvek: rb pad-trace dev sim=%u ms=%u card=%d fallback=%d sdl_start=%d start_bit=%d "
                 "buttons=%04x\u2192%04x%s %s\n",
                 s_pad.stage_tick, unsigned(psx_host_mono_ms()), card, fallback, sdl_start, start_bit, old_b, buttons,
                 start_suffix(old_b, buttons), s_pad.context);
    s_pad.have_dev = true;
    s_pad.dev = buttons;
    s_pad.dev_start = sdl_start;
}

void np_pad_diag_reset() {
    const int log = s_pad.log, trace = s_pad.trace;
    s_pad = PadTrace{};
    s_pad.log = log;
    s_pad.trace = trace;
}

// ---- present timing -------------------------------------------------------

bool psx_netplay_timing_enabled() {
    if (s_timing.enabled < 0) s_timing.enabled = switch_on("PSX_NETPLAY_TIMING") ? 1 : 0;
    return s_timing.enabled != 0;
}

void netplay_note_present() {
    if (!psx_netplay_timing_enabled()) return;
    const uint64_t t = now_ms();
    if (s_timing.last_present_ms && s_timing.gaps_n < 128)
        s_timing.gaps[s_timing.gaps_n++] = uint32_t(std::min<uint64_t>(t - s_timing.last_present_ms, 0xFFFFFFFFu));
    s_timing.last_present_ms = t;
}

void netplay_timing_note(uint64_t guest_us, uint64_t admit_us) {
    if (!psx_netplay_timing_enabled()) return;
    ++s_timing.frames;
    s_timing.guest_us += guest_us;
    s_timing.admit_us += admit_us;
}

void netplay_timing_gap_stats(uint32_t* gaps, size_t n, uint32_t* p95, uint32_t* max) {
    *p95 = *max = 0;
    if (!gaps || n == 0) return;
    std::sort(gaps, gaps + n);
    *p95 = gaps[(n - 1) * 95 / 100];
    *max = gaps[n - 1];
}

bool netplay_timing_take(NetplayTimingReport* out) {
    if (!psx_netplay_timing_enabled() || s_timing.frames == 0 || !out) return false;
    out->frames = s_timing.frames;
    out->guest_ms_per_frame = double(s_timing.guest_us) / 1000.0 / double(s_timing.frames);
    out->admit_ms_per_frame = double(s_timing.admit_us) / 1000.0 / double(s_timing.frames);
    out->gaps = s_timing.gaps_n;
    netplay_timing_gap_stats(s_timing.gaps, s_timing.gaps_n, &out->gap_p95_ms, &out->gap_max_ms);
    s_timing.frames = s_timing.guest_us = s_timing.admit_us = 0;
    s_timing.gaps_n = 0;
    return true;
}
