// Shard cache scan, trust checks, loading and native dispatch. A shard is a
// shared object `RRRRRRRR_CCCCCCCC.so` (region start, region CRC; an optional
// third hex field) beside its `.ranges` manifest; the folder's
// `shards.sha256` index records the digest of each published shard. Only
// files under the canonical cache root, owned by the user, not writable by
// group or others and matching their recorded digest are loaded; the file
// checked is the file loaded (opened O_NOFOLLOW, loaded by /proc/self/fd).
// A shard compiled during the run is published in two steps: prepared on
// the compile thread, committed on the emulation thread between frames.
// Choosing and running an entry is overlay_loader_dispatch.cpp's, the status
// and debug replies overlay_loader_status.cpp's; overlay_loader_internal.h
// holds what they share.
#include "overlay_loader_internal.h"

#include "psx_overlay_loader.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "psx_clock.h"
#include "psx_code_tracking.h"
#include "psx_debug.h"
#include "psx_debug_traces.h"
#include "psx_host_hash.h"
#include "psx_host_open.h"
#include "psx_host_options.h"
#include "psx_interp.h"
#include "psx_irq_delivery.h"
#include "psx_memory.h"
#include "psx_mod_hooks.h"
#include "psx_overlay_data_shards.h"
#include "psx_overlay_freeze.h"
#include "psx_overlay_loader_debug.h"
#include "psx_overlay_manifest.h"
#include "psx_overlay_native.h"
#include "psx_overlay_native_irq.h"
#include "psx_overlay_shadow_diff.h"
#include "psx_pgxp.h"
#include "psx_poll_skip.h"
#include "psx_services.h"

namespace fs = std::filesystem;

