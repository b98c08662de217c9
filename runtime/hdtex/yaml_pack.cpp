// The config.yaml-format pack: loading the replacements folder and
// config.yaml, and the tracking of uploads and texture pages as sources.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <unordered_set>

#include "psx_host_paths.h"
#include "yaml_pack_internal.h"

namespace fs = std::filesystem;
using namespace yamlpack;

namespace {

// Loads a replacement folder into lookup tables and tracks which VRAM rectangles still hold known
// uploads or texture pages. Tracked rectangles point at shared Source snapshots; overwriting VRAM
// cuts or drops rectangles, and a Source left without any is finalized and released. The cell
// index, match cache and hash cache are derived from this state and must follow its changes. A
// copy needs begin, then the move in VRAM, then end, because end takes its snapshots from the
// moved words.
constexpr size_t kScanLimit = 1048576;
constexpr size_t kFileLimit = 262144;
constexpr size_t kEntryLimit = 262144;
constexpr int kDepthLimit = 16;

// Goes through char8_t so that the path reads the bytes as UTF-8 and not in the platform's narrow
// encoding.
fs::path from_utf8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Files and folders under the replacements folder; a link is never followed,
// so nothing outside the pack is read.
void scan(YamlTexturePack& pack) {
    std::error_code ec;
    fs::recursive_directory_iterator it(pack.replacements_dir, fs::directory_options::skip_permission_denied, ec), end;
    if (ec) throw std::runtime_error("cannot scan replacement directory: " + ec.message());
    std::vector<fs::path> candidates;
    size_t visited = 0;
    for (; it != end; it.increment(ec)) {
        if (ec) break;
        // Counts whatever the walk visits, not just files with a replacement name, so a huge
        // unrelated tree also ends the load.
        if (++visited > kScanLimit) throw std::runtime_error("texture replacement directory scan limit exceeded");
        const fs::directory_entry& e = *it;
        std::error_code sec;
        const bool link = e.is_symlink(sec);
        // Depth is 0 for the folder's own entries. At 16 a folder is no longer entered, but a file
        // at that depth still goes through the checks below.
        if (it.depth() >= kDepthLimit) {
            note(pack, "replacement nesting exceeds 16 levels");
            if (!link && e.is_directory(sec)) {
                it.disable_recursion_pending();
                continue;
            }
        }
        const std::string name = psx_path::utf8(e.path().filename());
        const bool named =
            starts_with(name, "texupload-") || starts_with(name, "texpage-") || starts_with(name, "vram-write-");
        // Has to come before is_regular_file, which follows a link and would accept its target.
        if (link) {
            if (named) note(pack, "linked replacement file skipped");
            continue;
        }
        if (!e.is_regular_file(sec) || !named) continue;
        if (!image_extension(name)) {
            note(pack, "unsupported replacement image format");
            continue;
        }
        if (candidates.size() >= kFileLimit)
            throw std::runtime_error("texture replacement file limit (262144) exceeded");
        candidates.push_back(e.path());
    }
    // A failed increment also makes the iterator equal to `end`, so the loop can stop without
    // seeing the error. Testing again keeps a half-read folder from passing as a whole one.
    if (ec) throw std::runtime_error("cannot scan replacement directory: " + ec.message());
    // Directory order is unspecified, and add_entry keeps the first of two files with the same
    // key; sorting makes that choice the same on each load.
    std::sort(candidates.begin(), candidates.end());
    for (const fs::path& p : candidates) {
        YamlTextureKey key{};
        if (yaml_texture_parse_name(psx_path::utf8(p.filename()).c_str(), &key))
            add_entry(pack, key, psx_path::utf8(p));
        else note(pack, "invalid or unsupported replacement filename");
    }
}

void load(YamlTexturePack& pack, const std::string& root_text) {
    std::error_code ec;
    fs::path root = fs::absolute(from_utf8(root_text), ec);
    if (ec) throw std::runtime_error("texture pack root is not a directory");
    root = root.lexically_normal();
    const fs::file_status st = fs::status(root, ec);
    if (!ec && fs::exists(st) && !fs::is_directory(st))
        throw std::runtime_error("texture pack root is not a directory");
    // Either the pack folder or its replacements folder may be given: "a/Replacements" yields the
    // root "a", while "a/b" yields the folder "a/b/replacements".
    if (lower_ascii(psx_path::utf8(root.filename())) == "replacements") {
        pack.replacements_dir = root;
        root = root.parent_path();
    } else {
        pack.replacements_dir = root / "replacements";
    }
    pack.root = psx_path::utf8(root);
    pack.dumps_dir = root / "dumps";
    const fs::file_status rs = fs::status(pack.replacements_dir, ec);
    // A missing replacements folder is no error: the scan is skipped, and the config with its
    // aliases is still read.
    if (!ec && fs::is_directory(rs)) scan(pack);
    else if (ec && ec != std::errc::no_such_file_or_directory)
        throw std::runtime_error("cannot inspect replacement directory: " + ec.message());
    YamlTextureConfigFile file;
    yaml_texture_read_config_file(root, pack.replacements_dir, &file);
    pack.config = file.config;
    pack.hash_cache_entries = file.hash_cache_entries;
    pack.hash_cache_budget = file.hash_cache_budget;
    pack.worker.decode_budget = file.decode_budget;
    for (const std::string& n : file.notes) note(pack, n);
    // Files win over aliases of the same name.
    for (const YamlTextureAlias& a : file.aliases) {
        YamlTextureKey key{};
        // A taken name must not reach add_entry, which would mark the file's entry as ambiguous.
        // Of two aliases with one name, the first stays.
        if (pack.names.count(a.name) || !yaml_texture_parse_name(a.name.c_str(), &key)) continue;
        add_entry(pack, key, psx_path::utf8(a.image));
    }
}

// Removes the uploads and page sources of one source, oldest first.
void drop_references(YamlTexturePack& pack, const Source* s) {
    std::erase_if(pack.uploads, [&](const Upload& u) { return u.source.get() == s; });
    std::erase_if(pack.page_sources, [&](const PageSource& p) { return p.source.get() == s; });
    // tracking_changed goes with edits of the lists that do not update the cell index rectangle by
    // rectangle, as here.
    tracking_changed(pack);
    pack.match_cache.clear();
}

// Calls fn with the number of each 32 x 32 cell that r touches, on a grid 32 cells wide and 16
// high. Clamping to 1023 and 511 keeps the number below 512. A rectangle at x 30, y 40, 10 wide
// and 1 high touches columns 0 and 1 of row 1, which are cells 32 and 33.
template <class Fn>
void for_cells(const Rect& r, Fn&& fn) {
    if (!r.w || !r.h) return;
    const uint32_t x1 = std::min<uint32_t>(r.x + r.w - 1, 1023) / 32, y1 = std::min<uint32_t>(r.y + r.h - 1, 511) / 32;
    for (uint32_t cy = std::min<uint32_t>(r.y, 511) / 32; cy <= y1; ++cy)
        for (uint32_t cx = std::min<uint32_t>(r.x, 1023) / 32; cx <= x1; ++cx) fn(cx + cy * 32);
}

// Stores the whole rectangle in each cell it touches. Removing it later takes exactly the same
// rectangle, because unindex_rect visits the same cells and compares all four values.
void index_rect(TrackIndex& index, const Rect& r) {
    for_cells(r, [&](uint32_t c) { index.cells[c].push_back(r); });
}

// Takes one copy of r out of its cells (equal rectangles are counted).
void unindex_rect(TrackIndex& index, const Rect& r) {
    for_cells(r, [&](uint32_t c) {
        std::vector<Rect>& cell = index.cells[c];
        auto it = std::find_if(cell.begin(), cell.end(),
                               [&](const Rect& t) { return t.x == r.x && t.y == r.y && t.w == r.w && t.h == r.h; });
        if (it == cell.end()) return;
        *it = cell.back();
        // Order within a cell has no meaning, so the last element fills the gap and nothing has to
        // be shifted.
        cell.pop_back();
    });
}

// Visits all the VRAM a page source depends on: its texels, and a one-line palette row for each
// record whose format is not 2. Indexing and unindexing both go through here, so they cover the
// same rectangles.
template <class Fn>
void page_source_rects(const PageSource& p, Fn&& fn) {
    fn(p.source->rect);
    for (const PaletteRecord& rec : p.source->records)
        if (rec.format != 2) fn(Rect{rec.clut_x, rec.clut_y, rec.palette_count, 1});
}

void index_page_source(TrackIndex& index, const PageSource& p) {
    page_source_rects(p, [&](const Rect& r) { index_rect(index, r); });
}

// True when some tracked rectangle overlaps r.
bool tracked_overlaps(YamlTexturePack& pack, const Rect& r) {
    TrackIndex& index = pack.track_index;
    // The index is rebuilt only when a question needs it. After that a lookup visits just the
    // cells under r, and not the full lists.
    if (!index.valid) {
        for (std::vector<Rect>& cell : index.cells) cell.clear();
        for (const Upload& u : pack.uploads) index_rect(index, u.rect);
        for (const PageSource& p : pack.page_sources) index_page_source(index, p);
        index.valid = true;
    }
    bool hit = false;
    for_cells(r, [&](uint32_t c) {
        // Sharing a cell only makes a rectangle a candidate: two can lie in the same 32 x 32 cell
        // without touching, so each is compared exactly.
        for (const Rect& t : index.cells[c]) hit = hit || overlaps(t, r);
    });
    return hit;
}

bool clut_row_overlaps(const PageSource& p, const Rect& r) {
    for (const PaletteRecord& rec : p.source->records)
        if (rec.format != 2 && overlaps(Rect{rec.clut_x, rec.clut_y, rec.palette_count, 1}, r)) return true;
    return false;
}

// Cuts the piece out of tracking; the cell index follows each removal and
// remainder, so the next overwrite need not rebuild it.
void invalidate_piece(YamlTexturePack& pack, const Rect& piece, bool* retire) {
    std::vector<Upload> next;
    next.reserve(pack.uploads.size());
    const int32_t max_splits = pack.config.max_vram_write_splits;
    TrackIndex& index = pack.track_index;
    const bool indexed = index.valid;
    for (Upload& u : pack.uploads) {
        if (!overlaps(u.rect, piece)) {
            // Even an untouched upload is dropped once the list is full, and its index entry goes
            // with it. retire is set because its source may have lost its last rectangle.
            if (next.size() > kMaxSources - 1) {
                *retire = true;
                if (indexed) unindex_rect(index, u.rect);
            } else {
                next.push_back(std::move(u));
            }
            continue;
        }
        *retire = true;
        if (indexed) unindex_rect(index, u.rect);
        const uint32_t ix0 = std::max(u.rect.x, piece.x), iy0 = std::max(u.rect.y, piece.y);
        const uint32_t ix1 = std::min(u.rect.x + u.rect.w, piece.x + piece.w),
                       iy1 = std::min(u.rect.y + u.rect.h, piece.y + piece.h);
        const bool covered =
            ix0 == u.rect.x && iy0 == u.rect.y && ix1 == u.rect.x + u.rect.w && iy1 == u.rect.y + u.rect.h;
        // The upload is forgotten whole when it has been split often enough, when nothing of it
        // remains, or when four more parts might not fit under kMaxSources.
        if (u.splits >= max_splits || covered || next.size() + 4 > kMaxSources) continue;
        // Full-width strips above and below, then the parts to the left and right of the hole. A
        // 64 x 64 upload at 0,0 hit by 16 x 16 at 16,16 leaves 64 x 16, 64 x 32 from y 32, 16 x
        // 16, and 32 x 16 from x 32.
        const Rect parts[4] = {{u.rect.x, u.rect.y, u.rect.w, iy0 - u.rect.y},
                               {u.rect.x, iy1, u.rect.w, u.rect.y + u.rect.h - iy1},
                               {u.rect.x, iy0, ix0 - u.rect.x, iy1 - iy0},
                               {ix1, iy0, u.rect.x + u.rect.w - ix1, iy1 - iy0}};
        for (const Rect& p : parts)
            if (p.w && p.h) {
                // The parts share the old snapshot, which therefore lives until the last of them
                // is gone. Each carries a split count one higher than its parent's.
                next.push_back(Upload{u.source, p, u.splits + 1});
                if (indexed) index_rect(index, p);
            }
    }
    pack.uploads.swap(next);
    const size_t before = pack.page_sources.size();
    // A page source is never cut into parts: one overwritten word in its texels or in a recorded
    // palette row drops it entirely.
    std::erase_if(pack.page_sources, [&](const PageSource& p) {
        if (!overlaps(p.source->rect, piece) && !clut_row_overlaps(p, piece)) return false;
        if (indexed) page_source_rects(p, [&](const Rect& r) { unindex_rect(index, r); });
        return true;
    });
    if (pack.page_sources.size() != before) *retire = true;
}

}  // namespace

