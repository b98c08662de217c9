// Boot-state writer: one routine serves the atomic file, the growing
// compressed buffer, the raw buffer sized in advance and the caller's reused
// raw buffer (rewind and rollback slots).
#include <zlib.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "boot_state_internal.h"
#include "gpu_vram_dirty.h"
#include "gr_backend.h"
#include "psx_clock.h"
#include "psx_clock_scale.h"
#include "psx_code_tracking.h"
#include "psx_cpu.h"
#include "psx_debug_traces.h"
#include "psx_gpu.h"
#include "psx_host_atomic_file.h"
#include "psx_interp.h"
#include "psx_irq.h"
#include "psx_irq_events.h"
#include "psx_le.h"
#include "psx_memory.h"
#include "psx_mod_memory.h"
#include "psx_ram_write_watch.h"
#include "psx_snap_ring.h"
#include "psx_spu.h"
#include "psx_timers.h"

using namespace boot_state_detail;

namespace {

// Step for a raw buffer's growth. Raw images are sized from an estimate up front, so rounding up
// to 64 KiB suffices where a compressed buffer doubles instead.
constexpr uint64_t kRawGranule = 64u << 10;
constexpr uint64_t kFirstCapacity = 256u << 10;

// Scratch for payloads built before they are stored or compressed (reused).
std::vector<uint8_t>& scratch() {
    static std::vector<uint8_t> s;
    return s;
}
// Kept apart from scratch() because emit reads its payload out of scratch() while deflating into
// this one; a shared vector would overwrite the input. Both are static and unlocked, so buffered
// saves must not run on two threads at once.
std::vector<uint8_t>& deflate_scratch() {
    static std::vector<uint8_t> s;
    return s;
}

// Makes room for need bytes in total, not need more bytes. A refusal or failed allocation leaves
// data and capacity as they were, so the caller still owns a valid block.
bool reserve(BootStateWriter* w, uint64_t need) {
    if (need <= w->capacity) return true;
    if (need > BOOT_STATE_MAX_BYTES) return false;
    uint64_t cap;
    if (w->raw) {
        // Rounds up to whole granules: a need of 65537 gives (65537 + 65535) / 65536 = 2 granules,
        // or 131072 bytes.
        cap = (need + kRawGranule - 1) / kRawGranule * kRawGranule;
    } else {
        // Doubling keeps the number of copies low while the compressed size is unknown: from no
        // buffer, a need of 300000 starts at 262144 and settles on 524288.
        cap = w->capacity ? w->capacity : kFirstCapacity;
        while (cap < need) cap *= 2;
    }
    // The result goes into a local first, since a failed realloc returns null but leaves the old
    // block allocated; storing it straight into w->data would leak that block.
    auto* p = static_cast<uint8_t*>(std::realloc(w->data, size_t(cap)));
    if (!p) return false;
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    // A raw buffer's new room is mapped in one call rather than a fault a
    // page as the first image fills it (a refusal leaves the faults).
    if (w->raw && cap - w->capacity >= (1u << 20)) {
        // madvise needs a page-aligned start, so the new range is narrowed inwards to whole pages:
        // the start rounds up and the end rounds down. This can leave nothing, hence the test of
        // hi against lo.
        const uintptr_t lo = (reinterpret_cast<uintptr_t>(p) + w->capacity + 4095) & ~uintptr_t(4095);
        const uintptr_t hi = (reinterpret_cast<uintptr_t>(p) + cap) & ~uintptr_t(4095);
        if (hi > lo) madvise(reinterpret_cast<void*>(lo), size_t(hi - lo), MADV_POPULATE_WRITE);
    }
#endif
    w->data = p;
    w->capacity = cap;
    return true;
}

// The sink for headers and finished payloads. With a file, bytes go straight out and size only
// counts them; otherwise they are appended to the buffer, which may move, so pointers into w->data
// taken earlier are stale afterwards.
bool put(BootStateWriter* w, const void* src, size_t n) {
    if (w->file) {
        if (!morvek_atomic_file_write(w->file, src, n)) return false;
        w->size += n;
        return true;
    }
    // The first test catches the sum wrapping around, which would otherwise pass reserve as a
    // small need and let memcpy run past the block.
    if (w->size + n < w->size || !reserve(w, w->size + n)) return false;
    if (n) std::memcpy(w->data + w->size, src, n);
    w->size += n;
    return true;
}

// A section is id, encoding (0 stored, 1 deflated) and a 64-bit length counting only the bytes
// after this header.
bool put_section_header(BootStateWriter* w, uint32_t id, uint32_t encoding, uint64_t length) {
    uint8_t h[BOOT_STATE_SECTION_HEADER_BYTES];
    psx_put_le32(h, id);
    psx_put_le32(h + 4, encoding);
    psx_put_le64(h + 8, length);
    return put(w, h, sizeof h);
}

// Stores or compresses a finished payload.
bool emit(BootStateWriter* w, uint32_t id, const uint8_t* payload, uint32_t len) {
    // A deflated payload starts with its raw length in four bytes, which the loader needs to size
    // its output, and the section length includes them: 1000 deflated bytes are recorded as 1004.
    // If deflate fails, control falls through to the stored form below.
    if (!w->raw && len >= BOOT_STATE_COMPRESS_MIN) {
        std::vector<uint8_t>& z = deflate_scratch();
        uLongf zlen = compressBound(len);
        z.resize(size_t(zlen) + 4);
        if (compress2(z.data() + 4, &zlen, payload, len, 1) == Z_OK) {
            psx_put_le32(z.data(), len);
            return put_section_header(w, id, 1, uint64_t(zlen) + 4) && put(w, z.data(), size_t(zlen) + 4);
        }
    }
    return put_section_header(w, id, 0, len) && put(w, payload, len);
}

// Space a payload of `len` bytes is written into: in place for raw memory
// images, else the scratch buffer that section_end stores.
uint8_t* section_begin(BootStateWriter* w, uint32_t id, uint32_t len) {
    if (w->raw && !w->file) {
        if (!put_section_header(w, id, 0, len)) return nullptr;
        // This reservation comes before the pointer is taken, because growing may move the block.
        if (!reserve(w, w->size + len)) return nullptr;
        uint8_t* p = w->data + w->size;
        w->size += len;
        return p;
    }
    std::vector<uint8_t>& s = scratch();
    // One byte at least, so that an empty payload still gets a non-null pointer and is not
    // mistaken for a failure.
    s.resize(len ? len : 1);
    return s.data();
}

// Must get the same id and len as section_begin. For an in-place payload nothing is left to do.
bool section_end(BootStateWriter* w, uint32_t id, uint32_t len) {
    if (w->raw && !w->file) return true;
    return emit(w, id, scratch().data(), len);
}

bool section_bytes(BootStateWriter* w, uint32_t id, const void* src, uint32_t len) {
    if (!src && len) return false;
    uint8_t* p = section_begin(w, id, len);
    if (!p) return false;
    if (len) std::memcpy(p, src, len);
    return section_end(w, id, len);
}

// Lets a device serialise itself straight into the section. The size is asked for once and used
// for the header, the write and the end, so all three agree; an id without registered operations
// fails the save.
bool device(BootStateWriter* w, uint32_t id) {
    const BootStateDeviceSection* ops = device_section(id);
    if (!ops) return false;
    const uint32_t n = ops->bytes();
    uint8_t* p = section_begin(w, id, n);
    if (!p || !ops->write(p, n)) return false;
    return section_end(w, id, n);
}

// `units` pieces of `unit` bytes into a tagged buffer at p: a piece whose
// version the tag's area holds is already there, byte for byte; the others
// are copied and the area updated. Without versions everything is copied
// and the area says nothing.
void copy_versioned(uint8_t* p, size_t at, const uint8_t* src, uint32_t units, size_t unit, const uint64_t* cur,
                    MbeSnapTagArea* a) {
    // Grows the version table on demand. If realloc fails, the old table stays owned by the area
    // and the full copy below is used, so running out of memory costs time but not the image.
    if (cur && a->cap < units) {
        auto* grown = static_cast<uint64_t*>(std::realloc(a->ver, sizeof(uint64_t) * units));
        if (grown) {
            a->ver = grown;
            a->cap = units;
        }
    }
    if (!cur || a->cap < units) {
        // Zero units marks the area as unknown, so a later call with versions copies every piece
        // instead of trusting entries that no longer describe the buffer.
        a->units = 0;
        std::memcpy(p, src, units * unit);
        return;
    }
    // Versions count only if the piece count and the offset in the image both match the last time.
    // If an earlier section changed length, the payload has shifted and the bytes lying at p
    // belong elsewhere, so everything is copied.
    const bool known = a->units == units && a->at == at;
    for (uint32_t i = 0; i < units; ++i) {
        // Skipping relies on the buffer still holding the previous image: nothing but captures
        // using this same tag may write to it in between.
        if (known && a->ver[i] == cur[i]) continue;
        std::memcpy(p + i * unit, src + i * unit, unit);
        a->ver[i] = cur[i];
    }
    a->at = at;
    a->units = units;
}

// Main RAM or SPU RAM; into a tagged buffer, only the pages written since
// the buffer's last image when the memory is watched.
bool write_watched(BootStateWriter* w, uint32_t id, RamWatchArea which, int area, const uint8_t* mem, uint32_t bytes) {
    // Tags describe bytes that stay in a reused raw buffer, so they are ignored for files and for
    // compressed output.
    MbeSnapTag* tag = w->raw && !w->file ? w->tag : nullptr;
    if (!tag) return section_bytes(w, id, mem, bytes);
    uint32_t pages = 0;
    const uint64_t* ver = ram_watch_versions(which, &pages);
    uint8_t* p = section_begin(w, id, bytes);
    if (!p) return false;
    // Versions are used only if they cover the memory exactly: 512 pages match 2097152 bytes. Any
    // other count would pair versions with the wrong pages or leave some out, so it falls back to
    // a full copy.
    if (uint64_t(pages) * 4096 != bytes) ver = nullptr;
    // The position is kept as an offset, not a pointer, because the buffer may be reallocated
    // between captures.
    copy_versioned(p, size_t(p - w->data), mem, bytes / 4096, 4096, ver, &tag->area[area]);
    return true;
}

bool write_cpu(BootStateWriter* w, const CPUState* cpu) {
    uint8_t* p = section_begin(w, BOOT_STATE_CPU, BOOT_STATE_CPU_BYTES);
    if (!p) return false;
    // 131 words: 32 registers, pc, hi and lo, then 32 each of cop0, GTE data and GTE control,
    // which puts those three blocks at words 35, 67 and 99.
    uint32_t words[131];
    std::memcpy(words, cpu->r, 32 * 4);
    words[32] = cpu->pc;
    words[33] = cpu->hi;
    words[34] = cpu->lo;
    std::memcpy(words + 35, cpu->cop0, 32 * 4);
    std::memcpy(words + 67, cpu->gte_data, 32 * 4);
    // GTE data register 31 is the leading-bit count of register 30, so it is computed here and the
    // image does not depend on whether the copy in CPUState is up to date.
    words[67 + 31] = boot_state_lzcr(cpu->gte_data[30]);
    std::memcpy(words + 99, cpu->gte_ctrl, 32 * 4);
    for (int i = 0; i < 131; ++i) psx_put_le32(p + 4 * i, words[i]);
    return section_end(w, BOOT_STATE_CPU, BOOT_STATE_CPU_BYTES);
}

bool write_timers(BootStateWriter* w) {
    uint16_t counts[3], targets[3];
    uint32_t modes[3], toggles[3], fractions[3];
    timers_get_snapshot(counts, modes, targets, toggles, fractions);
    // Packed by field rather than by timer and without padding: counts at 0, modes at 6, targets
    // at 18, toggles at 24, fractions at 36. The 32-bit fields are written bytewise, so the
    // unaligned modes do no harm.
    uint8_t b[BOOT_STATE_TIMERS_BYTES];
    for (int i = 0; i < 3; ++i) {
        psx_put_le16(b + 2 * i, counts[i]);
        psx_put_le32(b + 6 + 4 * i, modes[i]);
        psx_put_le16(b + 18 + 2 * i, targets[i]);
        psx_put_le32(b + 24 + 4 * i, toggles[i]);
        psx_put_le32(b + 36 + 4 * i, fractions[i]);
    }
    return section_bytes(w, BOOT_STATE_TIMERS, b, sizeof b);
}

// The image's timing layout: u32 distances (GTE first), then the context's
// 40 load-timing bytes as they lie in CPUState.
bool write_cpu_timing(BootStateWriter* w, const CPUState* cpu) {
    PsxCpuTimingState t;
    psx_cpu_timing_save(cpu, psx_cycle_count, &t);
    uint8_t b[BOOT_STATE_CPU_TIMING_BYTES];
    // Distances are 64-bit and saturate rather than truncate: 0x100000005 is stored as 0xFFFFFFFF,
    // where a plain cast would give 5 and make the result ready almost at once.
    psx_put_le32(b, t.gte_ready_in > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(t.gte_ready_in));
    psx_put_le32(b + 4, t.muldiv_ready_in > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(t.muldiv_ready_in));
    // The 33 countdown bytes fill 8 to 40, the three single bytes 41 to 43 and the pending count
    // 44 to 47, which makes up the 40 bytes after the two distances.
    std::memcpy(b + 8, t.load_countdown, 33);
    b[41] = t.load_current;
    b[42] = t.load_last;
    b[43] = t.load_pending;
    psx_put_le32(b + 44, t.load_pending_count);
    return section_bytes(w, BOOT_STATE_CPU_TIMING, b, sizeof b);
}

bool write_cpu_exec(BootStateWriter* w) {
    PsxLoadDelayRecord d;
    dirty_ram_ld_delay_save(&d);
    uint8_t b[BOOT_STATE_CPU_EXEC_BYTES] = {};
    // An armed record must name a register from 1 to 31, have an age of 0 or 1 and point at a
    // word-aligned instruction; anything else refuses the whole save.
    if (d.armed && (d.reg == 0 || d.reg > 31 || d.age > 1 || (d.next_pc & 3u))) return false;
    // If the old and new values are equal, the delay cannot be observed, so the section stays all
    // zero, just as for an unarmed record.
    if (d.armed && d.old_value != d.value) {
        psx_put_le32(b, d.old_value);
        psx_put_le32(b + 4, d.next_pc);
        psx_put_le32(b + 20, d.reg);
        psx_put_le32(b + 24, d.value);
        psx_put_le32(b + 28, d.age);
        psx_put_le32(b + 32, 1);
    }
    return section_bytes(w, BOOT_STATE_CPU_EXEC, b, sizeof b);
}

void vram_read_back(uint16_t* dst) { gr_vram_transfer_out(0, 0, 1024, 512, dst); }

// Raw writers refresh the mirror from the GPU's dirty rows.
const uint16_t* refresh_mirror() {
    VramMirror& m = vram_mirror();
    m.last_dirty_rows = uint32_t(gpu_vram_dirty_row_count());
    gr_sync_cpu();
    const uint16_t* vram = gpu_get_vram();
    if (vram) {
        // Without a valid mirror the dirty mask has no base to build on, so all 512 rows are
        // taken.
        if (!m.valid || m.last_dirty_rows >= 512) {
            std::memcpy(m.pixels, vram, BOOT_STATE_VRAM_BYTES);
            vram_mirror_rows_changed(0, 512);
            m.last_dirty_rows = 512;
            m.last_incremental = false;
        } else {
            const uint64_t* mask = gpu_vram_dirty_mask();
            for (uint32_t row = 0; mask && row < 512; ++row)
                if (mask[row >> 6] & (uint64_t(1) << (row & 63))) {
                    std::memcpy(m.pixels + row * 1024, vram + row * 1024, 2048);
                    vram_mirror_rows_changed(row, 1);
                }
            m.last_incremental = true;
        }
    } else {
        vram_read_back(m.pixels);
        vram_mirror_rows_changed(0, 512);
        m.last_dirty_rows = 512;
        m.last_incremental = false;
    }
    // Optional self-check: reads the full VRAM back and compares it with the mirror. On a mismatch
    // the read-back replaces the mirror and every row counts as changed, so tagged buffers pick up
    // the correction too.
    if (gpu_vram_dirty_verify_enabled()) {
        static std::vector<uint16_t> check;
        check.resize(1024 * 512);
        vram_read_back(check.data());
        if (std::memcmp(check.data(), m.pixels, BOOT_STATE_VRAM_BYTES) != 0) {
            std::fprintf(stderr, "psxmorvek: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d — forcing full mirror\n",
                         m.last_dirty_rows, m.last_incremental ? 1 : 0);
            std::memcpy(m.pixels, check.data(), BOOT_STATE_VRAM_BYTES);
            vram_mirror_rows_changed(0, 512);
            m.last_dirty_rows = 512;
            m.last_incremental = false;
        }
    }
    // Cleared only after the copies above have used the mask; clearing it earlier would lose rows.
    gpu_vram_dirty_clear();
    m.valid = true;
    return m.pixels;
}

// The mirror into a tagged buffer: the rows whose versions it holds stay.
bool write_vram_tagged(BootStateWriter* w, MbeSnapTag* tag) {
    const VramMirror& m = vram_mirror();
    const uint16_t* pixels = refresh_mirror();
    uint8_t* p = section_begin(w, BOOT_STATE_VRAM, BOOT_STATE_VRAM_BYTES);
    if (!p) return false;
    copy_versioned(p, size_t(p - w->data), reinterpret_cast<const uint8_t*>(pixels), 512, 2048, m.row_ver,
                   &tag->area[MBE_SNAP_TAG_VRAM]);
    return true;
}

// Takes the mirror when dirty rows are tracked and the target is a raw buffer; otherwise reads all
// of VRAM back from the renderer, leaving the mirror's pixels and the dirty mask untouched for the
// next raw capture.
bool write_vram(BootStateWriter* w) {
    VramMirror& m = vram_mirror();
    if (w->raw && !w->file && gpu_vram_dirty_tracking()) {
        if (w->tag) return write_vram_tagged(w, w->tag);
        return section_bytes(w, BOOT_STATE_VRAM, refresh_mirror(), BOOT_STATE_VRAM_BYTES);
    }
    // This path overwrites the payload without noting row versions, so the tag must forget them or
    // a later tagged capture would keep the wrong rows.
    if (w->tag) w->tag->area[MBE_SNAP_TAG_VRAM].units = 0;
    m.last_dirty_rows = 512;
    m.last_incremental = false;
    uint8_t* p = section_begin(w, BOOT_STATE_VRAM, BOOT_STATE_VRAM_BYTES);
    if (!p) return false;
    // A raw payload follows sections of arbitrary length and may start at an odd address, where
    // writing through a uint16_t pointer is undefined; such an image goes through an aligned copy.
    if ((reinterpret_cast<uintptr_t>(p) & 1u) == 0) {
        vram_read_back(reinterpret_cast<uint16_t*>(p));
    } else {
        static std::vector<uint16_t> tmp;
        tmp.resize(1024 * 512);
        vram_read_back(tmp.data());
        std::memcpy(p, tmp.data(), BOOT_STATE_VRAM_BYTES);
    }
    // Pixels are little-endian on every host this runs on.
    return section_end(w, BOOT_STATE_VRAM, BOOT_STATE_VRAM_BYTES);
}

uint64_t device_bytes(uint32_t id) {
    const BootStateDeviceSection* ops = device_section(id);
    return ops ? ops->bytes() : 0u;
}

// The plug-ins' blob and layout cookie for section 22 (freed with it).
struct ModBlob {
    uint8_t* blob = nullptr;
    size_t size = 0;
    uint32_t cookie = 0;
    bool present = false;
    ~ModBlob() { std::free(blob); }
};

// Returns true with present left false when no plug-in operations are registered. False means a
// veto or failed capture, and the caller must give up the save.
bool capture_mod_state(ModBlob* m) {
    const BootStateModSnapshotOps* ops = mod_snapshots();
    if (!ops) return true;
    if (!ops->ready()) {
        std::fprintf(stderr, "boot_state: a mod plug-in cannot be saved now\n");
        return false;
    }
    m->cookie = ops->cookie();
    if (!ops->capture(&m->blob, &m->size)) {
        std::fprintf(stderr, "boot_state: the mod plug-ins' state could not be captured\n");
        return false;
    }
    // A cookie without a blob still counts as state and gets its section; only when both are empty
    // does the image keep the plain version number.
    m->present = m->blob || m->cookie;
    return true;
}

// Room a raw image of the machine as it is now needs (a little more).
uint64_t raw_estimate() {
    const uint32_t modmem_len = psx_mod_memory_snapshot_bytes();
    const bool scaled = psx_guest_cycle_scale_config() != 1;
    const uint32_t sections = 20 + (modmem_len ? 1 : 0) + (scaled ? 1 : 0);
    uint64_t est = BOOT_STATE_HEADER_BYTES + uint64_t(sections) * BOOT_STATE_SECTION_HEADER_BYTES;
    est += BOOT_STATE_CPU_BYTES + memory_get_ram_bytes() + 1024 + modmem_len + 12 + BOOT_STATE_TIMERS_BYTES + 8;
    est += device_bytes(BOOT_STATE_GPU) + BOOT_STATE_VRAM_BYTES + device_bytes(BOOT_STATE_SPU);
    est += spu_get_ram_bytes() + device_bytes(BOOT_STATE_CDROM) + device_bytes(BOOT_STATE_DMA);
    est += device_bytes(BOOT_STATE_SIO) + device_bytes(BOOT_STATE_MDEC) + 4096;
    est += uint64_t(dirty_ram_get_bitmap_word_count()) * 4 + 4 + device_bytes(BOOT_STATE_SPU_CD_AUDIO);
    est += BOOT_STATE_CPU_TIMING_BYTES + (scaled ? 12 : 0) + BOOT_STATE_CPU_EXEC_BYTES;
    return est;
}

}  // namespace

