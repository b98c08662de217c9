// Boot-state loader: the whole image is parsed and validated before the
// machine changes; a rollback image is taken, the sections are applied in
// file order, and a refused section puts the rollback image back.
#include <zlib.h>

#include <cstdarg>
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
#include "psx_gte.h"
#include "psx_host_open.h"
#include "psx_host_time.h"
#include "psx_interp.h"
#include "psx_irq.h"
#include "psx_irq_delivery.h"
#include "psx_irq_events.h"
#include "psx_kernel_bless.h"
#include "psx_le.h"
#include "psx_memory.h"
#include "psx_mod_memory.h"
#include "psx_scheduler.h"
#include "psx_spu.h"
#include "psx_timers.h"

using namespace boot_state_detail;

namespace {

// For a raw section, data points into the caller's image buffer, which must outlive the parsed
// result. For a compressed one it points at owned.
struct Section {
    uint32_t id;
    const uint8_t* data;
    uint32_t len;
    uint8_t* owned;  // inflated payload
};

// Owns the inflated payloads and frees them on every exit, early returns included; raw sections
// hold a null owned, which free accepts. It is passed by pointer or reference because a copy would
// free the same blocks again.
struct Parsed {
    std::vector<Section> sections;
    uint32_t version = 0;
    uint32_t seen[32] = {};
    const Section* ram = nullptr;
    ~Parsed() {
        for (Section& s : sections) std::free(s.owned);
    }
};

// Replaces the whole reason, unlike append_item in the format code, and truncates to fit. A null
// or zero-sized buffer is accepted, which the rollback path uses to stay silent.
void say(char* reason, size_t size, const char* fmt, ...) {
    if (!reason || !size) return;
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(reason, size, fmt, ap);
    va_end(ap);
}

// Sections with these ids are skipped whatever they contain. Refusing ids of 32 and up also keeps
// every later index into Parsed::seen within its 32 slots.
bool ignored_id(uint32_t id) { return id == 0 || id == 25 || (id >= 27 && id <= 30) || id >= 32; }

// The raw length an id may have, tested before anything is inflated.
bool raw_length_ok(uint32_t id, uint64_t n) {
    switch (id) {
        case BOOT_STATE_CPU: return n == BOOT_STATE_CPU_BYTES;
        case BOOT_STATE_MAIN_RAM: return n == memory_get_ram_bytes();
        case BOOT_STATE_SCRATCHPAD: return n == 1024;
        // The 8-byte form has the status and mask words only; apply then sets the cycles since
        // vblank to 0.
        case BOOT_STATE_IRQ: return n == 12 || n == 8;
        case BOOT_STATE_TIMERS: return n == BOOT_STATE_TIMERS_BYTES;
        case BOOT_STATE_CYCLE_COUNTER: return n == 8;
        case BOOT_STATE_VRAM: return n == BOOT_STATE_VRAM_BYTES;
        case BOOT_STATE_SPU_RAM: return n == spu_get_ram_bytes();
        // A shorter bitmap is accepted as long as it is made of whole 32-bit words.
        case BOOT_STATE_DIRTY_RAM_BITMAP: return n % 4 == 0 && n <= uint64_t(dirty_ram_get_bitmap_word_count()) * 4;
        case BOOT_STATE_ICACHE_TAGS: return n == 4096;
        case BOOT_STATE_GAME_STARTED: return n == 4;
        case BOOT_STATE_CYCLE_SCALE: return n == 12;
        case BOOT_STATE_CPU_TIMING: return n == BOOT_STATE_CPU_TIMING_BYTES;
        case BOOT_STATE_CPU_EXEC: return n == BOOT_STATE_CPU_EXEC_BYTES;
        case BOOT_STATE_RETURN_TCB: return n == 16;
        case BOOT_STATE_MEMCTRL: return n == 72;
        case BOOT_STATE_IRQ_TIMING: return n == 64;
        default: break;
    }
    // A device without a validator gets an exact length test. For the others only the overall
    // limit applies here, and their own validator judges the length later.
    if (const BootStateDeviceSection* ops = device_section(id); ops && !ops->validate) return n == ops->bytes();
    return n <= BOOT_STATE_MAX_BYTES;
}

// Offsets are in bytes, each naming a little-endian 32-bit word that must be 0.
bool words_zero(const uint8_t* p, const int* offsets, int count) {
    for (int i = 0; i < count; ++i)
        if (psx_le32(p + offsets[i]) != 0) return false;
    return true;
}

// The load rule of one raw payload (its length already passed raw_length_ok).
bool payload_ok(const Parsed& img, const Section& s) {
    const uint8_t* p = s.data;
    switch (s.id) {
        // Together the four tests accept the little-endian word only when it is 0 or 1.
        case BOOT_STATE_GAME_STARTED: return p[0] <= 1 && p[1] == 0 && p[2] == 0 && p[3] == 0;
        case BOOT_STATE_CPU_EXEC: {
            static const int zero[] = {8, 12, 16};
            const uint32_t rt = psx_le32(p + 20), age = psx_le32(p + 28), armed = psx_le32(p + 32);
            if (!words_zero(p, zero, 3) || rt >= 32 || age > 1 || armed > 1) return false;
            // A disarmed record needs no further checks. An armed one must name a register other
            // than 0 and a word-aligned next pc, so 0x80010002 would be refused.
            return !armed || (rt != 0 && (psx_le32(p + 4) & 3u) == 0);
        }
        case BOOT_STATE_RETURN_TCB: {
            static const int zero[] = {4, 8, 12};
            if (!words_zero(p, zero, 3)) return false;
            const uint32_t tcb = psx_le32(p);
            // Zero means no return TCB is recorded, so the table lookup below does not apply.
            if (tcb == 0) return true;
            // The table's base and size are read from the main RAM inside the image, not from the
            // running machine, so that section must exist and reach past offset 0x114 by a full
            // word.
            if (!img.ram || img.ram->len < 0x118) return false;
            const uint32_t base = psx_le32(img.ram->data + 0x110), size = psx_le32(img.ram->data + 0x114);
            // Unsigned subtraction lets one comparison cover both ends. A tcb 4 bytes below base
            // wraps to 0xFFFFFFFC and fails off < size; the remainder test then requires the start
            // of an entry.
            const uint32_t off = tcb - base;
            return base != 0 && size != 0 && off < size && off % BOOT_STATE_TCB_BYTES == 0;
        }
        case BOOT_STATE_IRQ_TIMING: {
            static const int zero[] = {0, 4, 8, 12, 16, 40, 44, 48};
            // Apply never reads the words at these eight offsets, so any value other than 0 is
            // refused instead of being silently dropped. The word at offset 60 is a 0 or 1 flag.
            return words_zero(p, zero, 8) && psx_le32(p + 60) <= 1;
        }
        case BOOT_STATE_MOD_SNAPSHOT: {
            // The cookie names the providers the blob may hold; without a
            // blob there must be no provider now.
            const BootStateModSnapshotOps* ops = mod_snapshots();
            // The payload starts with a 4-byte provider cookie and the blob follows. The length is
            // tested before the cookie is read.
            if (!ops || s.len < 4 || !ops->cookie_matches(psx_le32(p))) return false;
            return s.len == 4 ? ops->cookie() == 0 : ops->validate(p + 4, s.len - 4) != 0;
        }
        default: break;
    }
    if (const BootStateDeviceSection* ops = device_section(s.id))
        return ops->validate ? ops->validate(p, s.len) != 0 : s.len == ops->bytes();
    return true;
}

// Other ids may repeat. Sections are applied in file order, so for plain copies such as main_ram
// the last one wins.
bool once_only(uint32_t id) {
    return id == BOOT_STATE_GAME_STARTED || id == BOOT_STATE_MOD_SNAPSHOT || id == BOOT_STATE_CPU_EXEC ||
           id == BOOT_STATE_RETURN_TCB || id == BOOT_STATE_MEMCTRL || id == BOOT_STATE_IRQ_TIMING;
}

// Parses and validates the whole image; nothing in the machine changes.
bool parse(const uint8_t* buf, size_t len, Parsed* img, double* inflate_ms, char* reason, size_t rsize) {
    // Repeats the size test of boot_state_check_buffer because the rollback image comes here
    // without passing through that check.
    if (len < BOOT_STATE_HEADER_BYTES || len > BOOT_STATE_MAX_BYTES) {
        say(reason, rsize, "bad image size %zu", len);
        return false;
    }
    img->version = psx_le32(buf + 4);
    const uint32_t count = psx_le32(buf + 28);
    if (count < 1 || count > BOOT_STATE_MAX_SECTIONS) {
        say(reason, rsize, "bad section count %u", count);
        return false;
    }
    img->sections.reserve(count);
    const uint64_t freq = psx_host_perf_frequency();
    uint64_t inflated_total = 0, inflate_ticks = 0;
    size_t at = BOOT_STATE_HEADER_BYTES;
    for (uint32_t i = 0; i < count; ++i) {
        // At never exceeds len, so this subtraction cannot wrap.
        if (len - at < BOOT_STATE_SECTION_HEADER_BYTES) {
            say(reason, rsize, "section %u of %u: truncated header", i + 1, count);
            return false;
        }
        const uint32_t id = psx_le32(buf + at), enc = psx_le32(buf + at + 4);
        const uint64_t slen = psx_le64(buf + at + 8);
        at += BOOT_STATE_SECTION_HEADER_BYTES;
        const char* name = boot_state_section_name(id);
        // The 64-bit length is compared with what remains, not added to the offset, so a huge
        // value cannot overflow past the test.
        if (slen > BOOT_STATE_MAX_BYTES || slen > len - at) {
            say(reason, rsize, "section %u (%s): length %llu runs past the image", id, name,
                static_cast<unsigned long long>(slen));
            return false;
        }
        if (enc > 1) {
            say(reason, rsize, "section %u (%s): bad encoding %u", id, name, enc);
            return false;
        }
        const uint8_t* payload = buf + at;
        // The offset moves past the payload before the id is looked at, so a skipped section still
        // leads to the next header.
        at += size_t(slen);
        if (ignored_id(id)) continue;  // never inflated, never counted
        Section s = {id, payload, uint32_t(slen), nullptr};
        if (enc == 1) {
            if (slen < 4) {
                say(reason, rsize, "section %u (%s): damaged compressed payload", id, name);
                return false;
            }
            // A compressed payload begins with its raw length in 4 bytes, followed by the zlib
            // stream.
            const uint32_t raw = psx_le32(payload);
            // The declared length decides the allocation, so it is tested first against the limit,
            // the id's own rule and the running total of all inflated sections. Many small
            // compressed sections therefore cannot add up to more than one maximum image.
            if (raw < 1 || raw > BOOT_STATE_MAX_BYTES || !raw_length_ok(id, raw) ||
                inflated_total + raw > BOOT_STATE_MAX_BYTES) {
                say(reason, rsize, "section %u (%s): bad raw length %u", id, name, raw);
                return false;
            }
            s.owned = static_cast<uint8_t*>(std::malloc(raw));
            if (!s.owned) {
                say(reason, rsize, "section %u (%s): out of memory", id, name);
                return false;
            }
            // Stored before inflating so that Parsed frees the block if the stream turns out to be
            // damaged. The local s still has the compressed data and length, so later updates go
            // through back().
            img->sections.push_back(s);  // owned from here on
            const uint64_t t0 = psx_host_perf_counter();
            // In and out parameter: the buffer capacity goes in, the bytes written come out. A
            // stream that inflates to fewer bytes than declared is refused as well.
            uLongf out = raw;
            const int zr = uncompress(img->sections.back().owned, &out, payload + 4, uLong(slen - 4));
            inflate_ticks += psx_host_perf_counter() - t0;
            if (zr != Z_OK || out != raw) {
                say(reason, rsize, "section %u (%s): damaged compressed payload", id, name);
                return false;
            }
            inflated_total += raw;
            img->sections.back().data = img->sections.back().owned;
            img->sections.back().len = raw;
        } else {
            if (!raw_length_ok(id, slen)) {
                say(reason, rsize, "section %u (%s): bad length %llu", id, name, static_cast<unsigned long long>(slen));
                return false;
            }
            img->sections.push_back(s);
        }
        // The count is tested before this section is added to it, so the second occurrence is the
        // one refused.
        if (once_only(id) && img->seen[id]) {
            say(reason, rsize, "section %u (%s): appears twice", id, name);
            return false;
        }
        ++img->seen[id];
        // With repeated main_ram sections this ends up at the last one, the same contents that
        // remain in the machine after apply, so the return_tcb test reads the right table.
        if (id == BOOT_STATE_MAIN_RAM) img->ram = &img->sections.back();
    }
    if (inflate_ms) *inflate_ms = freq ? double(inflate_ticks) * 1000.0 / double(freq) : 0.0;
    // Pointers into the vector are stable: it was reserved for every section.
    for (const Section& s : img->sections) {
        // Payloads are checked in a second pass because return_tcb depends on main_ram, which may
        // stand later in the file.
        if (!payload_ok(*img, s)) {
            say(reason, rsize, "section %u (%s): refused by its validator", s.id, boot_state_section_name(s.id));
            return false;
        }
    }
    // The other ids may be absent. Mod memory and the mod snapshot become mandatory only under the
    // conditions tested below.
    static const uint32_t kRequired[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 18, 23};
    for (uint32_t id : kRequired) {
        if (!img->seen[id]) {
            say(reason, rsize, "section %u (%s): missing", id, boot_state_section_name(id));
            return false;
        }
    }
    // Required only while the running machine has mod memory to restore.
    if (psx_mod_memory_snapshot_bytes() != 0 && !img->seen[BOOT_STATE_MOD_MEMORY]) {
        say(reason, rsize, "section 17 (mod_memory): missing");
        return false;
    }
    if (img->version == BOOT_STATE_VERSION_MOD && !img->seen[BOOT_STATE_MOD_SNAPSHOT]) {
        say(reason, rsize, "section 22 (mod_snapshot): missing");
        return false;
    }
    // An image without the section is accepted when the attached table reports cookie 0, meaning
    // there is no provider whose state would be left out.
    if (const BootStateModSnapshotOps* ops = mod_snapshots();
        ops && !img->seen[BOOT_STATE_MOD_SNAPSHOT] && ops->cookie() != 0) {
        say(reason, rsize, "section 22 (mod_snapshot): missing for the active mod plug-ins");
        return false;
    }
    if (img->version == BOOT_STATE_VERSION && img->seen[BOOT_STATE_MOD_SNAPSHOT]) {
        say(reason, rsize, "section 22 (mod_snapshot): not allowed in a version 13 image");
        return false;
    }
    return true;
}

struct ApplyTimes {
    uint64_t ram, vram, spuram, other;
};

// Returns false only when the load-delay record or a device's read refuses its data. By then
// earlier sections have already changed the machine, so the caller must roll back.
bool apply(const Section& s, CPUState* cpu) {
    const uint8_t* p = s.data;
    switch (s.id) {
        case BOOT_STATE_CPU: {
            // The 131 words are 32 general registers, then pc, hi and lo at 32 to 34, cop0 from
            // 35, GTE data from 67 and GTE control from 99, which ends at 131.
            uint32_t w[131];
            for (int i = 0; i < 131; ++i) w[i] = psx_le32(p + 4 * i);
            std::memcpy(cpu->r, w, 32 * 4);
            // Register 0 always reads as zero on this CPU, so a stored value is discarded.
            cpu->r[0] = 0;
            cpu->pc = w[32];
            cpu->hi = w[33];
            cpu->lo = w[34];
            std::memcpy(cpu->cop0, w + 35, 32 * 4);
            // Must follow the copy of the cop0 registers, just as the GTE step below needs both of
            // its register sets in place.
            psx_cop0_sync(cpu);
            std::memcpy(cpu->gte_data, w + 67, 32 * 4);
            std::memcpy(cpu->gte_ctrl, w + 99, 32 * 4);
            gte_canonicalize_cpu_state(cpu);
            return true;
        }
        case BOOT_STATE_MAIN_RAM:
            std::memcpy(memory_get_ram_ptr(), p, s.len);
            // A plain memcpy bypasses the normal write path, so the code trackers are told that
            // the whole of RAM changed. Without these calls they would still describe the old
            // contents.
            dirty_ram_note_write(0, s.len);
            psx_kernel_bless_note_range(0, s.len);
            return true;
        case BOOT_STATE_SCRATCHPAD: std::memcpy(memory_get_scratchpad_ptr(), p, 1024); return true;
        case BOOT_STATE_IRQ:
            psx_irq_set_stat(psx_le32(p));
            psx_irq_set_mask(psx_le32(p + 4));
            // Done once both the status and the mask are in place, as the pending state depends on
            // the two together.
            psx_irq_refresh_cause_ip2();
            interrupts_set_cycles_since_vblank(s.len == 12 ? psx_le32(p + 8) : 0);
            return true;
        case BOOT_STATE_TIMERS: {
            uint16_t counts[3], targets[3];
            uint32_t modes[3], toggles[3], fractions[3];
            for (int i = 0; i < 3; ++i) {
                // The fields are packed without padding: counts at 0, modes at 6, targets at 18,
                // toggles at 24 and fractions at 36, for 48 bytes in all.
                counts[i] = psx_le16(p + 2 * i);
                modes[i] = psx_le32(p + 6 + 4 * i);
                targets[i] = psx_le16(p + 18 + 2 * i);
                toggles[i] = psx_le32(p + 24 + 4 * i);
                fractions[i] = psx_le32(p + 36 + 4 * i);
            }
            timers_set_snapshot(counts, modes, targets, toggles, fractions);
            return true;
        }
        case BOOT_STATE_CYCLE_COUNTER: {
            psx_cycle_count = psx_le64(p);
            uint32_t frac, mod_open, ram_open;
            psx_guest_cycle_scale_save_values(&frac, &mod_open, &ram_open);
            // Clears only the fraction and passes the other two values back unchanged. A
            // cycle_scale section later in the file then sets its own values.
            psx_guest_cycle_scale_restore_values(0, mod_open, ram_open);
            return true;
        }
        case BOOT_STATE_VRAM: {
            VramMirror& m = vram_mirror();
            std::memcpy(m.pixels, p, BOOT_STATE_VRAM_BYTES);
            // All 512 rows get new versions, so a buffer that copied a row earlier no longer
            // counts as holding the same pixels.
            vram_mirror_rows_changed(0, 512);
            gr_vram_transfer_in(0, 0, 1024, 512, m.pixels);
            // The mirror can be trusted for later images only if writes to VRAM are being tracked.
            // When they are, old dirty marks are cleared because the mirror now matches what was
            // just sent to the renderer.
            m.valid = gpu_vram_dirty_tracking() != 0;
            if (m.valid) gpu_vram_dirty_clear();
            return true;
        }
        case BOOT_STATE_SPU_RAM: std::memcpy(spu_get_ram_ptr(), p, s.len); return true;
        case BOOT_STATE_DIRTY_RAM_BITMAP: {
            uint32_t words[64] = {};
            const uint32_t n = s.len / 4 > 64 ? 64 : s.len / 4;
            for (uint32_t i = 0; i < n; ++i) words[i] = psx_le32(p + 4 * i);
            dirty_ram_set_bitmap_words(words, n);
            return true;
        }
        case BOOT_STATE_ICACHE_TAGS:
            for (int i = 0; i < 1024; ++i) g_psx_icache_tv[i] = psx_le32(p + 4 * i);
            psx_icache_tags_changed();
            return true;
        case BOOT_STATE_GAME_STARTED: fntrace_restore_game_started(p[0]); return true;
        case BOOT_STATE_CYCLE_SCALE: psx_guest_cycle_scale_restore(p); return true;
        case BOOT_STATE_CPU_TIMING: {
            PsxCpuTimingState t = {};
            t.gte_ready_in = psx_le32(p);
            t.muldiv_ready_in = psx_le32(p + 4);
            // The 33 countdown bytes fill offsets 8 to 40, so the three single-byte fields follow
            // at 41 to 43 and the next word at 44 is aligned.
            std::memcpy(t.load_countdown, p + 8, 33);
            t.load_current = p[41];
            t.load_last = p[42];
            t.load_pending = p[43];
            t.load_pending_count = psx_le32(p + 44);
            // Uses psx_cycle_count as it stands at this moment, so the cycle_counter section has
            // to come earlier in the file.
            psx_cpu_timing_restore(cpu, psx_cycle_count, &t);
            return true;
        }
        case BOOT_STATE_CPU_EXEC: {
            PsxLoadDelayRecord d = {};
            // The words at 8, 12 and 16 are skipped; payload_ok has already required them to be
            // zero.
            d.old_value = psx_le32(p);
            d.next_pc = psx_le32(p + 4);
            d.reg = psx_le32(p + 20);
            d.value = psx_le32(p + 24);
            d.age = psx_le32(p + 28);
            d.armed = psx_le32(p + 32);
            return dirty_ram_ld_delay_restore_from_state(&d) != 0;
        }
        case BOOT_STATE_RETURN_TCB: psx_scheduler_set_return_tcb(psx_le32(p)); return true;
        case BOOT_STATE_MEMCTRL: {
            PsxMemoryControl mc;
            // Sixteen words take 64 bytes, and the two registers at 64 and 68 complete the 72 that
            // raw_length_ok demands.
            for (int i = 0; i < 16; ++i) mc.mem_ctrl[i] = psx_le32(p + 4 * i);
            mc.ram_size_reg = psx_le32(p + 64);
            mc.cache_ctrl = psx_le32(p + 68);
            memory_control_set(&mc);
            return true;
        }
        case BOOT_STATE_IRQ_TIMING: {
            PsxResumeTiming t = {};
            t.sio_seq = psx_le32(p + 20);
            t.sio_progress_cycle = psx_le64(p + 24);
            t.cooldown_until = psx_le64(p + 32);
            t.defer_from = psx_le32(p + 52);
            t.defer_target = psx_le32(p + 56);
            t.defer_pending = psx_le32(p + 60);
            interrupts_resume_timing_set(&t);
            return true;
        }
        // The plug-in blob is read by boot_state_load_ex only after the resume pc is accepted, so
        // the rollback never has to undo it.
        case BOOT_STATE_MOD_SNAPSHOT: return true;  // after the pass
        default: break;
    }
    if (const BootStateDeviceSection* ops = device_section(s.id)) return ops->read(p, s.len) != 0;
    return true;
}

// Stops at the first refusal and leaves the machine partly changed; undoing that is the caller's
// job.
bool apply_all(const Parsed& img, CPUState* cpu, ApplyTimes* t, char* reason, size_t rsize) {
    gr_render_thread_sync("savestate_load");  // the image replaces the renderer's VRAM and state
    for (const Section& s : img.sections) {
        const uint64_t t0 = psx_host_perf_counter();
        const bool ok = apply(s, cpu);
        const uint64_t dt = psx_host_perf_counter() - t0;
        if (s.id == BOOT_STATE_MAIN_RAM) t->ram += dt;
        else if (s.id == BOOT_STATE_VRAM) t->vram += dt;
        else if (s.id == BOOT_STATE_SPU_RAM) t->spuram += dt;
        else t->other += dt;
        if (!ok) {
            say(reason, rsize, "section %u (%s): refused by the device", s.id, boot_state_section_name(s.id));
            return false;
        }
    }
    // Runs once all sections are in, when RAM has its final contents. A refused pass skips it, but
    // the rollback goes through this function too and reaches it.
    overlay_watch_invalidate_after_ram_restore();
    return true;
}

// The machine as it stood before the load in progress (reused).
struct Rollback {
    // The buffer and its capacity are kept between loads, so later captures can reuse the memory;
    // len is the size of the current image within it.
    uint8_t* buf;
    size_t capacity;
    size_t len;
    int depth;
};
Rollback s_rollback = {};

// What an image may set but the rollback image never carries (no save
// writes these sections, and the cycle scale only when scaled): kept
// beside it so a refused image cannot leave them changed.
struct Beside {
    PsxMemoryControl memctrl;
    PsxResumeTiming resume;
    uint32_t return_tcb;
    uint8_t cycle_scale[12];
};

Beside take_beside() {
    Beside b = {};
    memory_control_get(&b.memctrl);
    interrupts_resume_timing_get(&b.resume);
    b.return_tcb = psx_scheduler_return_tcb();
    psx_guest_cycle_scale_snapshot(b.cycle_scale);
    return b;
}

void put_beside_back(const Beside& b) {
    memory_control_set(&b.memctrl);
    // A separate call from the interrupts_resume_timing_set that apply uses for an image's
    // section: this one returns values taken by interrupts_resume_timing_get.
    interrupts_resume_timing_put_back(&b.resume);
    psx_scheduler_set_return_tcb(b.return_tcb);
    // Has to come after the rollback pass, because applying cycle_counter itself changes the cycle
    // scale.
    psx_guest_cycle_scale_restore(b.cycle_scale);
}

// Returns 0 when the host reports no frequency, avoiding a division by zero. For example, 30000
// ticks at 10000000 per second are 3.0 ms.
double ms(uint64_t ticks) {
    const uint64_t f = psx_host_perf_frequency();
    return f ? double(ticks) * 1000.0 / double(f) : 0.0;
}

}  // namespace

