// The rollback side of the snapshot ring: boot-state images in and out,
// the capture telemetry and the optional per-save audit file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "psx_boot_state.h"
#include "psx_host_hash.h"
#include "psx_host_options.h"
#include "psx_host_time.h"
#include "psx_ram_write_watch.h"
#include "psx_services.h"
#include "psx_snap_ring.h"

namespace {

// Running sums over the successful saves since the audit slot was last set; the averages are
// worked out only when printed.
struct Telemetry {
    uint32_t saves = 0;
    double bytes_sum = 0, ms_sum = 0, dirty_rows_sum = 0;
    uint32_t incremental = 0;
};

// `opened` means that opening was tried, not that it worked. After a failure `file` stays null and
// no further attempt is made until the slot is set again.
struct Audit {
    bool opened = false;
    FILE* file = nullptr;
    int slot = -1;
};

Telemetry s_tele;
Audit s_audit;

double elapsed_ms(uint64_t t0) {
    const uint64_t f = psx_host_perf_frequency();
    return f ? double(psx_host_perf_counter() - t0) * 1000.0 / double(f) : 0.0;
}

// Built byte by byte, so the image needs no alignment and the host's byte order does not matter.
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }

// Sections chain from h to the image's end, every id positive and more than five.
bool sections_fit(const uint8_t* img, size_t len, size_t h) {
    size_t at = h;
    int n = 0;
    while (at < len) {
        // A section is a 16-byte header, with the id at 0 and the payload length at 8, followed by
        // the payload. This check also keeps the subtraction `len - at - 16` below from wrapping.
        if (len - at < 16) return false;
        const int32_t id = int32_t(get32(img + at));
        const uint64_t plen = get64(img + at + 8);
        if (id <= 0 || plen > len || plen > len - at - 16) return false;
        at += 16 + size_t(plen);
        ++n;
    }
    // The chain must end exactly on the last byte; together with the count this makes a chance
    // match at a wrong offset unlikely.
    return at == len && n > 5;
}

FILE* audit_file() {
    if (s_audit.opened) return s_audit.file;
    s_audit.opened = true;
    const char* dir = psx_host_option("PSX_RB_SNAP_AUDIT");
    if (!dir || !*dir) return nullptr;
    struct stat st {};
    if (stat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "psxmorvek: rb snap audit off: %s is not a folder\n", dir);
        return nullptr;
    }
    char path[600];
    // `snprintf` returns the length it needed, so a result of 600 or more means the path was cut.
    if (std::snprintf(path, sizeof path, "%s/snap-audit-p%d.txt", dir, s_audit.slot) >= int(sizeof path))
        return nullptr;
    // `O_NOFOLLOW` makes the open fail if the file name is a symbolic link, and `O_TRUNC` empties
    // a file left from before.
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "psxmorvek: rb snap audit off: cannot create %s\n", path);
        return nullptr;
    }
    s_audit.file = fdopen(fd, "w");
    // When `fdopen` fails the descriptor still belongs to this function; when it succeeds,
    // `fclose` on the stream closes it.
    if (!s_audit.file) close(fd);
    return s_audit.file;
}

// Writes one line per save: R or L, the tick, then each section's id and CRC in hex, so that two
// such files can be compared line by line.
void audit_note(uint32_t tick, const uint8_t* img, size_t len) {
    FILE* f = audit_file();
    if (!f || !img) return;
    size_t h = 0;
    bool found = false;
    // The header length is found by trying offsets in steps of 4 until the sections chain to the
    // end. The loop adds 4 once more after a match: a hit at 8 leaves `h` at 12, and the
    // subtraction below restores it.
    for (h = 0; h <= 252 && !found; h += 4) found = sections_fit(img, len, h);
    if (!found) return;
    h -= 4;
    std::fprintf(f, "%c %u", psx_services_resimulating() ? 'R' : 'L', tick);
    // Needs no bounds checks of its own, because `sections_fit` has already walked the same chain.
    for (size_t at = h; at < len;) {
        const uint32_t id = get32(img + at);
        const size_t plen = size_t(get64(img + at + 8));
        const uint8_t* pay = img + at + 16;
        std::fprintf(f, " %x:%08lx", id, (unsigned long)crc32_compute(pay, plen));
        // Payloads of up to 4096 bytes are also written out in full, except for id 16, so a
        // difference can be traced to its byte.
        if (id != 16 && plen <= 4096) {
            std::fputc('=', f);
            for (size_t i = 0; i < plen; ++i) std::fprintf(f, "%02x", pay[i]);
        }
        at += 16 + plen;
    }
    std::fputc('\n', f);
    std::fflush(f);
}

}  // namespace

