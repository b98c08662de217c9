// A patch host over a file: region "ram" is the file's bytes, read and
// written in place. It can be told to fail one write call, or every write
// that reaches past an offset, so a roll-back can be seen from outside.
#pragma once

#include <cstdint>
#include <string>

#include "morvek_vmod.h"

struct FilePatchHost {
    int fd = -1;
    uint64_t size = 0;
    uint64_t write_calls = 0;
    uint64_t fail_write_call = 0;  // 1-based; 0 never
    uint64_t write_limit = UINT64_MAX;  // writes reaching past it fail
    int committed = -1;  // what end_transaction was told

    // A regular file opened for reading and writing, never created.
    bool open(const std::string& path, std::string* why);
    ~FilePatchHost();
    VmodHostCallbacks callbacks(const char* game_id, const char* target_digest);
};

// Reads a JSON plan: game_id, target_digest, plan (identity), extents
// [{region, address, expected, replacement} with hex bytes], claims, and
// the host's fail_write_call and write_limit; applies it to the file.
// Exit status: 0 applied, 1 refused, 2 bytes not restored.
int apply_plan_file(const std::string& ram_path, const std::string& plan_path);
