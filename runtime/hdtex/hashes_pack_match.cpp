// Matching a draw to a tracked upload and its replacement, the decode cache
// with its worker, and preload.
#include <algorithm>
#include <fstream>

#include "hashes_pack_internal.h"
#include "psx_texture_image.h"
#include "texture_preload.h"

namespace hdpack {
// Finds the tracked upload a draw samples and the replacement for it, and keeps decoded images in
// a cache with a byte budget. Matching turns the draw's texture coordinates into VRAM rectangles,
// collects uploads near them and accepts one that covers the whole footprint. Decoding runs on a
// single worker thread, started by the first queued request; requests, worker, acquire and preload
// share the pack's DecodeCache under its mutex. An item passes from queued through decoding to
// ready or failed. Preload decodes in bulk outside the lock and pins what it installs.
std::vector<Fragment> physical_fragments(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
bool covered_by(const Upload& up, const Fragment& rect);

namespace {

using psx_texpreload::lower_priority;

using psx_texpreload::decode_file;

// Drops the least recently used ready, unpinned images until the incoming bytes fit. With a budget
// of 100, 90 used and 30 incoming, it goes on until used is at most 70. It may give up early when
// no victim is left, so a caller that needs the room must test again. The caller holds the lock.
void evict(DecodeCache& c, uint64_t incoming) {
    while (c.used + incoming > c.budget) {
        auto victim = c.items.end();
        for (auto it = c.items.begin(); it != c.items.end(); ++it)
            if (it->second.state == kReady && !it->second.pinned &&
                (victim == c.items.end() || it->second.last_use < victim->second.last_use))
                victim = it;
        if (victim == c.items.end()) return;
        c.used -= victim->second.bytes;
        // This drops the cache's own reference; pixels a caller has acquired stay alive.
        c.items.erase(victim);
    }
}

// A null image means the decode failed. The item reference survives the call to evict, because the
// item is still in the decoding state and evict takes ready ones.
void store(DecodeCache& c, DecodeItem& item, std::shared_ptr<const DecodedImage> image) {
    // Four bytes a pixel, multiplied in 64 bits: 1024 by 1024 is 4194304 bytes, so the default
    // budget holds 16 such images.
    const uint64_t bytes = image ? uint64_t(image->width) * image->height * 4 : 0;
    if (image && bytes <= c.budget) {
        evict(c, bytes);
        if (c.used + bytes <= c.budget) {
            item.image = std::move(image);
            item.bytes = bytes;
            item.last_use = ++c.clock;
            item.state = kReady;
            c.used += bytes;
            return;
        }
    }
    // The failed item stays in the map, so later requests get -1 without another decode; a preload
    // may still replace it. An image that finds no room ends here too.
    item.state = kFailed;
}

void decode_worker(HdTexturePack* pack) {
    lower_priority();
    DecodeCache& c = pack->decode;
    std::unique_lock<std::mutex> lock(c.mutex);
    for (;;) {
        c.wake.wait(lock, [&] { return c.stop || !c.queue.empty(); });
        // Stop is tested before the queue, so keys still waiting are left undecoded.
        if (c.stop) return;
        const uint64_t key = c.queue.front();
        c.queue.pop_front();
        auto it = c.items.find(key);
        if (it == c.items.end()) continue;
        it->second.state = kDecoding;
        // Path and budget are copied because the item and the cache may change once the lock is
        // released.
        const std::string path = it->second.path;
        const uint64_t budget = c.budget;
        lock.unlock();
        std::shared_ptr<const DecodedImage> image = decode_file(path, budget);
        lock.lock();
        // Looked up again, since insertions made during the decode can rehash the map and
        // invalidate the old iterator.
        it = c.items.find(key);
        if (it != c.items.end()) store(c, it->second, std::move(image));
        // Waiters for different keys share this condition, so all of them are woken and test their
        // own item.
        c.done.notify_all();
    }
}

// An ambiguous entry counts as absent, so it is not decoded.
const EntryRecord* usable_entry(const HdTexturePack* pack, uint64_t key) {
    auto it = pack->replacements.find(key);
    return it == pack->replacements.end() || it->second.ambiguous ? nullptr : &it->second;
}

// Queues the key (the cap applies unless forced); the caller holds the lock.
int request_locked(HdTexturePack* pack, uint64_t key, const EntryRecord& entry, bool forced) {
    DecodeCache& c = pack->decode;
    auto it = c.items.find(key);
    if (it != c.items.end()) {
        if (it->second.state == kFailed) return -1;
        if (it->second.state == kReady) {
            // Counts as a use, which makes eviction before the caller acquires the image less
            // likely.
            it->second.last_use = ++c.clock;
            return 1;
        }
        // Already queued or decoding; even a forced request does not move it forward.
        return 0;
    }
    if (c.budget == 0) return -1;
    // No item is made when the queue is full, so 0 does not promise that the key was queued; the
    // caller has to ask again.
    if (!forced && c.queue.size() >= kQueueCap) return 0;
    DecodeItem item;
    item.path = entry.path;
    c.items.emplace(key, std::move(item));
    // A forced request has a caller blocked on it and goes ahead of the rest.
    if (forced) c.queue.push_front(key);
    else c.queue.push_back(key);
    if (!c.worker_started) {
        c.worker = std::thread(decode_worker, pack);
        c.worker_started = true;
    }
    c.wake.notify_one();
    return 0;
}

}  // namespace
}  // namespace hdpack

using namespace hdpack;

// Hashes 16 palette words for mode 0 and 256 for mode 1. Other modes, a null vram or fewer than
// 1024 by 512 words give 0.
uint32_t hd_texture_hash_clut(const uint16_t* vram, size_t vram_words, uint32_t clut_x, uint32_t clut_y, uint8_t mode) {
    if ((mode != 0 && mode != 1) || !vram || vram_words < 524288) return 0;
    const uint32_t n = mode == 0 ? 16 : 256;
    uint16_t words[256];
    const uint32_t row = (clut_y % 512) * 1024;
    // The columns wrap within the row: with clut_x 1020 and 16 entries it reads 1020 to 1023, then
    // 0 to 11.
    for (uint32_t i = 0; i < n; ++i) words[i] = vram[row + ((clut_x & 0xFFFF) + i) % 1024];
    return hd_texture_crc32_words_le(words, n);
}

// Returns 1 for a single match, 0 for none, 2 when the choice is ambiguous and -1 for unusable
// input.
int hd_texture_pack_match(HdTexturePack* pack, const HdTextureDrawQuery* q, HdTextureMatch* out) {
    if (out) *out = HdTextureMatch{};
    if (!pack || !q || q->colour_mode > 2 || !q->vram || q->vram_words < 524288) return -1;
    // Texels per 16-bit VRAM word, which turns u coordinates into word columns.
    const uint32_t m = q->colour_mode == 0 ? 4 : q->colour_mode == 1 ? 2 : 1;
    uint32_t us[2][2], vs[2][2];
    int nu = 1, nv = 1;
    // A maximum below the minimum means the coordinates wrap past 255 and become two spans: 240 to
    // 15 gives 240 to 255 and 0 to 15.
    if (q->max_u >= q->min_u) us[0][0] = q->min_u, us[0][1] = q->max_u;
    else us[0][0] = q->min_u, us[0][1] = 255, us[1][0] = 0, us[1][1] = q->max_u, nu = 2;
    if (q->max_v >= q->min_v) vs[0][0] = q->min_v, vs[0][1] = q->max_v;
    else vs[0][0] = q->min_v, vs[0][1] = 255, vs[1][0] = 0, vs[1][1] = q->max_v, nv = 2;
    std::vector<Fragment> footprint;
    for (int j = 0; j < nv; ++j)
        for (int i = 0; i < nu; ++i) {
            // Both ends are divided before subtracting, so partly touched words count: u 5 to 10
            // at four texels a word is words 1 to 2, width 2.
            const uint32_t x = q->page_x + us[i][0] / m, w = us[i][1] / m - us[i][0] / m + 1;
            const uint32_t y = q->page_y + vs[j][0], h = vs[j][1] - vs[j][0] + 1;
            for (const Fragment& f : physical_fragments(x, y, w, h)) footprint.push_back(f);
        }
    // Candidates: the uploads registered where the footprint lies, in
    // serial order.
    std::vector<const Upload*> candidates;
    for (uint64_t serial : index_collect(*pack, footprint)) {
        auto found = pack->upload_by_serial.find(serial);
        if (found != pack->upload_by_serial.end()) candidates.push_back(&pack->uploads[found->second]);
    }
    if (candidates.empty()) return 0;
    // Leaves before the palette is hashed when no candidate's hash occurs in the pack.
    if (std::none_of(candidates.begin(), candidates.end(),
                     [&](const Upload* u) { return pack->texture_hashes.count(u->crc) != 0; }))
        return 0;
    const uint32_t clut = hd_texture_hash_clut(q->vram, q->vram_words, q->clut_x, q->clut_y, q->colour_mode);
    const EntryRecord* chosen = nullptr;
    const Upload* chosen_upload = nullptr;
    for (const Upload* up : candidates) {
        const uint64_t base = static_cast<uint64_t>(up->crc) << 32;
        auto it = pack->replacements.find(base | clut);
        // The exact palette key takes precedence over the index key. Mode 2 has no palette, so its
        // clut is 0 and the index key is not tried.
        if (it == pack->replacements.end() && q->colour_mode != 2) it = pack->replacements.find(base | kIndexClut);
        if (it == pack->replacements.end()) continue;
        bool all = !up->fragments.empty();
        // One upload must cover the whole footprint; a draw spread over two uploads does not
        // match.
        for (const Fragment& r : footprint) all = all && covered_by(*up, r);
        if (!all) continue;
        // Ambiguity counts only after the coverage test. A second covering upload with an entry
        // also gives 2, since nothing here ranks the two.
        if (it->second.ambiguous || chosen) return 2;
        chosen = &it->second;
        chosen_upload = up;
    }
    if (!chosen) return 0;
    if (out) {
        out->texture_hash = chosen->texture_hash;
        out->clut_hash = chosen->clut_hash;
        out->path = chosen->path.c_str();
        out->ini_value = chosen->ini_value.c_str();
        out->serial = chosen_upload->serial;
        out->width = chosen_upload->width;
        out->height = chosen_upload->height;
        // The VRAM word under the draw's min_u, min_v corner, wrapped to 1024 by 512. The fragment
        // holding it gives the origin inside the upload: column 70 in a fragment at x 64 with
        // src_x 8 is origin 14.
        const uint32_t col = (q->page_x + q->min_u / m) % 1024, row = (q->page_y + q->min_v) % 512;
        for (const Fragment& f : chosen_upload->fragments)
            if (col >= f.x && col < f.x + f.w && row >= f.y && row < f.y + f.h) {
                out->origin_x = static_cast<int16_t>(col - f.x + f.src_x);
                out->origin_y = static_cast<int16_t>(row - f.y + f.src_y);
                break;
            }
    }
    return 1;
}

// Does not wait for the decode: 1 is ready, 0 not yet, -1 no usable entry or a failed decode.
int hd_texture_pack_request_decode(HdTexturePack* pack, uint32_t texture_hash, uint32_t clut_hash) {
    if (!pack) return -1;
    const uint64_t key = static_cast<uint64_t>(texture_hash) << 32 | clut_hash;
    const EntryRecord* entry = usable_entry(pack, key);
    if (!entry) return -1;
    std::lock_guard<std::mutex> lock(pack->decode.mutex);
    return request_locked(pack, key, *entry, false);
}

int hd_texture_pack_request_decode_wait(HdTexturePack* pack, uint32_t texture_hash, uint32_t clut_hash) {
    if (!pack) return -1;
    const uint64_t key = static_cast<uint64_t>(texture_hash) << 32 | clut_hash;
    const EntryRecord* entry = usable_entry(pack, key);
    if (!entry) return -1;
    DecodeCache& c = pack->decode;
    std::unique_lock<std::mutex> lock(c.mutex);
    int r = request_locked(pack, key, *entry, true);
    while (r == 0 && !c.stop) {
        // The wait releases the mutex. The state was read under the same lock, so a completion
        // cannot slip in between the test and the wait.
        c.done.wait(lock);
        auto it = c.items.find(key);
        // Evicted while waiting (another image took its room): ask again.
        r = it == c.items.end()           ? request_locked(pack, key, *entry, true)
            : it->second.state == kReady  ? 1
            : it->second.state == kFailed ? -1
                                          : 0;
    }
    return r;
}

// Does not queue anything: a key that was not requested gives 0, like one still pending.
int hd_texture_pack_acquire_decoded(HdTexturePack* pack, uint32_t texture_hash, uint32_t clut_hash,
                                    HdTexturePixels* out) {
    if (out) *out = HdTexturePixels{};
    if (!out || !pack) return -1;
    DecodeCache& c = pack->decode;
    std::lock_guard<std::mutex> lock(c.mutex);
    auto it = c.items.find(static_cast<uint64_t>(texture_hash) << 32 | clut_hash);
    if (it == c.items.end()) return 0;
    if (it->second.state == kFailed) return -1;
    if (it->second.state != kReady || !it->second.image) return 0;
    // A heap copy of the shared pointer keeps the pixels valid after eviction, so a successful
    // call needs one hd_texture_pixels_release.
    auto* holder = new (std::nothrow) std::shared_ptr<const DecodedImage>(it->second.image);
    if (!holder) return -1;
    it->second.last_use = ++c.clock;
    out->pixels = (*holder)->pixels.data();
    out->width = (*holder)->width;
    out->height = (*holder)->height;
    out->stride = (*holder)->width * 4;
    out->reference = holder;
    return 1;
}

// Clearing the struct makes a second release of it harmless, but a copy of the struct shares the
// reference and must not be released as well.
void hd_texture_pixels_release(HdTexturePixels* pixels) {
    if (!pixels) return;
    delete static_cast<std::shared_ptr<const DecodedImage>*>(pixels->reference);
    *pixels = HdTexturePixels{};
}

void hd_texture_pack_set_decode_budget(HdTexturePack* pack, uint64_t bytes) {
    if (!pack) return;
    std::lock_guard<std::mutex> lock(pack->decode.mutex);
    pack->decode.budget = bytes;
    // Shrinks the cache at once; pinned images stay whatever the budget.
    evict(pack->decode, 0);
}

// Returns 1 when the requested images are all loaded, 0 when some are not, and -1 for a null pack,
// a cap below what is already pinned, or an exception.
int hd_texture_pack_preload(HdTexturePack* pack, uint64_t cap_bytes, uint32_t threads, HdTexturePreloadStats* out) {
    HdTexturePreloadStats local{};
    HdTexturePreloadStats& st = out ? *out : local;
    st = HdTexturePreloadStats{};
    if (!pack) return -1;
    DecodeCache& c = pack->decode;
    struct Work {
        uint64_t key;
        std::string path;
        std::shared_ptr<const DecodedImage> image;
        int status = 0;  // 1 loaded, 2 failed, 3 over the cap
    };
    std::vector<Work> work;
    uint64_t pinned = 0, budget = 0;
    int already = 0;
    try {
        {
            std::lock_guard<std::mutex> lock(c.mutex);
            for (const auto& kv : c.items)
                if (kv.second.pinned) pinned += kv.second.bytes;
            budget = c.budget;
            for (const auto& [key, e] : pack->replacements) {
                if (e.ambiguous) continue;
                ++st.requested;
                auto it = c.items.find(key);
                // A ready but unpinned image joins the work as well and is replaced by a pinned
                // copy below.
                if (it != c.items.end() && it->second.pinned) ++already;
                else work.push_back({key, e.path, nullptr, 0});
            }
            // Without this return the unsigned subtraction cap_bytes - pinned would wrap to a huge
            // allowance.
            if (cap_bytes < pinned) {
                st.loaded = already;
                st.failed = st.requested - already;
                st.bytes = pinned;
                return -1;
            }
        }
        std::vector<psx_texpreload::Item> items(work.size());
        for (size_t i = 0; i < work.size(); ++i) items[i].path = work[i].path;
        st.worker_errors = psx_texpreload::run(items, cap_bytes - pinned, budget, threads);
        psx_texpreload::name_failures(items, &st.failures);
        for (size_t i = 0; i < work.size(); ++i) {
            work[i].status = items[i].status;
            work[i].image = std::move(items[i].image);
        }
        std::lock_guard<std::mutex> lock(c.mutex);
        int installed = 0;
        for (Work& w : work) {
            if (w.status == 3) {
                ++st.over_cap;
                continue;
            }
            if (w.status != 1) continue;
            // The cache was unlocked during the decoding, so its present state decides. Queued and
            // decoding items are left to the worker, which will store its own result in them.
            auto it = c.items.find(w.key);
            if (it != c.items.end() &&
                (it->second.pinned || it->second.state == kQueued || it->second.state == kDecoding))
                continue;
            // Takes the replaced image out of the budget count. Pinned bytes are not added to
            // used; cap_bytes limits them instead, and evict passes them over.
            if (it != c.items.end() && it->second.state == kReady) c.used -= it->second.bytes;
            DecodeItem item;
            item.state = kReady;
            item.path = w.path;
            // Must be computed before the image is moved out of w on the next line.
            item.bytes = uint64_t(w.image->width) * w.image->height * 4;
            item.image = std::move(w.image);
            item.last_use = ++c.clock;
            item.pinned = true;
            pinned += item.bytes;
            c.items[w.key] = std::move(item);
            ++installed;
        }
        st.loaded = already + installed;
        // The remainder, so items skipped above as queued or decoding count as failed too: 10
        // requested, 7 loaded and 2 over the cap leave 1.
        st.failed = st.requested - st.loaded - st.over_cap;
        st.bytes = pinned;
        return st.loaded == st.requested ? 1 : 0;
    } catch (...) {
        st.bytes = pinned;
        return -1;
    }
}
