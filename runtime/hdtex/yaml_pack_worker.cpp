// The config.yaml-format pack's worker: one thread that writes queued dumps
// first and decodes requested replacement images second, the decode cache
// under its byte budget, and preload through the shared pool.
#include <algorithm>
#include <new>

#include "psx_texture_image.h"
#include "psx_texture_png.h"
#include "texture_preload.h"
#include "yaml_pack_internal.h"

using namespace yamlpack;

namespace {

// Holds for ordinary requests only; a waiting caller's forced request goes past it.
constexpr size_t kQueueCap = 32;
// Limits the records not pinned by preload, with queued and failed ones counted in.
constexpr size_t kCacheEntries = 512;

// Drops the least recently used settled record that is not pinned, found by a full scan; the
// caller holds the mutex. Queued and decoding records are never chosen, because the worker still
// has to fill them. Failed ones go only with any_state, and then first, as their last_use is still
// 0.
bool evict_one(Worker& w, bool any_state) {
    auto victim = w.decodes.end();
    for (auto it = w.decodes.begin(); it != w.decodes.end(); ++it) {
        const Decode& d = it->second;
        const bool settled = d.state == hdpack::kReady || (any_state && d.state == hdpack::kFailed);
        if (settled && !d.pinned && (victim == w.decodes.end() || d.last_use < victim->second.last_use)) victim = it;
    }
    if (victim == w.decodes.end()) return false;
    // Only the cache's reference goes with the record. Pixels handed out by
    // yaml_texture_pack_acquire_decoded live on through their own reference.
    w.decoded_bytes -= victim->second.bytes;
    ++w.decode_evictions;
    w.decodes.erase(victim);
    return true;
}

// Files a decode result under its entry; the caller holds the mutex. A null image means the decode
// failed, and a result whose record is gone is dropped.
void store(Worker& w, uint64_t entry, std::shared_ptr<const hdpack::DecodedImage> image) {
    auto it = w.decodes.find(entry);
    if (it == w.decodes.end()) return;
    const uint64_t bytes = image ? uint64_t(image->width) * image->height * 4 : 0;
    // An image larger than the whole budget fails at once, without emptying the cache for nothing.
    // At 4 bytes a pixel a 1024x1024 image takes 4 MiB, so the default 64 MiB holds 16.
    if (image && bytes <= w.decode_budget) {
        // Failed records are passed over here because they hold no bytes, and removing them would
        // free nothing.
        while (w.decoded_bytes + bytes > w.decode_budget && evict_one(w, false)) {}
        it = w.decodes.find(entry);
        if (it != w.decodes.end() && w.decoded_bytes + bytes <= w.decode_budget) {
            it->second.image = std::move(image);
            it->second.bytes = bytes;
            it->second.last_use = ++w.clock;
            it->second.state = hdpack::kReady;
            w.decoded_bytes += bytes;
            ++w.decoded_images;
            return;
        }
    }
    // The failure is remembered, so later requests get -1 instead of decoding again, until the
    // record is evicted to make room for others.
    if (it != w.decodes.end()) it->second.state = hdpack::kFailed;
}

// The thread's loop. It holds the mutex except while writing or decoding a file, so requests from
// other threads do not wait for disk work.
void run_worker(YamlTexturePack* pack) {
    psx_texpreload::lower_priority();
    Worker& w = pack->worker;
    std::unique_lock<std::mutex> lock(w.mutex);
    for (;;) {
        w.cv.wait(lock, [&] { return w.stop || !w.dumps.empty() || !w.queue.empty(); });
        if (!w.dumps.empty()) {
            Dump job = std::move(w.dumps.front());
            w.dumps.pop_front();
            w.busy = true;
            lock.unlock();
            std::string message;
            bool ok = false;
            // Nothing may escape here, since an exception leaving a thread's function ends the
            // process. A failure becomes a message, and the loop goes on.
            try {
                ok = texture_png_publish(job.path, job.image->pixels.data(), job.image->width, job.image->height,
                                         &message);
            } catch (const std::exception& e) { message = e.what(); } catch (...) {
                message = "texture dump allocation failed";
            }
            lock.lock();
            if (!ok) w.message = message;
            w.busy = false;
            // The bytes stay counted until the write is over, because the image is in memory until
            // then.
            w.pending_dump_bytes -= uint64_t(job.image->width) * job.image->height * 4;
            w.cv.notify_all();
            // Returns to the wait rather than falling through, so no decode starts while a dump is
            // queued.
            continue;
        }
        // Dumps queued before a stop are still written; decodes are not.
        if (w.stop) return;
        const uint64_t entry = w.queue.front();
        w.queue.pop_front();
        auto it = w.decodes.find(entry);
        // Skips numbers whose record has gone or that name no entry.
        if (it == w.decodes.end() || entry == 0 || entry > pack->entries.size()) continue;
        it->second.state = hdpack::kDecoding;
        // Path and budget are copied under the lock, as the decode below runs without it.
        const std::string path = pack->entries[entry - 1].path;
        const uint64_t budget = w.decode_budget;
        lock.unlock();
        std::shared_ptr<const hdpack::DecodedImage> image = psx_texpreload::decode_file(path, budget);
        lock.lock();
        store(w, entry, std::move(image));
        // Wakes every waiter, since the condition variable is shared and each must look at its own
        // entry.
        w.cv.notify_all();
    }
}

// Queues the entry (past the cap when forced); the caller holds the lock.
int request_locked(YamlTexturePack& pack, uint64_t entry, bool forced) {
    Worker& w = pack.worker;
    auto it = w.decodes.find(entry);
    if (it != w.decodes.end()) {
        // Results here and below: 1 ready, 0 not yet, -1 will not come.
        if (it->second.state == hdpack::kFailed) return -1;
        if (it->second.state == hdpack::kReady) {
            it->second.last_use = ++w.clock;
            return 1;
        }
        // Already queued or being decoded. A second request adds nothing to the queue, even when
        // forced.
        return 0;
    }
    // With no budget store could keep no image, so the decode is refused up front.
    if (w.decode_budget == 0) return -1;
    // A full queue leaves no record behind, so 0 here means the caller has to ask again.
    if (!forced && w.queue.size() >= kQueueCap) return 0;
    size_t unpinned = 0;
    for (const auto& kv : w.decodes) unpinned += !kv.second.pinned;
    while (unpinned >= kCacheEntries && evict_one(w, true)) --unpinned;
    // What is left is queued or decoding and cannot be evicted. No record is made in this case
    // either.
    if (unpinned >= kCacheEntries) return 0;
    // The record must exist before the number is queued, because run_worker skips numbers without
    // one.
    w.decodes.emplace(entry, Decode{});
    if (forced) w.queue.push_front(entry);
    else w.queue.push_back(entry);
    start_worker(pack);
    w.cv.notify_all();
    return 0;
}

bool usable(const YamlTexturePack* pack, uint64_t entry) {
    return pack && entry >= 1 && entry <= pack->entries.size() && !pack->entries[entry - 1].ambiguous;
}

}  // namespace

