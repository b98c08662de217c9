// Replacement image decoding: stb_image for PNG and JPEG, libwebp for WebP.
// Every check runs before the library touches pixel data.
#include <cstring>
#include <new>

#include <webp/decode.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

#include "psx_texture_image.h"

namespace {

constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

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
        if (!stbi_info_from_memory(data, static_cast<int>(size), &w, &h, &comp))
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
            int w = 0, h = 0, comp = 0;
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
