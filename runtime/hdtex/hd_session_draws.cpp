// The HD texture session's side of the GPU's reports: VRAM uploads, copies
// and fills kept in the packs' tracking, the textured draws dumped, and the
// replacement found for a draw (one image, or one composed of several).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "gl_renderer.h"
#include "hd_session_internal.h"

namespace hd_session {
namespace {

constexpr uint64_t kCompositionBytes = 67108864;  // 64 MiB
constexpr size_t kCompositions = 256;

// Each value must fit 16 bits or it would spill into its neighbour. For x 640, y 256, w 32, h 16
// the word is 0x0010002001000280. One word per rectangle makes the duplicate test a plain
// comparison.
uint64_t upload_word(int x, int y, int w, int h) {
    return uint64_t(x) | uint64_t(y) << 16 | uint64_t(w) << 32 | uint64_t(h) << 48;
}

// Keeps rectangles in order of first arrival for gpu_hd_textures_restage. One seen before keeps
// its old place. The oldest are dropped while there are more than 256, or while the summed area
// exceeds VRAM; overlaps count twice in that sum.
void remember_replaceable(HdTextureSession& s, uint64_t rect) {
    for (uint64_t r : s.replaceable_uploads)
        if (r == rect) return;
    s.replaceable_uploads.push_back(rect);
    auto area = [&] {
        uint64_t sum = 0;
        for (uint64_t r : s.replaceable_uploads) sum += ((r >> 32) & 0xFFFF) * (r >> 48);
        return sum;
    };
    // The size test keeps the newest rectangle, whatever its area.
    while (s.replaceable_uploads.size() > 1 && (s.replaceable_uploads.size() > 256 || area() > kVramWords))
        s.replaceable_uploads.erase(s.replaceable_uploads.begin());
}

// ---- The operations the renderer front reaches --------------------------------
int op_active() { return s_hd.session && (s_hd.session->replace || s_hd.session->dump) ? 1 : 0; }
int op_dump_enabled() { return s_hd.session && s_hd.session->dump ? 1 : 0; }
int op_replacements_enabled() { return s_hd.session && s_hd.session->replace ? 1 : 0; }

// The pointer is not used, as VRAM is read through vram(). Changing the memory makes everything
// tracked in the old one meaningless.
void op_set_vram(uint16_t*) {
    guarded([](HdTextureSession& s) { reset_all_tracking(s); });
}

// Serves both the start of an upload and a plain invalidation in the table at the end. An empty
// rectangle is ignored, and one larger than VRAM resets everything.
void invalidate_rect(int x, int y, int w, int h) {
    guarded([&](HdTextureSession& s) {
        if (w <= 0 || h <= 0) return;
        if (w > 1024 || h > 512) {
            reset_all_tracking(s);
            return;
        }
        // Adding 1024 after the first remainder brings negative coordinates into range: x of -8
        // becomes 1016. The masks in the second call give the same result.
        hd_texture_pack_invalidate(s.hd_pack, static_cast<uint16_t>(((x % 1024) + 1024) % 1024),
                                   static_cast<uint16_t>(((y % 512) + 512) % 512), static_cast<uint16_t>(w),
                                   static_cast<uint16_t>(h));
        yaml_texture_pack_invalidate(s.yaml_pack, static_cast<uint32_t>(x) & 1023, static_cast<uint32_t>(y) & 511,
                                     static_cast<uint32_t>(w), static_cast<uint32_t>(h));
    });
}

// Runs before the pixels move, and op_end_copy runs after. The Hashes.ini pack just forgets the
// destination, while the config.yaml pack follows the copied texels from source to destination.
void op_begin_copy(int sx, int sy, int dx, int dy, int w, int h) {
    // Clears a copy left open by an earlier begin, so the early return below cannot leave it for
    // the next end.
    if (s_hd.session) s_hd.session->copy_pending = false;
    // A size outside these limits cannot be followed, so all tracking is dropped rather than left
    // stale.
    if (w < 1 || w > 1024 || h < 1 || h > 512) {
        guarded([](HdTextureSession& s) { reset_all_tracking(s); });
        return;
    }
    guarded([&](HdTextureSession& s) {
        hd_texture_pack_invalidate(s.hd_pack, static_cast<uint16_t>(dx & 1023), static_cast<uint16_t>(dy & 511),
                                   static_cast<uint16_t>(w), static_cast<uint16_t>(h));
        // The copy is pending when the pack returns exactly 1. Otherwise op_end_copy has nothing
        // to complete.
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
        // The pack gets VRAM again here because the destination now holds the copied words.
        if (s.copy_pending && vram()) yaml_texture_pack_end_copy(s.yaml_pack, vram(), kVramWords);
        s.copy_pending = false;
    });
}

// The caller's pixel pointer is ignored and the words are read back from VRAM, so this must run
// after the upload has been written.
void op_track_upload(int x, int y, int w, int h, const uint16_t*) {
    guarded([&](HdTextureSession& s) {
        const uint16_t* v = vram();
        if (!v || w < 1 || w > 1024 || h < 1 || h > 512) return;
        // An upload of the whole VRAM replaces everything, so it is handled as a reset and not
        // recorded as a texture.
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
        // The rectangle is remembered when its checksum names a texture in the pack; other uploads
        // would be of no use to a restage.
        if (s.hd_pack && hd_texture_pack_has_texture(s.hd_pack, crc)) remember_replaceable(s, upload_word(x, y, w, h));
        // The config.yaml pack is given rectangles that lie inside VRAM. One that wraps, such as x
        // 1000 with w 64, is invalidated there instead, while the Hashes.ini pack above tracks it
        // from the unwrapped copy.
        if (x + w <= 1024 && y + h <= 512)
            yaml_texture_pack_track_upload(s.yaml_pack, x, y, static_cast<uint32_t>(w), static_cast<uint32_t>(h), v,
                                           kVramWords);
        else yaml_texture_pack_invalidate(s.yaml_pack, x, y, w, h);
    });
}

// The draw's query: the texture window applied to its bounds. False when
// the draw cannot be queried.
bool build_query(int texpage, int clut_x, int clut_y, const GpuHdTexWindow& b, uint32_t tw, HdTextureDrawQuery* q) {
    // Bits 7 and 8 of texpage give the colour mode, bits 0 to 3 the page column in steps of 64
    // words, and bit 4 the lower half. For 0x95 that is mode 1, page_x 320 and page_y 256.
    const int mode = (texpage >> 7) & 3;
    if (mode == 3 || b.u_min < 0 || b.v_min < 0 || b.u_max > 255 || b.v_max > 255 || b.u_min > b.u_max ||
        b.v_min > b.v_max)
        return false;
    // Four 5-bit fields: the mask for u and v, then the offset for u and v, all in units of 8
    // texels.
    const int mx = tw & 31, my = (tw >> 5) & 31, ox = (tw >> 10) & 31, oy = (tw >> 15) & 31;
    // Every coordinate is walked because masking does not preserve order. With mask 1 and offset
    // 0, the range 4 to 9 maps to 4, 5, 6, 7, 0, 1, so the result is 0 to 7, while the two ends
    // alone would give 4 and 1.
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
    // Once dump_failed is set, later draws leave here until dumping is switched off successfully.
    if (!s.dump || s.dump_failed || !s.yaml_pack) return;
    char text[256] = {};
    const int r = yaml_texture_pack_dump_draw(s.yaml_pack, &q, semi, text, sizeof text);
    if (r == 1) ++s.dumps_written;
    if (r < 0) {
        s.dump_failed = true;
        s.last_error = text;
    }
}

// Records a draw for dumping without looking for a replacement. Draws that cannot be queried are
// not counted here, unlike in acquire, which counts first.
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
    // Texels per VRAM word: 4 in mode 0, 2 in mode 1 and 1 in mode 2.
    const uint32_t k = 4u >> q.colour_mode;
    std::vector<uint64_t> key;
    // Five words describe the draw and ten describe each piece. The order of the pieces is part of
    // the key.
    key.reserve(5 + 10 * n);
    key.push_back(uint64_t(q.page_x) | uint64_t(q.page_y) << 16 | uint64_t(q.colour_mode) << 32);
    key.push_back(uint64_t(q.min_u) | uint64_t(q.min_v) << 8 | uint64_t(q.max_u) << 16 | uint64_t(q.max_v) << 24);
    // The width is counted in whole words touched. In mode 0, u from 3 to 8 covers words 0 to 2,
    // so 3 words are hashed. Hashing the texels themselves makes a change in VRAM miss the cache
    // without any explicit invalidation.
    key.push_back(yaml_texture_hash_rect(q.vram, q.vram_words, q.page_x + q.min_u / k, q.page_y + q.min_v,
                                         q.max_u / k - q.min_u / k + 1, uint32_t(q.max_v - q.min_v + 1)));
    const int entries = q.colour_mode == 0 ? 16 : q.colour_mode == 1 ? 256 : 0;
    uint16_t palette[256];
    // Palette entries wrap within their own row at column 1024. Mode 2 has no palette, so the loop
    // does not run and the hash pushed below is 0.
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

// The mask says which pieces were decoded when the image was composed. It must match as well as
// the key, so an image made while some pieces were missing is not taken for the complete one.
std::shared_ptr<HdSessionComposition> find_composition(HdTextureSession& s, const std::vector<uint64_t>& key,
                                                       uint64_t mask) {
    for (const auto& c : s.compositions)
        if (c->ready_mask == mask && c->key == key) {
            ++s.composition_hits;
            // The clock rises with each use, which gives build_composition its eviction order.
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
    // A failed composition returns before the cache is touched.
    if (!hd_compose(q, pieces, decoded, n, linear, &c->image)) return nullptr;
    const uint64_t bytes = c->image.pixels.size();
    // Room is made before the new image goes in. An image larger than the limit by itself empties
    // the cache and is still added.
    while (!s.compositions.empty() &&
           (s.compositions.size() >= kCompositions || s.composition_bytes + bytes > kCompositionBytes)) {
        auto oldest = std::min_element(s.compositions.begin(), s.compositions.end(),
                                       [](const auto& a, const auto& b) { return a->last_use < b->last_use; });
        // The byte count is lowered before the erase, which invalidates the iterator. An image
        // still held by a draw's owner survives eviction through its shared pointer.
        s.composition_bytes -= (*oldest)->image.pixels.size();
        s.compositions.erase(oldest);
    }
    ++s.composition_builds;
    s.composition_pixels += uint64_t(c->image.width) * c->image.height;
    c->key = std::move(key);
    c->ready_mask = mask;
    // Setting the top bit separates these ids from the entry numbers used as keys for single
    // images. The serial belongs to s_hd, so ids keep rising across sessions.
    c->id = ++s_hd.composition_serial | uint64_t(1) << 63;
    c->last_use = ++s.composition_clock;
    s.compositions.push_back(c);
    s.composition_bytes += bytes;
    return c;
}

// The config.yaml-format pack's replacement: the one piece that covers the
// whole draw, or an image composed of every piece over the title's texels.
int acquire_yaml(HdTextureSession& s, const HdTextureDrawQuery& q, int semi, bool gl, GpuHdTextureImage* image) {
    // The limit of 64 matches the bits in the readiness mask and the decoded array below.
    YamlTextureMatch pieces[64];
    size_t n = 0;
    if (yaml_texture_pack_match_parts(s.yaml_pack, &q, semi, pieces, 64, &n) != 1 || n == 0) return 0;
    // The far edge is exclusive, hence the strict comparison: cover_x 0 with cover_w 64 reaches u
    // 63, because 64 is greater than 63.
    auto covers = [&](const YamlTextureMatch& p) {
        return p.cover_x <= q.min_u && p.cover_y <= q.min_v && p.cover_x + p.cover_w > q.max_u &&
               p.cover_y + p.cover_h > q.max_v;
    };
    // Held by a unique_ptr so that the early returns free it; it passes to the image at the end.
    auto owner = std::make_unique<GpuHdTextureOwner>();
    ++s.matched_draws;
    // The software renderer draws into guest VRAM: decodes are waited for so
    // the picture never depends on the worker's timing. The GPU's picture
    // in HD-texture mode is not what the title reads: it takes what is ready.
    auto decode = [&](const YamlTextureMatch& p, HdTexturePixels* px) {
        const int asked = gl ? yaml_texture_pack_request_decode(s.yaml_pack, p.entry)
                             : yaml_texture_pack_request_decode_wait(s.yaml_pack, p.entry);
        // For a GPU draw the request may be accepted while the image is not ready. The draw then
        // goes without it, and a later one can pick it up.
        return asked >= 0 && yaml_texture_pack_acquire_decoded(s.yaml_pack, p.entry, px) == 1;
    };
    if (n == 1 && covers(pieces[0])) {
        uint32_t w = 0, h = 0;
        // The match needs the current generation as well as the entry. On a hit the pixel pointer
        // stays null, so the size and key must be enough for the GPU path.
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
        // One bit per piece, so 3 pieces give 7. Shifting a 64-bit value by 64 is undefined, which
        // is why a full set is handled apart.
        const uint64_t all = n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
        // Looking for the complete image first avoids requesting any decode when it is already
        // cached.
        std::shared_ptr<HdSessionComposition> c = find_composition(s, key, all);
        if (!c) {
            HdTexturePixels decoded[64] = {};
            uint64_t mask = 0;
            for (size_t i = 0; i < n; ++i) mask |= uint64_t(decode(pieces[i], &decoded[i])) << i;
            const uint32_t k = 4u >> q.colour_mode;
            // At least one piece must be ready, and the texel box must end inside VRAM. In mode 2,
            // page_x 960 with max_u 100 would reach column 1060 and is refused.
            if (mask && q.page_x + q.max_u / k <= 1023 && q.page_y + q.max_v <= 511) {
                // The same partial set may have been composed already. The key is moved away only
                // after this second lookup has used it.
                c = find_composition(s, key, mask);
                if (!c) c = build_composition(s, q, pieces, decoded, n, linear, std::move(key), mask);
            }
            // The decoded pieces are given back whether or not composing worked, since the
            // composed image has pixels of its own.
            for (size_t i = 0; i < n; ++i) hd_texture_pixels_release(&decoded[i]);
            if (!c) return 0;
        }
        // This share keeps the pixels alive until op_release_image, even if the cache evicts the
        // composition meanwhile.
        owner->composed = c;
        image->pixels = c->image.pixels.data();
        image->width = c->image.width;
        image->height = c->image.height;
        image->stride = c->image.width * 4;
        image->origin_u = q.min_u;
        image->origin_v = q.min_v;
        // Both bounds are inclusive, so u from 16 to 47 spans 32 texels. The composed image covers
        // exactly the draw's box.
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

// Shared by the software and GPU paths, with gl choosing whether to wait for a decode. Returns 1
// with an owned image that must go to op_release_image, or 0 when there is no replacement.
int acquire(int texpage, int clut_x, int clut_y, GpuHdTexWindow b, uint32_t tw, int semi, bool gl,
            GpuHdTextureImage* image) {
    *image = GpuHdTextureImage{};
    HdTextureSession* s = s_hd.session.get();
    if (!s) return 0;
    ++s->draw_queries;
    HdTextureDrawQuery q;
    if (!vram() || !build_query(texpage, clut_x, clut_y, b, tw, &q)) return 0;
    try {
        // Dumping comes before the replace test, so draws are recorded even when replacements are
        // off.
        dump_query(*s, q, semi);
        if (!s->replace) return 0;
        // When a Hashes.ini pack is open it answers alone; a draw it does not match is not tried
        // against the config.yaml pack.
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
        // The owner is not attached to the image yet, so this path has to delete it.
        if (asked < 0 || hd_texture_pack_acquire_decoded(s->hd_pack, m.texture_hash, m.clut_hash, &owner->hd) != 1) {
            delete owner;
            return 0;
        }
        const int k = 4 >> q.colour_mode;
        image->pixels = owner->hd.pixels;
        image->width = owner->hd.width;
        image->height = owner->hd.height;
        image->stride = owner->hd.stride;
        // The match gives its width in VRAM words: 16 words in mode 0 span 64 texels.
        image->span_u = static_cast<uint32_t>(k * m.width);
        image->span_v = m.height;
        // origin_x counts words from the texture's left edge to the draw, and the remainder is the
        // texel within the first word. In mode 0, min_u 18 with origin_x 3 gives 18 - (12 + 2) =
        // 4, the u where the texture starts. It can be negative when the texture begins left of
        // the page.
        image->origin_u = q.min_u - (k * m.origin_x + q.min_u % k);
        image->origin_v = q.min_v - m.origin_y;
        // The texture hash fills the high half and the palette hash the low half, so one texture
        // under two palettes gets two keys.
        image->key = static_cast<uint64_t>(m.texture_hash) << 32 | m.clut_hash;
        image->kind = m.clut_hash == 0xFFFFFFFFu ? HD_IMAGE_HASHES_INDEX : HD_IMAGE_HASHES_PALETTED;
        image->owner = owner;
        image->key_generation = s_hd.generation;
        ++s->ready_draws;
        return 1;
    } catch (const std::bad_alloc&) {
        *image = GpuHdTextureImage{};
        // The image was emptied first, so running out of memory looks to the caller like a draw
        // with no replacement.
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

// Frees what an acquire handed out. Clearing the owner makes a second call on the same image
// harmless, and deleting it also drops its share of a composed image.
void op_release_image(GpuHdTextureImage* image) {
    if (!image || !image->owner) return;
    hd_texture_pixels_release(&image->owner->hd);
    delete image->owner;
    image->owner = nullptr;
}

void op_note_applied() {
    if (s_hd.session) ++s_hd.session->applied_draws;
}

}  // namespace

// The order of reports matters: begin_upload forgets what lay under a rectangle, then track_upload
// records the new contents. Likewise begin_copy must come before its end_copy.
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

}  // namespace hd_session
