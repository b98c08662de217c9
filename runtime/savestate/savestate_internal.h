// Shared by the slot files and the request queue.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads a whole file of 1..max bytes into a new heap buffer (caller frees).
bool savestate_read_whole(const char* path, size_t max, uint8_t** buf, size_t* len);

// True while a save to `slot` is being written by the worker: its file is as
// good as there (a load of it waits for the write).
bool savestate_slot_save_in_flight(int slot);

// A slot's HD texture residency side file at `path`: replaced atomically, or
// removed when there is none (no blob); safe on the worker.
bool savestate_write_hdres_file(const char* path, const uint8_t* blob, size_t len);
