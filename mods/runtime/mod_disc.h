// What a committed mod plan does to the disc the drive reads: the plan's disc
// writes and overlays patch every delivered sector, plug-ins may append data
// extents and CD audio tracks, and a derived disc (built once by the outside
// xdelta3 decoder and cached) may take the stock disc's place.
//
// Addresses: user data LBA * 2,048 + byte, raw LBA * 2,352 + byte; the
// absolute time of an LBA is LBA + 150 frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "psx_mod_records.h"
#include "psx_mod_disc.h"
#include "psx_mod_runtime.h"

namespace PSXMorvekV4 {

// Drops the plan's disc content, every append and the guard's verdict.
void mod_disc_clear();
// Takes the plan's disc writes and overlays and indexes them by sector;
// `measured` is the stock disc, `effective` the derived disc when there is one.
void mod_disc_install(const ModResolution& plan, const std::filesystem::path& measured,
                      const std::filesystem::path& effective);
// Checks the stock ranges the plan's overlays expect, builds or reuses its
// derived disc (program beside `mods_root`) into *derived (empty when the
// plan has none). False with the reason when the plan cannot run on `stock`.
bool mod_disc_verify(const ModResolution& plan, const std::filesystem::path& mods_root,
                     const std::filesystem::path& stock, std::filesystem::path* derived, std::string* error);
// The stock disc the plan was installed for.
const std::filesystem::path& mod_disc_measured_path();
// The fingerprint of the plan in force, empty when none.
const std::string& mod_runtime_fingerprint();
// True once a write's expected bytes were not on the disc.
bool mod_disc_overlay_disabled();

// The drive-facing operations (also attached as the iso layer's table).
uint32_t mod_runtime_disc_extent_start();
uint32_t mod_runtime_disc_sector_count(uint32_t image_count);
int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t* buf, uint32_t len);
void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* buf, uint32_t len);
int mod_runtime_cdda_track_count();
uint32_t mod_runtime_cdda_track_start(int track);
int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* buf, uint32_t len, uint32_t* image_lba);

// Appends behind the disc, allowed only while `open` is set (plug-in
// activation). `data` holds count * 2,336 bytes (subheader, user data, EDC
// and ECC of mode-2 sectors) and must outlive the plan. The start LBA, or
// 0 when refused.
uint32_t mod_disc_append_extent(const uint8_t* data, size_t size, uint32_t count);
// An audio track of `count` sectors from `data` (count * 2,352 bytes), or
// from the image at `source_lba` when data is null. The start, or 0.
uint32_t mod_disc_append_audio(const uint8_t* data, uint32_t count, uint32_t source_lba);
// The image's own audio track `track`, appended whole; false when refused.
bool mod_disc_append_image_track(int track, uint32_t* start, uint32_t* count);

// The passes the effective reads of plug-ins take whether or not the drive
// has disc services; false once a guard has failed.
bool mod_disc_user_pass(uint32_t lba, uint8_t* buf);  // 2,048 bytes
bool mod_disc_raw_pass(uint32_t lba, uint8_t* buf);  // 2,352 bytes
bool mod_disc_append_open();
// The stored 2,336 bytes of an appended sector, or null.
const uint8_t* mod_disc_extent_sector(uint32_t lba);
// Where the next appended extent starts on an image of `image_count` sectors.
uint32_t mod_disc_next_free_lba(uint32_t image_count);
// Appends `sectors` (2,336 bytes each, kept here) at `start`, the next free
// LBA, and points the 16 bytes of extent and length of the directory record
// at `record` to it; a record patch that overlaps another refuses.
bool mod_disc_replace_extent(uint32_t start, std::vector<uint8_t> sectors, uint64_t record, const uint8_t field[16]);

size_t mod_disc_audio_track_count();
void mod_disc_truncate_audio(size_t count);
// Empties every append (extents, audio tracks, replaced files) before a
// plug-in activation runs its callbacks again.
void mod_disc_clear_appends();

// Derived discs and stock ranges.
// The file whose bytes are the disc's data track: the path itself unless it
// is a cue, else its first FILE; empty with *error when there is none.
std::filesystem::path mod_raw_image_path(const std::filesystem::path& disc, std::string* error);
// SHA-256 (lower-case hex) of `length` bytes of the stock disc at `offset`
// in the raw or user address space of `target`.
bool mod_sha256_disc_range(const std::filesystem::path& disc, ModPatchTarget target, uint64_t offset, uint64_t length,
                           std::string* hex, std::string* error);
// Quoting of one argument by the Windows C runtime's splitting rules.
std::wstring quote_windows_argument(const std::wstring& arg);
// Builds or reuses the plan's derived disc in <mods_root>/cache; true with
// an empty path when the plan has none.
bool mod_materialize_derived_disc(const ModResolution& plan, const std::filesystem::path& mods_root,
                                  const std::filesystem::path& stock, const std::filesystem::path& program_dir,
                                  std::filesystem::path* out, std::string* error);

}  // namespace PSXMorvekV4
