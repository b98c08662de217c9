// The toy console (toy_console.h): the console's and the runtime's calls the
// rollback engine makes, answered by a small deterministic machine.
#include "toy_console.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu_vram_dirty.h"
#include "psx_boot_state.h"
#include "psx_cdrom.h"
#include "psx_clock.h"
#include "psx_cpu.h"
#include "psx_gpu.h"
#include "psx_host_hash.h"
#include "psx_interp.h"
#include "psx_irq.h"
#include "psx_irq_delivery.h"
#include "psx_mdec.h"
#include "psx_memory.h"
#include "psx_netplay_digest.h"
#include "psx_overlay_freeze.h"
#include "psx_ram_write_watch.h"
#include "psx_scheduler.h"
#include "psx_services.h"
#include "psx_sio.h"
#include "psx_snap_ring.h"
#include "psx_spu_cd_audio.h"

// Keeps one small deterministic machine in s_m and the globals below, and answers the engine's
// calls from that state. boot fills it by fixed formulas, set_ports stores the pads, and step
// mixes them into registers, RAM, device blobs and the clock. capture and read_image move the same
// state into a sectioned image and back, while the digest calls hash it. Writes to RAM mark pages
// stale and give them new versions, so digests and repeated saves redo just the pages that
// changed. A driver calls boot first, since RAM is null until then, and arms the frame loop before
// a resume can be accepted.
uint8_t* g_psx_ram = nullptr;
uint32_t g_psx_ram_size = 0;
uint64_t psx_cycle_count = 0;
PsxIrqRegs g_psx_irq_regs{};
int32_t g_spu_cd_restored = 0;
uint32_t g_psx_services_filled = 0;

namespace toy {
namespace {

// Has to stay a power of two: ram_write wraps offsets with a mask made from it.
constexpr uint32_t kRamSize = 2u << 20;
// The unit of change tracking: 2 MiB in 4096-byte pages gives 512 pages.
constexpr uint32_t kPage = 4096;
constexpr uint32_t kPages = kRamSize / kPage;
// A frame of the console's clock (33.8688 MHz at 60 Hz).
constexpr uint64_t kFrameCycles = 564480;
// The toy's "BIOS wait loop": where a save of tick 0 resumes.
constexpr uint32_t kBiosResume = 0xBFC00D00;
constexpr uint32_t kProgram = 0x80010000;

// Written ahead of each section in an image; read_image insists on these ids in the order parts
// lists them.
enum Section : uint32_t { kCpu = 1, kClock = 2, kGpu = 3, kSpu = 4, kCd = 5, kPorts = 6, kRam = 16 };
constexpr uint8_t kMagic[8] = {'K', 'V', 'T', 'O', 'Y', 'I', 'M', 'G'};
constexpr size_t kHeader = 32;
// Only the part of CPUState ahead of read_word is saved, restored and hashed. State that must
// survive a rollback has to be declared before that field.
constexpr size_t kCpuBytes = offsetof(CPUState, read_word);

struct Machine {
    CPUState cpu{};
    uint8_t gpu[256], spu[256], cd[64];
    PsxNetPad ports[2];
    uint32_t tick;  // the tick the last step ran
    Switches sw;
    // Each RAM page's CRC, kept until the page is written.
    uint32_t page_crc[kPages];
    // Nonzero where page_crc no longer matches RAM; ram_digest clears it after hashing the page
    // again.
    uint8_t page_stale[kPages];
    // Each RAM page's version, a new one at every write: a ring buffer whose
    // tag holds a page's version holds its bytes already.
    uint64_t page_ver[kPages];
    // Source of the numbers in page_ver. Neither boot nor a load sets it back, so an old tag can't
    // match a page whose bytes have changed since.
    uint64_t versions;
    std::jmp_buf loop;
    bool armed;
    uint32_t resumes;
    int top_level_resume;
    bool bad_pc;  // from the switch's tick on the dispatcher takes no PC
    // The next load comes in one byte off, and so does every later load of
    // the same snapshot until skew_off (a joint retry loads it again).
    bool skew_load;
    bool skew_pinned;
    uint32_t skew_tick;
};
Machine s_m;

// Little-endian whatever the host: 0x0000000D is stored as 0D 00 00 00.
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
uint32_t get32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) | uint64_t(get32(p + 4)) << 32; }

