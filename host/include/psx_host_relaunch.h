// Relaunching the program with its own command line, and the Windows
// command-line quoting the relaunch needs there.
//
// psx_relaunch_self_with replaces the process with a fresh start of the same
// executable (/proc/self/exe): the process's own arguments (from
// /proc/self/cmdline; the given argc/argv when that cannot be read), then
// `extra`. Output streams are flushed first. It returns only on failure, with
// 0 and errno telling why; the caller says so and ends the process.
//
// The quoting functions are pure: they follow the Windows parsing rules
// (backslashes double only before a quote or the closing quote).
#pragma once

#include <cstddef>

// The quoted form of `arg` into `buf` (at most size - 1 characters, always
// terminated; nothing written with a null buffer); returns its full length.
size_t psx_win_cmdline_quote(const char* arg, char* buf, size_t size);
// The quoted arguments joined by single spaces, newly allocated (free());
// "" for argc <= 0; null when memory runs out.
char* psx_win_cmdline_join(int argc, char** argv);

int psx_relaunch_self_with(int argc, char** argv, char** extra, int extra_count);
// The argument list a relaunch would start with (tests): own, then extra.
int psx_relaunch_args(int argc, char** argv, char** extra, int extra_count, char*** out);
void psx_relaunch_args_free(char** args);
