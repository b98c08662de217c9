// Crash-safe file writes. Data goes to a temporary file beside the target,
// is flushed to the disk and then renamed over the target in one step, so a
// reader sees either the whole old file or the whole new one.
//
// Results: 1 success, 0 failure (a failed begin returns null and sets errno:
// EEXIST when the target of an exclusive create exists or temporary names ran
// out, EINVAL when it is a device, FIFO or socket, which is never replaced,
// EIO or the system's own code otherwise).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct morvek_atomic_file;

morvek_atomic_file* morvek_atomic_file_begin(const char* target_path, uint64_t size_limit);
// Like begin, but the commit refuses to replace a target that exists by then.
morvek_atomic_file* morvek_atomic_file_begin_create(const char* target_path, uint64_t size_limit);
// The target must not exist at begin nor at commit. Nothing ever appears
// under the final name unless the commit succeeds.
morvek_atomic_file* morvek_atomic_file_begin_exclusive(const char* target_path, uint64_t size_limit);

// Like begin, but the temporary is `temp_path` (beside the target), for
// files whose temporary has a documented name. A file or link left there by
// an earlier run is removed first; anything else there fails (EISDIR).
morvek_atomic_file* morvek_atomic_file_begin_named(const char* target_path, const char* temp_path, uint64_t size_limit);

int morvek_atomic_file_write(morvek_atomic_file* f, const void* data, size_t len);
// Writes `len` bytes over those written at `offset` (a header whose sizes are
// known only at the end); the next write goes on at the end.
int morvek_atomic_file_rewrite(morvek_atomic_file* f, uint64_t offset, const void* data, size_t len);
int morvek_atomic_file_flush(morvek_atomic_file* f);
// Frees the handle in every case. 1 only when the data and the rename are
// both on disk: a failed sync of the folder after the rename is a failed
// commit (the target may then hold either version after a crash).
int morvek_atomic_file_commit(morvek_atomic_file* f);
void morvek_atomic_file_abort(morvek_atomic_file* f);

// Removes the temporaries that runs which are gone left in `folder` (a crash
// between begin and commit); a live writer's and every other file stay.
// The number removed; each removal is one stderr line.
int morvek_atomic_file_sweep_leftovers(const char* folder);

// Renames a file or folder only when nothing is at `to` (EEXIST), in one
// step: a folder that appears between a check and the rename is never
// replaced. 1 on success, 0 with errno.
int morvek_rename_noreplace(const char* from, const char* to);

int morvek_atomic_file_store(const char* target_path, const void* data, size_t len);
int morvek_atomic_file_create(const char* target_path, const void* data, size_t len);
int morvek_file_create_exclusive(const char* path, const void* data, size_t len);

}  // extern "C"
