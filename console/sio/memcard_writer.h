// The card writer: one thread that puts card images into their files, so a
// guest's save never waits on the disk. The emulation thread hands it a copy
// of the whole file (image and trailer) at each accepted write; a newer copy
// of a slot replaces one the writer has not taken yet (each copy is the whole
// file, so only the latest matters), and each is written by atomic replace.
#pragma once

#include <cstdint>

struct MemcardWriteOutcome {
    int32_t result;  // MEMCARD_FLUSH_OK or MEMCARD_FLUSH_FAILED of the last finished write
    int32_t finished;  // a write of the slot finished since the last call
};

// Queues the file `path` = image (MEMCARD_SIZE bytes) + trailer for `slot`.
// False when no copy could be made (out of memory).
bool memcard_writer_queue(int slot, const char* path, const uint8_t* image, const uint8_t* trailer,
                          uint32_t trailer_len);
// True while a write of `slot` is queued or running.
bool memcard_writer_busy(int slot);
// Waits until every write of `slot` queued so far is on disk (or failed) and
// returns what the last one did.
MemcardWriteOutcome memcard_writer_wait(int slot);
