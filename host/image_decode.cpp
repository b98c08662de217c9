// The shared picture decoder: stb_image (a copy of the system's header with
// its JPEG refill guarded, host/CMakeLists.txt) for PNG, JPEG and TGA,
// libwebp for WebP. Every check runs before the library touches pixel data.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

#include <webp/decode.h>

namespace {

// The largest block stb_image may take while it decodes on this thread (0:
// no limit). It inflates a PNG's data stream into a buffer that doubles for
// as long as the stream lasts, whatever the image's size: a small file whose
// stream expands to gigabytes would take them.
thread_local size_t t_block_limit = 0;

void* limited_malloc(size_t n) { return t_block_limit && n > t_block_limit ? nullptr : std::malloc(n); }
void* limited_realloc(void* p, size_t n) { return t_block_limit && n > t_block_limit ? nullptr : std::realloc(p, n); }

struct BlockLimit {
    explicit BlockLimit(size_t n) { t_block_limit = n; }
    ~BlockLimit() { t_block_limit = 0; }
};

}  // namespace

#define STBI_MALLOC(n) limited_malloc(n)
#define STBI_REALLOC(p, n) limited_realloc(p, n)
#define STBI_FREE(p) std::free(p)
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_ONLY_TGA
#define STBI_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include "stb_image_checked.h"
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "psx_host_image.h"
#include "psx_host_open.h"

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// True when the file's first IDAT chunk is empty: stb_image then copies that
// chunk into a buffer it has not made yet.
bool png_first_data_chunk_empty(const uint8_t* data, size_t size) {
    for (size_t at = 8; at + 8 <= size;) {
        const uint32_t length = uint32_t(data[at]) << 24 | data[at + 1] << 16 | data[at + 2] << 8 | data[at + 3];
        if (std::memcmp(data + at + 4, "IDAT", 4) == 0) return length == 0;
        if (length > size - at - 8) return false;
        at += 12 + size_t(length);
    }
    return false;
}

// The Huffman tables of a JPEG hold at most 256 codes each. The stb_image
// that Debian ships writes past its tables on a file that declares more, so
// every table is checked before the library reads the file. A scan may only
// use tables defined before it: the library would decode with a table it
// never filled in, reading past its arrays by what the memory held.
bool jpeg_tables_sound(const uint8_t* data, size_t size) {
    unsigned defined = 0;  // bit (class * 4 + id) per Huffman table so far
    bool progressive = false;
    uint8_t component_ids[4] = {};
    size_t components = 0;
    size_t at = 2;
    while (at + 1 < size) {
        if (data[at] != 0xFF) {  // the decoder skips bytes between markers
            ++at;
            continue;
        }
        const uint8_t marker = data[at + 1];
        if (marker == 0xFF) {
            ++at;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xD9) return true;
        if (at + 4 > size) return true;
        const size_t length = size_t(data[at + 2]) << 8 | data[at + 3];
        if (length < 2) return true;
        if (marker == 0xC4) {
            // Read as the decoder reads it: table after table while the
            // declared length lasts, each table's codes counted from the bytes
            // that follow, past the segment's end and the file's (as zero).
            auto byte = [&](size_t i) -> unsigned { return i < size ? data[i] : 0; };
            size_t pos = at + 4;
            long left = static_cast<long>(length) - 2;
            while (left > 0) {
                const unsigned q = byte(pos);
                if ((q >> 4) > 1 || (q & 15) > 3) return true;  // the decoder refuses the table
                defined |= 1u << ((q >> 4) * 4 + (q & 15));
                unsigned total = 0;
                for (size_t i = 1; i <= 16; ++i) total += byte(pos + i);
                if (total > 256) return false;
                pos += 17 + total;
                left -= 17 + static_cast<long>(total);
            }
            if (left != 0 || pos >= size) return true;  // refused, or nothing follows
            at = pos;
            continue;
        }
        if (at + 2 + length > size) return true;
        const size_t end = at + 2 + length;
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            progressive = marker == 0xC2;
            components = 0;
            for (size_t i = 0; i < 4 && at + 9 < end && i < data[at + 9] && at + 10 + 3 * i < end; ++i)
                component_ids[components++] = data[at + 10 + 3 * i];
        }
        if (marker == 0xDA) {
            // The tables this scan decodes with, as the decoder picks them:
            // a progressive scan takes DC codes in its first DC pass only and
            // AC codes in its AC passes.
            const size_t n = at + 4 < end ? data[at + 4] : 0;
            const size_t tail = at + 5 + 2 * n;
            if (n < 1 || n > 4 || tail + 2 >= end) return true;  // the decoder refuses the scan
            const unsigned spectral_start = data[tail], high_bit = data[tail + 2] >> 4;
            const bool dc = !progressive || (spectral_start == 0 && high_bit == 0);
            const bool ac = !progressive || spectral_start > 0;
            for (size_t i = 0; i < n; ++i) {
                const uint8_t id = data[at + 5 + 2 * i], tables = data[at + 6 + 2 * i];
                bool known = false;
                for (size_t c = 0; c < components; ++c) known = known || component_ids[c] == id;
                if (!known || (tables >> 4) > 3 || (tables & 15) > 3) return true;
                if (dc && !(defined >> (tables >> 4) & 1u)) return false;
                if (ac && !(defined >> (4 + (tables & 15)) & 1u)) return false;
            }
        }
        at = end;
        if (marker == 0xDA) {
            // Entropy-coded data up to the next marker that is not a stuffed
            // byte or a restart, read as the decoder reads it: an FF, any
            // fill FFs after it, then the byte that says which.
            while (at + 1 < size) {
                if (data[at] != 0xFF) {
                    ++at;
                    continue;
                }
                size_t next = at + 1;
                while (next < size && data[next] == 0xFF) ++next;
                if (next < size && (data[next] == 0x00 || (data[next] >= 0xD0 && data[next] <= 0xD7))) {
                    at = next + 1;
                    continue;
                }
                at = next - 1;  // the FF just before the marker
                break;
            }
        }
    }
    return true;
}

