// What the game side uses of the launcher shell before any launcher window
// exists: boot timing marks, the launcher warning with the player-message
// record it keeps, and the interactive-start rule.
#pragma once

#include <cstdint>

// Prints "[boot-timing] +%7.1f ms  total %7.1f ms  %s" to stderr when
// PSX_LAUNCHER_BOOT_TIMING (else LQV_BOOT_TIMING) is set, not empty and does
// not begin with '0'. The mode is decided on the first call.
void launcher_boot_timing_mark(const char* label);

// Records title and message as the player message (the counter goes up),
// writes "<title>: <message>" to stderr and, outside quiet mode, shows a
// warning box.
void launcher_warning(const char* title, const char* message);

// The last explanation shown to the player and how many were shown so far.
// Recording without a box (a check that showed its own) also bumps the count.
void launcher_player_message_record(const char* title, const char* message);
uint32_t launcher_player_message_seq();
const char* launcher_player_message_title();
const char* launcher_player_message_text();

// Whether a player is there to read boxes: the forced flag when the launcher
// is forced or switched off, else false when the settings skip the launcher
// or PSX_NO_LAUNCHER is set, else true.
bool start_is_interactive(bool launcher_forced, bool no_launcher, bool skip_launcher);
