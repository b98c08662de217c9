// The capture's PNG encoding on the demo's own pictures: the main job's 240
// frames (kestravo --headless on the demo disc, frames 60..299, Cross held
// from 200 to 260), captured once and decoded to RGB, then encoded whole by
// each form. Arg 0 is the row filter (-1: the stored form, 0 none, 1 Sub,
// 2 Up, 4 Paeth), arg 1 zlib's level, arg 2 its strategy (0 default,
// 1 filtered, 3 run-length). time_per_frame is the encode time a picture;
// size_ratio the PNG bytes over the raw RGB bytes (goal: at most 0.25).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_process.h"
#include "psx_png.h"

namespace {

namespace fs = std::filesystem;

// Rows run top to bottom with no padding, three bytes a pixel, so rgb holds w * h * 3 bytes.
struct Picture {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
};

// Each byte is widened before its shift, so a top byte of 0x80 or more doesn't overflow a signed
// int. Bytes 00 00 01 40 give 320.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// An 8-bit RGB PNG of either form back to its rows; false when it is not one.
bool decode(const std::vector<uint8_t>& png, Picture& out) {
    // 33 bytes are the 8-byte signature plus a whole IHDR chunk (4 length, 4 type, 13 data, 4
    // CRC), so the fixed offsets up to 25 read below are in range.
    if (png.size() < 33 || std::memcmp(png.data() + 12, "IHDR", 4) != 0) return false;
    out.w = int(be32(png.data() + 16));
    out.h = int(be32(png.data() + 20));
    if (png[24] != 8 || png[25] != 2) return false;
    std::vector<uint8_t> z;
    // A chunk takes 12 bytes besides its data. Its length is checked against the file before the
    // data is touched, and the IDAT pieces are joined because one zlib stream may be split over
    // several. CRCs are not compared.
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t n = be32(png.data() + at);
        if (at + 12 + n > png.size()) return false;
        if (std::memcmp(png.data() + at + 4, "IDAT", 4) == 0)
            z.insert(z.end(), png.begin() + long(at + 8), png.begin() + long(at + 8 + n));
        at += 12 + n;
    }
    const size_t stride = size_t(out.w) * 3;
    // Each row has one filter byte ahead of its pixels: 320x240 needs (960 + 1) * 240 = 230640
    // bytes.
    std::vector<uint8_t> raw((stride + 1) * size_t(out.h));
    uLongf len = uLongf(raw.size());
    // len goes in as the buffer's size and comes back as the bytes written, so a stream that holds
    // too few rows is refused too.
    if (uncompress(raw.data(), &len, z.data(), uLong(z.size())) != Z_OK || len != raw.size()) return false;
    out.rgb.assign(stride * size_t(out.h), 0);
    for (size_t y = 0; y < size_t(out.h); ++y) {
        const uint8_t f = raw[y * (stride + 1)];
        const uint8_t* in = &raw[y * (stride + 1) + 1];
        uint8_t* row = &out.rgb[y * stride];
        // The filters predict from restored bytes, not filtered ones, so rows must be undone from
        // the top down and each from left to right.
        const uint8_t* up = y ? row - stride : nullptr;
        for (size_t x = 0; x < stride; ++x) {
            // a is the same channel of the pixel to the left, b the one above, c the one above
            // left; neighbours outside the picture count as 0.
            const int a = x >= 3 ? row[x - 3] : 0, b = up ? up[x] : 0, c = up && x >= 3 ? up[x - 3] : 0;
            int pred = 0;
            if (f == 1) pred = a;
            else if (f == 2) pred = b;
            else if (f == 3) pred = (a + b) >> 1;
            else if (f == 4) {
                // Paeth picks the neighbour nearest to a + b - c, ties going to a, then b. With a
                // = 10, b = 20, c = 12 the distances are 8, 2 and 6, so b is taken.
                const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            }
            // The sum wraps modulo 256, as PNG filtering requires: 250 + 10 gives 4.
            row[x] = uint8_t(in[x] + pred);
        }
    }
    return true;
}