// Writes the header and then the sections in a fixed order through whichever sink the writer is
// set up for. The renderer sync and clock settling come first so that all sections describe the
// same moment. On failure the output is partial and must be discarded by the caller.
bool boot_state_save_to(BootStateWriter* w, CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc) {
    if (!w || !cpu) return false;
    uint8_t* ram = memory_get_ram_ptr();
    const uint32_t ram_bytes = memory_get_ram_bytes();
    uint8_t* spu_ram = spu_get_ram_ptr();
    if (!ram || !memory_get_scratchpad_ptr() || !spu_ram) return false;
    gr_render_thread_sync("savestate_save");  // the image reads the renderer's VRAM and state
    boot_state_settle_clock();

    const uint32_t modmem_len = psx_mod_memory_snapshot_bytes();
    const bool scaled = psx_guest_cycle_scale_config() != 1;
    // The plug-ins' own state: a veto or a failed capture refuses the save.
    ModBlob mods;
    // Captured before the header is built, because the version and the section count both depend
    // on whether there is plug-in state.
    if (!capture_mod_state(&mods)) return false;
    // The 20 sections written unconditionally plus the optional ones. Each condition must match
    // the one guarding its write below, since readers walk exactly this many sections.
    const uint32_t sections = 20 + (modmem_len ? 1 : 0) + (scaled ? 1 : 0) + (mods.present ? 1 : 0);

    if (w->raw && !w->file && !reserve(w, w->size + raw_estimate() + mods.size)) return false;

    uint8_t head[BOOT_STATE_HEADER_BYTES];
    const uint32_t fields[9] = {BOOT_STATE_MAGIC,
                                mods.present ? BOOT_STATE_VERSION_MOD : BOOT_STATE_VERSION,
                                bios_checksum,
                                entry_pc,
                                boot_state_codegen_hash(),
                                BOOT_STATE_ABI_TAG,
                                BOOT_STATE_CODEGEN_VER,
                                sections,
                                boot_state_layout_cookie(psx_ram_8mb_active() != 0)};
    for (int i = 0; i < 9; ++i) psx_put_le32(head + 4 * i, fields[i]);

    // From here each step runs only if the previous ones succeeded, so the first failure skips the
    // rest.
    bool ok = put(w, head, sizeof head);
    ok = ok && write_cpu(w, cpu);
    ok = ok && write_watched(w, BOOT_STATE_MAIN_RAM, RAM_WATCH_MAIN, MBE_SNAP_TAG_RAM, ram, ram_bytes);
    ok = ok && section_bytes(w, BOOT_STATE_SCRATCHPAD, memory_get_scratchpad_ptr(), 1024);
    if (modmem_len) ok = ok && device(w, BOOT_STATE_MOD_MEMORY);
    if (ok) {
        uint8_t b[12];
        psx_put_le32(b, psx_irq_stat());
        psx_put_le32(b + 4, psx_irq_mask());
        psx_put_le32(b + 8, interrupts_get_cycles_since_vblank());
        ok = section_bytes(w, BOOT_STATE_IRQ, b, 12);
    }
    ok = ok && write_timers(w);
    if (ok) {
        uint8_t b[8];
        psx_put_le64(b, psx_cycle_count);
        ok = section_bytes(w, BOOT_STATE_CYCLE_COUNTER, b, 8);
    }
    ok = ok && device(w, BOOT_STATE_GPU);
    ok = ok && write_vram(w);
    ok = ok && device(w, BOOT_STATE_SPU);
    ok = ok && write_watched(w, BOOT_STATE_SPU_RAM, RAM_WATCH_SPU, MBE_SNAP_TAG_SPU_RAM, spu_ram, spu_get_ram_bytes());
    ok = ok && device(w, BOOT_STATE_CDROM);
    ok = ok && device(w, BOOT_STATE_DMA);
    ok = ok && device(w, BOOT_STATE_SIO);
    ok = ok && device(w, BOOT_STATE_MDEC);
    if (ok) {
        uint8_t b[4096];
        for (int i = 0; i < 1024; ++i) psx_put_le32(b + 4 * i, g_psx_icache_tv[i]);
        ok = section_bytes(w, BOOT_STATE_ICACHE_TAGS, b, sizeof b);
    }
    if (ok) {
        uint8_t b[64 * 4];
        // The payload length follows the real word count, up to the 64 words b can hold: 16 words
        // give a section of 64 bytes.
        const uint32_t n = dirty_ram_get_bitmap_word_count() > 64 ? 64 : dirty_ram_get_bitmap_word_count();
        for (uint32_t i = 0; i < n; ++i) psx_put_le32(b + 4 * i, dirty_ram_get_bitmap_word(i));
        ok = section_bytes(w, BOOT_STATE_DIRTY_RAM_BITMAP, b, n * 4);
    }
    if (ok) {
        uint8_t b[4] = {uint8_t(fntrace_is_game_started() ? 1 : 0), 0, 0, 0};
        ok = section_bytes(w, BOOT_STATE_GAME_STARTED, b, 4);
    }
    ok = ok && device(w, BOOT_STATE_SPU_CD_AUDIO);
    ok = ok && write_cpu_timing(w, cpu);
    if (ok && scaled) {
        uint8_t b[12];
        psx_guest_cycle_scale_snapshot(b);
        ok = section_bytes(w, BOOT_STATE_CYCLE_SCALE, b, 12);
    }
    ok = ok && write_cpu_exec(w);
    if (ok && mods.present) {
        // The cookie takes the first four bytes and the blob follows, so state that is only a
        // cookie makes a four-byte section.
        std::vector<uint8_t> b(4 + mods.size);
        psx_put_le32(b.data(), mods.cookie);
        if (mods.size) std::memcpy(b.data() + 4, mods.blob, mods.size);
        ok = section_bytes(w, BOOT_STATE_MOD_SNAPSHOT, b.data(), uint32_t(b.size()));
    }
    return ok;
}

