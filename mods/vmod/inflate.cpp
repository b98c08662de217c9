// Raw DEFLATE (RFC 1951) into a buffer of a known size. Input and output
// are bounded on every step: a literal, a stored block or a match that would
// pass the declared size fails, and the stream must fill it exactly.
#include <algorithm>

#include "morvek_vmod_zip.h"
#include "vmod_inflate.h"

namespace morvek::mods {

namespace {

// The decoder's loops call this copy, which the compiler inlines.
inline bool decode(DeflateBits& bits, const DeflateHuffman& code, uint16_t* symbol) {
    // Canonical decoding: value holds the bits so far, first the lowest code of this length, index
    // the number of symbols with shorter codes. In the fixed literal code, 24 symbols have 7 bits.
    // For the bits 00110000, value is 24 after seven bits, which is not below 24, so index becomes
    // 24 and first 48. The eighth bit makes value 48, giving symbols[24], literal 0.
    int32_t value = 0, first = 0, index = 0;
    for (int len = 1; len <= 15; ++len) {
        uint32_t bit;
        if (!bits.read(1, &bit)) return false;
        value |= int32_t(bit);
        const int32_t count = code.counts[len];
        if (value - first < count) {
            const size_t at = size_t(index + value - first);
            if (at >= code.symbols.size()) return false;  // possible with an incomplete code
            *symbol = code.symbols[at];
            return true;
        }
        index += count;
        first = (first + count) << 1;
        value <<= 1;
    }
    // Fifteen bits matched no code, which an incomplete code allows.
    return false;
}

}  // namespace

// Turns code lengths into a count per length and the symbols sorted by length, then by number,
// which is the form decode() walks. An incomplete code is accepted here; its unassigned codes fail
// when they are met in the stream.
bool build_huffman(const uint8_t* lengths, size_t n, DeflateHuffman* code) {
    code->counts.fill(0);
    code->symbols.clear();
    for (size_t i = 0; i < n; ++i) {
        // Must precede the increment, since counts has no slot past 15.
        if (lengths[i] > 15) return false;
        ++code->counts[lengths[i]];
    }
    // No symbol has a code; n of zero ends here too.
    if (code->counts[0] == n) return false;
    // left is the number of codes still free at the current length. For the fixed distances it
    // runs 2, 4, 8, 16, then 32 - 32 = 0, a complete code.
    int32_t left = 1;
    for (int len = 1; len <= 15; ++len) {
        left = left * 2 - code->counts[len];
        if (left < 0) return false;  // over-subscribed
    }
    // offsets[len] is the next free slot for that length. Lengths 2, 1, 2 give offsets[1] = 0 and
    // offsets[2] = 1, so symbols becomes 1, 0, 2.
    std::array<uint16_t, 16> offsets{};
    for (int len = 1; len < 15; ++len) offsets[len + 1] = uint16_t(offsets[len] + code->counts[len]);
    code->symbols.assign(n - code->counts[0], 0);
    for (size_t i = 0; i < n; ++i)
        if (lengths[i]) code->symbols[offsets[lengths[i]]++] = uint16_t(i);
    return true;
}

namespace {

// Lengths arrive in this order, and those not sent stay zero in dynamic_block().
constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
// Indexed by symbol - 257 and paired with kLengthExtra: symbol 266 has base 13 and one extra bit,
// so it means 13 or 14.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Paired with kDistanceExtra: symbol 4 has base 5 and one extra bit, so it means 5 or 6.
constexpr uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                        33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The output buffer is sized once; `at` is the bytes produced so far.
struct Output {
    uint8_t* data;
    uint64_t at;
    uint64_t size;
};

// One compressed block's symbols. `distance` is null for a block of
// literals alone.
bool inflate_codes(DeflateBits& bits, const DeflateHuffman& literal, const DeflateHuffman* distance, Output& out) {
    // Locals: a byte store may alias anything, so fields would be reloaded.
    uint8_t* const data = out.data;
    const uint64_t size = out.size;
    uint64_t at = out.at;
    bool ok = false;
    // Success and failure both leave by break, so out.at is brought up to date either way.
    for (;;) {
        uint16_t sym;
        if (!decode(bits, literal, &sym)) break;
        if (sym < 256) {
            if (at >= size) break;
            data[at++] = uint8_t(sym);
            continue;
        }
        if (sym == 256) {
            ok = true;
            break;
        }
        // The fixed code can yield 286 and 287, which would index past the length tables.
        if (sym > 285 || !distance) break;
        uint32_t extra;
        if (!bits.read(kLengthExtra[sym - 257], &extra)) break;
        const uint64_t length = kLengthBase[sym - 257] + extra;
        uint16_t dsym;
        if (!decode(bits, *distance, &dsym) || dsym > 29) break;
        if (!bits.read(kDistanceExtra[dsym], &extra)) break;
        const uint64_t dist = kDistanceBase[dsym] + uint64_t(extra);
        // The first test stops a match from reaching before the start of the output. The second is
        // a subtraction because at never exceeds size, so it cannot wrap.
        if (dist > at || length > size - at) break;
        // Byte by byte: a distance shorter than the length repeats.
        uint8_t* to = data + at;
        // Source and target may overlap, which memcpy does not allow: after "ab", distance 2 and
        // length 5 give "abababa".
        const uint8_t* from = to - dist;
        for (uint64_t i = 0; i < length; ++i) to[i] = from[i];
        at += length;
    }
    out.at = at;
    return ok;
}

const DeflateHuffman& fixed_literal() {
    static const DeflateHuffman code = [] {
        uint8_t l[288];
        std::fill(l, l + 144, 8);
        std::fill(l + 144, l + 256, 9);
        std::fill(l + 256, l + 280, 7);
        // Symbols 286 and 287 never pass inflate_codes(), but they take up 8-bit codes; leaving
        // them out would shift all the 9-bit codes.
        std::fill(l + 280, l + 288, 8);
        DeflateHuffman h;
        build_huffman(l, 288, &h);
        return h;
    }();
    return code;
}

const DeflateHuffman& fixed_distance() {
    static const DeflateHuffman code = [] {
        uint8_t l[32];
        // Codes 30 and 31 exist only to complete the code; inflate_codes() refuses them.
        std::fill(l, l + 32, 5);
        DeflateHuffman h;
        build_huffman(l, 32, &h);
        return h;
    }();
    return code;
}

bool dynamic_block(DeflateBits& bits, Output& out) {
    uint32_t hlit, hdist, hclen;
    if (!bits.read(5, &hlit) || !bits.read(5, &hdist) || !bits.read(4, &hclen)) return false;
    // At most 31 + 257 = 288 literal and 31 + 1 = 32 distance lengths, which is exactly the size
    // of the lengths array.
    hlit += 257;
    hdist += 1;
    hclen += 4;
    uint8_t cl[19] = {};
    for (uint32_t i = 0; i < hclen; ++i) {
        uint32_t v;
        if (!bits.read(3, &v)) return false;
        cl[kOrder[i]] = uint8_t(v);
    }
    DeflateHuffman clcode;
    if (!build_huffman(cl, 19, &clcode)) return false;
    uint8_t lengths[288 + 32] = {};
    const uint32_t total = hlit + hdist;
    // Literal and distance lengths form one sequence, so a repeat may run from the first group
    // into the second.
    for (uint32_t i = 0; i < total;) {
        uint16_t sym;
        if (!decode(bits, clcode, &sym)) return false;
        if (sym < 16) {
            lengths[i++] = uint8_t(sym);
            continue;
        }
        uint32_t repeat, extra;
        uint8_t value = 0;
        if (sym == 16) {
            if (i == 0 || !bits.read(2, &extra)) return false;
            value = lengths[i - 1];
            repeat = 3 + extra;
        } else if (sym == 17) {
            if (!bits.read(3, &extra)) return false;
            repeat = 3 + extra;
        } else {
            if (!bits.read(7, &extra)) return false;
            // An extra value of 5 stands for 16 zero lengths.
            repeat = 11 + extra;
        }
        // Keeps the fill inside the total announced by the header.
        if (repeat > total - i) return false;
        while (repeat--) lengths[i++] = value;
    }
    DeflateHuffman literal, distance;
    if (!build_huffman(lengths, hlit, &literal)) return false;
    const bool no_distances = std::all_of(lengths + hlit, lengths + total, [](uint8_t l) { return l == 0; });
    if (!no_distances && !build_huffman(lengths + hlit, hdist, &distance)) return false;
    return inflate_codes(bits, literal, no_distances ? nullptr : &distance, out);
}

bool inflate_stream(DeflateBits& bits, Output& o) {
    for (uint32_t final = 0; !final;) {
        uint32_t type;
        if (!bits.read(1, &final) || !bits.read(2, &type)) return false;
        if (type == 0) {
            bits.drop_to_byte();
            uint32_t len, nlen;
            // The length is sent twice, the second time inverted; a mismatch means the stream is
            // damaged or misaligned.
            if (!bits.read(16, &len) || !bits.read(16, &nlen) || (len ^ 0xFFFF) != nlen) return false;
            if (len > o.size - o.at) return false;
            // Whole bytes left in the bit buffer come first, then the input.
            uint32_t i = 0;
            for (; i < len && bits.count; ++i) {
                uint32_t byte = 0;
                bits.read(8, &byte);
                o.data[o.at++] = uint8_t(byte);
            }
            const uint64_t rest = len - i;
            if (uint64_t(bits.end - bits.next) < rest) return false;
            std::copy(bits.next, bits.next + rest, o.data + o.at);
            // The next block header is read from here, so the input must move past the copied
            // bytes.
            bits.next += rest;
            o.at += rest;
        } else if (type == 1) {
            if (!inflate_codes(bits, fixed_literal(), &fixed_distance(), o)) return false;
        } else if (type == 2) {
            if (!dynamic_block(bits, o)) return false;
        } else {
            return false;
        }
    }
    return o.at == o.size;
}

}  // namespace

bool inflate_deflate(const uint8_t* data, uint64_t size, uint64_t expected, std::vector<uint8_t>* out) {
    // The whole size is allocated before any input is read, so the caller must bound expected. The
    // buffer does not grow afterwards, which keeps the pointer in o valid.
    out->assign(size_t(expected), 0);
    Output o{out->data(), 0, expected};
    DeflateBits bits{data, data + size};
    const bool ok = inflate_stream(bits, o);
    out->resize(size_t(o.at));  // what was produced, also on a failure
    return ok;
}

}  // namespace morvek::mods
