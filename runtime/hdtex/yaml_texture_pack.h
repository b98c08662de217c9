// The config.yaml-format texture pack: replacement images named by the XXH3
// hashes of the VRAM words they were made from, the tracking of uploads and
// texture pages as snapshot sources, matching a draw to the pieces that
// cover it, the decode and dump worker, and dumping drawn textures as PNG.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hd_texture_pack.h"
#include "psx_hd_texture_records.h"
#include "psx_yaml_texture_key.h"

struct YamlTexturePack;

struct YamlTexturePackInfo {
    const char* root;
    const char* message;
    uint64_t replacements, ambiguous, ignored;
    uint64_t dumped_textures, pending_dump_sources, pending_dump_records;
    uint64_t snapshot_bytes;
    uint64_t decoded_images, decode_evictions, decoded_bytes;
    uint64_t hash_cache_hits, hash_cache_misses, hash_cache_size;
};

struct YamlTextureMatch {
    YamlTextureKey key;
    uint64_t entry;  // 1-based
    const char* path;
    int32_t origin_u, origin_v;  // the texture's top-left texel, in page texels
    uint16_t span_u, span_v;
    int32_t cover_x, cover_y;
    uint16_t cover_w, cover_h;
};

// Loading.
int yaml_texture_pack_create(const char* root, YamlTexturePack** out, char* error, size_t error_size);
void yaml_texture_pack_destroy(YamlTexturePack* pack);
void yaml_texture_pack_get_info(YamlTexturePack* pack, YamlTexturePackInfo* info);
uint64_t yaml_texture_pack_revision(const YamlTexturePack* pack);
// "ReplacementScaleLinearFilter": composed images blend their pieces.
int yaml_texture_pack_linear_filter(const YamlTexturePack* pack);

// Tracking (the VRAM image holds at least 524,288 words).
int yaml_texture_pack_track_upload(YamlTexturePack* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                                   const uint16_t* vram, size_t vram_words);
void yaml_texture_pack_invalidate(YamlTexturePack* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
int yaml_texture_pack_begin_copy(YamlTexturePack* pack, uint32_t sx, uint32_t sy, uint32_t dx, uint32_t dy, uint32_t w,
                                 uint32_t h, const uint16_t* vram, size_t vram_words);
int yaml_texture_pack_end_copy(YamlTexturePack* pack, const uint16_t* vram, size_t vram_words);
int yaml_texture_pack_copy_tracking(YamlTexturePack* dst, YamlTexturePack* src);
void yaml_texture_pack_reset_tracking(YamlTexturePack* pack);
size_t yaml_texture_pack_upload_count(const YamlTexturePack* pack);

// Matching: 1 pieces written, 0 none, 2 ambiguous, -1 failure.
int yaml_texture_pack_match_parts(YamlTexturePack* pack, const HdTextureDrawQuery* query, int semitransparent,
                                  YamlTextureMatch* matches, size_t capacity, size_t* count);
int yaml_texture_pack_match_draw(YamlTexturePack* pack, const HdTextureDrawQuery* query, int semitransparent,
                                 YamlTextureMatch* match);

// Decoding (entry numbers are 1-based): 1 ready, 0 not yet, -1 never.
int yaml_texture_pack_request_decode(YamlTexturePack* pack, uint64_t entry);
// As request, but waits for the worker (the software renderer draws into
// guest VRAM, so what it draws must not depend on timing).
int yaml_texture_pack_request_decode_wait(YamlTexturePack* pack, uint64_t entry);
// Released with hd_texture_pixels_release.
int yaml_texture_pack_acquire_decoded(YamlTexturePack* pack, uint64_t entry, HdTexturePixels* out);
int yaml_texture_pack_preload(YamlTexturePack* pack, uint64_t cap_bytes, uint32_t threads, HdTexturePreloadStats* out);

// Dumping into root/"dumps": 1 recorded, 0 nothing new, -1 failure (text).
int yaml_texture_pack_dump_draw(YamlTexturePack* pack, const HdTextureDrawQuery* query, int semitransparent,
                                char* message, size_t message_size);
int yaml_texture_pack_checkpoint_dumps(YamlTexturePack* pack, char* message, size_t message_size);
// Writes every recorded texture and waits for the worker.
int yaml_texture_pack_flush_dumps(YamlTexturePack* pack, char* message, size_t message_size);
void yaml_texture_pack_reset_dump(YamlTexturePack* pack);
