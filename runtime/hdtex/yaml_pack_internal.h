// Inside the config.yaml-format pack: its record, tracked sources, the
// worker's queues, shared by the pack's source files.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "hashes_pack_internal.h"
#include "psx_yaml_texture_config.h"
#include "yaml_texture_pack.h"

namespace yamlpack {

constexpr size_t kVramWords = 524288;
constexpr size_t kMaxSources = 8192;
constexpr size_t kMaxRecords = 8192;

struct Rect {
    uint32_t x = 0, y = 0, w = 0, h = 0;
};
inline bool overlaps(const Rect& a, const Rect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}
inline uint32_t texels_per_word(uint8_t format) { return format == 0 ? 4 : format == 1 ? 2 : 1; }

struct PaletteRecord {
    Rect rect;  // inside the source
    std::array<uint16_t, 256> palette{};
    uint64_t palette_hash = 0;
    uint16_t palette_count = 0, clut_x = 0, clut_y = 0;
    uint8_t format = 0, semitransparent = 0;
};

struct Source {
    Rect rect;
    uint64_t hash = 0;
    std::vector<uint16_t> words;
    std::vector<PaletteRecord> records;
    YamlTexturePack* owner = nullptr;
    uint8_t kind = 0;
    bool used = false, dirty = false;
    bool live = false;  // scratch of retire_unused
};
using SourcePtr = std::shared_ptr<Source>;

struct Upload {
    SourcePtr source;
    Rect rect;
    int32_t splits = 0;
};

struct PageSource {
    SourcePtr source;
    uint8_t format = 0;
    uint16_t clut_x = 0, clut_y = 0;
};

struct CopyCandidate {
    Rect source_rect, upload_rect;
    int32_t splits = 0;
};

struct DumpHistory {
    std::unordered_set<std::string> names;
    std::deque<std::string> order;
};

struct Dump {
    std::string path;
    std::shared_ptr<hdpack::DecodedImage> image;
};

struct Decode {
    int32_t state = hdpack::kQueued;
    std::shared_ptr<const hdpack::DecodedImage> image;
    uint64_t bytes = 0, last_use = 0;
    bool pinned = false;
};

// One thread per pack: dumps first, then decodes.
struct Worker {
    std::mutex mutex;
    std::condition_variable cv;
    std::thread thread;
    bool started = false, stop = false, busy = false;
    std::deque<Dump> dumps;
    uint64_t pending_dump_bytes = 0;
    std::deque<uint64_t> queue;  // entry numbers
    std::unordered_map<uint64_t, Decode> decodes;
    uint64_t decode_budget = 64ull << 20;
    uint64_t decoded_bytes = 0, decoded_images = 0, decode_evictions = 0, clock = 0, preloaded = 0;
    std::string message;
};

struct Entry {
    YamlTextureKey key{};
    std::string path;
    bool ambiguous = false;
};

// Where tracking lies: every upload rectangle, page source and CLUT row of
// a paletted page record, in the 32x32-word cells it touches, so that an
// overwrite looks only at what shares its cells. Rebuilt after any change
// but an appended upload, which joins it at once.
struct TrackIndex {
    std::vector<Rect> cells[512];  // cell = x / 32 + y / 32 * 32
    bool valid = false;
};

// A draw's answer, kept until an upload is added or removed or its page or
// palette row is overwritten.
struct MatchCacheEntry {
    HdTextureDrawQuery query{};
    uint8_t semi = 0;
    int32_t result = 0;
    std::vector<YamlTextureMatch> matches;
};
constexpr size_t kMatchCacheEntries = 256;
// The VRAM words a cached answer depends on: its page and palette row.
bool match_entry_overlaps(const MatchCacheEntry& e, const Rect& r);

// A texture-page rectangle's hash, kept until a write meets the rectangle.
struct PageHash {
    Rect rect;
    uint64_t hash = 0;
    const uint16_t* vram = nullptr;
};

struct PageGroup {
    uint32_t offset_x = 0, offset_y = 0, width = 0, height = 0;
    std::unordered_map<uint64_t, std::vector<size_t>> by_hash;
};

void note(YamlTexturePack& pack, const std::string& text);
void add_entry(YamlTexturePack& pack, const YamlTextureKey& key, const std::string& path);
SourcePtr capture_source(YamlTexturePack& pack, const Rect& r, const uint16_t* vram, uint8_t kind);
void retire_unused(YamlTexturePack& pack);
// Tracking changed other than by an appended upload: the index is rebuilt
// when next asked.
inline void tracking_changed(YamlTexturePack& pack);
bool query_rect(const HdTextureDrawQuery* q, Rect* out);
uint64_t snapshot_hash(const Source& source, const Rect& r);
// Dumping (yaml_pack_dump.cpp).
bool finalize_source(YamlTexturePack& pack, const SourcePtr& source, bool keep);
// The worker (started on first use; the caller holds its mutex).
void start_worker(YamlTexturePack& pack);

}  // namespace yamlpack

struct YamlTexturePack {
    std::string root;
    std::string notes;
    std::string message;
    std::filesystem::path replacements_dir;
    std::filesystem::path dumps_dir;
    std::vector<yamlpack::Entry> entries;
    std::unordered_map<uint64_t, std::vector<size_t>> upload_index[3];
    std::unordered_map<uint64_t, yamlpack::PageGroup> page_index[3];
    std::vector<uint64_t> page_order[3];  // geometry keys in first-seen order
    std::unordered_map<std::string, size_t> names;
    std::vector<yamlpack::Upload> uploads;
    std::vector<yamlpack::PageSource> page_sources;
    yamlpack::TrackIndex track_index;
    std::deque<yamlpack::MatchCacheEntry> match_cache;
    std::deque<yamlpack::PageHash> hash_cache;
    uint64_t hash_cache_hits = 0, hash_cache_misses = 0;
    std::deque<yamlpack::SourcePtr> sources;
    std::vector<yamlpack::CopyCandidate> copy_candidates;
    bool copy_open = false;
    std::shared_ptr<yamlpack::DumpHistory> dump_history = std::make_shared<yamlpack::DumpHistory>();
    YamlTextureConfig config;
    uint64_t snapshot_bytes = 0, record_count = 0, dumped_textures = 0;
    uint64_t hash_cache_budget = 64ull << 20;
    uint64_t hash_cache_entries = 256;
    uint64_t revision = 1;
    std::string dump_message;
    uint64_t note_count = 0, ambiguous_count = 0;
    bool budget_noted = false;
    uint32_t draw_counter = 0;
    std::chrono::steady_clock::time_point next_checkpoint = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    yamlpack::Worker worker;
    ~YamlTexturePack();
};

inline void yamlpack::tracking_changed(YamlTexturePack& pack) { pack.track_index.valid = false; }
