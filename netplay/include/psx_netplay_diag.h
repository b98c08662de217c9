// A match's opt-in instruments, each off unless its variable turns it on
// and each announced on its first use: the status file
// (saves/netplay/net_diag.jsonl, PSX_NET_DIAG), pad edge logs and Start
// traces with their verdicts (PSX_RB_PAD_LOG, PSX_RB_PAD_TRACE), present
// timing (PSX_NETPLAY_TIMING) and the CD bisect window (PSX_RB_CD_BISECT).
// Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct MNetSessionStats;

// ---- the status file ------------------------------------------------------

// What the summary line says of the match, taken at its start.
struct NetplayDiagStart {
    const char* match;  // "hosted_lobby" or "direct_ip"
    const char* lobby_server;
    const char* lobby_id;
    int is_host, slot;
    uint32_t session_id;
    int input_delay, force_input_relay;
    int ice;  // the match runs over ICE agents
    const char* bind;
    const char* peer;
};

// PSX_NET_DIAG_HZ as the milliseconds between lines: unset or empty 500;
// "0" one a second; N lines a second, at most 30; anything else 500.
uint32_t netplay_diag_interval_ms(const char* hz);
// `in` escaped for a JSON string (a backslash before a quote or backslash,
// control characters dropped), cut to at most `max_out` characters of
// output and to `cap` - 1; the length written.
size_t netplay_diag_escape(const char* in, size_t max_out, char* out, size_t cap);
// The NAT class a selected ICE path shows: "lan" without ICE, then
// "pending", "failed", "turn", "stun", "host" or "unknown".
const char* np_diag_ice_nat(int ice, const char* path);
// The ICE state's name ("idle" ... "failed", "?" for others).
const char* np_diag_ice_state_name(int state);

// A match started: the switch is read (once a process), the file opens at
// the first line. A null record turns the file off.
void netplay_diag_begin(const NetplayDiagStart* start);
// One status line when due; `last` writes the line at the end of the match
// and closes the file. The counters are the session driver's own.
void netplay_diag_status(const MNetSessionStats& st, uint32_t frames_finished, const char* stall, uint64_t pumps,
                         const char* end, bool last);

// ---- pad logs and traces --------------------------------------------------

// PSX_RB_PAD_LOG or PSX_RB_PAD_TRACE is exactly "1" (read once, each
// announced once).
bool np_pad_diag_enabled();
bool np_pad_trace_enabled();
// The state the trace lines end with.
void np_pad_diag_set_context(int tip_hold, int resim, int episode, int delay);
// Start pressed again `gap` ticks after its release: 1 a bounce (below 3),
// 2 several presses the capture saw (3..60), 0 none.
int np_pad_start_verdict(uint32_t gap);
// A button word changed at `source` ("local", "stage", "dev", "sio", ...).
void np_pad_log_edge(const char* source, int slot, uint32_t sim, uint16_t old_buttons, uint16_t new_buttons);
void np_pad_trace_start_down(const char* source, uint32_t sim);
// The local pad the match samples for tick `sim` (the first sample of a
// tick stages it, later ones are live only).
void np_pad_diag_stage(int local_slot, uint32_t sim, uint16_t buttons);
// A tick's pad put on a console port.
void np_pad_diag_sio(int slot, uint32_t sim, uint16_t buttons);
// A host device's sample while a match runs.
void psx_netplay_pad_trace_dev(int card, int fallback, int sdl_start, uint16_t buttons);
// A new match forgets the last one's trace state.
void np_pad_diag_reset();

// ---- the CD bisect window ------------------------------------------------

// Which ticks carry the CD bisect lines (per-tick crumbs, the drive's
// cd-cmd lines): a tick range, and a window armed after a media resume.
struct NpCdBisectWindow {
    bool on = false;
    bool range_given = false;  // the switch named its own range
    uint32_t lo = 150, hi = 250;
    uint32_t arm_span = 48;
    uint32_t arm_end = 0;  // ticks below it are armed; 0 none
};
// The switches' values: PSX_RB_CD_BISECT (on when not empty and not
// '0'-led; a "lo-hi" range in it when hi >= lo) and PSX_RB_CD_BISECT_ARM
// (1..4095, else 48).
NpCdBisectWindow np_cd_bisect_parse(const char* bisect, const char* arm_span);
// Arms the window at `tick` for `span` ticks (0: the configured span); the
// end saturates at 0xFFFFFFFF. False (and nothing armed) when off.
bool np_cd_bisect_window_arm(NpCdBisectWindow* w, uint32_t tick, uint32_t span);
// The window covers `sim` in a match; outside one, it covers everything
// when no range was named or an arm is pending.
bool np_cd_bisect_window_covers(const NpCdBisectWindow& w, bool in_match, uint32_t sim);
// Reads the switches once and announces them.
void np_cd_bisect_init();
// The process's window (the switches read first).
const NpCdBisectWindow& np_cd_bisect_window();
// The tick's crumb line: the drive, the MDEC and the core as they stand.
void np_cd_bisect_tick(uint32_t sim);
// The arming is forgotten (a cold reset).
void np_cd_bisect_cold_reset();
// On and covering the match's current tick (or, outside a match, as above).
int psx_netplay_cd_bisect_active();
// Arms for tick..tick + span - 1 and says so; 0 when the switch is off.
int psx_netplay_cd_bisect_arm(uint32_t tick, uint32_t span);
// The drive's probe (cdrom_attach_bisect_probe): active, with the tick and
// whether the match runs ticks again.
int psx_netplay_cd_bisect_probe(uint32_t* sim, int* resimulating);

// ---- present timing -------------------------------------------------------

// PSX_NETPLAY_TIMING is set, not empty and does not start with '0' (read once).
bool psx_netplay_timing_enabled();
// The presenter, once a present, while a match runs.
void netplay_note_present();
// The session driver's time in admission and in the guest frame.
void netplay_timing_note(uint64_t guest_us, uint64_t admit_us);
struct NetplayTimingReport {
    uint64_t frames;
    double guest_ms_per_frame, admit_ms_per_frame;
    uint32_t gap_p95_ms, gap_max_ms;
    uint64_t gaps;
};
// The totals since the last take, then cleared; false when no frame was
// timed (or timing is off).
bool netplay_timing_take(NetplayTimingReport* out);
// The p95 (the sorted sample at (n - 1) * 95 / 100) and the maximum of `n`
// gaps; the array is sorted in place.
void netplay_timing_gap_stats(uint32_t* gaps, size_t n, uint32_t* p95, uint32_t* max);