// The main job's frames, captured once per bench run.
const std::vector<Picture>& demo_pictures() {
    // An empty result is kept as well, so after a failed capture the later forms skip without
    // starting the program again.
    static const std::vector<Picture> pictures = [] {
        std::vector<Picture> v;
        const std::string bin = std::string(KV_BINARY_DIR) + "/app/kestravo";
        const std::string rom = std::string(KV_BINARY_DIR) + "/fixtures/bootrom.rom";
        const std::string disc = std::string(KV_BINARY_DIR) + "/demo_disc/kestravo_demo.cue";
        if (!fs::exists(bin) || !fs::exists(rom) || !fs::exists(disc)) return v;
        char tmpl[] = "/tmp/kv_bench_png_XXXXXX";
        if (!mkdtemp(tmpl)) return v;
        const fs::path dir = tmpl;
        fs::create_directories(dir / "capture");
        fs::create_directories(dir / "cards");
        std::ofstream(dir / "input.txt") << "200 1:CROSS\n260 1:NONE\n";
        const pid_t pid = bench_spawn_logged(
            dir,
            {bin, "--headless", "--bios", rom, "--disc", disc, "--memcard-dir", (dir / "cards").string(),
             "--capture-out", (dir / "capture").string(), "--capture-from", "60", "--capture-to", "299",
             "--input-script", (dir / "input.txt").string(), "--exit-at-frame", "300"},
            {});
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            for (int n = 60; n < 300; ++n) {
                char name[32];
                std::snprintf(name, sizeof name, "frame_%06d.png", n);
                std::ifstream f(dir / "capture" / name, std::ios::binary);
                const std::vector<uint8_t> png{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
                Picture p;
                // A missing frame reads as an empty vector, which decode refuses, so the list can
                // be shorter than 240.
                if (decode(png, p)) v.push_back(std::move(p));
            }
        }
        std::error_code ec;
        // The error_code form keeps a failed cleanup from throwing.
        fs::remove_all(dir, ec);
        return v;
    }();
    return pictures;
}

void BM_PngPack(benchmark::State& state) {
    const std::vector<Picture>& pics = demo_pictures();
    if (pics.empty()) return state.SkipWithError("no demo frames (build kestravo and the demo disc)");
    const int filter = int(state.range(0));
    const PsxPngPacking how = {filter, int(state.range(1)), int(state.range(2))};
    std::vector<uint8_t> out, rows, back;
    size_t bytes = 0, raw = 0, frames = 0;
    for (auto _ : state) {
        // Reset for each pass, so the sizes describe one pass over the pictures, while frames adds
        // up over all passes for the time.
        bytes = raw = 0;
        for (const Picture& p : pics) {
            const bool ok = filter < 0 ? psx_png_encode_rgb_into(out, p.rgb.data(), p.w, p.h)
                                       : psx_png_encode_rgb_packed_into(out, rows, p.rgb.data(), p.w, p.h, how);
            if (!ok) return state.SkipWithError("encode");
            bytes += out.size();
            raw += p.rgb.size();
        }
        frames += pics.size();
    }
    // Every picture decodes back to its pixels.
    for (const Picture& p : pics) {
        // out holds only the last picture packed, so each is encoded again here, outside the
        // timing, before it is compared.
        if (filter < 0) psx_png_encode_rgb_into(out, p.rgb.data(), p.w, p.h);
        else psx_png_encode_rgb_packed_into(out, rows, p.rgb.data(), p.w, p.h, how);
        Picture q;
        if (!decode(out, q) || q.rgb != p.rgb) return state.SkipWithError("pixels differ after a round trip");
    }
    // Inverted, the rate is seconds per picture: 10 passes over 240 pictures in 2.4 s give 1 ms.
    state.counters["time_per_frame"] =
        benchmark::Counter(double(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["size_ratio"] = double(bytes) / double(raw);
    state.counters["kib_per_frame"] = double(bytes) / double(pics.size()) / 1024.0;
}
BENCHMARK(BM_PngPack)
    ->Args({-1, 0, 0})
    ->Args({0, 1, 0})
    ->Args({1, 1, 0})
    ->Args({2, 1, 0})
    ->Args({4, 1, 0})
    ->Args({1, 1, 3})
    ->Args({2, 1, 3})
    ->Args({2, 2, 0})
    ->Args({2, 3, 1})
    ->Args({1, 6, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
