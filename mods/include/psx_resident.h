// Resident packs: files of the title's disc, as mods present them, kept in
// host memory with assets a title plug-in derives from them, so the title's
// loads can be answered at once. A plug-in asks for a pack with a spec; the
// pack is loaded from the cache ("PSXRES01" files under PSX_RESIDENT_CACHE/
// <title>, else $XDG_CACHE_HOME or ~/.cache /psxmorvek/<title>/seamless) or
// built from the disc and cached. The reports describe the preparations and
// the serve events plug-ins record.
#pragma once

#include <cstdint>
#include <string>

struct PSXResidentPack;
struct PSXResidentSink;

struct PSXResidentSpecFile {
    const char* path;  // on the disc, as the disc file reader resolves it
    uint32_t size;  // 0: not stated
    const char* sha256;  // of the kept bytes, 64 lower-case hex; null: not stated
};

// Adds derived assets for file `file` through psx_resident_emit; 0 fails.
typedef int (*PSXResidentDeriveFn)(PSXResidentSink* sink, uint32_t file, const uint8_t* bytes, uint32_t length,
                                   int stock, void* user);

struct PSXResidentSpec {
    uint32_t size;  // sizeof(PSXResidentSpec) as the caller built it
    const char* title;  // a folder name: no ".", "/", ":" or backslash
    const char* format;  // letters, digits, "_", "-", "."
    const PSXResidentSpecFile* files;
    uint32_t file_count;
    uint32_t strict;  // 1: a file other than stated is an error
    uint32_t max_file_bytes;  // 0: 737,280,000
    PSXResidentDeriveFn derive;
    void* user;
    uint32_t keep_packs;  // older cache files kept; 0: 3
};

// The pack, owned by its preparation record until the next preparation of
// the same title and format; null on failure.
PSXResidentPack* psx_resident_prepare(const PSXResidentSpec* spec);
int psx_resident_emit(PSXResidentSink* sink, uint32_t file, uint32_t kind, const uint8_t params[16],
                      const uint8_t* bytes, uint32_t length);

uint32_t psx_resident_file_count(const PSXResidentPack* pack);
const uint8_t* psx_resident_file(const PSXResidentPack* pack, uint32_t index, uint32_t* size, uint32_t* bytes);
uint32_t psx_resident_file_lba(const PSXResidentPack* pack, uint32_t index);
uint32_t psx_resident_file_stock(const PSXResidentPack* pack, uint32_t index);
uint32_t psx_resident_modified_files(const PSXResidentPack* pack);
// The kept bytes holding sector `lba` with at least `length` bytes after.
const uint8_t* psx_resident_find_lba(const PSXResidentPack* pack, uint32_t lba, uint32_t length, uint32_t* file);
uint32_t psx_resident_derived_count(const PSXResidentPack* pack);
const uint8_t* psx_resident_derived(const PSXResidentPack* pack, uint32_t index, uint32_t* file, uint32_t* kind,
                                    uint8_t params[16], uint32_t* size);
// 1 when the SHA-256 of the guest ranges (first, end pairs) is `hex`.
int psx_resident_guest_ranges_match(const uint32_t* ranges, uint32_t count, const char* hex);
// Records one serve event and returns `status`.
uint32_t psx_resident_record(const char* op, int32_t file, uint32_t lba, uint32_t bytes, uint32_t status);
// The drive's pending read, or one sector of it, answered from resident bytes.
int psx_mod_resident_cd_read(uint32_t dest, const uint8_t* data, uint32_t lba, uint32_t count);
int psx_mod_resident_cd_sector(uint32_t lba, const uint8_t* data);

// "[...]": one object per preparation record. 1 when the report and its NUL
// fit in `capacity` (and were copied), else 0 with the buffer untouched.
int psx_resident_status_json(char* buffer, uint32_t capacity);
// {"total":..,"capacity":8192,"entries":[..]}: the newest serve events whose
// frame lies in [lo, hi], at most `max` of them, oldest first. Same result
// rule as the status report.
int psx_resident_events_json(char* buffer, uint32_t capacity, uint64_t lo, uint64_t hi, uint32_t max);
// The preparations' counters ("resident.prepared", ...), 0 for a name never
// counted.
uint64_t psx_resident_counter(const char* name);
