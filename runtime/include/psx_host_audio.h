// Host audio output: carries the SPU's output ring to the host device.
//
// Normal mode: the emulation thread pushes into the adaptive resampling ring
// (psx_vap.h) and the device pulls from its own thread. Legacy mode
// (PSXMORVEK_AUDIO_LEGACY set, non-empty and not starting with '0'): the
// emulation thread queues frames straight into the device. Without a device
// (no audio driver, a headless capture) the game runs silent and the pump
// still drains the SPU and feeds the capture sink.
//
// Calls the rest of the program makes (emulation thread):
//   start-up, before console bring-up:  host_audio_attach_spu(enhanced)
//   start-up, after console bring-up:   host_audio_attach_capture(capture or null),
//                                       host_audio_start(&settings),
//                                       host_volume_set([audio] volume)
//   once per guest frame (frame host):  audio_trace_note_frame(frame); sdl_audio_pump(0)
//                                       (sdl_audio_pump(1) while fast-forwarding)
//   guest timeline jumps (state load, rewind, reset): host_audio_request_resync()
//   mutes and fast-forward:  host_audio_mute_begin/_end, host_audio_fast_forward_begin/_end
//   pause loops:             psx_sdl_audio_set_paused(1 / 0)
//   shutdown, lobby return:  host_audio_shutdown()
// The mid-frame pump runs by itself at the SPU sample events once started.
#pragma once

#include <cstdint>

#include "psx_vap.h"

enum : uint32_t {
    HOST_AUDIO_RATE = 44100,
    HOST_AUDIO_BATCH_FRAMES = 2048,  // most frames one pump moves
    HOST_AUDIO_FADE_FRAMES = 1764,  // 40 ms
    HOST_AUDIO_LEGACY_SKIP_BYTES = 35280,  // 200 ms queued
};

enum : int32_t { HOST_AUDIO_GATE_OPEN = 0, HOST_AUDIO_GATE_MUTED = 1, HOST_AUDIO_GATE_SINK = 2 };

struct HostAudioSettings {
    int32_t headless_capture;  // non-zero: no device
    int32_t audio_buffer_ms;  // the user's buffer (resampling target); 0 means 180
    int32_t audio_sync;  // non-zero: audio sync on (its own target replaces the buffer's)
    int32_t audio_sync_target_ms;  // with audio_sync: 20-180 in steps of 5; 0 keeps 70
    int32_t audio_sync_diagnostics;  // with audio_sync: the frame host's once-a-second buffer line
    const char* device;  // the output device's name; null or "" the system default
};

// Attaches the host audio to the SPU's mixer (the shadow mixer, the audio
// trace and the output gate, one SpuHostOps table) and stores the
// enhanced-audio setting; spu_init then resets the shadow mixer. The gate
// suppresses nothing until host_audio_start arms it.
void host_audio_attach_spu(int enhanced_audio);
// Resets the audio trace, sets audio sync as the settings ask (off unless asked), opens the device (unless a headless capture is
// asked), sets up the resampling ring, arms the output gate, installs the
// mid-frame pump and pumps once. Returns 1 when a device plays, 0 when the
// run is silent. Calling it again first shuts the previous output down.
int host_audio_start(const HostAudioSettings* settings);
// Clears and closes the device, leaves SDL's audio subsystem and frees the
// ring; the output gate is disarmed and the mid-frame pump uninstalled. Safe to call when nothing was started.
void host_audio_shutdown(void);

bool audio_legacy_mode(void);  // read once and cached
void audio_legacy_mode_reload(void);  // reads the variable again (before host_audio_start)
// The SPU's output gate: non-zero while a service re-simulates or the gate is muted.
int spu_output_suppressed(uint64_t start_cycle, uint32_t frames);
// The normal mode's device callback (device thread, lock held).
void sdl_drc_callback(void* user, uint8_t* buf, int bytes);
// Scales the first `frames` staged frames by a gain from `from` growing by
// (to - from) / frames per frame, truncating.
void sdl_audio_gain_ramp(uint32_t frames, double from, double to);
void sdl_audio_pump(int sink);
void sdl_audio_pump_midframe(void);

// What the frame host asks and reads.
int32_t host_audio_gate(void);
void host_audio_request_resync(void);  // the next pump discards the SPU's output ring
int32_t host_audio_fadein_left(void);
// The frame host's mute and fast-forward steps: fade out up to 40 ms and mute;
// arm the 40 ms fade-in; sink while fast-forwarding; re-arm after it.
void host_audio_mute_begin(void);
void host_audio_mute_end(void);
void host_audio_fast_forward_begin(void);
void host_audio_fast_forward_end(void);

// A headless A/V capture takes every popped batch: frames(frames, count),
// interleaved stereo. Attached whole (psx_attach.h); null detaches.
struct HostAudioCaptureOps {
    void (*frames)(const int16_t* frames, uint32_t count);
};
bool host_audio_attach_capture(const HostAudioCaptureOps* ops);

struct HostAudioCounters {
    uint32_t device;  // 0 without audio output
    int32_t drc_ready;
    uint64_t legacy_underruns, stream_clears, turbo_sink_frames;
    uint64_t resim_suppressed_frames;  // rendered for ticks run again, never output
};
void host_audio_get_counters(HostAudioCounters* out);
// The converter's fill for the frame host's catch-up sink, read under the
// audio lock; false without a device and its converter (or in legacy mode).
struct HostAudioCatchUpView {
    uint64_t pulled;  // frames the device has taken (advances while it plays)
    double fill_ms, target_ms;
};
bool host_audio_catch_up_view(HostAudioCatchUpView* out);
// The resampling ring's statistics under the audio lock (zero without it).
void host_audio_ring_stats(VapStats* out);
double host_audio_fill_ms(void);  // the ring's fill now (0 without it)

// Audio sync: the resampling ring's target (enabled) and the fast-forward
// sink's resume; start-up turns it off.
void psx_audio_sync_set_enabled(int on);  // off also resets the target to 70
int psx_audio_sync_enabled(void);
int psx_audio_sync_set_target(int ms);  // 1 for 20-180 in steps of 5, else 0
int psx_audio_sync_target(int fallback);
int psx_audio_sync_set_diagnostics(int on);  // returns on as 0/1
int psx_audio_sync_diagnostics(void);  // audio sync on and its diagnostics on

// What the frame host's audio-buffer line reports, read under the audio
// lock; false without a device and its converter.
struct HostAudioBufferView {
    double fill_ms, active_target_ms;
    VapStats stats;
    uint64_t device_closes, stream_clears, bridge_initializations;
};
bool host_audio_buffer_view(HostAudioBufferView* out);

// The host output volume in percent (the frame host's volume control; this
// is its least form until the host loop owns it).
int host_volume_get(void);
void host_volume_set(int percent);  // clamped to 0..100
int host_volume_adjust(int delta);  // returns the new volume
