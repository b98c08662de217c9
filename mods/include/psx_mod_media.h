// Content a mod feature takes from outside its package: verified donor
// media (a file, an N64 ROM, a disc image the player owns, read into one
// shared buffer in a fixed layout and checked against its declared size and
// SHA-256), files inside a Mode 2 donor disc, a feature's status line, and
// the media preparers titles register to turn input resources into prepared
// files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "psx_mod_records.h"

namespace PSXMorvekV4 {

// --- Donor media ---

constexpr uint64_t kModMediaLimit = 536870912;  // every format but "psx-mode2"
constexpr uint64_t kModMode2Limit = 1051200000;  // 450,000 sectors of 2,336 bytes
constexpr uint32_t kModMode2Sector = 2336;

// Reads `path` as `format` ("file", "n64-rom", "psx-disc", "psx-mode2"),
// checks `size` and `sha256` and publishes the buffer through `media`.
// False with the reason in `*error` (may be null); `media` is then empty.
bool load_mod_media(const std::filesystem::path& path, const std::string& format, uint64_t size,
                    const std::string& sha256, std::shared_ptr<const ModBytes>& media, std::string* error);

// The ISO 9660 files inside a buffer in the "psx-mode2" layout (2,336 bytes
// a sector: the 8-byte subheader, then the data), read in place.
struct ModMode2Disc {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    // "/" or "\" separate; compared in upper case; the ";1" suffix ignored.
    bool find(const std::string& name, uint32_t& lba, uint32_t& size) const;
    bool read(const std::string& name, ModBytes& bytes) const;
};

// The verified content the preview resolves keep, keyed by the file's path,
// size and modification time: a later preview with all three unchanged
// takes the content (and the digest it was checked against) without
// reading the file again. Commits never look here. `tag` tells what the
// content is (a media format, or an overlay payload).
struct ModFileStamp {
    bool ok = false;  // a regular file whose size and time were read
    uint64_t size = 0;
    int64_t mtime_ns = 0;
};
ModFileStamp mod_file_stamp(const std::filesystem::path& path);
// A hit needs the same tag and a stamp equal to the file's now (`*now`
// gets it, for the store after a miss).
bool mod_media_cache_lookup(const std::filesystem::path& path, const std::string& tag, ModFileStamp* now,
                            std::shared_ptr<const ModBytes>* content, std::string* sha256);
void mod_media_cache_store(const std::filesystem::path& path, const std::string& tag, const ModFileStamp& taken,
                           std::shared_ptr<const ModBytes> content, const std::string& sha256);
void mod_media_cache_clear();
size_t mod_media_cache_entries();

// --- Status text ---

// The first line (at most 255 bytes, cut at a character) of the regular
// file `status_file` names inside `base`, or "".
std::string mod_feature_status_text(const std::filesystem::path& base, const std::string& status_file);

// --- Media preparers ---

using ModPrepareProgress = std::function<bool(float fraction, const std::string& text)>;

struct ModPrepareContext {
    const ModPackage* package = nullptr;
    std::string feature;
    std::filesystem::path source;  // the disc image the player chose
    std::filesystem::path output;  // the folder for prepared files
    std::filesystem::path game_folder;  // the folder holding the mods folder
    std::map<std::string, std::filesystem::path> inputs;  // input resource id -> path (may be empty)
    ModPrepareProgress progress;
};

using ModMediaPreparer = std::function<bool(const ModPrepareContext& context,
                                            std::map<std::string, std::filesystem::path>& outputs, std::string& error)>;

// From static constructors only: the registry is read while commits run,
// so it is never written once main has begun (asserted in debug builds).
bool mod_register_media_preparer(const std::string& id, ModMediaPreparer preparer, ModMediaPreparer alternate_preparer);
// Called first thing in main, with the plug-in registry's seal.
void mod_media_preparers_seal();
void mod_clear_media_preparers_for_tests();

}  // namespace PSXMorvekV4
