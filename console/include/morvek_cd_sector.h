// CD-ROM sector framing shared by the image readers and the disc writers:
// sync pattern, header, EDC (the sector CRC-32) and the P/Q Reed-Solomon
// parity of Mode 1 and Mode 2 Form 1 sectors.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvek_image {

extern const uint8_t kCdSync[12];

// Sync, BCD MSF of `lba` + 150 and the mode byte into bytes 0-15.
void cd_put_sector_header(uint8_t* sector, uint32_t lba, uint8_t mode);

uint32_t cd_edc_compute(const uint8_t* data, size_t len);

// Fills bytes 2076-2351 from bytes 12-2075 as they stand.
void cd_ecc_generate(uint8_t* sector);

// The parity a sector of its mode (byte 15) carries: Mode 1 over the header
// as written, Mode 2 Form 1 as if the header were zero.
void cd_ecc_generate_for_mode(uint8_t* sector);

// A whole Mode 1 sector from its 2,048 user bytes.
void cd_encode_mode1(uint32_t lba, const uint8_t* user2048, uint8_t* out2352);

}  // namespace morvek_image
