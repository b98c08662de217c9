// kv-mktexpack's FMV HD set: from the title's movie frames as the program
// presents them (PNG captures, one a movie frame, in name order) it writes
// OUT/liste.txt (the movie added once), OUT/<movie>/index.bin with each
// frame's luminance signature over the whole picture, and
// OUT/<movie>/frames/%06d.png, each frame scaled and recoloured like a
// texture replacement.
#include "fmv_set.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "psx_host_atomic_file.h"
#include "psx_texture_image.h"

namespace fs = std::filesystem;

namespace {

void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// The grid the program computes for a shown frame: cell bounds at
// i * size / count, each the integer mean of (77 R + 150 G + 29 B) >> 8.
void signature(const DecodedTextureImage& img, uint32_t grid, std::vector<uint8_t>& out) {
    const int64_t w = img.width, h = img.height;
    for (uint32_t r = 0; r < grid; ++r)
        for (uint32_t c = 0; c < grid; ++c) {
            uint64_t sum = 0, n = 0;
            for (int64_t y = r * h / grid; y < (r + 1) * h / grid; ++y)
                for (int64_t x = c * w / grid; x < (c + 1) * w / grid; ++x) {
                    const uint8_t* p = &img.pixels[size_t(y * w + x) * 4];
                    sum += (77u * p[0] + 150u * p[1] + 29u * p[2]) >> 8;
                    ++n;
                }
            out.push_back(uint8_t(n ? sum / n : 0));
        }
}

int fmv_fail(const std::string& text) {
    std::fprintf(stderr, "kv-mktexpack: %s\n", text.c_str());
    return 1;
}

}  // namespace

int make_fmv_set(const FmvSetRequest& rq, const WriteImage& write_image) {
    if (rq.movie.empty() || rq.movie.find_first_of("/\\:") != std::string::npos || rq.movie == "." || rq.movie == "..")
        return fmv_fail("--movie must be a plain folder name");
    if (rq.grid < 1 || rq.grid > 64) return fmv_fail("--grid takes 1 to 64 cells a side");
    std::error_code ec;
    std::vector<fs::path> frames;
    for (const fs::directory_entry& e : fs::directory_iterator(rq.frames, ec))
        if (!e.is_symlink() && e.is_regular_file() && e.path().extension() == ".png") frames.push_back(e.path());
    if (ec || frames.empty()) return fmv_fail(rq.frames.string() + " holds no PNG frame");
    std::sort(frames.begin(), frames.end());
    std::vector<uint8_t> sigs;
    uint32_t width = 0, height = 0;
    for (const fs::path& f : frames) {
        std::ifstream in(f, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        DecodedTextureImage img;
        std::string why;
        if (!texture_image_decode(bytes.data(), bytes.size(), kTextureImageMaxBytes, &img, &why))
            return fmv_fail(f.string() + ": " + why);
        if (width == 0) {
            width = uint32_t(img.width);
            height = img.height;
        } else if (uint32_t(img.width) != width || img.height != height) {
            return fmv_fail(f.string() + ": every frame must have the first frame's size");
        }
        signature(img, rq.grid, sigs);
    }
    const fs::path dir = rq.out / rq.movie;
    for (size_t i = 0; i < frames.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%06zu.png", i);
        if (write_image(frames[i].string(), dir / "frames" / name)) return 1;
    }
    const uint32_t count = uint32_t(frames.size());
    // The program skips an index whose timeline runs past this sector.
    if (!rq.legacy && uint64_t(rq.lba_first) + uint64_t(count) * rq.lba_step > (1ull << 30))
        return fmv_fail("--lba: the frames' sectors run past sector 1073741824");
    std::vector<uint8_t> index;
    index.insert(index.end(), rq.legacy ? "FMVHD002" : "FMVHD003", (rq.legacy ? "FMVHD002" : "FMVHD003") + 8);
    for (uint32_t v : {count, rq.grid, rq.grid, 1u, 0u, 1u, width, height, width, height, 0u, 0u}) put32(index, v);
    if (!rq.legacy) {
        put32(index, rq.lba_first);
        put32(index, rq.lba_first + count * rq.lba_step - 1);  // the last frame's last sector
    }
    index.insert(index.end(), sigs.begin(), sigs.end());
    if (!rq.legacy)
        for (uint32_t i = 0; i < count; ++i) put32(index, rq.lba_first + i * rq.lba_step);
    const fs::path index_path = dir / "index.bin";
    if (morvek_atomic_file_store(index_path.c_str(), index.data(), index.size()) != 1)
        return fmv_fail("cannot write " + index_path.string());
    // liste.txt keeps its movies; this one is added once.
    const fs::path list_path = rq.out / "liste.txt";
    std::string list;
    if (std::ifstream in{list_path, std::ios::binary})
        list.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (("\n" + list).find("\n" + rq.movie + "\n") == std::string::npos) {
        list += rq.movie + "\n";
        if (morvek_atomic_file_store(list_path.c_str(), list.data(), list.size()) != 1)
            return fmv_fail("cannot write " + list_path.string());
    }
    std::printf("%s (%u frames, %ux%u, grid %u)\n", index_path.string().c_str(), count, width, height, rq.grid);
    return 0;
}
