// The launcher's picture loader (artwork, covers, the flag sheet): PNG, JPEG
// and TGA of any bytes decode within the side and pixel limits, to exactly
// width x height x 4 bytes, or are refused with a reason.
#include "fuzz_support.h"
#include "psx_host_image.h"
#include "texture_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // A side limit from the first byte, so the limit checks are reached.
    const int side = 1 << (data[0] % 15);
    const HostImageLimits limits{HOST_IMAGE_PNG | HOST_IMAGE_JPEG | HOST_IMAGE_TGA, 64u << 20, side, 16777216};
    HostImage image;
    std::string reason;
    const bool decoded = host_image_decode(data + 1, size - 1, limits, &image, &reason);
    if (decoded && (image.width < 1 || image.height < 1 || image.width > side || image.height > side ||
                    image.rgba.size() != size_t(image.width) * size_t(image.height) * 4 || !reason.empty()))
        __builtin_trap();
    if (!decoded && (reason.empty() || !image.rgba.empty())) __builtin_trap();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    const std::vector<uint8_t> rgba = texfiles::solid(5, 3, 200, 100, 50, 255);
    auto seed = [&](const char* name, std::vector<uint8_t> file) {
        file.insert(file.begin(), 10);
        out.push_back({name, file});
    };
    seed("png", texfiles::png(rgba, 5, 3));
    seed("jpeg", texfiles::jpeg(rgba, 5, 3));
    seed("tga", texfiles::tga(rgba, 5, 3));
    seed("png_header", texfiles::png_header(4096, 4096));
    seed("inflating", texfiles::inflating_png(2, 2, 4096));
}