namespace overlay_loader_detail {

Warm* g_warm = nullptr;

namespace {

// Which of two shards of one tier wins an entry: the newer file, then the
// greater path.
bool ranks_above(int64_t mtime, const std::string& path, int64_t other_mtime, const std::string& other_path) {
    return mtime != other_mtime ? mtime > other_mtime : path > other_path;
}

}  // namespace

const char* tier_name(uint8_t tier) { return tier == 2 ? "gcc" : "tcc"; }

void regs_snap(uint32_t* out, const CPUState* c) {
    std::memcpy(out, c->r, 32 * sizeof(uint32_t));
    out[32] = c->hi;
    out[33] = c->lo;
}

// CRC-32 over r1-r31, then HI and LO.
uint32_t regs_crc(const uint32_t* regs) { return crc32_compute(regs + 1, 33 * sizeof(uint32_t)); }

Loader ldr;

// The session gate, changed only by compare-and-exchange: bit 0 is a netplay
// session's interpreted-only seal (nothing loads or runs natively), the
// other bits count publications being prepared, in steps of 2. A prepare
// on the compile thread and the seal thus exclude each other. The emulation
// thread, the only one that moves bit 0, reads it from ldr.sealed.
std::atomic<uint32_t> g_gate{0};
namespace {

void set_gate(uint32_t value) {
    g_gate.store(value);
    ldr.sealed = (value & 1u) != 0;
}
// A prepare (a publication on the compile thread, a replay's unit load)
// holds the gate while it opens and checks its library: refused once
// sealed, and a seal waits for it.
bool gate_enter() {
    uint32_t g = g_gate.load();
    do {
        if (g & 1u) return false;
    } while (!g_gate.compare_exchange_weak(g, g + 2));
    return true;
}
void gate_leave() { g_gate.fetch_sub(2); }
}  // namespace

// Publications the compile thread prepared and those it refused (the
// status reads them on the emulation thread).
std::atomic<uint64_t> g_pub_prepared{0}, g_pub_prepare_refused{0};
namespace {

// The last message: the compile thread's prepare notes too.
std::mutex g_msg_mu;
// The canonical cache root, found on first use after initialisation (the
// compile thread's prepare and the emulation thread's commit both ask).
std::mutex g_root_mu;
std::string g_root_canon;
bool g_root_ok = false;

}  // namespace

// Past the largest value a generation restarts at 1 and the cache is
// cleared, so an entry stored under an old 1 cannot match again.
void raise_gen(uint32_t& gen) {
    if (++gen == 0) {
        std::fill(ldr.miss_cache.begin(), ldr.miss_cache.end(), kMissEmpty);
        gen = 1;
    }
}
namespace {

void lazy_miss_forget() { raise_gen(ldr.loader_gen); }

// A shard's unit name: its path under <cache>/<game>/.
std::string unit_of(const std::string& dir, const std::string& name) {
    const std::string root = ldr.cache + "/" + ldr.game + "/";
    const std::string path = dir + "/" + name;
    return path.compare(0, root.size(), root) == 0 ? path.substr(root.size()) : path;
}

bool same_unit(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool admitted(const std::string& dir, const std::string& name) {
    if (!ldr.admit_on) return true;
    const std::string u = unit_of(dir, name);
    return std::any_of(ldr.admit.begin(), ldr.admit.end(), [&](const std::string& a) { return same_unit(a, u); });
}

}  // namespace

void note(const char* fmt, ...) {
    char b[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(b, sizeof b, fmt, ap);
    va_end(ap);
    {
        std::lock_guard<std::mutex> lock(g_msg_mu);
        ldr.last_msg = b;
    }
    std::fprintf(stderr, "overlay loader: %s\n", b);
}

namespace {

uint32_t h_read8(uint32_t a) { return psx_read_byte(a); }
uint32_t h_read16(uint32_t a) { return psx_read_half(a); }
uint32_t h_read32(uint32_t a) { return psx_read_word(a); }
void h_write8(uint32_t a, uint32_t v) { psx_write_byte(a, v); }
void h_write16(uint32_t a, uint32_t v) { psx_write_half(a, v); }
void h_write32(uint32_t a, uint32_t v) { psx_write_word(a, v); }
// As translated code charges a block: scaled by the guest cycle scale (its
// fraction carried), the interpreter's open batch folded in, then committed.
void h_charge(uint32_t n) { psx_cpu_charge(n); }
// The resume check after a transfer answers only for one that went back
// (code runs a branch and its delay slot in line through the step slot).
int h_step(void* ctx, uint32_t pc, uint32_t w) {
    g_overlay_native_exec_pc = pc;
    ++ldr.native_steps;
    return psx_overlay_native_step(static_cast<CPUState*>(ctx), pc, w);
}

int h_exec(void* ctx, uint32_t pc, uint32_t w) {
    g_overlay_native_exec_pc = pc;
    ++ldr.native_execs;
    return psx_overlay_native_exec(static_cast<CPUState*>(ctx), pc, w);
}
const PsxOverlayHost kHost = {h_read8, h_read16, h_read32, h_write8, h_write16, h_write32, h_charge, h_step, h_exec};

// A file or folder the loader may trust: no link, owned by us, not
// writable by group or others.
bool trusted(const struct stat& st) { return st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

bool trusted_dir(const std::string& root, const std::string& dir) {
    // Every folder from the root down must hold.
    fs::path p = fs::path(dir);
    for (;;) {
        struct stat st;
        if (lstat(p.c_str(), &st) != 0 || S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || !trusted(st)) return false;
        if (p == fs::path(root) || !p.has_parent_path() || p.parent_path() == p) break;
        p = p.parent_path();
    }
    return true;
}

// A folder's index: "<sha-256> <name>" a line, read bounded (a regular
// file only: a pipe there would hold the emulation thread).
constexpr PSXMorvekV4::HostFileKind kShardIndex{"a shard folder's shards.sha256", 16u << 20};
std::map<std::string, std::string> read_index(const std::string& dir) {
    std::map<std::string, std::string> out;
    std::string text;
    if (!PSXMorvekV4::host_read_bounded(fs::path(dir) / "shards.sha256", kShardIndex, &text)) return out;
    std::istringstream in(text);
    std::string digest, name;
    while (in >> digest >> name) out[name] = digest;
    return out;
}

// The open descriptor's digest (the bytes that will be loaded).
std::string fd_sha256(int fd) {
    vmod_sha256_ctx c;
    psx_sha256_init(&c);
    char buf[65536];
    ssize_t n;
    lseek(fd, 0, SEEK_SET);
    while ((n = read(fd, buf, sizeof buf)) > 0) psx_sha256_update(&c, buf, size_t(n));
    uint8_t d[32];
    psx_sha256_final(&c, d);
    char hex[65];
    psx_sha256_hex(d, hex);
    return hex;
}

// Digests this process took, by file: a later load of the same unchanged
// file (inode, size and both change times as they were) takes the digest
// the preflight, the warm-up or a prepare took from its descriptor and
// hashes nothing. A file changed within a timestamp tick of its hash is
// not remembered, since a write in that tick would leave its times as they
// were: 50 ms where the file system keeps sub-second times (the kernel
// stamps them from its coarse clock), two seconds where it keeps whole
// seconds. Files hashed and digests taken again, for the status.
struct Hashed {
    off_t size;
    int64_t mtime, ctime;
    std::string digest;
};
std::mutex g_hashed_mu;
std::map<std::pair<dev_t, ino_t>, Hashed> g_hashed;
}  // namespace

std::atomic<uint64_t> g_hashed_files{0}, g_hashed_reused{0};
namespace {

constexpr size_t kHashedCap = 4096;

int64_t ns_of(const timespec& t) { return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

std::string fd_digest(int fd, const struct stat& st) {
    const std::pair<dev_t, ino_t> id{st.st_dev, st.st_ino};
    {
        std::lock_guard<std::mutex> lock(g_hashed_mu);
        const auto it = g_hashed.find(id);
        if (it != g_hashed.end() && it->second.size == st.st_size && it->second.mtime == ns_of(st.st_mtim) &&
            it->second.ctime == ns_of(st.st_ctim)) {
            g_hashed_reused.fetch_add(1);
            return it->second.digest;
        }
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::string d = fd_sha256(fd);
    g_hashed_files.fetch_add(1);
    const bool fine = st.st_mtim.tv_nsec != 0 || st.st_ctim.tv_nsec != 0;
    const int64_t tick = fine ? 50000000 : 2000000000;
    if (std::max(ns_of(st.st_mtim), ns_of(st.st_ctim)) < ns_of(now) - tick) {
        std::lock_guard<std::mutex> lock(g_hashed_mu);
        if (g_hashed.size() >= kHashedCap) g_hashed.clear();
        g_hashed[id] = {st.st_size, ns_of(st.st_mtim), ns_of(st.st_ctim), d};
    }
    return d;
}

void hashed_forget() {
    std::lock_guard<std::mutex> lock(g_hashed_mu);
    g_hashed.clear();
    g_hashed_files.store(0);
    g_hashed_reused.store(0);
}

}  // namespace

uint32_t ram_offset(uint32_t a) { return (a & 0x1FFFFFFFu) & g_psx_ram_mask; }

namespace {

// A library is loaded by the name /proc/self/fd/N, and the dynamic loader
// answers a name it already holds with the library loaded under it: were
// the descriptor closed, the next shard given the same number would get the
// earlier shard's code. So each descriptor stays open while its library is
// loaded (the warm-up thread and the compile thread load too). A file
// opened again while its library is loaded gives the same library, which
// then answers to both names: every descriptor it was opened through stays
// open until its last close.
struct LibFds {
    int refs = 0;
    std::vector<int> fds;
};
std::mutex g_lib_fds_mu;
std::map<void*, LibFds> g_lib_fds;

void lib_keep(void* h, int fd) {
    std::lock_guard<std::mutex> lock(g_lib_fds_mu);
    LibFds& l = g_lib_fds[h];
    ++l.refs;
    l.fds.push_back(fd);
}

void lib_close(void* h) {
    if (!h) return;
    dlclose(h);
    std::vector<int> fds;
    {
        std::lock_guard<std::mutex> lock(g_lib_fds_mu);
        const auto it = g_lib_fds.find(h);
        if (it == g_lib_fds.end() || --it->second.refs > 0) return;
        fds.swap(it->second.fds);
        g_lib_fds.erase(it);
    }
    for (int fd : fds) close(fd);
}

// Opens a shard as the loader may trust it (a regular file of ours, not
// writable by others, matching the digest its publication recorded) and
// loads it from that descriptor. Null otherwise, with *why 1 (not
// trusted), 2 (digest) or 3 (the load failed). Touches no loader state, so
// the image warm-up may call it too.
void* open_checked(const std::string& dir, const std::string& name, const std::map<std::string, std::string>& index,
                   int* why, int* fd_out = nullptr) {
    const std::string path = dir + "/" + name;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !trusted(st)) {
        if (fd >= 0) close(fd);
        *why = 1;
        return nullptr;
    }
    const auto it = index.find(name);
    if (it == index.end() || it->second != fd_digest(fd, st)) {
        close(fd);
        *why = 2;
        return nullptr;
    }
    const std::string via = "/proc/self/fd/" + std::to_string(fd);
    void* h = dlopen(via.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h) lib_keep(h, fd);
    else close(fd);
    if (fd_out) *fd_out = h ? fd : -1;
    *why = h ? 0 : 3;
    return h;
}

void* open_trusted(const std::string& dir, const std::string& name, const std::map<std::string, std::string>& index) {
    int why = 0;
    void* h = open_checked(dir, name, index, &why);
    const std::string path = dir + "/" + name;
    if (why == 1 || why == 2) ++ldr.refused;
    if (why == 1) note("refused %s: a link, or not owned by the user, or writable by others", path.c_str());
    if (why == 2) note("refused %s: its SHA-256 differs from the one its publication recorded", path.c_str());
    if (why == 3) {
        const char* e = dlerror();
        note("LoadLibrary(%s) failed: %s", path.c_str(), e ? e : "?");
    }
    return h;
}

bool abi_ok(void* h) {
    auto abi = reinterpret_cast<uint32_t (*)()>(dlsym(h, "overlay_abi"));
    return abi && abi() == kOverlayAbi;
}

std::string abi_marker(const std::string& dir) {
    char b[32];
    std::snprintf(b, sizeof b, "/.abi_%08x.ok", kOverlayAbi);
    return dir + b;
}

// The folder's ABI preflight, skipped while its marker stands: every shard
// is opened (under the trust rules) and asked its ABI. The names of those
// rejected; the marker is written only when none is, so that a folder with
// a stale shard is checked again at the next scan.
std::vector<std::string> abi_preflight(const std::string& dir, const std::vector<std::string>& names,
                                       const std::map<std::string, std::string>& index) {
    std::vector<std::string> rejected;
    const std::string marker = abi_marker(dir);
    struct stat st;
    if (lstat(marker.c_str(), &st) == 0) return rejected;
    for (const std::string& n : names) {
        const std::string path = dir + "/" + n;
        if (std::find(ldr.loaded_paths.begin(), ldr.loaded_paths.end(), path) != ldr.loaded_paths.end()) continue;
        void* h = open_trusted(dir, n, index);
        if (!h || !abi_ok(h)) rejected.push_back(n);
        if (h) lib_close(h);
    }
    if (!rejected.empty()) {
        note("abi preflight: rejected %zu stale DLL(s), kept %zu in %s", rejected.size(),
             names.size() - rejected.size(), dir.c_str());
        return rejected;
    }
    const std::string tmp = marker + ".tmp";
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
        close(fd);
        if (rename(tmp.c_str(), marker.c_str()) != 0) unlink(tmp.c_str());
    }
    return rejected;
}

void note_entry_bit(uint32_t phys) {
    if (phys < 0x800000u) ldr.entry_bits[phys >> 7] |= 1u << ((phys >> 2) & 31u);
}

// Registers a candidate: the higher tier holds the entry, the other waits
// in `lower`; within a tier the newer shard wins.
void register_entry(const Entry& e) {
    const uint32_t phys = e.addr & 0x1FFFFFFFu;
    const auto above = [](const Entry& a, const Entry& b) {
        return ranks_above(a.mtime, ldr.loaded_paths[a.shard], b.mtime, ldr.loaded_paths[b.shard]);
    };
    // Map nodes stay where they are: the range index links them, and a node
    // that takes another candidate is linked for its ranges too.
    Entry* held[2] = {};
    const auto it = ldr.entries.find(phys);
    if (it == ldr.entries.end()) {
        held[0] = &(ldr.entries[phys] = e);
        note_entry_bit(phys);
    } else if (e.tier > it->second.tier) {
        held[1] = &(ldr.lower[phys] = it->second);
        held[0] = &(it->second = e);
    } else if (e.tier < it->second.tier) {
        const auto low = ldr.lower.find(phys);
        if (low == ldr.lower.end() || above(e, low->second)) held[0] = &(ldr.lower[phys] = e);
    } else if (above(e, it->second)) {
        held[0] = &(it->second = e);
    }
    for (Entry* h : held) {
        if (!h) continue;
        if (!ldr.range_index.overflow) ldr.range_index.link_ranges(h->ranges, h);
        if (h->resumes)
            for (const auto& r : h->ranges)
                for (uint32_t pg = r.first >> 12; pg <= (r.first + r.second - 1) >> 12 && pg < 2048; ++pg)
                    ldr.resume_pages[pg >> 5] |= 1u << (pg & 31u);
    }
    if (++ldr.range_gen == 0) ldr.range_gen = 1;
}

// The library's defined "func_XXXXXXXX" exports, in symbol-table order,
// with their addresses: read from its dynamic section (the GNU hash table
// gives the symbol count). False when the library has no such tables.
bool func_exports(void* h, std::vector<std::pair<uint32_t, void*>>* out) {
    link_map* lm = nullptr;
    if (dlinfo(h, RTLD_DI_LINKMAP, &lm) != 0 || !lm || !lm->l_ld) return false;
    const ElfW(Sym)* syms = nullptr;
    const char* strs = nullptr;
    const uint32_t* gnu = nullptr;
    const uint32_t* sysv = nullptr;
    const auto at = [&](ElfW(Addr) a) { return a < lm->l_addr ? a + lm->l_addr : a; };
    for (const ElfW(Dyn)* d = lm->l_ld; d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_SYMTAB) syms = reinterpret_cast<const ElfW(Sym)*>(at(d->d_un.d_ptr));
        if (d->d_tag == DT_STRTAB) strs = reinterpret_cast<const char*>(at(d->d_un.d_ptr));
        if (d->d_tag == DT_GNU_HASH) gnu = reinterpret_cast<const uint32_t*>(at(d->d_un.d_ptr));
        if (d->d_tag == DT_HASH) sysv = reinterpret_cast<const uint32_t*>(at(d->d_un.d_ptr));
    }
    if (!syms || !strs || (!gnu && !sysv)) return false;
    uint32_t count = 0;
    if (gnu) {
        // nbuckets, symoffset, bloom words, shift; then the bloom filter, the
        // buckets and the chains. The last symbol ends the longest chain.
        const uint32_t nbuckets = gnu[0], symoffset = gnu[1], bloom = gnu[2];
        const uint32_t* buckets = gnu + 4 + bloom * (sizeof(ElfW(Addr)) / 4);
        const uint32_t* chains = buckets + nbuckets;
        count = symoffset;
        for (uint32_t b = 0; b < nbuckets; ++b) count = std::max(count, buckets[b] + 1);
        if (count > symoffset)
            while ((chains[count - 1 - symoffset] & 1u) == 0) ++count;
    } else {
        // The SysV table (linkers such as tcc write only this one): nbucket,
        // then nchain, which is the number of symbols in the table.
        count = sysv[1];
    }
    for (uint32_t i = 0; i < count; ++i) {
        const ElfW(Sym)& sym = syms[i];
        const char* n = strs + sym.st_name;
        if (sym.st_shndx == SHN_UNDEF || std::strncmp(n, "func_", 5) != 0 || std::strlen(n) != 13) continue;
        char* end = nullptr;
        const unsigned long v = std::strtoul(n + 5, &end, 16);
        if (*end || v == 0) continue;
        out->push_back({uint32_t(v), reinterpret_cast<void*>(lm->l_addr + sym.st_value)});
    }
    return true;
}

bool same_entries(const std::vector<PsxOverlayManifestEntry>& a, const std::vector<PsxOverlayManifestEntry>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
               if (x.entry != y.entry || x.crc != y.crc || x.ranges.size() != y.ranges.size()) return false;
               for (size_t k = 0; k < x.ranges.size(); ++k)
                   if (((x.ranges[k].first ^ y.ranges[k].first) & 0x1FFFFFFFu) ||
                       x.ranges[k].second != y.ranges[k].second)
                       return false;
               return true;
           });
}

// A library and its manifest agree: its ABI, its pair id (exported exactly
// when the manifest has one, and equal) and an export for every manifest
// entry; its "func_" exports in *exports. Reads only the library, so the
// compile thread's prepare runs it too. False (noted) otherwise; the caller
// releases the library.
bool library_agrees(void* h, const std::string& path, const PsxOverlayManifest& man,
                    std::vector<std::pair<uint32_t, void*>>* exports) {
    if (!abi_ok(h)) {
        // Dropped in after the folder's preflight passed.
        note("abi preflight: rejected 1 stale DLL(s), kept 0 (%s)", path.c_str());
        return false;
    }
    // A mismatch is a publication caught half way.
    auto pair_fn = reinterpret_cast<uint64_t (*)()>(dlsym(h, "overlay_pair_id"));
    if ((pair_fn != nullptr) != man.has_pair || (pair_fn && pair_fn() != man.pair_id)) {
        note("DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)",
             path.c_str());
        return false;
    }
    for (const PsxOverlayManifestEntry& m : man.entries) {
        char sym[32];
        std::snprintf(sym, sizeof sym, "func_%08X", m.entry);
        if (!dlsym(h, sym)) {
            note("manifest/export mismatch in %s: missing %s -- rejecting whole DLL", path.c_str(), sym);
            return false;
        }
    }
    if (!func_exports(h, exports)) {
        note("no export dir in %s", path.c_str());
        return false;
    }
    return true;
}

// A library that agrees with its manifest, registered: bound to the host
// table and its entries made candidates. The entries registered (0: none,
// or refused; -1: an alias of a pair already loaded, or a shard the
// candidate table cannot take whole); the library is released unless it
// registered entries. `prove`: compiled during this run, so each entry is
// shadowed until it has passed the diff.
int register_library(void* h, const std::string& path, const PsxOverlayManifest& man,
                     const std::vector<std::pair<uint32_t, void*>>& exports, uint8_t tier, int64_t mtime, bool prove) {
    const size_t used = ldr.entries.size() + ldr.lower.size();
    const size_t free_rows = used < kCandidateCap ? kCandidateCap - used : 0;
    if (free_rows < man.entries.size()) {
        ldr.cand_overflow += man.entries.size();
        note(
            "*** CANDIDATE TABLE SHORTFALL (%zu): suppressing %s (%zu manifest candidates, %zu slots remain); native "
            "coverage is falling back to the interpreter",
            kCandidateCap, path.c_str(), man.entries.size(), free_rows);
        lib_close(h);
        return -1;
    }
    // A pair of unknown provenance is never taken for another.
    if (man.has_pair && man.provenance != -1 &&
        std::any_of(ldr.pairs.begin(), ldr.pairs.end(), [&](const Loader::Pair& p) {
            return p.id == man.pair_id && p.tier == tier && p.provenance == man.provenance &&
                   same_entries(p.entries, man.entries);
        })) {
        ++ldr.pair_aliases;
        note("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path.c_str());
        ldr.loaded_paths.push_back(path);
        lib_close(h);
        return -1;
    }
    auto bind = reinterpret_cast<void (*)(const PsxOverlayHost*)>(dlsym(h, "overlay_bind"));
    if (!bind) {
        note("%s: no overlay_bind export -- shard left to the interpreter", path.c_str());
        lib_close(h);
        return 0;
    }
    bind(&kHost);
    // The grant and the step after a load count the words they step where
    // the loader counts its steps, the last of them where the resume check
    // looks.
    psx_overlay_native_count_into(&ldr.native_steps, &g_overlay_native_exec_pc);
    static const PsxOverlayGrant grant = {psx_overlay_native_grant_counted, &g_psx_cyc_batch, &g_dirty_ram_insns_run,
                                          &ldr.native_steps, &g_overlay_native_exec_pc};
    if (auto bind_grant = reinterpret_cast<void (*)(const PsxOverlayGrant*)>(dlsym(h, "overlay_bind_grant")))
        bind_grant(&grant);
    static const PsxOverlayLoadWait load_wait = {psx_overlay_native_after_load_counted};
    if (auto bind_wait = reinterpret_cast<void (*)(const PsxOverlayLoadWait*)>(dlsym(h, "overlay_bind_load_wait")))
        bind_wait(&load_wait);
    static const PsxOverlayCall direct = {direct_call, psx_overlay_native_plain_calls(),
                                          psx_overlay_native_load_armed()};
    if (auto bind_call = reinterpret_cast<void (*)(const PsxOverlayCall*)>(dlsym(h, "overlay_bind_call")))
        bind_call(&direct);
    // The full host table, for code that checks interrupts or calls the
    // console's other entries.
    auto init = reinterpret_cast<void (*)(void* const*)>(dlsym(h, "overlay_init"));
    if (init) init(overlay_loader_callback_table());
    // Code that jumps back inside its functions natively while the resume
    // check (slot 2) says it may is told that this table's check answers.
    if (auto answers = reinterpret_cast<void (*)(uint32_t)>(dlsym(h, "overlay_check_answers"))) answers(1);
    // Code that can start inside a function says so.
    auto resume_fn = reinterpret_cast<uint32_t (*)()>(dlsym(h, "overlay_resumes"));
    const bool resumes = resume_fn && resume_fn() == 1;
    int registered = 0;
    ldr.loaded_paths.push_back(path);  // named by the entries it registers
    for (const auto& ex : exports) {
        // Named, not bound: a lambda may not capture a structured binding in every compiler this builds with.
        const uint32_t addr = ex.first;
        void* const fn = ex.second;
        const auto m = std::find_if(man.entries.begin(), man.entries.end(),
                                    [addr](const PsxOverlayManifestEntry& e) { return e.entry == addr; });
        if (m == man.entries.end()) {
            ++ldr.no_manifest;
            continue;
        }
        Entry e{m->entry, m->crc, {},    reinterpret_cast<NativeFn>(fn),
                0,        -1,     false, uint32_t(ldr.loaded_paths.size() - 1),
                {},       tier,   mtime, init != nullptr};
        e.sh.addr = m->entry;
        e.sh.fn = e.fn;
        e.sh.prove = prove;
        e.resumes = resumes;
        for (const auto& r : m->ranges) e.ranges.push_back({ram_offset(r.first), r.second});
        register_entry(e);
        ++registered;
    }
    note("loaded %s -> %d candidates (%llu no-manifest)", path.c_str(), registered,
         (unsigned long long)ldr.no_manifest);
    if (registered && man.has_pair && man.provenance != -1 && size_t(registered) == man.entries.size() &&
        ldr.pairs.size() < 4096)
        ldr.pairs.push_back({man.pair_id, tier, man.provenance, man.entries});
    if (!registered) {
        ldr.loaded_paths.pop_back();
        lib_close(h);
        return 0;
    }
    ldr.handles.push_back(h);
    lazy_miss_forget();
    return registered;
}

bool is_loaded_path(const std::string& path) {
    return std::find(ldr.loaded_paths.begin(), ldr.loaded_paths.end(), path) != ldr.loaded_paths.end();
}

// Whether the loaded-shard table has room for `path` (noted when not).
bool loaded_room(const std::string& path) {
    if (ldr.loaded_paths.size() < ldr.loaded_cap) return true;
    note("*** LOADED-DLL TABLE FULL (%zu): refusing %s -- its region stays interpreted. Raise MAX_LOADED_DLLS.",
         ldr.loaded_cap, path.c_str());
    return false;
}

// A gated load the gate or a condition checked again after it refused.
constexpr int kGateRefused = -3;

// Loads a shard of the cache under the trust rules: the entries it
// registered, as register_library counts them. `gated` (a unit load): the
// library is opened and checked inside the gate, as a prepare is, and
// registered only while loading is still allowed after it.
int load_shard(const std::string& dir, const std::string& name, const std::map<std::string, std::string>& index,
               uint8_t tier, int64_t mtime, bool gated = false) {
    const std::string path = dir + "/" + name;
    if (is_loaded_path(path) || !loaded_room(path)) return 0;
    const std::string base = path.substr(0, path.size() - 3);
    PsxOverlayManifest man;
    std::string why;
    if (!overlay_manifest_read(base + ".ranges", &man, &why)) {
        note("no/empty manifest %s.ranges (%s) -- shard left to the interpreter", base.c_str(), why.c_str());
        return 0;
    }
    const size_t used = ldr.entries.size() + ldr.lower.size();
    if (used + man.entries.size() > kCandidateCap) return register_library(nullptr, path, man, {}, tier, mtime, false);
    if (gated && !gate_enter()) return kGateRefused;
    void* h = open_trusted(dir, name, index);
    std::vector<std::pair<uint32_t, void*>> exports;
    const bool agrees = h && library_agrees(h, path, man, &exports);
    if (gated) gate_leave();
    if (h && !agrees) lib_close(h);
    if (!agrees) return 0;
    if (gated && !may_load()) {
        lib_close(h);
        return kGateRefused;
    }
    return register_library(h, path, man, exports, tier, mtime, false);
}

// Loads a shard the scan indexed, once: 1 when it registered entries, -1
// when it was an alias of a loaded pair or did not fit, 0 when it
// registered nothing or (gated) the gate refused it, which leaves it to be
// tried again.
int load_lazy(uint32_t k, bool gated = false) {
    LazyShard& z = ldr.lazy[k];
    if (z.tried) return 0;
    z.tried = true;
    --ldr.lazy_untried;
    WarmSlot* warm = g_warm && k < kWarmSlots ? &g_warm->slots[k] : nullptr;
    int queued = 1;
    if (warm) warm->state.compare_exchange_strong(queued, 3);
    const size_t before = ldr.handles.size();
    const int got = load_shard(z.dir, z.name, read_index(z.dir), z.tier, z.mtime, gated);
    if (got == kGateRefused) {
        z.tried = false;
        ++ldr.lazy_untried;
        return 0;
    }
    const bool ok = got > 0;
    // The warm image has done its work (the load found it mapped).
    if (int held = 2; warm && warm->state.compare_exchange_strong(held, 0)) {
        lib_close(warm->handle);
        warm->handle = nullptr;
    }
    if (!ok) {
        if (got == 0) note("%s/%s registers nothing -- not chosen again", z.dir.c_str(), z.name.c_str());
        return got;
    }
    std::fprintf(stderr, "overlay loader: loaded %s/%s on its first call (%zu entr%s)\n", z.dir.c_str(), z.name.c_str(),
                 z.rows.size(), z.rows.size() == 1 ? "y" : "ies");
    return int(ldr.handles.size() - before);
}

bool row_matches(LazyRow& r) { return ram_holds(r.ranges, r.crc, &r.gen_sum, &r.state, &r.slots); }

// Whether every entry of the shard matches RAM.
bool whole_matches(LazyShard& z) {
    for (LazyRow& r : z.rows)
        if (!row_matches(r)) return false;
    return !z.rows.empty();
}

// Of two untried shards offering an entry: the higher tier, then the newer
// file, then the greater path.
bool ranks_over(const LazyShard& a, const LazyShard& b) {
    if (a.tier != b.tier) return a.tier > b.tier;
    return ranks_above(a.mtime, a.dir + "/" + a.name, b.mtime, b.dir + "/" + b.name);
}

// Where the region holding `phys` starts: its page, moved down over the
// dirty pages below it, never below the region floor's page for targets
// above it, page 16 for the title's text, page 0 for kernel RAM. A shard
// serves the region its name starts.
uint32_t region_start(uint32_t phys) {
    uint32_t page = ram_offset(phys) >> 12;
    const uint32_t floor_page = g_overlay_region_floor >> 12;
    const uint32_t low = phys < 0x10000u ? 0 : page < floor_page ? 16 : floor_page;
    const auto dirty = [](uint32_t pg) { return (dirty_ram_get_bitmap_word(pg >> 5) >> (pg & 31u)) & 1u; };
    while (page > low && dirty(page - 1)) --page;
    return page << 12;
}

bool row_covers(const LazyRow& r, uint32_t phys) {
    const uint32_t off = ram_offset(phys);
    return std::any_of(r.ranges.begin(), r.ranges.end(), [off](const std::pair<uint32_t, uint32_t>& g) {
        return off >= g.first && off - g.first < g.second;
    });
}

}  // namespace

// A call without a usable candidate: of the untried shards of the target's
// region whose row for it matches RAM, the best whole shard (every entry
// matching) is loaded unless the best single row is of a strictly higher
// tier; a shard that registers nothing is passed over for the next best.
// Without a row at the target, the rows whose body holds it are asked the
// same way. True when one loaded.
bool load_for(uint32_t phys) {
    if (ldr.lazy_untried == 0 || !may_load()) return false;
    const auto it = ldr.lazy_index.find(phys);
    // No row at the target nor on its page: the common miss ends here.
    if (it == ldr.lazy_index.end() &&
        (phys >= 0x00800000u || (ldr.lazy_pages.head[ram_offset(phys) >> 12] < 0 && !ldr.lazy_pages.overflow)))
        return false;
    const uint32_t region = region_start(phys);
    // {shard, row}; kept from call to call so that a miss allocates nothing.
    static std::vector<std::pair<uint32_t, uint32_t>> rows;
    rows.clear();
    if (it != ldr.lazy_index.end())
        for (uint32_t k : it->second) {
            const LazyShard& z = ldr.lazy[k];
            for (uint32_t r = 0; r < z.rows.size(); ++r)
                if ((z.rows[r].entry & 0x1FFFFFFFu) == phys) rows.push_back({k, r});
        }
    bool qualified = false;  // a row at the target was chosen
    const auto pick = [&](bool cover) {
        int row = -1, whole = -1;
        for (const auto& [k, r] : rows) {
            LazyShard& z = ldr.lazy[k];
            if (z.tried || z.region != region || !admitted(z.dir, z.name)) continue;
            if (cover && ((z.rows[r].entry & 0x1FFFFFFFu) == phys || !row_covers(z.rows[r], phys))) continue;
            if (!row_matches(z.rows[r])) continue;
            if (row < 0 || ranks_over(z, ldr.lazy[size_t(row)])) row = int(k);
            if ((whole < 0 || ranks_over(z, ldr.lazy[size_t(whole)])) && whole_matches(z)) whole = int(k);
        }
        if (row < 0) return -1;
        return ldr.lazy[size_t(row)].tier > (whole < 0 ? 0 : ldr.lazy[size_t(whole)].tier) ? row : whole;
    };
    bool loaded = false;
    for (int pass = 0; pass < 2 && !loaded; ++pass) {
        if (pass == 1) {
            // No row at the target qualified: the rows whose body holds it.
            if (qualified || phys >= 0x00800000u) break;
            rows.clear();
            const uint32_t page = ram_offset(phys) >> 12;
            if (ldr.lazy_pages.overflow) {
                for (uint32_t k = 0; k < ldr.lazy.size(); ++k)
                    for (uint32_t r = 0; r < ldr.lazy[k].rows.size(); ++r) rows.push_back({k, r});
            } else {
                for (int32_t l = ldr.lazy_pages.head[page]; l >= 0; l = ldr.lazy_pages.links[size_t(l)].next)
                    rows.push_back(ldr.lazy_pages.links[size_t(l)].item);
            }
        }
        for (size_t attempt = 0; attempt < rows.size() && !loaded; ++attempt) {
            const int k = pick(pass == 1);
            if (k < 0) break;
            qualified = true;
            loaded = load_lazy(uint32_t(k)) != 0;
        }
    }
    // Once every shard offering the entry was tried, a miss there costs one
    // lookup again. A shard a replay has not admitted (yet) stays indexed.
    if (it != ldr.lazy_index.end() &&
        std::all_of(it->second.begin(), it->second.end(), [](uint32_t k) { return ldr.lazy[k].tried; }))
        ldr.lazy_index.erase(it);
    return loaded;
}

namespace {

void warm_main(std::vector<WarmJob> jobs, std::chrono::steady_clock::time_point not_before) {
    Warm& w = *g_warm;
    while (!w.stop.load() && std::chrono::steady_clock::now() < not_before)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (const WarmJob& j : jobs) {
        WarmSlot& slot = w.slots[j.slot];
        if (!w.stop.load() && slot.state.load() == 1) {
            int why = 0;
            void* h = open_checked(j.dir, j.name, j.index, &why);
            int queued = 1;
            if (h) {
                slot.handle = h;
                if (slot.state.compare_exchange_strong(queued, 2)) {
                    w.loaded.fetch_add(1);
                } else {
                    slot.handle = nullptr;
                    lib_close(h);
                    slot.state.store(0);
                }
            } else if (!slot.state.compare_exchange_strong(queued, -1)) {
                slot.state.store(0);
            }
        }
        w.pending.fetch_sub(1);
    }
}

// Queues the boot text's small shards (region 0x00010000, 1 to 8 entries)
// for the warm-up and starts its thread.
void warm_seed() {
    Warm& w = *g_warm;
    if (!w.enabled || w.thread.joinable()) return;
    std::vector<WarmJob> jobs;
    for (uint32_t k = 0; k < ldr.lazy.size() && k < kWarmSlots; ++k) {
        const LazyShard& z = ldr.lazy[k];
        if (z.tried || z.rows.empty() || z.rows.size() > 8 || z.name.compare(0, 9, "00010000_") != 0) continue;
        int idle = 0;
        if (!w.slots[k].state.compare_exchange_strong(idle, 1)) continue;
        w.pending.fetch_add(1);
        jobs.push_back({k, z.dir, z.name, read_index(z.dir)});
    }
    if (jobs.empty()) return;
    std::fprintf(stderr, "overlay loader: image warm-up queued %zu boot-text shard(s)\n", jobs.size());
    w.thread = std::thread(warm_main, std::move(jobs),
                           std::chrono::steady_clock::now() + std::chrono::milliseconds(kWarmDelayMs));
}

// Stops the warm-up and releases the images it still holds.
void warm_stop() {
    if (!g_warm) return;
    g_warm->stop.store(true);
    if (g_warm->thread.joinable()) g_warm->thread.join();
    for (uint32_t k = 0; k < kWarmSlots; ++k)
        if (g_warm->slots[k].state.load() == 2 && g_warm->slots[k].handle) lib_close(g_warm->slots[k].handle);
    delete g_warm;
    g_warm = nullptr;
}

int scan() {
    int added = 0;
    for (const char* tier : {"gcc", "tcc"}) {
        const std::string dir = overlay_loader_tier_dir(ldr.cache, ldr.game, tier, ldr.config_hash);
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) continue;
        if (!trusted_dir(ldr.cache, dir)) {
            note("refused %s: a link, or not owned by the user, or writable by others", dir.c_str());
            continue;
        }
        const auto index = read_index(dir);
        std::vector<std::string> names;
        for (const auto& de : fs::directory_iterator(dir, ec))
            if (overlay_shard_name_ok(de.path().filename().string())) names.push_back(de.path().filename().string());
        std::sort(names.begin(), names.end());
        const std::vector<std::string> stale = abi_preflight(dir, names, index);
        for (const std::string& n : names) {
            if (std::find(stale.begin(), stale.end(), n) != stale.end()) continue;
            const std::string path = dir + "/" + n;
            if (std::any_of(ldr.lazy.begin(), ldr.lazy.end(),
                            [&](const LazyShard& z) { return z.dir + "/" + z.name == path; }))
                continue;
            PsxOverlayManifest man;
            std::string why;
            const std::string base = path.substr(0, path.size() - 3);
            if (!overlay_manifest_read(base + ".ranges", &man, &why)) {
                note("no/empty manifest %s.ranges (%s) -- shard left to the interpreter", base.c_str(), why.c_str());
                continue;
            }
            struct stat st;
            LazyShard z{dir, n, uint8_t(std::strcmp(tier, "gcc") == 0 ? 2 : 1), 0, {}, false};
            z.region = uint32_t(std::strtoul(n.substr(0, 8).c_str(), nullptr, 16)) & 0x1FFFFFFFu;
            if (stat(path.c_str(), &st) == 0) z.mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
            for (const PsxOverlayManifestEntry& m : man.entries) {
                LazyRow r{m.entry, m.crc, {}};
                for (const auto& g : m.ranges) r.ranges.push_back({ram_offset(g.first), g.second});
                if (!ldr.lazy_pages.overflow)
                    ldr.lazy_pages.link_ranges(r.ranges, {uint32_t(ldr.lazy.size()), uint32_t(z.rows.size())});
                z.rows.push_back(std::move(r));
                ldr.lazy_index[m.entry & 0x1FFFFFFFu].push_back(uint32_t(ldr.lazy.size()));
                note_entry_bit(m.entry & 0x1FFFFFFFu);
            }
            ldr.lazy.push_back(std::move(z));
            ++ldr.lazy_untried;
            ++added;
        }
    }
    return added;
}

}  // namespace

// The words of a branch or jump, and of what may not stand in a delay slot.
bool transfers(uint32_t w) {
    const uint32_t op = w >> 26, rt = (w >> 16) & 31u, fn = w & 63u;
    if (op == 0) return fn == 8 || fn == 9;
    if (op == 1) return rt == 0 || rt == 1 || rt == 16 || rt == 17;
    return op >= 2 && op <= 7;
}
// Under a replay's admission only the replay's own rescans run, so new
// shards appear where the recording saw them. The observer hears each new
// unit, then the rescan.
int rescan_and_attach() {
    if (ldr.cache.empty() || !may_load() || (ldr.admit_on && !ldr.rescan_admitted)) return 0;
    const size_t before = ldr.lazy.size();
    const int n = scan();
    lazy_miss_forget();
    attach();
    if (ldr.observer) {
        for (size_t k = before; k < ldr.lazy.size(); ++k)
            ldr.observer('I', unit_of(ldr.lazy[k].dir, ldr.lazy[k].name).c_str());
        ldr.observer('R', nullptr);
    }
    return n;
}

namespace {

// The indexed row of a local unit name, or -1.
int row_of(const std::string& unit) {
    for (size_t k = 0; k < ldr.lazy.size(); ++k)
        if (same_unit(unit_of(ldr.lazy[k].dir, ldr.lazy[k].name), unit)) return int(k);
    return -1;
}

bool is_loaded(const std::string& unit) {
    const std::string root = ldr.cache + "/" + ldr.game + "/";
    return std::any_of(ldr.loaded_paths.begin(), ldr.loaded_paths.end(), [&](const std::string& p) {
        return same_unit(p.compare(0, root.size(), root) == 0 ? p.substr(root.size()) : p, unit);
    });
}

bool local_unit(const char* unit, std::string* out) {
    char b[768];
    if (!unit || !*unit || !overlay_loader_unit_local(unit, b, sizeof b)) return false;
    *out = b;
    return true;
}

}  // namespace

}  // namespace overlay_loader_detail

