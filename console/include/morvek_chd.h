// CHD v5 compressed disc images, read-only and without parent images.
//
// A CHD file is a 124-byte big-endian header, a chain of metadata items, the
// stored hunks and a map that says, hunk by hunk, where the hunk lies and
// how it is compressed. Every header field, map entry, compressed length and
// metadata item is checked against the file before it is used; a hunk never
// decompresses to more than the header's hunk size, and a damaged file is
// refused with an error code (and, at open, a sentence saying why).
//
// One chd_file is used by one thread at a time; files share nothing.
#pragma once

#include <cstdint>
#include <string>

namespace morvek_chd {

enum chd_error : int {
    CHDERR_NONE = 0,
    CHDERR_INVALID_PARAMETER = 1,
    CHDERR_FILE_NOT_FOUND = 2,
    CHDERR_READ_ERROR = 3,
    CHDERR_INVALID_FILE = 4,  // not a CHD, or a header that does not hold together
    CHDERR_UNSUPPORTED_VERSION = 5,
    CHDERR_REQUIRES_PARENT = 6,
    CHDERR_UNSUPPORTED_FORMAT = 7,  // a compressor this reader does not decode
    CHDERR_INVALID_MAP = 8,
    CHDERR_HUNK_OUT_OF_RANGE = 9,
    CHDERR_DECOMPRESSION_ERROR = 10,  // includes a hunk whose check value differs
    CHDERR_OUT_OF_MEMORY = 11,
    CHDERR_INVALID_METADATA = 12,
    CHDERR_METADATA_NOT_FOUND = 19,
};

constexpr int CHD_OPEN_READ = 1;

constexpr uint32_t chd_tag(char a, char b, char c, char d) {
    return (uint32_t(uint8_t(a)) << 24) | (uint32_t(uint8_t(b)) << 16) | (uint32_t(uint8_t(c)) << 8) | uint8_t(d);
}

constexpr uint32_t CHD_CODEC_ZLIB = chd_tag('z', 'l', 'i', 'b');
constexpr uint32_t CHD_CODEC_LZMA = chd_tag('l', 'z', 'm', 'a');
constexpr uint32_t CHD_CODEC_ZSTD = chd_tag('z', 's', 't', 'd');
constexpr uint32_t CHD_CODEC_FLAC = chd_tag('f', 'l', 'a', 'c');
constexpr uint32_t CHD_CODEC_CD_ZLIB = chd_tag('c', 'd', 'z', 'l');
constexpr uint32_t CHD_CODEC_CD_LZMA = chd_tag('c', 'd', 'l', 'z');
constexpr uint32_t CHD_CODEC_CD_ZSTD = chd_tag('c', 'd', 'z', 's');
constexpr uint32_t CHD_CODEC_CD_FLAC = chd_tag('c', 'd', 'f', 'l');

constexpr uint32_t CDROM_TRACK_METADATA_TAG = chd_tag('C', 'H', 'T', 'R');
constexpr uint32_t CDROM_TRACK_METADATA2_TAG = chd_tag('C', 'H', 'T', '2');

// CD frames: a 2,352-byte sector followed by 96 bytes of subchannel data.
constexpr uint32_t CD_FRAME_SIZE = 2448;
constexpr uint32_t CD_SECTOR_DATA = 2352;
constexpr uint32_t CD_SUBCODE_DATA = 96;

struct chd_header {
    uint32_t length = 0;
    uint32_t version = 0;
    uint32_t compression[4] = {0, 0, 0, 0};
    uint64_t logicalbytes = 0;
    uint64_t mapoffset = 0;
    uint64_t metaoffset = 0;
    uint32_t hunkbytes = 0;
    uint32_t unitbytes = 0;
    uint32_t totalhunks = 0;
    uint8_t rawsha1[20] = {};
    uint8_t sha1[20] = {};
    uint8_t parentsha1[20] = {};
};

struct chd_file;

// `path` is UTF-8. Only CHD_OPEN_READ without a parent is supported. On
// failure `*out` is null and `why` (when given) says what is wrong.
chd_error chd_open(const char* path, int mode, chd_file* parent, chd_file** out, std::string* why = nullptr);
void chd_close(chd_file* file);
const chd_header* chd_get_header(const chd_file* file);

// Item `index` (from 0) of the items tagged `tag`. Copies at most `outlen`
// bytes of its data to `out`; `*resultlen` gets the item's full length.
chd_error chd_get_metadata(chd_file* file, uint32_t tag, uint32_t index, void* out, uint32_t outlen,
                           uint32_t* resultlen);

// Decodes hunk `hunk` into `buffer`, which holds the header's hunkbytes.
chd_error chd_read(chd_file* file, uint32_t hunk, void* buffer);

const char* chd_error_string(chd_error err);

}  // namespace morvek_chd
