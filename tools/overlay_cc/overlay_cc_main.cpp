// kv-overlay-cc --captures <document> --game-toml <file> --runtime-include <dir>
//               --out-dir <tier folder> --compiler <cc> [--floor <address>]
// Reads a capture document, translates each dispatch entry of every window
// at or above the floor (the title's own text lies below it), compiles one
// shard a window and publishes it: the manifest renamed into place first,
// then the shard, then its digest in the folder's index. A window below the
// floor, or whose shard is published already, is skipped. Prints
// "PSX_SHARD_PUBLISHED <path>" a shard and one "PSX_SHARD_RESULT ok=%u
// failed=%u skipped=%u"; a function it cannot translate is a
// "SHARD FAIL [unsupported] ..." line and stays interpreted; the failure is
// recorded in the folder's failed.txt, and the same function (the same words
// read, the same translator) is skipped on later runs.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "overlay_translate.h"
#include "psx_host_hash.h"
#include "psx_host_process.h"

extern char** environ;

namespace {

struct Options {
    std::string captures, game_toml, include, out_dir, compiler;
    std::string compiler_id;  // the file the compiler resolves to and its --version line
    uint32_t floor = 0;
};

bool write_file(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << data;
    f.close();
    return bool(f) && chmod(path.c_str(), 0644) == 0;
}

bool make_dirs(const std::string& path) {
    std::string at;
    std::stringstream parts(path);
    std::string p;
    if (!path.empty() && path[0] == '/') at = "";
    while (std::getline(parts, p, '/')) {
        if (p.empty()) continue;
        at += "/" + p;
        struct stat st;
        if (stat(at.c_str(), &st) == 0) continue;
        if (mkdir(at.c_str(), 0755) != 0) return false;
    }
    return true;
}

int run(const std::vector<std::string>& argv) {
    std::vector<char*> av;
    for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, av[0], nullptr, nullptr, av.data(), environ) != 0) return -1;
    int st = 0;
    if (waitpid(pid, &st, 0) != pid) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string sha256_of(const std::string& path) {
    uint8_t d[32];
    if (psx_sha256_file(path.c_str(), d) != PSX_FILE_HASH_OK) return "";
    char hex[65];
    psx_sha256_hex(d, hex);
    return hex;
}

// Adds or replaces one name's digest in the folder's index, atomically; the
// shards of the same window built before (other contents) leave the folder
// and the index, so the cache holds one shard a window.
bool index_add(const std::string& dir, const std::string& name, const std::string& digest) {
    std::map<std::string, std::string> rows;
    std::ifstream in(dir + "/shards.sha256");
    std::string d, n;
    while (in >> d >> n) rows[n] = d;
    const std::string window = name.substr(0, 9);  // "RRRRRRRR_"
    for (auto it = rows.begin(); it != rows.end();) {
        if (it->first != name && it->first.rfind(window, 0) == 0 && it->first.size() == name.size()) {
            const std::string stem = dir + "/" + it->first.substr(0, it->first.size() - 3);
            std::remove((stem + ".so").c_str());
            std::remove((stem + ".ranges").c_str());
            it = rows.erase(it);
        } else {
            ++it;
        }
    }
    rows[name] = digest;
    std::string text;
    for (const auto& r : rows) text += r.second + "  " + r.first + "\n";
    const std::string tmp = dir + "/shards.sha256.tmp";
    return write_file(tmp, text) && std::rename(tmp.c_str(), (dir + "/shards.sha256").c_str()) == 0;
}

// Functions the translator failed on, kept in the tier folder as
// "failed.txt": a line each of entry, digest of the words its walk read,
// translator version and reason. An entry whose words and translator are
// the same is not tried again (it counts as skipped).
struct Failure {
    uint32_t digest = 0, version = 0;
    std::string why;
};
constexpr size_t kFailuresMax = 1u << 20;

