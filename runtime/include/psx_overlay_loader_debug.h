// What debug clients reach of the overlay loader: it attaches this table
// when it initialises (psx_attach.h: every slot filled, null detaches). With
// nothing attached the loader's commands answer that no loader runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct PsxOverlayLoaderDebugOps {
    // Appends the status object's fields (no braces) to `out`.
    void (*status)(std::string& out);
    void (*set_native)(int on);
    // Scans the cache again; the number of shards newly registered.
    int (*rescan)();
    // Refuses native runs of one entry; 0 when the block list is full.
    int (*block)(uint32_t entry);
    // Appends a JSON array of the registered entries (their shard, state
    // and ranges); with `has_pc` 1 only those whose entry or ranges hold pc,
    // with 2 the rows of shards not loaded yet whose entry or ranges hold it.
    void (*candidates)(std::string& out, uint32_t pc, int has_pc);
    // Appends a JSON object: whether native runs are on, the call count and
    // the most recent native calls, oldest first.
    void (*native_ring)(std::string& out);
    // Shadow diff mode on or off; the new value.
    int (*set_diff)(int on);
    // The shadow diff's state and records, and its first divergence, as JSON
    // objects written into `buf`; the length written.
    int (*shadow_dump)(char* buf, size_t size);
    int (*shadow_detail)(char* buf, size_t size);
    // Appends a JSON array of the most recent native calls' fingerprints
    // (registers in and out, their CRCs); their number in *count.
    void (*fp_records)(std::string& out, int* count);
    // The data shards' switch (enable 0 or 1; -1 leaves it) and their
    // statistics as JSON members written into `buf`; the length written.
    int (*data_shards)(char* buf, size_t size, int enable);
    // Interrupt suppression inside compiled code: on (rate limit `limit`, 0
    // suppressing every check) or off, counters cleared; on < 0 changes
    // nothing. The suppressed count before the change in *was.
    void (*irq_suppress)(int on, int limit, uint64_t* was);
    // The dispatch probe: with `arm`, armed on addr with its counters
    // cleared; appends its state's JSON members (no braces). Its outcome: 0
    // no candidate, 1 ran natively, 2 stale, 3 blocked, 4 hooked by a mod,
    // 5 native runs off, 6 left to the interpreter by the shadow diff or a
    // self-modifying write.
    void (*cps_probe)(std::string& out, uint32_t addr, int arm);
    // Empties the block list.
    void (*block_clear)();
    // The block list's entries (at most `max` into `out`), its size as the
    // answer, and the dispatches it refused in *hits.
    int (*block_list)(uint32_t* out, int max, uint64_t* hits);
};
bool psx_overlay_loader_attach_debug(const PsxOverlayLoaderDebugOps* ops);

// The overlay toolchain's compile driver and capture store, attached at
// start-up when autocapture runs.
struct PsxOverlayCompileDebugOps {
    // Appends the driver's status fields (no braces).
    void (*status)(std::string& out);
    // Starts a compile of the latest capture; 1 when accepted.
    int (*run)();
    // Writes a capture now: its signature (0 on failure) and entry count.
    uint64_t (*capture_dump)(uint32_t* entries, std::string* path);
    // Blocks the CD-ROM brought into RAM since recording began.
    uint32_t (*dma_blocks)();
    // The name of the compile provider's tier ("gcc", "tcc").
    std::string (*backend)();
};
bool psx_overlay_compile_attach_debug(const PsxOverlayCompileDebugOps* ops);
