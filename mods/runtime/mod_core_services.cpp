// The mod runtime's services to the execution core. No mod plan is committed
// in this build, so nothing is registered: guest functions, entry hooks and
// replacements never handle a call, and the hook context is all zero.
#include <cstring>

#include "psx_cpu.h"
#include "psx_func_override.h"
#include "psx_mod_services.h"

uint32_t g_psx_mod_guest_functions = 0;
uint32_t g_psx_mod_function_entry_hooks = 0;
uint32_t g_psx_mod_instruction_hooks = 0;

namespace {
// Shared by the depth count in invoke_package_override(), the activity test, and the save and
// restore pair, which copy it whole.
ModFunctionEntryContext s_ctx = {};

struct ModCounter {
    char name[48];
    uint64_t value;
};
ModCounter s_counters[128];
uint32_t s_counter_count = 0;
uint64_t s_counter_overflow = 0;
}  // namespace

int psx_mod_dispatch_guest_function(CPUState*, uint32_t) { return 0; }

int psx_mod_function_entry(CPUState*, uint32_t) { return 0; }

int psx_mod_try_function_replacement(CPUState*, uint32_t) { return 0; }

void psx_mod_instruction(CPUState*, uint32_t, uint32_t) {}

uint32_t psx_mod_memory_address(CPUState*, uint32_t, uint32_t, uint32_t address) { return address; }

bool psx_mod_function_entry_active() {
    return s_ctx.entry_hook_depth != 0 || s_ctx.replacement_depth != 0 || func_override_active();
}

int psx_mod_host_output_scope() { return 0; }

void psx_mod_counter_add(const char* name, uint32_t amount) {
    if (!name || !*name) return;
    // Only the first 47 characters are compared, matching what is stored, so longer names that
    // agree that far share one counter.
    for (uint32_t i = 0; i < s_counter_count; ++i) {
        if (std::strncmp(s_counters[i].name, name, sizeof s_counters[i].name - 1) == 0) {
            s_counters[i].value += amount;
            return;
        }
    }
    // Once 128 names exist, amounts for new names are pooled in one overflow sum, while known
    // names keep counting above.
    if (s_counter_count >= 128) {
        s_counter_overflow += amount;
        return;
    }
    ModCounter& c = s_counters[s_counter_count++];
    std::strncpy(c.name, name, sizeof c.name - 1);
    // strncpy writes no terminator when the name fills the 47 bytes.
    c.name[sizeof c.name - 1] = 0;
    c.value = amount;
}

void mod_runtime_function_entry_context_save(ModFunctionEntryContext* out) {
    if (out) *out = s_ctx;
}

// Replaces the depths too, so a restore made inside an override changes the value that its closing
// decrement works on.
void mod_runtime_function_entry_context_restore(const ModFunctionEntryContext* in) {
    if (in) s_ctx = *in;
}

int invoke_package_override(CPUState* ctx, int (*fn)(CPUState*), void* scope) {
    (void)scope;
    // Raised only around the call, so psx_mod_function_entry_active() is true while fn runs. A
    // count, not a flag, lets overrides nest.
    ++s_ctx.entry_hook_depth;
    int r = fn(ctx);
    --s_ctx.entry_hook_depth;
    // Any nonzero result, such as -1 or 5, becomes 1.
    return r != 0 ? 1 : 0;
}

int mod_runtime_activate_plugins() {
    func_override_reset_package_armed();
    func_override_install();
    return 0;
}
