// Headless capture state shared by the option parser and the run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

struct morvek_atomic_file;

namespace capture_detail {

constexpr uint64_t kUnset = ~uint64_t(0);

struct ScriptEvent {
    uint64_t frame;
    uint16_t word;  // a set bit is a released button
};

struct Options {
    char out_dir[1024] = "";
    int width = 0, height = 0;
    uint64_t from = 0;
    uint64_t to = kUnset;
    uint64_t every = 1;
    bool ppm = false;
    char wav[1024] = "";
    char script[1024] = "";
    char load_state[1024] = "";
    uint64_t exit_at = kUnset;
};

struct Capture {
    Options opt;
    bool requested = false, active = false, failed = false, finished = false;
    bool unpaced = false;  // an option that writes or scripts (psx_capture_unpaced)
    bool load_pending = false;
    uint64_t vblanks = 0, frame_index = 0;
    bool uncounted = false;  // the frame that just ran is not one of the run's (psx_capture_uncount_frame)
    // Last presented image (guarded: the presenter may run on its own thread).
    std::mutex image_lock;
    std::vector<uint8_t> image;
    int image_w = 0, image_h = 0;
    bool have_image = false;
    std::vector<uint8_t> write_buf;  // the black first frame
    // A file's WAV is written beside its name (renamed into place at the
    // end); a device's in place.
    morvek_atomic_file* wav_file = nullptr;
    FILE* wav = nullptr;
    bool wav_started = false, wav_stopped = false;
    uint64_t wav_frames = 0;
    uint64_t wav_limit = 0xFFFFFFFFull - 36;
    std::vector<ScriptEvent> events[2];
    size_t applied[2] = {0, 0};
    uint16_t held[2] = {0xFFFF, 0xFFFF};
    bool script_loaded = false;
};
Capture& state();

}  // namespace capture_detail
