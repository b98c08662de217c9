// Guest function overrides: a fixed table of host functions keyed by the
// physical address of the guest function they replace.
#include <cstring>

#include "psx_bios.h"
#include "psx_clock.h"
#include "psx_func_override.h"
#include "psx_interp.h"
#include "psx_memory.h"

// Lets host functions stand in for guest functions. Registrations fill a dense table,
// func_override_install publishes the hook and the interpreter watch, and the dispatcher passes
// the hook a physical address: 1 means the call was handled, 0 lets resolution go on to the guest
// code. An override reaches the code it replaces through func_override_call_original, which arms a
// one-shot bypass so that the hook steps aside. After a long jump out of a host function,
// func_override_reset_after_escape has to clear the active and bypass addresses, since the normal
// restores were skipped.
int (*g_psx_func_override_hook)(CPUState*, uint32_t) = nullptr;

namespace {

// The override table (entries 0 .. count-1, dense), the override running
// now and the address whose next dispatch runs the guest code itself.
struct FuncOverrideState {
    FuncOverride entries[PSX_FUNC_OVERRIDE_MAX];
    uint32_t count;
    // Zero means that no override is running, which is one reason why add_entry refuses physical
    // address 0.
    uint32_t active_phys;
    uint32_t bypass_phys;
};
FuncOverrideState s_fo;

int hook(CPUState* ctx, uint32_t p) {
    FuncOverride* e = nullptr;
    for (uint32_t i = 0; i < s_fo.count; ++i) {
        if (s_fo.entries[i].address == p) {
            e = &s_fo.entries[i];
            break;
        }
    }
    if (!e) return 0;
    // The bypass is spent on its first match, so if the guest code calls itself through the
    // dispatcher, the override applies again.
    if (p == s_fo.bypass_phys) {
        s_fo.bypass_phys = 0;
        return 0;
    }
    for (uint32_t j = 0; j < e->guard_count; ++j) {
        // The guard is compared on each call, so when other code has been loaded at this address
        // the override steps aside without being removed, and returns once the expected words do.
        if (psx_peek_word_untraced((p | 0x80000000u) + 4u * j) != e->guard[j]) {
            ++e->guard_misses;
            return 0;
        }
    }
    // Overrides can nest: when one calls guest code that triggers another, the outer address
    // becomes active again after the inner one returns.
    uint32_t prev = s_fo.active_phys;
    s_fo.active_phys = p;
    ++e->calls;
    int r = e->wrapper ? e->wrapper(ctx, e->fn, e->scope) : e->fn(ctx);
    s_fo.active_phys = prev;
    // A host function may decline by returning 0. The guest code then runs and no credit is
    // charged, although the call has been counted.
    if (r == 0) return 0;
    // A credit of -1 is accepted at registration but advances the clock no more than 0 does.
    if (e->credit > 0) psx_advance_cycles((uint32_t)e->credit);
    return 1;
}

// Common tail of every registration once its own argument checks passed.
int add_entry(const char* name, uint32_t address, PsxOverrideFn fn, const uint32_t* guard, uint32_t guard_count,
              int32_t credit, uint32_t package, PsxOverrideWrapper wrapper, void* scope) {
    // Results are 0 for added, 1 for a full table, 2 for a bad argument and 3 for an address
    // already taken.
    if (s_fo.count >= PSX_FUNC_OVERRIDE_MAX) return 1;
    // Segment bits are dropped to match the dispatcher's key, so 0x80012340 and 0xA0012340 are the
    // same entry and the second one gets 3.
    uint32_t phys = address & 0x1FFFFFFFu;
    if (phys == 0) return 2;
    for (uint32_t i = 0; i < s_fo.count; ++i)
        if (s_fo.entries[i].address == phys) return 3;
    FuncOverride& e = s_fo.entries[s_fo.count];
    std::memset(&e, 0, sizeof e);
    if (name) {
        std::strncpy(e.name, name, sizeof e.name - 1);
        e.name[sizeof e.name - 1] = 0;
    }
    e.address = phys;
    e.fn = fn;
    e.wrapper = wrapper;
    e.scope = scope;
    for (uint32_t j = 0; j < guard_count; ++j) e.guard[j] = guard[j];
    e.guard_count = guard_count;
    e.package = package;
    e.credit = credit;
    // Counted last, so a refused registration leaves the visible table as it was.
    ++s_fo.count;
    return 0;
}

}  // namespace

int func_override_add(const char* name, uint32_t address, PsxOverrideFn fn, int32_t credit) {
    if (!fn || credit < -1) return 2;
    return add_entry(name, address, fn, nullptr, 0, credit, 0, nullptr, nullptr);
}