// True when the library's JPEG reader would take the file: its start
// marker after fill bytes (0xFF), which the reader skips before any marker.
// Such a file is no TGA, and no JPEG either unless the marker comes first.
bool jpeg_behind_fill(const uint8_t* data, size_t size) {
    if (size < 2 || data[0] != 0xFF) return false;
    size_t at = 1;
    while (at < size && data[at] == 0xFF) ++at;
    return at < size && data[at] == 0xD8;
}

}  // namespace

HostImageFault host_image_header(const uint8_t* data, size_t size, uint32_t formats, HostImageHeader* header) {
    *header = HostImageHeader{};
    if (!data || size == 0 || size > size_t(INT32_MAX)) return HOST_IMAGE_UNKNOWN_FORMAT;
    int w = 0, h = 0, comp = 0;
    if (size >= 8 && std::memcmp(data, kPngSignature, 8) == 0) {
        if (!(formats & HOST_IMAGE_PNG)) return HOST_IMAGE_UNKNOWN_FORMAT;
        header->format = HOST_IMAGE_PNG;
        if (!stbi_info_from_memory(data, int(size), &w, &h, &comp)) return HOST_IMAGE_BAD_HEADER;
    } else if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
        if (!(formats & HOST_IMAGE_JPEG)) return HOST_IMAGE_UNKNOWN_FORMAT;
        header->format = HOST_IMAGE_JPEG;
        if (!jpeg_tables_sound(data, size) || !stbi_info_from_memory(data, int(size), &w, &h, &comp))
            return HOST_IMAGE_BAD_HEADER;
    } else if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0) {
        if (!(formats & HOST_IMAGE_WEBP)) return HOST_IMAGE_UNKNOWN_FORMAT;
        header->format = HOST_IMAGE_WEBP;
        WebPBitstreamFeatures features;
        if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK) return HOST_IMAGE_BAD_HEADER;
        if (features.has_animation) return HOST_IMAGE_ANIMATED;
        w = features.width;
        h = features.height;
    } else {
        // A TGA has no signature: the library's own test of its header
        // fields decides, once no PNG signature and no JPEG start marker
        // (behind fill bytes) leaves anything else of this copy to take it.
        if (!(formats & HOST_IMAGE_TGA) || jpeg_behind_fill(data, size)) return HOST_IMAGE_UNKNOWN_FORMAT;
        header->format = HOST_IMAGE_TGA;
        if (!stbi_info_from_memory(data, int(size), &w, &h, &comp)) return HOST_IMAGE_UNKNOWN_FORMAT;
    }
    if (w < 1 || h < 1) return HOST_IMAGE_BAD_HEADER;
    header->width = w;
    header->height = h;
    return HOST_IMAGE_OK;
}

HostImageFault host_image_pixels(const uint8_t* data, size_t size, const HostImageHeader& header,
                                 std::vector<uint8_t>* rgba) {
    rgba->clear();
    const size_t bytes = size_t(header.width) * size_t(header.height) * 4u;
    try {
        if (header.format == HOST_IMAGE_WEBP) {
            rgba->assign(bytes, 0);
            if (!WebPDecodeRGBAInto(data, size, rgba->data(), bytes, header.width * 4)) {
                rgba->clear();
                return HOST_IMAGE_BAD_PAYLOAD;
            }
            return HOST_IMAGE_OK;
        }
        if (header.format == HOST_IMAGE_PNG && png_first_data_chunk_empty(data, size)) return HOST_IMAGE_BAD_PAYLOAD;
        int w = 0, h = 0, comp = 0;
        // Room for a 16-bit image's data and its conversions, and for a
        // JPEG's padded planes; a stream that needs more is refused.
        const BlockLimit limit(2 * bytes + (size_t(16) << 20));
        stbi_uc* decoded = stbi_load_from_memory(data, int(size), &w, &h, &comp, 4);
        if (!decoded) return HOST_IMAGE_BAD_PAYLOAD;
        if (w != header.width || h != header.height) {
            stbi_image_free(decoded);
            return HOST_IMAGE_SIZE_CHANGED;
        }
        try {
            rgba->assign(decoded, decoded + bytes);
        } catch (...) {
            stbi_image_free(decoded);
            throw;
        }
        stbi_image_free(decoded);
    } catch (const std::bad_alloc&) {
        rgba->clear();
        rgba->shrink_to_fit();
        return HOST_IMAGE_NO_MEMORY;
    }
    return HOST_IMAGE_OK;
}

