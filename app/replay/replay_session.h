// The replay session's operations for the front end (psx_replay.h holds
// what the rest of the program asks of it).
#pragma once

#include <cstdint>

// 1 recording, else 0 (the refusal shown and printed).
int replay_session_record_power_on(const char* path);
// An anchored recording: 1 armed (it starts when the anchor arrives), else 0.
int replay_session_record_to(const char* path);
// 1 playing, else 0 (the refusal shown, printed and in the verdict).
int replay_session_play_file(const char* path);
// A stop carried out at the next boundary; 1 while recording.
int replay_session_stop_record();
void replay_session_prepare_record_boundary();
// Recording: takes the frame's final input (0). Playback: 1 when it supplies
// this frame's input; `buttons`/`sticks` are the live pad, for a takeover.
int replay_session_boundary(int buttons, const uint8_t sticks[4], uint16_t* out_buttons, uint8_t out_sticks[4]);
// Ends whatever runs: a recording is saved, a playback ends as incomplete.
void replay_session_shutdown();
void replay_session_set_verdict_path(const char* path);
// Whether the last recording started was saved to its file (a file that
// appeared at its path meanwhile is someone else's).
bool replay_session_last_saved();
