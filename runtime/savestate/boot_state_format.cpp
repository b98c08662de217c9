// Boot-state image: device section rows, layout cookie and the header
// check that tells whether an image belongs to this build.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "boot_state_internal.h"
#include "psx_cdrom.h"
#include "psx_sio.h"
#include "psx_dma.h"
#include "psx_game_tables.h"
#include "psx_gpu.h"
#include "psx_host_hash.h"
#include "psx_le.h"
#include "psx_mdec.h"
#include "psx_memory.h"
#include "psx_attach.h"
#include "psx_mod_memory.h"
#include "psx_spu.h"
#include "psx_spu_snapshot.h"

namespace boot_state_detail {
namespace {

// Frozen once chosen: every stored image depends on them.
constexpr uint32_t kCookieConstant = 0x4B56D35Bu;
// XORed into the layout cookie only for 8 MiB of main RAM; 2 MiB contributes 0. The two cookies
// therefore differ by exactly this value, which lets the header check recognise an image taken
// with the other RAM size.
constexpr uint32_t kRam8Tag = 0x8A3E61C5u;

struct FormatState {
    VramMirror vram;
};
// Zero-initialised, so the mirror starts out invalid and each row version starts at 0, the value
// that no changed row is ever given.
FormatState s_format = {};

uint32_t gpu_bytes() { return gpu_snapshot_bytes(); }
int gpu_write(uint8_t* out, uint32_t) { return gpu_snapshot_write(out); }
// The length has to equal the current snapshot size before the content is looked at; && keeps the
// content check from running on a wrong length.
int gpu_validate(const uint8_t* b, uint32_t n) { return n == gpu_snapshot_bytes() && gpu_snapshot_validate(b, n); }
int gpu_read(const uint8_t* b, uint32_t n) { return gpu_snapshot_read(b, n); }

uint32_t dma_bytes() { return dma_snapshot_bytes(); }
int dma_write(uint8_t* out, uint32_t) {
    dma_snapshot_write(out);
    return 1;
}
int dma_read(const uint8_t* b, uint32_t n) { return dma_snapshot_read(b, n) ? 1 : 0; }

uint32_t mdec_bytes() { return uint32_t(mdec_snapshot_bytes()); }
int mdec_write(uint8_t* out, uint32_t) {
    mdec_snapshot_write(out);
    return 1;
}
int mdec_validate(const uint8_t* b, uint32_t n) { return mdec_snapshot_validate(b, n) ? 1 : 0; }
int mdec_read(const uint8_t* b, uint32_t n) { return mdec_snapshot_read(b, n) ? 1 : 0; }

uint32_t modmem_bytes() { return psx_mod_memory_snapshot_bytes(); }
int modmem_write(uint8_t* out, uint32_t) {
    psx_mod_memory_snapshot_write(out);
    return 1;
}
int modmem_validate(const uint8_t* b, uint32_t n) { return psx_mod_memory_snapshot_validate(b, n); }
int modmem_read(const uint8_t* b, uint32_t n) { return psx_mod_memory_snapshot_read(b, n); }

uint32_t spu_bytes() { return spu_snapshot_bytes(); }
int spu_write(uint8_t* out, uint32_t) {
    spu_snapshot_write(out);
    return 1;
}
// Judges the length only. Bad content can first be refused by spu_read, when the machine is
// already being changed, and the loader then has to roll back.
int spu_validate(const uint8_t*, uint32_t n) { return spu_snapshot_len_ok(n) ? 1 : 0; }
int spu_read(const uint8_t* b, uint32_t n) { return spu_snapshot_read(b, n); }

uint32_t spu_cd_bytes() { return spu_cd_snapshot_bytes(); }
int spu_cd_write(uint8_t* out, uint32_t) {
    spu_cd_snapshot_write(out);
    return 1;
}
// At least one 4-byte unit and no partial one: 0 and 6 are refused, 8 passes.
int spu_cd_validate(const uint8_t*, uint32_t n) { return n >= 4 && n % 4 == 0; }
int spu_cd_read(const uint8_t* b, uint32_t n) { return spu_cd_snapshot_read(b, n); }

uint32_t cdrom_bytes() { return uint32_t(cdrom_snapshot_bytes()); }
int cdrom_write(uint8_t* out, uint32_t) { return cdrom_snapshot_write(out) ? 1 : 0; }
// The snapshot call takes an int, so lengths above 0x7FFFFFFF are refused before the cast could
// turn them negative. cdrom_read casts without this test and relies on validation having run
// first.
int cdrom_validate(const uint8_t* b, uint32_t n) { return n <= 0x7FFFFFFFu && cdrom_snapshot_validate(b, int(n)); }
int cdrom_read(const uint8_t* b, uint32_t n) { return cdrom_snapshot_read(b, int(n)); }

uint32_t sio_bytes() { return sio_snapshot_bytes(); }
int sio_write(uint8_t* out, uint32_t) { return sio_snapshot_write(out); }
int sio_validate(const uint8_t* b, uint32_t n) { return sio_snapshot_validate(b, n); }
int sio_read(const uint8_t* b, uint32_t n) { return sio_snapshot_read(b, n); }

const BootStateDeviceSection kGpu = {
    .bytes = gpu_bytes, .write = gpu_write, .validate = gpu_validate, .read = gpu_read};
// With no validator, the loader falls back to demanding exactly dma_bytes() bytes, both before
// inflating and when it checks the payload.
const BootStateDeviceSection kDma = {.bytes = dma_bytes, .write = dma_write, .validate = nullptr, .read = dma_read};
const BootStateDeviceSection kMdec = {
    .bytes = mdec_bytes, .write = mdec_write, .validate = mdec_validate, .read = mdec_read};
const BootStateDeviceSection kSpu = {
    .bytes = spu_bytes, .write = spu_write, .validate = spu_validate, .read = spu_read};
const BootStateDeviceSection kSpuCd = {
    .bytes = spu_cd_bytes, .write = spu_cd_write, .validate = spu_cd_validate, .read = spu_cd_read};
const BootStateDeviceSection kCdrom = {
    .bytes = cdrom_bytes, .write = cdrom_write, .validate = cdrom_validate, .read = cdrom_read};
const BootStateDeviceSection kSio = {
    .bytes = sio_bytes, .write = sio_write, .validate = sio_validate, .read = sio_read};
const BootStateDeviceSection kModMemory = {
    .bytes = modmem_bytes, .write = modmem_write, .validate = modmem_validate, .read = modmem_read};

}  // namespace

namespace {
BootStateModSnapshotOps s_mod_snapshots{};
}  // namespace

// The ready pointer doubles as the attached flag. It is only tested here, not called; whether the
// plug-ins can load right now is a separate question the loader asks through ready().
const BootStateModSnapshotOps* mod_snapshots() { return s_mod_snapshots.ready ? &s_mod_snapshots : nullptr; }

// Null is a normal answer: it tells the loader that the id belongs to a section it handles itself,
// such as cpu or main_ram.
const BootStateDeviceSection* device_section(uint32_t id) {
    switch (id) {
        case BOOT_STATE_GPU: return &kGpu;
        case BOOT_STATE_DMA: return &kDma;
        case BOOT_STATE_MDEC: return &kMdec;
        case BOOT_STATE_SPU: return &kSpu;
        case BOOT_STATE_CDROM: return &kCdrom;
        case BOOT_STATE_SIO: return &kSio;
        case BOOT_STATE_SPU_CD_AUDIO: return &kSpuCd;
        case BOOT_STATE_MOD_MEMORY: return &kModMemory;
        default: break;
    }
    return nullptr;
}

VramMirror& vram_mirror() {
    // The initialiser runs once, on the first call; the comma expression stores 512 and yields
    // true. vram_mirror_rows_changed uses s_format directly, so calling it does not trigger this
    // seeding.
    static const bool seeded = (s_format.vram.last_dirty_rows = 512, true);  // first image refreshes every row
    (void)seeded;
    return s_format.vram;
}
// One counter serves all rows and starts at 1, so no two changes share a version. Rows past the
// bottom are dropped: first 510 with count 5 touches rows 510 and 511 only.
void vram_mirror_rows_changed(uint32_t first, uint32_t count) {
    static uint64_t next = 1;
    VramMirror& m = s_format.vram;
    for (uint32_t r = first; r < first + count && r < 512; ++r) m.row_ver[r] = next++;
}
uint32_t cookie_constant() { return kCookieConstant; }
uint32_t ram_tag(bool ram_8mb) { return ram_8mb ? kRam8Tag : 0u; }

}  // namespace boot_state_detail