// The mask 0x1FFFFC both wraps and aligns, so offset 0x200006 becomes 0x4. An aligned word can't
// straddle two pages, which is why marking one page is enough.
void ram_write(uint32_t off, uint32_t v) {
    off &= (kRamSize - 4);
    std::memcpy(g_psx_ram + off, &v, 4);
    s_m.page_stale[off / kPage] = 1;
    s_m.page_ver[off / kPage] = ++s_m.versions;
}

// For changes that bypass ram_write, such as boot's fill or a load. The next digest then hashes
// all 512 pages again and the next save copies them all.
void all_pages_stale() {
    std::memset(s_m.page_stale, 1, sizeof s_m.page_stale);
    for (uint64_t& v : s_m.page_ver) v = ++s_m.versions;
}

// A CRC over the table of page CRCs, not over RAM itself. One written page costs one 4096-byte CRC
// plus one over the 2048-byte table.
uint32_t ram_digest() {
    for (uint32_t p = 0; p < kPages; ++p)
        if (s_m.page_stale[p]) {
            s_m.page_crc[p] = crc32_compute(g_psx_ram + size_t(p) * kPage, kPage);
            s_m.page_stale[p] = 0;
        }
    return crc32_compute(s_m.page_crc, sizeof s_m.page_crc);
}

// Takes at most 16 words, the 64 bytes b holds; words past that are ignored. The order of the
// words changes the result.
uint32_t fold(const uint32_t* v, size_t n) {
    uint8_t b[64];
    for (size_t i = 0; i < n && i < 16; ++i) put32(b + 4 * i, v[i]);
    return crc32_compute(b, 4 * (n < 16 ? n : 16));
}

bool bad_pcs() { return s_m.bad_pc; }

// The sections an image holds, in order.
struct Part {
    uint32_t id;
    // Points at the storage itself: capture reads through it and read_image writes through it.
    void* data;
    size_t len;
};
// The single list both directions share, so saving and loading can't disagree on order or size.
// `out` needs room for seven entries. The context and the clock words are the caller's, which lets
// read_image aim them at temporaries.
size_t parts(Part* out, CPUState* cpu, uint64_t* clock) {
    size_t n = 0;
    out[n++] = {kCpu, cpu, kCpuBytes};
    out[n++] = {kClock, clock, 3 * sizeof(uint64_t)};
    out[n++] = {kGpu, s_m.gpu, sizeof s_m.gpu};
    out[n++] = {kSpu, s_m.spu, sizeof s_m.spu};
    out[n++] = {kCd, s_m.cd, sizeof s_m.cd};
    out[n++] = {kPorts, s_m.ports, sizeof s_m.ports};
    out[n++] = {kRam, g_psx_ram, kRamSize};
    return n;
}

struct CaptureCtx {
    CPUState* cpu;
    uint32_t bios, entry, tick;
};

// Copies RAM into an image at `at`, leaving the pages whose version the
// tag says the buffer holds; the tag then holds the versions copied.
void copy_ram(uint8_t* o, size_t at, MbeSnapTagArea* a) {
    if (a->cap < kPages) {
        auto* grown = static_cast<uint64_t*>(std::realloc(a->ver, sizeof(uint64_t) * kPages));
        if (!grown) {
            // Without a version array all of RAM is copied, and units 0 stops the next save from
            // trusting versions that no longer describe this buffer.
            a->units = 0;
            std::memcpy(o + at, g_psx_ram, kRamSize);
            return;
        }
        a->ver = grown;
        a->cap = kPages;
    }
    // The versions mean something only if the last copy covered every page at this same offset;
    // otherwise each page is copied.
    const bool known = a->units == kPages && a->at == at;
    for (uint32_t i = 0; i < kPages; ++i) {
        // If three pages were written since this buffer was last filled, three are copied and the
        // other 509 are left in place.
        if (known && a->ver[i] == s_m.page_ver[i]) continue;
        std::memcpy(o + at + size_t(i) * kPage, g_psx_ram + size_t(i) * kPage, kPage);
        a->ver[i] = s_m.page_ver[i];
    }
    a->at = at;
    a->units = kPages;
}

