// Memory card images for tests: a formatted card holding the saves asked
// for, each with its title frame and icon frames, every block filled with a
// byte of its own so misplaced data shows.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "psx_memcard.h"

namespace cardimg {

// The title may hold spaces, letters and digits; other characters would take the digit branch in
// make_card. The name starts at byte 10 of the directory frame and has to end before the checksum
// in byte 127.
struct SaveSpec {
    std::string name;
    int blocks;
    std::string title;  // ASCII, stored as full-width Shift-JIS
    int icon_frames;
};

// The XOR of bytes 0 to 126 goes into byte 127, so a frame must be complete before it is sealed.
inline void seal(uint8_t* f) {
    uint8_t x = 0;
    for (int i = 0; i < 127; ++i) x ^= f[i];
    f[127] = x;
}

inline std::vector<uint8_t> make_card(const std::vector<SaveSpec>& saves) {
    std::vector<uint8_t> img(MEMCARD_SIZE);
    memcard_format(img.data());
    int next = 0;
    for (size_t s = 0; s < saves.size(); ++s) {
        const SaveSpec& sp = saves[s];
        for (int k = 0; k < sp.blocks; ++k) {
            const int b = next + k;
            uint8_t* e = &img[(b + 1) * 128];
            std::memset(e, 0, 128);
            // Because k == 0 is tested first, a one-block save gets 0x51; three blocks give 0x51,
            // 0x52, 0x53.
            e[0] = k == 0 ? 0x51 : k == sp.blocks - 1 ? 0x53 : 0x52;
            if (k == 0) {
                const uint32_t size = uint32_t(sp.blocks) * 8192;
                std::memcpy(e + 4, &size, 4);
                std::memcpy(e + 0x0A, sp.name.data(), sp.name.size());
            }
            // Links count blocks from zero while directory frames count from one: a two-block save
            // at block 0 stores 1, then 0xFFFF as the end.
            const uint16_t n = k + 1 < sp.blocks ? uint16_t(b + 1) : 0xFFFF;
            std::memcpy(e + 8, &n, 2);
            seal(e);
            std::memset(&img[(b + 1) * 8192], int(0x10 + s * 16 + k), 8192);
        }
        uint8_t* t = &img[(next + 1) * 8192];
        t[0] = 'S';
        t[1] = 'C';
        t[2] = uint8_t(0x10 + sp.icon_frames);
        t[3] = uint8_t(sp.blocks);
        std::memset(t + 4, 0, 0x7C);
        for (size_t i = 0; i < sp.title.size() && i < 32; ++i) {
            const char c = sp.title[i];
            t[4 + i * 2] = c == ' ' ? 0x81 : 0x82;
            t[5 + i * 2] = c == ' '                 ? 0x40
                           : (c >= 'A' && c <= 'Z') ? uint8_t(0x60 + (c - 'A'))
                           : (c >= 'a' && c <= 'z') ? uint8_t(0x81 + (c - 'a'))
                                                    : uint8_t(0x4F + (c - '0'));
        }
        const uint16_t red = 31, clear = 0;
        std::memcpy(t + 0x60, &clear, 2);
        std::memcpy(t + 0x62, &red, 2);
        // Pixels are four bits: 0x11 paints frame 0 solid red, and 0x10 alternates red with the
        // clear entry.
        for (int f = 0; f < sp.icon_frames; ++f) std::memset(t + 128 * (1 + f), f == 0 ? 0x11 : 0x10, 128);
        next += sp.blocks;
    }
    return img;
}

}  // namespace cardimg
