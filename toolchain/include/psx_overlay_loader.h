// The overlay loader: compiled shards of code the title loads into RAM at
// run time, found in a per-title cache folder, checked, loaded and run in
// place of the interpreter while RAM still holds the bytes they were
// compiled from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The host table handed to every shard's `overlay_bind` (C layout; shards
// reach the console only through it).
struct PsxOverlayHost {
    uint32_t (*read8)(uint32_t addr);
    uint32_t (*read16)(uint32_t addr);
    uint32_t (*read32)(uint32_t addr);
    void (*write8)(uint32_t addr, uint32_t value);
    void (*write16)(uint32_t addr, uint32_t value);
    void (*write32)(uint32_t addr, uint32_t value);
    void (*charge)(uint32_t cycles);
    // One register-only instruction's fetch and step charge, as the
    // interpreter spends it; 1 when the interpreter ran it itself.
    int (*step)(void* ctx, uint32_t pc, uint32_t word);
    // One instruction that reaches memory, devices or coprocessors, run as
    // the interpreter runs it; 1 when it raised an exception.
    int (*exec)(void* ctx, uint32_t pc, uint32_t word);
};

// What a shard's optional `overlay_bind_grant` export gets: the step of a
// word that also says how many of the `len` register-only words straight
// after it may then only count themselves (`done` words counted so, owed
// since the last call, go in first), and where such words count: the open
// cycle batch, the interpreter's and the loader's word counts and the word
// last stepped. A shard without the export steps every word.
struct PsxOverlayGrant {
    int (*grant)(void* ctx, uint32_t pc, uint32_t word, uint32_t len, uint32_t done);
    uint32_t* batch;
    uint64_t* insns;
    uint64_t* steps;
    uint32_t* stepped_pc;
};

// What a shard's optional `overlay_bind_load_wait` export gets: the step of
// the word right after a compiled load of `reg`, taken with those of up to
// `len` words after it whose steps come with no call between (the `use`th
// the first to end the load's wait, 0 none), all counted where the grant's
// words count; the words after it taken, which the shard then runs without
// a step, or -1 when the interpreter ran the word. A shard without the
// export asks its grant.
struct PsxOverlayLoadWait {
    int (*after_load)(void* ctx, uint32_t pc, uint32_t word, uint32_t len, uint32_t reg, uint32_t use);
};

// What a shard's optional `overlay_bind_call` export gets: a call its code
// made (the JAL or JALR and its delay slot ran, CPUState.pc holding the
// target `to`) taken on without leaving that code, as the interpreter would
// go on: the checks after the transfer, the callee's dispatch (natively
// where it has a candidate), the checks at its return and the caller's code
// check. 1 when the callee came back to `ret` and the caller's code goes on
// there (CPUState.pc 0); else 0 with CPUState.pc where the interpreter goes
// on. A shard without the export leaves its code at every call. `plain`
// is non-zero while the interpreter takes a JAL as a jump: a JAL and a
// register-only or store delay slot may then run in line before the call.
struct PsxOverlayCall {
    int (*call)(void* ctx, uint32_t to, uint32_t ret);
    const int32_t* plain;
    const int32_t* armed;  // non-zero while a delayed load waits to land
};

constexpr uint32_t kOverlayAbi = 0x28;
// The callback table every shard's `overlay_init` gets (and BIOS modules):
// kOverlayCallbackSlots pointers in the shard ABI's order; slot 1 is the
// interrupt check at a block edge, 2 the one with a resume address, 3 the
// cycle charge, 0 a guest call, 16 a bad entry (psx_overlay_native_irq.h).
constexpr int kOverlayCallbackSlots = 67;
void* const* overlay_loader_callback_table();
constexpr uint32_t kOverlayCodegenHash = 0x3F5FCE5Fu;

// The tier folder of `tier` ("gcc" or "tcc") under the cache root.
std::string overlay_loader_tier_dir(const std::string& cache, const std::string& game_id, const char* tier,
                                    uint32_t config_hash);