using namespace overlay_loader_detail;

std::string overlay_loader_tier_dir(const std::string& cache, const std::string& game_id, const char* tier,
                                    uint32_t config_hash) {
    char b[64];
    std::snprintf(b, sizeof b, "cg18_%08x_gc%08x_f0", kOverlayCodegenHash, config_hash);
    return cache + "/" + game_id + "/" + tier + "/linux-x64/" + b;
}

void overlay_loader_set_mod_range_query(int (*hooked)(uint32_t first, uint32_t end)) { ldr.mod_range_hooked = hooked; }

int overlay_loader_init(const std::string& cache, const std::string& game_id, uint32_t config_hash) {
    // A loaded shard holds its descriptor: room for the whole loaded-shard
    // table beside the program's own files, where the hard limit allows.
    if (rlimit lim{}; getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < 8192 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = std::min<rlim_t>(8192, lim.rlim_max);
        setrlimit(RLIMIT_NOFILE, &lim);
    }
    std::error_code ec;
    fs::create_directories(cache, ec);
    const fs::path canon = fs::canonical(cache, ec);
    ldr.cache = ec ? cache : canon.string();
    ldr.game = game_id;
    ldr.config_hash = config_hash;
    // A game after a match in the same process stays as the match left it.
    set_gate(psx_overlay_session_interpreted_sealed() != 0 ? 1u : 0u);
    ds_init(ldr.cache, game_id);
    const int n = scan();
    g_warm = new Warm;
    if (const char* v = psx_host_option("PSX_OVERLAY_IMAGE_WARM"); v && (*v == '0' || *v == 'N' || *v == 'n'))
        g_warm->enabled = false;
    warm_seed();
    attach();
    psx_overlay_loader_attach_debug(debug_ops());
    overlay_loader_set_count_source([] { return uint32_t(ldr.entries.size()); });
    overlay_loader_set_lazy_miss_sink(lazy_miss_forget);
    if (psx_host_option("PSX_OVERLAY_NATIVE_OFF")) ldr.native = false;
    overlay_irq_set_queries(overlay_shadow_active, in_running_ranges, running_poll_call);
    overlay_irq_configure_from_env();
    if (const char* b = psx_host_option("PSX_NATIVE_BLOCK"); b && *b) seed_block_list(b);
    if (const char* f = psx_host_option("PSX_OVERLAY_FP_LOG"); f && *f && *f != '0') ldr.fp_on = true;
    if (const char* d = psx_host_option("PSX_OVERLAY_DIFF"); d && *d && std::strcmp(d, "0") != 0) {
        overlay_shadow_set_mode(1);
        std::fprintf(stderr, "PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot\n");
    }
    if (const char* d = psx_host_option("PSX_OVERLAY_DIFF_ADDR"); d && *d) {
        overlay_shadow_set_addr(uint32_t(std::strtoul(d, nullptr, 0)));
        std::fprintf(stderr, "PSX_OVERLAY_DIFF_ADDR set: shadow diff restricted to 0x%08X\n", overlay_shadow_addr());
    }
    if (psx_host_option("PSX_OVERLAY_CACHE_INVENTORY")) {
        std::fprintf(stderr, "overlay cache: %s (%zu shards)\n",
                     overlay_loader_tier_dir(ldr.cache, ldr.game, "gcc", ldr.config_hash).c_str(), ldr.lazy.size());
        for (const LazyShard& z : ldr.lazy) {
            std::fprintf(stderr, "overlay cache: shard %s/%s (%s)\n", z.dir.c_str(), z.name.c_str(), tier_name(z.tier));
            for (const LazyRow& r : z.rows) std::fprintf(stderr, "overlay cache: func 0x%08X\n", r.entry);
        }
    }
    return n;
}