namespace yamlpack {

void note(YamlTexturePack& pack, const std::string& text) {
    ++pack.note_count;
    // The limit is tested before appending, so the last note may run past it. Later notes are
    // still counted in note_count but leave no text.
    if (pack.notes.size() > 2047) return;
    if (!pack.notes.empty()) pack.notes += "; ";
    pack.notes += text;
}

// The first entry under a name stays in the tables. Another with the same name only marks it as
// ambiguous, and ambiguous_count rises once for that name however many follow.
void add_entry(YamlTexturePack& pack, const YamlTextureKey& key, const std::string& path) {
    const std::string name = stem(key);
    auto found = pack.names.find(name);
    if (found != pack.names.end()) {
        Entry& e = pack.entries[found->second];
        if (!e.ambiguous) ++pack.ambiguous_count;
        e.ambiguous = true;
        return;
    }
    if (pack.entries.size() >= kEntryLimit)
        throw std::runtime_error("texture replacement entry limit (262144) exceeded");
    const size_t index = pack.entries.size();
    pack.names.emplace(name, index);
    if (key.kind == YAML_TEXTURE_UPLOAD) {
        pack.upload_index[key.format][key.hash].push_back(index);
    } else {
        // Packs the four values into one 64-bit key, 16 bits each: offset 1,2 with size 64 x 32
        // gives 0x0001000200400020.
        const uint64_t geometry =
            uint64_t(key.offset_x) << 48 | uint64_t(key.offset_y) << 32 | uint64_t(key.width) << 16 | key.height;
        auto [it, added] = pack.page_index[key.format].try_emplace(geometry);
        if (added) {
            it->second.offset_x = key.offset_x;
            it->second.offset_y = key.offset_y;
            it->second.width = key.width;
            it->second.height = key.height;
            // Added once for each new geometry, so page_order lists the geometries of a format in
            // the order they were first met.
            pack.page_order[key.format].push_back(geometry);
        }
        it->second.by_hash[key.hash].push_back(index);
    }
    // The tables above already hold `index`, so this must remain the only push after the size was
    // read.
    pack.entries.push_back(Entry{key, path, false});
}

// Copies r out of VRAM into a new Source at the end of the list. The rows are read without
// wrapping, so r must lie inside VRAM. Null means that no snapshot was taken.
SourcePtr capture_source(YamlTexturePack& pack, const Rect& r, const uint16_t* vram, uint8_t kind) {
    const uint64_t size = uint64_t(r.w) * r.h * 2;
    if (pack.hash_cache_budget < size) {
        pack.dump_message = "upload snapshot exceeds bounded authoring budget";
        return nullptr;
    }
    // Gives up the oldest sources until the new one fits. With a budget of 300,000 bytes and two
    // snapshots of 256 x 256 words held (262,144 bytes), a third of that size drops the first and
    // ends at 262,144 again.
    while (pack.snapshot_bytes + size > pack.hash_cache_budget || pack.uploads.size() > kMaxSources - 1 ||
           pack.sources.size() > kMaxSources - 1) {
        if (pack.sources.empty()) return nullptr;
        SourcePtr oldest = pack.sources.front();
        // Finalizing comes first: after drop_references and pop_front the pack holds neither the
        // rectangles nor the snapshot any more.
        if (!finalize_source(pack, oldest, false)) return nullptr;
        drop_references(pack, oldest.get());
        pack.snapshot_bytes -= oldest->words.size() * 2;
        pack.sources.pop_front();
    }
    auto s = std::make_shared<Source>();
    s->rect = r;
    s->words.resize(size_t(r.w) * r.h);
    for (uint32_t row = 0; row < r.h; ++row)
        std::memcpy(&s->words[size_t(row) * r.w], vram + size_t(r.y + row) * 1024 + r.x, size_t(r.w) * 2);
    s->hash = yaml_texture_hash_words_le(s->words.data(), s->words.size());
    s->owner = &pack;
    s->kind = kind;
    pack.snapshot_bytes += size;
    pack.sources.push_back(s);
    return s;
}

// Marks and sweeps: the flags are cleared, set again through the remaining uploads and page
// sources, and sources still unmarked are released.
void retire_unused(YamlTexturePack& pack) {
    for (const SourcePtr& s : pack.sources) s->live = false;
    for (const Upload& u : pack.uploads) u.source->live = true;
    for (const PageSource& p : pack.page_sources) p.source->live = true;
    for (auto it = pack.sources.begin(); it != pack.sources.end();) {
        if ((*it)->live) {
            ++it;
            continue;
        }
        // A source that cannot be finalized stays in the list and its bytes stay counted, so a
        // later call tries it again.
        if (!finalize_source(pack, *it, false)) {
            if (pack.dump_message.empty()) pack.dump_message = "texture dump could not be finalized";
            ++it;
            continue;
        }
        pack.snapshot_bytes -= (*it)->words.size() * 2;
        it = pack.sources.erase(it);
    }
}

// Turns a draw's texel range into the VRAM words it samples, and refuses a range or page that
// would leave the 1024 x 512 image. `out` is written only on success.
bool query_rect(const HdTextureDrawQuery* q, Rect* out) {
    if (!q || !q->vram || q->vram_words < kVramWords || q->colour_mode > 2 || q->min_u > q->max_u ||
        q->min_v > q->max_v || q->page_x % 64 != 0 || q->page_x >= 1024 || (q->page_y != 0 && q->page_y != 256))
        return false;
    const uint32_t t = texels_per_word(q->colour_mode);
    if (q->colour_mode > 0 && q->page_x + (q->colour_mode == 1 ? 128u : 256u) > 1024) return false;
    // Both ends are divided down to whole words. At 4 texels a word, u 5 to 9 lies in words 1 and
    // 2, so the width is 9/4 + 1 - 5/4 = 2; v 10 to 20 gives 11 lines.
    const Rect r{q->page_x + q->min_u / t, uint32_t(q->page_y) + q->min_v, q->max_u / t + 1 - q->min_u / t,
                 uint32_t(q->max_v) - q->min_v + 1};
    if (q->page_x + q->max_u / t + 1 > 1024 || r.y + r.h > 512) return false;
    *out = r;
    return true;
}

// Here r counts from the top left corner of the snapshot, not of VRAM, and must lie inside it. The
// rows are joined first because the hash takes one unbroken run of words.
uint64_t snapshot_hash(const Source& source, const Rect& r) {
    std::vector<uint16_t> words;
    words.reserve(size_t(r.w) * r.h);
    for (uint32_t row = 0; row < r.h; ++row) {
        const uint16_t* p = source.words.data() + size_t(r.y + row) * source.rect.w + r.x;
        words.insert(words.end(), p, p + r.w);
    }
    return yaml_texture_hash_words_le(words.data(), words.size());
}

}  // namespace yamlpack

