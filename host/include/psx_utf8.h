// Strict UTF-8: well-formed sequences only (no overlong forms, no surrogates,
// nothing above U+10FFFF). Used where text leaves for JSON and before text
// reaches the TOML library, whose parser reads past its buffer on some
// malformed bytes.
#pragma once

#include <cstddef>

// Length (2..4) of the well-formed multi-byte sequence at s, where n bytes
// are available; 0 when there is none (ASCII included).
inline int psx_utf8_multibyte_length(const unsigned char* s, size_t n) {
    auto cont = [&](size_t i) { return i < n && (s[i] & 0xC0) == 0x80; };
    if (n == 0) return 0;
    const unsigned char c = s[0];
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        if ((c == 0xE0 && s[1] < 0xA0) || (c == 0xED && s[1] >= 0xA0)) return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        if ((c == 0xF0 && s[1] < 0x90) || (c == 0xF4 && s[1] >= 0x90)) return 0;
        return 4;
    }
    return 0;
}

// The length of the longest prefix of the n bytes at text, at most max, that
// ends before a character rather than inside one.
inline size_t psx_utf8_cut_length(const char* text, size_t n, size_t max) {
    if (n <= max) return n;
    while (max > 0 && (static_cast<unsigned char>(text[max]) & 0xC0) == 0x80) --max;
    return max;
}

// True when all n bytes are well-formed UTF-8; otherwise false with the
// offset of the first bad byte in *bad (when given).
inline bool psx_utf8_valid(const char* data, size_t n, size_t* bad = nullptr) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n;) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        const int len = psx_utf8_multibyte_length(s + i, n - i);
        if (!len) {
            if (bad) *bad = i;
            return false;
        }
        i += size_t(len);
    }
    return true;
}
