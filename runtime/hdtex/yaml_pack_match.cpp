// Matching a draw of the config.yaml-format pack: every entry whose texture
// overlaps what the draw samples, from tracked uploads and from hashed
// regions of the texture page, with its palette checked against VRAM.
#include <algorithm>

#include "yaml_pack_internal.h"

using namespace yamlpack;

namespace {

// The four limits below bound one uncached search in find_pieces. Passing any of them makes the
// whole search answer -1, never a partial list of pieces. This one is shared by the upload loop
// and the page loop.
constexpr size_t kEntryBudget = 4096;
constexpr size_t kGeometryBudget = 4096;
// Counts only rectangles missing from the hash cache, at two bytes a word. A 64x256-word page is
// 32768 bytes, so 128 of them still fit and the 129th goes over.
constexpr uint64_t kHashedBytesBudget = 4194304;
constexpr size_t kCandidateLimit = 256;
// yaml_texture_pack_match_draw sizes its array with this limit too, so a list accepted by
// find_pieces fits there.
constexpr size_t kPieceLimit = 64;

// Lives for one find_pieces call and only refers to the pack and the query, so it must not outlive
// them. `found` may hold duplicates, which find_pieces removes later. Once `exceeded` is set it
// stays set, and the loops stop on it.
struct Collector {
    YamlTexturePack& pack;
    const HdTextureDrawQuery& q;
    std::vector<YamlTextureMatch> found;
    bool exceeded = false;

    bool palette_ok(const YamlTextureKey& k) const {
        // Direct colour has no palette, so only entries with a zero palette hash fit. In the other
        // modes an inverted index range, or an index above 15 in mode 0, can never match.
        if (q.colour_mode == 2) return k.palette_hash == 0;
        if (k.palette_min > k.palette_max || (q.colour_mode == 0 && k.palette_max > 15)) return false;
        if (q.clut_x > 1023 || q.clut_x % 16 != 0 || q.clut_y >= 512) return false;
        const uint32_t full = q.colour_mode == 0 ? 15 : 255;
        size_t n;
        // A range over the whole palette is cut at the right edge of VRAM rather than refused. In
        // mode 1 with clut_x 960, only 64 words of the row are left and n is 64, not 256.
        if (k.palette_min == 0 && k.palette_max == full) {
            n = std::min<size_t>(full + 1, 1024 - q.clut_x);
        } else {
            // A partial range gets no such cut: if its last index would fall beyond column 1023,
            // the entry does not match.
            if (q.clut_x + k.palette_max > 1023) return false;
            n = size_t(k.palette_max) - k.palette_min + 1;
        }
        return yaml_texture_hash_words_le(q.vram + size_t(q.clut_y) * 1024 + q.clut_x, n) == k.palette_hash;
    }

