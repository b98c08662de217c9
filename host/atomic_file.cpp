/*
 * Replaces or creates a file by writing a temporary first and renaming it over the target at
 * commit, so that a reader finds either the old contents or the complete new ones. A begin call
 * checks the path and opens the temporary, writes go into it under a size limit, and commit or
 * abort ends the handle and frees it. The first failure stays in the handle: later writes are
 * refused and commit discards the temporary. The mode chosen at begin decides whether commit may
 * replace an existing target. The one-call functions run the whole sequence, and the sweep removes
 * temporaries whose writing process is gone.
 */
#include "psx_host_atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#if defined(__linux__)
#include <sys/syscall.h>
#ifndef RENAME_NOREPLACE
// The kernel's value for the flag, for C library headers that lack the name.
#define RENAME_NOREPLACE (1 << 0)
#endif
#endif

// The caller owns a handle from begin until commit or abort. Both delete it whatever the outcome,
// so it must not be touched afterwards.
struct morvek_atomic_file {
    // Null once closed, so that discard does not close the stream a second time.
    FILE* file = nullptr;
    std::string target_path;
    std::string temp_name;
    // Written never exceeds this limit, so size_limit - written cannot wrap below zero.
    uint64_t size_limit = 0;
    uint64_t written = 0;
    bool failed = false;
    // Set while temp_name is a file this handle made and still has to unlink on failure.
    bool temp_created = false;
    int mode = 0;  // 0 replace, 1 create, 2 exclusive create
};

namespace {

// kCreate and kExclusive both refuse to replace at commit; kExclusive also looks for the target at
// begin, before any data is written.
enum { kReplace = 0, kCreate = 1, kExclusive = 2 };

// Temporaries are "<target>.tmp-kestravo-<pid>-<n>": the pid lets a later
// run tell a dead run's leftover from a live writer's file.
constexpr const char* kTempMark = ".tmp-kestravo-";
// Numbers the temporaries of this process, so that two handles on one target, even from different
// threads, get different names.
std::atomic<unsigned long> s_temp_seq{0};

// The writer's pid when `name` is one of our temporaries, else 0.
pid_t temp_owner(const std::string& name) {
    // The last mark counts, so a target whose own name contains the mark still parses.
    // "a.bin.tmp-kestravo-412-3" gives 412, while the same name with an "x" at the end gives 0.
    const size_t at = name.rfind(kTempMark);
    if (at == std::string::npos || at == 0) return 0;
    const char* p = name.c_str() + at + std::strlen(kTempMark);
    char* end = nullptr;
    errno = 0;
    unsigned long pid = std::strtoul(p, &end, 10);
    // The pid goes to kill later, where zero or a negative value would address a process group. A
    // minus sign in the name makes strtoul wrap to a huge value, which the upper bound refuses.
    if (errno || end == p || *end != '-' || pid == 0 || pid > 0x7FFFFFFF) return 0;
    const char* q = end + 1;
    std::strtoul(q, &end, 10);
    if (end == q || *end) return 0;
    return pid_t(pid);
}

// Besides broken sequences this refuses overlong forms, surrogates and values above 0x10FFFF. The
// bytes C0 AF, for instance, decode to 0x2F, which is below the two-byte minimum of 0x80.
bool valid_utf8(const char* s) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        unsigned c = *p++;
        int extra;
        unsigned min;
        if (c < 0x80) continue;
        if ((c & 0xE0) == 0xC0) {
            extra = 1;
            min = 0x80;
            c &= 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            min = 0x800;
            c &= 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            min = 0x10000;
            c &= 0x07;
        } else return false;
        for (int i = 0; i < extra; ++i) {
            // The terminating zero is no continuation byte either, so a sequence cut off by the
            // end of the string stops here and nothing past it is read.
            if ((*p & 0xC0) != 0x80) return false;
            c = (c << 6) | (*p++ & 0x3F);
        }
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    }
    return true;
}

// "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".".
std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Makes the rename itself durable.
bool sync_folder(const std::string& path) {
    int fd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // EINVAL is how a file system says that it cannot sync a folder; that counts as success, since
    // there is nothing more to do.
    bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
}

// The shared end of abort and of every failed commit. It unlinks only a temporary that this handle
// created.
void discard(morvek_atomic_file* f) {
    if (f->file) std::fclose(f->file);
    f->file = nullptr;
    if (f->temp_created) ::unlink(f->temp_name.c_str());
    delete f;
}

FILE* open_exclusive(const std::string& path) {
    // O_EXCL makes the call fail with EEXIST if anything has the name, a symbolic link included.
    // The process umask narrows the 0666.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    FILE* f = ::fdopen(fd, "wb");
    if (!f) {
        // The file was created just above, so it is removed again; errno is saved because close
        // and unlink may overwrite it.
        int e = errno;
        ::close(fd);
        ::unlink(path.c_str());
        errno = e;
    }
    return f;
}

