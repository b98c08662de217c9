// Replacement image decoding through the shared picture decoder (PNG, JPEG,
// WebP), within the texture packs' limits and with their messages.
#include <cstring>

#include "psx_host_image.h"
#include "psx_texture_image.h"

namespace {

// Checks an encoded picture against the texture packs' limits and turns it into pixels. Probing
// and decoding share one check of encoded size, header, side lengths and decoded budget; probing
// stops there, while decoding passes the same header on to the pixel decoder. A failure returns
// false and leaves a fixed text in the message, if the caller gave one.
bool fail(std::string* message, const char* text) {
    if (message) *message = text;
    return false;
}

// The shared checks; fills probe (and header) on success.
bool check(const uint8_t* data, size_t size, size_t decoded_limit, TextureImageProbe* probe, HostImageHeader* header,
           std::string* message) {
    *probe = TextureImageProbe{};
    if (!data || size == 0) return fail(message, "texture image is empty");
    if (size > kTextureImageMaxBytes) return fail(message, "texture image exceeds 64 MiB encoded limit");
    switch (host_image_header(data, size, HOST_IMAGE_PNG | HOST_IMAGE_JPEG | HOST_IMAGE_WEBP, header)) {
        case HOST_IMAGE_OK: break;
        case HOST_IMAGE_BAD_HEADER:
            if (header->format == HOST_IMAGE_PNG) return fail(message, "malformed PNG texture image header");
            if (header->format == HOST_IMAGE_JPEG) return fail(message, "malformed JPEG texture image header");
            return fail(message, "malformed WebP texture image header");
        case HOST_IMAGE_ANIMATED: return fail(message, "animated WebP texture images are unsupported");
        default: return fail(message, "texture image must be PNG, JPEG, or WebP");
    }
    const int w = header->width, h = header->height;
    if (w > kTextureImageMaxSide || h > kTextureImageMaxSide)
        return fail(message, "texture image dimensions exceed 8192 pixels per side");
    // The caller's limit can only tighten the 64 MiB ceiling. At the ceiling, 4096 x 4096 needs
    // exactly 67,108,864 bytes and passes, while 8192 x 8192 passes the side test but needs 256
    // MiB and is refused.
    const size_t limit = decoded_limit < kTextureImageMaxBytes ? decoded_limit : kTextureImageMaxBytes;
    if (static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4u > limit)
        return fail(message, "texture image exceeds decoded RGBA budget (maximum 64 MiB)");
    // Filled only after the tests above have passed; a refused picture leaves the probe as it was
    // reset at the top.
    probe->width = w;
    probe->height = static_cast<uint32_t>(h);
    probe->format = header->format == HOST_IMAGE_PNG    ? TEXTURE_IMAGE_PNG
                    : header->format == HOST_IMAGE_JPEG ? TEXTURE_IMAGE_JPEG
                                                        : TEXTURE_IMAGE_WEBP;
    return true;
}

}  // namespace

bool texture_image_probe(const uint8_t* data, size_t size, size_t decoded_limit, TextureImageProbe* probe,
                         std::string* message) {
    if (message) message->clear();
    // Stands in for a null probe, so a caller can ask for just the verdict and the message.
    TextureImageProbe local{};
    HostImageHeader header;
    return check(data, size, decoded_limit, probe ? probe : &local, &header, message);
}

bool texture_image_decode(const uint8_t* data, size_t size, size_t decoded_limit, DecodedTextureImage* image,
                          std::string* message) {
    if (message) message->clear();
    if (!image) return fail(message, "texture image allocation failed");
    *image = DecodedTextureImage{};
    TextureImageProbe probe{};
    HostImageHeader header;
    if (!check(data, size, decoded_limit, &probe, &header, message)) return false;
    std::vector<uint8_t> pixels;
    // The header already checked goes along, and a picture whose size no longer agrees with it has
    // its own result and message.
    switch (host_image_pixels(data, size, header, &pixels)) {
        case HOST_IMAGE_OK: break;
        case HOST_IMAGE_SIZE_CHANGED: return fail(message, "texture dimensions changed during decode");
        case HOST_IMAGE_NO_MEMORY: return fail(message, "texture image allocation failed");
        default:
            return fail(message, header.format == HOST_IMAGE_WEBP ? "malformed WebP texture image payload"
                                                                  : "malformed PNG/JPEG texture image payload");
    }
    // The image is filled only once the pixels are complete, so a failed decode leaves it in the
    // reset state set above.
    image->width = probe.width;
    image->height = probe.height;
    image->pixels = std::move(pixels);
    return true;
}
