// The HD texture session: owns the configured pack and its switches, passes
// the renderer's VRAM reports on to the pack's tracking, finds the
// replacement for a draw and carries residency across save states.
//
// A folder holding a Hashes.ini opens as that format; the config.yaml-format
// pack is always made too (any other folder is one), and writes the dumps.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <toml.hpp>

#include "gl_renderer.h"
#include "hd_composition.h"
#include "hd_texture_pack.h"
#include "yaml_texture_pack.h"
#include "psx_hd_texture_session.h"
#include "psx_hd_textures.h"
#include "psx_host_atomic_file.h"
#include "psx_host_paths.h"
#include "psx_texture_image.h"
#include "psx_toml_depth.h"
#include "psx_utf8.h"

namespace fs = std::filesystem;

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

namespace {

constexpr uint64_t kPreloadCap = 536870912;  // 512 MiB
constexpr size_t kVramWords = 524288;
constexpr uint64_t kCompositionBytes = 67108864;  // 64 MiB
constexpr size_t kCompositions = 256;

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
SessionState s_hd;

void put_message(char* msg, size_t size, const std::string& text) {
    if (msg && size) std::snprintf(msg, size, "%s", text.c_str());
}

uint16_t* vram() { return gpu_hd_textures_vram(); }

// The folder counts as a Hashes.ini-format pack (checked in this order).
bool looks_like_hashes_pack(const std::string& root) {
    const fs::path p = fs::path(std::u8string(root.begin(), root.end()));
    std::error_code ec;
    if (fs::exists(p / "Hashes.ini", ec)) return true;
    fs::path parent = p.lexically_normal();
    if (!parent.has_filename()) parent = parent.parent_path();
    if (fs::exists(parent.parent_path() / "Hashes.ini", ec)) return true;
    static const std::string kSuffix = "-texture-replacements";
    const std::string name = psx_path::utf8(parent.filename());
    return name.size() >= kSuffix.size() && name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

void reset_all_tracking(HdTextureSession& s) {
    gl_renderer_clear_hd_texture_cache();
    s.compositions.clear();
    s.composition_bytes = 0;
    s.copy_pending = false;
    hd_texture_pack_reset_tracking(s.hd_pack);
    yaml_texture_pack_reset_tracking(s.yaml_pack);
}

// Copies a rectangle out of VRAM, wrapping at its edges.
std::vector<uint16_t> copy_rect(const uint16_t* v, int x, int y, int w, int h) {
    std::vector<uint16_t> out(static_cast<size_t>(w) * h);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) out[size_t(r) * w + c] = v[((y + r) % 512) * 1024 + (x + c) % 1024];
    return out;
}

uint64_t upload_word(int x, int y, int w, int h) {
    return uint64_t(x) | uint64_t(y) << 16 | uint64_t(w) << 32 | uint64_t(h) << 48;
}

void remember_replaceable(HdTextureSession& s, uint64_t rect) {
    for (uint64_t r : s.replaceable_uploads)
        if (r == rect) return;
    s.replaceable_uploads.push_back(rect);
    auto area = [&] {
        uint64_t sum = 0;
        for (uint64_t r : s.replaceable_uploads) sum += ((r >> 32) & 0xFFFF) * (r >> 48);
        return sum;
    };
    while (s.replaceable_uploads.size() > 1 && (s.replaceable_uploads.size() > 256 || area() > kVramWords))
        s.replaceable_uploads.erase(s.replaceable_uploads.begin());
}

// Tracking never throws into the renderer: an allocation failure resets it.
template <class Fn>
void guarded(Fn&& fn) {
    HdTextureSession* s = s_hd.session.get();
    if (!s) return;
    try {
        fn(*s);
    } catch (const std::bad_alloc&) { reset_all_tracking(*s); }
}

// ---- The operations the renderer front reaches --------------------------------
int op_active() { return s_hd.session && (s_hd.session->replace || s_hd.session->dump) ? 1 : 0; }
int op_dump_enabled() { return s_hd.session && s_hd.session->dump ? 1 : 0; }
int op_replacements_enabled() { return s_hd.session && s_hd.session->replace ? 1 : 0; }

void op_set_vram(uint16_t*) {
    guarded([](HdTextureSession& s) { reset_all_tracking(s); });
}

void invalidate_rect(int x, int y, int w, int h) {
    guarded([&](HdTextureSession& s) {
        if (w <= 0 || h <= 0) return;
        if (w > 1024 || h > 512) {
            reset_all_tracking(s);
            return;
        }
        hd_texture_pack_invalidate(s.hd_pack, static_cast<uint16_t>(((x % 1024) + 1024) % 1024),
                                   static_cast<uint16_t>(((y % 512) + 512) % 512), static_cast<uint16_t>(w),
                                   static_cast<uint16_t>(h));
        yaml_texture_pack_invalidate(s.yaml_pack, static_cast<uint32_t>(x) & 1023, static_cast<uint32_t>(y) & 511,
                                     static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    });
}

void op_begin_copy(int sx, int sy, int dx, int dy, int w, int h) {
    if (s_hd.session) s_hd.session->copy_pending = false;
    if (w < 1 || w > 1024 || h < 1 || h > 512) {
        guarded([](HdTextureSession& s) { reset_all_tracking(s); });
        return;
    }
    guarded([&](HdTextureSession& s) {
        hd_texture_pack_invalidate(s.hd_pack, static_cast<uint16_t>(dx & 1023), static_cast<uint16_t>(dy & 511),
                                   static_cast<uint16_t>(w), static_cast<uint16_t>(h));
        if (vram())
            s.copy_pending = yaml_texture_pack_begin_copy(
                                 s.yaml_pack, static_cast<uint32_t>(sx) & 1023, static_cast<uint32_t>(sy) & 511,
                                 static_cast<uint32_t>(dx) & 1023, static_cast<uint32_t>(dy) & 511,
                                 static_cast<uint32_t>(w), static_cast<uint32_t>(h), vram(), kVramWords) == 1;
        else yaml_texture_pack_invalidate(s.yaml_pack, dx & 1023, dy & 511, w, h);
    });
}

void op_end_copy() {
    guarded([](HdTextureSession& s) {
        if (s.copy_pending && vram()) yaml_texture_pack_end_copy(s.yaml_pack, vram(), kVramWords);
        s.copy_pending = false;
    });
}

void op_track_upload(int x, int y, int w, int h, const uint16_t*) {
    guarded([&](HdTextureSession& s) {
        const uint16_t* v = vram();
        if (!v || w < 1 || w > 1024 || h < 1 || h > 512) return;
        if (w == 1024 && h == 512) {
            reset_all_tracking(s);
            return;
        }
        x = ((x % 1024) + 1024) % 1024;
        y = ((y % 512) + 512) % 512;
        const std::vector<uint16_t> words = copy_rect(v, x, y, w, h);
        uint32_t crc = 0;
        hd_texture_pack_track_upload(s.hd_pack, x, y, static_cast<uint16_t>(w), static_cast<uint16_t>(h), words.data(),
                                     words.size(), &crc);
        if (s.hd_pack && hd_texture_pack_has_texture(s.hd_pack, crc)) remember_replaceable(s, upload_word(x, y, w, h));
        if (x + w <= 1024 && y + h <= 512)
            yaml_texture_pack_track_upload(s.yaml_pack, x, y, static_cast<uint32_t>(w), static_cast<uint32_t>(h), v,
                                           kVramWords);
        else yaml_texture_pack_invalidate(s.yaml_pack, x, y, w, h);
    });
}

// The draw's query: the texture window applied to its bounds. False when
// the draw cannot be queried.
bool build_query(int texpage, int clut_x, int clut_y, const GpuHdTexWindow& b, uint32_t tw, HdTextureDrawQuery* q) {
    const int mode = (texpage >> 7) & 3;
    if (mode == 3 || b.u_min < 0 || b.v_min < 0 || b.u_max > 255 || b.v_max > 255 || b.u_min > b.u_max ||
        b.v_min > b.v_max)
        return false;
    const int mx = tw & 31, my = (tw >> 5) & 31, ox = (tw >> 10) & 31, oy = (tw >> 15) & 31;
    auto window = [](int lo, int hi, int mask, int off, uint8_t* out_lo, uint8_t* out_hi) {
        int a = 255, z = 0;
        for (int t = lo; t <= hi; ++t) {
            const int w = (t & ~(mask * 8)) | ((off & mask) * 8);
            a = std::min(a, w);
            z = std::max(z, w);
        }
        *out_lo = static_cast<uint8_t>(a);
        *out_hi = static_cast<uint8_t>(z);
    };
    *q = HdTextureDrawQuery{};
    window(b.u_min, b.u_max, mx, ox, &q->min_u, &q->max_u);
    window(b.v_min, b.v_max, my, oy, &q->min_v, &q->max_v);
    q->colour_mode = static_cast<uint8_t>(mode);
    q->page_x = static_cast<uint16_t>((texpage & 15) * 64);
    q->page_y = static_cast<uint16_t>(texpage & 16 ? 256 : 0);
    q->clut_x = static_cast<uint16_t>(clut_x);
    q->clut_y = static_cast<uint16_t>(clut_y);
    q->vram = vram();
    q->vram_words = kVramWords;
    return true;
}

// A draw recorded for dumping; a failure stops dumping until it is switched.
void dump_query(HdTextureSession& s, const HdTextureDrawQuery& q, int semi) {
    if (!s.dump || s.dump_failed || !s.yaml_pack) return;
    char text[256] = {};
    const int r = yaml_texture_pack_dump_draw(s.yaml_pack, &q, semi, text, sizeof text);
    if (r == 1) ++s.dumps_written;
    if (r < 0) {
        s.dump_failed = true;
        s.last_error = text;
    }
}

void op_observe_draw(int texpage, int clut_x, int clut_y, GpuHdTexWindow b, uint32_t tw, int semi) {
    HdTextureSession* s = s_hd.session.get();
    HdTextureDrawQuery q;
    if (!s || !s->dump || s->dump_failed || !vram() || !build_query(texpage, clut_x, clut_y, b, tw, &q)) return;
    ++s->draw_queries;
    dump_query(*s, q, semi);
}

// What a composition is made of: the draw's page and texel box, the
// title's texels and palette under it, the filter and every piece's place.
std::vector<uint64_t> composition_key(const HdTextureDrawQuery& q, const YamlTextureMatch* pieces, size_t n,
                                      bool linear) {
    const uint32_t k = 4u >> q.colour_mode;
    std::vector<uint64_t> key;
    key.reserve(5 + 10 * n);
    key.push_back(uint64_t(q.page_x) | uint64_t(q.page_y) << 16 | uint64_t(q.colour_mode) << 32);
    key.push_back(uint64_t(q.min_u) | uint64_t(q.min_v) << 8 | uint64_t(q.max_u) << 16 | uint64_t(q.max_v) << 24);
    key.push_back(yaml_texture_hash_rect(q.vram, q.vram_words, q.page_x + q.min_u / k, q.page_y + q.min_v,
                                         q.max_u / k - q.min_u / k + 1, uint32_t(q.max_v - q.min_v + 1)));
    const int entries = q.colour_mode == 0 ? 16 : q.colour_mode == 1 ? 256 : 0;
    uint16_t palette[256];
    for (int i = 0; i < entries; ++i) palette[i] = q.vram[size_t(q.clut_y & 511) * 1024 + (q.clut_x + i) % 1024];
    key.push_back(entries ? yaml_texture_hash_words_le(palette, size_t(entries)) : 0);
    key.push_back(linear ? 1 : 0);
    for (size_t i = 0; i < n; ++i) {
        const YamlTextureMatch& p = pieces[i];
        key.insert(key.end(), {p.entry, uint64_t(int64_t(p.origin_u)), uint64_t(int64_t(p.origin_v)), p.span_u,
                               p.span_v, uint64_t(int64_t(p.cover_x)), uint64_t(int64_t(p.cover_y)), p.cover_w,
                               p.cover_h, p.key.semitransparent});
    }
    return key;
}

std::shared_ptr<HdSessionComposition> find_composition(HdTextureSession& s, const std::vector<uint64_t>& key,
                                                       uint64_t mask) {
    for (const auto& c : s.compositions)
        if (c->ready_mask == mask && c->key == key) {
            ++s.composition_hits;
            c->last_use = ++s.composition_clock;
            return c;
        }
    return nullptr;
}

// A new composition joins the cache, the least recently used going first
// while it holds 256 or the bytes pass 64 MiB.
std::shared_ptr<HdSessionComposition> build_composition(HdTextureSession& s, const HdTextureDrawQuery& q,
                                                        const YamlTextureMatch* pieces, const HdTexturePixels* decoded,
                                                        size_t n, bool linear, std::vector<uint64_t> key,
                                                        uint64_t mask) {
    auto c = std::make_shared<HdSessionComposition>();
    if (!hd_compose(q, pieces, decoded, n, linear, &c->image)) return nullptr;
    const uint64_t bytes = c->image.pixels.size();
    while (!s.compositions.empty() &&
           (s.compositions.size() >= kCompositions || s.composition_bytes + bytes > kCompositionBytes)) {
        auto oldest = std::min_element(s.compositions.begin(), s.compositions.end(),
                                       [](const auto& a, const auto& b) { return a->last_use < b->last_use; });
        s.composition_bytes -= (*oldest)->image.pixels.size();
        s.compositions.erase(oldest);
    }
    ++s.composition_builds;
    s.composition_pixels += uint64_t(c->image.width) * c->image.height;
    c->key = std::move(key);
    c->ready_mask = mask;
    c->id = ++s_hd.composition_serial | uint64_t(1) << 63;
    c->last_use = ++s.composition_clock;
    s.compositions.push_back(c);
    s.composition_bytes += bytes;
    return c;
}

// The config.yaml-format pack's replacement: the one piece that covers the
// whole draw, or an image composed of every piece over the title's texels.
int acquire_yaml(HdTextureSession& s, const HdTextureDrawQuery& q, int semi, bool gl, GpuHdTextureImage* image) {
    YamlTextureMatch pieces[64];
    size_t n = 0;
    if (yaml_texture_pack_match_parts(s.yaml_pack, &q, semi, pieces, 64, &n) != 1 || n == 0) return 0;
    auto covers = [&](const YamlTextureMatch& p) {
        return p.cover_x <= q.min_u && p.cover_y <= q.min_v && p.cover_x + p.cover_w > q.max_u &&
               p.cover_y + p.cover_h > q.max_v;
    };
    auto owner = std::make_unique<GpuHdTextureOwner>();
    ++s.matched_draws;
    // The software renderer draws into guest VRAM: decodes are waited for so
    // the picture never depends on the worker's timing. The GPU's picture
    // in HD-texture mode is not what the title reads: it takes what is ready.
    auto decode = [&](const YamlTextureMatch& p, HdTexturePixels* px) {
        const int asked = gl ? yaml_texture_pack_request_decode(s.yaml_pack, p.entry)
                             : yaml_texture_pack_request_decode_wait(s.yaml_pack, p.entry);
        return asked >= 0 && yaml_texture_pack_acquire_decoded(s.yaml_pack, p.entry, px) == 1;
    };
    if (n == 1 && covers(pieces[0])) {
        uint32_t w = 0, h = 0;
        if (gl && gl_renderer_hd_texture_cached(pieces[0].entry, s_hd.generation, &w, &h)) {
            // The GPU holds its copy: no pixels, no decode.
            image->width = w;
            image->height = h;
            image->stride = w * 4;
        } else {
            if (!decode(pieces[0], &owner->hd)) return 0;
            image->pixels = owner->hd.pixels;
            image->width = owner->hd.width;
            image->height = owner->hd.height;
            image->stride = owner->hd.stride;
        }
        image->origin_u = pieces[0].origin_u;
        image->origin_v = pieces[0].origin_v;
        image->span_u = pieces[0].span_u;
        image->span_v = pieces[0].span_v;
        image->key = pieces[0].entry;
        image->kind = pieces[0].key.semitransparent ? HD_IMAGE_SINGLE_SEMI : HD_IMAGE_SINGLE;
    } else {
        const bool linear = yaml_texture_pack_linear_filter(s.yaml_pack) != 0;
        std::vector<uint64_t> key = composition_key(q, pieces, n, linear);
        const uint64_t all = n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
        std::shared_ptr<HdSessionComposition> c = find_composition(s, key, all);
        if (!c) {
            HdTexturePixels decoded[64] = {};
            uint64_t mask = 0;
            for (size_t i = 0; i < n; ++i) mask |= uint64_t(decode(pieces[i], &decoded[i])) << i;
            const uint32_t k = 4u >> q.colour_mode;
            if (mask && q.page_x + q.max_u / k <= 1023 && q.page_y + q.max_v <= 511) {
                c = find_composition(s, key, mask);
                if (!c) c = build_composition(s, q, pieces, decoded, n, linear, std::move(key), mask);
            }
            for (size_t i = 0; i < n; ++i) hd_texture_pixels_release(&decoded[i]);
            if (!c) return 0;
        }
        owner->composed = c;
        image->pixels = c->image.pixels.data();
        image->width = c->image.width;
        image->height = c->image.height;
        image->stride = c->image.width * 4;
        image->origin_u = q.min_u;
        image->origin_v = q.min_v;
        image->span_u = uint32_t(q.max_u - q.min_u + 1);
        image->span_v = uint32_t(q.max_v - q.min_v + 1);
        image->key = c->id;
        image->kind = HD_IMAGE_COMPOSED;
    }
    image->owner = owner.release();
    image->key_generation = s_hd.generation;
    ++s.ready_draws;
    return 1;
}

int acquire(int texpage, int clut_x, int clut_y, GpuHdTexWindow b, uint32_t tw, int semi, bool gl,
            GpuHdTextureImage* image) {
    *image = GpuHdTextureImage{};
    HdTextureSession* s = s_hd.session.get();
    if (!s) return 0;
    ++s->draw_queries;
    HdTextureDrawQuery q;
    if (!vram() || !build_query(texpage, clut_x, clut_y, b, tw, &q)) return 0;
    try {
        dump_query(*s, q, semi);
        if (!s->replace) return 0;
        if (!s->hd_pack) return acquire_yaml(*s, q, semi, gl, image);
        HdTextureMatch m;
        if (hd_texture_pack_match(s->hd_pack, &q, &m) != 1) return 0;
        auto* owner = new (std::nothrow) GpuHdTextureOwner();
        if (!owner) return 0;
        ++s->matched_draws;
        // The software renderer draws into guest VRAM: it waits for the
        // decode so the picture never depends on the worker's timing.
        const int asked = gl ? hd_texture_pack_request_decode(s->hd_pack, m.texture_hash, m.clut_hash)
                             : hd_texture_pack_request_decode_wait(s->hd_pack, m.texture_hash, m.clut_hash);
        if (asked < 0 || hd_texture_pack_acquire_decoded(s->hd_pack, m.texture_hash, m.clut_hash, &owner->hd) != 1) {
            delete owner;
            return 0;
        }
        const int k = 4 >> q.colour_mode;
        image->pixels = owner->hd.pixels;
        image->width = owner->hd.width;
        image->height = owner->hd.height;
        image->stride = owner->hd.stride;
        image->span_u = static_cast<uint32_t>(k * m.width);
        image->span_v = m.height;
        image->origin_u = q.min_u - (k * m.origin_x + q.min_u % k);
        image->origin_v = q.min_v - m.origin_y;
        image->key = static_cast<uint64_t>(m.texture_hash) << 32 | m.clut_hash;
        image->kind = m.clut_hash == 0xFFFFFFFFu ? HD_IMAGE_HASHES_INDEX : HD_IMAGE_HASHES_PALETTED;
        image->owner = owner;
        image->key_generation = s_hd.generation;
        ++s->ready_draws;
        return 1;
    } catch (const std::bad_alloc&) {
        *image = GpuHdTextureImage{};
        return 0;
    }
}

int op_acquire_draw(int texpage, int clut_x, int clut_y, GpuHdTexWindow b, uint32_t tw, int semi,
                    GpuHdTextureImage* image) {
    return acquire(texpage, clut_x, clut_y, b, tw, semi, false, image);
}

int op_acquire_gl_draw(int texpage, int clut_x, int clut_y, GpuHdTexWindow b, uint32_t tw, int semi,
                       GpuHdTextureImage* image) {
    return acquire(texpage, clut_x, clut_y, b, tw, semi, true, image);
}

void op_release_image(GpuHdTextureImage* image) {
    if (!image || !image->owner) return;
    hd_texture_pixels_release(&image->owner->hd);
    delete image->owner;
    image->owner = nullptr;
}

void op_note_applied() {
    if (s_hd.session) ++s_hd.session->applied_draws;
}

const GpuHdTexSessionOps kSessionOps = {
    .active = op_active,
    .dump_enabled = op_dump_enabled,
    .set_vram = op_set_vram,
    .begin_copy = op_begin_copy,
    .end_copy = op_end_copy,
    .begin_upload = invalidate_rect,
    .track_upload = op_track_upload,
    .invalidate = invalidate_rect,
    .observe_draw = op_observe_draw,
    .replacements_enabled = op_replacements_enabled,
    .acquire_draw = op_acquire_draw,
    .release_image = op_release_image,
    .acquire_gl_draw = op_acquire_gl_draw,
    .note_applied = op_note_applied,
};

void preload(HdTextureSession& s) {
    const auto start = std::chrono::steady_clock::now();
    HdTexturePreloadStats yaml{}, hd{};
    const int yaml_status = yaml_texture_pack_preload(s.yaml_pack, kPreloadCap, 4, &yaml);
    int hd_status = 1;
    if (s.hd_pack)
        hd_status = hd_texture_pack_preload(s.hd_pack, yaml.bytes > kPreloadCap ? 0 : kPreloadCap - yaml.bytes, 4, &hd);
    const long long ms = static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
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
}

void install(std::unique_ptr<HdTextureSession> next) {
    std::unique_ptr<HdTextureSession> old = std::move(s_hd.session);
    s_hd.session = std::move(next);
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

int gpu_hd_textures_configure(const char* root, int replace, int dump, char* message, size_t message_size) {
    if (message && message_size) message[0] = 0;
    if (!root || !root[0]) {
        if (replace || dump) {
            put_message(message, message_size, "Select an external texture-pack directory.");
            return 0;
        }
        gpu_hd_textures_shutdown();
        return 1;
    }
    try {
        auto next = std::make_unique<HdTextureSession>();
        next->root = root;
        next->replace = replace != 0;
        next->dump = dump != 0;
        if (looks_like_hashes_pack(next->root)) {
            if (!hd_texture_pack_create(root, &next->hd_pack, message, message_size)) return 0;
        } else {
            // A folder the detection missed can still open as such a pack.
            char ignored[256];
            hd_texture_pack_create(root, &next->hd_pack, ignored, sizeof ignored);
        }
        if (!next->hd_pack) {
            fs::path base = fs::path(std::u8string(next->root.begin(), next->root.end()));
            if (base.filename() == "replacements") base = base.parent_path();
            // A root that cannot hold them is refused by the reader below.
            std::error_code ec;
            fs::create_directories(base / "replacements", ec);
            fs::create_directories(base / "dumps", ec);
        }
        if (!yaml_texture_pack_create(root, &next->yaml_pack, message, message_size)) return 0;
        if (next->replace) preload(*next);
        HdTextureSession* old = s_hd.session.get();
        // The old session's work on the render thread ends here.
        if (old) gl_renderer_render_thread_sync("hd_configure");
        if (old) {
            gl_renderer_clear_hd_texture_cache();
            char text[256] = {};
            if (yaml_texture_pack_flush_dumps(old->yaml_pack, text, sizeof text) < 0) {
                old->last_error = text;
                put_message(message, message_size, text);
                return 0;
            }
        }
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
                std::free(blob);
                if (!loaded) {
                    put_message(message, message_size,
                                "Could not restore Hashes.ini texture-upload tracking during reload.");
                    return 0;
                }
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
    const std::string root = s_hd.session->root;
    return gpu_hd_textures_configure(root.c_str(), s_hd.session->replace, s_hd.session->dump, message, message_size);
}

void gpu_hd_textures_shutdown() {
    if (s_hd.session) gl_renderer_render_thread_sync("hd_configure");
    install(nullptr);
}

void gpu_hd_textures_set_dump_enabled(int on) {
    HdTextureSession* s = s_hd.session.get();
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
    if (yaml_texture_pack_flush_dumps(s->yaml_pack, text, sizeof text) < 0) {
        s->last_error = text;
        s->dump_failed = true;
        return;
    }
    gl_renderer_set_hd_texture_mode(s->replace);
    s->dump = false;
    s->dump_failed = false;
}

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
    if (!s->last_error.empty()) status += (status.empty() ? "" : "; ") + s->last_error;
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

void gpu_hd_textures_restage() {
    if (s_hd.session) gl_renderer_render_thread_sync("hd_reset");
    guarded([](HdTextureSession& s) {
        reset_all_tracking(s);
        const uint16_t* v = vram();
        if (!s.hd_pack || !v) return;
        for (uint64_t r : s.replaceable_uploads) {
            const int x = r & 0xFFFF, y = (r >> 16) & 0xFFFF, w = (r >> 32) & 0xFFFF, h = int(r >> 48);
            const std::vector<uint16_t> words = copy_rect(v, x, y, w, h);
            if (hd_texture_pack_has_texture(s.hd_pack, hd_texture_crc32_words_le(words.data(), words.size())))
                hd_texture_pack_track_upload(s.hd_pack, x, y, static_cast<uint16_t>(w), static_cast<uint16_t>(h),
                                             words.data(), words.size(), nullptr);
        }
    });
}

namespace {
void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
}  // namespace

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
    put_le32(buf + 4, 2);
    put_le32(buf + 8, hd_texture_crc32_words_le(vram(), kVramWords));
    put_le32(buf + 12, hd_texture_pack_identity(s->hd_pack));
    std::memcpy(buf + 16, blob, size);
    std::free(blob);
    *out = buf;
    *out_size = 16 + size;
    return 1;
}

int gpu_hd_textures_residency_load(const uint8_t* blob, size_t size) {
    HdTextureSession* s = s_hd.session.get();
    if (!blob || size < 16 || !s || !s->hd_pack || !vram() || std::memcmp(blob, "PHDR", 4) != 0 || le32(blob + 4) != 2)
        return 0;
    gl_renderer_render_thread_sync("hd_residency");
    if (le32(blob + 12) != hd_texture_pack_identity(s->hd_pack)) return 0;
    if (le32(blob + 8) != hd_texture_crc32_words_le(vram(), kVramWords)) return 0;
    if (!hd_texture_pack_tracking_state_check(blob + 16, size - 16)) return 0;
    return hd_texture_pack_tracking_state_load(s->hd_pack, blob + 16, size - 16);
}

namespace {
// Reads a replacement file whole and decodes it; throws the installer's text.
DecodedTextureImage decode_for_install(const fs::path& path, const std::string& name, uint64_t* total, size_t* count) {
    const uint64_t size = fs::file_size(path);
    *total += size;
    if (size < 1 || size > kTextureImageMaxBytes || *total > (uint64_t(4) << 30) || ++*count > 65536)
        throw std::runtime_error("Replacement image exceeds installer limits.");
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes(size);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    DecodedTextureImage image;
    std::string msg;
    if (!in || !texture_image_decode(bytes.data(), bytes.size(), kTextureImageMaxBytes, &image, &msg))
        throw std::runtime_error("Invalid image " + name + ": " + (msg.empty() ? "unreadable" : msg));
    return image;
}

// The end of an install check: no image, or the root and the success line.
int install_found(const std::string& root, size_t count, const char* game_id, char* root_out, size_t root_out_size,
                  char* status, size_t status_size) {
    if (count == 0) {
        put_message(status, status_size, "No texture pack installed");
        return 0;
    }
    if (!root_out || root_out_size <= root.size()) throw std::runtime_error("Selected path is too long.");
    std::snprintf(root_out, root_out_size, "%s", root.c_str());
    put_message(status, status_size,
                "Installed - " + std::to_string(count) + " validated images; target " +
                    std::string(game_id ? game_id : "") + ". Asset coverage depends on the pack.");
    return 1;
}

int install_refused(const std::exception& e, char* root_out, size_t root_out_size, char* status, size_t status_size) {
    if (root_out && root_out_size) root_out[0] = 0;
    put_message(status, status_size, std::string("Not installed - ") + e.what());
    return 0;
}

// Letters and digits only, upper case: SLUS-01234 and slus_012.34 agree.
std::string normalized(const std::string& text) {
    std::string out;
    for (char c : text)
        if (std::isalnum(static_cast<unsigned char>(c)))
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// A pack root of the title: a "replacements" folder beside a
// texture-pack.toml whose game_ids name the title, or, without that file,
// a folder named after the title. The file is read within 1 MiB.
bool pack_root_of(const fs::path& dir, const std::string& game) {
    std::error_code ec;
    if (!fs::is_directory(dir / "replacements", ec)) return false;
    const fs::path toml_file = dir / "texture-pack.toml";
    if (!fs::is_regular_file(toml_file, ec) || fs::is_symlink(toml_file, ec))
        return normalized(psx_path::utf8(dir.filename())) == game;
    std::ifstream in(toml_file, std::ios::binary);
    std::string bytes(1048577, '\0');
    in.read(bytes.data(), std::streamsize(bytes.size()));
    bytes.resize(size_t(in.gcount()));
    if (bytes.size() > 1048576) throw std::runtime_error("texture-pack.toml exceeds 1 MiB");
    // The TOML library reads past its buffer on some malformed bytes.
    if (!psx_utf8_valid(bytes.data(), bytes.size())) throw std::runtime_error("texture-pack.toml is not valid UTF-8");
    if (const size_t line = psx_toml_too_deep_line(bytes))
        throw std::runtime_error("texture-pack.toml nests arrays and inline tables too deep (line " +
                                 std::to_string(line) + ")");
    std::istringstream text(bytes);
    const toml::value doc = toml::parse(text, "texture-pack.toml");
    for (const toml::value& id : toml::find<std::vector<toml::value>>(doc, "game_ids"))
        if (normalized(id.as_string()) == game) return true;
    return false;
}

// The pack root the selection names: the folder itself (or the parent of
// its "replacements"), else the one root of the title found at most four
// levels below it, never through a link.
fs::path resolve_pack_root(const fs::path& selected, const std::string& game_id) {
    const std::string game = normalized(game_id);
    fs::path start = selected.lexically_normal();
    if (!start.has_filename()) start = start.parent_path();
    if (start.filename() == "replacements") start = start.parent_path();
    if (pack_root_of(start, game)) return start;
    std::vector<fs::path> found;
    size_t visited = 0;
    for (fs::recursive_directory_iterator it(selected, fs::directory_options::skip_permission_denied), end; it != end;
         ++it) {
        if (++visited > 4096) throw std::runtime_error("Folder scan limit reached; select the pack folder itself.");
        const std::string name = psx_path::utf8(it->path().filename());
        if (it->is_symlink() || !it->is_directory() || it.depth() >= 4 || name == "replacements" || name == "dumps") {
            if (it->is_directory() && !it->is_symlink()) it.disable_recursion_pending();
            continue;
        }
        if (pack_root_of(it->path(), game)) found.push_back(it->path());
    }
    if (found.empty())
        throw std::runtime_error("Incompatible or unidentified pack: no target for " + game_id +
                                 ". Select a matching game-ID folder or a pack declaring game_ids in "
                                 "texture-pack.toml.");
    if (found.size() > 1) throw std::runtime_error("Several compatible packs found; select the desired pack folder.");
    return found[0];
}

// The config.yaml-format check: the title's pack root is found from the
// selection; every image decodes at a whole multiple of its named size, and
// the reader sees each exactly once.
int validate_yaml_install(const std::string& sel, const char* game_id, char* root_out, size_t root_out_size,
                          char* status, size_t status_size) {
    try {
        const fs::path selected = fs::path(std::u8string(sel.begin(), sel.end()));
        const std::string candidate = psx_path::utf8(fs::absolute(resolve_pack_root(selected, game_id ? game_id : "")));
        YamlTexturePack* pack = nullptr;
        char why[1024] = {};
        if (!yaml_texture_pack_create(candidate.c_str(), &pack, why, sizeof why)) throw std::runtime_error(why);
        std::unique_ptr<YamlTexturePack, void (*)(YamlTexturePack*)> hold(pack, yaml_texture_pack_destroy);
        YamlTexturePackInfo info{};
        yaml_texture_pack_get_info(pack, &info);
        if (info.ambiguous || (info.message && info.message[0]))
            throw std::runtime_error(info.message && info.message[0] ? info.message : "Ambiguous replacement names.");
        const std::string root = info.root;
        const fs::path dir = fs::path(std::u8string(root.begin(), root.end())) / "replacements";
        size_t count = 0;
        uint64_t total = 0;
        std::error_code ec;
        if (fs::is_directory(dir, ec)) {
            for (fs::recursive_directory_iterator it(dir), end; it != end; ++it) {
                if (it->is_symlink()) throw std::runtime_error("Linked replacement files are not supported.");
                if (!it->is_regular_file()) continue;
                const std::string name = psx_path::utf8(it->path().filename());
                if (!image_extension(name)) continue;
                YamlTextureKey key{};
                if (!yaml_texture_parse_name(name.c_str(), &key))
                    throw std::runtime_error("Invalid replacement filename: " + name);
                const DecodedTextureImage image = decode_for_install(it->path(), name, &total, &count);
                const uint32_t w = static_cast<uint32_t>(image.width);
                if (w % key.width != 0 || image.height % key.height != 0 || w / key.width != image.height / key.height)
                    throw std::runtime_error("Replacement image has an incompatible scale: " + name);
            }
        }
        if (count && count != info.replacements)
            throw std::runtime_error("Incomplete or aliased pack: replacement/image counts differ.");
        return install_found(root, count, game_id, root_out, root_out_size, status, status_size);
    } catch (const std::exception& e) { return install_refused(e, root_out, root_out_size, status, status_size); }
}
}  // namespace

int gpu_hd_textures_validate_install(const char* selected, const char* game_id, char* root_out, size_t root_out_size,
                                     char* status, size_t status_size) {
    if (root_out && root_out_size) root_out[0] = 0;
    if (!selected || !selected[0]) {
        put_message(status, status_size, "No texture pack installed");
        return 0;
    }
    const std::string sel = selected;
    const fs::path dir = fs::path(std::u8string(sel.begin(), sel.end()));
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        put_message(status, status_size, "No texture pack installed - selected folder is missing.");
        return 0;
    }
    try {
        if (!looks_like_hashes_pack(sel))
            return validate_yaml_install(sel, game_id, root_out, root_out_size, status, status_size);
        HdTexturePack* pack = nullptr;
        char why[1024] = {};
        if (!hd_texture_pack_create(selected, &pack, why, sizeof why)) throw std::runtime_error(why);
        std::unique_ptr<HdTexturePack, void (*)(HdTexturePack*)> hold(pack, hd_texture_pack_destroy);
        HdTexturePackInfo info{};
        hd_texture_pack_get_info(pack, &info);
        // Every replacement file is a link-free regular file that decodes.
        size_t count = 0;
        uint64_t total = 0;
        fs::directory_iterator it(
            fs::path(std::u8string(info.replacement_dir, info.replacement_dir + std::strlen(info.replacement_dir)))),
            end;
        for (; it != end; ++it) {
            const std::string name = psx_path::utf8(it->path().filename());
            std::string ext = it->path().extension().string();
            for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (ext != ".png") continue;
            if (it->is_symlink()) throw std::runtime_error("Linked replacement files are not supported.");
            if (!it->is_regular_file()) continue;
            decode_for_install(it->path(), name, &total, &count);
        }
        if (count && info.ambiguous) throw std::runtime_error("Ambiguous replacement names.");
        return install_found(info.root, count, game_id, root_out, root_out_size, status, status_size);
    } catch (const std::exception& e) { return install_refused(e, root_out, root_out_size, status, status_size); }
}
