// Dumping drawn textures of the config.yaml-format pack: each draw records
// how it used a tracked source; finalizing a source turns every record into
// a named RGBA image queued for the worker, which publishes it as a PNG in
// the pack's dumps folder.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "psx_host_paths.h"
#include "yaml_pack_internal.h"

using namespace yamlpack;

namespace {

// Bounds the remembered dump names. Once the oldest name is dropped, the same texture can be
// dumped again.
constexpr size_t kHistoryLimit = 8192;
// The count and byte limits apply together in finalize_source, so neither many small images nor a
// few large ones can pile up in memory.
constexpr size_t kQueuedDumps = 8;
constexpr uint64_t kQueuedDumpBytes = 33554432;

// Text longer than the buffer is cut but still terminated. A null buffer or zero size is ignored,
// which lets callers pass nullptr, 0 when they want no text.
void put(char* message, size_t size, const std::string& text) {
    if (message && size) std::snprintf(message, size, "%s", text.c_str());
}

// An empty first rectangle adds nothing, so the second is returned as is. Otherwise {0,0,16,16}
// and {32,8,16,16} give {0,0,48,24}.
Rect bounding(const Rect& a, const Rect& b) {
    if (!a.w || !a.h) return b;
    const uint32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    return Rect{x0, y0, std::max(a.x + a.w, b.x + b.w) - x0, std::max(a.y + a.h, b.y + b.h) - y0};
}

// Rectangles that only touch at an edge count as disjoint and give a default Rect.
Rect intersection(const Rect& a, const Rect& b) {
    const uint32_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const uint32_t x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    return x1 > x0 && y1 > y0 ? Rect{x0, y0, x1 - x0, y1 - y0} : Rect{};
}

// Returns 1 only when the source gained a record or an existing one changed. 0 covers a repeated
// draw, a rejected palette position and a failure to make room. The used rectangle must start
// inside s.rect, because the unsigned subtraction below would wrap otherwise.
int record_usage(YamlTexturePack& pack, Source& s, const Rect& used, const HdTextureDrawQuery& q, int semi) {
    s.used = true;
    PaletteRecord rec;
    // Stored relative to the source: a draw at x 330 in a source at x 320 is kept as 10.
    rec.rect = Rect{used.x - s.rect.x, used.y - s.rect.y, used.w, used.h};
    rec.clut_x = q.clut_x;
    rec.clut_y = q.clut_y;
    rec.format = q.colour_mode;
    rec.semitransparent = semi ? 1 : 0;
    if (q.colour_mode != 2) {
        if (q.clut_x % 16 != 0 || q.clut_x >= 1024 || q.clut_y >= 512) return 0;
        // A palette near the right edge is cut short instead of running into the next VRAM row:
        // 256 entries starting at clut_x 832 become 192.
        rec.palette_count = static_cast<uint16_t>(std::min<uint32_t>(q.colour_mode == 0 ? 16 : 256, 1024 - q.clut_x));
        std::memcpy(rec.palette.data(), q.vram + size_t(q.clut_y) * 1024 + q.clut_x, size_t(rec.palette_count) * 2);
        rec.palette_hash = yaml_texture_hash_words_le(rec.palette.data(), rec.palette_count);
    }
    for (PaletteRecord& old : s.records) {
        // The hash rejects most mismatches cheaply, and the full palette comparison keeps a hash
        // collision from merging two palettes. Format 2 draws read no palette, so their clut
        // position is ignored.
        if (old.format != rec.format || old.palette_hash != rec.palette_hash || old.palette != rec.palette ||
            (rec.format != 2 && (old.clut_x != rec.clut_x || old.clut_y != rec.clut_y)))
            continue;
        const Rect grown = bounding(old.rect, rec.rect);
        // A repeated draw inside the known area changes nothing and leaves the source clean, so
        // checkpoints don't rebuild its images for every draw.
        const bool changed = grown.x != old.rect.x || grown.y != old.rect.y || grown.w != old.rect.w ||
                             grown.h != old.rect.h || (rec.semitransparent && !old.semitransparent);
        old.rect = grown;
        old.semitransparent |= rec.semitransparent;
        s.dirty = s.dirty || changed;
        return changed ? 1 : 0;
    }
    // With the budget full, sources are finalized in order until one slot is free. The source
    // being recorded may be among them, in which case its earlier records go too and the new one
    // starts afresh.
    if (pack.record_count > kMaxRecords - 1) {
        for (const SourcePtr& other : pack.sources) {
            if (pack.record_count <= kMaxRecords - 1) break;
            if (other->owner != &pack || other->records.empty()) continue;
            if (!finalize_source(pack, other, false)) return 0;
        }
        if (pack.record_count > kMaxRecords - 1) {
            pack.dump_message = "palette record budget exhausted";
            return 0;
        }
    }
    s.records.push_back(rec);
    tracking_changed(pack);  // a page source's palette row is tracked
    ++pack.record_count;
    // Set after the eviction above, which may have cleared the flag on this same source.
    s.dirty = true;
    return 1;
}

// Runs one public dump call; an exception becomes -1 with its text.
template <class Fn>
int guarded(char* message, size_t size, const char* fallback, Fn&& fn) {
    try {
        return fn();
    } catch (const std::exception& e) {
        put(message, size, e.what());
        return -1;
    } catch (...) {
        put(message, size, fallback);
        return -1;
    }
}

// Scales 0..31 to 0..255 with the ends exact: 31 gives 255 and 16 gives 132.
uint8_t channel(uint32_t c5) { return static_cast<uint8_t>((c5 * 255 + 15) / 31); }

}  // namespace