// A shard the compile thread prepared: loaded from the file it checked,
// agreeing with its manifest, its entries not registered yet.
struct OverlayPreparedShard {
    void* handle = nullptr;
    std::string path;  // canonical, under the canonical cache root
    std::string dir, name;
    uint8_t tier = 0;
    int64_t mtime = 0;
    PsxOverlayManifest man;
    std::vector<std::pair<uint32_t, void*>> exports;
};

namespace overlay_loader_detail {

namespace {

// The canonical cache root, tried again after a failure.
bool canonical_root(std::string* out) {
    std::lock_guard<std::mutex> lock(g_root_mu);
    if (!g_root_ok) {
        char b[PATH_MAX];
        if (ldr.cache.empty() || !realpath(ldr.cache.c_str(), b)) {
            note("publication rejected: cache root %s does not canonicalize", ldr.cache.c_str());
            return false;
        }
        g_root_canon = b;
        g_root_ok = true;
    }
    *out = g_root_canon;
    return true;
}

bool under(const std::string& path, const std::string& root) {
    return path.size() > root.size() + 1 && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/';
}

// The tier whose folder of this title is `dir` (2 gcc, 1 tcc), 0 for none.
uint8_t tier_of_dir(const std::string& root, const std::string& dir) {
    for (const char* t : {"gcc", "tcc"})
        if (overlay_loader_tier_dir(root, ldr.game, t, ldr.config_hash) == dir)
            return std::strcmp(t, "gcc") == 0 ? 2 : 1;
    return 0;
}

// The published file, canonical: its folder resolved, its own name kept (a
// link there is refused when it is opened). Under the root, in one of this
// title's tier folders, with a shard's name; noted otherwise.
bool publication_place(const std::string& root, const std::string& path, std::string* dir, std::string* name,
                       uint8_t* tier) {
    const fs::path p(path);
    char b[PATH_MAX];
    const std::string folder = p.parent_path().empty() ? "." : p.parent_path().string();
    if (!realpath(folder.c_str(), b) || !under(std::string(b) + "/" + p.filename().string(), root)) {
        note("publication rejected: %s is not under the cache root %s", path.c_str(), root.c_str());
        return false;
    }
    *dir = b;
    *name = p.filename().string();
    *tier = tier_of_dir(root, *dir);
    if (!*tier || !overlay_shard_name_ok(*name)) {
        note("publication rejected: %s is not a shard of this title's cache", path.c_str());
        return false;
    }
    return true;
}

// Prepares a publication (the compile thread): the file checked under the
// trust rules, loaded from the descriptor checked and agreeing with its
// manifest. Touches no loader state but the message.
OverlayPreparedShard* prepare(const std::string& path) {
    std::string root;
    if (ldr.cache.empty() || path.empty() || !canonical_root(&root)) return nullptr;
    auto r = std::make_unique<OverlayPreparedShard>();
    if (!publication_place(root, path, &r->dir, &r->name, &r->tier)) return nullptr;
    r->path = r->dir + "/" + r->name;
    if (!trusted_dir(root, r->dir)) {
        note("refused %s: a link, or not owned by the user, or writable by others", r->dir.c_str());
        return nullptr;
    }
    const std::string base = r->path.substr(0, r->path.size() - 3);
    std::string why;
    if (!overlay_manifest_read(base + ".ranges", &r->man, &why)) {
        note("no/empty manifest %s.ranges (%s) -- shard left to the interpreter", base.c_str(), why.c_str());
        return nullptr;
    }
    int refused = 0, fd = -1;
    r->handle = open_checked(r->dir, r->name, read_index(r->dir), &refused, &fd);
    if (refused == 1) note("refused %s: a link, or not owned by the user, or writable by others", r->path.c_str());
    if (refused == 2) note("refused %s: its SHA-256 differs from the one its publication recorded", r->path.c_str());
    if (refused == 3) {
        const char* e = dlerror();
        note("LoadLibrary(%s) failed: %s", r->path.c_str(), e ? e : "?");
    }
    if (!r->handle) return nullptr;
    // The file loaded is still the one under the root that was named.
    struct stat st;
    char b[PATH_MAX];
    const std::string via = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(via.c_str(), b, sizeof b - 1);
    if (n <= 0 || std::string(b, size_t(n)) != r->path || fstat(fd, &st) != 0) {
        note("publication rejected: %s moved while it was opened", r->path.c_str());
        lib_close(r->handle);
        return nullptr;
    }
    r->mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (!library_agrees(r->handle, r->path, r->man, &r->exports)) {
        lib_close(r->handle);
        return nullptr;
    }
    return r.release();
}

}  // namespace

}  // namespace overlay_loader_detail

