// Installing one .vmod archive: read whole and bounded, its directory
// checked, expanded into a private staging folder under the mods root, its
// root manifest read there, and published as packages/<id>/<version> by one
// rename. Any failure leaves the catalog as it was and no staging folder.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "morvek_vmod_zip.h"
#include "psx_host_atomic_file.h"
#include "psx_host_open.h"
#include "psx_host_staging.h"
#include "vmod_internal.h"

namespace fs = std::filesystem;

namespace MorvekMod {

namespace {

constexpr PSXMorvekV4::HostFileKind kArchiveFile{"a .vmod archive", 268435456};

bool present(const fs::path& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

void remove_staging(const fs::path& root, const fs::path& staging) {
    if (is_link(staging) || !inside(root, staging)) return;
    std::error_code ec;
    fs::remove_all(staging, ec);  // errors while cleaning up are ignored
}

}  // namespace

bool install_archive(Runtime& context, const fs::path& archive, std::string* id, std::string* version,
                     std::string* error) {
    if (archive.extension().string() != ".vmod")
        return refuse(error, "Morvek mod archives must use the .vmod extension");
    std::vector<uint8_t> bytes;
    std::string why;
    if (!PSXMorvekV4::host_read_bounded(archive, kArchiveFile, &bytes, &why)) {
        if (errno == EFBIG) return refuse(error, "archive is too large");
        if (errno == EIO) return refuse(error, "cannot read " + utf8_of(archive));
        return refuse(error, "cannot open " + utf8_of(archive));
    }
    std::vector<morvek::mods::ZipEntry> entries;
    if (!morvek::mods::parse_zip(bytes, &entries, error)) return false;
    bool manifest = false;
    for (const auto& e : entries) manifest = manifest || (!e.directory && e.name == "manifest.toml");
    if (!manifest) return refuse(error, "archive has no root manifest.toml");

    const fs::path& root = context.mods_root;
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const fs::path staging =
        root / (".staging-" + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
    // A fresh private folder: mkdir refuses a name that is already there.
    // Claimed while this install lives, so a later sweep tells it from one
    // an ended install left.
    PSXMorvekV4::HostStagingClaim claim;
    if (!inside(root, staging) || !claim.create(staging, 0700))
        return refuse(error, "cannot create a private staging directory");
    auto drop = [&](const std::string& text) {
        remove_staging(root, staging);
        return refuse(error, text);
    };
    if (!morvek::mods::extract_zip(bytes, entries, staging, &why)) return drop(why);
    Package package;
    why.clear();
    if (!read_manifest(staging / "manifest.toml", &package, &why)) return drop(why);
    const fs::path packages = root / "packages";
    const fs::path parent = packages / path_from_utf8(package.id);
    const fs::path destination = parent / path_from_utf8(package.version);
    if (is_link(packages) || is_link(parent) || !inside(packages, destination))
        return drop("package destination escapes the catalog");
    if (present(destination)) return drop(package.id + " " + package.version + " is already installed");
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return drop("cannot publish installed package: " + ec.message());
    // Never over a folder that appeared since the look.
    if (!morvek_rename_noreplace(staging.c_str(), destination.c_str()))
        return drop(std::string("cannot publish installed package: ") + std::strerror(errno));
    if (id) *id = package.id;
    if (version) *version = package.version;
    return true;
}

}  // namespace MorvekMod

using namespace MorvekMod;

extern "C" {

int internal_mod_install_archive(const char* archive_path) {
    Runtime& context = state();
    if (!context.initialized || !archive_path) return 0;
    std::string id, version;
    if (!install_archive(context, path_from_utf8(archive_path), &id, &version, &context.last_error)) return 0;
    if (!scan(context, &context.last_error)) return 0;
    context.selections[id].version = version;
    store_validation(context, validate(context));
    context.last_error.clear();
    return 1;
}

int vmod_install(VmodContext* context, const char* archive_path) {
    return guarded(context, [&] { return internal_mod_install_archive(archive_path); });
}

}  // extern "C"
