#include "psx_host_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace PSXMorvekV4 {

namespace {

const char* kind_of(mode_t m) {
    if (S_ISFIFO(m)) return "a FIFO";
    if (S_ISDIR(m)) return "a folder";
    if (S_ISCHR(m) || S_ISBLK(m)) return "a device";
    if (S_ISSOCK(m)) return "a socket";
    return "not a regular file";
}

}  // namespace

int host_open_regular_fd(const char* path) {
    if (!path || !*path) {
        errno = ENOENT;
        return -1;
    }
    // O_NONBLOCK keeps a FIFO without a writer from holding the open.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENXIO || errno == EISDIR) std::fprintf(stderr, "kestravo: refused %s: not a regular file\n", path);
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
        std::fprintf(stderr, "kestravo: refused %s: %s, not a regular file\n", path, kind_of(st.st_mode));
        errno = EINVAL;
        return -1;
    }
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

std::FILE* host_fopen_regular(const char* path) {
    int fd = host_open_regular_fd(path);
    if (fd < 0) return nullptr;
    std::FILE* f = ::fdopen(fd, "rb");
    if (!f) {
        int e = errno;
        ::close(fd);
        errno = e;
    }
    return f;
}

bool host_is_openable_regular(const std::filesystem::path& path) {
    int fd = host_open_regular_fd(path.string().c_str());
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

}  // namespace PSXMorvekV4
