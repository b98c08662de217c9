// Replacement image files: the probe and the decoder over any bytes, with a
// small decoded limit taken from the input so the budget checks are reached.
#include "fuzz_support.h"
#include "psx_texture_image.h"
#include "texture_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t limit = size_t(1) << (data[0] % 27);
    TextureImageProbe probe{};
    std::string message;
    const bool probed = texture_image_probe(data + 1, size - 1, limit, &probe, &message);
    DecodedTextureImage image;
    const bool decoded = texture_image_decode(data + 1, size - 1, limit, &image, &message);
    if (decoded && (!probed || image.pixels.size() != size_t(image.width) * image.height * 4)) __builtin_trap();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    const std::vector<uint8_t> rgba = texfiles::solid(5, 3, 200, 100, 50, 255);
    auto seed = [&](const char* name, std::vector<uint8_t> file) {
        file.insert(file.begin(), 20);
        out.push_back({name, file});
    };
    seed("png", texfiles::png(rgba, 5, 3));
    seed("jpeg", texfiles::jpeg(rgba, 5, 3));
    seed("webp", texfiles::webp_lossless(rgba, 5, 3));
    seed("png_header", texfiles::png_header(4096, 4096));
}