YamlTexturePack::~YamlTexturePack() {
    {
        std::lock_guard<std::mutex> lock(worker.mutex);
        // Set under the worker's mutex, so a worker that checks the flag with the mutex held
        // cannot miss the wake-up between its check and its wait.
        worker.stop = true;
    }
    worker.cv.notify_all();
    // The thread has to be finished before the members are destroyed; destroying a joinable
    // std::thread would end the process.
    if (worker.thread.joinable()) worker.thread.join();
}

int yaml_texture_pack_create(const char* root, YamlTexturePack** out, char* error, size_t error_size) {
    auto fail = [&](const char* text) {
        if (error && error_size) std::snprintf(error, error_size, "%s", text);
        return 0;
    };
    if (out) *out = nullptr;
    if (!out || !root || !root[0]) return fail("texture pack root is unset");
    try {
        // Owned here until loading succeeds, so an exception from load frees the partly filled
        // pack and the caller's pointer stays null.
        auto pack = std::make_unique<YamlTexturePack>();
        load(*pack, root);
        *out = pack.release();
        return 1;
    } catch (const std::exception& e) { return fail(e.what()); } catch (...) {
        return fail("texture pack allocation failed");
    }
}

void yaml_texture_pack_destroy(YamlTexturePack* pack) {
    if (!pack) return;
    // Flushes pending dumps while the pack is still whole, because the destructor only stops the
    // worker. The result is ignored, and the pack goes away either way.
    yaml_texture_pack_flush_dumps(pack, nullptr, 0);
    delete pack;
}