OverlayPreparedShard* overlay_loader_prepare_published(const std::string& path) {
    if (!gate_enter()) return nullptr;
    OverlayPreparedShard* r = prepare(path);
    gate_leave();
    (r ? g_pub_prepared : g_pub_prepare_refused).fetch_add(1);
    return r;
}

void overlay_loader_discard_prepared(OverlayPreparedShard* record) {
    if (!record) return;
    lib_close(record->handle);
    delete record;
}

int overlay_loader_commit_published(OverlayPreparedShard* record) {
    if (!record) return 0;
    const std::unique_ptr<OverlayPreparedShard> r(record);
    const auto refuse = [&r](int answer) {
        lib_close(r->handle);
        ++ldr.pub_refused;
        return answer;
    };
    if (!may_load()) return refuse(0);
    std::string root, dir, name;
    uint8_t tier = 0;
    if (ldr.cache.empty() || !canonical_root(&root) || !publication_place(root, r->path, &dir, &name, &tier) ||
        dir + "/" + name != r->path)
        return refuse(0);
    if (is_loaded_path(r->path)) return refuse(ldr.admit_on ? -2 : 0);
    // A replay's admission runs exactly the units its recording loaded.
    if (ldr.admit_on) {
        note("publication refused: a replay admits only its recorded units (%s)", r->path.c_str());
        return refuse(-2);
    }
    if (!loaded_room(r->path)) return refuse(0);
    // Indexed by a rescan since: the lazy loader has it now.
    for (LazyShard& z : ldr.lazy)
        if (!z.tried && z.dir + "/" + z.name == r->path) {
            z.tried = true;
            --ldr.lazy_untried;
        }
    // Compiled during this run: each entry runs natively only once it has
    // given the interpreter's results, so the guest sees the same whenever
    // the compile ended.
    const int n = register_library(r->handle, r->path, r->man, r->exports, r->tier, r->mtime, true);
    if (n <= 0) {
        ++ldr.pub_refused;
        return 0;
    }
    ++ldr.adopted;
    ++ldr.pub_committed;
    attach();
    const uint32_t shard = uint32_t(ldr.loaded_paths.size() - 1);
    for (const auto& kv : ldr.entries)
        if (kv.second.shard == shard) psx_overlay_native_entry_added(kv.second.addr);
    std::fprintf(stderr, "overlay loader: adopted %s (%d entr%s; native once each passes the shadow diff)\n",
                 r->path.c_str(), n, n == 1 ? "y" : "ies");
    if (ldr.observer) ldr.observer('L', unit_of(r->dir, r->name).c_str());
    return n;
}

