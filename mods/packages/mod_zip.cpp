// ZIP directory parsing and DEFLATE decoding for mod archives. Huffman
// symbols are decoded a bit at a time from the count table: no lookup
// tables to build or to get wrong for a hostile code.
#include "packages/mod_zip.h"

#include <algorithm>
#include <array>
#include <set>

#include "packages/mod_package_rules.h"
#include <map>
#include "psx_utf8.h"

namespace PSXMorvekV4 {

namespace {

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool fail(std::string* error, const std::string& why) {
    if (error) *error = why;
    return false;
}

// An entry name the installer can write on every host: no NUL or control
// byte, valid UTF-8, no ":" (a stream or drive on Windows), no part ending
// in "." or " " (Windows drops those, so two names would meet), and
// relative with no "." or ".." part once normalised. The normal form, or
// empty when refused.
std::string normal_name(const std::string& name) {
    if (!safe_archive_name(name)) return {};
    for (const char ch : name) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == ':') return {};
    }
    if (!psx_utf8_valid(name.data(), name.size())) return {};
    std::string out;
    size_t at = 0;
    std::vector<std::string> parts;
    while (at <= name.size()) {
        size_t end = name.find('/', at);
        if (end == std::string::npos) end = name.size();
        std::string part = name.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (parts.empty()) return {};
            parts.pop_back();
            continue;
        }
        if (part.back() == '.' || part.back() == ' ') return {};
        parts.push_back(std::move(part));
    }
    if (parts.empty()) return {};
    for (const std::string& p : parts) out += (out.empty() ? "" : "/") + p;
    return out;
}

std::string ascii_folded(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

}  // namespace

bool parse_zip(const ModBytes& image, std::vector<ZipEntry>* entries, std::string* error) {
    entries->clear();
    const uint64_t size = image.size();
    if (size < 22) return fail(error, "not a ZIP archive");
    const uint8_t* d = image.data();
    uint64_t end = UINT64_MAX;
    const uint64_t lowest = size > 65557 ? size - 65557 : 0;
    for (uint64_t at = size - 22;; --at) {
        if (le32(d + at) == 0x06054B50) {
            end = at;
            break;
        }
        if (at == lowest) break;
    }
    if (end == UINT64_MAX) return fail(error, "ZIP end record is missing");
    const uint32_t count = le16(d + end + 10);
    const uint64_t dir_size = le32(d + end + 12);
    const uint64_t dir_offset = le32(d + end + 16);
    if (count > kZipMaxEntries || dir_offset + dir_size > size) return fail(error, "ZIP central directory is invalid");
    uint64_t at = dir_offset, total = 0;
    // Normalised, case-folded name -> whether a file holds it.
    std::map<std::string, bool> seen;
    for (uint32_t i = 0; i < count; ++i) {
        if (size - at < 46 || le32(d + at) != 0x02014B50) return fail(error, "ZIP entry record is invalid");
        const uint8_t* r = d + at;
        if (le16(r + 8) & 1) return fail(error, "encrypted ZIP entries are not supported");
        ZipEntry e;
        e.method = le16(r + 10);
        if (e.method != 0 && e.method != 8) return fail(error, "ZIP compression method is not supported");
        e.crc32 = le32(r + 16);
        e.compressed_size = le32(r + 20);
        e.uncompressed_size = le32(r + 24);
        const uint64_t name_len = le16(r + 28), extra_len = le16(r + 30), comment_len = le16(r + 32);
        e.local_header_offset = le32(r + 42);
        if (at + 46 + name_len + extra_len + comment_len > size) return fail(error, "ZIP entry name is truncated");
        std::string name(reinterpret_cast<const char*>(r + 46), size_t(name_len));
        at += 46 + name_len + extra_len + comment_len;
        std::replace(name.begin(), name.end(), '\\', '/');
        e.is_directory = !name.empty() && name.back() == '/';
        const std::string checked = e.is_directory ? name.substr(0, name.size() - 1) : name;
        const std::string normal = normal_name(checked);
        if (normal.empty()) return fail(error, "unsafe ZIP path: " + name);
        // A later entry of the same name would replace a file checked
        // earlier (the manifest among them).
        const std::string key = ascii_folded(normal);
        auto [it, fresh] = seen.try_emplace(key, !e.is_directory);
        if (!fresh && (it->second || !e.is_directory))
            return fail(error, "ZIP archive holds two entries named " + name);
        it->second = it->second || !e.is_directory;
        total += e.uncompressed_size;
        if (total > kZipMaxExpanded) return fail(error, "expanded archive exceeds the size limit");
        e.name = e.is_directory ? normal + "/" : normal;
        entries->push_back(std::move(e));
    }
    return true;
}