// The root and message pointers refer to strings inside the pack. The message is rebuilt by each
// call, so a caller must copy it before asking again or destroying the pack.
void yaml_texture_pack_get_info(YamlTexturePack* pack, YamlTexturePackInfo* info) {
    if (!info) return;
    *info = YamlTexturePackInfo{};
    if (!pack) return;
    pack->message = pack->notes;
    if (!pack->dump_message.empty()) pack->message += (pack->message.empty() ? "" : "; ") + pack->dump_message;
    {
        // The decode counters and the worker's message are read under its mutex, which makes them
        // one consistent set.
        std::lock_guard<std::mutex> lock(pack->worker.mutex);
        info->decoded_images = pack->worker.decoded_images;
        info->decode_evictions = pack->worker.decode_evictions;
        info->decoded_bytes = pack->worker.decoded_bytes;
        if (!pack->worker.message.empty()) pack->message += (pack->message.empty() ? "" : "; ") + pack->worker.message;
    }
    info->root = pack->root.c_str();
    info->message = pack->message.c_str();
    info->replacements = pack->entries.size();
    info->ambiguous = pack->ambiguous_count;
    info->ignored = pack->note_count;
    info->dumped_textures = pack->dumped_textures;
    info->snapshot_bytes = pack->snapshot_bytes;
    info->hash_cache_hits = pack->hash_cache_hits;
    info->hash_cache_misses = pack->hash_cache_misses;
    info->hash_cache_size = pack->hash_cache.size();
    for (const SourcePtr& s : pack->sources)
        if (s->owner == pack && s->dirty && !s->records.empty()) {
            ++info->pending_dump_sources;
            info->pending_dump_records += s->records.size();
        }
}

