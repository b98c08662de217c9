/*
 * Each guest vertical blank advances the frame count before the audio trace is stamped with it,
 * then pumps audio and, with a window open, adds up quit requests.
 */
#include "host_frame.h"

#include "psx_audio_trace.h"
#include "psx_debug.h"
#include "psx_host_audio.h"
#include "psx_host_video.h"

namespace {
uint32_t s_quit_requests;
}

void host_frame_vblank() {
    ++s_frame_count;
    audio_trace_note_frame(uint32_t(s_frame_count));
    sdl_audio_pump(0);
    if (psx_host_video_window_open()) s_quit_requests += uint32_t(psx_host_video_pump_events());
}

uint32_t host_frame_quit_requests() { return s_quit_requests; }

void host_frame_reset_session() { s_quit_requests = 0; }
