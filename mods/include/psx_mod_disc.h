// Files of the title's disc as mods present it (appended extents and the
// plan's patches included), for plug-ins and the resident packs: found by
// their ISO 9660 path, read, located, and replaced during a plug-in's
// activation. Results are 1 on success, 0 on refusal.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The file's size in *size; with a null buffer and length 0 only the size.
int psx_mod_read_disc_file(const char* path, void* buffer, uint32_t length, uint32_t* size);
int psx_mod_disc_file_extent(const char* path, uint32_t* lba, uint32_t* size);
// New content appended behind the disc and the file's directory record
// pointed at it; only while plug-ins activate. The content is copied.
int psx_mod_replace_disc_file(const char* path, const void* content, uint32_t bytes, uint32_t* new_lba);
// The host's roster number of the disc in the drive, 0 without a resolver.
int psx_mod_mounted_disc();

// One audio track to append: `sectors` 2,352-byte sectors of the calling
// plug-in's resource from `offset`, or (resource null) the image's own
// audio track `disc_track`.
struct PSXModCddaTrackSource {
    const char* resource;
    uint64_t offset;
    uint32_t sectors;
    uint32_t disc_track;
};
// A data extent of `sectors` stored sectors (2,336 bytes each: subheader,
// user data, EDC, ECC) from the calling plug-in's resource, behind the disc;
// only while plug-ins activate. *start is its first LBA (0 when refused).
int psx_mod_append_disc_extent(const char* resource, uint64_t offset, uint32_t sectors, uint32_t* start);
// All of the tracks or none; starts and counts are filled, or zeroed.
int psx_mod_append_cdda_tracks(const PSXModCddaTrackSource* tracks, uint32_t count, uint32_t* starts, uint32_t* counts);

// A plug-in's disc request: the provider answers the roster number it wants
// and sets *ready when the host may change now. Null clears; a provider is
// taken only while plug-ins activate.
void psx_mod_set_disc_request_provider(int (*provider)(int* ready));

namespace PSXMorvekV4 {

// The request for the host's frame function (0: none); *ready as above.
int mod_runtime_disc_request(int* ready);

// How the appends find the calling plug-in's resource bytes (the plug-in
// runtime answers for the plug-in whose callback runs); null clears.
void mod_disc_set_resource_source(bool (*find)(const char* id, const uint8_t** data, uint64_t* size));
// Brackets the plug-in activation callbacks, the only time appends are taken.
void mod_disc_set_append_open(bool open);
// The host's disc now in the drive (path and roster number); null clears.
void mod_runtime_set_mounted_disc_resolver(const char* (*path)(), int (*index)());
// Called before each 2 MiB of a long read and once at its end; null clears.
void mod_runtime_set_progress_hook(void (*hook)());
// The file's whole sectors (size rounded up to 2,048), its LBA and size;
// false with "<path>: <reason>" in *error. `limit` 0 is the largest disc.
bool mod_runtime_read_disc_file_sectors(const std::string& path, uint32_t limit, std::vector<uint8_t>* bytes,
                                        uint32_t* lba, uint32_t* size, std::string* error);
// A disc-read session keeps one image open for every read on this thread
// until the outermost session ends.
void mod_disc_read_session_begin();
void mod_disc_read_session_end();
// The CD-ROM EDC (ECMA-130) of `len` bytes.
uint32_t mod_disc_edc(const uint8_t* data, size_t len);

}  // namespace PSXMorvekV4
