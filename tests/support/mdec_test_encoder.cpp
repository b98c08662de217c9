/*
 * Builds synthetic test pictures, compresses them into the run/level halfword stream an MDEC
 * takes, and drives the emulated decoder through its registers or DMA to get pixels back. A
 * picture is cut into macroblocks, each macroblock into six 8x8 blocks, and the halfwords are
 * appended to one shared output vector. Decoding sends no tables of its own, so the quantiser and
 * scale tables must be uploaded first, with the same quantisers the stream was encoded with. A
 * PSNR helper then scores the result against the source.
 */
#include "mdec_test_encoder.h"

#include <cmath>
#include <cstring>

#include "psx_mdec.h"

namespace {

// Row and column of the k-th coefficient in scan order: k = 1 is row 0, column 1 and k = 2 is row
// 1, column 0. Both tables must stay in step.
const uint8_t kZigzagRow[64] = {0, 0, 1, 2, 1, 0, 0, 1, 2, 3, 4, 3, 2, 1, 0, 0, 1, 2, 3, 4, 5, 6,
                                5, 4, 3, 2, 1, 0, 0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 2,
                                3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 4, 5, 6, 7, 7, 6, 5, 6, 7, 7};
const uint8_t kZigzagCol[64] = {0, 1, 0, 0, 1, 2, 3, 2, 1, 0, 0, 1, 2, 3, 4, 5, 4, 3, 2, 1, 0, 0,
                                1, 2, 3, 4, 5, 6, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 7,
                                6, 5, 4, 3, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 5, 6, 7, 7, 6, 7};

// Orthonormal 8-point DCT basis, u being the frequency and x the sample. The smaller factor at u =
// 0 gives that row unit length like the others, so the same values serve the forward transform and
// the uploaded scale table.
double basis(int u, int x) {
    const double k = u == 0 ? std::sqrt(0.125) : 0.5;
    return k * std::cos((2 * x + 1) * u * M_PI / 16.0);
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

void mdec_test_standard_scale(int16_t out[64]) {
    // The largest magnitude is about 0.4904 * 65536 = 32138, so a factor of 65536 still fits
    // int16_t.
    for (int u = 0; u < 8; ++u)
        for (int x = 0; x < 8; ++x) out[u * 8 + x] = static_cast<int16_t>(std::lround(65536.0 * basis(u, x)));
}

MdecTestEncoder mdec_test_encoder_default() {
    MdecTestEncoder e{};
    for (int i = 0; i < 64; ++i) {
        e.quant_luma[i] = 2;
        e.quant_chroma[i] = 2;
    }
    e.qscale = 4;  // AC step q * s / 8 = 1
    return e;
}

// Appends one block: a header halfword, then run/level pairs. Samples in s are row-major and
// already centred on zero, while q is indexed in scan order. qscale must stay within 0..63 to fit
// its six bits.
void mdec_test_encode_block(const int16_t* s, const uint8_t* q, int qscale, std::vector<uint16_t>& out) {
    double f[8][8];
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u) {
            double acc = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) acc += s[y * 8 + x] * basis(v, y) * basis(u, x);
            f[v][u] = acc;
        }
    // DC is divided by q[0] alone, without qscale. With q[0] = 2, a flat block of -128 gives -1024
    // / 2 = -512, exactly the lower limit of the signed 10-bit field. A zero entry divides by 1.
    const int dc = clamp(static_cast<int>(std::lround(f[0][0] / (q[0] ? q[0] : 1))), -512, 511);
    out.push_back(static_cast<uint16_t>((qscale << 10) | (dc & 0x3FF)));
    int run = 0;
    int last_k = 0;
    for (int k = 1; k < 64; ++k) {
        const double step = q[k] * qscale / 8.0;
        // A zero step, from a zero table entry or qscale, drops the coefficient instead of
        // dividing by zero.
        int lv = step > 0 ? static_cast<int>(std::lround(f[kZigzagRow[k]][kZigzagCol[k]] / step)) : 0;
        lv = clamp(lv, -512, 511);
        if (lv == 0) {
            ++run;
            continue;
        }
        // The mask keeps the low ten bits of a negative level, so run 2 with level -1 becomes
        // 0x0BFF. At most 62 zeros can precede a level, so no pair can equal the 0xFE00 end
        // marker.
        out.push_back(static_cast<uint16_t>((run << 10) | (lv & 0x3FF)));
        run = 0;
        last_k = k;
    }
    // Trailing zeros are not coded; the marker stands for them. A block whose position 63 holds a
    // level is already full and gets no marker.
    if (last_k != 63) out.push_back(0xFE00);
}