using namespace boot_state_detail;

const char* boot_state_section_name(uint32_t id) {
    static const char* const kNames[32] = {
        nullptr,      "cpu",           "main_ram",     "scratchpad",   "irq",
        "timers",     "cycle_counter", "gpu",          "vram",         "spu",
        "spu_ram",    "cdrom",         "dma",          "sio",          "dirty_ram_bitmap",
        "mdec",       "icache_tags",   "mod_memory",   "game_started", "cycle_scale",
        "cpu_timing", "spu_cd_audio",  "mod_snapshot", "cpu_exec",     "return_tcb",
        nullptr,      "memctrl",       nullptr,        nullptr,        nullptr,
        nullptr,      "irq_timing"};
    // The range test comes before the index. The result is never null, so callers can pass it
    // straight to %s; id 25 has no name and id 40 is out of range, and both give "unknown".
    return id < 32 && kNames[id] ? kNames[id] : "unknown";
}

// Counts the leading bits equal to the sign bit. Negative input is inverted first so that leading
// ones become leading zeros: 0xFFFF0000 becomes 0x0000FFFF and gives 16.
uint32_t boot_state_lzcr(uint32_t lzcs) {
    const uint32_t v = (lzcs & 0x80000000u) ? ~lzcs : lzcs;
    // __builtin_clz is undefined for 0, so that case is answered here. Both 0 and 0xFFFFFFFF
    // arrive as v == 0 and give 32.
    return v == 0 ? 32u : uint32_t(__builtin_clz(v));
}

