// Replacement image files (PNG, JPEG, WebP) checked and decoded within fixed
// limits: the signature picks the container, the header is read before any
// pixel is decoded, and the decoded size is bounded before anything is
// allocated, so a hostile file cannot make the decoder allocate more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum TextureImageFormat : uint32_t { TEXTURE_IMAGE_PNG = 0, TEXTURE_IMAGE_JPEG = 1, TEXTURE_IMAGE_WEBP = 2 };

struct TextureImageProbe {
    int32_t width;
    uint32_t height;
    uint32_t format;  // TextureImageFormat
};

struct DecodedTextureImage {
    int32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;  // RGBA8, rows top to bottom, width * 4 bytes a row
};

constexpr size_t kTextureImageMaxBytes = 67108864;  // encoded and decoded limit (64 MiB)
constexpr int kTextureImageMaxSide = 8192;

// True with probe filled and message empty; false with message set.
// decoded_limit above 64 MiB acts as 64 MiB.
bool texture_image_probe(const uint8_t* data, size_t size, size_t decoded_limit, TextureImageProbe* probe,
                         std::string* message);
// As the probe, then the pixels; on failure the image is left empty.
bool texture_image_decode(const uint8_t* data, size_t size, size_t decoded_limit, DecodedTextureImage* image,
                          std::string* message);