int func_override_add_guarded(const char* name, uint32_t address, PsxOverrideFn fn, const uint32_t* guard,
                              uint32_t guard_count, int32_t credit) {
    if (!guard || credit < -1 || !fn || guard_count < 1 || guard_count > 4) return 2;
    return add_entry(name, address, fn, guard, guard_count, credit, 0, nullptr, nullptr);
}

int func_override_add_package(const char* name, uint32_t address, PsxOverrideFn fn, const uint32_t* guard,
                              uint32_t guard_count, int32_t credit) {
    if (guard_count > 4 || !fn || (guard_count > 0 && !guard) || credit < -1) return 2;
    return add_entry(name, address, fn, guard, guard_count, credit, 1, nullptr, nullptr);
}

int func_override_add_package_scoped(const char* name, uint32_t address, PsxOverrideFn fn, const uint32_t* guard,
                                     uint32_t guard_count, int32_t credit, PsxOverrideWrapper wrapper, void* scope) {
    if (guard_count > 4 || !fn || (guard_count > 0 && !guard) || credit < -1 || !wrapper || !scope) return 2;
    return add_entry(name, address, fn, guard, guard_count, credit, 1, wrapper, scope);
}

void func_override_install() {
    // Must run after the first registration, as adding an entry does not set the hook. An empty
    // table leaves the hook null, which spares the dispatcher the search.
    g_psx_func_override_hook = s_fo.count > 0 ? hook : nullptr;
    interp_transfer_watch(INTERP_WATCH_OVERRIDES, s_fo.count > 0);
}

int func_override_reset_package_armed() {
    uint32_t w = 0;
    int removed = 0;
    for (uint32_t i = 0; i < s_fo.count; ++i) {
        if (s_fo.entries[i].package) {
            ++removed;
            continue;
        }
        // Kept entries slide down over removed ones in their old order. If entries 0 and 2 belong
        // to a package, entries 1 and 3 move to 0 and 1, and the table stays dense.
        if (w != i) s_fo.entries[w] = s_fo.entries[i];
        ++w;
    }
    s_fo.count = w;
    if (removed) {
        s_fo.active_phys = 0;
        s_fo.bypass_phys = 0;
        func_override_install();
    }
    return removed;
}

int func_override_active() { return s_fo.active_phys != 0 ? 1 : 0; }

void func_override_reset_after_escape() {
    s_fo.active_phys = 0;
    s_fo.bypass_phys = 0;
}

int func_override_count() { return (int)s_fo.count; }

int func_override_get(int index, char* name, uint32_t name_len, uint32_t* address, uint64_t* calls) {
    return func_override_get_ex(index, name, name_len, address, calls, nullptr, nullptr, nullptr);
}

int func_override_get_ex(int index, char* name, uint32_t name_len, uint32_t* address, uint64_t* calls,
                         uint64_t* guard_misses, uint32_t* guard_count, int32_t* credit) {
    if (index < 0 || (uint32_t)index >= s_fo.count) return 0;
    const FuncOverride& e = s_fo.entries[index];
    if (name && name_len > 0) {
        std::strncpy(name, e.name, name_len - 1);
        name[name_len - 1] = 0;
    }
    if (address) *address = e.address;
    if (calls) *calls = e.calls;
    if (guard_misses) *guard_misses = e.guard_misses;
    if (guard_count) *guard_count = e.guard_count;
    if (credit) *credit = e.credit;
    return 1;
}

void func_override_guest_call(CPUState* ctx, uint32_t address, uint32_t return_address) {
    // The callee sees r31 as a guest call would set it, and the override gets its own return
    // address back afterwards.
    uint32_t ra = ctx->r[31];
    ctx->r[31] = return_address;
    psx_dispatch_call(ctx, address, return_address);
    ctx->r[31] = ra;
}

void func_override_call_original(CPUState* ctx) {
    // Outside a running override there is no address to call, so nothing happens.
    if (s_fo.active_phys == 0) return;
    uint32_t ra = ctx->r[31];
    uint32_t bypass = s_fo.bypass_phys;
    // Armed just before the dispatch. The earlier value is put back afterwards, so a bypass that
    // was not used up cannot suppress a later, unrelated call.
    s_fo.bypass_phys = s_fo.active_phys;
    psx_dispatch_call(ctx, s_fo.active_phys | 0x80000000u, ra);
    ctx->r[31] = ra;
    s_fo.bypass_phys = bypass;
}

void func_override_reset_for_tests() {
    s_fo.count = 0;
    s_fo.active_phys = 0;
    s_fo.bypass_phys = 0;
    g_psx_func_override_hook = nullptr;
    interp_transfer_watch(INTERP_WATCH_OVERRIDES, false);
}
