/*
 * Creates staging folders for installs and sweeps away those left by installs that ended early. A
 * claim is an exclusive flock on the folder itself, held through an open descriptor for the life
 * of the HostStagingClaim, so the kernel releases it if the process ends. The sweep takes a folder
 * to be abandoned when it can get that lock.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "psx_host_staging.h"

namespace fs = std::filesystem;

namespace PSXMorvekV4 {

namespace {

// The parent's lock keeps a sweep from taking a folder between an
// install's mkdir and its claim: installs hold it shared for those two
// steps, a sweep holds it alone.
int lock_parent(const fs::path& parent, int how) {
    const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    while (::flock(fd, how) != 0) {
        if (errno != EINTR) {
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

}  // namespace

// Closing the descriptor releases the claim; the folder stays on disk.
HostStagingClaim::~HostStagingClaim() {
    if (fd_ >= 0) ::close(fd_);
}

bool HostStagingClaim::create(const fs::path& dir, unsigned mode) {
    const int parent = lock_parent(dir.parent_path(), LOCK_SH);
    bool ok = ::mkdir(dir.c_str(), mode_t(mode)) == 0;
    const int err = errno;
    if (ok) {
        fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ok = fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
    }
    if (parent >= 0) ::close(parent);
    if (!ok) errno = err ? err : EIO;
    return ok;
}

int host_sweep_staging(const fs::path& parent, const std::string& prefix) {
    const int lock = lock_parent(parent, LOCK_EX);
    if (lock < 0) return 0;
    // Folders are gathered first because removing entries while iterating may upset the directory
    // iterator.
    std::vector<fs::path> left;
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        struct stat st {};
        // lstat does not follow links, so a link to a folder is passed over.
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
        const int fd = ::open(it->path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;  // no live install holds it
        // The probe lock ends with the close below, so the parent lock has to last through the
        // removals.
        if (free) left.push_back(it->path());
        ::close(fd);
    }
    int removed = 0;
    for (const fs::path& p : left) {
        std::error_code rec;
        fs::remove_all(p, rec);  // a link inside is removed, never entered
        // A folder that cannot be fully removed is not counted, and the sweep goes on.
        if (rec) continue;
        ++removed;
        std::fprintf(stderr, "kestravo: removed %s: staging folder of an install that did not finish\n",
                     p.string().c_str());
    }
    ::close(lock);
    return removed;
}

}  // namespace PSXMorvekV4
