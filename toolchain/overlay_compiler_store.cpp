// The gcc tier's compiler as compiler.txt names it. Without a pin it is any
// regular file; with T/compiler-store.sha256 it must sit in the read-only
// store "overlay-clang-<pin>" whose every file matches its SHA256SUMS.txt,
// and the store is held under an advisory lock for the rest of the process.
// POSIX has no share modes, so the driver checks the store again before
// every compile run.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>

#include "psx_host_hash.h"
#include "psx_overlay_toolchain.h"

namespace fs = std::filesystem;

namespace {

constexpr const char kStorePrefix[] = "overlay-clang-";

[[noreturn]] void store_fail(const std::string& named) {
    throw OverlayToolchainError("shared overlay compiler unavailable or corrupt: " + named +
                                "; repair or reinstall the shared compiler store, or rebuild as portable");
}

bool lower_hex(const std::string& s, size_t n) {
    if (s.size() < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
    return true;
}

bool regular_no_link(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string digest_of(const std::string& p) {
    char hex[65];
    return source_stateio_file_sha256(p.c_str(), hex) ? std::string(hex, 64) : std::string();
}

// A list line's path: relative, generic, lexically normal, no "..".
bool store_path_ok(const std::string& rel) {
    if (rel.empty() || rel[0] == '/' || rel.find('\\') != std::string::npos || rel.find(':') != std::string::npos)
        return false;
    if (fs::path(rel).lexically_normal().generic_string() != rel) return false;
    for (const fs::path& part : fs::path(rel))
        if (part == ".." || part == "." || part.empty()) return false;
    return true;
}

std::mutex s_lock_m;
int s_lock_fd = -1;

}  // namespace

std::string overlay_compiler_resolve(const std::string& t, const std::string& line) {
    const std::string pin_path = t + "/compiler-store.sha256";
    struct stat st;
    if (lstat(pin_path.c_str(), &st) != 0) {
        if (line.empty()) return "";
        fs::path p = fs::u8path(line);
        if (!p.is_absolute()) p = fs::u8path(t) / p;
        const std::string c = p.lexically_normal().string();
        struct stat cs;
        return stat(c.c_str(), &cs) == 0 && S_ISREG(cs.st_mode) ? c : "";
    }
    // The pin: 64 lower-case hex digits and one line feed, nothing else.
    std::string pin;
    {
        std::ifstream in(pin_path, std::ios::binary);
        if (!S_ISREG(st.st_mode) || st.st_size != 65 || !in) store_fail(pin_path);
        pin.assign(65, '\0');
        if (!in.read(pin.data(), 65) || !lower_hex(pin, 64) || pin[64] != '\n') store_fail(pin_path);
        pin.resize(64);
    }
    const fs::path c = fs::u8path(line);
    if (line.empty() || line[0] != '/' || c.filename() != "clang" || c.parent_path().filename() != "bin")
        store_fail(t + "/compiler.txt");
    const std::string store = c.parent_path().parent_path().string();
    if (c.parent_path().parent_path().filename().string() != kStorePrefix + pin) store_fail(store);
    {
        std::lock_guard<std::mutex> g(s_lock_m);
        if (s_lock_fd < 0) {
            const std::string lock = store + ".lock";
            const int fd = open(lock.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (fd < 0 || flock(fd, LOCK_SH | LOCK_NB) != 0) {
                if (fd >= 0) close(fd);
                store_fail(lock);
            }
            s_lock_fd = fd;  // held until the process ends
        }
    }
    const std::string list = store + "/SHA256SUMS.txt";
    if (!regular_no_link(list) || digest_of(list) != pin) store_fail(list);
    std::ifstream in(list, std::ios::binary);
    if (!in) store_fail(list);
    std::string l, prev;
    bool have_clang = false, first = true;
    while (std::getline(in, l)) {
        if (l.size() < 67 || l[64] != ' ' || l[65] != ' ' || !lower_hex(l, 64)) store_fail(list);
        const std::string rel = l.substr(66);
        if ((!first && rel <= prev) || !store_path_ok(rel)) store_fail(list);
        const std::string file = store + "/" + rel;
        if (!regular_no_link(file) || digest_of(file) != l.substr(0, 64)) store_fail(file);
        have_clang = have_clang || rel == "bin/clang";
        prev = rel;
        first = false;
    }
    if (in.bad() || !have_clang) store_fail(list);
    return line;
}
