// What names the exact content of an activation: file digests, the content
// identity of a file or a package tree (with hard limits on the tree), and
// the active-mods identity a commit stores.
#include <sys/stat.h>

#include <algorithm>

#include "psx_host_hash.h"
#include "vmod_internal.h"

namespace fs = std::filesystem;

namespace MorvekMod {

namespace {

// Folders count as well as files. The 4096th entry passes and the next one refuses the tree.
constexpr uint64_t kTreeEntries = 4096;
// depth() is 0 for a direct child, so 16 admits 17 levels below the package folder.
constexpr int kTreeDepth = 16;
constexpr uint64_t kTreeBytes = 268435456;
const char kRefused[] = "Active mod contents are linked, unsupported, unreadable or exceed package limits";

// "/" or a mount point: its device differs from its parent's.
bool file_system_root(const fs::path& absolute) {
    if (absolute == absolute.root_path()) return true;
    struct stat self, parent;
    // A path that cannot be examined is reported as a root, because the caller refuses roots and
    // so fails closed.
    if (::stat(absolute.c_str(), &self) != 0 || ::stat(absolute.parent_path().c_str(), &parent) != 0) return true;
    return self.st_dev != parent.st_dev;
}

}  // namespace

bool sha256_file(const fs::path& path, std::string* digest, std::string* error) {
    uint8_t d[32];
    // *digest is written only on success; a caller's earlier text survives both refusals.
    switch (psx_sha256_file(path.c_str(), d)) {
        case PSX_FILE_HASH_OK: *digest = digest_text(d); return true;
        case PSX_FILE_HASH_UNAVAILABLE: return refuse(error, "Cannot read original image or resource");
        default: return refuse(error, "Original image or resource read failed");
    }
}

// Returns false whatever it is given, so a caller can store the reason and fail in one return
// statement. A null error drops the reason.
bool refuse(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

bool is_link(const fs::path& path) {
    struct stat st;
    // lstat looks at the link itself, where stat would follow it. A path that cannot be examined
    // gives false, so callers need their own test for a missing path.
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Both paths are resolved before the comparison, so ".." parts and links cannot disguise the
// location. With root /m/p, /m/p/a gives "a" and passes, /m/q gives "../q" and fails, and the root
// itself gives "." and fails. The root must exist; the tail of the candidate need not.
bool inside(const fs::path& root, const fs::path& candidate) {
    std::error_code ec;
    const fs::path r = fs::canonical(root, ec);
    if (ec) return false;
    const fs::path c = fs::weakly_canonical(candidate, ec);
    if (ec) return false;
    const fs::path rel = c.lexically_relative(r);
    return !rel.empty() && rel != "." && *rel.begin() != "..";
}

// Appends to the buffer, and a refusal can leave part of the content there, so the caller must
// drop the buffer on false. A single file contributes its digest but not its name. A folder
// contributes relative names and digests, so empty subfolders leave no trace.
bool identity_content(const fs::path& path, Bytes& buffer, std::string* error) {
    if (path.empty() || is_link(path)) return refuse(error, kRefused);
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    if (ec) return refuse(error, kRefused);
    if (fs::is_regular_file(st)) {
        std::string digest;
        if (!sha256_file(path, &digest, error)) return false;
        identity_text(buffer, "file");
        identity_text(buffer, digest);
        return true;
    }
    if (!fs::is_directory(st)) return refuse(error, kRefused);
    const fs::path absolute = fs::absolute(path, ec).lexically_normal();
    // A trailing slash leaves no file name: "/mods/p/" is tested as its parent_path, "/mods/p".
    if (ec || file_system_root(absolute.has_filename() ? absolute : absolute.parent_path()))
        return refuse(error, kRefused);

    std::vector<std::pair<std::string, fs::path>> files;
    uint64_t entries = 0, bytes = 0;
    fs::recursive_directory_iterator it(path, fs::directory_options::none, ec), end;
    if (ec) return refuse(error, kRefused);
    for (; it != end; it.increment(ec)) {
        if (ec) return refuse(error, kRefused);
        if (++entries > kTreeEntries || it.depth() > kTreeDepth) return refuse(error, kRefused);
        const fs::directory_entry& entry = *it;
        const fs::file_status s = entry.symlink_status(ec);
        if (ec || fs::is_symlink(s) || !inside(path, entry.path())) return refuse(error, kRefused);
        if (fs::is_directory(s)) continue;
        if (!fs::is_regular_file(s)) return refuse(error, kRefused);
        const uint64_t size = entry.file_size(ec);
        // bytes never exceeds kTreeBytes, so the subtraction cannot wrap, as adding a huge size to
        // bytes could.
        if (ec || size > kTreeBytes - bytes) return refuse(error, kRefused);
        bytes += size;
        files.emplace_back(entry.path().lexically_relative(path).generic_string(), entry.path());
    }
    // A failed increment ends the iteration with ec set, so the loop can exit without reaching its
    // own test. Without this one a partly walked tree would be named as complete.
    if (ec) return refuse(error, kRefused);
    // Directory iteration has no defined order; sorting by relative name makes equal trees give
    // equal bytes.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    identity_text(buffer, "directory");
    identity_text(buffer, std::to_string(files.size()));
    for (const auto& [rel, file] : files) {
        std::string digest;
        if (!sha256_file(file, &digest, error)) return false;
        identity_text(buffer, rel);
        identity_text(buffer, digest);
    }
    return true;
}

// The digest depends on the order of appending: catalog order, then the package's own order of
// features, options and resources. Changing a tag or that order changes the identity of the same
// content. *out is written only when everything succeeded.
bool active_mods_identity(Runtime& context, std::array<uint8_t, 32>* out, std::string* error) {
    try {
        Bytes buffer;
        identity_text(buffer, "vb-active-mods-v1");
        identity_text(buffer, context.game_id);
        identity_text(buffer, context.target_digest);
        for (const auto& [id, versions] : context.catalog) {
            const Package* package = selected_package(context, id);
            if (!package) continue;
            // Every feature's state is walked, which fills in the selection.
            std::vector<const Feature*> enabled;
            for (const Feature& f : package->features)
                if (feature_enabled(context, *package, f)) enabled.push_back(&f);
            // A package with no enabled feature adds nothing, so changes to its files leave the
            // identity alone.
            if (enabled.empty()) continue;
            identity_text(buffer, "package");
            identity_text(buffer, package->id);
            identity_text(buffer, package->version);
            if (!identity_content(package->directory, buffer, error)) return false;
            for (const Feature* f : enabled) {
                identity_text(buffer, "feature");
                identity_text(buffer, f->id);
                const FeatureSelection& chosen = context.selections[package->id].features[f->id];
                for (const Option& o : package->options) {
                    if (o.feature != f->id) continue;
                    identity_text(buffer, "option");
                    identity_text(buffer, o.id);
                    const auto v = chosen.values.find(o.id);
                    // The default is written out, so an untouched option and one explicitly set to
                    // its default give the same identity.
                    identity_text(buffer, v != chosen.values.end() ? v->second : o.default_value);
                }
                for (const Resource& r : package->resources) {
                    if (r.feature != f->id) continue;
                    identity_text(buffer, "resource");
                    identity_text(buffer, r.id);
                    const std::string path = resource_path(context, *package, *f, r);
                    if (path.empty()) identity_text(buffer, "unselected");
                    else if (!identity_content(path_from_utf8(path), buffer, error)) return false;
                }
            }
        }
        vmod_sha256_compute(buffer.data(), buffer.size(), out->data());
        return true;
    } catch (...) { return refuse(error, "Cannot allocate or inspect active mod identity"); }
}

}  // namespace MorvekMod

extern "C" int vmod_sha256_bytes(const void* bytes, uint64_t count, uint8_t out[32]) {
    if (!out || (!bytes && count)) return 0;
    // Null with a count of zero is the empty message, and the hash is still handed a non-null
    // pointer.
    vmod_sha256_compute(bytes ? bytes : "", size_t(count), out);
    return 1;
}
