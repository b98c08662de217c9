// Image files for texture-replacement tests: PNG and JPEG through
// stb_image_write, lossless WebP through libwebp, and PNG headers alone for
// the size limits.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace texfiles {

std::vector<uint8_t> solid(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
std::vector<uint8_t> png(const std::vector<uint8_t>& rgba, int w, int h);
std::vector<uint8_t> tga(const std::vector<uint8_t>& rgba, int w, int h);  // run-length coded
std::vector<uint8_t> jpeg(const std::vector<uint8_t>& rgba, int w, int h);
std::vector<uint8_t> webp_lossless(const std::vector<uint8_t>& rgba, int w, int h);
// The signature and an IHDR chunk of a w x h RGBA PNG, no pixel data.
std::vector<uint8_t> png_header(uint32_t w, uint32_t h);
// A w x h RGBA PNG of white pixels whose data stream inflates to `extra`
// zero bytes past the image's.
std::vector<uint8_t> inflating_png(uint32_t w, uint32_t h, size_t extra);
// Writes the bytes to `p`, its folders made.
void write_file(const std::filesystem::path& p, const std::vector<uint8_t>& bytes);
void write_file(const std::filesystem::path& p, const std::string& text);

}  // namespace texfiles
