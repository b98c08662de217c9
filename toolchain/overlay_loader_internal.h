// What the overlay loader's parts share: the loader's state (one struct and
// the few globals beside it) with the types it holds, the inline checks the
// dispatch's exact hit stands on, and the helpers one part calls in another.
// overlay_loader.cpp scans, trusts, loads and registers shards and keeps the
// public calls; overlay_loader_dispatch.cpp chooses and runs an entry;
// overlay_loader_status.cpp answers the status and the debug commands.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "psx_code_tracking.h"
#include "psx_host_hash.h"
#include "psx_interp.h"
#include "psx_memory.h"
#include "psx_overlay_freeze.h"
#include "psx_overlay_loader.h"
#include "psx_overlay_loader_debug.h"
#include "psx_overlay_manifest.h"
#include "psx_overlay_native.h"
#include "psx_overlay_shadow_diff.h"
#include "psx_services.h"

namespace overlay_loader_detail {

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

extern Warm* g_warm;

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
    uint32_t polls_lo = 0, polls_hi = 0;  // the lowest head and the highest delay slot among them
    // Its ranges' bytes when they last matched its CRC: a store beside its
    // code moves the page generations without changing them.
    std::vector<uint8_t> seen;
    // The watch epoch at which it last matched (g_overlay_watch_epoch): while
    // it stays, no watched page moved and the match holds.
    uint64_t matched_epoch = 0;
    // The pages its ranges' generations are summed over, in the order the
    // sum takes them (a page two ranges share twice); -1 not listed yet, 0
    // too many (or a range past RAM) to list.
    int8_t npages = -1;
    uint16_t pages[8] = {};
    // Its ranges' runs of 256-byte lines (overlay_line_gen), listed with the
    // pages, and their generations' sum when it last matched.
    int8_t nruns = 0;
    uint16_t run_first[4] = {}, run_count[4] = {};
    uint64_t line_sum = 0;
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
// An exact lookup's answer (the entry at a physical address, or none),
// good while no registration moved the range generation since.
struct ExactSlot {
    uint32_t phys = 0, gen = 0;  // gen 0: empty (the generation is never 0)
    Entry* e = nullptr;
};
constexpr uint32_t kExactCacheSize = 4096;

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
    // A call compiled code made that it then left to the interpreter had the
    // checks after its transfer already: the native run it ends at once
    // leaves them out where the guest still stands there (pc and cycle).
    struct Pumped {
        bool on = false;
        uint32_t pc = 0;
        uint64_t cycle = 0;
    } pumped;
    uint64_t direct_calls = 0;  // calls compiled code took on without leaving
    // Publications committed, and those refused at their commit.
    uint64_t pub_committed = 0, pub_refused = 0;
    size_t loaded_cap = 4096;
    // Candidates by the pages their ranges touch, and the range cache over
    // them; `range_gen` (never 0) moves with every registration.
    PageLinks<Entry*> range_index{kRangeLinkCap};
    std::vector<RangeSlot> range_cache = std::vector<RangeSlot>(kRangeCacheSize);
    std::vector<ExactSlot> exact_cache = std::vector<ExactSlot>(kExactCacheSize);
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

extern Loader ldr;

// The session gate, changed only by compare-and-exchange: bit 0 is a netplay
// session's interpreted-only seal (nothing loads or runs natively), the
// other bits count publications being prepared, in steps of 2. A prepare
// on the compile thread and the seal thus exclude each other. The emulation
// thread, the only one that moves bit 0, reads it from ldr.sealed.
extern std::atomic<uint32_t> g_gate;

inline bool sealed() { return ldr.sealed; }

// Nothing loads while sealed, while the self-check holds loading off or
// while frames are run again.
inline bool may_load() { return !sealed() && !overlay_loader_load_frozen() && !psx_services_resimulating(); }

// Publications the compile thread prepared and those it refused (the
// status reads them on the emulation thread).
extern std::atomic<uint64_t> g_pub_prepared, g_pub_prepare_refused;

extern std::atomic<uint64_t> g_hashed_files, g_hashed_reused;

// ----- functions
const char* tier_name(uint8_t tier);
void regs_snap(uint32_t* out, const CPUState* c);
// CRC-32 over r1-r31, then HI and LO.
uint32_t regs_crc(const uint32_t* regs);
// Past the largest value a generation restarts at 1 and the cache is
// cleared, so an entry stored under an old 1 cannot match again.
void raise_gen(uint32_t& gen);
void note(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
uint32_t ram_offset(uint32_t a);
// A call without a usable candidate: of the untried shards of the target's
// region whose row for it matches RAM, the best whole shard (every entry
// matching) is loaded unless the best single row is of a strictly higher
// tier; a shard that registers nothing is passed over for the next best.
// Without a row at the target, the rows whose body holds it are asked the
// same way. True when one loaded.
bool load_for(uint32_t phys);
// The words of a branch or jump, and of what may not stand in a delay slot.
bool transfers(uint32_t w);
// Whether every branch and jump in the ranges has its delay slot inside them
// (a CRC over the ranges says nothing of a slot outside), none sits in a
// slot, and none is of a form compiled code does not take (branch-likely,
// coprocessor branches, other REGIMM rows). Ranges are RAM offsets.
bool delay_slots_hashed(const std::vector<std::pair<uint32_t, uint32_t>>& ranges);

// Whether RAM still holds the code of `ranges` (CRC `want`): compared again
// only when a page under them was written since the last comparison; the
// CRC RAM gave in *live when it was compared now. Inlined: it is the exact
// hit's whole cost.
__attribute__((always_inline)) inline bool ram_holds(const std::vector<std::pair<uint32_t, uint32_t>>& ranges,
                                                     uint32_t want, uint64_t* gen_sum, int* state, int* slots,
                                                     uint32_t* live = nullptr, std::vector<uint8_t>* seen = nullptr) {
    // A boot reset drops the watch: arm it again before trusting the sum.
    bool armed = true;
    for (const auto& r : ranges)
        for (uint32_t pg = r.first >> 12; pg <= (r.first + r.second - 1) >> 12 && pg < 2048; ++pg)
            armed &= ((g_psx_overlay_watch_bitmap[pg >> 5] >> (pg & 31u)) & 1u) != 0;
    if (!armed) {
        for (const auto& r : ranges) overlay_watch_set_range(r.first, r.second);
        *state = -1;
    }
    // The page generations' sum over the ranges (as overlay_watch_pagegen_sum64).
    uint64_t sum = 0;
    for (const auto& r : ranges) {
        if (r.second == 0 || r.first >= g_psx_ram_size) continue;
        uint32_t end = r.first + r.second - 1;
        if (end < r.first || end >= g_psx_ram_size) end = g_psx_ram_size - 1;
        for (uint32_t p = r.first >> 12; p <= end >> 12; ++p) sum += overlay_page_gen[p];
    }
    if (*state >= 0 && sum == *gen_sum) return *state == 0;
    // Bytes that matched and have not changed since still match.
    if (seen && *state == 0 && !seen->empty()) {
        size_t at = 0;
        bool same = true;
        for (const auto& r : ranges) {
            if (uint64_t(r.first) + r.second > g_psx_ram_size || at + r.second > seen->size() ||
                std::memcmp(g_psx_ram + r.first, seen->data() + at, r.second) != 0) {
                same = false;
                break;
            }
            at += r.second;
        }
        if (same && at == seen->size()) {
            *gen_sum = sum;
            return true;
        }
    }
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
    if (seen) {
        seen->clear();
        if (*state == 0)
            for (const auto& r : ranges) seen->insert(seen->end(), g_psx_ram + r.first, g_psx_ram + r.first + r.second);
    }
    return *state == 0;
}

bool covers(const Entry& e, uint32_t phys);
// Whether the innermost running native call has a poll loop the loader now
// leaves to the interpreter (the skip may take it again once a reset forgets
// what it found): native code leaves at its next loop back.
int running_poll_call(uint32_t pc);
// A call the interpreter hands over (its JAL/JALR bridge): the interrupt
// checks inside may be deferred to the interpreter's own.
int call(CPUState* ctx, uint32_t target);
// A call compiled code made, taken on without leaving it (PsxOverlayCall).
int direct_call(void* ctx, uint32_t to, uint32_t ret);
// Whether pc lies in the innermost running native call's ranges.
int in_running_ranges(uint32_t pc);
// The native ops go to the interpreter once there is anything to run.
void attach();
// Guest instructions run from RAM code, either way: the poll skip's rounds
// are counted among the interpreter's but none of them ran.
uint64_t ram_insns();
void status(std::string& out);
void candidates(std::string& out, uint32_t pc, int has_pc);
// Physical, each once; 0 when the list is full.
int block(uint32_t entry);
// Guest instructions native code ran itself (its granted and stepped words,
// not those it handed to the exec slot).
uint64_t native_insns();
// PSX_NATIVE_BLOCK: addresses separated by spaces, tabs or commas (0x hex,
// 0 octal, else decimal); the non-zero ones are refused native runs.
void seed_block_list(const char* text);
// The debug server's overlay commands.
const PsxOverlayLoaderDebugOps* debug_ops();
// Under a replay's admission only the replay's own rescans run, so new
// shards appear where the recording saw them. The observer hears each new
// unit, then the rescan.
int rescan_and_attach();

}  // namespace overlay_loader_detail
