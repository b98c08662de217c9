// Opening files named from outside (discs, cue tracks, BIOS images, cards,
// input scripts, settings, states). A FIFO, device or folder in such a
// place would block an open or a read forever, or read as garbage, so the
// one check here refuses anything but a regular file without waiting on it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace PSXMorvekV4 {

// A read-only descriptor for `path`, or -1. The open never blocks; a name
// that is not a regular file is closed again and errno is EINVAL. The
// refusal is told once: in `why` ("a FIFO, not a regular file") for a
// caller that prints its own line, else as one stderr line naming the path
// (not repeated when the next refusal names the same path). A missing file
// prints nothing (errno as the system set it).
int host_open_regular_fd(const char* path, std::string* why = nullptr);
// The same as a stdio stream opened "rb", or null.
std::FILE* host_fopen_regular(const char* path, std::string* why = nullptr);
// True when `path` opens as a regular file (the same check and line), for
// readers that open through a stream class afterwards.
bool host_is_openable_regular(const std::filesystem::path& path, std::string* why = nullptr);
// Reads regular file `path` whole into `bytes` (at most `limit` bytes;
// `size`, when given, gets its length on disc), with the same check and
// line. False when it cannot be opened or read.
bool host_read_regular_file(const std::filesystem::path& path, std::string* bytes, std::string* why = nullptr,
                            uint64_t limit = UINT64_MAX, uint64_t* size = nullptr);
// Reads regular file `path` whole into `out` when it holds 1 to `max_size`
// bytes; the size is looked at before anything is read, so a larger file
// costs nothing. False (and `out` empty) when it cannot be opened, is empty
// or larger, or is cut while it is read; a failed allocation is thrown.
bool host_read_regular_bytes(const char* path, uint64_t max_size, std::vector<uint8_t>* out);

}  // namespace PSXMorvekV4
