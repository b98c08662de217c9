// The HD texture session: owns the configured pack and its switches, and
// attaches its operations to the GPU (hd_session_draws.cpp) while a pack is
// configured.
//
// A folder holding a Hashes.ini opens as that format; the config.yaml-format
// pack is always made too (any other folder is one), and writes the dumps.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "gl_renderer.h"
#include "hd_session_internal.h"
#include "psx_hd_texture_session.h"
#include "psx_host_atomic_file.h"
#include "psx_host_paths.h"

namespace fs = std::filesystem;

namespace hd_session {

// The session pointer is empty while no pack is configured. The generation and the composition
// serial sit beside it rather than inside it, so both keep counting when one session replaces
// another and a key handed out earlier is not reused.
SessionState s_hd;

// Text longer than the buffer is cut and still terminated. A null or zero-sized buffer drops the
// message, so callers can pass on whatever they were given.
void put_message(char* msg, size_t size, const std::string& text) {
    if (msg && size) std::snprintf(msg, size, "%s", text.c_str());
}

uint16_t* vram() { return gpu_hd_textures_vram(); }

// Three signs are tried in turn: Hashes.ini in the folder itself, Hashes.ini in the folder above
// it, and a folder name ending in the suffix below. The result decides whether a failure to open
// the pack in this format is fatal in gpu_hd_textures_configure.
bool looks_like_hashes_pack(const std::string& root) {
    const fs::path p = fs::path(std::u8string(root.begin(), root.end()));
    std::error_code ec;
    if (fs::exists(p / "Hashes.ini", ec)) return true;
    fs::path parent = p.lexically_normal();
    // A trailing slash leaves the path with an empty last part. For "packs/a/" this step gives
    // "packs/a", so the folder above is "packs" and the name tested below is "a".
    if (!parent.has_filename()) parent = parent.parent_path();
    if (fs::exists(parent.parent_path() / "Hashes.ini", ec)) return true;
    static const std::string kSuffix = "-texture-replacements";
    const std::string name = psx_path::utf8(parent.filename());
    // The length is tested first because the subtraction would wrap for a name shorter than the
    // suffix.
    return name.size() >= kSuffix.size() && name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

// Cached images and upload tracking go together, since both describe VRAM contents that are no
// longer vouched for. The replaceable_uploads list is deliberately not touched here:
// gpu_hd_textures_restage reads it straight after this call.
void reset_all_tracking(HdTextureSession& s) {
    gl_renderer_clear_hd_texture_cache();
    s.compositions.clear();
    s.composition_bytes = 0;
    // Without this, op_end_copy would finish a copy whose beginning the packs have just forgotten.
    s.copy_pending = false;
    hd_texture_pack_reset_tracking(s.hd_pack);
    yaml_texture_pack_reset_tracking(s.yaml_pack);
}

// Returns the rectangle as tightly packed rows, wrapping at the right and bottom edges of the 1024
// by 512 VRAM. With x 1020 and w 8 it reads columns 1020 to 1023, then 0 to 3. The origin must not
// be negative, because % keeps the sign and would index before the buffer.
std::vector<uint16_t> copy_rect(const uint16_t* v, int x, int y, int w, int h) {
    std::vector<uint16_t> out(static_cast<size_t>(w) * h);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) out[size_t(r) * w + c] = v[((y + r) % 512) * 1024 + (x + c) % 1024];
    return out;
}

}  // namespace hd_session

using namespace hd_session;