// The engine names this machine's seat before its first save (-1 outside a
// match). A match's audit file and telemetry are its own: a rematch in the
// same process (a lobby's) starts both afresh, the file named for its seat.
void netplay_snap_ring_set_audit_slot(int slot) {
    // Closed before the reset below, which would otherwise lose the only pointer to the open file.
    if (s_audit.file) std::fclose(s_audit.file);
    s_audit = Audit{};
    s_audit.slot = slot;
    s_tele = Telemetry{};
}

int netplay_snap_ring_save(MbeSnapRing* ring, uint32_t tick, CPUState* cpu, uint32_t bios_identity, uint32_t entry_pc) {
    if (!ring || !cpu) return 0;
    const uint64_t t0 = psx_host_perf_counter();
    if (!psx_capture_ring_save(ring, tick, cpu, bios_identity, entry_pc)) return 0;
    // Taken right after the capture, so the telemetry and audit work below is not counted in it.
    const double ms = elapsed_ms(t0);
    size_t len = 0;
    const uint8_t* img = mbe_snap_ring_peek(ring, tick, &len);
    Telemetry& t = s_tele;
    const uint32_t rows = boot_state_last_vram_dirty_rows();
    const bool incr = boot_state_last_vram_incremental();
    ++t.saves;
    t.bytes_sum += double(len);
    t.ms_sum += ms;
    t.dirty_rows_sum += rows;
    if (incr) ++t.incremental;
    // Prints on saves 64, 128 and so on; the averages cover all saves since the reset, not just
    // the last 64.
    if (t.saves % 64 == 0) {
        std::fprintf(stderr,
                     "psxmorvek: rb snap tele n=%u last=%.2fms avg=%.2fms bytes=%zu avg_bytes=%.0f dirty_rows=%u "
                     "incr=%d (avg_dirty=%.1f incr%%=%.0f)\n",
                     t.saves, ms, t.ms_sum / t.saves, len, t.bytes_sum / t.saves, rows, incr ? 1 : 0,
                     t.dirty_rows_sum / t.saves, 100.0 * t.incremental / t.saves);
        std::fflush(stderr);
    }
    audit_note(tick, img, len);
    return 1;
}

int netplay_snap_ring_load(MbeSnapRing* ring, uint32_t tick, CPUState* cpu, uint32_t bios_identity, uint32_t entry_pc) {
    size_t len = 0;
    const uint8_t* img = mbe_snap_ring_peek(ring, tick, &len);
    // A tick without an image in the ring returns 0 before any state is touched.
    if (!img || len == 0 || !cpu) return 0;
    if (!boot_state_load_buffer(img, len, bios_identity, entry_pc, cpu)) return 0;
    // The RAM is the image's again: its pages take the image's versions, so
    // the next captures into buffers that hold them copy nothing for them.
    if (const MbeSnapTag* tag = mbe_snap_ring_peek_tag(ring, tick)) {
        const MbeSnapTagArea& ram = tag->area[MBE_SNAP_TAG_RAM];
        const MbeSnapTagArea& spu = tag->area[MBE_SNAP_TAG_SPU_RAM];
        const MbeSnapTagArea& vram = tag->area[MBE_SNAP_TAG_VRAM];
        // An area with no units is skipped, as is one whose offset lies outside the image.
        if (ram.units && ram.at < len) ram_watch_adopt(RAM_WATCH_MAIN, img + ram.at, ram.ver, ram.units);
        if (spu.units && spu.at < len) ram_watch_adopt(RAM_WATCH_SPU, img + spu.at, spu.ver, spu.units);
        // VRAM has 512 rows, so only a tag with one version per row is adopted. It passes versions
        // alone, without image bytes.
        if (vram.units == 512) boot_state_vram_mirror_adopt(vram.ver);
    }
    return 1;
}