// The callback must neither commit nor abort the file: this function does exactly one of them once
// begin has succeeded. Success is reported only if the commit itself succeeds.
bool boot_state_write_file_atomic(const char* path, bool (*write_fn)(morvek_atomic_file*, void*), void* user) {
    if (!path || !write_fn) return false;
    morvek_atomic_file* f = morvek_atomic_file_begin(path, BOOT_STATE_MAX_BYTES);
    if (!f) return false;
    if (!write_fn(f, user)) {
        morvek_atomic_file_abort(f);
        return false;
    }
    return morvek_atomic_file_commit(f) != 0;
}

namespace {
struct FileSave {
    CPUState* cpu;
    uint32_t bios_checksum, entry_pc;
};
bool save_into_file(morvek_atomic_file* f, void* user) {
    auto* s = static_cast<FileSave*>(user);
    // With raw zero, large payloads are deflated. All output goes to the file, so the writer
    // allocates no buffer and there is nothing to free.
    BootStateWriter w = {};
    w.file = f;
    return boot_state_save_to(&w, s->cpu, s->bios_checksum, s->entry_pc);
}
}  // namespace

bool boot_state_save(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, const char* path) {
    if (!path || !path[0]) return false;
    FileSave s = {cpu, bios_checksum, entry_pc};
    return boot_state_write_file_atomic(path, save_into_file, &s);
}