uint32_t overlay_loader_adopted_count() { return ldr.adopted; }

bool overlay_loader_native_block_add(uint32_t entry) { return block(entry) != 0; }

void overlay_loader_shutdown() {
    // Shards found at start-up or adopted during the run.
    if (!ldr.lazy.empty() || !ldr.handles.empty()) {
        const uint64_t ram = ram_insns(), native = std::min(native_insns(), ram);
        std::fprintf(stderr,
                     "overlay loader: %zu shard(s), %llu native call(s), %llu interpreted, %llu stale, %llu left to "
                     "the poll skip, %llu shard file(s) hashed, %llu digest(s) taken again, %llu of %llu RAM "
                     "instruction(s) native (%.1f %%)\n",
                     ldr.handles.size(), (unsigned long long)ldr.dispatch_native,
                     (unsigned long long)ldr.dispatch_interp, (unsigned long long)ldr.stale,
                     (unsigned long long)ldr.poll_left, (unsigned long long)g_hashed_files.load(),
                     (unsigned long long)g_hashed_reused.load(), (unsigned long long)native, (unsigned long long)ram,
                     ram ? 100.0 * double(native) / double(ram) : 0.0);
    }
    warm_stop();
    hashed_forget();
    psx_overlay_native_attach(nullptr);
    psx_overlay_loader_attach_debug(nullptr);
    overlay_loader_set_count_source(nullptr);
    overlay_loader_set_lazy_miss_sink(nullptr);
    for (void* h : ldr.handles) lib_close(h);
    overlay_shadow_reset();
    overlay_irq_reset();
    const auto query = ldr.mod_range_hooked;
    ldr = Loader{};
    set_gate(0);
    g_pub_prepared.store(0);
    g_pub_prepare_refused.store(0);
    {
        std::lock_guard<std::mutex> lock(g_root_mu);
        g_root_ok = false;
        g_root_canon.clear();
    }
    ldr.mod_range_hooked = query;
}

