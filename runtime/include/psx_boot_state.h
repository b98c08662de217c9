// Boot-state images: the whole machine as one self-describing byte image,
// shared by save-state slot files, in-memory blobs, the rewind ring and
// rollback snapshots.
//
// Layout (little-endian): a 36-byte header (magic "BXSP", version 13, or 14
// with a mod snapshot section, which this build refuses, BIOS checksum, entry PC, codegen hash, ABI tag
// 40, codegen version 18, section count, layout cookie), then that many
// sections of a 16-byte header (id, encoding 0 stored / 1 zlib, u64 length)
// and payload. A compressed payload is a u32 raw length and a zlib stream.
// Whole images are 36 bytes .. 64 MiB.
//
// Loading validates every section (lengths, encodings, device validators,
// the required set) before the machine changes. Every load then captures a
// raw rollback image of the running machine first: when a section is refused
// while applying, the rollback image is put back, so a failed load always
// leaves the machine as it was. Inflation is capped: each section's stated
// raw length is checked against its id's rule before inflating, ignored and
// skipped ids are never inflated, and one image inflates at most 64 MiB.
//
// Emulation thread only; the guest must be stopped (a safe point).
#pragma once

#include <cstddef>
#include <cstdint>

struct CPUState;
struct morvek_atomic_file;
struct MbeSnapRing;

enum : uint32_t {
    BOOT_STATE_MAGIC = 0x50535842u,  // "BXSP"
    BOOT_STATE_VERSION = 13u,
    BOOT_STATE_VERSION_MOD = 14u,
    BOOT_STATE_ABI_TAG = 40u,
    BOOT_STATE_CODEGEN_VER = 18u,
    BOOT_STATE_HEADER_BYTES = 36u,
    BOOT_STATE_SECTION_HEADER_BYTES = 16u,
    BOOT_STATE_MAX_BYTES = 64u << 20,
    BOOT_STATE_MAX_SECTIONS = 256u,
    BOOT_STATE_COMPRESS_MIN = 256u,  // smaller payloads are stored
    BOOT_STATE_CPU_BYTES = 524u,
    BOOT_STATE_CPU_TIMING_BYTES = 48u,
    BOOT_STATE_CPU_EXEC_BYTES = 36u,
    BOOT_STATE_TIMERS_BYTES = 48u,
    BOOT_STATE_VRAM_BYTES = 1024u * 512u * 2u,
    BOOT_STATE_TCB_BYTES = 192u,
};

enum BootStateSectionId : uint32_t {
    BOOT_STATE_CPU = 1,
    BOOT_STATE_MAIN_RAM = 2,
    BOOT_STATE_SCRATCHPAD = 3,
    BOOT_STATE_IRQ = 4,
    BOOT_STATE_TIMERS = 5,
    BOOT_STATE_CYCLE_COUNTER = 6,
    BOOT_STATE_GPU = 7,
    BOOT_STATE_VRAM = 8,
    BOOT_STATE_SPU = 9,
    BOOT_STATE_SPU_RAM = 10,
    BOOT_STATE_CDROM = 11,
    BOOT_STATE_DMA = 12,
    BOOT_STATE_SIO = 13,
    BOOT_STATE_DIRTY_RAM_BITMAP = 14,
    BOOT_STATE_MDEC = 15,
    BOOT_STATE_ICACHE_TAGS = 16,
    BOOT_STATE_MOD_MEMORY = 17,
    BOOT_STATE_GAME_STARTED = 18,
    BOOT_STATE_CYCLE_SCALE = 19,
    BOOT_STATE_CPU_TIMING = 20,
    BOOT_STATE_SPU_CD_AUDIO = 21,
    BOOT_STATE_MOD_SNAPSHOT = 22,
    BOOT_STATE_CPU_EXEC = 23,
    BOOT_STATE_RETURN_TCB = 24,
    BOOT_STATE_MEMCTRL = 26,
    BOOT_STATE_IRQ_TIMING = 31,
};

// ---------------------------------------------------------------------------
// Device sections owned by other modules.
// ---------------------------------------------------------------------------
// bytes(): payload size now. write(out, size): fills exactly `size` bytes,
// 1 on success. validate(buf, len): 1 when read() would accept the payload
// (null: the length must equal bytes()). read(buf, len): applies it, 1 on
// success; called only after validate accepted it.
struct BootStateDeviceSection {
    uint32_t (*bytes)(void);
    int (*write)(uint8_t* out, uint32_t size);
    int (*validate)(const uint8_t* buf, uint32_t len);
    int (*read)(const uint8_t* buf, uint32_t len);
};

// Plug-in state (the mod runtime attaches it): an image whose plug-ins gave
// a blob or whose layout cookie is not 0 is version 14 with section 22
// (u32 layout cookie, then the blob); version 13 carries none. A save asks
// ready() first (a veto refuses it); a load refuses a veto, a cookie that
// does not match or a blob that does not validate, and reads the blob after
// every other section, then tells the observers.
struct BootStateModSnapshotOps {
    int (*ready)(void);
    uint32_t (*cookie)(void);
    int (*cookie_matches)(uint32_t cookie);
    int (*capture)(uint8_t** blob, size_t* size);  // the caller frees the blob
    int (*validate)(const uint8_t* blob, size_t size);
    void (*read)(const uint8_t* blob, size_t size);
    void (*notify_loaded)(const uint8_t* state, size_t length);
};
bool boot_state_attach_mod_snapshots(const BootStateModSnapshotOps* ops);

