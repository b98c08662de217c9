// Dialogs the host shows to the player: message boxes and the file prompt.
//
// Quiet mode is enforced here, in one place: while g_headless or
// g_hidden_window is set nothing opens, whoever asks, and the callers'
// messages reach standard error only. Callers write their own stderr lines;
// these functions never print.
#pragma once

#include <string>
#include <vector>

// Quiet-mode flags, set by start-up from the command line and environment.
extern int g_headless;  // no window and no launcher
extern int g_headless_opengl;  // headless, rendering through a hidden GL context
extern int g_hidden_window;  // the game window is created hidden

// Non-zero while either quiet flag is set.
int psx_host_quiet();

enum PsxHostMessageKind { PSX_HOST_MESSAGE_ERROR = 0, PSX_HOST_MESSAGE_WARNING = 1, PSX_HOST_MESSAGE_INFO = 2 };

// Shows a modal box and returns 1 once it was closed; 0 when none could be
// shown (quiet mode, no display). Its lines are broken to fit within 80 % of
// the display's width.
int psx_host_message_box(PsxHostMessageKind kind, const char* title, const char* text);

// `text` with every line longer than `max_columns` characters (UTF-8 code
// points) broken at the last space before the limit, or at the limit inside
// a word longer than a line. Line breaks already in the text stay.
std::string psx_host_wrap_lines(const std::string& text, int max_columns);

// File-open prompt. `filters` is a list of NUL-terminated strings in pairs
// (label, patterns separated by ';'), ended by an empty string. Returns 1
// with the chosen existing file in *out, 0 when the player cancelled or the
// prompt may not open (quiet mode), -1 when this host has no file chooser.
// The chooser runs as an argument vector (zenity, else kdialog, found on
// PATH), never through a shell.
int psx_host_pick_file(const char* title, const char* filters, std::string* out);
// Non-zero when a chooser psx_host_pick_file runs (zenity or kdialog) is on PATH.
int psx_host_file_chooser_present();
// Every pattern of such a filter list, in order ("*.bin", "*.*").
std::vector<std::string> psx_host_filter_patterns(const char* filters);
