// The overlay loader's dispatch: whether RAM still holds a candidate's code
// (the delay-slot and transfer checks, a mod's hooks), the lookup of a
// target by entry and by range with its caches and misses, the poll skip's
// memo, running a native body (or leaving it to the interpreter), watched
// code writes and the native ops given to the interpreter.
#include "overlay_loader_internal.h"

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
#include "psx_dispatch.h"
#include "psx_host_hash.h"
#include "psx_host_open.h"
#include "psx_host_options.h"
#include "psx_interp.h"
#include "psx_irq_delivery.h"
#include "psx_irq_poll.h"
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

namespace overlay_loader_detail {

namespace {

bool slot_refused(uint32_t w) {
    const uint32_t op = w >> 26;
    return transfers(w) || op == 1 || (op >= 20 && op <= 23) || (op >= 16 && op <= 19 && ((w >> 21) & 31u) == 8);
}

}  // namespace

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

namespace {

// The pages ram_holds sums the generations of for e's ranges, when they lie
// in RAM and are few.
void list_pages(Entry& e) {
    e.npages = 0;
    e.nruns = 0;
    int n = 0;
    for (const auto& r : e.ranges) {
        if (r.second == 0 || uint64_t(r.first) + r.second > g_psx_ram_size) return;
        for (uint32_t p = r.first >> 12; p <= (r.first + r.second - 1) >> 12; ++p) {
            if (n == 8 || p >= 2048) return;
            e.pages[n++] = uint16_t(p);
        }
    }
    e.npages = int8_t(n);
    if (e.ranges.size() > 4) return;
    int runs = 0;
    for (const auto& r : e.ranges) {
        const uint32_t first = r.first >> kOverlayLineShift, last = (r.first + r.second - 1) >> kOverlayLineShift;
        e.run_first[runs] = uint16_t(first);
        e.run_count[runs++] = uint16_t(last - first + 1);
    }
    e.nruns = int8_t(runs);
}

uint64_t line_sum(const Entry& e) {
    uint64_t sum = 0;
    for (int k = 0; k < e.nruns; ++k)
        for (uint32_t l = e.run_first[k], end = l + e.run_count[k]; l < end; ++l) sum += overlay_line_gen[l];
    return sum;
}

// Whether e matched and neither a watched page moved since nor one of its
// own: ram_holds would answer so and change nothing. False says nothing.
inline bool still_matches(Entry& e) {
    if (e.state != 0) return false;
    if (e.matched_epoch == g_overlay_watch_epoch) return true;
    if (e.npages <= 0) return false;
    uint64_t sum = 0;
    uint32_t armed = 1;
    for (int k = 0; k < e.npages; ++k) {
        const uint32_t p = e.pages[k];
        armed &= g_psx_overlay_watch_bitmap[p >> 5] >> (p & 31u);
        sum += overlay_page_gen[p];
    }
    // A store beside its code on one of its pages leaves its own lines be.
    if (!(armed & 1u) || (sum != e.gen_sum && (e.nruns == 0 || line_sum(e) != e.line_sum))) return false;
    e.matched_epoch = g_overlay_watch_epoch;
    return true;
}

bool code_matches(Entry& e) {
    if (__builtin_expect(still_matches(e), 1)) return true;
    const int was = e.state;
    uint32_t crc = 0;
    ram_holds(e.ranges, e.crc, &e.gen_sum, &e.state, &e.slots, &crc, &e.seen);
    if (__builtin_expect(e.npages < 0, 0)) list_pages(e);
    if (e.state == 0) {
        e.matched_epoch = g_overlay_watch_epoch;
        e.line_sum = line_sum(e);
    }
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
        // Its ranges held the address when the slot was filled, and only a
        // blacklisting changes that while the generation stands.
        if (slot.e && !slot.e->sh.blacklisted && code_matches(*slot.e)) return slot.e;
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

// The highest tier's entry at phys, through the exact cache.
__attribute__((always_inline)) inline Entry* exact(uint32_t phys) {
    ExactSlot& s = ldr.exact_cache[(phys >> 2) & (kExactCacheSize - 1)];
    if (s.phys == phys && s.gen == ldr.range_gen) return s.e;
    const auto it = ldr.entries.find(phys);
    s = {phys, ldr.range_gen, it == ldr.entries.end() ? nullptr : &it->second};
    return s.e;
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
    Entry* at = exact(target & 0x1FFFFFFFu);
    if (!at) {
        *reason = kMissNoCandidate;
        // A call into a function's body: the candidate whose code resumes
        // there, else a shard not loaded yet that offers one.
        Entry* body = by_range ? find_by_range(target) : nullptr;
        if (!body && by_range && may_load && ldr.lazy_untried && load_for(target & 0x1FFFFFFFu)) {
            may_load = false;
            at = exact(target & 0x1FFFFFFFu);
            if (!at) body = find_by_range(target);
        }
        if (body) return choose_body(body, target, outcome, reason, by_range);
        if (!at) return nullptr;
    }
    Entry& e = *at;
    for (uint32_t b : ldr.blocked)
        if ((b & 0x1FFFFFFFu) == (target & 0x1FFFFFFFu)) {
            *outcome = kProbeBlocked;
            *reason = kMissOffOrBlocked;
            ++ldr.block_hits;
            return nullptr;
        }
    // Diverged or escaped under the shadow diff: the interpreter keeps it.
    if (e.sh.device_touch || e.sh.blacklisted) {
        ++ldr.dispatch_interp;
        *outcome = kProbeLeft;
        *reason = e.sh.device_touch ? kMissDeviceTouch : kMissStale;
        return nullptr;
    }
    if (mod_hooked(e)) {
        ++ldr.hooked;
        ++ldr.dispatch_interp;
        *outcome = kProbeHooked;
        *reason = kMissModHook;
        return nullptr;
    }
    if (!code_matches(e)) {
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
    return &e;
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

}  // namespace

bool covers(const Entry& e, uint32_t phys) {
    const uint32_t off = ram_offset(phys);
    if (phys >= 0x00800000u) return false;
    for (const auto& r : e.ranges)
        if (off >= r.first && off - r.first < r.second) return true;
    return false;
}

namespace {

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
    e.polls_lo = UINT32_MAX;
    e.polls_hi = 0;
    for (const auto& l : e.polls) {
        e.polls_lo = std::min(e.polls_lo, l.first);
        e.polls_hi = std::max(e.polls_hi, l.second + 4u);
    }
}

// Whether pc lies in one of e's poll loops (its head through its branch's
// delay slot) that the poll skip may pass over: the interpreter runs from
// pc then, since a round run partly natively would never look alike to the
// skip. The rest of the function runs natively: its code leaves at the loop
// back into such a loop, and the interpreter's next transfer past the loop
// comes back to it (a long function that waits for the frame in a loop
// otherwise ran interpreted whole).
bool poll_skip_takes(const Entry& e, uint32_t pc) {
    const uint32_t at = ram_offset(pc);
    if (at < e.polls_lo || at > e.polls_hi) return false;
    for (const auto& l : e.polls) {
        const uint32_t head = pc - at + l.first, branch = pc - at + l.second;
        if (at < l.first || at > l.second + 4u) continue;
        if (!psx_poll_skip_may_take(head, branch)) continue;
        ldr.poll_memo[(pc >> 2) & 63u] = {pc, head, branch, ldr.range_gen};
        return true;
    }
    return false;
}

// A remembered address of a function whose poll loop the skip may still take.
__attribute__((always_inline)) inline bool poll_memo_declines(uint32_t pc) {
    const Loader::PollMemo& m = ldr.poll_memo[(pc >> 2) & 63u];
    return m.pc == pc && pc != 0 && m.gen == ldr.range_gen && psx_poll_skip_may_take(m.head, m.branch);
}

}  // namespace

// Whether the innermost running native call goes back into a poll loop the
// loader leaves to the interpreter (the skip may take it again once a reset
// forgets what it found): native code leaves at that loop back.
int running_poll_call(uint32_t pc) {
    if (ldr.active_n == 0 || ldr.active_n > 16) return 0;
    const Entry& e = *ldr.active[ldr.active_n - 1];
    return !e.polls.empty() && poll_skip_takes(e, pc) ? 1 : 0;
}

namespace {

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

// Whether the checks after the native run that ends now were made already
// (a call it made and then left to the interpreter), the guest standing
// where they were made.
bool take_pumped(const CPUState* ctx) {
    if (__builtin_expect(!ldr.pumped.on, 1)) return false;
    ldr.pumped.on = false;
    return ldr.pumped.pc == ctx->pc && ldr.pumped.cycle == psx_get_cycle_count() + g_psx_cyc_batch;
}

inline int run_chosen(CPUState* ctx, Entry* e, uint32_t target, bool body, bool unit, bool defer_pump);

// `defer_pump`: the caller makes the checks after the call (direct_call).
int run_native(CPUState* ctx, uint32_t target, bool unit, bool defer_pump = false) {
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
    return run_chosen(ctx, e, target, body, unit, defer_pump);
}

// The call of a chosen candidate's code at target (`body`: inside it).
__attribute__((always_inline)) inline int run_chosen(CPUState* ctx, Entry* e, uint32_t target, bool body, bool unit,
                                                     bool defer_pump) {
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
    if (!defer_pump && !take_pumped(ctx)) overlay_post_dispatch_irq_pump(ctx);
    return 1;
}

// A call compiled code made to the entry of a candidate that still matches,
// while nothing asks for more than the plain dispatch (no block list,
// probe, shadow diff, mod hook, interpreter-only state or poll
// loop): run_native's choice and run in short. Anything else goes the full way.
int run_native_call(CPUState* ctx, uint32_t target) {
    const uint32_t seg = target & 0xE0000000u, phys = target & 0x1FFFFFFFu;
    if (__builtin_expect(!ldr.blocked.empty() || ldr.probe.pc != 0 || overlay_shadow_mode() ||
                             (g_pgxp_active | g_psx_cop0_write_break_armed | g_interp_site_hooks) != 0 ||
                             (g_psx_mod_function_entry_hooks | g_psx_mod_instruction_hooks) != 0 ||
                             !psx_overlay_native_enter_ok(ctx) ||
                             (seg != 0 && seg != 0x80000000u && seg != 0xA0000000u),
                         0))
        return run_native(ctx, target, true, true);
    const MissSlot& slot = ldr.miss_cache[(target >> 2) & (kMissCacheSize - 1)];
    Entry* const e = slot.target == target ? nullptr : exact(phys);
    if (!e || e->sh.device_touch || e->sh.blacklisted || e->sh.prove || !e->polls_found || !e->polls.empty() ||
        !still_matches(*e) || poll_memo_declines(target))
        return run_native(ctx, target, true, true);
    fntrace_note_transfer(ctx, target);
    return run_chosen(ctx, e, target, false, true, true);
}

int dispatch(CPUState* ctx, uint32_t target, uint32_t) {
    ldr.dispatch_seen = true;
    if (sealed() || !run_native(ctx, target, false)) return 0;
    if (ctx->pc == 0) ctx->pc = ctx->r[31];
    return 1;
}

}  // namespace

// A call the interpreter hands over (its JAL/JALR bridge): the interrupt
// checks inside may be deferred to the interpreter's own.
int call(CPUState* ctx, uint32_t target) {
    ldr.dispatch_seen = true;
    return sealed() ? 0 : run_native(ctx, target, true);
}

namespace {

// The checks after the transfer were made: the native run that ends now
// leaves them out (take_pumped).
int left_pumped(const CPUState* ctx) {
    ldr.pumped = {true, ctx->pc, psx_get_cycle_count() + g_psx_cyc_batch};
    return 0;
}

}  // namespace

// The checks after a native run that ended at a transfer to pc and the
// block loop's boundary there (`generic`: the run returned, its pump's
// check not tied to pc), as run_native and the block loop make them; the
// interpreter's inline answer stands for both where it finds nothing to
// do (no deadline, service request, deliverable or soft interrupt, thread
// switch or bail), as its block loop's does. 1 when the block would stop
// (CPUState.pc where to go), else 0 with CPUState.pc = pc.
int after_transfer(CPUState* ctx, uint32_t pc, bool generic) {
    if (__builtin_expect(psx_defer_switch_pending == 0 && g_psx_call_bail == 0, 1) &&
        psx_irq_poll_answer(ctx, pc) != PSX_IRQ_POLL_CALL) {
        ctx->pc = pc;
        return 0;
    }
    ctx->pc = generic ? 0 : pc;
    overlay_post_dispatch_irq_pump(ctx);
    if (generic && ctx->pc == 0) ctx->pc = pc;
    return psx_overlay_native_boundary(ctx, pc);
}

// A call compiled code made, taken on where the interpreter would take it:
// the native run would end at the call (its checks after the transfer), the
// block loop would check the boundary at the callee, dispatch it, check the
// boundary at its return and dispatch the caller's body there, each refusal
// leaving the interpreter to go on where the guest stands. Under the shadow
// diff, past the table's depth or with a caller being proved, code leaves
// at the call as before.
int direct_call(void* c, uint32_t to, uint32_t ret) {
    CPUState* const ctx = static_cast<CPUState*>(c);
    if (ctx->pc != to || g_psx_call_bail || sealed() || !ldr.native || ldr.active_n == 0 || ldr.active_n >= 16 ||
        overlay_shadow_mode() || overlay_shadow_active())
        return 0;
    Entry& caller = *ldr.active[ldr.active_n - 1];
    if (caller.sh.prove) return 0;
    ldr.dispatch_seen = true;
    if (after_transfer(ctx, to, false)) return left_pumped(ctx);
    const uint32_t watched = ldr.watched_gen, range = ldr.range_gen;
    if (!run_native_call(ctx, to)) {
        ctx->pc = to;
        return left_pumped(ctx);
    }
    const uint32_t t = ctx->pc ? ctx->pc : ctx->r[31];
    if (after_transfer(ctx, t, ctx->pc == 0) || t != ret) return left_pumped(ctx);
    // The dispatch back into the caller's body, as run_native would choose
    // it: the same candidate while nothing was registered and no watched
    // code written meanwhile (else the interpreter asks again).
    if (ldr.range_gen != range || !ldr.native || sealed() || !ldr.blocked.empty() || caller.sh.device_touch ||
        caller.sh.blacklisted || caller.sh.prove || overlay_shadow_mode() || !psx_overlay_native_enter_ok(ctx) ||
        (ldr.watched_gen != watched && !code_matches(caller)) || mod_hooked(caller) ||
        ((g_pgxp_active | g_psx_cop0_write_break_armed | g_interp_site_hooks) != 0 && interpreter_only(caller)) ||
        poll_memo_declines(ret) || (!caller.polls.empty() && poll_skip_takes(caller, ret)))
        return left_pumped(ctx);
    fntrace_note_transfer(ctx, ret);
    ++ldr.direct_calls;
    ctx->pc = 0;
    return 1;
}

// Whether pc lies in the innermost running native call's ranges.
int in_running_ranges(uint32_t pc) {
    if (ldr.active_n == 0 || ldr.active_n > 16) return 0;
    const Entry& e = *ldr.active[ldr.active_n - 1];
    return ((pc ^ e.addr) & 0xE0000000u) == 0 && covers(e, pc & 0x1FFFFFFFu) ? 1 : 0;
}

namespace {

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
        (exact(phys) != nullptr || ldr.lazy_index.count(phys) != 0))
        return 1;
    // A body that runs natively from pc.
    return find_by_range(pc) != nullptr ? 1 : 0;
}

}  // namespace

// The native ops go to the interpreter once there is anything to run.
void attach() {
    static const PsxOverlayNativeOps kNative = {
        dispatch, call, has_entry, escape, escape_epoch, overlay_shadow_thread_switch_bail, code_write};
    if (!ldr.attached && (!ldr.lazy.empty() || !ldr.entries.empty())) {
        psx_overlay_native_attach(&kNative);
        ldr.attached = true;
    }
}

}  // namespace overlay_loader_detail