uint32_t boot_state_codegen_hash() {
    // The translated text's page digests change whenever its code does.
    uint32_t count = 0, base = 0, size = 0;
    const uint32_t* pages = psx_game_source_page_crc32(&count, &base, &size);
    // Every word is serialised little-endian before hashing, so the result does not depend on the
    // host's byte order. The base, size and count are hashed too, so a moved or resized text
    // changes the hash even with equal page digests.
    uint8_t head[12];
    psx_put_le32(head, base);
    psx_put_le32(head + 4, size);
    psx_put_le32(head + 8, count);
    uint32_t crc = crc32_update(0xFFFFFFFFu, head, sizeof head);
    // A null page table leaves the hash covering the 12-byte head alone.
    for (uint32_t i = 0; pages && i < count; ++i) {
        uint8_t w[4];
        psx_put_le32(w, pages[i]);
        crc = crc32_update(crc, w, 4);
    }
    return ~crc;
}

bool boot_state_attach_mod_snapshots(const BootStateModSnapshotOps* ops) {
    return psx_ops_attach(boot_state_detail::s_mod_snapshots, ops, "save states: plug-in state");
}

uint32_t boot_state_layout_cookie(bool ram_8mb) {
    return kCookieConstant ^ ram_tag(ram_8mb) ^ psx_mod_memory_layout_cookie();
}