uint64_t yaml_texture_pack_revision(const YamlTexturePack* pack) { return pack ? pack->revision : 0; }

int yaml_texture_pack_linear_filter(const YamlTexturePack* pack) {
    return pack && pack->config.replacement_scale_linear_filter ? 1 : 0;
}

size_t yaml_texture_pack_upload_count(const YamlTexturePack* pack) { return pack ? pack->uploads.size() : 0; }

int yaml_texture_pack_track_upload(YamlTexturePack* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                                   const uint16_t* vram, size_t vram_words) {
    if (!pack) return 0;
    try {
        // What was tracked there is dropped first, even if the upload is then refused below.
        // Invalidation also handles a rectangle that wraps at the edges, which the snapshot
        // cannot.
        yaml_texture_pack_invalidate(pack, x, y, w, h);
        w &= 0xFFFF;
        h &= 0xFFFF;
        if (!vram || vram_words < yamlpack::kVramWords || !w || !h || x + w > 1024 || y + h > 512) return 0;
        Rect r{x, y, w, h};
        if (!pack->uploads.empty()) {
            const Upload& last = pack->uploads.back();
            const Rect& s = last.source->rect;
            const YamlTextureConfig& c = pack->config;
            // A write that continues the last one may be joined to it: 64 x 16 at 0,0 followed by
            // 64 x 16 at 0,16 becomes 64 x 32 if the configured height is at least 16. A split
            // upload or a used source is left as it is.
            const bool vertical = c.max_vram_write_coalesce_height >= h && x == s.x && w == s.w && y == s.y + s.h;
            const bool horizontal = c.max_vram_write_coalesce_width >= w && y == s.y && h == s.h && x == s.x + s.w;
            if ((vertical || horizontal) && last.splits == 0 && !last.source->used) {
                // Worked out before pop_back, since `last` and `s` refer to the upload about to be
                // removed. The joined area is then read afresh from VRAM, which must already hold
                // the new words.
                r = Rect{s.x, s.y, vertical ? s.w : s.w + w, vertical ? s.h + h : s.h};
                pack->uploads.pop_back();
                tracking_changed(*pack);
                retire_unused(*pack);
            }
        }
        SourcePtr source = capture_source(*pack, r, vram, 0);
        if (!source) return 0;
        pack->uploads.push_back(Upload{source, r, 0});
        // A valid index is extended in place; an invalid one is left for tracked_overlaps to
        // rebuild.
        if (pack->track_index.valid) index_rect(pack->track_index, r);
        pack->match_cache.clear();
        return 1;
    } catch (...) { return 0; }
}