namespace yamlpack {
// The new thread blocks on the mutex until the caller lets go, so it sees the queue complete.
// `started` is set last, so if the thread cannot be created a later request tries again.
void start_worker(YamlTexturePack& pack) {
    if (pack.worker.started) return;
    pack.worker.thread = std::thread(run_worker, &pack);
    pack.worker.started = true;
}
}  // namespace yamlpack

// Never blocks on a decode: a first call queues the entry and returns 0, and later calls report
// its progress. An exception also gives 0, so the caller may simply repeat the request.
int yaml_texture_pack_request_decode(YamlTexturePack* pack, uint64_t entry) {
    if (!usable(pack, entry)) return -1;
    try {
        std::lock_guard<std::mutex> lock(pack->worker.mutex);
        return request_locked(*pack, entry, false);
    } catch (...) { return 0; }
}

// Blocks until the entry is ready or has failed. If the worker is told to stop first, it returns
// 0.
int yaml_texture_pack_request_decode_wait(YamlTexturePack* pack, uint64_t entry) {
    if (!usable(pack, entry)) return -1;
    try {
        Worker& w = pack->worker;
        std::unique_lock<std::mutex> lock(w.mutex);
        int r = request_locked(*pack, entry, true);
        while (r == 0 && !w.stop) {
            w.cv.wait(lock);
            auto it = w.decodes.find(entry);
            // The lock was released during the wait, so the record is looked up afresh. It may be
            // missing because it was evicted before this thread woke, or because there was no room
            // for it, and is then requested again.
            r = it == w.decodes.end()                 ? request_locked(*pack, entry, true)
                : it->second.state == hdpack::kReady  ? 1
                : it->second.state == hdpack::kFailed ? -1
                                                      : 0;
        }
        return r;
    } catch (...) { return -1; }
}

