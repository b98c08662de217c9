// The Hashes.ini-format texture pack: PNG replacements named by the CRC-32
// of an uploaded texel block and of its palette, the tracking of uploads that
// lets a draw be traced back to the block it samples, the decode cache with
// its worker, preload, and the tracking blob "HDT1".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "psx_hd_texture_records.h"

struct HdTexturePack;

struct HdTexturePackInfo {
    const char* root;
    const char* replacement_dir;
    uint64_t png_count;
    uint64_t replacements;  // map entries minus ambiguous keys
    uint64_t ambiguous;
    uint64_t hashes_ini_entries;
};

struct HdTextureLookup {
    uint32_t texture_hash, clut_hash;
    const char* path;
    const char* ini_value;
};

struct HdTextureMatch {
    uint32_t texture_hash, clut_hash;  // clut_hash 0xFFFFFFFF: the index entry
    const char* path;
    const char* ini_value;
    uint64_t serial;
    uint16_t width, height;  // the matched upload, words and lines
    int16_t origin_x, origin_y;  // the draw's first texel inside the upload
};

struct HdTexturePixels {
    const uint8_t* pixels;
    uint32_t width, height, stride;
    void* reference;
};

struct HdTexturePreloadStats {
    int32_t requested, loaded, over_cap, failed, worker_errors;
    uint64_t bytes;
    std::vector<std::string> failures;  // "PATH: why" of the first few images that failed
};

// Loading and the replacement map.
int hd_texture_pack_create(const char* root, HdTexturePack** out_pack, char* msg, size_t msg_size);
void hd_texture_pack_destroy(HdTexturePack* pack);
void hd_texture_pack_get_info(const HdTexturePack* pack, HdTexturePackInfo* out);
int hd_texture_pack_lookup(const HdTexturePack* pack, uint32_t texture_hash, uint32_t clut_hash, HdTextureLookup* out);
uint32_t hd_texture_pack_identity(const HdTexturePack* pack);
int hd_texture_pack_has_texture(const HdTexturePack* pack, uint32_t texture_hash);

// Upload tracking.
uint32_t hd_texture_crc32_words_le(const uint16_t* words, size_t count);
int hd_texture_pack_track_upload(HdTexturePack* pack, uint32_t x, uint32_t y, uint16_t w, uint16_t h,
                                 const uint16_t* words, size_t word_count, uint32_t* out_crc);
void hd_texture_pack_invalidate(HdTexturePack* pack, uint16_t x, uint16_t y, uint16_t w, uint16_t h);
void hd_texture_pack_reset_tracking(HdTexturePack* pack);
size_t hd_texture_pack_tracking_upload_count(const HdTexturePack* pack);
// The tracked uploads covering word (x, y), newest first, as JSON objects
// joined by commas; the number written whole.
uint32_t hd_texture_pack_debug_uploads_at(const HdTexturePack* pack, uint32_t x, uint32_t y, char* out,
                                          size_t out_size);

// Matching and decoding.
uint32_t hd_texture_hash_clut(const uint16_t* vram, size_t vram_words, uint32_t clut_x, uint32_t clut_y, uint8_t mode);
int hd_texture_pack_match(HdTexturePack* pack, const HdTextureDrawQuery* query, HdTextureMatch* out);
int hd_texture_pack_request_decode(HdTexturePack* pack, uint32_t texture_hash, uint32_t clut_hash);
// As request, but waits for the worker: the software renderer draws the
// replacement into guest VRAM, so what it draws must not depend on timing.
int hd_texture_pack_request_decode_wait(HdTexturePack* pack, uint32_t texture_hash, uint32_t clut_hash);
int hd_texture_pack_acquire_decoded(HdTexturePack* pack, uint32_t texture_hash, uint32_t clut_hash,
                                    HdTexturePixels* out);
void hd_texture_pixels_release(HdTexturePixels* pixels);
void hd_texture_pack_set_decode_budget(HdTexturePack* pack, uint64_t bytes);
int hd_texture_pack_preload(HdTexturePack* pack, uint64_t cap_bytes, uint32_t threads, HdTexturePreloadStats* out);

// The tracking blob; the caller frees a saved blob with free().
int hd_texture_pack_tracking_state_save(const HdTexturePack* pack, void** out_data, size_t* out_size);
int hd_texture_pack_tracking_state_check(const void* data, size_t size);
int hd_texture_pack_tracking_state_load(HdTexturePack* pack, const void* data, size_t size);
