// Upload tracking of the Hashes.ini-format pack: every upload with the parts
// of it still intact in VRAM. Later writes cut fragments away; an upload with
// nothing left is forgotten. A draw is traced to the upload that covers it.
#include <algorithm>
#include <cstdio>
#include <zlib.h>

#include "hashes_pack_internal.h"

namespace hdpack {

// The smallest rectangle around the fragments: {0,0,10,10} and {20,5,4,4} give {0,0,24,10}. The
// first fragment seeds it, which relies on a default Rect having no area; an empty list returns
// that default.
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

namespace {

// An empty side is passed over; otherwise its corner at 0,0 would stretch the union to the origin.
Rect union_of(const Rect& a, const Rect& b) {
    if (a.w == 0 || a.h == 0) return b;
    if (b.w == 0 || b.h == 0) return a;
    const uint32_t x = std::min(a.x, b.x), y = std::min(a.y, b.y);
    return {x, y, std::max(a.x + a.w, b.x + b.w) - x, std::max(a.y + a.h, b.y + b.h) - y};
}

// Calls fn with the index of each 32 by 32 cell the rectangle touches, on a grid of 32 columns by
// 16 rows. The clamps keep the index below 512 even for a rectangle reaching past VRAM.
template <class Fn>
void for_cells(const Rect& r, Fn&& fn) {
    if (r.w == 0 || r.h == 0) return;
    // Uses the last covered position, not the end: x = 0, w = 32 stays in column 0, while x = 30,
    // w = 4 ends at 33 and touches columns 0 and 1.
    const uint32_t c1 = std::min(31u, (r.x + r.w - 1) / 32), r1 = std::min(15u, (r.y + r.h - 1) / 32);
    for (uint32_t row = r.y / 32; row <= r1; ++row)
        for (uint32_t col = r.x / 32; col <= c1; ++col) fn(static_cast<uint16_t>(col + row * 32));
}

// Takes a position because upload_by_serial maps a serial to its place in pack.uploads; removing
// an element from that vector makes the map stale until index_rebuild. An upload with nothing left
// is not indexed.
void index_add(HdTexturePack& pack, size_t at) {
    Upload& up = pack.uploads[at];
    if (up.fragments.empty() || up.bounds.w == 0 || up.bounds.h == 0) return;
    pack.upload_by_serial[up.serial] = at;
    for_cells(up.bounds, [&](uint16_t c) {
        pack.cells[c].push_back(up.serial);
        up.cell_list.push_back(c);
    });
}

// Goes by the recorded cell list rather than the bounds, since invalidate_rect has already shrunk
// the bounds by the time it calls this.
void index_remove(HdTexturePack& pack, Upload& up) {
    for (uint16_t c : up.cell_list) {
        std::vector<uint64_t>& cell = pack.cells[c];
        cell.erase(std::remove(cell.begin(), cell.end(), up.serial), cell.end());
    }
    up.cell_list.clear();
    pack.upload_by_serial.erase(up.serial);
}

}  // namespace

// Builds the cells, the serial map and the pack bounds from pack.uploads alone. Elsewhere
// pack.bounds is only widened, so after partial cuts it may be larger than what is left; here it
// becomes tight again.
void index_rebuild(HdTexturePack& pack) {
    for (std::vector<uint64_t>& cell : pack.cells) cell.clear();
    pack.upload_by_serial.clear();
    pack.bounds = Rect{};
    for (size_t i = 0; i < pack.uploads.size(); ++i) {
        // index_add appends to this list, so old entries would otherwise stay in it.
        pack.uploads[i].cell_list.clear();
        index_add(pack, i);
        pack.bounds = union_of(pack.bounds, pack.uploads[i].bounds);
    }
}

// Returns the serials of uploads whose bounds share a cell with one of the rectangles. These are
// candidates only, and the caller still has to test the real overlap. An upload found in several
// cells is listed once, in ascending serial order.
std::vector<uint64_t> index_collect(const HdTexturePack& pack, const std::vector<Fragment>& rects) {
    std::vector<uint64_t> out;
    for (const Fragment& f : rects)
        for_cells(Rect{f.x, f.y, f.w, f.h},
                  [&](uint16_t c) { out.insert(out.end(), pack.cells[c].begin(), pack.cells[c].end()); });
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

// The wrap pieces of a rectangle, in the upload's own order, with the
// offset of each inside it.
std::vector<Fragment> physical_fragments(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    std::vector<Fragment> out;
    // Within these sizes a rectangle can cross each edge at most once, so two spans per axis are
    // enough.
    if (w < 1 || w > 1024 || h < 1 || h > 512) return out;
    const uint32_t x0 = x % 1024, y0 = y % 512;
    const uint32_t w0 = std::min(w, 1024 - x0), h0 = std::min(h, 512 - y0);
    // Each row is start, length and offset in the upload. With x = 1000 and w = 100 the spans are
    // {1000, 24, 0} and {0, 76, 24}; without a wrap the second has length 0 and is skipped below.
    const uint32_t xs[2][3] = {{x0, w0, 0}, {0, w - w0, w0}};
    const uint32_t ys[2][3] = {{y0, h0, 0}, {0, h - h0, h0}};
    for (const auto& vy : ys)
        for (const auto& hx : xs)
            if (hx[1] && vy[1]) out.push_back({hx[0], vy[0], hx[1], vy[1], hx[2], vy[2]});
    return out;
}

namespace {

// Ends are exclusive, so rectangles that merely touch do not overlap.
bool overlaps(const Fragment& f, const Fragment& r) {
    return f.x < r.x + r.w && r.x < f.x + f.w && f.y < r.y + r.h && r.y < f.y + f.h;
}

// Appends what remains of f outside r as up to four disjoint pieces: full-width strips above and
// below, then left and right parts between them. Cutting {2,3,4,5} out of {0,0,10,10} leaves areas
// 30, 20, 10 and 20, which is 100 less the 20 removed.
void subtract(const Fragment& f, const Fragment& r, std::vector<Fragment>& out) {
    if (!overlaps(f, r)) {
        out.push_back(f);
        return;
    }
    const uint32_t top = std::max(f.y, r.y), bottom = std::min(f.y + f.h, r.y + r.h);
    const uint32_t left = std::max(f.x, r.x), right = std::min(f.x + f.w, r.x + r.w);
    auto emit = [&](uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
        // The source offset moves with the piece's corner, so each piece still points at its own
        // texels in the upload.
        if (w && h) out.push_back({x, y, w, h, f.src_x + (x - f.x), f.src_y + (y - f.y)});
    };
    emit(f.x, f.y, f.w, top - f.y);
    emit(f.x, bottom, f.w, f.y + f.h - bottom);
    emit(f.x, top, left - f.x, bottom - top);
    emit(right, top, f.x + f.w - right, bottom - top);
}

// Cuts a written rectangle out of the tracked uploads. It finds candidates through the cell index,
// cuts their fragments, and re-indexes each changed upload before going on to the next.
void invalidate_rect(HdTexturePack& pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    if (w == 0 || w > 1024 || h == 0 || h > 512 || pack.bounds.w == 0 || pack.bounds.h == 0) return;
    const Fragment whole{x, y, w, h, 0, 0};
    const Fragment pb{pack.bounds.x, pack.bounds.y, pack.bounds.w, pack.bounds.h, 0, 0};
    // Only a rectangle that does not cross an edge can be compared with the pack bounds directly;
    // one that wraps goes on to be split first.
    if (x + w <= 1024 && y + h <= 512 && !overlaps(whole, pb)) return;
    const std::vector<Fragment> pieces = physical_fragments(x, y, w, h);
    bool erased = false;
    // The serials are a copy, so the cells may be changed inside the loop.
    for (uint64_t serial : index_collect(pack, pieces)) {
        auto found = pack.upload_by_serial.find(serial);
        if (found == pack.upload_by_serial.end()) continue;
        const size_t at = found->second;
        Upload& up = pack.uploads[at];
        bool changed = false;
        for (const Fragment& r : pieces) {
            // Taken afresh for each piece, because the previous piece may have shrunk the bounds.
            const Fragment ub{up.bounds.x, up.bounds.y, up.bounds.w, up.bounds.h, 0, 0};
            if (!overlaps(ub, r)) continue;
            std::vector<Fragment> next;
            for (const Fragment& f : up.fragments) subtract(f, r, next);
            up.fragments = std::move(next);
            up.bounds = fragment_bounds(up.fragments);
            changed = true;
        }
        if (!changed) continue;
        index_remove(pack, up);
        index_add(pack, at);
        erased = erased || up.fragments.empty();
    }
    // Emptied uploads stay in the vector until the loop is over, as erasing one earlier would
    // shift the positions the serial map still holds.
    if (erased) {
        pack.uploads.erase(std::remove_if(pack.uploads.begin(), pack.uploads.end(),
                                          [](const Upload& u) { return u.fragments.empty(); }),
                           pack.uploads.end());
        index_rebuild(pack);
    }
}

}  // namespace

// Cuts the upload's fragments out of rect one after another and succeeds once nothing remains, so
// a rect spread over several fragments counts as covered. An upload without fragments covers
// nothing.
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

// CRC-32 over the words as low byte then high byte, independent of the host's byte order. The
// chunk holds 1024 words, so 2500 words go in as 1024, 1024 and 452. Null or empty input gives 0.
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
    // Must come before the new upload is added; afterwards it would cut the new upload away as
    // well.
    invalidate_rect(*pack, x, y, w, h);
    Upload up;
    up.serial = pack->next_serial++;
    up.crc = crc;
    up.width = w;
    up.height = h;
    up.fragments = physical_fragments(x, y, w, h);
    up.bounds = fragment_bounds(up.fragments);
    // Widened here because invalidate_rect skips writes outside the pack bounds and would
    // otherwise miss the new upload.
    pack->bounds = union_of(pack->bounds, up.bounds);
    pack->uploads.push_back(std::move(up));
    index_add(*pack, pack->uploads.size() - 1);
    if (out_crc) *out_crc = crc;
    return 1;
}

void hd_texture_pack_invalidate(HdTexturePack* pack, uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
    if (pack) invalidate_rect(*pack, x, y, w, h);
}

// next_serial is kept, so uploads tracked after a reset do not reuse earlier serials.
void hd_texture_pack_reset_tracking(HdTexturePack* pack) {
    if (!pack) return;
    pack->uploads.clear();
    index_rebuild(*pack);
}

size_t hd_texture_pack_tracking_upload_count(const HdTexturePack* pack) { return pack ? pack->uploads.size() : 0; }

// Writes one JSON object for each upload with a fragment at the point, walking from the end of the
// vector where track_upload appends. The return value counts the entries written, not those that
// would have matched in a larger buffer.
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
            // snprintf returns the length it needed, so a value that reaches the space left means
            // the entry was cut off.
            if (n < 0 || static_cast<size_t>(n) >= out_size - used) {
                out[used] = 0;  // whole entries only: the list stays valid JSON
                return count;
            }
            used += static_cast<size_t>(n);
            ++count;
            break;
        }
    }
    return count;
}