// On success the caller owns the block and releases it with free. On failure neither buf nor len
// is written.
bool boot_state_save_buffer(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** buf, size_t* len) {
    if (!buf || !len) return false;
    BootStateWriter w = {};
    // Starting at 2 MiB skips the first doublings from 256 KiB.
    if (!reserve(&w, 2u << 20) || !boot_state_save_to(&w, cpu, bios_checksum, entry_pc)) {
        std::free(w.data);
        return false;
    }
    *buf = w.data;
    *len = size_t(w.size);
    return true;
}

bool boot_state_save_buffer_raw(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** buf, size_t* len) {
    if (!buf || !len) return false;
    *buf = nullptr;
    BootStateWriter w = {};
    w.raw = 1;
    if (!boot_state_save_to(&w, cpu, bios_checksum, entry_pc)) {
        std::free(w.data);
        return false;
    }
    *buf = w.data;
    *len = size_t(w.size);
    return true;
}

bool boot_state_capture_raw(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** buf, size_t* capacity,
                            size_t* len) {
    return boot_state_capture_raw_tagged(cpu, bios_checksum, entry_pc, buf, capacity, len, nullptr);
}

// Captures into the caller's block, which must come from malloc or realloc because it may be grown
// here. The tag, if given, must belong to this same block, as it says which bytes can be left in
// place.
bool boot_state_capture_raw_tagged(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc, uint8_t** buf,
                                   size_t* capacity, size_t* len, MbeSnapTag* tag) {
    if (!buf || !capacity || !len) return false;
    // Null and zero capacity must go together: a null pointer with a capacity would be written
    // through, and a block with none would be misjudged.
    if ((*buf == nullptr) != (*capacity == 0)) return false;
    BootStateWriter w = {};
    w.raw = 1;
    w.tag = tag;
    w.data = *buf;
    w.capacity = *capacity;
    // The pointer and capacity are handed back even on failure, since realloc may already have
    // moved the block; only the length drops to zero.
    const bool ok = boot_state_save_to(&w, cpu, bios_checksum, entry_pc);
    *buf = w.data;
    *capacity = size_t(w.capacity);
    *len = ok ? size_t(w.size) : 0;
    return ok;
}

