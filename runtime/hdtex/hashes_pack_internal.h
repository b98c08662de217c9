// Inside the Hashes.ini-format pack: its record, tracked uploads and the
// decode cache, shared by the pack's source files.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "hd_texture_pack.h"

namespace hdpack {

constexpr uint32_t kIndexClut = 0xFFFFFFFFu;
constexpr uint64_t kDecodeBudget = 67108864;
constexpr size_t kQueueCap = 32;

struct Rect {
    uint32_t x = 0, y = 0, w = 0, h = 0;
};

struct Fragment {
    uint32_t x, y, w, h;
    uint32_t src_x, src_y;  // top-left word inside the upload as uploaded
};

struct Upload {
    uint64_t serial = 0;
    uint32_t crc = 0;
    uint16_t width = 0, height = 0;
    Rect bounds;
    std::vector<Fragment> fragments;
    std::vector<uint16_t> cell_list;  // the index cells it is registered in
};

struct EntryRecord {
    uint32_t texture_hash = 0, clut_hash = 0;
    std::string path;
    std::string ini_value;
    bool ambiguous = false;
};

struct DecodedImage {
    std::vector<uint8_t> pixels;
    uint32_t width = 0, height = 0;
};

enum DecodeState : int32_t { kQueued = 0, kDecoding = 1, kReady = 2, kFailed = 3 };

struct DecodeItem {
    int32_t state = kQueued;
    std::string path;
    std::shared_ptr<const DecodedImage> image;
    uint64_t bytes = 0;
    uint64_t last_use = 0;
    bool pinned = false;
};

struct DecodeCache {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable done;  // an item left the decoding state
    std::unordered_map<uint64_t, DecodeItem> items;
    std::deque<uint64_t> queue;
    std::thread worker;
    uint64_t budget = kDecodeBudget;
    uint64_t used = 0;
    uint64_t clock = 0;
    bool worker_started = false;
    bool stop = false;
};

void write_message(char* msg, size_t size, const std::string& text);
bool parse_key_text(const std::string& text, uint64_t* key);
bool parse_png_filename(const std::string& name, uint64_t* key);
Rect fragment_bounds(const std::vector<Fragment>& fragments);
// The index: every upload registered in the 32x32-word cells its bounds
// cover, and found by serial. Rebuilt whenever the upload list shrinks.
void index_rebuild(HdTexturePack& pack);
// Serials of the uploads registered in the cells the rectangles touch,
// ascending, each once: a superset of the uploads that can meet them.
std::vector<uint64_t> index_collect(const HdTexturePack& pack, const std::vector<Fragment>& rects);

}  // namespace hdpack

struct HdTexturePack {
    std::string root;
    std::string replacement_dir;
    std::unordered_map<uint64_t, hdpack::EntryRecord> replacements;
    std::unordered_set<uint32_t> texture_hashes;
    uint32_t identity = 0;
    uint64_t png_count = 0;
    uint64_t ambiguous_count = 0;
    uint64_t hashes_ini_count = 0;
    uint64_t next_serial = 1;
    // Oldest first; every upload keeps at least one fragment.
    std::vector<hdpack::Upload> uploads;
    hdpack::Rect bounds;  // union over all uploads
    std::vector<uint64_t> cells[512];  // serials; cell = x / 32 + y / 32 * 32
    std::unordered_map<uint64_t, size_t> upload_by_serial;  // serial -> place in uploads
    hdpack::DecodeCache decode;
};
