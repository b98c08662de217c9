// Keys of config.yaml-format texture packs: a replacement image is named
// after the texture it replaces (kind, colour mode, XXH3 hashes of its
// words and palette, its place in its source, the palette range it uses).
// Parsing accepts every spelling of a name; formatting gives the one
// canonical spelling under which entries are indexed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum YamlTextureKind : uint8_t { YAML_TEXTURE_UPLOAD = 0, YAML_TEXTURE_PAGE = 1 };
enum YamlTextureFormat : uint8_t { YAML_TEXTURE_P4 = 0, YAML_TEXTURE_P8 = 1, YAML_TEXTURE_C16 = 2 };

struct YamlTextureKey {
    uint64_t hash;
    uint64_t palette_hash;
    uint16_t src_width;  // VRAM words
    uint16_t src_height;
    uint16_t offset_x;  // texels
    uint16_t offset_y;
    uint16_t width;  // texels
    uint16_t height;
    uint8_t kind;
    uint8_t format;
    uint8_t semitransparent;
    uint8_t palette_min;
    uint8_t palette_max;
};

bool valid_key(const YamlTextureKey& key);
// 1 with the whole key filled, 0 with key untouched. The name may carry an
// image extension; it is cut at its first '.'.
int yaml_texture_parse_name(const char* name, YamlTextureKey* key);
// 1 when the key is valid and its canonical name (no extension) fitted.
int yaml_texture_format_name(const YamlTextureKey* key, char* buffer, size_t size);
// The canonical name, empty for an invalid key.
std::string stem(const YamlTextureKey& key);
// ".png", ".jpg", ".jpeg" or ".webp", any ASCII case.
bool image_extension(const std::string& path);

// XXH3-64 (seed 0) over 16-bit words, each low byte first. 0 when count
// exceeds the VRAM's 524,288 words or words is null with a count.
uint64_t yaml_texture_hash_words_le(const uint16_t* words, size_t count);
// The same over a VRAM rectangle, rows in order; 0 for a rectangle outside
// the 1024x512 VRAM, an empty one, or a VRAM image shorter than 524,288.
uint64_t yaml_texture_hash_rect(const uint16_t* vram, size_t vram_words, uint32_t x, uint32_t y, uint32_t width,
                                uint32_t height);
