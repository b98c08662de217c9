// Texture images written as PNG: RGBA8, one IDAT holding a zlib stream of
// stored (uncompressed) deflate blocks, so writing costs one pass over the
// pixels. Files are published without ever replacing one that exists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Receives the stream in pieces; false stops the writer.
using TexturePngSink = bool (*)(void* context, const void* data, size_t size);

// Writes the whole PNG stream of a width x height RGBA image (rows top to
// bottom) through the sink. channels must be 4. False when the sink failed,
// the arguments are refused or a buffer could not be allocated.
bool png_write_channels(TexturePngSink sink, void* context, const uint8_t* rgba, uint32_t width, uint32_t height,
                        int channels);

// Size in bytes of the stream png_write_channels writes.
uint64_t texture_png_stream_size(uint32_t width, uint32_t height);

// Publishes the image as `path` (folders made): written to a temporary file
// beside it and renamed without replacing. A path that exists already
// counts as success and is left as it is. On failure message holds one of
// "cannot create texture dump directory: <system text>", "cannot create
// temporary texture dump PNG", "cannot write texture dump PNG", "cannot
// publish texture dump PNG".
bool texture_png_publish(const std::string& path, const uint8_t* rgba, uint32_t width, uint32_t height,
                         std::string* message);