bool boot_state_load_ex(const uint8_t* buf, size_t len, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu,
                        BootStatePcOk pc_ok, bool notify, char* reason, size_t reason_size) {
    if (reason && reason_size) reason[0] = 0;
    const uint64_t t_start = psx_host_perf_counter();
    if (!cpu) {
        say(reason, reason_size, "not ready for a snapshot");
        return false;
    }
    // The header check writes to a local buffer so that the log line has its reason even when the
    // caller passed none.
    char why[256];
    if (!boot_state_check_buffer(buf, len, bios_checksum, entry_pc, why, sizeof why)) {
        std::fprintf(stderr, "boot_state: reject — %s\n", why[0] ? why : "unknown");
        say(reason, reason_size, "%s", why[0] ? why : "unknown");
        return false;
    }
    Parsed img;
    double inflate_ms = 0;
    if (!parse(buf, len, &img, &inflate_ms, reason, reason_size)) return false;
    const BootStateModSnapshotOps* mods = mod_snapshots();
    // Asked while the machine is still untouched, so a refusal here needs no rollback.
    if (mods && !mods->ready()) {
        say(reason, reason_size, "a mod plug-in cannot be loaded now");
        return false;
    }

    // The rollback image: a nested load (the rollback itself) takes none.
    const bool outer = s_rollback.depth == 0;
    // Without a rollback image a refused section could not be undone, so a failed capture ends the
    // load before anything changes.
    if (outer &&
        !boot_state_capture_raw(cpu, bios_checksum, entry_pc, &s_rollback.buf, &s_rollback.capacity, &s_rollback.len)) {
        say(reason, reason_size, "cannot capture the rollback image");
        return false;
    }
    const Beside beside = outer ? take_beside() : Beside{};
    ApplyTimes t = {};
    bool ok = apply_all(img, cpu, &t, reason, reason_size);
    // The pc comes from the image and is tested after all sections are applied, so a refusal here
    // takes the same rollback path as a refused section. A null pc_ok skips the test.
    if (ok && pc_ok && !pc_ok(cpu->pc)) {
        std::fprintf(stderr, "boot_state: reject restored resume pc=0x%08X\n", cpu->pc);
        say(reason, reason_size, "restored resume pc 0x%08X is not safe", cpu->pc);
        ok = false;
    }
    if (!ok) {
        if (outer) {
            // Marks the rollback as running, so a load started inside it would not overwrite the
            // image being restored.
            ++s_rollback.depth;
            Parsed back;
            // No reason buffer is passed, which keeps the message about the original refusal for
            // the caller. The timings added to t are not printed on this path.
            const bool restored = parse(s_rollback.buf, s_rollback.len, &back, nullptr, nullptr, 0) &&
                                  apply_all(back, cpu, &t, nullptr, 0);
            // Done even when the rollback itself failed, so at least these values return to what
            // they were.
            put_beside_back(beside);
            --s_rollback.depth;
            if (!restored) std::fprintf(stderr, "boot_state: rollback after a refused load failed\n");
        }
        return false;
    }
    // The plug-ins' state after every other section, their observers last.
    if (mods) {
        // A 4-byte section holds only the cookie and has no state to hand over.
        for (const Section& s : img.sections)
            if (s.id == BOOT_STATE_MOD_SNAPSHOT && s.len > 4) mods->read(s.data + 4, s.len - 4);
        // A quiet load still restores the plug-in state above; only the notification is left out.
        if (notify) mods->notify_loaded(buf, len);
    }
    std::fprintf(stderr,
                 "savestate: load_timing read=0.0 inflate=%.1f apply_ram=%.1f apply_vram=%.1f apply_spuram=%.1f "
                 "apply_other=%.1f total=%.1f ms (file=%zu)\n",
                 inflate_ms, ms(t.ram), ms(t.vram), ms(t.spuram), ms(t.other), ms(psx_host_perf_counter() - t_start),
                 len);
    return true;
}