    // Adds the entry if its palette fits and it covers some sampled texel. a and b are the
    // texture's origin in texels from the page's corner, and may be negative when it begins left
    // of or above the page. `backing` is in VRAM words and limits the piece to the data that
    // identified it.
    void collect(size_t index, int32_t a, int32_t b, const Rect& backing) {
        // Tested before the palette, so with 256 pieces held the next candidate ends the search
        // whether or not it would have fitted.
        if (found.size() >= kCandidateLimit) {
            exceeded = true;
            return;
        }
        const Entry& e = pack.entries[index];
        if (!palette_ok(e.key)) return;
        const int32_t t = int32_t(texels_per_word(q.colour_mode));
        const int32_t px = q.page_x, py = q.page_y;
        // The cover is the overlap of backing, texture and sampled range. With t 4, page_x 320, a
        // backing at x 330 and 16 wide, a 40, key width 64 and samples 50 to 90, u0 is 50 and u1
        // is 91, a cover 41 texels wide. The +1 is there because max_u is inclusive while u1 is
        // not.
        const int32_t u0 = std::max({t * (int32_t(backing.x) - px), a, int32_t(q.min_u)});
        const int32_t u1 =
            std::min({t * (int32_t(backing.x + backing.w) - px), a + int32_t(e.key.width), int32_t(q.max_u) + 1});
        const int32_t v0 = std::max({int32_t(backing.y) - py, b, int32_t(q.min_v)});
        const int32_t v1 =
            std::min({int32_t(q.max_v) + 1, int32_t(backing.y + backing.h) - py, b + int32_t(e.key.height)});
        if (u0 >= u1 || v0 >= v1) return;
        YamlTextureMatch m{};
        m.key = e.key;
        // Entry numbers start at 1, here and in the worker, so an index into pack.entries is
        // always the number minus one.
        m.entry = index + 1;
        // Borrowed from the entry's string. Since matches are also kept in the match cache, the
        // entry strings must stay in place as long as cached answers do.
        m.path = e.path.c_str();
        m.origin_u = a;
        m.origin_v = b;
        m.span_u = e.key.width;
        m.span_v = e.key.height;
        m.cover_x = u0;
        m.cover_y = v0;
        m.cover_w = static_cast<uint16_t>(u1 - u0);
        m.cover_h = static_cast<uint16_t>(v1 - v0);
        found.push_back(m);
    }
};

// Leaves out the entry number, the path and the semitransparency, so that two entries differing
// only in those count as one piece and find_pieces can choose between them.
bool same_piece(const YamlTextureMatch& a, const YamlTextureMatch& b) {
    return a.key.hash == b.key.hash && a.key.palette_hash == b.key.palette_hash && a.key.kind == b.key.kind &&
           a.key.format == b.key.format && a.key.palette_min == b.key.palette_min &&
           a.key.palette_max == b.key.palette_max && a.origin_u == b.origin_u && a.origin_v == b.origin_v &&
           a.span_u == b.span_u && a.span_v == b.span_v && a.cover_x == b.cover_x && a.cover_y == b.cover_y &&
           a.cover_w == b.cover_w && a.cover_h == b.cover_h;
}

// Sort order of the pieces: page textures first, then larger areas, so a 64x64 piece precedes a
// 32x64 one. Entry number and cover position settle ties, which keeps the result independent of
// the order of discovery.
bool before(const YamlTextureMatch& a, const YamlTextureMatch& b) {
    if (a.key.kind != b.key.kind) return a.key.kind == YAML_TEXTURE_PAGE;
    const uint32_t area_a = uint32_t(a.span_u) * a.span_v, area_b = uint32_t(b.span_u) * b.span_v;
    if (area_a != area_b) return area_a > area_b;
    if (a.entry != b.entry) return a.entry < b.entry;
    if (a.cover_y != b.cover_y) return a.cover_y < b.cover_y;
    return a.cover_x < b.cover_x;
}

}  // namespace