std::map<uint32_t, Failure> failures_read(const std::string& dir) {
    std::map<uint32_t, Failure> out;
    const std::string path = dir + "/failed.txt";
    struct stat st;
    // Read only from a regular file, and only so much of it.
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || size_t(st.st_size) > kFailuresMax) return out;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return out;
    std::string text(size_t(st.st_size), '\0');
    const ssize_t n = read(fd, text.data(), text.size());
    close(fd);
    if (n < 0) return out;
    text.resize(size_t(n));
    std::stringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        unsigned entry = 0, digest = 0, version = 0;
        int used = 0;
        if (std::sscanf(line.c_str(), "%8X %8X %u %n", &entry, &digest, &version, &used) < 3) continue;
        out[entry] = {digest, version, line.substr(size_t(used))};
    }
    return out;
}

// Replaced whole: written under a temporary name, then renamed over.
bool failures_write(const std::string& dir, const std::map<uint32_t, Failure>& rows) {
    std::string text;
    for (const auto& r : rows) {
        char b[40];
        std::snprintf(b, sizeof b, "%08X %08X %u ", r.first, r.second.digest, r.second.version);
        text += b + r.second.why + "\n";
    }
    const std::string tmp = dir + "/failed.txt." + std::to_string(getpid()) + ".tmp";
    if (!write_file(tmp, text) || std::rename(tmp.c_str(), (dir + "/failed.txt").c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

// What the walk read: each word's address and value, and the window's
// bounds (a walk that ran past its window reads them too).
uint32_t walk_digest(const OverlayCaptureWindow& w, const std::set<uint32_t>& words) {
    std::vector<uint32_t> v = {w.base, uint32_t(w.bytes.size())};
    for (uint32_t pc : words) {
        uint32_t x = 0;
        if (pc >= w.base && pc - w.base + 4 <= w.bytes.size()) std::memcpy(&x, w.bytes.data() + (pc - w.base), 4);
        v.push_back(pc);
        v.push_back(x);
    }
    return crc32_compute(reinterpret_cast<const uint8_t*>(v.data()), uint32_t(v.size() * 4));
}

struct Unit {
    uint32_t entry, first, length, crc;  // the range from `first` holds the entry
};

// A window's shard is named for what it is built from (its C and the
// compiler that really runs, by its file and version), not for the window's
// bytes: the data beside the code changes from capture to capture while the
// code stays, and a compiler changed under the same name builds anew.
std::string shard_name(const Options& o, uint32_t base, const std::string& source) {
    const std::string key = source + '\0' + o.compiler_id;
    char name[40];
    std::snprintf(name, sizeof name, "%08X_%08X", base,
                  crc32_compute(reinterpret_cast<const uint8_t*>(key.data()), uint32_t(key.size())));
    return name;
}

// Whether the shard is published already: its manifest and library in the
// folder and the library's digest the index's.
bool published_already(const Options& o, const std::string& name) {
    const std::string stem = o.out_dir + "/" + name;
    struct stat st;
    if (lstat((stem + ".ranges").c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        lstat((stem + ".so").c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::ifstream in(o.out_dir + "/shards.sha256");
    std::string d, n;
    while (in >> d >> n)
        if (n == name + ".so") return d == sha256_of(stem + ".so");
    return false;
}

// Compiles and publishes one window's shard; false on failure.
bool publish(const Options& o, const std::string& name, const std::vector<Unit>& units, const std::string& source) {
    const std::string stem = o.out_dir + "/" + name;
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string src = std::string(tmpdir && *tmpdir ? tmpdir : o.out_dir.c_str()) + "/" + name + "." +
                            std::to_string(getpid()) + ".c";
    if (!write_file(src, source)) {
        std::printf("SHARD FAIL [io] %s: cannot write %s\n", name.c_str(), src.c_str());
        return false;
    }
    const std::string so_tmp = stem + ".so.tmp";
    const int rc = run({o.compiler, "-shared", "-fPIC", "-O2", "-ffp-contract=off", "-fno-strict-aliasing", "-I",
                        o.include, "-o", so_tmp, src});
    std::remove(src.c_str());
    if (rc != 0) {
        std::printf("SHARD FAIL [compile] %s: %s exited %d\n", name.c_str(), o.compiler.c_str(), rc);
        std::remove(so_tmp.c_str());
        return false;
    }
    chmod(so_tmp.c_str(), 0755);
    std::string ranges = "# overlay shard of the window at " + name + "\n";
    for (const Unit& u : units) {
        char b[96];
        std::snprintf(b, sizeof b, "F %08X %08X\nR %08X %X\n", u.entry, u.crc, u.first, u.length);
        ranges += b;
    }
    const std::string digest = sha256_of(so_tmp);
    if (digest.empty() || !write_file(stem + ".ranges.tmp", ranges) ||
        std::rename((stem + ".ranges.tmp").c_str(), (stem + ".ranges").c_str()) != 0 ||
        std::rename(so_tmp.c_str(), (stem + ".so").c_str()) != 0 || !index_add(o.out_dir, name + ".so", digest)) {
        std::printf("SHARD FAIL [io] %s: cannot publish into %s\n", name.c_str(), o.out_dir.c_str());
        std::remove(so_tmp.c_str());
        return false;
    }
    std::printf("PSX_SHARD_PUBLISHED %s.so\n", stem.c_str());
    return true;
}

int usage() {
    std::fprintf(stderr,
                 "usage: kv-overlay-cc --captures FILE --game-toml FILE --runtime-include DIR --out-dir DIR "
                 "--compiler CC [--floor ADDRESS]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string v = argv[++i];
        if (a == "--captures") o.captures = v;
        else if (a == "--game-toml") o.game_toml = v;
        else if (a == "--runtime-include") o.include = v;
        else if (a == "--out-dir") o.out_dir = v;
        else if (a == "--compiler") o.compiler = v;
        else if (a == "--floor") o.floor = uint32_t(std::strtoul(v.c_str(), nullptr, 0));
        else return usage();
    }
    if (o.captures.empty() || o.out_dir.empty() || o.compiler.empty()) return usage();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    {
        char real[PATH_MAX];
        o.compiler_id = std::string(realpath(o.compiler.c_str(), real) ? real : o.compiler.c_str()) + '\n' +
                        psx_host_program_version_line(o.compiler);
    }
    std::ifstream in(o.captures, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<OverlayCaptureWindow> windows;
    unsigned failed = 0, ok = 0, skipped = 0;
    std::string why;
    if (!in || !overlay_capture_read_windows(text.str(), &windows, &failed, &why)) {
        std::printf("SHARD FAIL [input] %s: %s\n", o.captures.c_str(), why.c_str());
        std::printf("PSX_SHARD_RESULT ok=0 failed=1 skipped=0\n");
        return 1;
    }
    if (!make_dirs(o.out_dir)) {
        std::printf("SHARD FAIL [io] cannot make %s\n", o.out_dir.c_str());
        return 1;
    }
    std::map<uint32_t, Failure> recorded = failures_read(o.out_dir);
    bool record_changed = false;
    for (const OverlayCaptureWindow& w : windows) {
        const uint32_t base = w.base;
        const std::vector<uint8_t>& bytes = w.bytes;
        if ((base & 0x1FFFFFFFu) < (o.floor & 0x1FFFFFFFu)) {
            ++skipped;
            continue;
        }
        std::string source = overlay_translate_preamble();
        std::vector<Unit> units;
        for (const OverlayWindowUnit& u : overlay_translate_window(w)) {
            if (!u.ok) {
                const Failure now = {walk_digest(w, u.t.words), kOverlayTranslatorVersion, u.why};
                const auto seen = recorded.find(u.entry);
                if (seen != recorded.end() && seen->second.digest == now.digest &&
                    seen->second.version == now.version) {
                    ++skipped;
                    continue;
                }
                std::printf("SHARD FAIL [unsupported] 0x%08X: %s\n", u.entry, u.why.c_str());
                recorded[u.entry] = now;
                record_changed = true;
                ++failed;
                continue;
            }
            source += u.t.c;
            units.push_back(
                {u.entry, u.t.first, u.t.length, crc32_compute(bytes.data() + (u.t.first - base), u.t.length)});
        }
        if (units.empty()) continue;
        // The same code compiled before: nothing to build or hand over.
        const std::string name = shard_name(o, base, source);
        if (published_already(o, name)) ++skipped;
        else if (publish(o, name, units, source)) ++ok;
        else ++failed;
    }
    if (record_changed && !failures_write(o.out_dir, recorded))
        std::printf("SHARD FAIL [io] cannot record failures in %s\n", o.out_dir.c_str());
    std::printf("PSX_SHARD_RESULT ok=%u failed=%u skipped=%u\n", ok, failed, skipped);
    return 0;
}