int overlay_loader_entry_count() { return int(ldr.entries.size()); }
uint64_t overlay_loader_native_calls() { return ldr.dispatch_native; }

std::string overlay_loader_last_msg() {
    std::lock_guard<std::mutex> lock(g_msg_mu);
    return ldr.last_msg;
}

bool overlay_loader_unit_local(const char* unit, char* out, size_t size) {
    const std::string u = unit ? unit : "";
    std::string r = u;
    const size_t a = u.find('/');
    const size_t b = a == std::string::npos ? a : u.find('/', a + 1);
    const size_t dot = u.rfind('.');
    if (b != std::string::npos && dot != std::string::npos && dot > b) {
        const std::string second = u.substr(a + 1, b - a - 1);
        const std::string ext = u.substr(dot);
        const bool platform = second.size() > 4 && (second.rfind("win-", 0) == 0 || second.rfind("linux-", 0) == 0 ||
                                                    second.rfind("macos-", 0) == 0);
        if (platform && (ext == ".dll" || ext == ".so"))
            r = u.substr(0, a) + "/linux-x64" + u.substr(b, dot - b) + ".so";
    }
    if (r.size() + 1 > size) return false;
    std::memcpy(out, r.c_str(), r.size() + 1);
    return true;
}

std::string overlay_loader_code_set_lines(int* count) {
    *count = 0;
    if (ldr.cache.empty()) return {};
    std::string t;
    std::vector<std::string> rows;
    for (const LazyShard& z : ldr.lazy) rows.push_back(unit_of(z.dir, z.name));
    const std::string root = ldr.cache + "/" + ldr.game + "/";
    for (const std::string& p : ldr.loaded_paths) {
        const std::string u = p.compare(0, root.size(), root) == 0 ? p.substr(root.size()) : p;
        if (std::none_of(rows.begin(), rows.end(), [&](const std::string& r) { return same_unit(r, u); }))
            rows.push_back(u);
    }
    for (const std::string& r : rows) t += r + "\n";
    *count = int(rows.size());
    return t;
}

