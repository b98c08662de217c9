// kv-demo-cover OUT.tga: draws the demo disc's front cover, 240 x 320, and
// writes it as an uncompressed 24-bit TGA. The launcher's game panel shows
// it from artwork/KSTV-00001/ beside the program. The picture is the same on
// every build: a title band, a green field with the demo's cube, and a band
// with the disc's name and serial.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 240, kHeight = 320;

struct Rgb {
    uint8_t r, g, b;
};

struct Canvas {
    std::vector<Rgb> px = std::vector<Rgb>(size_t(kWidth) * kHeight, Rgb{0, 0, 0});
    void put(int x, int y, Rgb c) {
        if (x >= 0 && y >= 0 && x < kWidth && y < kHeight) px[size_t(y) * kWidth + size_t(x)] = c;
    }
    void fill(int x0, int y0, int x1, int y1, Rgb c) {
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) put(x, y, c);
    }
};

// A 5 x 7 face for the letters the cover uses, one row a byte (bit 4 left).
struct Glyph {
    char c;
    uint8_t rows[7];
};
constexpr Glyph kFont[] = {
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
    {'D', {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E}}, {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}}, {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
    {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'-', {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00}}, {' ', {0, 0, 0, 0, 0, 0, 0}},
};

const Glyph* glyph(char c) {
    for (const Glyph& g : kFont)
        if (g.c == c) return &g;
    return nullptr;
}

// `text` at `scale`, centred on x = cx, its top at y.
void text(Canvas& cv, const std::string& text, int cx, int y, int scale, Rgb c) {
    const int advance = 6 * scale;
    int x = cx - (int(text.size()) * advance - scale) / 2;
    for (char ch : text) {
        if (const Glyph* g = glyph(ch))
            for (int row = 0; row < 7; ++row)
                for (int col = 0; col < 5; ++col)
                    if (g->rows[row] & (0x10 >> col))
                        cv.fill(x + col * scale, y + row * scale, x + (col + 1) * scale, y + (row + 1) * scale, c);
        x += advance;
    }
}

// A filled parallelogram from corner o along edges u and v.
void face(Canvas& cv, int ox, int oy, int ux, int uy, int vx, int vy, Rgb c) {
    const int det = ux * vy - uy * vx;
    if (det == 0) return;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const int dx = x - ox, dy = y - oy;
            // (s, t) of the point in units of det, inside when both lie in [0, det].
            const int s = dx * vy - dy * vx, t = ux * dy - uy * dx;
            const bool inside =
                det > 0 ? s >= 0 && t >= 0 && s <= det && t <= det : s <= 0 && t <= 0 && s >= det && t >= det;
            if (inside) cv.put(x, y, c);
        }
}

// The demo's cube, seen from above a corner: three faces in three shades.
void cube(Canvas& cv, int cx, int cy, int r) {
    const int h = r / 2;
    face(cv, cx, cy, -r, -h, r, -h, Rgb{250, 230, 120});  // top
    face(cv, cx, cy, -r, -h, 0, r, Rgb{220, 120, 40});  // left
    face(cv, cx, cy, r, -h, 0, r, Rgb{150, 60, 20});  // right
}

Canvas draw() {
    Canvas cv;
    const Rgb field{0, 200, 0};
    // Title band: a dark blue that lightens downwards, the name in white.
    for (int y = 0; y < 64; ++y) cv.fill(0, y, kWidth, y + 1, Rgb{10, uint8_t(20 + y / 2), uint8_t(70 + y)});
    text(cv, "KESTRAVO", kWidth / 2, 18, 4, Rgb{255, 255, 255});
    // The green field, with the cube in its upper part (its middle stays plain)
    // and a thin frame.
    cv.fill(0, 64, kWidth, 256, field);
    cv.fill(8, 72, kWidth - 8, 74, Rgb{0, 150, 0});
    cv.fill(8, 246, kWidth - 8, 248, Rgb{0, 150, 0});
    cv.fill(8, 72, 10, 248, Rgb{0, 150, 0});
    cv.fill(kWidth - 10, 72, kWidth - 8, 248, Rgb{0, 150, 0});
    cube(cv, kWidth / 2, 106, 28);
    // The disc's band: its name and serial.
    cv.fill(0, 256, kWidth, kHeight, Rgb{24, 24, 32});
    text(cv, "DEMO DISC", kWidth / 2, 268, 3, Rgb{230, 230, 230});
    text(cv, "KSTV-00001", kWidth / 2, 300, 2, Rgb{160, 160, 170});
    return cv;
}

bool write_tga(const char* path, const Canvas& cv) {
    uint8_t header[18] = {};
    header[2] = 2;  // uncompressed true colour
    header[12] = uint8_t(kWidth), header[13] = uint8_t(kWidth >> 8);
    header[14] = uint8_t(kHeight), header[15] = uint8_t(kHeight >> 8);
    header[16] = 24;
    header[17] = 0x20;  // rows from the top
    std::vector<uint8_t> out(header, header + sizeof header);
    for (const Rgb& p : cv.px) out.insert(out.end(), {p.b, p.g, p.r});
    const std::string tmp = std::string(path) + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    if (std::fclose(f) != 0 || !written) return false;
    return std::rename(tmp.c_str(), path) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kv-demo-cover OUT.tga\n");
        return 2;
    }
    if (!write_tga(argv[1], draw())) {
        std::fprintf(stderr, "kv-demo-cover: cannot write %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    return 0;
}
