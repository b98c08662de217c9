// Writes CD images in the CHD v5 format for tests and benchmarks: header,
// metadata chain with one track item per track, hunks compressed with each
// of the CD codecs (or the plain ones), the Huffman-coded hunk map with
// repeats of earlier hunks, or the plain hunk table of an uncompressed file.
// Kept independent of the reader so the two check each other.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace morvek_image {
class ImageReader;
}

namespace chd_test {

struct Track {
    std::string type = "MODE2_RAW";  // the TYPE word as written
    std::string subtype = "NONE";
    uint32_t frames = 0;  // frames stored for the track
    uint32_t pregap = 0;
    std::string pgtype = "MODE1";
    std::string pgsub = "NONE";
    uint32_t postgap = 0;
    // frames x 2,352 bytes as the CHD stores them: raw sectors, audio with
    // big-endian samples, shorter sector types at the frame's start.
    std::vector<uint8_t> sectors;
    std::vector<uint8_t> subcode;  // frames x 96 bytes, or empty for zeros
};

struct Options {
    std::vector<std::string> codecs = {"cdlz", "cdzl", "cdfl"};  // empty: uncompressed file
    uint32_t frames_per_hunk = 8;
    uint32_t hunk_bytes = 0;  // 0: frames_per_hunk whole frames
    bool old_metadata = false;  // "CHTR" items without gaps
    bool self_refs = true;  // store a hunk equal to an earlier one as a repeat
    bool fast = false;  // quick compression settings, for large generated images
    // When non-empty, written as the text of track item i instead of the
    // one built from `tracks[i]` (for malformed metadata).
    std::vector<std::string> metadata_text;
    // Called with each stored hunk's codec index (4: uncompressed) and bytes
    // before they are placed; may replace the bytes (the map follows).
    std::function<void(uint32_t hunk, uint8_t codec, std::vector<uint8_t>& bytes)> mangle;
    // When set, hunk `h` is tried with codec pick(h) only (-1: every codec).
    std::function<int(uint32_t hunk)> pick;
};

// Where the parts of a written image lie, for targeted damage.
struct Layout {
    uint64_t metadata_begin = 0, metadata_end = 0;
    uint64_t hunks_begin = 0, hunks_end = 0;
    uint64_t map_begin = 0, map_end = 0;
    uint32_t hunk_count = 0;
    uint32_t self_refs = 0;
    uint32_t by_codec[5] = {0, 0, 0, 0, 0};  // hunks stored by codec 0-3, and uncompressed
};

bool build_chd(const std::vector<Track>& tracks, const Options& opt, std::vector<uint8_t>* out, Layout* layout,
               std::string* error);
bool write_chd(const std::string& path, const std::vector<Track>& tracks, const Options& opt, Layout* layout,
               std::string* error);

// Frame `frame` of track `track`: its 2,352 stored bytes and 96 subchannel
// bytes (both zero on entry).
using FrameSource = std::function<void(uint32_t track, uint32_t frame, uint8_t* sector, uint8_t* subcode)>;

// Streams the image to `path`, taking the frames of `tracks` (whose
// `sectors` may stay empty) from `source`; for images too large to hold.
bool write_chd_generated(const std::string& path, const std::vector<Track>& tracks, const FrameSource& source,
                         const Options& opt, Layout* layout, std::string* error);

// The tracks of an open disc image (a cue sheet), each running from its
// pregap to the next track's, with the pregap stored ("V" pregap type).
std::vector<Track> tracks_from_reader(morvek_image::ImageReader& reader);

}  // namespace chd_test
