// Pictures from outside (texture replacements, launcher artwork and covers,
// the flag sheet, the window icon) checked and decoded within limits the
// caller gives. The header is read before any pixel is decoded, the decoder
// is kept from the faults of the system's stb_image that a crafted file
// reaches (JPEG Huffman tables past their arrays, an empty first PNG data
// chunk), and the blocks it allocates are bounded by the picture's size, so
// a small file cannot expand into gigabytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum HostImageFormat : uint32_t {
    HOST_IMAGE_PNG = 1,
    HOST_IMAGE_JPEG = 2,
    HOST_IMAGE_WEBP = 4,
    HOST_IMAGE_TGA = 8,
};

enum HostImageFault : uint32_t {
    HOST_IMAGE_OK = 0,
    HOST_IMAGE_UNKNOWN_FORMAT,  // no format the caller takes
    HOST_IMAGE_BAD_HEADER,  // the format's header does not read
    HOST_IMAGE_ANIMATED,  // an animated WebP
    HOST_IMAGE_BAD_PAYLOAD,  // the pixels do not decode (or need more memory than their size)
    HOST_IMAGE_SIZE_CHANGED,  // the decoder's size differs from the header's
    HOST_IMAGE_NO_MEMORY,  // the pixels' buffer could not be made
};

struct HostImageHeader {
    HostImageFormat format = HOST_IMAGE_PNG;
    int width = 0;
    int height = 0;
};

// What the header says; `formats` is a mask of HostImageFormat.
HostImageFault host_image_header(const uint8_t* data, size_t size, uint32_t formats, HostImageHeader* header);
// The pixels as RGBA8 rows top to bottom (width * height * 4 bytes), for a
// header host_image_header accepted and the caller's limits let through.
HostImageFault host_image_pixels(const uint8_t* data, size_t size, const HostImageHeader& header,
                                 std::vector<uint8_t>* rgba);
// "PNG", "JPEG", "WebP", "TGA".
const char* host_image_format_name(HostImageFormat format);

// A caller's limits: formats taken, encoded bytes, pixels a side and in all.
struct HostImageLimits {
    uint32_t formats;
    uint64_t max_file_bytes;
    int max_side;
    uint64_t max_pixels;
};

struct HostImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

// Header, limits, then pixels; false with `reason` (e.g. "8000x8000 pixels,
// more than the 16777216-pixel limit") and the image empty on a refusal.
bool host_image_decode(const uint8_t* data, size_t size, const HostImageLimits& limits, HostImage* image,
                       std::string* reason);
// The same for the regular file `path`, read bounded. A missing file is
// false without a line; any other refusal prints one stderr line
// "kestravo: refused PATH: KIND, REASON" (once a path).
bool host_image_load(const std::string& path, const char* kind, const HostImageLimits& limits, HostImage* image);
// The header alone of the regular file `path`, checked against the limits,
// with the same refusal line.
bool host_image_probe_file(const std::string& path, const char* kind, const HostImageLimits& limits,
                           HostImageHeader* header);
