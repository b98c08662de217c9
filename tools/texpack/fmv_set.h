// kv-mktexpack's FMV HD set writer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

struct FmvSetRequest {
    std::filesystem::path frames;  // the title's frames, PNG, in name order
    std::filesystem::path out;
    std::string movie;
    uint32_t grid = 8;
    bool legacy = false;  // "FMVHD002": no sectors, no timeline
    uint32_t lba_first = 0, lba_step = 1;  // frame i begins at sector first + i * step
};

// Writes one replacement image (scaled, recoloured) from a source file; 0 on
// success, 1 with the failure printed.
using WriteImage = std::function<int(const std::string& source, const std::filesystem::path& png)>;

int make_fmv_set(const FmvSetRequest& request, const WriteImage& write_image);