namespace yamlpack {

// Queues an image for each record that passes the filters and has a new name. With keep set, the
// records stay so later draws can still extend them; otherwise they are released and their budget
// returned. False means the worker had reported an error, and then records and dirty flag survive
// for another try.
bool finalize_source(YamlTexturePack& pack, const SourcePtr& source, bool keep) {
    Source& s = *source;
    if (s.owner != &pack) return true;
    const YamlTextureConfig& cfg = pack.config;
    bool failed = false;
    for (const PaletteRecord& rec : s.records) {
        const uint32_t t = texels_per_word(rec.format);
        const Rect area =
            s.kind == YAML_TEXTURE_PAGE && cfg.dump_full_texture_pages ? Rect{0, 0, s.rect.w, s.rect.h} : rec.rect;
        if (rec.format == 2 && !cfg.dump_c16_textures) continue;
        const uint32_t width = t * area.w, height = area.h;
        // Thresholds are compared in texels, not VRAM words: with 4 texels per word, an area 16
        // words wide counts as 64.
        if (width < cfg.dump_texture_width_threshold || height < cfg.dump_texture_height_threshold) continue;
        // Reads one texel of the area from the packed words, lowest bits first. In format 0, i = 6
        // is in the area's second word, at bits 8 to 11.
        auto index_at = [&](uint32_t i, uint32_t j) -> uint32_t {
            const uint16_t w = s.words[size_t(area.y + j) * s.rect.w + area.x + i / t];
            return rec.format == 0 ? (w >> ((i % 4) * 4)) & 15 : rec.format == 1 ? (w >> ((i % 2) * 8)) & 255 : w;
        };
        YamlTextureKey key{};
        // An upload keeps the hash of its source whatever part was drawn, so its records differ by
        // offset and size. A page is hashed over the chosen area.
        key.hash = s.kind == YAML_TEXTURE_UPLOAD ? s.hash : snapshot_hash(s, area);
        key.src_width = static_cast<uint16_t>(s.rect.w);
        key.src_height = static_cast<uint16_t>(s.rect.h);
        key.offset_x = static_cast<uint16_t>(t * area.x);
        key.offset_y = static_cast<uint16_t>(area.y);
        key.width = static_cast<uint16_t>(width);
        key.height = static_cast<uint16_t>(height);
        key.kind = s.kind;
        key.format = rec.format;
        // Forcing alpha makes the pixels identical for both kinds of draw, so the flag is dropped
        // from the key as well.
        key.semitransparent = rec.semitransparent && !cfg.dump_texture_force_alpha_channel;
        key.palette_hash = rec.palette_hash;
        if (rec.format != 2) {
            key.palette_min = 0;
            key.palette_max = rec.format == 0 ? 15 : 255;
            if (cfg.reduce_palette_range) {
                // Starting from reversed bounds lets the first texel set both. Texels using
                // indices 3 to 9 end with 3 and 9.
                uint32_t lo = 255, hi = 0;
                for (uint32_t j = 0; j < height; ++j)
                    for (uint32_t i = 0; i < width; ++i) {
                        // Indices past a shortened palette count as its last entry, which keeps
                        // the range within the entries that were read.
                        const uint32_t v = std::min<uint32_t>(index_at(i, j), rec.palette_count - 1u);
                        lo = std::min(lo, v);
                        hi = std::max(hi, v);
                    }
                key.palette_min = static_cast<uint8_t>(lo);
                key.palette_max = static_cast<uint8_t>(hi);
                key.palette_hash = yaml_texture_hash_words_le(rec.palette.data(), hi - lo + 1);
            }
        }
        char name[256];
        if (!yaml_texture_format_name(&key, name, sizeof name)) continue;
        DumpHistory& history = *pack.dump_history;
        if (history.names.count(name)) continue;
        auto image = std::make_shared<hdpack::DecodedImage>();
        image->width = width;
        image->height = height;
        image->pixels.resize(size_t(width) * height * 4);
        for (uint32_t j = 0; j < height; ++j)
            for (uint32_t i = 0; i < width; ++i) {
                const uint32_t v = index_at(i, j);
                const uint16_t c = rec.format == 2 ? static_cast<uint16_t>(v) : rec.palette[v];
                uint8_t* p = &image->pixels[(size_t(j) * width + i) * 4];
                p[0] = channel(c & 31);
                p[1] = channel((c >> 5) & 31);
                p[2] = channel((c >> 10) & 31);
                // The order matters: forced alpha wins, then colour 0 is fully transparent, and
                // only then does bit 15 give 143, and only for semitransparent draws. Colour
                // 0x8000 is therefore never fully transparent.
                p[3] = cfg.dump_texture_force_alpha_channel  ? 255
                       : c == 0                              ? 0
                       : (c & 0x8000) && key.semitransparent ? 143
                                                             : 255;
            }
        const uint64_t bytes = image->pixels.size();
        Worker& w = pack.worker;
        // Taken only after the pixels are built, so the worker isn't held up by the conversion.
        std::unique_lock<std::mutex> lock(w.mutex);
        start_worker(pack);
        // Blocks the caller until there is room. A 4096 by 512 image takes 8388608 bytes, so four
        // fill the byte limit exactly and a fifth waits. The last condition admits an image of any
        // size once the worker is idle, and an error message ends the wait.
        w.cv.wait(lock, [&] {
            return !w.message.empty() ||
                   (w.dumps.size() < kQueuedDumps && w.pending_dump_bytes + bytes <= kQueuedDumpBytes) ||
                   (w.dumps.empty() && !w.busy);
        });
        // Checked before the name enters the history, so a texture refused here can still be
        // dumped later.
        if (!w.message.empty()) {
            pack.dump_message = w.message;
            failed = true;
            continue;
        }
        // The set and the queue must hold the same names, so both are trimmed and extended
        // together.
        if (history.order.size() > kHistoryLimit - 1) {
            history.names.erase(history.order.front());
            history.order.pop_front();
        }
        history.names.insert(name);
        history.order.push_back(name);
        w.dumps.push_back(Dump{psx_path::utf8(pack.dumps_dir / (std::string(name) + ".png")), image});
        w.pending_dump_bytes += bytes;
        ++pack.dumped_textures;
        w.cv.notify_all();
    }
    if (failed) return false;
    s.dirty = false;
    if (!keep) {
        // Only a page source's palette rows are in the cell index.
        if (s.kind == YAML_TEXTURE_PAGE && !s.records.empty()) tracking_changed(pack);
        pack.record_count -= s.records.size();
        s.records.clear();
    }
    return true;
}

}  // namespace yamlpack

