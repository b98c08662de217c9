// Upload tracking of the Hashes.ini-format pack: every upload with the parts
// of it still intact in VRAM. Later writes cut fragments away; an upload with
// nothing left is forgotten. A draw is traced to the upload that covers it.
#include <algorithm>
#include <cstdio>
#include <zlib.h>

#include "hashes_pack_internal.h"

namespace hdpack {

Rect fragment_bounds(const std::vector<Fragment>& fragments) {
    Rect u;
    for (const Fragment& f : fragments) {
        if (u.w == 0 || u.h == 0) {
            u = {f.x, f.y, f.w, f.h};
            continue;
        }
        const uint32_t x = std::min(u.x, f.x), y = std::min(u.y, f.y);
        const uint32_t r = std::max(u.x + u.w, f.x + f.w), b = std::max(u.y + u.h, f.y + f.h);
        u = {x, y, r - x, b - y};
    }
    return u;
}

void rebuild_bounds(HdTexturePack& pack) {
    std::vector<Fragment> all;
    for (const Upload& up : pack.uploads)
        if (up.bounds.w && up.bounds.h) all.push_back({up.bounds.x, up.bounds.y, up.bounds.w, up.bounds.h, 0, 0});
    pack.bounds = fragment_bounds(all);
}

// The wrap pieces of a rectangle, in the upload's own order, with the
// offset of each inside it.
std::vector<Fragment> physical_fragments(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    std::vector<Fragment> out;
    if (w < 1 || w > 1024 || h < 1 || h > 512) return out;
    const uint32_t x0 = x % 1024, y0 = y % 512;
    const uint32_t w0 = std::min(w, 1024 - x0), h0 = std::min(h, 512 - y0);
    const uint32_t xs[2][3] = {{x0, w0, 0}, {0, w - w0, w0}};
    const uint32_t ys[2][3] = {{y0, h0, 0}, {0, h - h0, h0}};
    for (const auto& vy : ys)
        for (const auto& hx : xs)
            if (hx[1] && vy[1]) out.push_back({hx[0], vy[0], hx[1], vy[1], hx[2], vy[2]});
    return out;
}

namespace {

bool overlaps(const Fragment& f, const Fragment& r) {
    return f.x < r.x + r.w && r.x < f.x + f.w && f.y < r.y + r.h && r.y < f.y + f.h;
}

void subtract(const Fragment& f, const Fragment& r, std::vector<Fragment>& out) {
    if (!overlaps(f, r)) {
        out.push_back(f);
        return;
    }
    const uint32_t top = std::max(f.y, r.y), bottom = std::min(f.y + f.h, r.y + r.h);
    const uint32_t left = std::max(f.x, r.x), right = std::min(f.x + f.w, r.x + r.w);
    auto emit = [&](uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        if (w && h) out.push_back({x, y, w, h, f.src_x + (x - f.x), f.src_y + (y - f.y)});
    };
    emit(f.x, f.y, f.w, top - f.y);
    emit(f.x, bottom, f.w, f.y + f.h - bottom);
    emit(f.x, top, left - f.x, bottom - top);
    emit(right, top, f.x + f.w - right, bottom - top);
}

void invalidate_rect(HdTexturePack& pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    if (w == 0 || w > 1024 || h == 0 || h > 512 || pack.bounds.w == 0 || pack.bounds.h == 0) return;
    const Fragment whole{x, y, w, h, 0, 0};
    const Fragment pb{pack.bounds.x, pack.bounds.y, pack.bounds.w, pack.bounds.h, 0, 0};
    if (x + w <= 1024 && y + h <= 512 && !overlaps(whole, pb)) return;
    const std::vector<Fragment> pieces = physical_fragments(x, y, w, h);
    bool erased = false;
    for (Upload& up : pack.uploads) {
        for (const Fragment& r : pieces) {
            const Fragment ub{up.bounds.x, up.bounds.y, up.bounds.w, up.bounds.h, 0, 0};
            if (!overlaps(ub, r)) continue;
            std::vector<Fragment> next;
            for (const Fragment& f : up.fragments) subtract(f, r, next);
            up.fragments = std::move(next);
            up.bounds = fragment_bounds(up.fragments);
        }
        erased = erased || up.fragments.empty();
    }
    if (erased)
        pack.uploads.erase(std::remove_if(pack.uploads.begin(), pack.uploads.end(),
                                          [](const Upload& u) { return u.fragments.empty(); }),
                           pack.uploads.end());
    rebuild_bounds(pack);
}

}  // namespace

bool covered_by(const Upload& up, const Fragment& rect) {
    std::vector<Fragment> remaining{rect}, next;
    for (const Fragment& f : up.fragments) {
        next.clear();
        for (const Fragment& r : remaining) subtract(r, f, next);
        remaining.swap(next);
        if (remaining.empty()) return true;
    }
    return false;
}

}  // namespace hdpack

