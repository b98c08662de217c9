// The drive's view of the mounted disc: a handle to an image reader and
// plain functions over it. Content a committed mod plan adds (appended data
// extents, a replacement audio track list, sector patches) is blended in
// here, so the drive never sees the difference.
//
// Results are 1 for success and 0 for failure unless stated otherwise; a
// null handle stands for "no disc".
#pragma once

#include <cstdint>

namespace morvek_image {
class ImageReader;
}
typedef morvek_image::ImageReader* IsoHandle;

IsoHandle iso_open(const char* path);
void iso_close(IsoHandle handle);

int iso_read_sector(IsoHandle handle, uint32_t lba, uint8_t* buf, uint32_t buf_len);  // 2,048 bytes
int iso_read_raw_sector(IsoHandle handle, uint32_t lba, uint8_t* buf, uint32_t buf_len);  // 2,352 bytes
int iso_read_cdda_sector(IsoHandle handle, uint32_t lba, uint8_t* buf, uint32_t buf_len);  // 2,352 bytes
// The 12-byte subchannel Q record and its flag (0 or 1).
int iso_read_subq(IsoHandle handle, uint32_t lba, uint8_t* q, uint32_t q_len, int* flag_out);

uint32_t iso_sector_count(IsoHandle handle);
int iso_track_count(IsoHandle handle);
uint32_t iso_track_start_lba(IsoHandle handle, int n);
uint32_t iso_track_pregap_lba(IsoHandle handle, int n);
int iso_track_is_audio(IsoHandle handle, int n);

// The same questions for CD audio playback, where mods may supply their own
// audio track list.
int iso_cdda_track_count(IsoHandle handle);
uint32_t iso_cdda_track_start_lba(IsoHandle handle, int n);
uint32_t iso_cdda_track_pregap_lba(IsoHandle handle, int n);
int iso_cdda_track_is_audio(IsoHandle handle, int n);
uint32_t iso_cdda_sector_count(IsoHandle handle);

// What a committed mod plan changes on the disc, as the mod runtime answers
// it. Attached only while a plan has disc content; with none attached a read
// costs one load and a branch.
struct PsxIsoModOps {
    // 1 when the LBA lies in an appended extent and the sector was produced.
    int (*read_extent)(uint32_t lba, int raw, uint8_t* buf, uint32_t len);
    // Every delivered sector, from either source, passes through here.
    void (*patch_sector)(uint32_t lba, int raw, uint8_t* buf, uint32_t len);
    // 1 when a cooked read of this LBA must go through the raw pass, so both
    // views of a sector with raw writes agree.
    int (*raw_patched)(uint32_t lba);
    uint32_t (*sector_count)(uint32_t image_count);
    uint32_t (*extent_start)(void);  // 0: no appended extent
    int (*cdda_track_count)(void);  // 0: the image's own audio
    uint32_t (*cdda_track_start)(int track);  // 0 is the lead-out
    // 1 filled from memory, 2 read the image at *image_lba, 0 failed.
    int (*read_cdda)(uint32_t lba, uint8_t* buf, uint32_t len, uint32_t* image_lba);
};
void psx_iso_attach_mods(const PsxIsoModOps* ops);
