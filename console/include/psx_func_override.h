// Guest function overrides: host code that replaces a guest function while
// (optionally) the expected guest words are in memory.
#pragma once

#include <cstdint>

#include "psx_cpu.h"

typedef int (*PsxOverrideFn)(CPUState*);
typedef int (*PsxOverrideWrapper)(CPUState*, PsxOverrideFn, void* scope);

struct FuncOverride {
    char name[64];
    uint32_t address;  // physical
    PsxOverrideFn fn;
    PsxOverrideWrapper wrapper;
    void* scope;
    uint64_t calls;
    uint64_t guard_misses;
    uint32_t guard[4];
    uint32_t guard_count;
    uint32_t package;  // 1 = removed when the mod plan is cleared
    int32_t credit;  // >0 cycles charged after a handled call; -1 "self"
};

enum : uint32_t { PSX_FUNC_OVERRIDE_MAX = 128 };

// Registration results: 0 ok, 1 table full, 2 bad arguments, 3 duplicate.
int func_override_add(const char* name, uint32_t address, PsxOverrideFn fn, int32_t credit);
int func_override_add_guarded(const char* name, uint32_t address, PsxOverrideFn fn, const uint32_t* guard,
                              uint32_t guard_count, int32_t credit);
int func_override_add_package(const char* name, uint32_t address, PsxOverrideFn fn, const uint32_t* guard,
                              uint32_t guard_count, int32_t credit);
int func_override_add_package_scoped(const char* name, uint32_t address, PsxOverrideFn fn, const uint32_t* guard,
                                     uint32_t guard_count, int32_t credit, PsxOverrideWrapper wrapper, void* scope);
void func_override_install();
int func_override_reset_package_armed();
int func_override_active();
// After a long jump to the scheduler: the override (or the guest code its
// call-original ran) that was running is gone with the abandoned stack.
void func_override_reset_after_escape();
int func_override_count();
int func_override_get(int index, char* name, uint32_t name_len, uint32_t* address, uint64_t* calls);
int func_override_get_ex(int index, char* name, uint32_t name_len, uint32_t* address, uint64_t* calls,
                         uint64_t* guard_misses, uint32_t* guard_count, int32_t* credit);
void func_override_guest_call(CPUState* ctx, uint32_t address, uint32_t return_address);
void func_override_call_original(CPUState* ctx);

// The dispatcher's hook: (context, physical address) → non-zero when handled.
extern int (*g_psx_func_override_hook)(CPUState*, uint32_t);

// Test support: empty the table and clear the hook.
void func_override_reset_for_tests();