void mdec_test_encode_macroblock(const MdecTestEncoder& enc, const uint8_t* rgb, int stride,
                                 std::vector<uint16_t>& out) {
    // The chroma arrays must start at zero because four pixels are summed into each entry; yy is
    // fully assigned.
    double yy[16][16], cr[8][8] = {}, cb[8][8] = {};
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint8_t* p = rgb + y * stride + x * 3;
            double r = p[0], g = p[1], b = p[2];
            double l = 0.299 * r + 0.587 * g + 0.114 * b;
            yy[y][x] = l - 128.0;
            // Dividing by 4 turns the sum over a 2x2 pixel group into its average.
            cb[y / 2][x / 2] += (b - l) / 1.772 / 4.0;
            cr[y / 2][x / 2] += (r - l) / 1.402 / 4.0;
        }
    int16_t blk[64];
    auto put_chroma = [&](double(*c)[8]) {
        for (int i = 0; i < 64; ++i)
            blk[i] = static_cast<int16_t>(clamp(static_cast<int>(std::lround(c[i / 8][i % 8])), -128, 127));
        mdec_test_encode_block(blk, enc.quant_chroma, enc.qscale, out);
    };
    // Block order is part of the stream format: Cr, Cb, then luma top-left, top-right,
    // bottom-left, bottom-right.
    put_chroma(cr);
    put_chroma(cb);
    for (int q = 0; q < 4; ++q) {
        const int ox = (q & 1) * 8, oy = (q >> 1) * 8;
        for (int i = 0; i < 64; ++i)
            blk[i] = static_cast<int16_t>(clamp(static_cast<int>(std::lround(yy[oy + i / 8][ox + i % 8])), -128, 127));
        mdec_test_encode_block(blk, enc.quant_luma, enc.qscale, out);
    }
}

// Walks macroblocks left to right, then down, over tightly packed RGB. Partial macroblocks at the
// right and bottom edges are dropped: a width of 40 encodes only 32 columns.
std::vector<uint16_t> mdec_test_encode_picture(const MdecTestEncoder& enc, const uint8_t* rgb, int width, int height) {
    std::vector<uint16_t> out;
    for (int my = 0; my < height / 16; ++my)
        for (int mx = 0; mx < width / 16; ++mx)
            mdec_test_encode_macroblock(enc, rgb + (my * 16 * width + mx * 16) * 3, width * 3, out);
    return out;
}

// Deterministic RGB image of smooth gradients and slow waves, plus a green blob centred at 60% of
// the width and 40% of the height, so equal sizes give identical bytes.
std::vector<uint8_t> mdec_test_make_picture(int width, int height) {
    std::vector<uint8_t> img(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double fx = double(x) / width, fy = double(y) / height;
            double dx = fx - 0.6, dy = fy - 0.4;
            double blob = std::exp(-(dx * dx + dy * dy) * 18.0);
            double r = 40 + 170 * fx + 40 * std::sin(fy * 6.0);
            double g = 60 + 120 * fy + 60 * blob;
            double b = 200 - 150 * fx * fy + 30 * std::cos(fx * 5.0 + fy * 3.0);
            uint8_t* p = &img[(size_t(y) * width + x) * 3];
            p[0] = static_cast<uint8_t>(clamp(int(r), 0, 255));
            p[1] = static_cast<uint8_t>(clamp(int(g), 0, 255));
            p[2] = static_cast<uint8_t>(clamp(int(b), 0, 255));
        }
    return img;
}

void mdec_test_upload_tables(const MdecTestEncoder& enc, const int16_t* scale) {
    // Bit 0 announces a chroma table after the luma one, so 32 data words must follow, each
    // packing four entries with the lowest index in the low byte.
    mdec_write(0x1F801820, (2u << 29) | 1u);
    for (int i = 0; i < 64; i += 4)
        mdec_write(0x1F801820, uint32_t(enc.quant_luma[i]) | uint32_t(enc.quant_luma[i + 1]) << 8 |
                                   uint32_t(enc.quant_luma[i + 2]) << 16 | uint32_t(enc.quant_luma[i + 3]) << 24);
    for (int i = 0; i < 64; i += 4)
        mdec_write(0x1F801820, uint32_t(enc.quant_chroma[i]) | uint32_t(enc.quant_chroma[i + 1]) << 8 |
                                   uint32_t(enc.quant_chroma[i + 2]) << 16 | uint32_t(enc.quant_chroma[i + 3]) << 24);
    mdec_write(0x1F801820, 3u << 29);
    // Going through uint16_t stops a negative low entry from sign-extending over the high half.
    for (int i = 0; i < 64; i += 2)
        mdec_write(0x1F801820, uint32_t(uint16_t(scale[i])) | uint32_t(uint16_t(scale[i + 1])) << 16);
}