// --- DEFLATE ---

namespace {

struct DeflateBits {
    const uint8_t* next;
    const uint8_t* end;
    uint64_t buffer = 0;
    uint32_t count = 0;

    bool need(uint32_t n) {
        while (count < n) {
            if (next == end) return false;
            buffer |= uint64_t(*next++) << count;
            count += 8;
        }
        return true;
    }
    bool take(uint32_t n, uint32_t* out) {
        if (n == 0) {
            *out = 0;
            return true;
        }
        if (!need(n)) return false;
        *out = uint32_t(buffer & ((uint64_t(1) << n) - 1));
        buffer >>= n;
        count -= n;
        return true;
    }
    void drop_to_byte() {
        const uint32_t extra = count % 8;
        buffer >>= extra;
        count -= extra;
    }
};

struct DeflateHuffman {
    std::array<uint16_t, 16> counts{};
    std::vector<uint16_t> symbols;
};

bool build_huffman(const uint8_t* lengths, size_t n, DeflateHuffman* code) {
    code->counts.fill(0);
    code->symbols.clear();
    for (size_t i = 0; i < n; ++i) {
        if (lengths[i] > 15) return false;
        ++code->counts[lengths[i]];
    }
    if (code->counts[0] == n) return false;
    int32_t left = 1;
    for (int len = 1; len <= 15; ++len) {
        left = left * 2 - code->counts[len];
        if (left < 0) return false;  // over-subscribed
    }
    std::array<uint16_t, 16> offsets{};
    for (int len = 1; len < 15; ++len) offsets[len + 1] = uint16_t(offsets[len] + code->counts[len]);
    code->symbols.assign(n - code->counts[0], 0);
    for (size_t i = 0; i < n; ++i)
        if (lengths[i]) code->symbols[offsets[lengths[i]]++] = uint16_t(i);
    return true;
}

bool decode_symbol(DeflateBits& bits, const DeflateHuffman& code, uint16_t* symbol) {
    int32_t value = 0, first = 0, index = 0;
    for (int len = 1; len <= 15; ++len) {
        uint32_t bit;
        if (!bits.take(1, &bit)) return false;
        value |= int32_t(bit);
        const int32_t count = code.counts[len];
        if (value - first < count) {
            const size_t at = size_t(index + value - first);
            if (at >= code.symbols.size()) return false;
            *symbol = code.symbols[at];
            return true;
        }
        index += count;
        first = (first + count) << 1;
        value <<= 1;
    }
    return false;
}

constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                        33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// One compressed block's symbols. `distance` is null for a dynamic block
// whose distance lengths are all zero: literals only.
bool inflate_codes(DeflateBits& bits, const DeflateHuffman& literal, const DeflateHuffman* distance, uint64_t expected,
                   ModBytes* out) {
    for (;;) {
        uint16_t sym;
        if (!decode_symbol(bits, literal, &sym)) return false;
        if (sym < 256) {
            if (out->size() >= expected) return false;
            out->push_back(uint8_t(sym));
            continue;
        }
        if (sym == 256) return true;
        if (sym > 285 || !distance) return false;
        uint32_t extra;
        if (!bits.take(kLengthExtra[sym - 257], &extra)) return false;
        const uint64_t length = kLengthBase[sym - 257] + extra;
        uint16_t dsym;
        if (!decode_symbol(bits, *distance, &dsym) || dsym > 29) return false;
        if (!bits.take(kDistanceExtra[dsym], &extra)) return false;
        const uint64_t dist = kDistanceBase[dsym] + uint64_t(extra);
        if (dist > out->size() || length > expected - out->size()) return false;
        size_t from = out->size() - size_t(dist);
        for (uint64_t i = 0; i < length; ++i) out->push_back((*out)[from++]);
    }
}

}  // namespace

