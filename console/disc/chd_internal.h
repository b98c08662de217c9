// Private parts of the CHD reader shared by the container and the codecs.
#pragma once

#include "morvek_chd.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <vector>

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

namespace morvek_chd {

// Map entry kinds. 0-3 name the header's compressors; kMapZero is this
// reader's own mark for a hunk an uncompressed map leaves unwritten.
enum : uint8_t {
    kMapUncompressed = 4,
    kMapSelf = 5,
    kMapParent = 6,
    kMapZero = 15,
};

struct MapEntry {
    uint64_t offset = 0;  // file offset, or the hunk a self entry repeats
    uint32_t length = 0;
    uint16_t crc = 0;
    uint8_t type = kMapZero;
};

struct ChdCodecs {
    z_stream z{};
    bool z_ready = false;
    lzma_stream lz = LZMA_STREAM_INIT;
    bool lz_used = false;
    ZSTD_DCtx* zs = nullptr;
    FLAC__StreamDecoder* flac = nullptr;
};

struct chd_file {
    std::ifstream in;
    uint64_t file_size = 0;
    chd_header header;
    std::vector<MapEntry> map;
    bool map_has_crc = false;
    std::vector<uint8_t> compressed;  // one stored hunk, at most hunkbytes
    std::vector<uint8_t> scratch;  // CD codecs: sector part, then subchannel part
    ChdCodecs codecs;
};

// CRC-16 with the polynomial 0x1021, MSB first, from 0xFFFF, not inverted.
uint16_t chd_crc16(const uint8_t* data, size_t len);
uint16_t chd_crc16_update(uint16_t crc, const uint8_t* data, size_t len);
bool chd_codec_known(uint32_t codec);
bool chd_codec_is_cd(uint32_t codec);

// Decodes `n` stored bytes with `codec` into exactly hunkbytes at `out`.
bool chd_decode_hunk(chd_file* f, uint32_t codec, const uint8_t* src, size_t n, uint8_t* out);
void chd_codecs_free(ChdCodecs* c);

}  // namespace morvek_chd
