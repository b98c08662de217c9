// The host audio device, the one place that talks to SDL's audio. There is a
// single output at a time; the device arguments of the calls are ignored.
//
// With a callback in the SDL_AudioSpec the device pulls: the callback runs on SDL's
// audio thread with the device lock held (psx_sdl_audio_lock excludes it)
// and is asked for at most 16,384 bytes at a time. Without one the device
// plays what psx_sdl_audio_queue hands it (the legacy queue mode). The
// source format is what the SDL_AudioSpec asks; SDL converts to the device, so the
// obtained spec repeats the request. The device buffer is 1,024 frames.
//
// Every call is a no-op (or answers 0 / -1) while no device is open.
#pragma once

#include <cstdint>

typedef void (*PsxSdlAudioCallback)(void* user, uint8_t* buf, int bytes);

struct PsxSdlAudioSpec {
    int32_t freq;  // Hz
    uint32_t format;  // SDL audio format code
    uint8_t channels;
    PsxSdlAudioCallback callback;  // null: queue mode
    void* userdata;
    const char* device;  // the output's name; null or "" the system default
};

enum : uint32_t {
    PSX_SDL_AUDIO_S16LSB = 0x8010u,
    PSX_SDL_AUDIO_DEVICE_FRAMES = 1024,
    PSX_SDL_AUDIO_FEED_CHUNK = 16384,  // bytes per callback call
};

// Initialises SDL's audio subsystem: 0, or -1 when SDL has no usable audio
// driver (the program then runs silent).
int psx_sdl_audio_init_subsystem(void);
void psx_sdl_audio_quit_subsystem(void);
// The device id (non-zero), or 0 when a device is already open, spec is null
// or SDL fails. A named device that will not open gives way to the system
// default, with a line. The device starts paused.
uint32_t psx_sdl_audio_open(const PsxSdlAudioSpec* spec, PsxSdlAudioSpec* obtained);
int psx_sdl_audio_resume(void);  // 0, or -1
void psx_sdl_audio_set_paused(int paused);
void psx_sdl_audio_close(void);
void psx_sdl_audio_clear(void);  // drops queued data
uint32_t psx_sdl_audio_queued_size(void);  // bytes
int psx_sdl_audio_queue(const void* data, uint32_t bytes);  // 0, or -1
void psx_sdl_audio_lock(void);
void psx_sdl_audio_unlock(void);
// The name of the driver in use ("" without one), for the start-up line.
const char* psx_sdl_audio_driver(void);
// Up to `max` output device names (each at most 127 bytes) into `names`;
// the count. None with the dummy or disk driver, or without audio.
int psx_sdl_audio_output_names(char (*names)[128], int max);
