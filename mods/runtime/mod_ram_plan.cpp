// The plan's writes over the title's executable in guest RAM: applied once,
// as one guarded transaction, when the title first reaches its entry point,
// and written again over whatever a loaded save state held.
#include "mod_ram_plan.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "morvek_vmod.h"
#include "psx_code_tracking.h"
#include "psx_debug.h"
#include "psx_memory.h"
#include "psx_mod_hooks.h"
#include "mod_runtime_state.h"

namespace PSXMorvekV4 {

namespace {

// Turns the plan's main_exe writes into one byte map, groups it into contiguous extents and gives
// them to a vmod transaction that reads and writes guest RAM through the host callbacks.
// mod_ram_plan_install arms the plan and watches the entry point, and mod_runtime_on_dispatch
// makes the attempt there. After a save state is loaded, mod_runtime_on_savestate_loaded goes
// through the same apply_main_plan, but takes the expected bytes from RAM. The armed and applied
// flags and the trigger address in RuntimeMods tie these steps together. A refused guard also
// leaves a note per package, kept under a mutex.
struct PlanByte {
    uint8_t expected;
    uint8_t replacement;
};

// The end may equal 0x100000000, so the last guest byte is reachable: address 0xFFFFFFFF passes
// with length 1 and fails with length 2. The sum is done in 64 bits and does not wrap for such
// addresses and ordinary lengths.
bool ram_region(const char* region, uint64_t address, uint64_t length) {
    return region && std::string(region) == "ram" && address <= 0xFFFFFFFFull && address + length <= 0x100000000ull;
}

// The host side has nothing to open or close, so begin just reports success and end ignores the
// outcome.
int host_begin(void*) { return 1; }
void host_end(void*, int) {}

int host_read(void*, const char* region, uint64_t address, uint8_t* out, uint64_t length) {
    // The range is checked as a whole before the first byte, so a refused read leaves `out`
    // untouched.
    if (!ram_region(region, address, length)) return 0;
    for (uint64_t i = 0; i < length; ++i) out[i] = psx_read_byte(uint32_t(address + i));
    return 1;
}

int host_write(void*, const char* region, uint64_t address, const uint8_t* bytes, uint64_t length) {
    if (!ram_region(region, address, length)) return 0;
    for (uint64_t i = 0; i < length; ++i) psx_host_write_byte(uint32_t(address + i), bytes[i]);
    // Translated code over the patched bytes must not run stale.
    dirty_ram_mark_executable_range(uint32_t(address) & 0x1FFFFFFFu, uint32_t(length));
    return 1;
}

// Replacement bytes of one write, at their guest addresses (u32 arithmetic).
template <typename Fn>
void each_replacement(const ModResolution::Write& w, Fn&& fn) {
    const uint32_t base = uint32_t(w.offset);
    // Without fields, `replace` is one block from the base. With fields, only their bytes are
    // visited: base 0x80010000 and a two-byte field at offset 4 give 0x80010004 and 0x80010005.
    if (w.fields.empty()) {
        for (size_t i = 0; i < w.replace.size(); ++i) fn(uint32_t(base + i), w.replace[i]);
        return;
    }
    for (const auto& f : w.fields)
        for (size_t j = 0; j < f.bytes.size(); ++j) fn(uint32_t(base + uint32_t(f.offset) + j), f.bytes[j]);
}

// Address order of the plan's main_exe bytes; false when the plan is
// inconsistent (two expected bytes for one address, a replacement outside).
bool plan_bytes(const ModResolution& plan, bool from_ram, std::map<uint32_t, PlanByte>& bytes, std::string& why) {
    // Expected bytes of all writes are collected before any replacement is placed, so a
    // replacement may lie within the expected bytes of another write.
    for (const auto& w : plan.writes) {
        if (w.target != ModPatchTarget::main_exe) continue;
        for (size_t i = 0; i < w.expected.size(); ++i) {
            const uint32_t a = uint32_t(w.offset + i);
            const uint8_t e = from_ram ? psx_read_byte(a) : w.expected[i];
            // The replacement starts equal to the expected byte, so an address that is guarded but
            // not replaced is written back with the same value.
            auto [it, fresh] = bytes.try_emplace(a, PlanByte{e, e});
            if (!fresh && it->second.expected != e) {
                why = "Mod plan writes disagree on an expected byte";
                return false;
            }
        }
    }
    bool inside = true;
    for (const auto& w : plan.writes) {
        if (w.target != ModPatchTarget::main_exe) continue;
        // Where two writes replace the same address, the later one in plan order decides the byte.
        each_replacement(w, [&](uint32_t a, uint8_t v) {
            auto it = bytes.find(a);
            if (it == bytes.end()) inside = false;
            else it->second.replacement = v;
        });
    }
    if (!inside) why = "Mod plan replaces a byte outside its expected bytes";
    return inside;
}

// The first main_exe byte, in plan order, whose RAM differs from what its
// write expects: what a refused guard tells the player about.
struct GuardMismatch {
    // Null means no mismatch was found. Otherwise it points into the plan's own list, so it is
    // valid only while that plan is left unchanged.
    const ModResolution::Write* write = nullptr;
    uint32_t address = 0;
    uint8_t holds = 0, expects = 0;
};
GuardMismatch first_guard_mismatch(const ModResolution& plan) {
    for (const auto& w : plan.writes) {
        if (w.target != ModPatchTarget::main_exe) continue;
        for (size_t i = 0; i < w.expected.size(); ++i) {
            const uint32_t a = uint32_t(w.offset + i);
            const uint8_t now = psx_read_byte(a);
            if (now != w.expected[i]) return {&w, a, now, w.expected[i]};
        }
    }
    return {};
}

std::mutex& guard_notes_lock() {
    static std::mutex m;
    return m;
}
// Package id to (feature id, text).
std::map<std::string, std::pair<std::string, std::string>>& guard_notes() {
    static std::map<std::string, std::pair<std::string, std::string>> notes;
    return notes;
}

}  // namespace

void mod_guard_note_set(const std::string& package, const std::string& feature, const std::string& text) {
    std::lock_guard lock(guard_notes_lock());
    // A package holds one note: a new one replaces the old, even if that was about another
    // feature.
    guard_notes()[package] = {feature, text};
}

void mod_guard_note_forget(const std::string& package) {
    std::lock_guard lock(guard_notes_lock());
    guard_notes().erase(package);
}

std::string mod_guard_note(const std::string& package, const std::string& feature) {
    std::lock_guard lock(guard_notes_lock());
    const auto it = guard_notes().find(package);
    // The text is returned as a copy, so it stays usable after the lock is released. A note about
    // a different feature counts as none.
    return it != guard_notes().end() && it->second.first == feature ? it->second.second : std::string();
}

std::string mod_runtime_guard_notes() {
    std::lock_guard lock(guard_notes_lock());
    std::string out;
    // Gives one "package/feature: text" line per note in package id order, with no newline after
    // the last.
    for (const auto& [package, note] : guard_notes())
        out += (out.empty() ? "" : "\n") + package + "/" + note.first + ": " + note.second;
    return out;
}

std::vector<RamPlanExtent> ram_plan_extents(const ModResolution& plan, bool from_ram, std::string* why) {
    std::map<uint32_t, PlanByte> bytes;
    std::string reason;
    std::vector<RamPlanExtent> out;
    if (!plan_bytes(plan, from_ram, bytes, reason)) {
        if (why) *why = reason;
        return {};
    }
    for (const auto& [a, b] : bytes) {
        // A new extent starts wherever the addresses have a gap: 0x100, 0x101 and 0x104 become one
        // extent of two bytes and one of a single byte. This relies on the map being sorted by
        // address.
        if (out.empty() || out.back().address + out.back().expected.size() != a) out.push_back({a, {}, {}});
        out.back().expected.push_back(b.expected);
        out.back().replacement.push_back(b.replacement);
    }
    return out;
}

bool apply_main_plan(bool from_ram) {
    RuntimeMods& s = mod_runtime_state();
    if (s.plan.writes.empty()) return true;
    std::string why;
    const std::vector<RamPlanExtent> runs = ram_plan_extents(s.plan, from_ram, &why);
    // An empty list alone is ambiguous, so the reason is tested first: with text the plan is
    // inconsistent, without it there are simply no main_exe bytes to write, which counts as
    // success below.
    if (!why.empty()) {
        s.last_error = why;
        return false;
    }
    if (runs.empty()) return true;
    // The extents hold raw pointers into `runs`, which must stay alive and unchanged until
    // vmod_apply returns.
    std::vector<VmodPatchExtent> extents;
    for (const RamPlanExtent& r : runs)
        extents.push_back({"ram", r.address, r.expected.data(), r.replacement.data(), r.expected.size()});
    VmodContext* ctx = vmod_create();
    if (!ctx) {
        s.last_error = "Cannot allocate shared mod transaction";
        return false;
    }
    if (vmod_bind_plan(ctx, s.title_id.c_str(), s.measured_disc_sha256.c_str(), s.plan.fingerprint.c_str()) != 1) {
        // The error text is taken while the context still exists; the same order is kept after
        // vmod_apply.
        s.last_error = vmod_error(ctx);
        vmod_destroy(ctx);
        return false;
    }
    const VmodHostCallbacks host = {.context = nullptr,
                                    .game_id = s.title_id.c_str(),
                                    .target_digest = s.measured_disc_sha256.c_str(),
                                    .begin_transaction = host_begin,
                                    .read_bytes = host_read,
                                    .write_bytes = host_write,
                                    .claim_hook = nullptr,
                                    .end_transaction = host_end};
    // Three outcomes are told apart: 1 is applied, 0 is refused with the reason in last_error, and
    // a negative value means RAM could not be put back.
    const int r = vmod_apply(ctx, extents.data(), extents.size(), nullptr, 0, &host, nullptr);
    if (r < 0) {
        // Guest RAM is partly patched: nothing may run on it.
        vmod_destroy(ctx);
        psx_fatal_halt("Shared mod transaction could not restore RAM");
    }
    if (r == 0) s.last_error = vmod_error(ctx);
    vmod_destroy(ctx);
    return r == 1;
}

void mod_ram_plan_install(uint32_t entry_pc) {
    RuntimeMods& s = mod_runtime_state();
    s.ram_plan_armed = true;
    s.plan_applied = false;
    // The mask drops the segment bits, so an entry at 0x80010000 also matches a dispatch to
    // 0xA0010000: both become 0x00010000.
    s.trigger_pc = entry_pc & 0x1FFFFFFFu;
    psx_mod_watch_entry(s.trigger_pc);
}

void mod_ram_plan_clear() {
    RuntimeMods& s = mod_runtime_state();
    s.ram_plan_armed = s.plan_applied = false;
    s.trigger_pc = 0;
    psx_mod_watch_entry(0);
}

// Becomes true once the attempt at the entry point has been made, even if the plan was refused
// there.
bool mod_ram_plan_applied() { return mod_runtime_state().plan_applied; }
const std::string& mod_ram_plan_error() { return mod_runtime_state().last_error; }

void mod_runtime_on_dispatch(uint32_t address) {
    RuntimeMods& s = mod_runtime_state();
    if (!s.ram_plan_armed || s.plan_applied || (address & 0x1FFFFFFFu) != s.trigger_pc) return;
    // Passing false guards with the package's own expected bytes, so an executable that differs
    // from them is refused.
    if (!apply_main_plan(false)) {
        std::fprintf(stderr, "psxmorvek: guarded mod transaction rejected: %s\n", s.last_error.c_str());
        // RAM is read again to find the byte to report. A refusal for another reason, such as an
        // inconsistent plan, may find no mismatch; then just the general line is printed and no
        // note is set.
        if (const GuardMismatch m = first_guard_mismatch(s.plan); m.write) {
            char text[512];
            std::snprintf(text, sizeof text,
                          "RAM patch not applied: 0x%08X holds %02x, the package expects %02x (its disc patches and "
                          "plug-ins stay on)",
                          m.address, m.holds, m.expects);
            std::fprintf(stderr, "psxmorvek: mod %s/%s: %s\n", m.write->package.c_str(), m.write->feature.c_str(),
                         text);
            mod_guard_note_set(m.write->package, m.write->feature, text);
        }
        std::fflush(stderr);
    } else if (!s.plan.writes.empty()) {
        std::printf("psxmorvek: applied mod plan %s\n", s.plan.fingerprint.c_str());
        std::fflush(stdout);
    }
    // A refused plan is not tried again: the title runs without its writes.
    s.plan_applied = true;
    // Address 0 replaces the trigger, as in mod_ram_plan_clear, since the entry point no longer
    // needs watching.
    psx_mod_watch_entry(0);
}

void mod_runtime_on_savestate_loaded() {
    RuntimeMods& s = mod_runtime_state();
    if (!s.ram_plan_armed || !s.plan.ok) return;
    bool has_main = false;
    for (const auto& w : s.plan.writes) has_main = has_main || w.target == ModPatchTarget::main_exe;
    // Once the entry point has been handled this comparison is skipped and the plan is written
    // over what the state held.
    if (!s.plan_applied) {
        // Loaded before the entry point: RAM must hold the stock bytes or
        // the plan's own (a state saved with the plan in force).
        std::map<uint32_t, uint8_t> replaced;
        for (const auto& w : s.plan.writes)
            if (w.target == ModPatchTarget::main_exe)
                each_replacement(w, [&](uint32_t a, uint8_t v) { replaced.try_emplace(a, v); });
        for (const auto& w : s.plan.writes) {
            if (w.target != ModPatchTarget::main_exe) continue;
            for (size_t i = 0; i < w.expected.size(); ++i) {
                const uint32_t a = uint32_t(w.offset + i);
                const uint8_t now = psx_read_byte(a);
                const auto it = replaced.find(a);
                // With an expected byte of 10 and a replacement of 20, RAM holding 10 or 20 passes
                // and 30 is rejected. The rejection returns with plan_applied still false, so the
                // plan stays armed for the entry point.
                if (now == w.expected[i] || (it != replaced.end() && it->second == now)) continue;
                std::fprintf(stderr,
                             "psxmorvek: mod plan %s rejected after savestate restore at 0x%08X (expected-byte guard "
                             "failed)\n",
                             s.plan.fingerprint.c_str(), a);
                std::fflush(stderr);
                return;
            }
        }
    }
    // Expected bytes come from RAM here, because a state saved with the plan in force already
    // holds replacements and would fail a guard on the stock bytes.
    if (!apply_main_plan(true)) {
        std::fprintf(stderr, "psxmorvek: restored mod transaction rejected: %s\n", s.last_error.c_str());
        std::fflush(stderr);
        return;
    }
    // Set so that a later dispatch to the entry point does not apply the plan a second time.
    s.plan_applied = true;
    psx_mod_watch_entry(0);
    // A plan without main_exe writes also gets this far, since apply_main_plan has nothing to do
    // for it, so the message is kept for plans that did write RAM.
    if (has_main) {
        std::printf("psxmorvek: reapplied mod plan %s after savestate restore\n", s.plan.fingerprint.c_str());
        std::fflush(stdout);
    }
}

}  // namespace PSXMorvekV4
