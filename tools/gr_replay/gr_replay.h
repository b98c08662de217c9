// Replay of a "PSXGRR1" GPU call capture on the software rasteriser.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct GrBackend;

struct GrReplayResult {
    uint64_t records = 0;  // backend calls replayed (end marker excluded)
    uint64_t result_mismatches = 0;  // reads whose replayed result differs from the recorded one
    uint64_t ambiguous = 0;  // argument-less records skipped while a wide surface was configured
    bool has_end_state = false;  // the capture carries its end blob
    bool end_state_equal = false;  // replayed end state equals the recorded one byte for byte
    int64_t first_difference = -1;  // byte offset of the first differing end-state byte
    bool malformed = false;  // the capture could not be read to its end marker
    std::string message;  // why the replay stopped, empty on a clean run
};

// Replays the capture in memory. Returns true when the file was well formed
// and, if it carries an end state, the replay reproduced it exactly with no
// result mismatch. Uses (and leaves behind) the process's software
// rasteriser state, drawing into `vram` (1024 x 512 pixels).
bool gr_replay_buffer(const uint8_t* data, size_t size, uint16_t* vram, GrReplayResult* out);

// One read the replay made: its record code and a digest of what it gave,
// and for pixel reads the pixels themselves (`width` a row; 15-bit VRAM
// words, or 24-bit colour when `rgb24`).
struct GrReplayRead {
    uint8_t code;
    uint64_t value;
    std::vector<uint32_t> px = {};
    int width = 0;
    bool rgb24 = false;
    int x0 = 0, y0 = 0;  // the VRAM pixel the first one shows
};
using GrReplayReads = std::vector<GrReplayRead>;

// The same replay through a backend table (the start state is the software
// rasteriser's, loaded after the table's init); every read lands in `reads`
// (may be null) in record order.
bool gr_replay_buffer_on(const GrBackend* table, const uint8_t* data, size_t size, uint16_t* vram, GrReplayResult* out,
                         GrReplayReads* reads);
bool gr_replay_file(const char* path, uint16_t* vram, GrReplayResult* out);