// Rounded just as reserve does, so a buffer of this size fits the initial reservation if the
// machine's sizes stay the same and there is no plug-in blob, which is not counted here.
size_t boot_state_raw_capacity() { return size_t((raw_estimate() + kRawGranule - 1) / kRawGranule * kRawGranule); }

uint32_t boot_state_last_vram_dirty_rows() { return vram_mirror().last_dirty_rows; }
bool boot_state_last_vram_incremental() { return vram_mirror().last_incremental; }
// Replaces only the row versions, not the pixels, so the caller must pass versions that describe
// what the mirror holds now. Ignored while the mirror is invalid, since the next refresh renews
// every row anyway.
void boot_state_vram_mirror_adopt(const uint64_t* row_ver) {
    VramMirror& m = vram_mirror();
    if (m.valid && row_ver) std::memcpy(m.row_ver, row_ver, sizeof m.row_ver);
}
// Makes the next refresh_mirror copy all rows whatever the dirty mask says, for use when VRAM
// changed without the mirror following.
void boot_state_vram_mirror_reset() {
    VramMirror& m = vram_mirror();
    m.valid = false;
    m.last_dirty_rows = 512;
    m.last_incremental = false;
}

// Folds the batched cycles and brings the devices to the current cycle.
void boot_state_settle_clock() {
    if (g_psx_cyc_local_acc) psx_clock_local_acc_flush();
    const uint32_t m = psx_clock_fold_batch(0);
    if (m) {
        // The direct addition is the short way; conservative stepping or an active replay needs
        // the cycles to go through the slow advance instead.
        if (g_event_step_conservative | g_ls_replay_active) psx_advance_cycles_slow(m);
        else psx_cycle_count += m;
    }
    // Skipped when already inside device service, to avoid re-entering it. The SPU catches up
    // last, once the cycle counter is final.
    if (!psx_in_device_service) psx_devices_service_to_now();
    spu_catch_up();
}