// Renames without replacing; EEXIST when the target is there.
bool rename_noreplace(const char* from, const char* to) {
#if defined(__linux__) && defined(SYS_renameat2)
    if (::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return true;
    // Only these two errors mean that the call or its flag is unsupported here. Any other, such as
    // EEXIST, is the real answer and must not reach the fallback.
    if (errno != ENOSYS && errno != EINVAL) return false;
#endif
    // Fallback for file systems without renameat2: link fails if `to`
    // exists. A folder cannot be linked, so it is not renamed at all.
    struct stat st;
    if (::lstat(from, &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
        errno = ENOTSUP;
        return false;
    }
    // For a moment both names point at the same finished file. Once the link exists the target is
    // in place, so the result of removing the old name does not matter.
    if (::link(from, to) != 0) return false;
    ::unlink(from);
    return true;
}

// True when `path` (through a link) is there and neither a file nor a folder.
bool names_a_special_file(const char* path) {
    struct stat st;
    // A missing path makes stat fail and gives false, so new targets pass.
    return ::stat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

morvek_atomic_file* atomic_begin(const char* path, uint64_t limit, int mode) {
    if (!path || !*path) {
        errno = EINVAL;
        return nullptr;
    }
    if (!valid_utf8(path)) {
        errno = EILSEQ;
        return nullptr;
    }
    std::error_code ec;
    // Commit renames by name later, so the path is made absolute now; a change of working
    // directory in between then has no effect.
    std::filesystem::path full = std::filesystem::absolute(path, ec);
    if (ec) {
        errno = ec.value();
        return nullptr;
    }
    // A device node such as /dev/null, a FIFO or a socket is never replaced:
    // the rename would put a plain file in place of what the system or
    // another program keeps there. (Over a folder the rename itself fails.)
    if (names_a_special_file(full.c_str())) {
        errno = EINVAL;
        return nullptr;
    }
    auto* f = new morvek_atomic_file;
    f->target_path = full.string();
    f->size_limit = limit;
    f->mode = mode;
    // This check only fails early. A target that appears after it is still refused by the rename
    // at commit. Because of lstat, a dangling link counts as present.
    if (mode == kExclusive) {
        struct stat st;
        if (::lstat(f->target_path.c_str(), &st) == 0) {
            delete f;
            errno = EEXIST;
            return nullptr;
        }
    }
    // The temporary lives in the target's folder so that the rename stays on
    // one file system.
    for (unsigned attempt = 0; attempt < 16; ++attempt) {
        char suffix[96];
        // For target "/s/a.bin", pid 412 and number 3 the temporary is
        // "/s/a.bin.tmp-kestravo-412-3", the form temp_owner reads back.
        std::snprintf(suffix, sizeof suffix, "%s%lu-%lu", kTempMark, (unsigned long)::getpid(),
                      (unsigned long)s_temp_seq.fetch_add(1));
        f->temp_name = f->target_path + suffix;
        f->file = open_exclusive(f->temp_name);
        if (f->file) {
            f->temp_created = true;
            return f;
        }
        // A taken name is worth another try with the next number; any other error would only
        // repeat.
        if (errno != EEXIST) break;
    }
    int e = errno;
    delete f;
    errno = e == EEXIST ? EEXIST : (e ? e : EIO);
    return nullptr;
}

// Here the caller picks the temporary's name, and both paths are used as given. They must lie on
// one file system for the rename to work. An existing file at the temporary's name is deleted, so
// two writers must not share one.
morvek_atomic_file* atomic_begin_named(const char* path, const char* temp, uint64_t limit) {
    if (!path || !*path || !temp || !*temp) {
        errno = EINVAL;
        return nullptr;
    }
    if (names_a_special_file(path)) {
        errno = EINVAL;
        return nullptr;
    }
    struct stat st;
    if (::lstat(temp, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return nullptr;
        }
        if (::unlink(temp) != 0) return nullptr;
    }
    auto* f = new morvek_atomic_file;
    f->target_path = path;
    f->temp_name = temp;
    f->size_limit = limit;
    f->mode = kReplace;
    // O_EXCL never opens through a link planted at the name.
    f->file = open_exclusive(f->temp_name);
    if (!f->file) {
        const int e = errno;
        delete f;
        errno = e ? e : EIO;
        return nullptr;
    }
    f->temp_created = true;
    return f;
}

// The limit is the exact length. Null data is accepted with length 0 and makes an empty file.
int one_call(const char* path, const void* data, size_t len, int mode) {
    if (!path || !*path || (!data && len)) return 0;
    morvek_atomic_file* f = atomic_begin(path, len, mode);
    if (!f) return 0;
    // A failed write leaves the handle alive, so it has to be aborted here.
    if (!morvek_atomic_file_write(f, data, len)) {
        morvek_atomic_file_abort(f);
        return 0;
    }
    return morvek_atomic_file_commit(f);
}

}  // namespace

extern "C" {

morvek_atomic_file* morvek_atomic_file_begin(const char* p, uint64_t limit) { return atomic_begin(p, limit, kReplace); }
morvek_atomic_file* morvek_atomic_file_begin_create(const char* p, uint64_t limit) {
    return atomic_begin(p, limit, kCreate);
}
morvek_atomic_file* morvek_atomic_file_begin_exclusive(const char* p, uint64_t limit) {
    return atomic_begin(p, limit, kExclusive);
}

morvek_atomic_file* morvek_atomic_file_begin_named(const char* p, const char* temp, uint64_t limit) {
    return atomic_begin_named(p, temp, limit);
}

int morvek_rename_noreplace(const char* from, const char* to) {
    if (!from || !*from || !to || !*to) {
        errno = EINVAL;
        return 0;
    }
    return rename_noreplace(from, to) ? 1 : 0;
}

int morvek_atomic_file_write(morvek_atomic_file* f, const void* data, size_t len) {
    if (!f || f->failed) return 0;
    // Comparing with the room left avoids an overflow in written + len. With a limit of 100 and 90
    // written, 10 bytes pass and 11 fail the whole handle, so commit cannot publish a cut-off
    // file.
    if ((!data && len) || len > f->size_limit - f->written) {
        f->failed = true;
        return 0;
    }
    if (len && std::fwrite(data, 1, len, f->file) != len) {
        f->failed = true;
        return 0;
    }
    f->written += len;
    return 1;
}

// Overwrites bytes already written, such as a header whose values are known only at the end. It
// cannot make the file longer: with 100 written, offset 96 takes 4 bytes but not 5.
int morvek_atomic_file_rewrite(morvek_atomic_file* f, uint64_t offset, const void* data, size_t len) {
    if (!f || f->failed) return 0;
    if ((!data && len) || offset > f->written || len > f->written - offset) {
        f->failed = true;
        return 0;
    }
    // The position returns to the end so that the next write appends.
    if (len && (::fseeko(f->file, off_t(offset), SEEK_SET) != 0 || std::fwrite(data, 1, len, f->file) != len ||
                ::fseeko(f->file, 0, SEEK_END) != 0)) {
        f->failed = true;
        return 0;
    }
    return 1;
}

// Hands buffered bytes to the system, where another reader of the temporary can see them; the sync
// to disk waits for commit.
int morvek_atomic_file_flush(morvek_atomic_file* f) {
    if (!f || f->failed) return 0;
    if (std::fflush(f->file) != 0 || std::ferror(f->file)) {
        f->failed = true;
        return 0;
    }
    return 1;
}

int morvek_atomic_file_commit(morvek_atomic_file* f) {
    if (!f) return 0;
    // The data must reach the disk before the rename. Otherwise a crash could leave the target's
    // name on a file whose contents were never stored.
    if (f->failed || std::fflush(f->file) != 0 || std::ferror(f->file) || ::fsync(::fileno(f->file)) != 0) {
        discard(f);
        return 0;
    }
    // fclose releases the stream even when it fails, so the pointer is cleared before discard can
    // see it.
    int rc = std::fclose(f->file);
    f->file = nullptr;
    if (rc != 0) {
        discard(f);
        return 0;
    }
    bool ok;
    if (f->mode == kReplace) {
        ok = ::rename(f->temp_name.c_str(), f->target_path.c_str()) == 0;
    } else {
        ok = rename_noreplace(f->temp_name.c_str(), f->target_path.c_str());
    }
    if (!ok) {
        discard(f);
        return 0;
    }
    // The temporary's name is gone and the target holds the new contents. A 0 returned from here
    // on means only that the folder could not be synced; nothing is rolled back.
    f->temp_created = false;
    ok = sync_folder(f->target_path);
    delete f;
    return ok ? 1 : 0;
}

void morvek_atomic_file_abort(morvek_atomic_file* f) {
    if (f) discard(f);
}

int morvek_atomic_file_sweep_leftovers(const char* folder) {
    if (!folder || !*folder) return 0;
    DIR* d = ::opendir(folder);
    if (!d) return 0;
    int removed = 0;
    const pid_t self = ::getpid();
    while (dirent* e = ::readdir(d)) {
        const pid_t owner = temp_owner(e->d_name);
        // Skips names that are not ours and files of this process, which another thread may still
        // be writing. The signal 0 sent next only asks whether the pid exists, so a leftover whose
        // pid is in use again stays.
        if (owner == 0 || owner == self) continue;
        // EPERM means a live process of another user: not ours to judge.
        if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
        const std::string path = std::string(folder) + "/" + e->d_name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(path.c_str()) == 0) {
            ++removed;
            std::fprintf(stderr, "kestravo: removed leftover temporary file %s\n", path.c_str());
        }
    }
    ::closedir(d);
    return removed;
}

int morvek_atomic_file_store(const char* p, const void* d, size_t n) { return one_call(p, d, n, kReplace); }
int morvek_atomic_file_create(const char* p, const void* d, size_t n) { return one_call(p, d, n, kCreate); }
int morvek_file_create_exclusive(const char* p, const void* d, size_t n) { return one_call(p, d, n, kExclusive); }

}  // extern "C"