int yaml_texture_pack_dump_draw(YamlTexturePack* pack, const HdTextureDrawQuery* query, int semitransparent,
                                char* message, size_t message_size) {
    if (!pack || !query) return -1;
    Rect r;
    if (!query_rect(query, &r)) return 0;
    return guarded(message, message_size, "texture dump allocation failed", [&] {
        {
            // The lock ends with this block because finalize_source, reachable from the calls
            // below, takes the same mutex, which isn't recursive.
            std::lock_guard<std::mutex> lock(pack->worker.mutex);
            if (!pack->worker.message.empty()) {
                put(message, message_size, pack->worker.message);
                return -1;
            }
        }
        // Uploads are marked as used even when the draw itself is not dumped or is recorded on a
        // page.
        for (const Upload& u : pack->uploads)
            if (overlaps(u.rect, r)) u.source->used = true;
        if (query->colour_mode == 2 && !pack->config.dump_c16_textures) return 0;
        bool changed = false;
        if (!pack->config.dump_texture_pages) {
            // One draw may cover several uploads, and each records just the part that lies inside
            // it.
            for (const Upload& u : pack->uploads)
                if (overlaps(u.rect, r))
                    changed |= record_usage(*pack, *u.source, intersection(u.rect, r), *query, semitransparent) == 1;
        } else {
            const HdTextureDrawQuery& q = *query;
            auto page = std::find_if(pack->page_sources.begin(), pack->page_sources.end(), [&](const PageSource& p) {
                return p.source->rect.x == q.page_x && p.source->rect.y == q.page_y && p.format == q.colour_mode &&
                       (q.colour_mode == 2 || (p.clut_x == q.clut_x && p.clut_y == q.clut_y));
            });
            SourcePtr source;
            if (page != pack->page_sources.end()) {
                source = page->source;
            } else {
                // Width in VRAM words, chosen so that a page is 256 texels wide in each format: 64
                // words of 4, 128 of 2 or 256 of 1.
                const uint32_t width = q.colour_mode == 0 ? 64 : q.colour_mode == 1 ? 128 : 256;
                source = capture_source(*pack, Rect{q.page_x, q.page_y, width, 256}, q.vram, YAML_TEXTURE_PAGE);
                if (source) pack->page_sources.push_back(PageSource{source, q.colour_mode, q.clut_x, q.clut_y});
                tracking_changed(*pack);
            }
            if (source) changed = record_usage(*pack, *source, r, q, semitransparent) == 1;
        }
        if (!pack->dump_message.empty()) {
            put(message, message_size, pack->dump_message);
            return -1;
        }
        // The clock is read on every 256th counted draw only. The next checkpoint time moves on
        // only after success, so a failed one is tried again 256 draws later.
        if ((++pack->draw_counter & 255) == 0) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= pack->next_checkpoint) {
                if (yaml_texture_pack_checkpoint_dumps(pack, message, message_size) < 0) return -1;
                pack->next_checkpoint = now + std::chrono::seconds(1);
            }
        }
        return changed ? 1 : 0;
    });
}

