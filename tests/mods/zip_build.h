// ZIP files built for the installer's tests, with zlib as the compressor
// (only a test oracle: the program reads them with its own decoder).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ziptest {

inline std::string deflate_raw(const std::string& data, int level = 6, int strategy = Z_DEFAULT_STRATEGY) {
    z_stream z{};
    // Negative window bits make zlib emit a bare deflate stream with no zlib header or checksum,
    // the form ZIP method 8 holds.
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy);
    // deflateBound gives the worst-case size, so the single Z_FINISH call below has room for the
    // whole stream; total_out then trims the slack.
    std::string out(deflateBound(&z, uLong(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline uint32_t crc(const std::string& data) {
    return uint32_t(crc32(crc32(0, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
}

struct Entry {
    std::string name;
    std::string data;
    uint16_t method = 8;
    uint16_t flags = 0;
    std::optional<uint32_t> crc32, usize;  // overrides of the true values
    // The compressed size follows these bytes, while the CRC and uncompressed size still come from
    // data unless overridden.
    std::optional<std::string> payload;  // the stored bytes instead of the compressed data
    int level = 6;
    uint32_t external = 0;  // external attributes (a Unix mode in the high half)
};

// Low byte first, as ZIP requires: put32 of 0x04034B50 appends 50 4B 03 04. Higher bits are
// dropped, so 65537 is written as 1.
inline void put16(std::string& s, uint32_t v) { s += char(v & 0xFF), s += char(v >> 8 & 0xFF); }
inline void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

inline std::string build(const std::vector<Entry>& entries, const std::string& comment = {},
                         std::optional<uint32_t> count = {}) {
    std::string out, dir;
    for (const Entry& e : entries) {
        // Only method 8 compresses; with another method number data is stored unchanged under that
        // number.
        const std::string payload = e.payload ? *e.payload : e.method == 8 ? deflate_raw(e.data, e.level) : e.data;
        const uint32_t c = e.crc32 ? *e.crc32 : crc(e.data);
        const uint32_t usize = e.usize ? *e.usize : uint32_t(e.data.size());
        // Taken before the local header is appended, because the directory record must point at
        // the header's first byte.
        const uint32_t offset = uint32_t(out.size());
        put32(out, 0x04034B50);
        put16(out, 20), put16(out, e.flags), put16(out, e.method), put16(out, 0), put16(out, 0);
        put32(out, c), put32(out, uint32_t(payload.size())), put32(out, usize);
        put16(out, uint32_t(e.name.size())), put16(out, 0);
        out += e.name + payload;
        // The directory record repeats the local header's values, so an override shows up in both
        // places.
        put32(dir, 0x02014B50);
        put16(dir, 20), put16(dir, 20), put16(dir, e.flags), put16(dir, e.method), put16(dir, 0), put16(dir, 0);
        put32(dir, c), put32(dir, uint32_t(payload.size())), put32(dir, usize);
        put16(dir, uint32_t(e.name.size())), put16(dir, 0), put16(dir, 0), put16(dir, 0), put16(dir, 0);
        put32(dir, e.external), put32(dir, offset);
        dir += e.name;
    }
    // Must be read before dir is appended, while out ends where the directory will start.
    const uint32_t dir_offset = uint32_t(out.size());
    out += dir;
    put32(out, 0x06054B50);
    put16(out, 0), put16(out, 0);
    // A count override changes just the two totals in the end record; the entries written stay the
    // same.
    const uint32_t n = count ? *count : uint32_t(entries.size());
    put16(out, n), put16(out, n);
    put32(out, uint32_t(dir.size())), put32(out, dir_offset);
    put16(out, uint32_t(comment.size()));
    return out + comment;
}

}  // namespace ziptest
