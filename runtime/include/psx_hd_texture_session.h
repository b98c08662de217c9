// The HD texture session: the one texture pack in force for the running
// game, configured by the mod runtime's texture-pack setter. Installed, it
// attaches itself to the renderer front's reports (psx_hd_textures.h); shut
// down, it detaches and every report is dropped again.
#pragma once

#include <cstddef>
#include <cstdint>

struct GpuHdTextureDiag {
    const char* root;
    uint32_t active, replacements, dump, format;
    uint64_t draw_queries, matched_draws, ready_draws, applied_draws;
    uint64_t dumped_textures, replacement_count;
    const char* diagnostic;
    uint64_t pending_dump_sources;
    uint64_t composition_hits, composition_builds, composition_pixels;
    uint64_t gl_uploads, gl_evictions;
    uint64_t decoded_images, decode_evictions, decoded_bytes;
    uint64_t hash_cache_hits, hash_cache_misses, hash_cache_entries;  // page hashes of the config.yaml pack
};

// 1 with the pack installed; 0 with the reason in message (cut to its size).
int gpu_hd_textures_configure(const char* root, int replace, int dump, char* message, size_t message_size);
int gpu_hd_textures_reload(char* message, size_t message_size);
void gpu_hd_textures_shutdown();
void gpu_hd_textures_set_dump_enabled(int on);
void gpu_hd_textures_get_diag(GpuHdTextureDiag* out);
// The OpenGL renderer's cache of replacements uploaded (0) or evicted (1) one.
void gpu_hd_textures_note_gl_cache(int evicted);
// The pack's tracked uploads at VRAM word (x, y), as JSON objects.
uint32_t gpu_hd_textures_debug_uploads_at(uint32_t x, uint32_t y, char* text, size_t text_size);
void gpu_hd_textures_reset_tracking();
// After a state was loaded into VRAM: tracking rebuilt from the pixels.
void gpu_hd_textures_restage();

// Residency ("PHDR"): what the pack tracks in VRAM, for save states. The
// caller frees a saved blob with free().
int gpu_hd_textures_residency_save(uint8_t** out, size_t* out_size);
int gpu_hd_textures_residency_load(const uint8_t* blob, size_t size);
constexpr size_t kHdResidencyMaxBytes = 16 + 8388608;

// Whether a selected folder holds a pack this build can install; the
// resolved root and a one-line status for the player.
int gpu_hd_textures_validate_install(const char* selected, const char* game_id, char* root_out, size_t root_out_size,
                                     char* status, size_t status_size);
