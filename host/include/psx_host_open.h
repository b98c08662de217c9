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

// A kind of file read whole from outside, and the most bytes a real one
// holds. Each reader declares its own beside itself, e.g.
//   constexpr HostFileKind kKeybindsIni{"keybinds.ini", 1 << 20};
struct HostFileKind {
    const char* what;
    uint64_t limit;
};
// Reads regular file `path` whole when it holds at most `kind.limit` bytes.
// The size is looked at before anything is read, so a larger (or sparse)
// file costs nothing; it is refused with errno EFBIG and the line
// "kestravo: refused PATH: N bytes, more than the L-byte limit for KIND"
// (in `why`, without the "kestravo: refused PATH: " head, for a caller that
// prints its own line). Anything but a regular file is refused as
// host_open_regular_fd does; a missing file prints nothing (errno ENOENT).
// False, and the output empty, on any refusal or a file cut while read.
bool host_read_bounded(const std::filesystem::path& path, const HostFileKind& kind, std::string* bytes,
                       std::string* why = nullptr);
bool host_read_bounded(const std::filesystem::path& path, const HostFileKind& kind, std::vector<uint8_t>* bytes,
                       std::string* why = nullptr);
// The same checks and lines for a reader that streams the file (a digest, a
// checksum): a stdio stream opened "rb" on it, or null.
std::FILE* host_fopen_bounded(const std::filesystem::path& path, const HostFileKind& kind, std::string* why = nullptr);

}  // namespace PSXMorvekV4