// Fails only when the buffer can't grow. Nothing in the machine changes here, so a failed save
// leaves the game state as it was.
bool capture(void* context, uint8_t** buf, size_t* capacity, size_t* len, MbeSnapTag* tag) {
    const auto* c = static_cast<const CaptureCtx*>(context);
    // One word holds both interrupt registers, i_stat low and i_mask high: after boot (0 and 0x0D)
    // it is 0x0000000D00000000.
    uint64_t clock[3] = {psx_cycle_count, g_psx_irq_regs.i_stat | uint64_t(g_psx_irq_regs.i_mask) << 32, s_m.tick};
    Part p[8];
    const size_t n = parts(p, c->cpu, clock);
    size_t need = kHeader;
    for (size_t i = 0; i < n; ++i) need += 16 + p[i].len;
    if (*capacity < need) {
        // Grown through a temporary, so on failure *buf and *capacity still describe the old
        // block, which realloc leaves allocated.
        auto* grown = static_cast<uint8_t*>(std::realloc(*buf, need));
        if (!grown) return false;
        *buf = grown;
        *capacity = need;
        tag->area[MBE_SNAP_TAG_RAM].units = 0;  // a new buffer holds nothing yet
    }
    uint8_t* o = *buf;
    std::memset(o, 0, kHeader);
    std::memcpy(o, kMagic, sizeof kMagic);
    put32(o + 8, 1);
    put32(o + 12, c->bios);
    put32(o + 16, c->entry);
    // Informational for a load: s_m.tick is restored from the clock section, not from this word.
    put32(o + 20, c->tick);
    size_t at = kHeader;
    for (size_t i = 0; i < n; ++i) {
        // Clears the unused header bytes, which a reused buffer would otherwise carry over. The
        // zeros at +12 are also the high half of the 64-bit length that read_image compares.
        std::memset(o + at, 0, 16);
        put32(o + at, p[i].id);
        put32(o + at + 8, uint32_t(p[i].len));
        if (p[i].id == kRam) copy_ram(o, at + 16, &tag->area[MBE_SNAP_TAG_RAM]);
        else std::memcpy(o + at + 16, p[i].data, p[i].len);
        at += 16 + p[i].len;
    }
    *len = at;
    return true;
}

// Checks an image's header and sections; with `apply` restores it.
bool read_image(const uint8_t* buf, size_t len, uint32_t bios, uint32_t entry, CPUState* cpu, char* reason, size_t cap,
                bool apply) {
    auto fail = [&](const char* why) {
        if (reason && cap) std::snprintf(reason, cap, "%s", why);
        return false;
    };
    if (!buf || len < kHeader || std::memcmp(buf, kMagic, sizeof kMagic) != 0) return fail("not a toy image");
    if (get32(buf + 12) != bios || get32(buf + 16) != entry) return fail("integrity words differ");
    // Gives parts a context to point at even when a check passes none, and keeps the section copy
    // off the caller's context.
    CPUState staged = cpu ? *cpu : CPUState{};
    uint64_t clock[3] = {};
    Part p[8];
    const size_t n = parts(p, &staged, clock);
    size_t at = kHeader;
    for (size_t i = 0; i < n; ++i) {
        // The order of the tests matters: 16 bytes must remain before the section header is read.
        // As each payload is known to fit before `at` moves on, `at` never passes len and the
        // unsigned subtractions can't wrap.
        if (len - at < 16 || get32(buf + at) != p[i].id || get64(buf + at + 8) != p[i].len || len - at - 16 < p[i].len)
            return fail("section out of place");
        at += 16 + p[i].len;
    }
    if (at != len) return fail("trailing bytes");
    // The whole layout has been checked by now and nothing written, so a refused image leaves the
    // machine untouched.
    if (!apply) return true;
    at = kHeader;
    for (size_t i = 0; i < n; ++i) {
        std::memcpy(p[i].data, buf + at + 16, p[i].len);
        at += 16 + p[i].len;
    }
    // Copies back just the saved part; the caller's fields from read_word on stay as they were.
    if (cpu) std::memcpy(cpu, &staged, kCpuBytes);
    psx_cycle_count = clock[0];
    g_psx_irq_regs.i_stat = uint32_t(clock[1]);
    g_psx_irq_regs.i_mask = uint32_t(clock[1] >> 32);
    s_m.tick = uint32_t(clock[2]);
    all_pages_stale();
    // Has to follow the restore, as it uses the restored tick and flips a byte of the restored
    // RAM. After skew_next_load, a load of tick 40 pins 40: later loads of tick 40 are flipped
    // too, while loads of other ticks come in unchanged.
    if (cpu && (s_m.skew_load || (s_m.skew_pinned && s_m.tick == s_m.skew_tick))) {
        if (s_m.skew_load) {
            s_m.skew_load = false;
            s_m.skew_pinned = true;
            s_m.skew_tick = s_m.tick;
        }
        disturb();
    }
    return true;
}

}  // namespace

