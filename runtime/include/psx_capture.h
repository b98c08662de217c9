// Headless capture: numbered still frames (PNG or binary PPM) for a frame
// range, a WAV of the audio and controller input from a script, optionally
// starting from a save state and ending at a given frame.
//
// Calling order:
//  - command line: psx_capture_parse_arg for each argument;
//  - start-up: psx_capture_start (stages --load-state or begins the capture;
//    a non-zero result is the exit status to end with);
//  - frame pass, at the start of every guest vertical blank:
//    psx_capture_frame (ends the run when it returns true; gives the pads'
//    words for the frame while a capture is requested);
//  - presenter: psx_capture_wants_readback / psx_capture_store_frame (any
//    thread: the image is handed over under a lock);
//  - audio pump: psx_capture_audio; session end: psx_capture_finish.
// Everything else runs on the emulation thread.
#pragma once

#include <cstdint>

// Consumes the capture option at argv[*index] and its value, leaving *index
// on the value; non-zero when consumed. Unknown "--capture-" options and bad
// values print their message and are not consumed.
int psx_capture_parse_arg(int argc, char** argv, int* index);
// After the command line: a frame range that is reversed, or that the run
// ends before, is refused with its line; returns the option named, else null.
const char* psx_capture_check_range();
int psx_capture_requested();
// Non-zero when the capture writes frames or a WAV or plays a script: such a
// run goes unpaced in a hidden window, taking no host input.
int psx_capture_unpaced();
int psx_capture_active();
int psx_capture_failed();
uint64_t psx_capture_frame_index();
void psx_capture_size(int* width_out, int* height_out);
const char* psx_capture_load_state_path();  // null when none

// Start-up: with --load-state, refuses a replay to play (status 2, "the
// replay supplies its own initial state") and queues a quiet load of the
// state ("cannot stage" and 2 when refused); otherwise begins the capture
// (2 when it could not start). 0 = go on.
int psx_capture_start(int replay_given);
void psx_capture_begin();

// The per-vblank step of the frame pass: handles a staged state load, runs
// psx_capture_vblank and, while a capture is requested, fills the pad words
// (0xFFFF = nothing pressed). True when the run must end, with the exit
// status and reason ("capture-complete", "capture-output-failed",
// "capture-state-load-failed").
bool psx_capture_frame(uint16_t* port1, uint16_t* port2, int* exit_status, const char** reason);

int psx_capture_input(int* port1_out, int* port2_out);
// Called before psx_capture_frame: the frame that just ended is no frame of
// the run (a match's tick run again, or a frame without a tick), so its blank
// is not counted and --exit-at-frame and the frame numbers count the match's
// ticks.
void psx_capture_uncount_frame();
bool psx_capture_vblank();
bool psx_capture_wants_readback();
void psx_capture_store_frame(const uint8_t* rgb, int width, int height);
// The same from 0xAARRGGBB pixels, converted once into the kept image.
void psx_capture_store_frame_argb(const uint32_t* argb, int width, int height);
void psx_capture_audio(const int16_t* samples, int count);
void psx_capture_finish();
// A picture shown while the guest is held (a menu over the last frame):
// written as held_<frame>.png beside the captured frames, replacing the
// previous one of the same frame atomically. 1 written; 0 without an
// active capture or a frames folder (--capture-out), or on failure (one line).
int psx_capture_write_held(const uint32_t* argb, int width, int height);

// Back to "nothing requested" (tests); closes an open WAV without finishing it.
void psx_capture_reset();
// The largest WAV data size (4 GiB less the header by default; tests lower it).
void psx_capture_set_wav_limit(uint64_t data_bytes);
