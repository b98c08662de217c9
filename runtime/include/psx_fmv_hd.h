// FMV HD replacement: a shown movie frame is matched, by a grid of mean
// luminances, to a frame of a pre-rendered HD movie set, whose image (when a
// worker has decoded it) is presented instead. The set lives under
// PSX_FMV_HD_DIR (default: "fmv_hd" beside the program; "0" switches it off):
// liste.txt names the movie folders, each with index.bin and frames/.
#pragma once

#include <cstddef>
#include <cstdint>

struct FmvHdSource {
    uint64_t guest_cycle;
    uint64_t position;  // never decreasing within one stream
    uint64_t epoch;
    uint64_t stream_generation;
    int32_t stream_lba;
    int32_t delivered_lba;
    uint32_t decode_serial;
};

struct FmvHdFrame {
    const uint8_t* pixels;  // RGBA8, valid until the next lookup
    int32_t width;
    int32_t height;
    uint64_t serial;
};

// pixels: one 32-bit word a pixel (red in bits 16-23, green 8-15, blue 0-7),
// rows of `width` words. 1 with `out` filled when an HD frame is shown.
int gpu_fmv_hd_lookup(const uint32_t* pixels, int width, int height, int active_width, const FmvHdSource* source,
                      FmvHdFrame* out);
void gpu_fmv_hd_reset_tracking();
void gpu_fmv_hd_shutdown();
void gpu_fmv_hd_stats(uint64_t* hd_frames, uint64_t* queries, uint64_t* misses);
// One JSON fragment without braces; the formatter's count.
int gpu_fmv_hd_debug_json(char* buffer, size_t size);
