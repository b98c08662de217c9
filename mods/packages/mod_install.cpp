// Installing a mod package from its ZIP file: checked whole in memory,
// extracted into a private staging folder, its manifest read there, and
// published as installed/<id>/<version> by one rename that never replaces.
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "packages/mod_manager_internal.h"
#include "packages/mod_package_rules.h"
#include "packages/mod_zip.h"
#include "psx_host_atomic_file.h"
#include "psx_host_hash.h"
#include "psx_host_paths.h"
#include "psx_host_staging.h"
#include "psx_mod_state.h"

namespace fs = std::filesystem;

namespace PSXMorvekV4 {

namespace {

bool refuse_install(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

std::string system_text(int e) { return std::strerror(e); }

// A folder made here, never one that was there: mkdir refuses an existing
// name, a planted link among them.
bool make_folder(const fs::path& path, int* err) {
    if (::mkdir(path.c_str(), 0755) == 0) return true;
    *err = errno;
    return false;
}

// `path` as a real folder: made when missing, refused when a link or a file.
bool ensure_folder(const fs::path& path, int* err) {
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return true;
        *err = S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
        return false;
    }
    return make_folder(path, err);
}

// The folders of a relative entry name below the staging folder, each made
// here or already made by an earlier entry of this archive.
bool make_parents(const fs::path& staging, const std::string& name, int* err) {
    fs::path at = staging;
    const fs::path rel = path_from_utf8(name);
    for (auto it = rel.begin(); it != rel.end(); ++it) {
        if (std::next(it) == rel.end()) break;
        at /= *it;
        if (!ensure_folder(at, err)) return false;
    }
    return true;
}

bool write_entry(const fs::path& target, const uint8_t* data, uint64_t size) {
    // A regular file of mode 0644, created here: never through a link.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    for (uint64_t done = 0; ok && done < size;) {
        const ssize_t n = ::write(fd, data + done, size_t(std::min<uint64_t>(size - done, 1u << 30)));
        if (n <= 0) ok = false;
        else done += uint64_t(n);
    }
    ok = ::fsync(fd) == 0 && ok;
    return ::close(fd) == 0 && ok;
}

bool present(const fs::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

bool ModPackageManager::install_archive(const fs::path& archive, std::string* installed_id,
                                        std::string* installed_version, std::string* error) {
    ModBytes image;
    if (!read_file(archive, &image, error)) return false;
    std::vector<ZipEntry> entries;
    if (!parse_package_zip(image, &entries, error)) return false;
    bool has_manifest = false;
    for (const ZipEntry& e : entries) has_manifest = has_manifest || (!e.directory && e.name == "manifest.toml");
    if (!has_manifest) return refuse_install(error, "archive root does not contain manifest.toml");

    int err = 0;
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return refuse_install(error, "cannot create install staging root: " + ec.message());
    const fs::path staging_root = root / ".staging";
    if (!link_on_the_way(root, staging_root).empty() || !ensure_folder(staging_root, &err))
        return refuse_install(error, "cannot create install staging root: " + system_text(err ? err : ELOOP));
    const fs::path staging = staging_root / ("install-" + std::to_string(crc32_compute(image.data(), image.size())));
    // One an ended install left is removed; one a live install of the same
    // archive holds is not.
    if (present(staging)) host_sweep_staging(staging_root, "install-");
    if (present(staging))
        return refuse_install(error, "install staging path already exists; remove " + psx_path::utf8(staging));
    HostStagingClaim claim;
    if (!claim.create(staging, 0755))
        return refuse_install(error, "cannot create staging directory: " + system_text(errno));
    auto drop = [&](const std::string& why) {
        std::error_code rec;
        remove_tree(staging, rec);
        return refuse_install(error, why);
    };

    for (const ZipEntry& e : entries) {
        if (e.directory) {
            const std::string name = e.name.substr(0, e.name.size() - 1);
            if (!make_parents(staging, name, &err) || !ensure_folder(staging / path_from_utf8(name), &err))
                return drop("cannot create archive directory: " + system_text(err));
            continue;
        }
        ModBytes inflated;
        const uint8_t* bytes = nullptr;
        std::string why;
        if (!zip_entry_bytes(image, e, &inflated, &bytes, &why)) return drop(why);
        if (!make_parents(staging, e.name, &err))
            return drop("cannot create archive parent directory: " + system_text(err));
        if (!write_entry(staging / path_from_utf8(e.name), bytes, e.uncompressed_size))
            return drop("cannot extract archive entry: " + morvek::mods::zip_name_text(e.name));
    }

    auto package = std::make_shared<ModPackage>();
    std::string why;
    if (!read_manifest(staging / "manifest.toml", package.get(), &why)) {
        // Named for the archive the player chose, not the staging folder.
        const std::string staged = psx_path::utf8(staging / "manifest.toml") + ": ";
        if (why.rfind(staged, 0) == 0) why.erase(0, staged.size());
        return drop(psx_path::utf8(archive.filename()) + ": manifest.toml: " + why);
    }
    if (!allow_developer_features && !strip_developer_features(*package))
        return drop("this package contains only developer-channel features, which are not available in this build");
    const fs::path parent = installed_root() / path_from_utf8(package->id);
    const fs::path destination = parent / path_from_utf8(package->version);
    if (present(destination))
        return drop(package->id + " " + package->version + ": package version is already installed");
    // installed/<id> is a real folder under the mods folder, never a link
    // that would publish the package elsewhere.
    fs::create_directories(installed_root(), ec);
    if (ec || !link_on_the_way(root, installed_root()).empty() || !ensure_folder(parent, &err))
        return drop("cannot create package directory: " + (ec ? ec.message() : system_text(err ? err : ELOOP)));
    if (!morvek_rename_noreplace(staging.c_str(), destination.c_str()))
        return drop("cannot publish installed package: " + system_text(errno));

    // Read again where it now lies: its file paths are joined with its folder.
    auto published = std::make_shared<ModPackage>();
    if (read_manifest(destination / "manifest.toml", published.get(), nullptr) &&
        (allow_developer_features || strip_developer_features(*published)))
        package = std::move(published);
    package->directory = destination;
    package->origin = ModPackageOrigin::installed;
    packages[package->id][package->version] = package;
    if (installed_id) *installed_id = package->id;
    if (installed_version) *installed_version = package->version;
    return true;
}

}  // namespace PSXMorvekV4