int yaml_texture_pack_checkpoint_dumps(YamlTexturePack* pack, char* message, size_t message_size) {
    if (!pack) return -1;
    return guarded(message, message_size, "texture dump checkpoint allocation failed", [&] {
        bool ok = true;
        // Iterates over a copy, whose shared pointers keep the sources alive during the loop.
        // Calling finalize_source before testing ok makes sure one failure doesn't skip the rest.
        for (const SourcePtr& s : std::deque<SourcePtr>(pack->sources))
            if (s->dirty) ok = finalize_source(*pack, s, true) && ok;
        if (ok) return 1;
        put(message, message_size, pack->dump_message);
        return -1;
    });
}

// Finalizes clean sources as well as dirty ones, releases their records and blocks until the
// worker has finished.
int yaml_texture_pack_flush_dumps(YamlTexturePack* pack, char* message, size_t message_size) {
    if (!pack) return -1;
    return guarded(message, message_size, "texture dump finalization allocation failed", [&] {
        bool ok = true;
        for (const SourcePtr& s : std::deque<SourcePtr>(pack->sources)) ok = finalize_source(*pack, s, false) && ok;
        Worker& w = pack->worker;
        std::unique_lock<std::mutex> lock(w.mutex);
        // An empty queue isn't enough, as the worker may still be busy with the last image it
        // took.
        w.cv.wait(lock, [&] { return w.dumps.empty() && !w.busy; });
        if (!w.message.empty()) {
            put(message, message_size, w.message);
            return -1;
        }
        if (ok) return 1;
        put(message, message_size, pack->dump_message);
        return -1;
    });
}

// Flushing comes first so recorded draws are still checked against the old history. The messages
// are cleared last, which also discards errors raised by that flush and lets dumping resume.
void yaml_texture_pack_reset_dump(YamlTexturePack* pack) {
    if (!pack) return;
    yaml_texture_pack_flush_dumps(pack, nullptr, 0);
    pack->dump_history = std::make_shared<DumpHistory>();
    pack->dump_message.clear();
    std::lock_guard<std::mutex> lock(pack->worker.mutex);
    pack->worker.message.clear();
}