// Scans the cache, reads the manifests of the shards in it and attaches the
// loader to the console and the debug server; a shard is loaded (under the
// trust checks) the first time the title calls one of its entries. The
// number of shards found.
int overlay_loader_init(const std::string& cache, const std::string& game_id, uint32_t config_hash);
void overlay_loader_shutdown();
// A shard the compile driver published during this run goes in two steps.
// The prepare (the compile thread) checks the file under the trust rules
// (in this title's tier folder under the canonical cache root, no link,
// ours and not writable by others, the SHA-256 its publication recorded),
// loads it from the descriptor it checked and checks it against its
// manifest; nothing of it is dispatchable yet. Null when refused (the
// reason is the last message) or while the session is sealed.
struct OverlayPreparedShard;
OverlayPreparedShard* overlay_loader_prepare_published(const std::string& path);
// The commit (emulation thread, between frames) registers its entries; each
// runs natively only after it has given the interpreter's results through
// the shadow diff, so the guest sees the same whenever the compile ended.
// The entries registered; 0 when refused (sealed, loading held off by the
// self-check or frames run again, no longer a shard of the cache, already
// loaded); -2 while a replay admits its units (it loads what its recording
// did, by name). The record is consumed either way.
int overlay_loader_commit_published(OverlayPreparedShard* record);
// Releases a prepared shard never committed.
void overlay_loader_discard_prepared(OverlayPreparedShard* record);
// A netplay session's interpreted-only seal (psx_overlay_native.h): taken
// (1) only before the first dispatch and while no publication is being
// prepared; while it holds nothing loads, rescans or runs natively. Off: 1
// (0 during a native call), and the dispatch seen is forgotten.
int overlay_loader_session_set_interpreted(int on);
int overlay_loader_session_interpreted_sealed();
// 1 when the seal could be taken now.
int overlay_loader_session_can_seal_interpreted();
// The loaded-shard table's size, 4,096 (tests lower it).
void overlay_loader_set_loaded_cap(size_t cap);
// A shard exporting `overlay_resumes` answering 1 has code that starts at the
// instruction CPUState.pc names (0: its entry), so a call into a function's
// body runs natively too, found through the range index (262,144 page links;
// once full every candidate is searched) and its cache. The index's size
// (tests lower it), the calls entered so, and whether the index overflowed.
void overlay_loader_set_range_link_cap(size_t cap);
uint64_t overlay_loader_range_native_calls();
int overlay_loader_range_index_overflow();
// The status object overlay_loader_status answers (tests).
std::string overlay_loader_status_json();
uint32_t overlay_loader_adopted_count();
// Refuses native runs of one entry from start-up on ([runtime]
// overlay_native_block); false when the block list is full.
bool overlay_loader_native_block_add(uint32_t entry);
// Where the loader asks whether a mod's instruction hook sits in an entry's
// ranges (native code runs no hooks; a hooked entry, by instruction or
// function-entry hook, stays interpreted). Null: no hook ever does.
void overlay_loader_set_mod_range_query(int (*hooked)(uint32_t first, uint32_t end));
// Entries registered from loaded shards, and the calls run natively so far
// (tests).
int overlay_loader_entry_count();
uint64_t overlay_loader_native_calls();
// The table every shard is bound to (tests call its slots as a shard would).
const PsxOverlayHost* overlay_loader_host();
// The last message the loader logged.
std::string overlay_loader_last_msg();

// Replays run the native code their recording ran. A unit is a shard's path
// under <cache>/<game>/ ("gcc/linux-x64/cg18_.../R_C.so").
// A unit named on another platform (win-x64, .dll) as this one's; false when
// it does not fit `size`.
bool overlay_loader_unit_local(const char* unit, char* out, size_t size);
// Every indexed or loaded unit, one a line; "" (count 0) before init.
std::string overlay_loader_code_set_lines(int* count);
// Told 'I' with each unit a rescan indexes, 'R' (no unit) after the rescan,
// 'L' with a unit loaded by name. Null removes it.
void overlay_loader_set_code_observer(void (*observer)(int kind, const char* unit));
// While admission is on only admitted units load, and only the replay's own
// rescans (overlay_loader_admit_rescan) run.
void overlay_loader_admit_begin();
bool overlay_loader_admit(const char* unit);
void overlay_loader_admit_end();
int overlay_loader_admit_rescan();
// 1 when the unit is loaded or its file is in the game's folder (".." never).
int overlay_loader_unit_present(const char* unit);
// 1 loaded (or already), 0 absent, -1 when it does not load.
int overlay_loader_load_unit(const char* unit);