const char* host_image_format_name(HostImageFormat format) {
    switch (format) {
        case HOST_IMAGE_PNG: return "PNG";
        case HOST_IMAGE_JPEG: return "JPEG";
        case HOST_IMAGE_WEBP: return "WebP";
        case HOST_IMAGE_TGA: return "TGA";
    }
    return "picture";
}

namespace {

// Empty when the header read and is within the limits, else the reason.
std::string header_refusal(const uint8_t* data, size_t size, const HostImageLimits& limits, HostImageHeader* header) {
    if (size > limits.max_file_bytes)
        return std::to_string(size) + " bytes, more than the " + std::to_string(limits.max_file_bytes) + "-byte limit";
    const HostImageFault fault = host_image_header(data, size, limits.formats, header);
    const std::string name = host_image_format_name(header->format);
    if (fault == HOST_IMAGE_UNKNOWN_FORMAT) return "not a picture of a format read here";
    if (fault == HOST_IMAGE_BAD_HEADER) return "malformed " + name + " header";
    if (fault == HOST_IMAGE_ANIMATED) return "animated WebP pictures are not read";
    const std::string dims = std::to_string(header->width) + "x" + std::to_string(header->height);
    if (header->width > limits.max_side || header->height > limits.max_side)
        return dims + " pixels, more than " + std::to_string(limits.max_side) + " a side";
    if (uint64_t(header->width) * uint64_t(header->height) > limits.max_pixels)
        return dims + " pixels, more than the " + std::to_string(limits.max_pixels) + "-pixel limit";
    return {};
}

// One line a path: a picture looked at every frame is refused once.
void tell_refusal(const std::string& path, const char* kind, const std::string& reason) {
    static std::mutex told_lock;
    static std::set<std::string> told;
    {
        const std::lock_guard<std::mutex> lock(told_lock);
        if (!told.insert(path).second) return;
    }
    std::fprintf(stderr, "kestravo: refused %s: %s, %s\n", path.c_str(), kind, reason.c_str());
}

}  // namespace

bool host_image_decode(const uint8_t* data, size_t size, const HostImageLimits& limits, HostImage* image,
                       std::string* reason) {
    *image = HostImage{};
    HostImageHeader header;
    std::string why = header_refusal(data, size, limits, &header);
    if (why.empty()) {
        const std::string name = host_image_format_name(header.format);
        const std::string dims = std::to_string(header.width) + "x" + std::to_string(header.height);
        switch (host_image_pixels(data, size, header, &image->rgba)) {
            case HOST_IMAGE_OK:
                image->width = header.width;
                image->height = header.height;
                return true;
            case HOST_IMAGE_SIZE_CHANGED: why = name + " decoded to another size than its header's"; break;
            case HOST_IMAGE_NO_MEMORY: why = "no memory for " + dims + " pixels"; break;
            default: why = "malformed " + name + " data (or more memory than " + dims + " pixels take)";
        }
    }
    if (reason) *reason = std::move(why);
    return false;
}

bool host_image_probe_file(const std::string& path, const char* kind, const HostImageLimits& limits,
                           HostImageHeader* header) {
    *header = HostImageHeader{};
    if (path.empty()) return false;
    std::vector<uint8_t> bytes;
    const PSXMorvekV4::HostFileKind file{kind, limits.max_file_bytes};
    if (!PSXMorvekV4::host_read_bounded(path, file, &bytes)) return false;  // told by the reader
    const std::string why = header_refusal(bytes.data(), bytes.size(), limits, header);
    if (why.empty()) return true;
    tell_refusal(path, kind, why);
    return false;
}

bool host_image_load(const std::string& path, const char* kind, const HostImageLimits& limits, HostImage* image) {
    *image = HostImage{};
    if (path.empty()) return false;
    std::vector<uint8_t> bytes;
    const PSXMorvekV4::HostFileKind file{kind, limits.max_file_bytes};
    if (!PSXMorvekV4::host_read_bounded(path, file, &bytes)) return false;  // told by the reader
    std::string reason;
    if (host_image_decode(bytes.data(), bytes.size(), limits, image, &reason)) return true;
    tell_refusal(path, kind, reason);
    return false;
}
