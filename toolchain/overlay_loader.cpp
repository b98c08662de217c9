// Shard cache scan, trust checks, loading and native dispatch. A shard is a
// shared object `RRRRRRRR_CCCCCCCC.so` (region start, region CRC; an optional
// third hex field) beside its `.ranges` manifest; the folder's
// `shards.sha256` index records the digest of each published shard. Only
// files under the canonical cache root, owned by the user, not writable by
// group or others and matching their recorded digest are loaded; the file
// checked is the file loaded (opened O_NOFOLLOW, loaded by /proc/self/fd).
// A shard compiled during the run is published in two steps: prepared on
// the compile thread, committed on the emulation thread between frames.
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

namespace {

using NativeFn = void (*)(CPUState*);

// The image warm-up: a thread that maps the small shards of the boot text
// into the process a few seconds in, so that their loads on the emulation
// thread find the image mapped. One slot a scanned shard, its state moved
// only by compare-and-exchange: 0 idle, 1 queued, 2 image loaded, 3
// cancelled (the emulation thread loads it itself), -1 the load failed.
constexpr uint32_t kWarmSlots = 4096;
constexpr int64_t kWarmDelayMs = 5000;
struct WarmSlot {
    std::atomic<int> state{0};
    void* handle = nullptr;
};
struct WarmJob {
    uint32_t slot;
    std::string dir, name;
    std::map<std::string, std::string> index;
};
struct Warm {
    std::unique_ptr<WarmSlot[]> slots = std::make_unique<WarmSlot[]>(kWarmSlots);
    std::atomic<uint32_t> pending{0}, loaded{0};
    std::atomic<bool> stop{false};
    std::thread thread;
    bool enabled = true;
};
Warm* g_warm = nullptr;

struct Entry {
    uint32_t addr;  // with segment bits
    uint32_t crc;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;  // RAM offsets, lengths
    NativeFn fn;
    uint64_t gen_sum;  // page generations when last compared
    int state;  // -1 not compared, 0 matches, 1 differs
    bool hooked_noted;  // "stays interpreted: hooked" logged
    uint32_t shard;  // index into loaded_paths
    OverlayShadowCand sh;
    uint8_t tier;  // 2 gcc, 1 tcc
    int64_t mtime;  // its shard file's: of two shards of one tier the newer wins
    bool ci;  // its shard took the callback table (its code checks interrupts)
    int slots = -1;  // the delay-slot test on the bytes of its CRC: -1 not run, 0 failed, 1 passed
    // Its shard's code may start at any instruction of its ranges (the one
    // CPUState.pc names; 0 its entry), so a call into its body runs it too.
    bool resumes = false;
    // Its short loops {head, backward transfer} (RAM offsets) of the form the
    // interpreter's poll skip evaluates: while the skip may pass over one of
    // them, calls into the function are left to the interpreter. Found when
    // its code first runs.
    std::vector<std::pair<uint32_t, uint32_t>> polls;
    bool polls_found = false;
};

// Links from the 4 KiB pages of the first 8 MiB to the items whose ranges
// touch them, in a fixed table: once it is full `overflow` is set and the
// item is not linked further (its users then search every item).
template <typename Item>
struct PageLinks {
    struct Link {
        Item item;
        int32_t next;
    };
    std::vector<Link> links;
    std::vector<int32_t> head = std::vector<int32_t>(2048, -1), tail = std::vector<int32_t>(2048, -1);
    size_t cap;
    bool overflow = false;
    explicit PageLinks(size_t c) : cap(c) {}
    // False once the table is full. An item already last on the page is not
    // linked again.
    bool link(uint32_t page, const Item& item) {
        if (page >= 2048) return true;
        if (tail[page] >= 0 && links[size_t(tail[page])].item == item) return true;
        if (links.size() >= cap) {
            overflow = true;
            return false;
        }
        links.push_back({item, -1});
        const int32_t at = int32_t(links.size() - 1);
        (tail[page] >= 0 ? links[size_t(tail[page])].next : head[page]) = at;
        tail[page] = at;
        return true;
    }
    // Links `item` on every page its ranges (RAM offsets) touch.
    bool link_ranges(const std::vector<std::pair<uint32_t, uint32_t>>& ranges, const Item& item) {
        for (const auto& r : ranges)
            for (uint32_t pg = r.first >> 12; r.second && pg <= (r.first + r.second - 1) >> 12 && pg < 2048; ++pg)
                if (!link(pg, item)) return false;
        return true;
    }
};
constexpr size_t kRangeLinkCap = 262144;
constexpr size_t kLazyLinkCap = 524288;

// The range cache: the candidate a lookup by range found for segment |
// physical address, while no candidate was registered since.
struct RangeSlot {
    uint32_t key = 0, gen = 0;
    Entry* e = nullptr;
    bool none = false;  // no candidate's ranges hold the address (until the next registration)
};
constexpr uint32_t kRangeCacheSize = 16384;
// Neighbouring words take neighbouring slots: the addresses interpreted
// code transfers to between frames then share cache lines (a scattered
// hash missed the host's cache at nearly every transfer).
inline uint32_t range_slot_of(uint32_t key) { return (key >> 2) & (kRangeCacheSize - 1); }

// The dispatch probe a debug client arms on one address: what the last
// dispatch there found and did.
enum ProbeOutcome : int {
    kProbeNone = 0,  // no candidate
    kProbeNative = 1,  // ran natively
    kProbeStale = 2,  // RAM no longer holds the code
    kProbeBlocked = 3,  // on the block list
    kProbeHooked = 4,  // a mod hooks it
    kProbeOff = 5,  // native runs are off
    kProbeLeft = 6,  // the shadow diff or a self-modifying write left it to the interpreter
};
// The lazy-miss cache: a target that found no native code, with the three
// generations that would move if anything relevant changed (code pages
// going dirty, watched code written, a shard loaded, a rescan, a state
// load). A repeat is answered by one compare.
struct MissSlot {
    uint32_t target, code_gen, watched_gen, loader_gen;
};
constexpr uint32_t kMissCacheSize = 16384;  // indexed by target bits 2-15
constexpr MissSlot kMissEmpty = {0xFFFFFFFFu, 0, 0, 0};  // KSEG2: never looked up

// Why a dispatch found no native code to run; 7 is not counted.
enum MissReason : int {
    kMissRemembered = 0,  // the lazy-miss cache answered
    kMissNoCandidate = 1,
    kMissStale = 2,
    kMissSegment = 3,  // not KUSEG, KSEG0 or KSEG1
    kMissDeviceTouch = 4,  // the shadow diff saw it reach a device
    kMissOffOrBlocked = 5,
    kMissDiffGate = 6,  // the shadow diff wanted it while a handler runs
    kMissBadEntry = 8,  // its native code met an entry it cannot serve
    kMissModHook = 9,
};

struct Probe {
    uint32_t pc = 0;  // physical; 0 unarmed
    uint32_t shown = 0;  // as the client named it
    uint64_t count = 0;
    uint32_t chosen = 0;
    int ci = 0, nranges = 0, in_range = 0, crc_matched = 0, outcome = kProbeNone;
};

// One manifest entry of a shard not loaded yet, compared with RAM (through
// the page generations) before its shard is chosen.
struct LazyRow {
    uint32_t entry;  // as the manifest names it
    uint32_t crc;
    std::vector<std::pair<uint32_t, uint32_t>> ranges;  // RAM offsets, lengths
    uint64_t gen_sum = 0;
    int state = -1;  // -1 not compared, 0 matches, 1 differs
    int slots = -1;  // as Entry's
};

// A shard the scan found and whose manifest it read: loaded the first time
// the title calls one of its entries while RAM holds that entry's code.
struct LazyShard {
    std::string dir, name;
    uint8_t tier;
    int64_t mtime;
    std::vector<LazyRow> rows;  // in manifest order
    bool tried = false;  // loaded, or refused: never chosen again
    uint32_t region = 0;  // physical: where the region its name names starts
};

// Which of two shards of one tier wins an entry: the newer file, then the
// greater path.
bool ranks_above(int64_t mtime, const std::string& path, int64_t other_mtime, const std::string& other_path) {
    return mtime != other_mtime ? mtime > other_mtime : path > other_path;
}

const char* tier_name(uint8_t tier) { return tier == 2 ? "gcc" : "tcc"; }

// One native call, as the ring keeps it.
struct NativeCall {
    uint64_t seq;
    uint32_t entry, ra, next;
    uint8_t tier;
};
constexpr uint32_t kRingSize = 64;

// One native call's fingerprint: the registers it was given and left
// (r0-r31, HI, LO); the CRCs are made when a client asks.
struct FpRecord {
    uint64_t seq, cycle;
    uint32_t addr;  // physical
    uint32_t in[34], out[34];
};
constexpr uint32_t kFpSize = 1024;

void regs_snap(uint32_t* out, const CPUState* c) {
    std::memcpy(out, c->r, 32 * sizeof(uint32_t));
    out[32] = c->hi;
    out[33] = c->lo;
}

// CRC-32 over r1-r31, then HI and LO.
uint32_t regs_crc(const uint32_t* regs) { return crc32_compute(regs + 1, 33 * sizeof(uint32_t)); }

struct Loader {
    std::string cache, game;
    uint32_t config_hash = 0;
    std::vector<void*> handles;
    std::vector<std::string> loaded_paths;
    std::map<uint32_t, Entry> entries;  // by physical address: the highest tier's
    // A lower tier's candidate for an entry a higher tier also offers: it runs
    // while the higher one's code is stale and its own is not.
    std::map<uint32_t, Entry> lower;
    std::vector<LazyShard> lazy;
    std::map<uint32_t, std::vector<uint32_t>> lazy_index;  // entry -> shards not yet tried
    std::vector<uint32_t> blocked;
    bool native = true;
    uint64_t dispatch_native = 0, dispatch_interp = 0, stale = 0, refused = 0, hooked = 0;
    int (*mod_range_hooked)(uint32_t first, uint32_t end) = nullptr;
    std::string last_msg;
    bool attached = false;
    NativeCall ring[kRingSize] = {};
    // The native calls running now, innermost last (a guest call from native
    // code may run another).
    Entry* active[16] = {};
    uint64_t active_epoch[16] = {};  // the exception set-jump epoch at its start
    bool active_unit[16] = {};  // handed over by the interpreter's call bridge
    uint32_t active_n = 0;
    uint64_t selfmod = 0;
    // Dispatches the block list refused.
    uint64_t block_hits = 0;
    // Candidates' code compared with RAM: changes from matching to not
    // (invalidations) and back (revalidations), compares of code found
    // stale before (reval attempts, those still stale) and the CRC the
    // last state change or stale compare saw.
    uint64_t invalidations = 0, revalidations = 0, reval_attempts = 0, reval_miss = 0;
    uint32_t last_crc = 0, last_reval_crc = 0;
    // Stores into watched code (all, and when a candidate last went stale)
    // and the last one.
    uint64_t code_writes = 0, writes_at_invalid = 0;
    uint32_t last_write_pc = 0, last_write_addr = 0, last_write_size = 0;
    uint32_t adopted = 0;  // shards compiled and loaded during this run
    std::vector<FpRecord> fp = std::vector<FpRecord>(kFpSize);
    bool fp_on = false;  // PSX_OVERLAY_FP_LOG
    Probe probe;
    // Why a target was left to the interpreter (MissReason), row 1 for
    // kernel RAM (below 0x10000), row 0 for the rest.
    uint64_t miss[2][10] = {};
    std::vector<MissSlot> miss_cache = std::vector<MissSlot>(kMissCacheSize, kMissEmpty);
    uint32_t watched_gen = 1, loader_gen = 1;  // never 0
    // A replay's admission: only the listed units (shards' paths under the
    // game's folder) load while it is on.
    bool admit_on = false, rescan_admitted = false;
    std::vector<std::string> admit;
    void (*observer)(int kind, const char* unit) = nullptr;
    // Pairs (a shard and its manifest published with one pair id) loaded
    // so far; the same pair again is recognised and served by the first.
    struct Pair {
        uint64_t id;
        uint8_t tier;
        int provenance;
        std::vector<PsxOverlayManifestEntry> entries;
    };
    std::vector<Pair> pairs;
    uint64_t no_manifest = 0, pair_aliases = 0, cand_overflow = 0;
    // A netplay session's interpreted-only seal (bit 0 of the gate below,
    // which only the emulation thread changes), and whether a dispatch was
    // seen since initialisation or the last unsealing: the seal may be
    // taken only before the first.
    bool sealed = false, dispatch_seen = false;
    // Publications committed, and those refused at their commit.
    uint64_t pub_committed = 0, pub_refused = 0;
    size_t loaded_cap = 4096;
    // Candidates by the pages their ranges touch, and the range cache over
    // them; `range_gen` (never 0) moves with every registration.
    PageLinks<Entry*> range_index{kRangeLinkCap};
    std::vector<RangeSlot> range_cache = std::vector<RangeSlot>(kRangeCacheSize);
    uint32_t range_gen = 1;
    uint32_t resume_pages[64] = {};  // pages holding a candidate that resumes
    uint64_t range_native = 0;  // native runs entered inside a function's body
    // Lazy rows {shard, row} by the pages their ranges touch: a shard is
    // chosen for a call into its body as for one at its entry.
    PageLinks<std::pair<uint32_t, uint32_t>> lazy_pages{kLazyLinkCap};
    uint32_t lazy_untried = 0;
    uint64_t poll_left = 0;  // calls left to the interpreter for a poll loop
    // Words compiled code ran through the step slot and through the exec slot.
    uint64_t native_steps = 0, native_execs = 0;
    // Addresses left to the interpreter for a poll loop, by address: while
    // the poll skip may still take the loop, they are no entry (the
    // interpreter asks at every transfer there). Only speed rests on it: the
    // interpreter's answer is always the right one.
    struct PollMemo {
        uint32_t pc = 0, head = 0, branch = 0, gen = 0;
    };
    PollMemo poll_memo[64] = {};
    // A bit for every word of the first 8 MiB that an entry or a lazy row
    // ever named (never cleared): a transfer elsewhere asks no map.
    std::vector<uint32_t> entry_bits = std::vector<uint32_t>(0x800000u / 4 / 32);
};
// The candidates the loader holds at most: a shard that would not fit whole
// is suppressed and its functions stay interpreted.
constexpr size_t kCandidateCap = 32768;
Loader ldr;

// The session gate, changed only by compare-and-exchange: bit 0 is a netplay
// session's interpreted-only seal (nothing loads or runs natively), the
// other bits count publications being prepared, in steps of 2. A prepare
// on the compile thread and the seal thus exclude each other. The emulation
// thread, the only one that moves bit 0, reads it from ldr.sealed.
std::atomic<uint32_t> g_gate{0};
inline bool sealed() { return ldr.sealed; }
void set_gate(uint32_t value) {
    g_gate.store(value);
    ldr.sealed = (value & 1u) != 0;
}
// Nothing loads while sealed, while the self-check holds loading off or
// while frames are run again.
inline bool may_load() { return !sealed() && !overlay_loader_load_frozen() && !psx_services_resimulating(); }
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
// Publications the compile thread prepared and those it refused (the
// status reads them on the emulation thread).
std::atomic<uint64_t> g_pub_prepared{0}, g_pub_prepare_refused{0};
// The last message: the compile thread's prepare notes too.
std::mutex g_msg_mu;
// The canonical cache root, found on first use after initialisation (the
// compile thread's prepare and the emulation thread's commit both ask).
std::mutex g_root_mu;
std::string g_root_canon;
bool g_root_ok = false;

// Past the largest value a generation restarts at 1 and the cache is
// cleared, so an entry stored under an old 1 cannot match again.
void raise_gen(uint32_t& gen) {
    if (++gen == 0) {
        std::fill(ldr.miss_cache.begin(), ldr.miss_cache.end(), kMissEmpty);
        gen = 1;
    }
}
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

void note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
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
int h_grant(void* ctx, uint32_t pc, uint32_t w, uint32_t len, uint32_t done) {
    g_psx_cyc_batch += done;
    g_dirty_ram_insns_run += done;
    g_overlay_native_exec_pc = pc;
    ldr.native_steps += done + 1u;
    return psx_overlay_native_grant(static_cast<CPUState*>(ctx), pc, w, len);
}
int h_after_load(void* ctx, uint32_t pc, uint32_t w, uint32_t len, uint32_t reg, uint32_t use) {
    g_overlay_native_exec_pc = pc;
    const int k = psx_overlay_native_after_load(static_cast<CPUState*>(ctx), pc, w, len, reg, use);
    if (k > 0) {
        ldr.native_steps += (uint32_t)k;
        g_overlay_native_exec_pc = pc + 4u * (uint32_t)k;
    }
    ++ldr.native_steps;
    return k;
}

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
std::atomic<uint64_t> g_hashed_files{0}, g_hashed_reused{0};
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

uint32_t ram_offset(uint32_t a) { return (a & 0x1FFFFFFFu) & g_psx_ram_mask; }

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
    static const PsxOverlayGrant grant = {h_grant, &g_psx_cyc_batch, &g_dirty_ram_insns_run, &ldr.native_steps,
                                          &g_overlay_native_exec_pc};
    if (auto bind_grant = reinterpret_cast<void (*)(const PsxOverlayGrant*)>(dlsym(h, "overlay_bind_grant")))
        bind_grant(&grant);
    static const PsxOverlayLoadWait load_wait = {h_after_load};
    if (auto bind_wait = reinterpret_cast<void (*)(const PsxOverlayLoadWait*)>(dlsym(h, "overlay_bind_load_wait")))
        bind_wait(&load_wait);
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

bool ram_holds(const std::vector<std::pair<uint32_t, uint32_t>>& ranges, uint32_t want, uint64_t* gen_sum, int* state,
               int* slots, uint32_t* live = nullptr);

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

// The words of a branch or jump, and of what may not stand in a delay slot.
bool transfers(uint32_t w) {
    const uint32_t op = w >> 26, rt = (w >> 16) & 31u, fn = w & 63u;
    if (op == 0) return fn == 8 || fn == 9;
    if (op == 1) return rt == 0 || rt == 1 || rt == 16 || rt == 17;
    return op >= 2 && op <= 7;
}
bool slot_refused(uint32_t w) {
    const uint32_t op = w >> 26;
    return transfers(w) || op == 1 || (op >= 20 && op <= 23) || (op >= 16 && op <= 19 && ((w >> 21) & 31u) == 8);
}

// Whether every branch and jump in the ranges has its delay slot inside them
// (a CRC over the ranges says nothing of a slot outside), none sits in a
// slot, and none is of a form compiled code does not take (branch-likely,
// coprocessor branches, other REGIMM rows). Ranges are RAM offsets.
bool delay_slots_hashed(const std::vector<std::pair<uint32_t, uint32_t>>& ranges) {
    if (ranges.empty() || ranges.size() > 16 || !g_psx_ram) return false;
    const uint8_t* const ram = g_psx_ram;
    const uint64_t ram_size = g_psx_ram_size;
    const auto inside = [&ranges](uint32_t a) {
        return std::any_of(ranges.begin(), ranges.end(), [a](const std::pair<uint32_t, uint32_t>& r) {
            return a >= r.first && a - r.first + 4 <= r.second;
        });
    };
    // Opcodes 0-7 and 16-23 need a closer look; every other word is ordinary.
    constexpr uint64_t kCloser = 0x0000000000FF00FFull;
    for (const auto& r : ranges) {
        if (r.second <= 3) continue;
        if (((r.first | r.second) & 3u) || uint64_t(r.first) + r.second > ram_size) return false;
        const uint8_t* p = ram + r.first;
        for (uint32_t k = 0, n = r.second / 4; k < n; ++k, p += 4) {
            uint32_t w;
            std::memcpy(&w, p, 4);
            const uint32_t op = w >> 26;
            if (!((kCloser >> op) & 1u) || (op == 0 && ((w & 63u) - 8u) > 1u)) continue;
            if (op == 1 && !transfers(w)) return false;
            if (op >= 16) {
                if (op >= 20 || ((w >> 21) & 31u) == 8) return false;
                continue;
            }
            const uint32_t a = r.first + 4 * k;
            if (!inside(a + 4)) return false;
            uint32_t slot;
            std::memcpy(&slot, ram + a + 4, 4);
            if (slot_refused(slot)) return false;
        }
    }
    return true;
}

// Whether RAM still holds the code of `ranges` (CRC `want`): compared again
// only when a page under them was written since the last comparison; the
// CRC RAM gave in *live when it was compared now. Inlined: it is the exact
// hit's whole cost.
__attribute__((always_inline)) inline bool ram_holds(const std::vector<std::pair<uint32_t, uint32_t>>& ranges,
                                                     uint32_t want, uint64_t* gen_sum, int* state, int* slots,
                                                     uint32_t* live) {
    // A boot reset drops the watch: arm it again before trusting the sum.
    bool armed = true;
    for (const auto& r : ranges)
        for (uint32_t pg = r.first >> 12; pg <= (r.first + r.second - 1) >> 12 && pg < 2048; ++pg)
            armed &= ((g_psx_overlay_watch_bitmap[pg >> 5] >> (pg & 31u)) & 1u) != 0;
    if (!armed) {
        for (const auto& r : ranges) overlay_watch_set_range(r.first, r.second);
        *state = -1;
    }
    uint64_t sum = 0;
    for (const auto& r : ranges) sum += overlay_watch_pagegen_sum64(r.first, r.second);
    if (*state >= 0 && sum == *gen_sum) return *state == 0;
    uint32_t crc = 0xFFFFFFFFu;
    for (const auto& r : ranges) {
        if (uint64_t(r.first) + r.second > g_psx_ram_size) return false;
        crc = crc32_update(crc, g_psx_ram + r.first, r.second);
    }
    // Bytes of the manifest's CRC are the bytes the test ran on: it runs once.
    if (~crc == want && *slots < 0) *slots = delay_slots_hashed(ranges) ? 1 : 0;
    *state = ~crc == want && *slots == 1 ? 0 : 1;
    *gen_sum = sum;
    if (live) *live = ~crc;
    return *state == 0;
}

bool code_matches(Entry& e) {
    const int was = e.state;
    uint32_t crc = 0;
    ram_holds(e.ranges, e.crc, &e.gen_sum, &e.state, &e.slots, &crc);
    if (__builtin_expect(e.state != was, 0)) {
        ldr.last_crc = crc;
        if (was == 0) {
            ++ldr.invalidations;
            ldr.writes_at_invalid = ldr.code_writes;
        }
        if (was == 1 && e.state == 0) ++ldr.revalidations;
    }
    if (__builtin_expect(was == 1, 0)) {
        ++ldr.reval_attempts;
        ldr.reval_miss += e.state == 1 ? 1 : 0;
        if (crc) ldr.last_reval_crc = crc;
    }
    if (e.state == 1 && was != 1) {
        ++ldr.stale;
        note("entry 0x%08X stale: RAM no longer holds its code (crc 0x%08X, compiled from 0x%08X)", e.addr, crc, e.crc);
    }
    return e.state == 0;
}

// Whether a mod hooks the entry (its call, or an instruction in its ranges):
// native code would pass its hooks by, so the entry runs interpreted. The
// hook counts keep this to one test while no mod hooks anything.
bool mod_hooked(Entry& e) {
    if ((g_psx_mod_function_entry_hooks | g_psx_mod_instruction_hooks) == 0) return false;
    bool hooked = psx_mod_function_entry_has_hook(e.addr) != 0;
    if (!hooked && g_psx_mod_instruction_hooks && ldr.mod_range_hooked) {
        const uint32_t seg = e.addr & 0xE0000000u;
        for (const auto& r : e.ranges)
            if (ldr.mod_range_hooked(seg | r.first, seg | (r.first + r.second))) hooked = true;
    }
    if (hooked && !e.hooked_noted) {
        e.hooked_noted = true;
        note("entry 0x%08X stays interpreted: a mod hooks its code", e.addr);
    }
    return hooked;
}

// Whether a candidate runs a call into `phys` inside its body: its code
// resumes there, its ranges hold the address and begin at its entry (the
// function's code starts there), it is not left to the interpreter, and RAM
// holds its code.
// Whether its ranges hold the address, whatever RAM holds now.
bool range_holds(const Entry& e, uint32_t seg, uint32_t phys) {
    if (!e.resumes || e.sh.blacklisted || (e.addr & 0xE0000000u) != seg) return false;
    const uint32_t off = ram_offset(phys), entry = ram_offset(e.addr);
    bool inside = false;
    uint32_t lowest = UINT32_MAX;
    for (const auto& r : e.ranges) {
        inside = inside || (off >= r.first && off - r.first < r.second);
        lowest = std::min(lowest, r.first);
    }
    return inside && lowest == entry;
}
bool range_qualifies(Entry& e, uint32_t seg, uint32_t phys) { return range_holds(e, seg, phys) && code_matches(e); }

// The candidate whose body holds the target, by the range index (every
// candidate once the index overflowed), the cache answering a repeat until
// the next registration. Of several the higher tier, then the later found.
Entry* find_by_range(uint32_t target) {
    const uint32_t phys = target & 0x1FFFFFFFu, seg = target & 0xE0000000u;
    if (phys >= 0x00800000u) return nullptr;
    const uint32_t page = ram_offset(phys) >> 12;
    // Only a candidate that resumes qualifies (its pages are marked whether
    // the index could link it or not).
    if (!((ldr.resume_pages[page >> 5] >> (page & 31u)) & 1u)) return nullptr;
    const uint32_t key = seg | phys;
    RangeSlot& slot = ldr.range_cache[range_slot_of(key)];
    if (slot.key == key && slot.gen == ldr.range_gen) {
        // Code the interpreter runs beside compiled functions asks here at
        // every transfer: an address no candidate holds is answered at once.
        if (slot.none) return nullptr;
        if (slot.e && range_qualifies(*slot.e, seg, phys)) return slot.e;
    }
    Entry* best = nullptr;
    bool held = false;
    const auto consider = [&](Entry* e) {
        if ((best && e->tier < best->tier) || !range_holds(*e, seg, phys)) return;
        held = true;
        if (code_matches(*e)) best = e;
    };
    if (ldr.range_index.overflow) {
        for (auto* m : {&ldr.entries, &ldr.lower})
            for (auto& kv : *m) consider(&kv.second);
    } else {
        for (int32_t l = ldr.range_index.head[page]; l >= 0; l = ldr.range_index.links[size_t(l)].next)
            consider(ldr.range_index.links[size_t(l)].item);
    }
    slot = {key, ldr.range_gen, best, !held};
    return best;
}

// The checks of a call into a candidate's body, as at its entry; the
// shadow diff compares whole calls, so a body it watches is interpreted.
Entry* choose_body(Entry* e, uint32_t target, int* outcome, int* reason, bool* by_range) {
    for (uint32_t b : ldr.blocked)
        if (b == (target & 0x1FFFFFFFu) || b == (e->addr & 0x1FFFFFFFu)) {
            *outcome = kProbeBlocked;
            *reason = kMissOffOrBlocked;
            ++ldr.block_hits;
            return nullptr;
        }
    if (e->sh.device_touch) {
        ++ldr.dispatch_interp;
        *outcome = kProbeLeft;
        *reason = kMissDeviceTouch;
        return nullptr;
    }
    if (mod_hooked(*e)) {
        ++ldr.hooked;
        ++ldr.dispatch_interp;
        *outcome = kProbeHooked;
        *reason = kMissModHook;
        return nullptr;
    }
    if (__builtin_expect(overlay_shadow_mode() || e->sh.prove, 0) &&
        (e->sh.prove || overlay_shadow_selected(e->addr, e->ranges, nullptr))) {
        ++ldr.dispatch_interp;
        *outcome = kProbeLeft;
        *reason = kMissDiffGate;
        return nullptr;
    }
    *by_range = true;
    *outcome = kProbeNative;
    return e;
}

// `may_load`: no shard was loaded during this dispatch yet.
Entry* choose_entry(uint32_t target, int* outcome, int* reason, bool may_load = true, bool* by_range = nullptr) {
    const uint32_t seg = target & 0xE0000000u;
    if (seg != 0 && seg != 0x80000000u && seg != 0xA0000000u) {
        *reason = kMissSegment;
        return nullptr;
    }
    if (!ldr.native) {
        *outcome = kProbeOff;
        *reason = kMissOffOrBlocked;
        return nullptr;
    }
    auto it = ldr.entries.find(target & 0x1FFFFFFFu);
    if (it == ldr.entries.end()) {
        *reason = kMissNoCandidate;
        // A call into a function's body: the candidate whose code resumes
        // there, else a shard not loaded yet that offers one.
        Entry* body = by_range ? find_by_range(target) : nullptr;
        if (!body && by_range && may_load && ldr.lazy_untried && load_for(target & 0x1FFFFFFFu)) {
            may_load = false;
            it = ldr.entries.find(target & 0x1FFFFFFFu);
            if (it == ldr.entries.end()) body = find_by_range(target);
        }
        if (body) return choose_body(body, target, outcome, reason, by_range);
        if (it == ldr.entries.end()) return nullptr;
    }
    for (uint32_t b : ldr.blocked)
        if ((b & 0x1FFFFFFFu) == (target & 0x1FFFFFFFu)) {
            *outcome = kProbeBlocked;
            *reason = kMissOffOrBlocked;
            ++ldr.block_hits;
            return nullptr;
        }
    // Diverged or escaped under the shadow diff: the interpreter keeps it.
    if (it->second.sh.device_touch || it->second.sh.blacklisted) {
        ++ldr.dispatch_interp;
        *outcome = kProbeLeft;
        *reason = it->second.sh.device_touch ? kMissDeviceTouch : kMissStale;
        return nullptr;
    }
    if (mod_hooked(it->second)) {
        ++ldr.hooked;
        ++ldr.dispatch_interp;
        *outcome = kProbeHooked;
        *reason = kMissModHook;
        return nullptr;
    }
    if (!code_matches(it->second)) {
        // A lower tier compiled from the bytes RAM holds now runs instead.
        const auto low = ldr.lower.find(target & 0x1FFFFFFFu);
        if (low != ldr.lower.end() && !low->second.sh.device_touch && !low->second.sh.blacklisted &&
            code_matches(low->second)) {
            *outcome = kProbeNative;
            return &low->second;
        }
        // A shard not loaded yet may hold the code RAM has now.
        if (may_load && !ldr.lazy_index.empty() && load_for(target & 0x1FFFFFFFu))
            return choose_entry(target, outcome, reason, false, by_range);
        ++ldr.dispatch_interp;
        *outcome = kProbeStale;
        *reason = kMissStale;
        return nullptr;
    }
    *outcome = kProbeNative;
    return &it->second;
}

void count_miss(uint32_t target, int reason) { ++ldr.miss[(target & 0x1FFFFFFFu) < 0x10000u ? 1 : 0][reason]; }

// Whether a miss at the target may be remembered: kernel RAM, at or above
// the overlay floor, or on a dirty page (never clean static text), and no
// shard not loaded yet offers code there, since RAM may come to hold that
// code without a generation moving. Stale candidates are compared each time:
// their page generations already make that cheap.
bool miss_rememberable(uint32_t target) {
    const uint32_t phys = target & 0x1FFFFFFFu;
    if (phys >= 0x10000u && phys < g_overlay_region_floor && !dirty_ram_is_dirty(target)) return false;
    if (ldr.lazy_untried == 0) return true;
    return ldr.lazy_index.find(phys) == ldr.lazy_index.end() && phys < 0x00800000u && !ldr.lazy_pages.overflow &&
           ldr.lazy_pages.head[ram_offset(phys) >> 12] < 0;
}

Entry* choose(uint32_t target, int* outcome, bool* by_range) {
    const uint32_t seg = target & 0xE0000000u;
    MissSlot* slot = nullptr;
    if (ldr.native && (seg == 0 || seg == 0x80000000u || seg == 0xA0000000u)) {
        slot = &ldr.miss_cache[(target >> 2) & (kMissCacheSize - 1)];
        if (slot->target == target && slot->code_gen == g_dirty_ram_code_gen && slot->watched_gen == ldr.watched_gen &&
            slot->loader_gen == ldr.loader_gen) {
            count_miss(target, kMissRemembered);
            return nullptr;
        }
    }
    int reason = 0;
    Entry* e = choose_entry(target, outcome, &reason, true, by_range);
    if (!e) {
        count_miss(target, reason);
        if (slot && reason == kMissNoCandidate && miss_rememberable(target))
            *slot = {target, g_dirty_ram_code_gen, ldr.watched_gen, ldr.loader_gen};
    }
    return e;
}

bool covers(const Entry& e, uint32_t phys) {
    const uint32_t off = ram_offset(phys);
    if (phys >= 0x00800000u) return false;
    for (const auto& r : e.ranges)
        if (off >= r.first && off - r.first < r.second) return true;
    return false;
}

// What the armed probe notes of one dispatch at its address.
void probe_note(uint32_t target, const Entry* e, int outcome) {
    Probe& p = ldr.probe;
    ++p.count;
    p.outcome = outcome;
    const uint32_t phys = target & 0x1FFFFFFFu;
    p.in_range = 0;
    for (const auto* m : {&ldr.entries, &ldr.lower})
        for (const auto& kv : *m) p.in_range += covers(kv.second, phys) ? 1 : 0;
    const auto it = ldr.entries.find(phys);
    const Entry* shown = e ? e : (it != ldr.entries.end() ? &it->second : nullptr);
    p.chosen = e ? e->addr : 0;
    p.ci = shown && shown->ci ? 1 : 0;
    p.nranges = shown ? int(shown->ranges.size()) : 0;
    p.crc_matched = shown && shown->state == 0 ? int(shown->ranges.size()) : 0;
}

Entry* native_entry(uint32_t target, bool* by_range) {
    int outcome = kProbeNone;
    Entry* e = choose(target, &outcome, by_range);
    if (__builtin_expect(ldr.probe.pc != 0, 0) && ldr.probe.pc == (target & 0x1FFFFFFFu))
        probe_note(target, e, outcome);
    return e;
}

// The shadow diff's gate for this call (0 when it is not selected).
int shadow_gate(const Entry& e, uint32_t target) {
    if (e.sh.prove) return overlay_shadow_gate(e.sh, target);
    const OverlayRanges* at = nullptr;
    if (const uint32_t a = overlay_shadow_addr()) {
        const auto it = ldr.entries.find(a & 0x1FFFFFFFu);
        if (it != ldr.entries.end()) at = &it->second.ranges;
    }
    return overlay_shadow_selected(e.addr, e.ranges, at) ? overlay_shadow_gate(e.sh, target) : 0;
}

// The poll loops of e's code, read from RAM while it holds that code.
void find_polls(Entry& e) {
    e.polls_found = true;
    const uint32_t seg = e.addr & 0xE0000000u;
    const auto inside = [&e](uint32_t a) {
        return std::any_of(e.ranges.begin(), e.ranges.end(), [a](const std::pair<uint32_t, uint32_t>& r) {
            return a >= r.first && a - r.first + 4 <= r.second;
        });
    };
    for (const auto& r : e.ranges) {
        if (uint64_t(r.first) + r.second > g_psx_ram_size) continue;
        for (uint32_t a = r.first; a + 4 <= r.first + r.second; a += 4) {
            uint32_t w;
            std::memcpy(&w, g_psx_ram + a, 4);
            const uint32_t op = w >> 26, rt = (w >> 16) & 31u;
            // Branches and J; calls and jumps through a register make no loop.
            if (!(op == 2 || (op >= 4 && op <= 7) || (op == 1 && rt <= 1))) continue;
            const uint32_t head = op == 2 ? ram_offset((((seg | a) + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2))
                                          : a + 4 + (uint32_t(int32_t(int16_t(w & 0xFFFFu))) << 2);
            if (head < a && a - head <= 60 && inside(head) && psx_poll_skip_loop_fits(seg | head, seg | a))
                e.polls.emplace_back(head, a);
        }
    }
}

// Whether e has a poll loop the poll skip may pass over: the interpreter
// runs the call at pc then. A round run partly natively would never look
// alike to the skip, and on the demo's functions the code around their
// loops ran slower natively than the interpreter's pre-decoded runs.
bool poll_skip_takes(const Entry& e, uint32_t pc) {
    const uint32_t at = ram_offset(pc);
    for (const auto& l : e.polls) {
        const uint32_t head = pc - at + l.first, branch = pc - at + l.second;
        if (!psx_poll_skip_may_take(head, branch)) continue;
        ldr.poll_memo[(pc >> 2) & 63u] = {pc, head, branch, ldr.range_gen};
        return true;
    }
    return false;
}

// A remembered address of a function whose poll loop the skip may still take.
inline bool poll_memo_declines(uint32_t pc) {
    const Loader::PollMemo& m = ldr.poll_memo[(pc >> 2) & 63u];
    return m.pc == pc && pc != 0 && m.gen == ldr.range_gen && psx_poll_skip_may_take(m.head, m.branch);
}

// Whether the innermost running native call has a poll loop the loader now
// leaves to the interpreter (the skip may take it again once a reset forgets
// what it found): native code leaves at its next loop back.
int running_poll_call(uint32_t pc) {
    if (ldr.active_n == 0 || ldr.active_n > 16) return 0;
    const Entry& e = *ldr.active[ldr.active_n - 1];
    return !e.polls.empty() && poll_skip_takes(e, pc) ? 1 : 0;
}

// Whether the interpreter's step would do more than compiled code does at
// e's words: precision-geometry tracking, an armed data breakpoint (the
// table's store slots do not check it) or a site hook on one of its pages.
bool interpreter_only(const Entry& e) {
    if ((g_pgxp_active | g_psx_cop0_write_break_armed) != 0) return true;
    if (g_interp_site_hooks == 0) return false;
    const uint32_t seg = e.addr & 0xE0000000u;
    for (const auto& r : e.ranges)
        for (uint32_t p = r.first & ~0xFFFu; p < r.first + r.second; p += 0x1000u)
            if (interp_sites_on_page(seg | p)) return true;
    return false;
}

int run_native(CPUState* ctx, uint32_t target, bool unit) {
    // A delayed load still to land belongs to the callee's first step.
    if (!psx_overlay_native_enter_ok(ctx)) return 0;
    if (__builtin_expect(poll_memo_declines(target), 0)) {
        ++ldr.poll_left;
        return 0;
    }
    bool body = false;
    Entry* e = native_entry(target, &body);
    if (!e) return 0;
    if (__builtin_expect((g_pgxp_active | g_psx_cop0_write_break_armed | g_interp_site_hooks) != 0, 0) &&
        interpreter_only(*e)) {
        ++ldr.dispatch_interp;
        return 0;
    }
    if (__builtin_expect(!e->polls_found, 0)) find_polls(*e);
    if (__builtin_expect(!e->polls.empty(), 0) && poll_skip_takes(*e, target)) {
        ++ldr.poll_left;
        return 0;
    }
    // The transfer the interpreter would have noted as it followed it: the
    // title's entry (or a mod plan's trigger) taken natively still counts.
    fntrace_note_transfer(ctx, target);
    if (__builtin_expect((overlay_shadow_mode() || e->sh.prove) && !body, 0)) {
        const int gate = shadow_gate(*e, target);
        if (gate == 1) return overlay_shadow_run(ctx, &e->sh, target);
        if (gate == 2) {
            ++ldr.dispatch_interp;
            count_miss(target, kMissDiffGate);
            return 0;
        }
    }
    const uint64_t seq = ldr.dispatch_native++;
    const uint32_t ret = ctx->r[31];
    FpRecord& fp = ldr.fp[seq % kFpSize];
    if (ldr.fp_on) regs_snap(fp.in, ctx);
    // Inside its body the code starts where the call landed.
    ctx->pc = body ? target : 0;
    ldr.range_native += body ? 1 : 0;
    const uint32_t depth = ldr.active_n;
    const uint32_t units = overlay_irq_unit_depth();
    if (depth < 16) {
        ldr.active_epoch[depth] = psx_exception_setjmp_epoch();
        ldr.active_unit[depth] = unit;
        ldr.active[ldr.active_n++] = e;
    }
    if (unit) overlay_irq_set_unit_depth(units + 1);
    const uint64_t bad = overlay_irq_bad_entry_count();
    const uint64_t slice = overlay_irq_slice_begin();
    e->fn(ctx);
    overlay_irq_slice_end(slice);
    ldr.active_n = depth;
    overlay_irq_set_unit_depth(units);
    if (__builtin_expect(overlay_irq_bad_entry_count() != bad, 0)) {
        // The code met an entry it cannot serve: the interpreter takes the
        // call on from the state it left.
        --ldr.dispatch_native;
        ++ldr.dispatch_interp;
        count_miss(target, kMissBadEntry);
        ctx->r[0] = 0;
        ctx->pc = 0;
        return 0;
    }
    ctx->r[0] = 0;
    if (ldr.fp_on) {
        regs_snap(fp.out, ctx);
        fp.seq = seq;
        fp.cycle = psx_get_cycle_count();
        fp.addr = e->addr & 0x1FFFFFFFu;
    }
    ldr.ring[seq % kRingSize] = {seq, e->addr, ret, ctx->pc, e->tier};
    // A return to the caller's link is a plain return.
    if (ctx->pc == ret) ctx->pc = 0;
    overlay_post_dispatch_irq_pump(ctx);
    return 1;
}

int dispatch(CPUState* ctx, uint32_t target, uint32_t) {
    ldr.dispatch_seen = true;
    if (sealed() || !run_native(ctx, target, false)) return 0;
    if (ctx->pc == 0) ctx->pc = ctx->r[31];
    return 1;
}

// A call the interpreter hands over (its JAL/JALR bridge): the interrupt
// checks inside may be deferred to the interpreter's own.
int call(CPUState* ctx, uint32_t target) {
    ldr.dispatch_seen = true;
    return sealed() ? 0 : run_native(ctx, target, true);
}

// Whether pc lies in the innermost running native call's ranges.
int in_running_ranges(uint32_t pc) {
    if (ldr.active_n == 0 || ldr.active_n > 16) return 0;
    const Entry& e = *ldr.active[ldr.active_n - 1];
    return ((pc ^ e.addr) & 0xE0000000u) == 0 && covers(e, pc & 0x1FFFFFFFu) ? 1 : 0;
}

// A store into watched code: a running native call whose ranges it hits
// rewrites its own code, and is never chosen again.
void code_write(uint32_t offset, uint32_t size) {
    raise_gen(ldr.watched_gen);
    ++ldr.code_writes;
    ldr.last_write_pc = g_debug_last_store_pc;
    ldr.last_write_addr = offset;
    ldr.last_write_size = size;
    for (uint32_t k = 0; k < ldr.active_n; ++k) {
        Entry& e = *ldr.active[k];
        if (e.sh.blacklisted) continue;
        for (const auto& r : e.ranges) {
            if (offset < r.first + r.second && r.first < offset + size) {
                e.sh.blacklisted = true;
                ++ldr.selfmod;
                note("blacklist self-mod entry 0x%08X (write 0x%08X)", e.addr, (e.addr & 0xE0000000u) | offset);
                break;
            }
        }
    }
}

// A long jump left native calls behind: to the scheduler all of them, to an
// exception delivery those that began inside its run.
void units_left() {
    uint32_t n = 0;
    for (uint32_t k = 0; k < ldr.active_n; ++k) n += ldr.active_unit[k] ? 1 : 0;
    overlay_irq_set_unit_depth(n);
}
void escape() {
    ldr.active_n = 0;
    units_left();
    overlay_shadow_escape_cleanup();
}
void escape_epoch(uint64_t epoch) {
    while (ldr.active_n > 0 && ldr.active_epoch[ldr.active_n - 1] >= epoch) --ldr.active_n;
    units_left();
    overlay_shadow_escape_fixup(epoch);
}

// An address no candidate names or holds, as the range cache last found it:
// the code the interpreter runs beside compiled functions asks at every
// transfer, answered here without a call.
inline bool known_absent(uint32_t pc, uint32_t phys) {
    if (phys >= 0x800000u || ((ldr.entry_bits[phys >> 7] >> ((phys >> 2) & 31u)) & 1u)) return false;
    const uint32_t page = ram_offset(phys) >> 12;
    if (!((ldr.resume_pages[page >> 5] >> (page & 31u)) & 1u)) return true;
    const uint32_t key = (pc & 0xE0000000u) | phys;
    const RangeSlot& slot = ldr.range_cache[range_slot_of(key)];
    return slot.key == key && slot.gen == ldr.range_gen && slot.none;
}

int has_entry(uint32_t pc) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    if (__builtin_expect(!ldr.native, 0)) {
        // Native runs off: a call the loader would have been asked about is
        // a miss for that reason.
        if (phys < 0x800000u && ((ldr.entry_bits[phys >> 7] >> ((phys >> 2) & 31u)) & 1u) &&
            (ldr.entries.count(phys) != 0 || ldr.lazy_index.count(phys) != 0))
            count_miss(pc, kMissOffOrBlocked);
        return 0;
    }
    if (known_absent(pc, phys) || poll_memo_declines(pc)) return 0;
    // Past RAM (the boot ROM's calls among them) only an entry named there,
    // looked up only while one lies that high (a map's last key is at hand).
    const auto above = [phys](const auto& m) { return !m.empty() && m.rbegin()->first >= 0x800000u && m.count(phys); };
    if (phys >= 0x800000u) return above(ldr.entries) || above(ldr.lazy_index) ? 1 : 0;
    if (((ldr.entry_bits[phys >> 7] >> ((phys >> 2) & 31u)) & 1u) &&
        (ldr.entries.count(phys) != 0 || ldr.lazy_index.count(phys) != 0))
        return 1;
    // A body that runs natively from pc.
    return find_by_range(pc) != nullptr ? 1 : 0;
}

// The loader's state under the names every status reader knows: which
// candidates were compared with RAM, what the loads and the code checks
// counted, the last store into watched code, the lowest candidate's live
// state, the page links and overflows, the execution core's delivery
// counts and the interrupt checks' unit depth.
void the_status_keys(std::string& out) {
    std::vector<uint32_t> checked;
    for (const auto& kv : ldr.entries)
        if (kv.second.state >= 0) checked.push_back(kv.second.addr);
    std::string cache;
    for (char c : ldr.cache) {
        if (c == '\\' || c == '"') cache += '\\';
        if (uint8_t(c) >= 0x20) cache += c;
        if (cache.size() > 765) break;
    }
    std::string game;
    for (char c : ldr.game)
        if (c != '"' && c != '\\' && uint8_t(c) >= 0x20 && game.size() < 63) game += c;
    char b[1024];
    std::snprintf(
        b, sizeof b,
        "\"active\":%d,\"regions_checked\":%zu,\"last_crc\":\"0x%08X\",\"file_found\":%d,\"cache_dir\":\"%s\","
        "\"game_id\":\"%s\",",
        ldr.cache.empty() ? 0 : 1, checked.size(), ldr.last_crc, (ldr.lazy.empty() && ldr.handles.empty()) ? 0 : 1,
        cache.c_str(), game.c_str());
    out += b;
    if (!checked.empty()) {
        out += "\"checked\":[";
        for (size_t k = 0; k < checked.size() && k < 8; ++k) {
            std::snprintf(b, sizeof b, "%s\"0x%08X\"", k ? "," : "", checked[k]);
            out += b;
        }
        out += "],";
    }
    uint64_t stale_blocked = 0, segment_interp = 0;
    for (int row = 0; row < 2; ++row) {
        stale_blocked += ldr.miss[row][kMissStale];
        segment_interp += ldr.miss[row][kMissSegment];
    }
    uint32_t unregistered = 0;
    for (const LazyShard& z : ldr.lazy)
        if (!z.tried) unregistered += uint32_t(z.rows.size());
    // The lowest candidate as the code check sees it now.
    int r0_valid = 0;
    uint32_t r0_lo = 0, r0_hi = 0, r0_live = 0;
    if (!ldr.entries.empty()) {
        Entry& e = ldr.entries.begin()->second;
        r0_valid = e.state == 0 ? 1 : 0;
        for (const auto& r : e.ranges) {
            const uint32_t seg = e.addr & 0xE0000000u;
            if (r0_lo == 0 || (seg | r.first) < r0_lo) r0_lo = seg | r.first;
            r0_hi = std::max(r0_hi, seg | (r.first + r.second));
        }
        std::vector<uint8_t> bytes;
        for (const auto& r : e.ranges)
            if (uint64_t(r.first) + r.second <= g_psx_ram_size)
                bytes.insert(bytes.end(), g_psx_ram + r.first, g_psx_ram + r.first + r.second);
        r0_live = crc32_compute(bytes.data(), uint32_t(bytes.size()));
    }
    std::snprintf(
        b, sizeof b,
        "\"regions\":%zu,\"loads\":%zu,\"invalidations\":%llu,\"revalidations\":%llu,\"unregistered_funcs\":%u,"
        "\"dispatch_interp_fallback\":%llu,\"stale_blocked\":%llu,\"last_write_pc\":\"0x%08X\","
        "\"last_write_addr\":\"0x%08X\",\"last_write_size\":%u,\"r0_valid\":%d,\"r0_writes_since_invalid\":%llu,"
        "\"r0_fn_lo\":\"0x%08X\",\"r0_fn_hi\":\"0x%08X\",\"r0_crc_live\":\"0x%08X\",\"reval_attempts\":%llu,"
        "\"reval_crc_miss\":%llu,\"last_reval_crc\":\"0x%08X\",",
        ldr.lazy.size(), ldr.loaded_paths.size(), (unsigned long long)ldr.invalidations,
        (unsigned long long)ldr.revalidations, unregistered, (unsigned long long)ldr.dispatch_interp,
        (unsigned long long)stale_blocked, ldr.last_write_pc,
        ldr.last_write_addr ? 0x80000000u | ldr.last_write_addr : 0, ldr.last_write_size, r0_valid,
        (unsigned long long)(ldr.code_writes - ldr.writes_at_invalid), r0_lo, r0_hi, r0_live,
        (unsigned long long)ldr.reval_attempts, (unsigned long long)ldr.reval_miss, ldr.last_reval_crc);
    out += b;
    uint64_t checks = 0, deliveries = 0, nested = 0;
    int32_t dispatches = 0, in_exc = 0, cooldown = 0;
    psx_get_freeze_diag(&checks, &dispatches, &in_exc, &cooldown, &deliveries, &nested);
    std::snprintf(b, sizeof b,
                  "\"gen_fastpath\":%llu,\"range_index_overflow\":%d,\"lazy_manifests\":%zu,"
                  "\"lazy_manifest_overflow\":%d,\"candidate_overflow\":%llu,\"segment_alias_interp\":%llu,"
                  "\"segment_native\":%llu,\"irq_need_defer\":%llu,\"irq_need_delivery\":%llu,\"irq_skip_none\":%llu,"
                  "\"irq_skip_sr\":%llu,\"irq_skip_cooldown\":%llu,\"irq_skip_nested\":%llu,\"call_unit_depth\":%u,"
                  "\"block_hits\":%llu,",
                  (unsigned long long)ldr.miss[0][kMissRemembered] + ldr.miss[1][kMissRemembered],
                  ldr.range_index.overflow ? 1 : 0, ldr.lazy.size(), ldr.lazy_pages.overflow ? 1 : 0,
                  (unsigned long long)ldr.cand_overflow, (unsigned long long)segment_interp,
                  (unsigned long long)ldr.dispatch_native, 0ull, (unsigned long long)deliveries, 0ull, 0ull, 0ull,
                  (unsigned long long)nested, overlay_irq_unit_depth(), (unsigned long long)ldr.block_hits);
    out += b;
}

// Guest instructions run from RAM code, either way: the poll skip's rounds
// are counted among the interpreter's but none of them ran.
uint64_t ram_insns() {
    PsxPollSkipStats skips{};
    psx_poll_skip_stats(&skips);
    return g_dirty_ram_insns_run - std::min(skips.insns, g_dirty_ram_insns_run);
}

void status(std::string& out) {
    std::string msg;
    for (char c : overlay_loader_last_msg()) {
        if (c == '"' || c == '\\') msg += '\\';
        if (uint8_t(c) >= 0x20) msg += c;
    }
    char b[512];
    std::snprintf(b, sizeof b,
                  "\"shards\":%zu,\"entries\":%zu,\"registered\":%zu,\"native\":%d,\"dispatch_native\":%llu,\"dispatch_"
                  "interp\":%llu,"
                  "\"stale\":%llu,\"refused\":%llu,\"hooked\":%llu,\"blocked\":%zu,\"selfmod\":%llu,"
                  "\"no_manifest\":%llu,\"pair_aliases\":%llu,\"cand_overflow\":%llu,\"last_msg\":\"",
                  ldr.handles.size(), ldr.entries.size(), ldr.entries.size(), ldr.native ? 1 : 0,
                  (unsigned long long)ldr.dispatch_native, (unsigned long long)ldr.dispatch_interp,
                  (unsigned long long)ldr.stale, (unsigned long long)ldr.refused, (unsigned long long)ldr.hooked,
                  ldr.blocked.size(), (unsigned long long)ldr.selfmod, (unsigned long long)ldr.no_manifest,
                  (unsigned long long)ldr.pair_aliases, (unsigned long long)ldr.cand_overflow);
    out += b;
    out += msg;
    out += "\",";
    the_status_keys(out);
    overlay_irq_status(out);
    if (g_warm)
        std::snprintf(b, sizeof b, ",\"image_warm\":%d,\"image_warm_pending\":%u,\"image_warm_loaded\":%u",
                      g_warm->enabled ? 1 : 0, g_warm->pending.load(), g_warm->loaded.load());
    out += g_warm ? b : "";
    out += ",\"miss_reasons\":[";
    for (int row = 0; row < 2; ++row) {
        out += row ? ",[" : "[";
        for (int k = 0; k < 10; ++k) {
            std::snprintf(b, sizeof b, "%s%llu", k ? "," : "", (unsigned long long)ldr.miss[row][k]);
            out += b;
        }
        out += "]";
    }
    out += "]";
    std::snprintf(
        b, sizeof b,
        ",\"range_native\":%llu,\"range_links\":%zu,\"range_overflow\":%d,\"lazy_links\":%zu,\"lazy_overflow\":%d,"
        "\"poll_left\":%llu,\"native_steps\":%llu,\"native_execs\":%llu,\"ram_insns\":%llu,\"native_insns\":%llu",
        (unsigned long long)ldr.range_native, ldr.range_index.links.size(), ldr.range_index.overflow ? 1 : 0,
        ldr.lazy_pages.links.size(), ldr.lazy_pages.overflow ? 1 : 0, (unsigned long long)ldr.poll_left,
        (unsigned long long)ldr.native_steps, (unsigned long long)ldr.native_execs, (unsigned long long)ram_insns(),
        (unsigned long long)ldr.native_steps);
    out += b;
    // Publications: being prepared now, prepared (or refused there) on the
    // compile thread, committed or refused at their commit; the seal and
    // the self-check's hold on loading; shard files hashed and digests
    // taken again without hashing.
    const uint32_t gate = g_gate.load();
    std::snprintf(b, sizeof b,
                  ",\"publishing\":%u,\"pub_prepared\":%llu,\"pub_prepare_refused\":%llu,\"pub_committed\":%llu,"
                  "\"pub_refused\":%llu,\"sealed\":%u,\"load_frozen\":%d,\"files_hashed\":%llu,\"digests_reused\":%llu",
                  gate >> 1, (unsigned long long)g_pub_prepared.load(),
                  (unsigned long long)g_pub_prepare_refused.load(), (unsigned long long)ldr.pub_committed,
                  (unsigned long long)ldr.pub_refused, gate & 1u, overlay_loader_load_frozen(),
                  (unsigned long long)g_hashed_files.load(), (unsigned long long)g_hashed_reused.load());
    out += b;
}

// The rows of shards not loaded yet whose entry or ranges hold pc.
void lazy_candidates(std::string& out, uint32_t pc) {
    const uint32_t want = pc & 0x1FFFFFFFu, off = ram_offset(pc);
    out += "[";
    bool first = true;
    char b[192];
    for (const LazyShard& z : ldr.lazy) {
        if (z.tried) continue;
        for (const LazyRow& r : z.rows) {
            bool covers = (r.entry & 0x1FFFFFFFu) == want;
            for (const auto& g : r.ranges)
                covers = covers || (want < 0x00800000u && off >= g.first && off - g.first < g.second);
            if (!covers) continue;
            std::snprintf(b, sizeof b,
                          "%s{\"entry\":\"0x%08X\",\"crc\":\"0x%08X\",\"state\":\"lazy\",\"tier\":\"%s\",\"shard\":",
                          first ? "" : ",", r.entry, r.crc, tier_name(z.tier));
            out += b;
            out += "\"" + z.name + "\",\"ranges\":[";
            for (size_t i = 0; i < r.ranges.size(); ++i) {
                std::snprintf(b, sizeof b, "%s[\"0x%08X\",%u]", i ? "," : "", r.ranges[i].first, r.ranges[i].second);
                out += b;
            }
            out += "]}";
            first = false;
        }
    }
    out += "]";
}

void candidates(std::string& out, uint32_t pc, int has_pc) {
    if (has_pc == 2) return lazy_candidates(out, pc);
    const uint32_t want = pc & 0x1FFFFFFFu;
    out += "[";
    bool first = true;
    char b[192];
    const auto one = [&](uint32_t phys, const Entry& e) {
        bool covers = !has_pc || phys == want;
        const uint32_t off = ram_offset(pc);
        for (const auto& r : e.ranges)
            covers = covers || (want < 0x00800000u && off >= r.first && off - r.first < r.second);
        if (!covers) return;
        const bool blocked =
            std::any_of(ldr.blocked.begin(), ldr.blocked.end(), [&](uint32_t a) { return (a & 0x1FFFFFFFu) == phys; });
        const std::string& path = e.shard < ldr.loaded_paths.size() ? ldr.loaded_paths[e.shard] : std::string();
        const std::string shard = path.substr(path.rfind('/') + 1);
        std::snprintf(b, sizeof b,
                      "%s{\"entry\":\"0x%08X\",\"crc\":\"0x%08X\",\"state\":\"%s\",\"blocked\":%s,\"tier\":\"%s\","
                      "\"shard\":",
                      first ? "" : ",", e.addr, e.crc,
                      e.state < 0    ? "unchecked"
                      : e.state == 0 ? "matches"
                                     : "stale",
                      blocked ? "true" : "false", tier_name(e.tier));
        out += b;
        out += "\"" + shard + "\",\"ranges\":[";  // shard names are hex and ".so"
        for (size_t i = 0; i < e.ranges.size(); ++i) {
            std::snprintf(b, sizeof b, "%s[\"0x%08X\",%u]", i ? "," : "", e.ranges[i].first, e.ranges[i].second);
            out += b;
        }
        out += "]}";
        first = false;
    };
    for (const auto& kv : ldr.entries) one(kv.first, kv.second);
    for (const auto& kv : ldr.lower) one(kv.first, kv.second);
    out += "]";
}

void native_ring(std::string& out) {
    char b[160];
    std::snprintf(b, sizeof b, "{\"native\":%d,\"calls\":%llu,\"recent\":[", ldr.native ? 1 : 0,
                  (unsigned long long)ldr.dispatch_native);
    out += b;
    const uint64_t n = ldr.dispatch_native, from = n > kRingSize ? n - kRingSize : 0;
    for (uint64_t q = from; q < n; ++q) {
        const NativeCall& c = ldr.ring[q % kRingSize];
        std::snprintf(b, sizeof b,
                      "%s{\"seq\":%llu,\"entry\":\"0x%08X\",\"ra\":\"0x%08X\",\"next\":\"0x%08X\",\"tier\":\"%s\"}",
                      q == from ? "" : ",", (unsigned long long)c.seq, c.entry, c.ra, c.next, tier_name(c.tier));
        out += b;
    }
    out += "]}";
}

// The fingerprints of the most recent native calls, oldest first, as a JSON
// array; their number in *count.
void fp_records(std::string& out, int* count) {
    const uint64_t n = ldr.fp_on ? ldr.dispatch_native : 0, from = n > kFpSize ? n - kFpSize : 0;
    char b[160];
    out += "[";
    for (uint64_t q = from; q < n; ++q) {
        const FpRecord& f = ldr.fp[q % kFpSize];
        std::snprintf(b, sizeof b,
                      "%s\n{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"native\":1,\"in_crc\":\"0x%08X\","
                      "\"out_crc\":\"0x%08X\",\"in\":[",
                      q == from ? "" : ",", (unsigned long long)f.seq, (unsigned long long)f.cycle, f.addr,
                      regs_crc(f.in), regs_crc(f.out));
        out += b;
        for (const uint32_t* regs : {f.in, f.out}) {
            for (int r = 0; r < 34; ++r) {
                std::snprintf(b, sizeof b, "%s\"0x%08X\"", r ? "," : "", regs[r]);
                out += b;
            }
            out += regs == f.in ? "],\"out\":[" : "]}";
        }
    }
    out += "\n]\n";
    *count = int(n - from);
}

int data_shards(char* buf, size_t size, int enable) {
    if (enable >= 0) ds_set_enabled(enable != 0);
    return ds_stats_json(buf, size);
}

void set_native(int on) { ldr.native = on != 0; }

// on < 0 reads only; the suppressed count before the change in *was.
void irq_suppress(int on, int limit, uint64_t* was) {
    int cur_on = 0, cur_limit = 0;
    overlay_loader_get_irq_suppress(&cur_on, &cur_limit, was);
    if (on >= 0) overlay_loader_set_irq_suppress(on, limit);
}

void cps_probe(std::string& out, uint32_t addr, int arm) {
    if (arm) {
        ldr.probe = Probe{addr & 0x1FFFFFFFu};
        ldr.probe.shown = addr;
    }
    const Probe& p = ldr.probe;
    char b[256];
    std::snprintf(b, sizeof b,
                  "\"probe_pc\":\"0x%08X\",\"count\":%llu,\"chosen_addr\":\"0x%08X\",\"ci\":%d,\"chosen_nranges\":%d,"
                  "\"cands_in_range\":%d,\"crc_matched\":%d,\"outcome\":%d",
                  p.shown, (unsigned long long)p.count, p.chosen, p.ci, p.nranges, p.in_range, p.crc_matched,
                  p.outcome);
    out += b;
}
int set_diff(int on) { return overlay_shadow_set_mode(on); }
// Physical, each once; 0 when the list is full.
int block(uint32_t entry) {
    const uint32_t phys = entry & 0x1FFFFFFFu;
    if (std::find(ldr.blocked.begin(), ldr.blocked.end(), phys) != ldr.blocked.end()) return 1;
    if (ldr.blocked.size() >= 64) return 0;
    ldr.blocked.push_back(phys);
    return 1;
}

void block_clear() { ldr.blocked.clear(); }

int block_list(uint32_t* out, int max, uint64_t* hits) {
    for (int k = 0; k < max && size_t(k) < ldr.blocked.size(); ++k) out[k] = ldr.blocked[size_t(k)];
    *hits = ldr.block_hits;
    return int(ldr.blocked.size());
}

// Guest instructions native code ran itself (its granted and stepped words,
// not those it handed to the exec slot).
uint64_t native_insns() { return ldr.native_steps; }

// PSX_NATIVE_BLOCK: addresses separated by spaces, tabs or commas (0x hex,
// 0 octal, else decimal); the non-zero ones are refused native runs.
void seed_block_list(const char* text) {
    const size_t before = ldr.blocked.size();
    const std::string t = text;
    for (size_t at = 0; at < t.size();) {
        const size_t end = t.find_first_of(" \t,", at);
        const std::string word = t.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (const uint32_t a = uint32_t(std::strtoul(word.c_str(), nullptr, 0))) block(a);
        if (end == std::string::npos) break;
        at = end + 1;
    }
    const size_t n = ldr.blocked.size() - before;
    std::fprintf(stderr, "PSX_NATIVE_BLOCK seeded %zu native-block entr%s from '%s'\n", n, n == 1 ? "y" : "ies", text);
}

void attach() {
    static const PsxOverlayNativeOps kNative = {
        dispatch, call, has_entry, escape, escape_epoch, overlay_shadow_thread_switch_bail, code_write};
    if (!ldr.attached && (!ldr.lazy.empty() || !ldr.entries.empty())) {
        psx_overlay_native_attach(&kNative);
        ldr.attached = true;
    }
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
    static const PsxOverlayLoaderDebugOps kDebug = {status,     set_native,          rescan_and_attach,
                                                    block,      candidates,          native_ring,
                                                    set_diff,   overlay_shadow_dump, overlay_shadow_dump_detail,
                                                    fp_records, data_shards,         irq_suppress,
                                                    cps_probe,  block_clear,         block_list};
    attach();
    psx_overlay_loader_attach_debug(&kDebug);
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
