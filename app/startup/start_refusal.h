// Start refusals: when the game cannot start, one refusal is recorded with a
// short kind, a title and a message, the player sees exactly one explanation,
// and start-up ends with exit code 1. Beside it sit the launcher's last BIOS
// and disc verdicts and a disc warning. All of them reach the run report as
// JSON values with the folder parts of file paths removed.
#pragma once

#include <cstddef>
#include <cstdint>

// Whether a player is there to read boxes (set by start-up).
void psx_start_set_interactive(bool interactive);
bool psx_start_interactive();

// Records the refusal (with the player message's title and text instead when
// a warning was shown since `message_seq_before`, and then shows nothing
// more), shows a warning box when interactive and not quiet (else writes
// "<title>: <detail>" to stderr), writes
// "psxmorvek: start refused (<kind>)" to stderr and sets the exit origin
// "start_refused". Returns 1, the exit code.
int refuse_start(const char* kind, const char* title, const char* detail, uint32_t message_seq_before);

// First refusal wins; a null or empty kind changes nothing.
void psx_start_refusal_set(const char* kind, const char* title, const char* message);
const char* psx_start_refusal_kind();  // null without a refusal
const char* psx_start_refusal_title();
const char* psx_start_refusal_message();
void psx_start_refusal_reset();  // also clears both status rows
// "bios" or "disc"; other names are ignored.
void psx_start_note_launcher(const char* row, const char* text);
void psx_disc_warning_set(const char* text);

// Folder-stripped copy of `text` (at most capacity - 1 characters).
void psx_start_refusal_without_folders(char* dst, size_t capacity, const char* text);

// Report values; each returns the characters written (0 for a null buffer
// or capacity 0) and writes "null" when there is nothing or it does not fit.
size_t psx_start_refusal_json(char* buf, size_t capacity);
size_t psx_start_launcher_status_json(char* buf, size_t capacity);
size_t psx_disc_warning_json(char* buf, size_t capacity);

// Writes `text` as a JSON string at *pos; 1 when it fit (pos advanced past
// the closing quote, NUL after it), else 0.
int put_json_string(char* buf, size_t capacity, size_t* pos, const char* text);