std::vector<uint8_t> mdec_test_decode(const std::vector<uint16_t>& stream, int depth, bool use_dma) {
    std::vector<uint32_t> words((stream.size() + 1) / 2);
    for (size_t i = 0; i < words.size(); ++i) {
        uint16_t lo = stream[2 * i];
        // An odd halfword count is padded with the end marker: 5 halfwords become 3 words, the
        // last with 0xFE00 on top.
        uint16_t hi = 2 * i + 1 < stream.size() ? stream[2 * i + 1] : 0xFE00;
        words[i] = uint32_t(lo) | uint32_t(hi) << 16;
    }
    std::vector<uint8_t> out;
    const uint32_t n = static_cast<uint32_t>(words.size());  // callers keep this within 0xFFFF
    const uint32_t cmd = (1u << 29) | (uint32_t(depth) << 27) | n;
    if (use_dma) {
        std::vector<uint32_t> blk(1 + n);
        blk[0] = cmd;
        // The guard matters for an empty stream, where blk holds only the command and has no
        // element 1.
        if (n) std::memcpy(&blk[1], words.data(), n * 4);
        mdec_write(0x1F801824, 0x60000000u);  // both DMA requests on
        mdec_dma_write_words(blk.data(), static_cast<uint32_t>(blk.size()));
        uint32_t buf[256];
        while (mdec_dma_read_ready()) {
            uint32_t got = mdec_dma_read_words(buf, 256);
            for (uint32_t i = 0; i < got; ++i)
                for (int b = 0; b < 4; ++b) out.push_back(uint8_t(buf[i] >> (8 * b)));
        }
    } else {
        mdec_write(0x1F801820, cmd);
        for (uint32_t i = 0; i < n; ++i) mdec_write(0x1F801820, words[i]);
        // Status bit 31 means the output FIFO is empty, so reading goes on until it is set.
        while (!(mdec_read(0x1F801824) & 0x80000000u)) {
            uint32_t w = mdec_read(0x1F801820);
            for (int b = 0; b < 4; ++b) out.push_back(uint8_t(w >> (8 * b)));
        }
        // Only words read through the register are regrouped here; the DMA path returns its bytes
        // in the order they were read.
        mdec_test_unblock(out, 0, depth);
    }
    return out;
}

// Rewrites each macroblock in place from four consecutive 8x8 blocks to 16 full pixel rows.
// Macroblocks themselves stay one after another, so the result is not yet a raster picture. Depths
// below 2 are left alone, as is an incomplete macroblock at the end.
void mdec_test_unblock(std::vector<uint8_t>& v, size_t from, int depth) {
    if (depth < 2) return;
    // A macroblock is 256 pixels at 2 or 3 bytes, and row is the byte length of one 8-pixel line:
    // 16 or 24.
    const size_t unit = depth == 3 ? 512 : 768, row = unit / 32;
    std::vector<uint8_t> mb(unit);
    for (size_t base = from; base + unit <= v.size(); base += unit) {
        for (size_t q = 0; q < unit; ++q) {
            const size_t block = q / (unit / 4), r = q % (unit / 4) / row, k = q % row;
            // At depth 3, q = 150 lies in block 1, r = 1, k = 6, and lands at 1 * 32 + 16 + 6 =
            // 54. Source and target overlap, hence the scratch buffer.
            mb[((block >> 1) * 8 + r) * 2 * row + (block & 1) * row + k] = v[base + q];
        }
        std::copy(mb.begin(), mb.end(), v.begin() + static_cast<std::ptrdiff_t>(base));
    }
}

double mdec_test_psnr(const uint8_t* a, const uint8_t* b, size_t bytes) {
    double se = 0;
    for (size_t i = 0; i < bytes; ++i) {
        double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    // Identical buffers, or zero bytes, return 99 and so avoid dividing by zero below. For
    // comparison, an error of 1 in every byte gives about 48.1 dB.
    if (se == 0) return 99.0;
    double mse = se / double(bytes);
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}