namespace {

// Compares the VRAM pointer, not the contents, so a cached answer is right only if writes to its
// page or palette row drop it. Semitransparency is not part of the query and is compared by the
// caller.
bool same_query(const HdTextureDrawQuery& a, const HdTextureDrawQuery& b) {
    return a.page_x == b.page_x && a.page_y == b.page_y && a.colour_mode == b.colour_mode && a.min_u == b.min_u &&
           a.max_u == b.max_u && a.min_v == b.min_v && a.max_v == b.max_v && a.clut_x == b.clut_x &&
           a.clut_y == b.clut_y && a.vram == b.vram && a.vram_words == b.vram_words;
}

// The pieces over the draw's rectangle r, sorted, into `unique`; the result code.
int find_pieces(YamlTexturePack* pack, const HdTextureDrawQuery& q, const Rect& r, int semitransparent,
                std::vector<YamlTextureMatch>& unique) {
    {
        const uint32_t t = texels_per_word(q.colour_mode);
        Collector c{*pack, q, {}, false};
        size_t examined = 0;
        // Counts across both loops: the 4096th entry is still examined, the 4097th sets
        // `exceeded`. A `break` on it leaves just the inner loop, and the test at the top of each
        // outer loop does the rest.
        auto entry_budget = [&] {
            if (++examined <= kEntryBudget) return true;
            c.exceeded = true;
            return false;
        };
        for (const Upload& u : pack->uploads) {
            if (c.exceeded) break;
            if (!overlaps(u.rect, r)) continue;
            Source& s = *u.source;
            // Set before the index is searched, so a sampled source is marked even when the pack
            // has no entry for its hash.
            s.used = true;
            auto list = pack->upload_index[q.colour_mode].find(s.hash);
            if (list == pack->upload_index[q.colour_mode].end()) continue;
            for (size_t index : list->second) {
                if (!entry_budget()) break;
                const YamlTextureKey& k = pack->entries[index].key;
                // The hash alone does not settle the shape: the same words could have been
                // uploaded with another width and height, and the offsets would then point
                // elsewhere.
                if (k.src_width != s.rect.w || k.src_height != s.rect.h) continue;
                // Key offsets and widths are in texels, rectangles in VRAM words. In mode 0,
                // offset_x 64 and width 32 give a rectangle 16 words into the source and 8 words
                // wide.
                const Rect tex{s.rect.x + k.offset_x / t, s.rect.y + k.offset_y, k.width / t, k.height};
                if (!overlaps(tex, r)) continue;
                // The texture is placed by its whole source but backed by u.rect alone, so the
                // cover stays within the words this upload stands for. The subtraction is signed
                // because a source may start left of the page: x 300 against page_x 320 gives -80
                // texels in mode 0.
                c.collect(index, int32_t(k.offset_x) + int32_t(t) * (int32_t(s.rect.x) - q.page_x),
                          int32_t(s.rect.y + k.offset_y) - q.page_y, u.rect);
                if (c.exceeded) break;
            }
        }
        size_t geometries = 0;
        uint64_t hashed = 0;
        // Walks the ordered key list rather than the map, whose order is unspecified. Each key
        // listed must exist in page_index, as at() throws otherwise.
        for (uint64_t geometry : pack->page_order[q.colour_mode]) {
            if (c.exceeded) break;
            const PageGroup& g = pack->page_index[q.colour_mode].at(geometry);
            const Rect gr{q.page_x + g.offset_x / t, q.page_y + g.offset_y, g.width / t, g.height};
            if (!overlaps(gr, r)) continue;
            auto cached = std::find_if(pack->hash_cache.begin(), pack->hash_cache.end(), [&](const PageHash& h) {
                return h.vram == q.vram && h.rect.x == gr.x && h.rect.y == gr.y && h.rect.w == gr.w && h.rect.h == gr.h;
            });
            const bool known = cached != pack->hash_cache.end();
            if (!known) hashed += uint64_t(gr.w) * gr.h * 2;
            // Checked before hashing, so the rectangle that would pass the budget is never read.
            // Cached rectangles cost no bytes but still count as geometries.
            if (++geometries > kGeometryBudget || hashed > kHashedBytesBudget) {
                c.exceeded = true;
                break;
            }
            uint64_t hash;
            if (known) {
                hash = cached->hash;
                ++pack->hash_cache_hits;
            } else {
                hash = yaml_texture_hash_rect(q.vram, q.vram_words, gr.x, gr.y, gr.w, gr.h);
                ++pack->hash_cache_misses;
                // A limit of zero turns the cache off. Otherwise the oldest entry makes room, and
                // a hit does not renew an entry's place.
                if (pack->hash_cache_entries) {
                    if (pack->hash_cache.size() >= pack->hash_cache_entries) pack->hash_cache.pop_front();
                    pack->hash_cache.push_back(PageHash{gr, hash, q.vram});
                }
            }
            auto list = g.by_hash.find(hash);
            if (list == g.by_hash.end()) continue;
            for (size_t index : list->second) {
                if (!entry_budget()) break;
                // Group offsets are already relative to the page, so they serve as the origin
                // unchanged, and the hashed rectangle is the backing.
                c.collect(index, int32_t(g.offset_x), int32_t(g.offset_y), gr);
                if (c.exceeded) break;
            }
        }
        // The pieces found so far are dropped, since a partial list would look like a complete
        // answer. The note is written once per pack, not for each draw.
        if (c.exceeded) {
            if (!pack->budget_noted) note(*pack, "page candidate geometry/hash budget exceeded");
            pack->budget_noted = true;
            return -1;
        }
        const uint8_t flag = semitransparent ? 1 : 0;
        // Of equal pieces the first found stays, unless a later one has the draw's
        // semitransparency and the kept one does not. If neither has it, the first still serves.
        for (const YamlTextureMatch& m : c.found) {
            auto kept = std::find_if(unique.begin(), unique.end(), [&](const auto& u) { return same_piece(u, m); });
            if (kept == unique.end()) unique.push_back(m);
            else if (m.key.semitransparent == flag && kept->key.semitransparent != flag) *kept = m;
        }
        if (unique.empty()) return 0;
        if (unique.size() > kPieceLimit) return -1;
        // A single ambiguous entry makes the whole draw ambiguous, even if the other pieces are
        // clear.
        for (const YamlTextureMatch& m : unique)
            if (pack->entries[m.entry - 1].ambiguous) return 2;
        std::sort(unique.begin(), unique.end(), before);
        return 1;
    }
}

}  // namespace