int yaml_texture_pack_acquire_decoded(YamlTexturePack* pack, uint64_t entry, HdTexturePixels* out) {
    if (out) *out = HdTexturePixels{};
    if (!out || !pack) return -1;
    Worker& w = pack->worker;
    std::lock_guard<std::mutex> lock(w.mutex);
    auto it = w.decodes.find(entry);
    if (it == w.decodes.end()) return 0;
    if (it->second.state == hdpack::kFailed) return -1;
    if (it->second.state != hdpack::kReady || !it->second.image) return 0;
    // A heap-allocated shared pointer keeps the pixels alive after the cache evicts the image. It
    // passes to the caller through out->reference and nothing here frees it, so each successful
    // call needs a matching release.
    auto* holder = new (std::nothrow) std::shared_ptr<const hdpack::DecodedImage>(it->second.image);
    if (!holder) return -1;
    it->second.last_use = ++w.clock;
    out->pixels = (*holder)->pixels.data();
    out->width = (*holder)->width;
    out->height = (*holder)->height;
    out->stride = (*holder)->width * 4;
    out->reference = holder;
    return 1;
}

// Gathers the entries under the lock, decodes them without it, then merges the results under it
// again. Returns 1 if all requested entries are loaded, 0 if some are not, and -1 on an error or a
// cap below what is already pinned.
int yaml_texture_pack_preload(YamlTexturePack* pack, uint64_t cap_bytes, uint32_t threads, HdTexturePreloadStats* out) {
    HdTexturePreloadStats local{};
    HdTexturePreloadStats& st = out ? *out : local;
    st = HdTexturePreloadStats{};
    if (!pack) return -1;
    Worker& w = pack->worker;
    uint64_t held = 0;
    try {
        std::vector<uint64_t> numbers;
        std::vector<psx_texpreload::Item> items;
        uint64_t budget = 0;
        int already = 0;
        {
            std::lock_guard<std::mutex> lock(w.mutex);
            for (const auto& kv : w.decodes)
                if (kv.second.pinned) held += kv.second.bytes;
            budget = w.decode_budget;
            for (size_t i = 0; i < pack->entries.size(); ++i) {
                if (pack->entries[i].ambiguous) continue;
                ++st.requested;
                auto it = w.decodes.find(i + 1);
                if (it != w.decodes.end() && it->second.pinned) {
                    ++already;
                    continue;
                }
                // numbers[i] belongs to items[i]; the merge relies on the two lists staying
                // parallel.
                numbers.push_back(i + 1);
                items.push_back(psx_texpreload::Item{pack->entries[i].path, nullptr, psx_texpreload::kPending, {}});
            }
            // Also keeps cap_bytes - held below from wrapping to a huge allowance.
            if (cap_bytes < held) {
                st.loaded = already;
                st.failed = st.requested - already;
                st.bytes = held;
                return -1;
            }
        }
        st.worker_errors = psx_texpreload::run(items, cap_bytes - held, budget, threads);
        std::lock_guard<std::mutex> lock(w.mutex);
        int merged = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i].status == psx_texpreload::kOverCap) ++st.over_cap;
            if (items[i].status != psx_texpreload::kLoaded) continue;
            auto it = w.decodes.find(numbers[i]);
            // The worker ran on during the decode, so the records are checked again. One that is
            // queued or decoding is left alone, because the worker will still write to it.
            if (it != w.decodes.end() &&
                (it->second.pinned || it->second.state == hdpack::kQueued || it->second.state == hdpack::kDecoding))
                continue;
            // decoded_bytes covers unpinned images only. The old record's share is taken out and
            // the pinned one is counted in `held` instead, so preloaded images use up none of the
            // decode budget.
            if (it != w.decodes.end()) w.decoded_bytes -= it->second.bytes;
            Decode d;
            d.state = hdpack::kReady;
            d.bytes = uint64_t(items[i].image->width) * items[i].image->height * 4;
            d.image = std::move(items[i].image);
            d.last_use = ++w.clock;
            d.pinned = true;
            held += d.bytes;
            ++w.preloaded;
            ++w.decoded_images;
            w.decodes[numbers[i]] = std::move(d);
            ++merged;
        }
        st.loaded = already + merged;
        // Whatever is neither loaded nor over the cap: with 10 requested, 2 already pinned, 5
        // merged and 1 over the cap, 7 are loaded and 2 failed.
        st.failed = st.requested - st.loaded - st.over_cap;
        psx_texpreload::name_failures(items, &st.failures);
        st.bytes = held;
        return st.loaded == st.requested ? 1 : 0;
    } catch (...) {
        st.bytes = held;
        return -1;
    }
}