void overlay_loader_set_code_observer(void (*observer)(int kind, const char* unit)) { ldr.observer = observer; }

void overlay_loader_admit_begin() {
    ldr.admit.clear();
    ldr.admit_on = true;
}

bool overlay_loader_admit(const char* unit) {
    std::string u;
    if (!ldr.admit_on || !local_unit(unit, &u)) return false;
    if (std::none_of(ldr.admit.begin(), ldr.admit.end(), [&](const std::string& a) { return same_unit(a, u); }))
        ldr.admit.push_back(u);
    return true;
}

void overlay_loader_admit_end() {
    ldr.admit.clear();
    ldr.admit_on = false;
}

int overlay_loader_admit_rescan() {
    ldr.rescan_admitted = true;
    const int n = rescan_and_attach();
    ldr.rescan_admitted = false;
    return n;
}

int overlay_loader_unit_present(const char* unit) {
    std::string u;
    if (ldr.cache.empty() || !local_unit(unit, &u) || u.find("..") != std::string::npos) return 0;
    if (is_loaded(u)) return 1;
    struct stat st;
    const std::string path = ldr.cache + "/" + ldr.game + "/" + u;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? 1 : 0;
}

int overlay_loader_load_unit(const char* unit) {
    if (!overlay_loader_unit_present(unit)) return 0;
    std::string u;
    local_unit(unit, &u);
    if (is_loaded(u)) return 1;
    if (!may_load()) return -1;
    if (!admitted(ldr.cache + "/" + ldr.game, u)) return -1;
    int k = row_of(u);
    if (k < 0) {
        // Dropped in since the last scan: index it under the trust rules.
        scan();
        attach();
        k = row_of(u);
    }
    // Opened and checked inside the session gate, as a publication's
    // prepare is: a seal waits for it, and a sealed session loads nothing.
    if (k < 0 || load_lazy(uint32_t(k), true) <= 0) return -1;
    if (ldr.observer) ldr.observer('L', u.c_str());
    return 1;
}

bool* overlay_loader_native_flag() { return &ldr.native; }

// Sealing needs a gate of 0 (no prepare in flight) and no dispatch seen;
// unsealing a gate of 1 forgets the dispatch seen.
int overlay_loader_session_set_interpreted(int on) {
    if (on) {
        if (sealed()) return 1;
        if (!overlay_loader_session_can_seal_interpreted()) return 0;
        // A prepare may take the gate between that look and this exchange.
        uint32_t open = 0;
        if (!g_gate.compare_exchange_strong(open, 1u)) return 0;
        ldr.sealed = true;
        return 1;
    }
    if (ldr.active_n != 0) return 0;
    if (!sealed()) return 1;
    uint32_t held = 1;
    if (!g_gate.compare_exchange_strong(held, 0u)) return 0;
    ldr.sealed = false;
    ldr.dispatch_seen = false;
    return 1;
}

int overlay_loader_session_interpreted_sealed() { return sealed() ? 1 : 0; }

int overlay_loader_session_can_seal_interpreted() {
    return ldr.active_n == 0 && !ldr.dispatch_seen && g_gate.load() == 0 ? 1 : 0;
}

void overlay_loader_set_loaded_cap(size_t cap) { ldr.loaded_cap = cap; }
void overlay_loader_set_range_link_cap(size_t cap) { ldr.range_index.cap = cap; }
uint64_t overlay_loader_range_native_calls() { return ldr.range_native; }
std::string overlay_loader_status_json() {
    std::string out = "{";
    status(out);
    return out + "}";
}
int overlay_loader_range_index_overflow() { return ldr.range_index.overflow ? 1 : 0; }

const PsxOverlayHost* overlay_loader_host() { return &kHost; }
