// Shared by the slot files and the request queue.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads a whole file of 1..max bytes into a new heap buffer (caller frees).
bool savestate_read_whole(const char* path, size_t max, uint8_t** buf, size_t* len);
