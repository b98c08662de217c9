// Replacement image decoding: stb_image for PNG and JPEG, libwebp for WebP.
// Every check runs before the library touches pixel data.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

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
#define STBI_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
// The system header with its JPEG refill guarded (runtime/CMakeLists.txt).
#include "stb_image_checked.h"
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
#undef STBI_MALLOC
#undef STBI_REALLOC
#undef STBI_FREE
#undef STB_IMAGE_STATIC
#undef STB_IMAGE_IMPLEMENTATION
#undef STBI_ONLY_PNG
#undef STBI_ONLY_JPEG
#undef STBI_NO_STDIO

#include "psx_png_checks.h"
#include "psx_texture_image.h"

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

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

bool fail(std::string* message, const char* text) {
    if (message) *message = text;
    return false;
}

// The shared checks; fills probe on success.
bool check(const uint8_t* data, size_t size, size_t decoded_limit, TextureImageProbe* probe, std::string* message) {
    *probe = TextureImageProbe{};
    if (!data || size == 0) return fail(message, "texture image is empty");
    if (size > kTextureImageMaxBytes) return fail(message, "texture image exceeds 64 MiB encoded limit");
    int w = 0, h = 0;
    if (size >= 8 && std::memcmp(data, kPngSignature, 8) == 0) {
        int comp = 0;
        if (!stbi_info_from_memory(data, static_cast<int>(size), &w, &h, &comp))
            return fail(message, "malformed PNG texture image header");
        probe->format = TEXTURE_IMAGE_PNG;
    } else if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
        int comp = 0;
        if (!jpeg_tables_sound(data, size) || !stbi_info_from_memory(data, static_cast<int>(size), &w, &h, &comp))
            return fail(message, "malformed JPEG texture image header");
        probe->format = TEXTURE_IMAGE_JPEG;
    } else if (size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0) {
        WebPBitstreamFeatures features;
        if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK)
            return fail(message, "malformed WebP texture image header");
        if (features.has_animation) return fail(message, "animated WebP texture images are unsupported");
        w = features.width;
        h = features.height;
        probe->format = TEXTURE_IMAGE_WEBP;
    } else {
        return fail(message, "texture image must be PNG, JPEG, or WebP");
    }
    if (w < 1 || h < 1 || w > kTextureImageMaxSide || h > kTextureImageMaxSide)
        return fail(message, "texture image dimensions exceed 8192 pixels per side");
    const size_t limit = decoded_limit < kTextureImageMaxBytes ? decoded_limit : kTextureImageMaxBytes;
    if (static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4u > limit)
        return fail(message, "texture image exceeds decoded RGBA budget (maximum 64 MiB)");
    probe->width = w;
    probe->height = static_cast<uint32_t>(h);
    return true;
}

}  // namespace

bool texture_image_probe(const uint8_t* data, size_t size, size_t decoded_limit, TextureImageProbe* probe,
                         std::string* message) {
    if (message) message->clear();
    TextureImageProbe local{};
    return check(data, size, decoded_limit, probe ? probe : &local, message);
}

bool texture_image_decode(const uint8_t* data, size_t size, size_t decoded_limit, DecodedTextureImage* image,
                          std::string* message) {
    if (message) message->clear();
    if (!image) return fail(message, "texture image allocation failed");
    *image = DecodedTextureImage{};
    TextureImageProbe probe{};
    if (!check(data, size, decoded_limit, &probe, message)) return false;
    const size_t bytes = static_cast<size_t>(probe.width) * probe.height * 4u;
    try {
        std::vector<uint8_t> pixels;
        if (probe.format == TEXTURE_IMAGE_WEBP) {
            pixels.assign(bytes, 0);
            if (!WebPDecodeRGBAInto(data, size, pixels.data(), bytes, probe.width * 4))
                return fail(message, "malformed WebP texture image payload");
        } else {
            if (probe.format == TEXTURE_IMAGE_PNG && psx_png_first_data_chunk_empty(data, size))
                return fail(message, "malformed PNG/JPEG texture image payload");
            int w = 0, h = 0, comp = 0;
            // Room for a 16-bit image's data and its conversions, and for
            // a JPEG's padded planes; a stream that needs more is refused.
            const BlockLimit limit(2 * bytes + (size_t(16) << 20));
            stbi_uc* decoded = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &comp, 4);
            if (!decoded) return fail(message, "malformed PNG/JPEG texture image payload");
            if (w != probe.width || static_cast<uint32_t>(h) != probe.height) {
                stbi_image_free(decoded);
                return fail(message, "texture dimensions changed during decode");
            }
            try {
                pixels.assign(decoded, decoded + bytes);
            } catch (...) {
                stbi_image_free(decoded);
                throw;
            }
            stbi_image_free(decoded);
        }
        image->width = probe.width;
        image->height = probe.height;
        image->pixels = std::move(pixels);
    } catch (const std::bad_alloc&) {
        *image = DecodedTextureImage{};
        return fail(message, "texture image allocation failed");
    }
    return true;
}
