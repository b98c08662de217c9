// One program of a set at a time per memory-card folder. The lock is an
// exclusive flock on ".program-set.lock", held through an open descriptor
// until the process ends; the kernel drops it when the process dies, so a
// crash leaves no stale lock (the empty file itself may stay behind).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "psx_window_icon.h"

namespace {
int s_lock_fd = -1;
}

int psx_program_set_lock_acquire(const char* folder) {
    if (!folder || !*folder) return -1;
    const size_t len = std::strlen(folder);
    if (len + 20 > 1200) return -1;
    if (s_lock_fd >= 0) return 1;
    char path[1200];
    const char last = folder[len - 1];
    std::snprintf(path, sizeof path, "%s%s.program-set.lock", folder, (last == '/' || last == '\\') ? "" : "/");
    // Anything but a regular file under that name (a FIFO would block the
    // open until a reader came) is refused without waiting on it.
    int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        close(fd);
        return err == EWOULDBLOCK ? 0 : -1;
    }
    s_lock_fd = fd;
    return 1;
}