void yaml_texture_pack_invalidate(YamlTexturePack* pack, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    if (!pack) return;
    w &= 0xFFFF;
    h &= 0xFFFF;
    if (!w || !h) return;
    // Larger than VRAM in either direction, so all tracking is reset and no pieces are worked out.
    if (w > 1024 || h > 512) {
        yaml_texture_pack_reset_tracking(pack);
        return;
    }
    x &= 1023;
    y &= 511;
    // Splits a rectangle that runs over an edge. At x 1000 with width 100, w1 is 24 and w2 is 76,
    // giving columns 1000 to 1023 and 0 to 75; the height is cut the same way. Unused pieces have
    // a zero side and are skipped.
    const uint32_t w1 = std::min(w, 1024 - x), w2 = w - w1, h1 = std::min(h, 512 - y), h2 = h - h1;
    Rect pieces[4] = {{x, y, w1, h1}, {0, y, w2, h1}, {x, 0, w1, h2}, {0, 0, w2, h2}};
    // `touched` means a tracked rectangle is hit, `answered` that a cached match or page hash
    // depends on the area. With neither, the revision stays as it is, so writes to untracked
    // memory cost little.
    bool touched = false, answered = false;
    for (const Rect& p : pieces) {
        if (!p.w || !p.h) continue;
        touched = touched || tracked_overlaps(*pack, p);
        for (const MatchCacheEntry& e : pack->match_cache) answered = answered || match_entry_overlaps(e, p);
        for (const PageHash& h : pack->hash_cache) answered = answered || overlaps(h.rect, p);
    }
    if (answered)
        for (const Rect& p : pieces)
            if (p.w && p.h) {
                std::erase_if(pack->match_cache, [&](const MatchCacheEntry& e) { return match_entry_overlaps(e, p); });
                std::erase_if(pack->hash_cache, [&](const PageHash& h) { return overlaps(h.rect, p); });
            }
    if (!touched && !answered) return;
    ++pack->revision;
    if (!touched) return;
    try {
        bool retire = false;
        for (const Rect& p : pieces)
            if (p.w && p.h) invalidate_piece(*pack, p, &retire);
        if (retire) retire_unused(*pack);
    } catch (...) {
        // invalidate_piece moves uploads out of the list while it works, so an exception can leave
        // the list half emptied. Forgetting all rectangles and cached answers is the one
        // consistent state left.
        pack->uploads.clear();
        pack->page_sources.clear();
        pack->match_cache.clear();
        pack->hash_cache.clear();
        tracking_changed(*pack);
    }
}

