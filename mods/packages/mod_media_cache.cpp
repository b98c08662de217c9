// The preview resolves' cache of verified content. The launcher resolves
// after every change on its Mods page; reading and hashing a 500 MB donor
// each time would make the page crawl, so content checked once is kept
// while its file keeps its path, size and modification time.
#include <mutex>

#include "psx_mod_media.h"

namespace fs = std::filesystem;

namespace PSXMorvekV4 {

namespace {
struct Cached {
    std::string tag;
    ModFileStamp stamp;
    std::shared_ptr<const ModBytes> content;
    std::string sha256;
};
std::mutex s_mutex;
std::map<fs::path, Cached>& cache() {
    static std::map<fs::path, Cached> c;
    return c;
}
}  // namespace

ModFileStamp mod_file_stamp(const fs::path& path) {
    ModFileStamp s;
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(path, ec)) || ec) return s;
    s.size = fs::file_size(path, ec);
    if (ec) return {};
    const fs::file_time_type t = fs::last_write_time(path, ec);
    if (ec) return {};
    s.mtime_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    s.ok = true;
    return s;
}

bool mod_media_cache_lookup(const fs::path& path, const std::string& tag, ModFileStamp* now,
                            std::shared_ptr<const ModBytes>* content, std::string* sha256) {
    const ModFileStamp stamp = mod_file_stamp(path);
    if (now) *now = stamp;
    if (!stamp.ok) return false;
    std::lock_guard<std::mutex> lock(s_mutex);
    auto it = cache().find(path);
    if (it == cache().end()) return false;
    const Cached& c = it->second;
    if (c.tag != tag || c.stamp.size != stamp.size || c.stamp.mtime_ns != stamp.mtime_ns) {
        cache().erase(it);  // the file changed: what was checked is gone
        return false;
    }
    *content = c.content;
    *sha256 = c.sha256;
    return true;
}

void mod_media_cache_store(const fs::path& path, const std::string& tag, const ModFileStamp& taken,
                           std::shared_ptr<const ModBytes> content, const std::string& sha256) {
    if (!taken.ok || !content) return;
    std::lock_guard<std::mutex> lock(s_mutex);
    cache()[path] = {tag, taken, std::move(content), sha256};
}

void mod_media_cache_clear() {
    std::lock_guard<std::mutex> lock(s_mutex);
    cache().clear();
}

size_t mod_media_cache_entries() {
    std::lock_guard<std::mutex> lock(s_mutex);
    return cache().size();
}

}  // namespace PSXMorvekV4