namespace {

constexpr uint64_t kPreloadCap = 536870912;  // 512 MiB

// Both formats share one byte budget. The config.yaml pack loads first and the Hashes.ini pack
// gets what is left: if the first takes 200 MiB, the second may use 312.
void preload(HdTextureSession& s) {
    const auto start = std::chrono::steady_clock::now();
    HdTexturePreloadStats yaml{}, hd{};
    const int yaml_status = yaml_texture_pack_preload(s.yaml_pack, kPreloadCap, 4, &yaml);
    // This value stands when there is no Hashes.ini pack, so its absence counts as complete in the
    // report below.
    int hd_status = 1;
    // The comparison in the budget argument keeps the unsigned subtraction from wrapping to a huge
    // allowance if the first pack ends above the cap.
    if (s.hd_pack)
        hd_status = hd_texture_pack_preload(s.hd_pack, yaml.bytes > kPreloadCap ? 0 : kPreloadCap - yaml.bytes, 4, &hd);
    const long long ms = static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    // Nothing was asked for and nothing went wrong, so there is nothing to report. An error status
    // still prints even with zero images.
    if (yaml.requested + hd.requested <= 0 && yaml_status >= 0 && hd_status >= 0) return;
    std::printf(
        "psxmorvek: texture pack: preloaded %d/%d images (%.1f MiB) in %lld ms%s; %d over the %u MiB preload "
        "cap, %d failed (%d worker errors); the rest decode on demand\n",
        yaml.loaded + hd.loaded, yaml.requested + hd.requested, static_cast<double>(yaml.bytes + hd.bytes) / 1048576.0,
        ms,
        yaml_status < 0 || hd_status < 0     ? " (preload error)"
        : yaml_status == 1 && hd_status == 1 ? " (complete)"
                                             : " (partial)",
        yaml.over_cap + hd.over_cap, 512u, yaml.failed + hd.failed, yaml.worker_errors + hd.worker_errors);
    std::fflush(stdout);
    // The images that failed, by name (the first few of each format).
    for (const HdTexturePreloadStats* st : {&yaml, &hd})
        for (const std::string& f : st->failures)
            std::fprintf(stderr, "psxmorvek: texture pack: image failed: %s\n", psx_path::for_terminal(f).c_str());
    std::fflush(stderr);
}

// Takes ownership of the next session, or detaches the GPU when given null. Callers sync the
// render thread first if a session is running, since the old one is destroyed here.
void install(std::unique_ptr<HdTextureSession> next) {
    // The old session is held in a local so that it outlives the attach and the cache clear, and
    // is destroyed last.
    std::unique_ptr<HdTextureSession> old = std::move(s_hd.session);
    s_hd.session = std::move(next);
    // Images carry this number as key_generation, which keeps an entry number from the new pack
    // from matching a texture cached for the old one.
    ++s_hd.generation;
    gpu_hd_textures_attach(s_hd.session ? &kSessionOps : nullptr);
    // The renderer's copies of the old session's images go with it; the GPU
    // draws replacements while a session replaces or dumps.
    const HdTextureSession* now = s_hd.session.get();
    gl_renderer_set_hd_texture_mode(now && (now->replace || now->dump));
    gl_renderer_clear_hd_texture_cache();
    old.reset();
}

}  // namespace