int yaml_texture_pack_begin_copy(YamlTexturePack* pack, uint32_t sx, uint32_t sy, uint32_t dx, uint32_t dy, uint32_t w,
                                 uint32_t h, const uint16_t* vram, size_t vram_words) {
    if (!pack || !vram || vram_words < yamlpack::kVramWords) return 0;
    pack->copy_candidates.clear();
    pack->copy_open = false;
    w &= 0xFFFF;
    h &= 0xFFFF;
    // A copy that crosses an edge, or is empty, is not carried through tracking: only its
    // destination is invalidated, and end_copy will find no open copy.
    if (!w || !h || sx + w > 1024 || sy + h > 512 || dx + w > 1024 || dy + h > 512) {
        yaml_texture_pack_invalidate(pack, dx, dy, w, h);
        return 0;
    }
    try {
        const Rect d{dx, dy, w, h};
        if (pack->config.convert_copies_to_writes) {
            auto contains = [&](const Rect& r) {
                return r.x <= d.x && r.y <= d.y && r.x + r.w >= d.x + d.w && r.y + r.h >= d.y + d.h;
            };
            for (const Upload& u : pack->uploads) {
                if (!overlaps(u.rect, d)) continue;
                if (!finalize_source(*pack, u.source, false)) return 0;
                // Just the rectangles and the split count are kept. The snapshot is out of date
                // once the copy has run, and end_copy takes a new one.
                if (contains(u.rect)) pack->copy_candidates.push_back(CopyCandidate{u.source->rect, u.rect, u.splits});
            }
            // Taken out before the invalidation below, which would otherwise cut a hole in them
            // and split them.
            std::erase_if(pack->uploads, [&](const Upload& u) { return contains(u.rect); });
            tracking_changed(*pack);
            pack->match_cache.clear();
        }
        yaml_texture_pack_invalidate(pack, dx, dy, w, h);
        pack->copy_open = true;
        return 1;
    } catch (...) {
        pack->copy_candidates.clear();
        return 0;
    }
}