using namespace hdpack;

uint32_t hd_texture_crc32_words_le(const uint16_t* words, size_t count) {
    if (!words || !count) return 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    uint8_t chunk[2048];
    size_t done = 0;
    while (done < count) {
        const size_t n = std::min(count - done, sizeof chunk / 2);
        for (size_t i = 0; i < n; ++i) {
            chunk[2 * i] = static_cast<uint8_t>(words[done + i]);
            chunk[2 * i + 1] = static_cast<uint8_t>(words[done + i] >> 8);
        }
        crc = crc32(crc, chunk, static_cast<uInt>(2 * n));
        done += n;
    }
    return static_cast<uint32_t>(crc);
}

int hd_texture_pack_track_upload(HdTexturePack* pack, uint32_t x, uint32_t y, uint16_t w, uint16_t h,
                                 const uint16_t* words, size_t word_count, uint32_t* out_crc) {
    if (out_crc) *out_crc = 0;
    if (!pack || !words || h == 0 || h > 512 || w == 0 || w > 1024 || word_count < size_t(w) * h) return 0;
    const uint32_t crc = hd_texture_crc32_words_le(words, size_t(w) * h);
    invalidate_rect(*pack, x, y, w, h);
    Upload up;
    up.serial = pack->next_serial++;
    up.crc = crc;
    up.width = w;
    up.height = h;
    up.fragments = physical_fragments(x, y, w, h);
    up.bounds = fragment_bounds(up.fragments);
    pack->uploads.push_back(std::move(up));
    rebuild_bounds(*pack);
    if (out_crc) *out_crc = crc;
    return 1;
}

void hd_texture_pack_invalidate(HdTexturePack* pack, uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
    if (pack) invalidate_rect(*pack, x, y, w, h);
}

void hd_texture_pack_reset_tracking(HdTexturePack* pack) {
    if (!pack) return;
    pack->uploads.clear();
    pack->bounds = Rect{};
}

size_t hd_texture_pack_tracking_upload_count(const HdTexturePack* pack) { return pack ? pack->uploads.size() : 0; }

uint32_t hd_texture_pack_debug_uploads_at(const HdTexturePack* pack, uint32_t x, uint32_t y, char* out,
                                          size_t out_size) {
    if (!out || !out_size) return 0;
    out[0] = 0;
    if (!pack) return 0;
    uint32_t count = 0;
    size_t used = 0;
    for (auto it = pack->uploads.rbegin(); it != pack->uploads.rend(); ++it) {
        for (const Fragment& f : it->fragments) {
            if (x < f.x || x >= f.x + f.w || y < f.y || y >= f.y + f.h) continue;
            const int n = std::snprintf(
                out + used, out_size - used,
                "%s{\"serial\":%llu,\"hash\":\"%08x\",\"w\":%u,\"h\":%u,\"rect\":[%u,%u,%u,%u],\"src\":[%u,%u],"
                "\"in_pack\":%d}",
                count ? "," : "", static_cast<unsigned long long>(it->serial), it->crc, it->width, it->height, f.x, f.y,
                f.w, f.h, f.src_x, f.src_y, pack->texture_hashes.count(it->crc) ? 1 : 0);
            if (n < 0 || static_cast<size_t>(n) >= out_size - used) return count;
            used += static_cast<size_t>(n);
            ++count;
            break;
        }
    }
    return count;
}