// Returns 1 on success and 0 with a message on failure. The new session is built completely in a
// local before install, so the failure returns leave the previous session in place.
int gpu_hd_textures_configure(const char* root, int replace, int dump, char* message, size_t message_size) {
    if (message && message_size) message[0] = 0;
    if (!root || !root[0]) {
        // An empty root with both switches off is a request to turn the feature off. With either
        // switch on there is no folder to work with, so it is an error.
        if (replace || dump) {
            put_message(message, message_size, "Select an external texture-pack directory.");
            return 0;
        }
        gpu_hd_textures_shutdown();
        return 1;
    }
    try {
        // Only a dumping run makes the folder; replacing from one that is not
        // there would report an empty pack as if it were loaded.
        {
            std::error_code ec;
            // Going through u8string makes the path read as UTF-8 whatever the platform's narrow
            // encoding is.
            const fs::path given = fs::path(std::u8string(root, root + std::strlen(root)));
            if (!dump && !fs::exists(given, ec)) {
                put_message(message, message_size,
                            "texture pack folder " + psx_path::for_terminal(root) + " does not exist");
                return 0;
            }
        }
        auto next = std::make_unique<HdTextureSession>();
        next->root = root;
        next->replace = replace != 0;
        next->dump = dump != 0;
        if (looks_like_hashes_pack(next->root)) {
            // A folder recognised as this format has to open as it; there is no fallback to the
            // other format.
            if (!hd_texture_pack_create(root, &next->hd_pack, message, message_size)) return 0;
        } else {
            // A folder the detection missed can still open as such a pack.
            char ignored[256];
            // Failure is expected here for an ordinary config.yaml folder, so its text goes to a
            // scratch buffer and the caller's message stays empty.
            hd_texture_pack_create(root, &next->hd_pack, ignored, sizeof ignored);
        }
        if (!next->hd_pack) {
            fs::path base = fs::path(std::u8string(next->root.begin(), next->root.end()));
            // Pointing at the inner folder means its parent is the pack: "pack/replacements"
            // yields "pack/replacements" and "pack/dumps", not a second level inside it.
            if (base.filename() == "replacements") base = base.parent_path();
            // A root that cannot hold them is refused by the reader below.
            std::error_code ec;
            fs::create_directories(base / "replacements", ec);
            fs::create_directories(base / "dumps", ec);
        }
        if (!yaml_texture_pack_create(root, &next->yaml_pack, message, message_size)) return 0;
        // Preloading comes before the sync and the swap, so the old session stays installed while
        // images decode.
        if (next->replace) preload(*next);
        HdTextureSession* old = s_hd.session.get();
        // The old session's work on the render thread ends here.
        if (old) gl_renderer_render_thread_sync("hd_configure");
        if (old) {
            gl_renderer_clear_hd_texture_cache();
            char text[256] = {};
            // Pending dumps belong to the old session and would be lost with it, so a failed flush
            // refuses the change. The error is also kept in last_error for the diagnostics.
            if (yaml_texture_pack_flush_dumps(old->yaml_pack, text, sizeof text) < 0) {
                old->last_error = text;
                put_message(message, message_size, text);
                return 0;
            }
        }
        // Tracking is carried over when the same folder is opened again, so textures already in
        // VRAM keep their upload records. It is not carried to a different root, or from a session
        // that had both switches off.
        if (old && (old->replace || old->dump) && old->root == next->root) {
            if (!yaml_texture_pack_copy_tracking(next->yaml_pack, old->yaml_pack)) {
                put_message(message, message_size, "Could not preserve texture-upload tracking during reload.");
                return 0;
            }
            if (old->hd_pack && next->hd_pack) {
                void* blob = nullptr;
                size_t size = 0;
                if (!hd_texture_pack_tracking_state_save(old->hd_pack, &blob, &size)) {
                    put_message(message, message_size,
                                "Could not save Hashes.ini texture-upload tracking during reload.");
                    return 0;
                }
                const int loaded = hd_texture_pack_tracking_state_load(next->hd_pack, blob, size);
                // The blob belongs to this function after the save. It is freed before the result
                // is tested so that both outcomes release it.
                std::free(blob);
                if (!loaded) {
                    put_message(message, message_size,
                                "Could not restore Hashes.ini texture-upload tracking during reload.");
                    return 0;
                }
                // The new session needs this list too, or a later restage would have no rectangles
                // to read back.
                next->replaceable_uploads = old->replaceable_uploads;
            }
        }
        HdTexturePackInfo info{};
        hd_texture_pack_get_info(next->hd_pack, &info);
        YamlTexturePackInfo yinfo{};
        yaml_texture_pack_get_info(next->yaml_pack, &yinfo);
        // A dumping run that died between a dump's temporary and its rename
        // left the temporary in the dumps folder.
        if (yinfo.root && yinfo.root[0])
            morvek_atomic_file_sweep_leftovers(
                psx_path::utf8(fs::path(std::u8string(yinfo.root, yinfo.root + std::strlen(yinfo.root))) / "dumps")
                    .c_str());
        // Everything the report needs is taken now, because next is empty once it has been moved
        // into install.
        const std::string shown = next->root, notes = yinfo.message ? yinfo.message : "";
        const bool hashes = next->hd_pack != nullptr;
        install(std::move(next));
        std::printf("psxmorvek: texture pack '%s': %zu replacements, %zu ambiguous, %zu ignored\n", shown.c_str(),
                    static_cast<size_t>(hashes ? info.replacements : yinfo.replacements),
                    static_cast<size_t>(hashes ? info.ambiguous : yinfo.ambiguous), static_cast<size_t>(yinfo.ignored));
        std::fflush(stdout);
        if (!notes.empty()) {
            std::fprintf(stderr, "psxmorvek: texture pack: %s\n", notes.c_str());
            std::fflush(stderr);
        }
        return 1;
    } catch (const std::exception& e) {
        put_message(message, message_size, e.what());
        return 0;
    }
}

int gpu_hd_textures_reload(char* message, size_t message_size) {
    if (message && message_size) message[0] = 0;
    if (!s_hd.session) {
        put_message(message, message_size, "No texture-pack session is active.");
        return 0;
    }
    // A copy is needed because configure destroys the session that owns this string.
    const std::string root = s_hd.session->root;
    return gpu_hd_textures_configure(root.c_str(), s_hd.session->replace, s_hd.session->dump, message, message_size);
}

void gpu_hd_textures_shutdown() {
    if (s_hd.session) gl_renderer_render_thread_sync("hd_configure");
    install(nullptr);
}

void gpu_hd_textures_set_dump_enabled(int on) {
    HdTextureSession* s = s_hd.session.get();
    // Asking for the state already in force does nothing.
    if (!s || (on != 0) == s->dump) return;
    gl_renderer_render_thread_sync("hd_set_dump");
    if (on) {
        // Dumping starts from the uploads seen from now on.
        if (!s->replace) guarded([](HdTextureSession& t) { reset_all_tracking(t); });
        gl_renderer_set_hd_texture_mode(1);
        s->dump = true;
        s->dump_failed = false;
        return;
    }
    char text[256] = {};
    // On failure dump stays true and dump_failed is set, so recording stops but another request to
    // switch off gets past the test above and tries the flush again.
    if (yaml_texture_pack_flush_dumps(s->yaml_pack, text, sizeof text) < 0) {
        s->last_error = text;
        s->dump_failed = true;
        return;
    }
    gl_renderer_set_hd_texture_mode(s->replace);
    s->dump = false;
    s->dump_failed = false;
}