bool inflate_deflate(const uint8_t* data, uint64_t size, uint64_t expected_size, ModBytes* out) {
    out->clear();
    out->reserve(size_t(expected_size));
    DeflateBits bits{data, data + size};
    static const DeflateHuffman kFixedLiteral = [] {
        uint8_t l[288];
        std::fill(l, l + 144, 8);
        std::fill(l + 144, l + 256, 9);
        std::fill(l + 256, l + 280, 7);
        std::fill(l + 280, l + 288, 8);
        DeflateHuffman h;
        build_huffman(l, 288, &h);
        return h;
    }();
    static const DeflateHuffman kFixedDistance = [] {
        uint8_t l[32];
        std::fill(l, l + 32, 5);
        DeflateHuffman h;
        build_huffman(l, 32, &h);
        return h;
    }();
    for (uint32_t final = 0; !final;) {
        uint32_t type;
        if (!bits.take(1, &final) || !bits.take(2, &type)) return false;
        if (type == 0) {
            bits.drop_to_byte();
            uint32_t len, nlen;
            if (!bits.take(16, &len) || !bits.take(16, &nlen) || (len ^ 0xFFFF) != nlen) return false;
            if (len > expected_size - out->size()) return false;
            // Whole bytes left in the buffer come first, then the input.
            for (uint32_t i = 0; i < len; ++i) {
                uint32_t byte;
                if (!bits.take(8, &byte)) return false;
                out->push_back(uint8_t(byte));
            }
        } else if (type == 1) {
            if (!inflate_codes(bits, kFixedLiteral, &kFixedDistance, expected_size, out)) return false;
        } else if (type == 2) {
            uint32_t hlit, hdist, hclen;
            if (!bits.take(5, &hlit) || !bits.take(5, &hdist) || !bits.take(4, &hclen)) return false;
            hlit += 257;
            hdist += 1;
            hclen += 4;
            uint8_t cl[19] = {};
            for (uint32_t i = 0; i < hclen; ++i) {
                uint32_t v;
                if (!bits.take(3, &v)) return false;
                cl[kOrder[i]] = uint8_t(v);
            }
            DeflateHuffman clcode;
            if (!build_huffman(cl, 19, &clcode)) return false;
            uint8_t lengths[288 + 32] = {};
            const uint32_t total = hlit + hdist;
            for (uint32_t i = 0; i < total;) {
                uint16_t sym;
                if (!decode_symbol(bits, clcode, &sym)) return false;
                if (sym < 16) {
                    lengths[i++] = uint8_t(sym);
                    continue;
                }
                uint32_t repeat, extra;
                uint8_t value = 0;
                if (sym == 16) {
                    if (i == 0 || !bits.take(2, &extra)) return false;
                    value = lengths[i - 1];
                    repeat = 3 + extra;
                } else if (sym == 17) {
                    if (!bits.take(3, &extra)) return false;
                    repeat = 3 + extra;
                } else {
                    if (!bits.take(7, &extra)) return false;
                    repeat = 11 + extra;
                }
                if (repeat > total - i) return false;
                while (repeat--) lengths[i++] = value;
            }
            DeflateHuffman literal, distance;
            if (!build_huffman(lengths, hlit, &literal)) return false;
            const bool no_distances = std::all_of(lengths + hlit, lengths + total, [](uint8_t l) { return l == 0; });
            if (!no_distances && !build_huffman(lengths + hlit, hdist, &distance)) return false;
            if (!inflate_codes(bits, literal, no_distances ? nullptr : &distance, expected_size, out)) return false;
        } else {
            return false;
        }
    }
    return out->size() == expected_size;
}

}  // namespace PSXMorvekV4
