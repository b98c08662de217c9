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