int yaml_texture_pack_end_copy(YamlTexturePack* pack, const uint16_t* vram, size_t vram_words) {
    if (!pack || !pack->copy_open || !vram || vram_words < yamlpack::kVramWords) return 0;
    pack->copy_open = false;
    try {
        for (const CopyCandidate& c : pack->copy_candidates) {
            // Reads the whole source rectangle again, now with the copied words in it, so the hash
            // matches what VRAM holds after the move.
            SourcePtr s = capture_source(*pack, c.source_rect, vram, 0);
            if (!s) {
                pack->copy_candidates.clear();
                return 0;
            }
            pack->uploads.push_back(Upload{s, c.upload_rect, c.splits});
            tracking_changed(*pack);
        }
        pack->copy_candidates.clear();
        pack->match_cache.clear();
        ++pack->revision;
        return 1;
    } catch (...) {
        pack->copy_candidates.clear();
        return 0;
    }
}

int yaml_texture_pack_copy_tracking(YamlTexturePack* dst, YamlTexturePack* src) {
    if (!dst || !src) return 0;
    if (dst == src) return 1;
    try {
        // Maps each old source to its clone, so uploads and pages that shared a snapshot in src
        // still share one in dst, and its bytes are counted once.
        std::unordered_map<const Source*, SourcePtr> clones;
        std::deque<SourcePtr> sources;
        uint64_t bytes = 0, records = 0;
        auto clone = [&](const SourcePtr& s) {
            auto [it, added] = clones.try_emplace(s.get());
            if (added) {
                it->second = std::make_shared<Source>(*s);
                it->second->owner = dst;
                // Under another root the records have not been dumped yet, so the clone is marked
                // as pending there.
                if (dst->root != src->root && !it->second->records.empty()) it->second->dirty = true;
                sources.push_back(it->second);
                bytes += s->words.size() * 2;
                records += s->records.size();
            }
            return it->second;
        };
        std::vector<Upload> uploads;
        for (const Upload& u : src->uploads) uploads.push_back(Upload{clone(u.source), u.rect, u.splits});
        std::vector<PageSource> pages;
        for (const PageSource& p : src->page_sources)
            pages.push_back(PageSource{clone(p.source), p.format, p.clut_x, p.clut_y});
        // Everything has been built in locals up to here, so a refusal leaves dst's tracking in
        // place. dst's own dumps must be flushed now, before its sources are replaced.
        if (dst->hash_cache_budget < bytes || yaml_texture_pack_flush_dumps(dst, nullptr, 0) < 0) return 0;
        dst->uploads = std::move(uploads);
        dst->page_sources = std::move(pages);
        tracking_changed(*dst);
        dst->match_cache.clear();
        dst->hash_cache.clear();
        dst->sources = std::move(sources);
        dst->snapshot_bytes = bytes;
        dst->record_count = records;
        if (dst->root == src->root) dst->dump_history = src->dump_history;
        dst->copy_candidates.clear();
        dst->copy_open = false;
        ++dst->revision;
        return 1;
    } catch (...) { return 0; }
}

void yaml_texture_pack_reset_tracking(YamlTexturePack* pack) {
    if (!pack) return;
    const bool flushed = yaml_texture_pack_flush_dumps(pack, nullptr, 0) >= 0;
    pack->uploads.clear();
    pack->page_sources.clear();
    tracking_changed(*pack);
    pack->match_cache.clear();
    pack->hash_cache.clear();
    pack->copy_candidates.clear();
    pack->copy_open = false;
    // If the flush failed, the sources stay, with their byte and record counts, and their
    // unwritten dumps can be tried again. The rectangles and caches are cleared in both cases.
    if (flushed) {
        pack->sources.clear();
        pack->snapshot_bytes = 0;
        pack->record_count = 0;
    }
    ++pack->revision;
}
