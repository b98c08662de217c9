// The DEFLATE decoder's pieces, for its tests. Huffman symbols are decoded
// a bit at a time from the count table: no lookup table to build or to get
// wrong for a hostile code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvek::mods {

// Bits least significant first.
struct DeflateBits {
    const uint8_t* next;
    const uint8_t* end;
    uint64_t buffer = 0;
    uint32_t count = 0;

    // False when the payload ends first; up to 32 bits.
    bool read(uint32_t n, uint32_t* out) {
        while (count < n) {
            if (next == end) return false;
            buffer |= uint64_t(*next++) << count;
            count += 8;
        }
        *out = n == 0 ? 0 : uint32_t(buffer & ((uint64_t(1) << n) - 1));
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
    std::vector<uint16_t> symbols;  // by (length, value)
};

// False for a length above 15, a set of zeros only, or an over-subscribed
// set; an incomplete set is accepted.
bool build_huffman(const uint8_t* lengths, size_t n, DeflateHuffman* code);

}  // namespace morvek::mods