// May be called again in the same process. The RAM block, version counter, frame loop, armed flag,
// resume count and skew flags carry over from one boot to the next.
void boot(const Switches& sw) {
    if (!g_psx_ram) g_psx_ram = static_cast<uint8_t*>(std::calloc(8u << 20, 1));
    g_psx_ram_size = kRamSize;
    s_m.cpu = CPUState{};
    s_m.sw = sw;
    s_m.tick = 0;
    // Covers the time before the first step; from then on step sets it.
    s_m.bad_pc = sw.bad_pc_from == 0;
    // A fixed xorshift seed, so every machine boots with the same RAM. It must not be zero, since
    // xorshift turns 0 into 0 forever.
    uint32_t x = 0x2545F491;
    for (uint32_t off = 0; off < kRamSize; off += 4) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        std::memcpy(g_psx_ram + off, &x, 4);
    }
    // Lands in page 31 and comes before all_pages_stale, so the RAM digest differs from a normal
    // boot's at once.
    if (sw.boot_skew) g_psx_ram[0x1F000] ^= 0x5A;
    for (size_t i = 0; i < sizeof s_m.gpu; ++i) s_m.gpu[i] = uint8_t(i * 7);
    for (size_t i = 0; i < sizeof s_m.spu; ++i) s_m.spu[i] = uint8_t(i * 11 + 3);
    for (size_t i = 0; i < sizeof s_m.cd; ++i) s_m.cd[i] = uint8_t(i ^ 0x33);
    s_m.ports[0] = s_m.ports[1] = kEmptyNetPad;
    // Starts at 1, leaving r[0] zero as MIPS requires; r[2] becomes 0x02020202.
    for (int r = 1; r < 32; ++r) s_m.cpu.r[r] = 0x01010101u * uint32_t(r);
    s_m.cpu.r[31] = kProgram + 0x400;
    s_m.cpu.pc = kProgram;
    s_m.cpu.cop0[PSX_COP0_SR] = 0x40000401;
    psx_cycle_count = 0;
    g_psx_irq_regs = PsxIrqRegs{0, 0x0D};
    all_pages_stale();
}

CPUState* cpu() { return &s_m.cpu; }

// The pads stay until the next call or a load, because the ports are a section of the image.
void set_ports(const PsxNetPad pads[2]) {
    s_m.ports[0] = pads[0];
    s_m.ports[1] = pads[1];
}

// Uses no host clock or random source: running a tick again from the same state and pads gives the
// same result, which a rollback relies on.
void step(uint32_t tick) {
    CPUState& c = s_m.cpu;
    // Port 0 fills the low half and port 1 the high half: buttons 0xFFFE and 0xFFFF give
    // 0xFFFFFFFE.
    const uint32_t mix = uint32_t(s_m.ports[0].buttons) | uint32_t(s_m.ports[1].buttons) << 16;
    const uint32_t sticks = uint32_t(s_m.ports[0].lx) | uint32_t(s_m.ports[0].ly) << 8 |
                            uint32_t(s_m.ports[1].lx) << 16 | uint32_t(s_m.ports[1].ly) << 24;
    // Rotates left by five before mixing, so one differing pad bit keeps affecting later ticks.
    c.r[2] = (c.r[2] << 5 | c.r[2] >> 27) ^ mix ^ tick;
    c.r[3] += c.r[2] ^ sticks;
    c.r[4] = c.r[4] * 0x9E3779B1u + mix;
    c.hi = c.r[3] >> 7;
    c.lo = c.r[4] ^ c.hi;
    // The stride of 0x10004 puts the eight words on eight different pages. With page 1, written
    // just below, a tick dirties at most nine pages.
    for (uint32_t k = 0; k < 8; ++k) ram_write(c.r[3] + k * 0x10004u, c.r[2] ^ k);
    ram_write(0x1000, mix);
    ram_write(0x1004, sticks);
    s_m.gpu[tick & 0xFF] ^= uint8_t(c.r[2]);
    s_m.spu[(tick * 3) & 0xFF] += uint8_t(c.r[4]);
    s_m.cd[tick & 0x3F] = uint8_t(tick);
    // Adds 0 to 15 cycles taken from r[2], so differing inputs can show in the clock digest too.
    psx_cycle_count += kFrameCycles + (c.r[2] & 0xF);
    g_psx_irq_regs.i_stat = (c.r[2] >> 28) & 1;
    s_m.tick = tick;
    // Follows the tick just run. Stepping again from before bad_pc_from turns dispatch back on,
    // but a load alone leaves the flag as it was.
    s_m.bad_pc = tick >= s_m.sw.bad_pc_from;
    // The frame ends inside the title's main loop.
    c.pc = kProgram + ((c.r[2] & 0xFF) << 2);
    c.r[31] = kProgram + 0x400;
}

