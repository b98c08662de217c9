// What the drive's sector interface asks of the mod runtime: data extents a
// committed mod plan appends after the disc image, the audio tracks it adds
// and the patches it applies to sectors just read.
//
// Until a mod plan can be committed, disc patching is never active: no
// extents, no audio tracks, no patches.
#pragma once

#include <cstdint>

// First LBA of the appended data extents; 0 when none.
uint32_t mod_runtime_disc_extent_start(void);
// `count` raised to the end of the appended extents (unchanged when none).
uint32_t mod_runtime_disc_sector_count(uint32_t count);
// 1 when `lba` lies in an appended extent and the sector was written to buf.
int mod_runtime_read_disc_extent(uint32_t lba, int raw, uint8_t* buf, uint32_t buf_len);
// Applies the committed disc patches in place (raw 0: 2,048 bytes; 1: 2,352).
void mod_runtime_patch_disc_sector(uint32_t lba, int raw, uint8_t* buf, uint32_t len);
// 0 when no audio tracks are appended; else 1 + the number appended.
int mod_runtime_cdda_track_count(void);
// n = 0: the lead-out of the list; n >= 2: start of that track; else 0.
uint32_t mod_runtime_cdda_track_start(int n);
// 0 none; 1 copied into buf; 2 play image LBA *source_out instead.
int mod_runtime_read_cdda_sector(uint32_t lba, uint8_t* buf, uint32_t buf_len, uint32_t* source_out);