// The root string points into the session, so it must not be used after the session is replaced or
// shut down. Without a session both strings are empty and the counters zero.
void gpu_hd_textures_get_diag(GpuHdTextureDiag* out) {
    if (!out) return;
    *out = GpuHdTextureDiag{};
    static const char kEmpty[] = "";
    out->root = out->diagnostic = kEmpty;
    HdTextureSession* s = s_hd.session.get();
    if (!s) return;
    gl_renderer_render_thread_sync("hd_diag");
    HdTexturePackInfo info{};
    hd_texture_pack_get_info(s->hd_pack, &info);
    YamlTexturePackInfo yinfo{};
    yaml_texture_pack_get_info(s->yaml_pack, &yinfo);
    out->root = s->root.c_str();
    out->active = s->replace || s->dump;
    out->replacements = s->replace;
    // A failed dump reads as off here even though the switch itself is still set.
    out->dump = s->dump && !s->dump_failed;
    out->format = s->hd_pack ? 1 : 2;
    out->draw_queries = s->draw_queries;
    out->matched_draws = s->matched_draws;
    out->ready_draws = s->ready_draws;
    out->applied_draws = s->applied_draws;
    out->replacement_count = s->hd_pack ? info.replacements : yinfo.replacements;
    out->dumped_textures = yinfo.dumped_textures;
    out->pending_dump_sources = yinfo.pending_dump_sources;
    out->composition_hits = s->composition_hits;
    out->composition_builds = s->composition_builds;
    out->composition_pixels = s->composition_pixels;
    out->gl_uploads = s->gl_uploads;
    out->gl_evictions = s->gl_evictions;
    out->decoded_images = yinfo.decoded_images;
    out->decode_evictions = yinfo.decode_evictions;
    out->decoded_bytes = yinfo.decoded_bytes;
    out->hash_cache_hits = yinfo.hash_cache_hits;
    out->hash_cache_misses = yinfo.hash_cache_misses;
    out->hash_cache_entries = yinfo.hash_cache_size;
    std::string status = yinfo.message ? yinfo.message : "";
    // The pack's message and the session's last error are joined, for example "a; b"; either one
    // alone appears without the separator.
    if (!s->last_error.empty()) status += (status.empty() ? "" : "; ") + s->last_error;
    // Polling with an unchanged status reuses the last entry, so the list grows only when the text
    // changes.
    if (s->messages.empty() || s->messages.back() != status) s->messages.push_back(status);
    out->diagnostic = s->messages.back().c_str();
}

void gpu_hd_textures_note_gl_cache(int evicted) {
    if (s_hd.session) ++(evicted ? s_hd.session->gl_evictions : s_hd.session->gl_uploads);
}

uint32_t gpu_hd_textures_debug_uploads_at(uint32_t x, uint32_t y, char* text, size_t text_size) {
    if (text && text_size) text[0] = 0;
    HdTextureSession* s = s_hd.session.get();
    if (s) gl_renderer_render_thread_sync("hd_uploads");
    return s ? hd_texture_pack_debug_uploads_at(s->hd_pack, x, y, text, text_size) : 0;
}

void gpu_hd_textures_reset_tracking() {
    if (s_hd.session) gl_renderer_render_thread_sync("hd_reset");
    guarded([](HdTextureSession& s) { reset_all_tracking(s); });
}

// Rebuilds the Hashes.ini pack's tracking from what VRAM holds now. Each remembered rectangle is
// read back and hashed, and is tracked again if the pack has a texture for it.
void gpu_hd_textures_restage() {
    if (s_hd.session) gl_renderer_render_thread_sync("hd_reset");
    guarded([](HdTextureSession& s) {
        reset_all_tracking(s);
        const uint16_t* v = vram();
        if (!s.hd_pack || !v) return;
        for (uint64_t r : s.replaceable_uploads) {
            // Undoes the packing of upload_word: x is in the low 16 bits, then y, w and h.
            const int x = r & 0xFFFF, y = (r >> 16) & 0xFFFF, w = (r >> 32) & 0xFFFF, h = int(r >> 48);
            const std::vector<uint16_t> words = copy_rect(v, x, y, w, h);
            // A rectangle overwritten since it was remembered normally hashes to something the
            // pack lacks, and is skipped.
            if (hd_texture_pack_has_texture(s.hd_pack, hd_texture_crc32_words_le(words.data(), words.size())))
                hd_texture_pack_track_upload(s.hd_pack, x, y, static_cast<uint16_t>(w), static_cast<uint16_t>(h),
                                             words.data(), words.size(), nullptr);
        }
    });
}