// Writes past ram_write, so it does the page marking itself; without that the digest would reuse
// the old CRC and a save would skip page 511. A second call flips the byte back.
void disturb() {
    g_psx_ram[0x1FFF02] ^= 0x5A;
    s_m.page_stale[0x1FFF02 / kPage] = 1;
    s_m.page_ver[0x1FFF02 / kPage] = ++s_m.versions;
}

void skew_next_load() { s_m.skew_load = true; }
void skew_off() { s_m.skew_load = s_m.skew_pinned = false; }

std::jmp_buf& frame_loop() { return s_m.loop; }
void arm_resume(bool armed) { s_m.armed = armed; }
uint32_t resumes() { return s_m.resumes; }

}  // namespace toy

using toy::s_m;

// ---- the processor and the scheduler ----------------------------------------

int psx_is_dispatchable(uint32_t pc) {
    // Refuses every address once PCs are bad, the BIOS range included.
    if ((pc & 3) || toy::bad_pcs()) return 0;
    if (pc >= 0xBFC00000 && pc < 0xBFC80000) return 1;
    const uint32_t phys = pc & 0x1FFFFFFF;
    // Accepts main RAM only through its 0x80000000 segment and above the first 64 KiB: 0x80010000
    // passes, while 0x80000080 and 0x00010000 don't.
    return (pc & 0xE0000000) == 0x80000000 && phys >= 0x10000 && phys < g_psx_ram_size;
}
int psx_scheduler_can_resume_at(uint32_t pc) { return s_m.armed && psx_is_dispatchable(pc); }
// Never returns: control comes back out of the driver's setjmp with 1. That setjmp must have run
// and its function must still be active, so callers ask psx_scheduler_can_resume_at first.
void psx_scheduler_resume_at(uint32_t pc) {
    s_m.cpu.pc = pc;
    ++s_m.resumes;
    std::longjmp(s_m.loop, 1);
}
int psx_scheduler_top_level_resume_active() { return s_m.top_level_resume; }
void psx_scheduler_top_level_resume_clear() { s_m.top_level_resume = 0; }
bool psx_scheduler_attach_resume_recovery(const PsxResumeRecoveryOps*) { return true; }
void psx_cycles_resync_after_restore(CPUState*) {}
uint64_t dirty_ram_irq_ambient_resync_after_restore(void) { return 0; }
void overlay_loader_clear_lazy_miss() {}

// ---- interrupts ---------------------------------------------------------------

void psx_irq_clear_resume_latches() {}
uint32_t psx_irq_resume_context_snapshot_pc() { return 0; }
uint32_t psx_irq_resume_context_snapshot_site() { return 0; }
int psx_irq_resume_context_snapshot_safe_at(uint32_t) { return 1; }
uint32_t psx_compiled_irq_resume_pc() { return toy::bad_pcs() ? 0 : toy::kBiosResume; }
uint32_t psx_last_irq_check_pc() { return 0; }
void interrupts_resync_after_restore() {}
void interrupts_log_last_vblank_irqctx(const char*) {}

// ---- devices --------------------------------------------------------------------

CdromDebugState* cdrom_debug_snapshot(CdromDebugState* out) {
    if (!out) return out;
    *out = CdromDebugState{};
    // Both ends count: 5 through 8 covers four ticks. The defaults (UINT32_MAX and 0) make an
    // empty range. It goes by the current tick, so a rollback can change the answer.
    out->reading = s_m.tick >= s_m.sw.reading_from && s_m.tick <= s_m.sw.reading_to ? 1 : 0;
    return out;
}
int cdrom_fmv_stream_pending(void) { return 0; }
int cdrom_xa_stream_active(void) { return 0; }
void cdrom_resync_deadlines_after_restore(void) {}
int gpu_display_is_depth24() { return s_m.tick >= s_m.sw.media_from && s_m.tick <= s_m.sw.media_to; }
void gpu_vram_dirty_set_tracking(int) {}
bool mdec_recently_active(uint32_t) { return false; }
void spu_cd_audio_reset(void) {}
int psx_services_resimulating_slow(void) { return 0; }
// The toy's ports hold only the admitted pads, alike on every machine: the
// start state has nothing of its own to put there.
void sio_netplay_canonicalize_session_pads(void) {}

