// The HD texture session's state, shared by its files: hd_session.cpp (the
// session's lifetime: configuration, reload, the switches and diagnostics),
// hd_session_draws.cpp (the GPU's reports and the replacement for a draw),
// hd_session_residency.cpp (what the pack tracks, for save states) and
// hd_pack_install.cpp (checking a pack folder the player selects).
//
// Rules of texture packs: the session attaches its table to the GPU's
// `gpu_hd_textures_*` entry points (console/gpu/hd_textures.cpp) when a pack
// is configured; renderers call only those. A mod package reaches it through
// the built-in "psx.hd-textures" plug-in and `psx_mod_set_hd_texture_pack`.
// The session owns both pack readers (hd_texture_pack.h for Hashes.ini,
// yaml_texture_pack.h for config.yaml, also the dump writer); both preload
// through texture_preload.h. With the render thread on, textured draws reach
// the session through the backend's draw note and the render thread asks it
// (`gl_hd_acquire_for_draw`): a new session entry called from the emulation
// thread takes the render thread's hold first. Every outside TOML file is
// checked as UTF-8 and for depth before the TOML library reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "hd_composition.h"
#include "hd_texture_pack.h"
#include "psx_hd_textures.h"
#include "yaml_texture_pack.h"

// A composed image and what it was composed of; shared by the session's
// cache and the images drawn from it, so an eviction never frees pixels in use.
struct HdSessionComposition {
    std::vector<uint64_t> key;
    HdComposition image;
    uint64_t id = 0, last_use = 0, ready_mask = 0;
};

struct GpuHdTextureOwner {
    HdTexturePixels hd{};
    std::shared_ptr<const HdSessionComposition> composed;
};

namespace hd_session {

constexpr size_t kVramWords = 524288;

struct HdTextureSession {
    std::string root;
    HdTexturePack* hd_pack = nullptr;
    YamlTexturePack* yaml_pack = nullptr;
    bool replace = false;
    bool dump = false;
    bool dump_failed = false;
    bool copy_pending = false;
    std::string last_error;
    std::deque<std::string> messages;
    std::vector<uint64_t> replaceable_uploads;
    std::vector<std::shared_ptr<HdSessionComposition>> compositions;
    uint64_t composition_bytes = 0, composition_clock = 0;
    uint64_t draw_queries = 0, matched_draws = 0, ready_draws = 0, applied_draws = 0, dumps_written = 0;
    uint64_t composition_hits = 0, composition_builds = 0, composition_pixels = 0;
    uint64_t gl_uploads = 0, gl_evictions = 0;
    ~HdTextureSession() {
        hd_texture_pack_destroy(hd_pack);
        yaml_texture_pack_destroy(yaml_pack);
    }
};

struct SessionState {
    std::unique_ptr<HdTextureSession> session;
    uint64_t generation = 1;
    uint64_t composition_serial = 0;
    // At process exit the reports stop reaching the session before it goes
    // (its decode worker is joined by the pack).
    ~SessionState() {
        gpu_hd_textures_attach(nullptr);
        session.reset();
    }
};
extern SessionState s_hd;

// The operations the session attaches to the GPU (hd_session_draws.cpp).
extern const GpuHdTexSessionOps kSessionOps;

void put_message(char* msg, size_t size, const std::string& text);
// The VRAM image the renderer last bound (null before any).
uint16_t* vram();
// The folder counts as a Hashes.ini-format pack (checked in this order).
bool looks_like_hashes_pack(const std::string& root);
void reset_all_tracking(HdTextureSession& s);
// Copies a rectangle out of VRAM, wrapping at its edges.
std::vector<uint16_t> copy_rect(const uint16_t* v, int x, int y, int w, int h);

// Tracking never throws into the renderer: an allocation failure resets it.
template <class Fn>
void guarded(Fn&& fn) {
    HdTextureSession* s = s_hd.session.get();
    if (!s) return;
    try {
        fn(*s);
    } catch (const std::bad_alloc&) { reset_all_tracking(*s); }
}

}  // namespace hd_session
