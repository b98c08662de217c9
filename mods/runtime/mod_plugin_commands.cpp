// Named plug-in commands (debug clients run them with mod_cmd) and named
// counters (mod_counters lists them with the vertical blank of their last
// addition).
#include <array>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#include "mod_builtin_plugins.h"
#include "psx_mod_runtime.h"
#include "psx_mod_services.h"

namespace {

constexpr int kCommands = 16;
constexpr size_t kNameField = 64;  // 63 characters and the NUL
constexpr int kCounters = 128;

struct CommandRegistry {
    // Guards slots and used together; it is held for table access only, never while a handler
    // runs.
    std::mutex lock;
    struct Slot {
        char name[kNameField] = {};
        PsxModCommand handler = nullptr;
    };
    // Slots below used are filled and stay in registration order; a single command is never
    // removed.
    std::array<Slot, kCommands> slots{};
    int used = 0;
};

// Built on the first call, so a registration made during another file's static initialization
// already finds a constructed table.
CommandRegistry& commands() {
    static CommandRegistry registry;
    return registry;
}

// Names are copied on first use: a caller's temporary never dangles.
struct Counter {
    std::string name;
    uint64_t value = 0;
    uint64_t stamp = 0;
};
std::array<Counter, kCounters> s_counters;
int s_counter_count = 0;
// Sum of the amounts that found no free counter, not the number of refused calls.
uint64_t s_counter_overflow = 0;

}  // namespace

// A known name gets its handler replaced, which works even with all 16 slots taken because the
// search comes before the capacity check. A name of 63 characters fits; one of 64 is refused, not
// cut short.
int psx_mod_register_command(const char* name, PsxModCommand handler) {
    if (!name || !name[0] || !handler || std::strlen(name) >= kNameField) return 0;
    CommandRegistry& r = commands();
    std::lock_guard<std::mutex> hold(r.lock);
    for (int i = 0; i < r.used; ++i)
        if (std::strcmp(r.slots[size_t(i)].name, name) == 0) {
            r.slots[size_t(i)].handler = handler;
            return 1;
        }
    if (r.used == kCommands) return 0;
    CommandRegistry::Slot& s = r.slots[size_t(r.used++)];
    std::strcpy(s.name, name);
    s.handler = handler;
    return 1;
}

// Returns -1 without a usable buffer or a matching command, otherwise whatever the handler
// returns, which may be -1 as well.
int psx_mod_run_command(const char* name, const char* args, char* output, size_t size) {
    if (!output || size == 0) return -1;
    // Handlers take the capacity as an int, so a larger size is clamped instead of turning
    // negative.
    const int capacity = size > size_t(INT_MAX) ? INT_MAX : int(size);
    PsxModCommand handler = nullptr;
    {
        CommandRegistry& r = commands();
        std::lock_guard<std::mutex> hold(r.lock);
        if (name)
            for (int i = 0; i < r.used; ++i)
                if (std::strcmp(r.slots[size_t(i)].name, name) == 0) handler = r.slots[size_t(i)].handler;
    }
    // Cleared before the handler check, so an unknown command leaves an empty string.
    output[0] = 0;
    if (!handler) return -1;
    // Outside the lock: a handler may register commands.
    const int result = handler(args ? args : "", output, capacity);
    // Ends the text even when the handler filled the whole buffer.
    output[capacity - 1] = 0;
    return result;
}

void psx_mod_counter_add(const char* name, uint32_t amount) {
    if (!name || !name[0]) return;
    const uint64_t stamp = PSXMorvekV4::mod_runtime_vblanks();
    for (int i = 0; i < s_counter_count; ++i) {
        Counter& c = s_counters[size_t(i)];
        if (c.name == name) {
            c.value += amount;
            c.stamp = stamp;
            return;
        }
    }
    // Only new names end up here; the existing 128 keep counting. Adding 5 under a 129th name
    // raises the overflow by 5.
    if (s_counter_count == kCounters) {
        s_counter_overflow += amount;
        return;
    }
    s_counters[size_t(s_counter_count++)] = {name, amount, stamp};
}

// Returns the number of counters held, not the number copied, so a caller can pass max 0 to learn
// the size it needs.
int psx_mod_counters_snapshot(const char** names, uint64_t* counts, uint64_t* last_frames, int max,
                              uint64_t* overflow) {
    if (overflow) *overflow = s_counter_overflow;
    // With 3 counters, max 10 copies 3, max 2 copies 2 and a negative max copies none.
    const int n = max < s_counter_count ? (max > 0 ? max : 0) : s_counter_count;
    for (int i = 0; i < n; ++i) {
        // The pointer borrows the counter's own string, which stays in place until the tables are
        // reset.
        if (names) names[i] = s_counters[size_t(i)].name.c_str();
        if (counts) counts[i] = s_counters[size_t(i)].value;
        if (last_frames) last_frames[i] = s_counters[size_t(i)].stamp;
    }
    return s_counter_count;
}

namespace PSXMorvekV4 {
// Tests start from empty tables.
void mod_commands_counters_reset_for_tests() {
    CommandRegistry& r = commands();
    std::lock_guard<std::mutex> hold(r.lock);
    r.slots = {};
    r.used = 0;
    s_counters = {};
    s_counter_count = 0;
    s_counter_overflow = 0;
}
}  // namespace PSXMorvekV4