// ---------------------------------------------------------------------------
// Writing.
// ---------------------------------------------------------------------------
// One writer per image (caller's stack). file set: bytes go to the file;
// otherwise into data (grown as needed). raw: no compression.
struct BootStateWriter {
    morvek_atomic_file* file;
    uint8_t* data;
    uint64_t size;
    uint64_t capacity;
    uint32_t raw;
    // A raw image into a reused buffer: the RAM pages and VRAM rows whose
    // versions the tag already holds are left as they are (null: all copied).
    struct MbeSnapTag* tag;
};
bool boot_state_save_to(BootStateWriter* w, CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc);

bool boot_state_save(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, const char* path);
// Compressed image in a new heap buffer (caller frees).
bool boot_state_save_buffer(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** buf, size_t* len);
// Raw image in a new heap buffer sized in advance; *buf null after a failure.
bool boot_state_save_buffer_raw(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** buf, size_t* len);
// Raw image into a caller-owned buffer grown with realloc. *buf and *capacity
// are both set or both empty (else false, nothing changes); they are written
// back either way; *len is 0 after a failure.
bool boot_state_capture_raw(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** buf, size_t* capacity,
                            size_t* len);
// The same, leaving the main RAM and SPU RAM pages and the VRAM rows the
// buffer's tag says it holds, and bringing the tag up to date (the RAM
// watched, psx_ram_write_watch.h; VRAM by the GPU's dirty rows); without
// the watch all of RAM is copied and the tag says nothing of it.
bool boot_state_capture_raw_tagged(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** buf,
                                   size_t* capacity, size_t* len, struct MbeSnapTag* tag);
// Bytes a raw image of the machine as configured now fits in (ring buffers
// are sized with it once, so captures do not grow them).
size_t boot_state_raw_capacity();
// A raw image into the ring under `tick`, written in the ring's reused buffer.
bool psx_capture_ring_save(MbeSnapRing* ring, uint32_t tick, CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc);
// Atomic file (64 MiB cap): committed when write_fn returns true, else aborted.
bool boot_state_write_file_atomic(const char* path, bool (*write_fn)(morvek_atomic_file* file, void* user), void* user);

// VRAM refresh statistics of the last image and the mirror reset.
uint32_t boot_state_last_vram_dirty_rows();
bool boot_state_last_vram_incremental();
// Folds the batched cycles and brings the devices (the SPU too) to the
// current cycle, as a capture does first: the machine then stands as its
// image would load.
void boot_state_settle_clock();
// The VRAM mirror was just loaded from an image whose rows were copies at
// `row_ver` (512 of them): its rows take those versions back.
void boot_state_vram_mirror_adopt(const uint64_t* row_ver);
void boot_state_vram_mirror_reset();

// Images never carry the return-TCB, memory-control or interrupt-timing
// sections; readers still accept them.

// 32-bit hash of the translated title code linked into this build.
uint32_t boot_state_codegen_hash();
// The layout cookie this machine writes (ram_8mb: for that RAM size).
uint32_t boot_state_layout_cookie(bool ram_8mb);

// ---------------------------------------------------------------------------
// Checking and loading.
// ---------------------------------------------------------------------------
// Header check: true when the image belongs to this build; otherwise `reason`
// holds the comma-separated mismatches ("bios=...(want ...)", ...).
bool boot_state_check_buffer(const uint8_t* buf, size_t len, uint32_t bios_checksum, uint32_t entry_pc, char* reason,
                             size_t reason_size);

typedef bool (*BootStatePcOk)(uint32_t pc);
// Every load form: validate whole, take the rollback image, apply; a failed
// apply puts the rollback image back. `reason` (optional) names a refused
// section ("section 7 (gpu): refused by the device") or the header mismatch.
bool boot_state_load_buffer(const uint8_t* buf, size_t len, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu);
bool boot_state_load_buffer_checked(const uint8_t* buf, size_t len, uint32_t bios_checksum, uint32_t entry_pc,
                                    CPUState* cpu, BootStatePcOk pc_ok);
// Without telling the mod runtime (restoring a rollback image).
bool boot_state_load_buffer_quiet(const uint8_t* buf, size_t len, uint32_t bios_checksum, uint32_t entry_pc,
                                  CPUState* cpu);
bool boot_state_load_checked(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu,
                             BootStatePcOk pc_ok);
bool boot_state_load(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu);

// The general form: notify the mod runtime or not, optional PC test, and the
// reason of a refusal (validation or apply) in `reason`.
bool boot_state_load_ex(const uint8_t* buf, size_t len, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu,
                        BootStatePcOk pc_ok, bool notify, char* reason, size_t reason_size);

// Section name for messages ("cpu", "main_ram", ...; "unknown" otherwise).
const char* boot_state_section_name(uint32_t id);

// GTE data register 31 as images carry it: leading bits of LZCS equal to its sign.
uint32_t boot_state_lzcr(uint32_t lzcs);
