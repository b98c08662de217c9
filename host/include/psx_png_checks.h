// Checks made on a PNG before the system's stb_image reads it, for faults of
// that library no caller can reach around.
#pragma once

#include <cstddef>
#include <cstdint>

// True when the file's first IDAT chunk is empty: stb_image then copies that
// chunk into a buffer it has not made yet.
bool psx_png_first_data_chunk_empty(const uint8_t* data, size_t size);