bool boot_state_load_buffer(const uint8_t* buf, size_t len, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu) {
    // With a null reason buffer, a header mismatch still shows up in the log, but a refusal by
    // parse leaves only the false result.
    return boot_state_load_ex(buf, len, bios_checksum, entry_pc, cpu, nullptr, true, nullptr, 0);
}

bool boot_state_load_buffer_checked(const uint8_t* buf, size_t len, uint32_t bios_checksum, uint32_t entry_pc,
                                    CPUState* cpu, BootStatePcOk pc_ok) {
    return boot_state_load_ex(buf, len, bios_checksum, entry_pc, cpu, pc_ok, true, nullptr, 0);
}

bool boot_state_load_buffer_quiet(const uint8_t* buf, size_t len, uint32_t bios_checksum, uint32_t entry_pc,
                                  CPUState* cpu) {
    return boot_state_load_ex(buf, len, bios_checksum, entry_pc, cpu, nullptr, false, nullptr, 0);
}

namespace {
bool read_image_file(const char* path, std::vector<uint8_t>* out) {
    FILE* f = path ? PSXMorvekV4::host_fopen_regular(path) : nullptr;
    if (!f) {
        std::fprintf(stderr, "boot_state: reject — missing %s\n", path ? path : "(null)");
        return false;
    }
    // Stays at -1 if seeking to the end fails, and ftell reports failure the same way, so the size
    // test below catches both.
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < long(BOOT_STATE_HEADER_BYTES) || size > long(BOOT_STATE_MAX_BYTES)) {
        std::fprintf(stderr, "boot_state: reject — bad size %ld for %s\n", size, path);
        std::fclose(f);
        return false;
    }
    out->resize(size_t(size));
    // A short read counts as failure, so a partly filled buffer never reaches the parser.
    const bool ok = std::fseek(f, 0, SEEK_SET) == 0 && std::fread(out->data(), 1, out->size(), f) == out->size();
    std::fclose(f);
    return ok;
}
}  // namespace

bool boot_state_load_checked(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu,
                             BootStatePcOk pc_ok) {
    // Raw sections are applied straight from this buffer, so it must live until the load returns.
    std::vector<uint8_t> img;
    if (!read_image_file(path, &img)) return false;
    return boot_state_load_buffer_checked(img.data(), img.size(), bios_checksum, entry_pc, cpu, pc_ok);
}

// Skips the resume pc test; boot_state_load_checked is the variant that takes a predicate for it.
bool boot_state_load(const char* path, uint32_t bios_checksum, uint32_t entry_pc, CPUState* cpu) {
    std::vector<uint8_t> img;
    if (!read_image_file(path, &img)) return false;
    return boot_state_load_buffer(img.data(), img.size(), bios_checksum, entry_pc, cpu);
}
