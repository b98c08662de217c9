// Hand-made DEFLATE streams for the decoders' tests: a bit writer, the
// fixed code's symbols, canonical codes and a dynamic block header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Bits least-significant first; Huffman codes go most-significant first.
inline namespace deflatetest {

struct Bits {
    std::string out;
    uint64_t acc = 0;
    int n = 0;
    void put(uint32_t v, int count) {
        for (int i = 0; i < count; ++i) bit(v >> i & 1);
    }
    void code(uint32_t c, int len) {
        for (int i = len - 1; i >= 0; --i) bit(c >> i & 1);
    }
    void bit(uint32_t b) {
        acc |= uint64_t(b) << n;
        if (++n == 8) out += char(acc), acc = 0, n = 0;
    }
    std::string done() {
        if (n) out += char(acc);
        return out;
    }
};

inline void fixed_symbol(Bits& b, int sym) {
    if (sym < 144) b.code(0x30 + sym, 8);
    else if (sym < 256) b.code(0x190 + sym - 144, 9);
    else if (sym < 280) b.code(sym - 256, 7);
    else b.code(0xC0 + sym - 280, 8);
}

// Canonical codes for `lengths`.
inline std::vector<uint32_t> canonical(const std::vector<int>& lengths) {
    int count[16] = {}, next[16] = {};
    for (int l : lengths) count[l]++;
    count[0] = 0;
    for (int code = 0, len = 1; len < 16; ++len) next[len] = code = (code + count[len - 1]) << 1;
    std::vector<uint32_t> codes(lengths.size());
    for (size_t i = 0; i < lengths.size(); ++i)
        if (lengths[i]) codes[i] = uint32_t(next[lengths[i]]++);
    return codes;
}

// A final dynamic block: the code-length code gives all 19 symbols length 5
// (symbol s is code s), then the lengths one by one, unless `first` replaces
// the first code-length symbol.
inline Bits dynamic_header(const std::vector<int>& lit, const std::vector<int>& dist, std::vector<int> cl_lengths = {},
                           int first = -1) {
    Bits b;
    b.put(1, 1), b.put(2, 2);
    b.put(uint32_t(lit.size() - 257), 5), b.put(uint32_t(dist.size() - 1), 5), b.put(15, 4);
    if (cl_lengths.empty()) cl_lengths.assign(19, 5);
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    for (int i = 0; i < 19; ++i) b.put(uint32_t(cl_lengths[order[i]]), 3);
    if (first >= 0) b.code(uint32_t(first), 5);
    for (int l : lit) b.code(uint32_t(l), 5);
    for (int l : dist) b.code(uint32_t(l), 5);
    return b;
}

}  // namespace deflatetest
