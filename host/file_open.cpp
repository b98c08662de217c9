/*
 * Opens host files for reading, but only regular ones, and hands them back as a descriptor, a
 * stdio stream or a filled buffer. Every route goes through host_open_regular_fd, which checks the
 * file's type by name before the open and again on the descriptor after it. The bounded calls add
 * a size check through open_bounded, and the buffer calls then share read_exactly, which treats a
 * file that ends early as a failure. A refusal goes to the caller's `why` string when there is
 * one, otherwise to stderr.
 */
#include "psx_host_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>

namespace PSXMorvekV4 {

namespace {

const char* kind_of(mode_t m) {
    if (S_ISFIFO(m)) return "a FIFO";
    if (S_ISDIR(m)) return "a folder";
    if (S_ISCHR(m) || S_ISBLK(m)) return "a device";
    if (S_ISSOCK(m)) return "a socket";
    return "not a regular file";
}

// Only a repeat of the last printed path is dropped: refusing A, A, B, A prints three lines. With
// `why` set nothing is printed or remembered.
void refuse(const char* path, const char* kind, std::string* why) {
    if (why) {
        *why = std::string(kind) + ", not a regular file";
        return;
    }
    // A disc is probed by more than one reader; one line is enough.
    static std::mutex m;
    static std::string last;
    std::lock_guard<std::mutex> lock(m);
    if (last == path) return;
    last = path;
    std::fprintf(stderr, "kestravo: refused %s: %s, not a regular file\n", path, kind);
}

// Reads `want` bytes of `fd` into `out`; false when the file ends sooner.
template <class Buffer>
bool read_exactly(int fd, uint64_t want, Buffer* out) {
    // Sized up front so that read can write straight into the buffer. This may throw, and the
    // descriptor still belongs to the caller then.
    out->resize(size_t(want));
    size_t have = 0;
    while (have < want) {
        const ssize_t n = ::read(fd, out->data() + have, size_t(want - have));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ended, a negative value a real error; both leave `have` short. With
        // want 10, reads of 4 and 6 give true, reads of 4 and 0 give false.
        if (n <= 0) break;
        have += size_t(n);
    }
    return have == want;
}

// The descriptor of regular file `path` when it holds at most `kind.limit`
// bytes, its size in `*size`; else -1 with the refusal told.
int open_bounded(const char* name, const HostFileKind& kind, std::string* why, uint64_t* size) {
    const int fd = host_open_regular_fd(name, why);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // close may overwrite errno, so the cause of the failure is kept across it.
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    // A file of exactly the limit passes: with a limit of 100, 100 bytes are taken and 101 are
    // refused with EFBIG.
    if (uint64_t(st.st_size) > kind.limit) {
        ::close(fd);
        char text[160];
        std::snprintf(text, sizeof text, "%llu bytes, more than the %llu-byte limit for %s",
                      static_cast<unsigned long long>(st.st_size), static_cast<unsigned long long>(kind.limit),
                      kind.what);
        if (why) *why = text;
        else std::fprintf(stderr, "kestravo: refused %s: %s\n", name, text);
        errno = EFBIG;
        return -1;
    }
    *size = uint64_t(st.st_size);
    return fd;
}

template <class Buffer>
bool read_bounded(const std::filesystem::path& path, const HostFileKind& kind, Buffer* out, std::string* why) {
    // Cleared before anything can fail, so a refused open never leaves a previous file's bytes
    // behind.
    out->clear();
    const std::string name = path.string();
    uint64_t size = 0;
    const int fd = open_bounded(name.c_str(), kind, why, &size);
    if (fd < 0) return false;
    bool ok;
    try {
        ok = read_exactly(fd, size, out);
    } catch (...) {
        ::close(fd);
        // The buffer's allocation can throw; the descriptor is closed first, then the exception
        // goes on to the caller.
        throw;
    }
    ::close(fd);
    if (!ok) {
        out->clear();
        if (why) *why = "cut while it was read";
        errno = EIO;
    }
    return ok;
}

}  // namespace

int host_open_regular_fd(const char* path, std::string* why) {
    if (!path || !*path) {
        errno = ENOENT;
        return -1;
    }
    // Looked at before it is opened: opening a FIFO or a device is itself
    // an act (a writer goes on, a device wakes). The check after the open
    // still holds if the name is swapped meanwhile.
    struct stat named;
    // A failed stat is not reported here: the open below fails for a missing name and sets errno
    // itself.
    if (::stat(path, &named) == 0 && !S_ISREG(named.st_mode)) {
        refuse(path, kind_of(named.st_mode), why);
        // Set after refuse, whose printing may change errno.
        errno = S_ISDIR(named.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    // O_NONBLOCK keeps a FIFO without a writer from holding the open.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENXIO || errno == EISDIR) {
            int e = errno;
            refuse(path, errno == EISDIR ? "a folder" : "a device", why);
            errno = e;
        }
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        refuse(path, kind_of(st.st_mode), why);
        errno = EINVAL;
        return -1;
    }
    int fl = ::fcntl(fd, F_GETFL);
    // The flag was wanted for the open alone; callers get a descriptor in blocking mode.
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

std::FILE* host_fopen_regular(const char* path, std::string* why) {
    int fd = host_open_regular_fd(path, why);
    if (fd < 0) return nullptr;
    // On success the stream owns the descriptor, and fclose closes both.
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        int e = errno;
        ::close(fd);
        errno = e;
    }
    return f;
}

bool host_is_openable_regular(const std::filesystem::path& path, std::string* why) {
    int fd = host_open_regular_fd(path.string().c_str(), why);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// Here the limit shortens the read instead of refusing the file. A 5000-byte file with a limit of
// 2048 yields its first 2048 bytes, 5000 in `*size`, and true.
bool host_read_regular_file(const std::filesystem::path& path, std::string* bytes, std::string* why, uint64_t limit,
                            uint64_t* size) {
    bytes->clear();
    int fd = host_open_regular_fd(path.string().c_str(), why);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    if (size) *size = uint64_t(st.st_size);
    const uint64_t want = std::min<uint64_t>(uint64_t(st.st_size), limit);
    const bool whole = read_exactly(fd, want, bytes);
    ::close(fd);
    // A file cut while it was read is a read failure, not a shorter file.
    if (!whole) {
        bytes->clear();
        return false;
    }
    return true;
}

bool host_read_regular_bytes(const char* path, uint64_t max_size, std::vector<uint8_t>* out) {
    out->clear();
    const int fd = host_open_regular_fd(path);
    if (fd < 0) return false;
    struct stat st {};
    // An empty file counts as a failure here, unlike in host_read_bounded, which returns true with
    // an empty buffer.
    bool ok = ::fstat(fd, &st) == 0 && st.st_size > 0 && uint64_t(st.st_size) <= max_size;
    if (ok) {
        try {
            ok = read_exactly(fd, uint64_t(st.st_size), out);  // false: cut while it was read
        } catch (...) {
            ::close(fd);
            throw;
        }
    }
    ::close(fd);
    if (!ok) out->clear();
    return ok;
}

std::FILE* host_fopen_bounded(const std::filesystem::path& path, const HostFileKind& kind, std::string* why) {
    uint64_t size = 0;
    const int fd = open_bounded(path.string().c_str(), kind, why, &size);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        const int e = errno;
        ::close(fd);
        errno = e;
    }
    return f;
}

bool host_read_bounded(const std::filesystem::path& path, const HostFileKind& kind, std::string* bytes,
                       std::string* why) {
    return read_bounded(path, kind, bytes, why);
}

bool host_read_bounded(const std::filesystem::path& path, const HostFileKind& kind, std::vector<uint8_t>* bytes,
                       std::string* why) {
    return read_bounded(path, kind, bytes, why);
}

}  // namespace PSXMorvekV4
