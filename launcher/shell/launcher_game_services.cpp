/*
 * Prints boot timing marks to stderr, keeps the latest player message, and decides whether a start
 * is interactive. Timing and message state each sit in one file-level object that lasts for the
 * whole process. A warning is recorded before the host is asked to show it, so readers that poll
 * the sequence number can pick up the same text.
 */
#include <cstdio>
#include <cstdlib>
#include <string>

#include "morvek_launcher_game.h"
#include "psx_host_dialogs.h"
#include "psx_host_options.h"
#include "psx_host_time.h"

namespace {

struct BootTiming {
    int mode = -1;  // -1 undecided, 0 off, 1 on
    uint64_t freq = 0, first = 0, prev = 0;
};
BootTiming s_boot_timing;

struct PlayerMessage {
    std::string title, text;
    uint32_t seq = 0;
};
PlayerMessage s_player_message;

// Looks at the first character only: "1" and "yes" turn timing on, while null, "" and "01" leave
// it off.
bool timing_value_on(const char* v) { return v && *v && *v != '0'; }

}  // namespace

void launcher_boot_timing_mark(const char* label) {
    BootTiming& t = s_boot_timing;
    if (t.mode < 0) {
        const char* v = psx_host_option("PSX_LAUNCHER_BOOT_TIMING");
        // The second option is read only when the first is null or empty, so a first value of "0"
        // settles it as off.
        if (!v || !*v) v = psx_host_option("LQV_BOOT_TIMING");
        t.mode = timing_value_on(v) ? 1 : 0;
        if (t.mode) {
            t.freq = psx_host_perf_frequency();
            if (t.freq == 0) t.mode = 0;
            // Both marks start at the same tick, so the first line printed shows times near zero.
            t.first = t.prev = psx_host_perf_counter();
        }
    }
    if (!t.mode) return;
    const uint64_t now = psx_host_perf_counter();
    // Ticks to milliseconds: 25000 ticks at 10000000 per second give 2.5 ms.
    const double since_prev = double(now - t.prev) * 1000.0 / double(t.freq);
    const double since_first = double(now - t.first) * 1000.0 / double(t.freq);
    t.prev = now;
    std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", since_prev, since_first,
                 label && *label ? label : "?");
    std::fflush(stderr);
}

void launcher_player_message_record(const char* title, const char* message) {
    s_player_message.title = title ? title : "";
    s_player_message.text = message ? message : "";
    // Recording the same text twice still changes the number, so a repeat is noticeable.
    ++s_player_message.seq;
}

uint32_t launcher_player_message_seq() { return s_player_message.seq; }
// The pointer is good only until the next message is recorded.
const char* launcher_player_message_title() { return s_player_message.title.c_str(); }
const char* launcher_player_message_text() { return s_player_message.text.c_str(); }

void launcher_warning(const char* title, const char* message) {
    launcher_player_message_record(title, message);
    std::fprintf(stderr, "%s: %s\n", title ? title : "", message ? message : "");
    psx_host_message_box(PSX_HOST_MESSAGE_WARNING, title, message);
}

bool start_is_interactive(bool launcher_forced, bool no_launcher, bool skip_launcher) {
    // A forced launcher wins even when no_launcher is also set.
    if (launcher_forced || no_launcher) return launcher_forced;
    if (skip_launcher) return false;
    if (psx_host_option("PSX_NO_LAUNCHER")) return false;
    return true;
}
