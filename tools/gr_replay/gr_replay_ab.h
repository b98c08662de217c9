// One capture fed to the software table and to the OpenGL table (on a hidden
// EGL context), the VRAM words compared at every recorded read and at the end.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gr_replay.h"

struct GrAbSlot {
    uint8_t code;  // the read's record code
    const char* slot;  // its backend slot
    uint64_t reads = 0, differ = 0;
    uint64_t beyond = 0;  // differing reads not within the triangle rules
};

// Differing pixels of two images, by how the triangle rules take them.
struct GrTolerance {
    uint64_t differ = 0, shade = 0, edge = 0, beyond = 0;
};
GrTolerance gr_tolerance(const uint32_t* software, const uint32_t* opengl, int width, int height, bool rgb24,
                         const uint8_t* edges, int x0, int y0);

struct GrAbResult {
    bool context = false;  // the OpenGL table ran on a context
    GrReplayResult software, opengl;
    std::vector<GrAbSlot> slots;  // one per read slot the capture uses
    uint64_t read_count_differ = 0;  // the two replays made a different number of reads
    uint64_t end_words_differ = 0;  // VRAM words that differ after the last record
    GrTolerance end;  // those words by the triangle rules
    std::vector<std::pair<uint32_t, uint64_t>> batch_sites;  // forced flushes of the GL run by call site
    std::vector<std::pair<uint32_t, uint64_t>> tex_batch_sites;  // the same for the textured batch
    uint64_t gpu_copy_differ = 0;  // words of the OpenGL run's GPU copy that differ from its CPU VRAM
    bool within_tolerance = false;
};

// Replays `data` on both tables; the context's own lines go to stdout. With
// `dither` (the renderer's dithering mode, 0 off) the GPU's dither bit is on
// from the start, as a guest's drawing mode would set it (captures do not
// record it).
void gr_replay_ab(const uint8_t* data, size_t size, int scale, GrAbResult* out, int dither = 0);
// Reads a whole capture file: null, or why it could not be read.
const char* gr_replay_read_file(const char* path, std::vector<uint8_t>* data);