// Takes the full 256x256-texel page, not just the sampled part, so it may drop an answer that was
// still good but keeps none whose page changed. The widths 64, 128 and 256 words are 256 texels at
// 4, 2 and 1 texels a word.
bool yamlpack::match_entry_overlaps(const MatchCacheEntry& e, const Rect& r) {
    const HdTextureDrawQuery& q = e.query;
    const uint32_t page_w = q.colour_mode == 0 ? 64 : q.colour_mode == 1 ? 128 : 256;
    if (overlaps(Rect{q.page_x, q.page_y, page_w, 256}, r)) return true;
    // Direct colour reads no palette. The clut_x test also keeps 1024 - clut_x below from wrapping
    // around.
    if (q.colour_mode == 2 || q.clut_x > 1023) return false;
    const uint32_t n = std::min<uint32_t>(q.colour_mode == 0 ? 16 : 256, 1024 - q.clut_x);
    return overlaps(Rect{q.clut_x, q.clut_y, n, 1}, r);
}

// Returns 1 with the sorted pieces, 0 for no match, 2 for an ambiguous one and -1 for bad
// arguments, a passed limit or an exception. The count stays 0 unless pieces are copied, so a too
// small capacity does not reveal the number needed.
int yaml_texture_pack_match_parts(YamlTexturePack* pack, const HdTextureDrawQuery* query, int semitransparent,
                                  YamlTextureMatch* matches, size_t capacity, size_t* count) {
    if (count) *count = 0;
    if (!count || !pack || !query || (!matches && capacity)) return -1;
    Rect r;
    if (!query_rect(query, &r)) return 0;
    const uint8_t semi = semitransparent ? 1 : 0;
    try {
        const MatchCacheEntry* answer = nullptr;
        for (const MatchCacheEntry& e : pack->match_cache)
            if (e.semi == semi && same_query(e.query, *query)) answer = &e;
        if (!answer) {
            MatchCacheEntry e;
            e.query = *query;
            e.semi = semi;
            e.result = find_pieces(pack, *query, r, semitransparent, e.matches);
            // Answers other than 1 are cached too, which spares repeating a failed search.
            // find_pieces may have filled the list before returning 2 or -1, so it is emptied
            // here.
            if (e.result != 1) e.matches.clear();
            if (pack->match_cache.size() >= kMatchCacheEntries) pack->match_cache.pop_front();
            pack->match_cache.push_back(std::move(e));
            answer = &pack->match_cache.back();
        }
        if (capacity < answer->matches.size()) return -1;
        std::copy(answer->matches.begin(), answer->matches.end(), matches);
        *count = answer->matches.size();
        return answer->result;
    } catch (...) { return -1; }
}

// Narrows the pieces to one that covers every sampled texel. Returns 0 when pieces exist but none
// covers the whole draw.
int yaml_texture_pack_match_draw(YamlTexturePack* pack, const HdTextureDrawQuery* query, int semitransparent,
                                 YamlTextureMatch* match) {
    if (match) *match = YamlTextureMatch{};
    if (!match || !pack || !query) return -1;
    YamlTextureMatch pieces[kPieceLimit];
    size_t n = 0;
    const int r = yaml_texture_pack_match_parts(pack, query, semitransparent, pieces, kPieceLimit, &n);
    if (r != 1) return r;
    int whole = 0;
    for (size_t i = 0; i < n; ++i) {
        const YamlTextureMatch& p = pieces[i];
        // Covers end exclusively: cover_x 0 with cover_w 64 holds a max_u of 63 but not 64.
        if (p.cover_x <= query->min_u && p.cover_y <= query->min_v && query->max_u < p.cover_x + p.cover_w &&
            query->max_v < p.cover_y + p.cover_h) {
            if (++whole == 1) *match = p;
        }
    }
    // Two pieces that each cover the draw leave no single answer, so the first is withdrawn and
    // the result is 2. The sort order is not used to prefer one.
    if (whole > 1) *match = YamlTextureMatch{};
    return whole == 0 ? 0 : whole == 1 ? 1 : 2;
}
