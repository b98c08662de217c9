// Shared by the slot files and the request queue.
#pragma once

#include <cstddef>
#include <cstdint>

// Reads a whole file of 1..max bytes into a new heap buffer (caller frees).
bool savestate_read_whole(const char* path, size_t max, uint8_t** buf, size_t* len);
// The content scope is a valid digest (or none).
bool savestate_content_scope_valid();
// Cancels every queued request (the content scope changed).
void savestate_cancel_for_scope_change();