namespace {

// Appends one item; a reason that is full stays as it is.
void append_item(char* reason, size_t reason_size, const char* fmt, ...) {
    if (!reason || reason_size == 0) return;
    // One item is cut at 95 characters plus the terminator, however large the reason buffer is.
    char item[96];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(item, sizeof item, fmt, ap);
    va_end(ap);
    size_t used = std::strlen(reason);
    if (used + 1 >= reason_size) return;
    if (used > 0) {
        // The comma is written only if at least one character of the item fits after it. With
        // reason_size 16, a used of 14 stops here, while 13 places the comma and leaves room for
        // one character.
        if (used + 2 >= reason_size) return;
        reason[used++] = ',';
        reason[used] = 0;
    }
    // Room leaves out the terminator, so a long item is truncated and the string still ends inside
    // the buffer.
    const size_t room = reason_size - 1 - used;
    const size_t n = std::min(room, std::strlen(item));
    std::memcpy(reason + used, item, n);
    reason[used + n] = 0;
}

}  // namespace

bool boot_state_check_buffer(const uint8_t* buf, size_t len, uint32_t bios_checksum, uint32_t entry_pc, char* reason,
                             size_t reason_size) {
    // append_item measures the text already present with strlen, so the buffer must hold an empty
    // string before the first item.
    if (reason && reason_size) reason[0] = 0;
    if (!buf || len < BOOT_STATE_HEADER_BYTES) {
        append_item(reason, reason_size, "missing_or_truncated");
        return false;
    }
    if (len > BOOT_STATE_MAX_BYTES) {
        append_item(reason, reason_size, "too_large");
        return false;
    }
    // From here most mismatches only clear ok and carry on, so one pass can report several reasons
    // separated by commas. The size tests above and the layout cookie below return at once.
    bool ok = true;
    const uint32_t magic = psx_le32(buf);
    if (magic != BOOT_STATE_MAGIC) {
        append_item(reason, reason_size, "magic=%08X(want %08X)", magic, BOOT_STATE_MAGIC);
        ok = false;
    }
    const bool ram8 = psx_ram_8mb_active() != 0;
    const uint32_t stored = psx_le32(buf + 32);
    if (stored != boot_state_layout_cookie(ram8)) {
        // Recomputes the cookie for the other RAM size to give a precise reason. Running with 8
        // MiB against a 2 MiB image reports main_ram=2MiB(want 8MiB).
        if (stored == boot_state_layout_cookie(!ram8))
            append_item(reason, reason_size, "main_ram=%uMiB(want %uMiB)", ram8 ? 2u : 8u, ram8 ? 8u : 2u);
        else append_item(reason, reason_size, "enhancement_memory_layout_or_execution_profile_or_host_provider");
        return false;
    }
    const uint32_t version = psx_le32(buf + 4);
    // Either version passes here; whether the version agrees with the presence of a mod_snapshot
    // section is settled later by parse.
    if (version != BOOT_STATE_VERSION && version != BOOT_STATE_VERSION_MOD) {
        append_item(reason, reason_size, "version=%u(want %u..%u)", version, BOOT_STATE_VERSION,
                    BOOT_STATE_VERSION_MOD);
        ok = false;
    }
    const uint32_t bios = psx_le32(buf + 8);
    if (bios != bios_checksum) {
        append_item(reason, reason_size, "bios=%08X(want %08X)", bios, bios_checksum);
        ok = false;
    }
    const uint32_t entry = psx_le32(buf + 12);
    if (entry != entry_pc) {
        append_item(reason, reason_size, "entry=%08X(want %08X)", entry, entry_pc);
        ok = false;
    }
    const uint32_t hash = psx_le32(buf + 16), want_hash = boot_state_codegen_hash();
    if (hash != want_hash) {
        append_item(reason, reason_size, "codegen_hash=%08X(want %08X)", hash, want_hash);
        ok = false;
    }
    const uint32_t abi = psx_le32(buf + 20);
    if (abi != BOOT_STATE_ABI_TAG) {
        append_item(reason, reason_size, "abi_tag=%d(want %d)", int32_t(abi), int32_t(BOOT_STATE_ABI_TAG));
        ok = false;
    }
    const uint32_t ver = psx_le32(buf + 24);
    if (ver != BOOT_STATE_CODEGEN_VER) {
        append_item(reason, reason_size, "codegen_ver=%u(want %u)", ver, BOOT_STATE_CODEGEN_VER);
        ok = false;
    }
    return ok;
}