// ---- digests --------------------------------------------------------------------

void netplay_core_digest_parts(const CPUState* cpu, NetplayCoreDigestParts* out) {
    if (!out) return;
    *out = NetplayCoreDigestParts{};
    // Without a context every part, core included, keeps the value set just above.
    if (!cpu) return;
    // Hashes exactly the bytes an image carries, so a restored context hashes as the saved one
    // did.
    out->cpu = crc32_compute(cpu, toy::kCpuBytes);
    const uint64_t clk[2] = {psx_cycle_count, g_psx_irq_regs.i_stat | uint64_t(g_psx_irq_regs.i_mask) << 32};
    out->clk = crc32_compute(clk, sizeof clk);
    out->ram = toy::ram_digest();
    const uint32_t v[5] = {out->cpu, out->clk, out->timers, out->ram, out->dirty};
    out->core = toy::fold(v, 5);
}
uint32_t netplay_core_digest(const CPUState* cpu) {
    NetplayCoreDigestParts p;
    netplay_core_digest_parts(cpu, &p);
    return p.core;
}
uint32_t netplay_cdrom_digest() { return crc32_compute(s_m.cd, sizeof s_m.cd); }
uint32_t netplay_av_digest() { return crc32_compute(s_m.gpu, sizeof s_m.gpu); }
uint32_t netplay_spu_digest() { return crc32_compute(s_m.spu, sizeof s_m.spu); }
uint32_t netplay_mdec_digest() { return 0; }
uint32_t netplay_aux_digest() {
    const uint32_t v[2] = {netplay_spu_digest(), netplay_mdec_digest()};
    return toy::fold(v, 2);
}
uint32_t netplay_spad_digest() { return 0; }
uint32_t netplay_dma_digest() { return 0; }
uint32_t netplay_sio_digest() { return crc32_compute(s_m.ports, sizeof s_m.ports); }
uint32_t netplay_sio_digest_parts(NetplaySioDigestParts* out) {
    if (!out) return sizeof s_m.ports;
    *out = NetplaySioDigestParts{};
    out->part[0] = netplay_sio_digest();
    return sizeof s_m.ports;
}
// Covers the device state the core digest leaves out: the GPU blob is not in it and has
// netplay_av_digest for itself.
uint32_t netplay_baseline_ext_digest() {
    const uint32_t v[5] = {netplay_aux_digest(), netplay_cdrom_digest(), netplay_spad_digest(), netplay_dma_digest(),
                           netplay_sio_digest()};
    return toy::fold(v, 5);
}

// ---- images -----------------------------------------------------------------------

bool psx_capture_ring_save(MbeSnapRing* ring, uint32_t tick, CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc) {
    // Turns the save down before the ring is touched, so the ring's earlier snapshots aren't
    // disturbed.
    if (!ring || !cpu || tick >= s_m.sw.fail_save_from) return false;
    toy::CaptureCtx c{cpu, bios_checksum, entry_pc, tick};
    return mbe_snap_ring_capture_tagged(ring, tick, toy::capture, &c);
}
bool boot_state_check_buffer(const uint8_t* buf, size_t len, uint32_t bios_checksum, uint32_t entry_pc, char* reason,
                             size_t reason_cap) {
    // With no context and apply false, this runs the same checks as a load and changes nothing.
    return toy::read_image(buf, len, bios_checksum, entry_pc, nullptr, reason, reason_cap, false);
}
bool boot_state_load_buffer(const uint8_t* buf, size_t len, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu) {
    return toy::read_image(buf, len, bios_checksum, entry_pc, cpu, nullptr, 0, true);
}
uint32_t boot_state_last_vram_dirty_rows() { return 0; }
bool boot_state_last_vram_incremental() { return false; }
void boot_state_settle_clock() {}
void boot_state_vram_mirror_adopt(const uint64_t*) {}
void boot_state_vram_mirror_reset() {}
void ram_watch_adopt(RamWatchArea, const uint8_t*, const uint64_t*, uint32_t) {}
