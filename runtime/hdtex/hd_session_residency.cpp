// Residency ("PHDR"): what the Hashes.ini-format pack tracks in VRAM, saved
// and loaded with a save state, refused for another pack or other VRAM.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gl_renderer.h"
#include "hd_session_internal.h"
#include "psx_hd_texture_session.h"
#include "psx_le.h"

using namespace hd_session;

// Writes the Hashes.ini pack's tracking into a malloc'ed blob for a save state and restores it
// from one. Both directions bring the render thread level before touching the pack or the bound
// VRAM image. A 16-byte header carries the tag, layout number 2, the CRC of VRAM and the pack's
// identity, and loading applies the payload behind it only when all four match.
int gpu_hd_textures_residency_save(uint8_t** out, size_t* out_size) {
    if (!out || !out_size) return 0;
    *out = nullptr;
    *out_size = 0;
    HdTextureSession* s = s_hd.session.get();
    if (!s || !s->hd_pack || !vram()) return 0;
    gl_renderer_render_thread_sync("hd_residency");
    void* blob = nullptr;
    size_t size = 0;
    if (!hd_texture_pack_tracking_state_save(s->hd_pack, &blob, &size)) return 0;
    auto* buf = static_cast<uint8_t*>(std::malloc(16 + size));
    if (!buf) {
        std::free(blob);
        return 0;
    }
    std::memcpy(buf, "PHDR", 4);
    psx_put_le32(buf + 4, 2);
    psx_put_le32(buf + 8, hd_texture_crc32_words_le(vram(), kVramWords));
    psx_put_le32(buf + 12, hd_texture_pack_identity(s->hd_pack));
    std::memcpy(buf + 16, blob, size);
    std::free(blob);
    *out = buf;
    *out_size = 16 + size;
    return 1;
}

int gpu_hd_textures_residency_load(const uint8_t* blob, size_t size) {
    HdTextureSession* s = s_hd.session.get();
    if (!blob || size < 16 || !s || !s->hd_pack || !vram() || std::memcmp(blob, "PHDR", 4) != 0 ||
        psx_le32(blob + 4) != 2)
        return 0;
    gl_renderer_render_thread_sync("hd_residency");
    if (psx_le32(blob + 12) != hd_texture_pack_identity(s->hd_pack)) return 0;
    if (psx_le32(blob + 8) != hd_texture_crc32_words_le(vram(), kVramWords)) return 0;
    // The payload is checked as a whole before the load call, so a malformed one is refused before
    // it is handed to the pack's tracking.
    if (!hd_texture_pack_tracking_state_check(blob + 16, size - 16)) return 0;
    return hd_texture_pack_tracking_state_load(s->hd_pack, blob + 16, size - 16);
}
