// The host audio device over SDL2. The other modules see only
// psx_sdl_audio.h: one output, a pull callback or a queue, and a lock that
// excludes the callback.
#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "psx_sdl_audio.h"

namespace {

struct SdlAudio {
    SDL_AudioDeviceID dev;
    PsxSdlAudioCallback callback;
    void* userdata;
    bool subsystem;
};
// One device at a time: dev is 0 while none is open. The audio thread reads callback and userdata,
// so they change only under the device lock or once the device is closed.
SdlAudio s_audio;

// SDL's device callback, on its audio thread with the device lock held: the
// installed callback fills the buffer in chunks of at most 16,384 bytes.
void psx_sdl3_audio_feed(void* user, Uint8* stream, int len) {
    (void)user;
    // SDL can hand over an uninitialised buffer, so it is filled even when there is nothing to
    // play.
    if (!s_audio.callback) {
        std::memset(stream, 0, (size_t)len);
        return;
    }
    // A 40,000-byte request becomes calls for 16,384, 16,384 and 7,232 bytes.
    while (len > 0) {
        const int chunk = len < (int)PSX_SDL_AUDIO_FEED_CHUNK ? len : (int)PSX_SDL_AUDIO_FEED_CHUNK;
        s_audio.callback(s_audio.userdata, stream, chunk);
        stream += chunk;
        len -= chunk;
    }
}

}  // namespace

// SDL counts subsystem starts; the flag makes repeated calls count once, so that the single quit
// below balances them.
int psx_sdl_audio_init_subsystem(void) {
    if (s_audio.subsystem) return 0;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return -1;
    s_audio.subsystem = true;
    return 0;
}

void psx_sdl_audio_quit_subsystem(void) {
    psx_sdl_audio_close();
    if (!s_audio.subsystem) return;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    s_audio.subsystem = false;
}

// Returns 0 if a device is already open, spec is null, the subsystem was not started through this
// module, or SDL opens nothing. The device starts paused and stays silent until it is resumed.
uint32_t psx_sdl_audio_open(const PsxSdlAudioSpec* spec, PsxSdlAudioSpec* obtained) {
    if (s_audio.dev || !spec || !s_audio.subsystem) return 0;
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = spec->freq;
    want.format = (SDL_AudioFormat)spec->format;
    want.channels = spec->channels;
    want.samples = PSX_SDL_AUDIO_DEVICE_FRAMES;
    // A null callback puts SDL in queue mode, which psx_sdl_audio_queue depends on.
    want.callback = spec->callback ? psx_sdl3_audio_feed : nullptr;
    SDL_AudioSpec have;
    // No changes allowed: SDL converts from the requested format to the device.
    const char* name = spec->device && *spec->device ? spec->device : nullptr;
    SDL_AudioDeviceID dev = SDL_OpenAudioDevice(name, 0, &want, &have, 0);
    if (dev == 0 && name) {
        std::printf("psxmorvek: audio output device \"%s\" did not open (%s); using the system default\n", name,
                    SDL_GetError());
        dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    } else if (dev != 0 && name) {
        std::printf("psxmorvek: audio output device \"%s\"\n", name);
    }
    if (dev == 0) return 0;
    // The lock keeps the feed from seeing the new callback with the old userdata.
    SDL_LockAudioDevice(dev);
    s_audio.callback = spec->callback;
    s_audio.userdata = spec->userdata;
    s_audio.dev = dev;
    SDL_UnlockAudioDevice(dev);
    // The requested format is reported back because SDL was told to allow no changes; the pointer
    // fields are null.
    if (obtained) *obtained = PsxSdlAudioSpec{spec->freq, spec->format, spec->channels, nullptr, nullptr, nullptr};
    return dev;
}

int psx_sdl_audio_resume(void) {
    if (!s_audio.dev) return -1;
    SDL_PauseAudioDevice(s_audio.dev, 0);
    return SDL_GetAudioDeviceStatus(s_audio.dev) == SDL_AUDIO_PLAYING ? 0 : -1;
}

void psx_sdl_audio_set_paused(int paused) {
    if (s_audio.dev) SDL_PauseAudioDevice(s_audio.dev, paused ? 1 : 0);
}

void psx_sdl_audio_close(void) {
    if (!s_audio.dev) return;
    SDL_CloseAudioDevice(s_audio.dev);  // waits for the callback to return
    s_audio.dev = 0;
    s_audio.callback = nullptr;
    s_audio.userdata = nullptr;
}

void psx_sdl_audio_clear(void) {
    if (s_audio.dev) SDL_ClearQueuedAudio(s_audio.dev);
}

uint32_t psx_sdl_audio_queued_size(void) { return s_audio.dev ? SDL_GetQueuedAudioSize(s_audio.dev) : 0; }

// SDL accepts queued data only on a device opened without a callback; on others this returns -1.
int psx_sdl_audio_queue(const void* data, uint32_t bytes) {
    if (!s_audio.dev || !data) return -1;
    return SDL_QueueAudio(s_audio.dev, data, bytes) == 0 ? 0 : -1;
}

void psx_sdl_audio_lock(void) {
    if (s_audio.dev) SDL_LockAudioDevice(s_audio.dev);
}

void psx_sdl_audio_unlock(void) {
    if (s_audio.dev) SDL_UnlockAudioDevice(s_audio.dev);
}

const char* psx_sdl_audio_driver(void) {
    const char* d = s_audio.subsystem ? SDL_GetCurrentAudioDriver() : nullptr;
    return d ? d : "";
}

// Fills up to max names and returns how many; 0 also covers a subsystem that would not start.
int psx_sdl_audio_output_names(char (*names)[128], int max) {
    if (!names || max <= 0) return 0;
    // Listing needs the audio subsystem; it is left as it was found.
    const bool was_up = SDL_WasInit(SDL_INIT_AUDIO) != 0;
    if (!was_up && SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 0;
    int n = 0;
    const char* driver = SDL_GetCurrentAudioDriver();
    // The dummy and disk drivers reach no real output, so their entries are not listed.
    if (driver && std::strcmp(driver, "dummy") != 0 && std::strcmp(driver, "disk") != 0) {
        const int count = SDL_GetNumAudioDevices(0);
        for (int i = 0; i < count && n < max; ++i) {
            const char* name = SDL_GetAudioDeviceName(i, 0);
            if (!name || !*name) continue;
            // strncpy adds no terminator when the name has 127 bytes or more, hence the explicit
            // one.
            std::strncpy(names[n], name, 127);
            names[n][127] = '\0';
            ++n;
        }
    }
    if (!was_up) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return n;
}
