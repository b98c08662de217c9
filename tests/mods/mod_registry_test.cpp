// The plug-in registry's rules as a table, and the refusal of registrations
// once main has begun.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "psx_mod_plugins.h"

using namespace PSXMorvekV4;

namespace {
void hook(CPUState*, uint32_t) {}
int filter(CPUState*, uint32_t) { return 0; }
uint32_t moved(const CPUState*, uint32_t, uint32_t, uint32_t a) { return a; }
int s_calls = 0;
void first() { s_calls += 1; }
void second() { s_calls += 100; }
constexpr uint32_t kLw = 0x8C820000;  // lw $2,0($4)
constexpr uint32_t kSw = 0xAC820000;  // sw $2,0($4)
constexpr uint32_t kAddiu = 0x24820000;  // addiu $2,$4,0
}  // namespace

TEST(ModRegistry, RegistrationRules) {
    const struct {
        const char* name;
        std::function<bool()> reg;
        bool ok;
    } steps[] = {
        {"guest function KSEG0", [] { return mod_register_guest_function_plugin("t.a", 0x8F000000, hook); }, true},
        {"same physical, other plug-in", [] { return mod_register_guest_function_plugin("t.b", 0x0F000000, hook); },
         false},
        {"unaligned", [] { return mod_register_guest_function_plugin("t.b", 0x0F000002, hook); }, false},
        {"KSEG2", [] { return mod_register_guest_function_plugin("t.b", 0xCF000004, hook); }, false},
        {"outside the window", [] { return mod_register_guest_function_plugin("t.b", 0x80010000, hook); }, false},
        {"instruction past 8 MiB", [] { return mod_register_instruction_plugin("t.a", 0x80800000, 0, hook); }, false},
        {"instruction below 2 MiB", [] { return mod_register_instruction_plugin("t.a", 0x801FFFFC, 0, hook); }, true},
        {"memory hook on an ADDIU", [] { return mod_register_memory_address_plugin("t.a", 0x80001000, kAddiu, moved); },
         false},
        {"memory hook on a LW", [] { return mod_register_memory_address_plugin("t.a", 0x80001000, kLw, moved); }, true},
        {"the same LW again", [] { return mod_register_memory_address_plugin("t.a", 0x80001000, kLw, moved); }, false},
        {"a SW there", [] { return mod_register_memory_address_plugin("t.a", 0x80001000, kSw, moved); }, true},
        {"entry hook", [] { return mod_register_function_entry_plugin("t.a", 0x80020000, hook); }, true},
        {"filter at the same address", [] { return mod_register_function_filter_plugin("t.a", 0xA0020000, filter); },
         false},
        {"entry at 0", [] { return mod_register_function_entry_plugin("t.a", 0, hook); }, false},
        {"activation", [] { return psx_mod_register_activation_plugin("t.a", first) == 1; }, true},
        {"second activation", [] { return psx_mod_register_activation_plugin("t.a", second) == 1; }, false},
        {"upper-case id", [] { return psx_mod_register_vblank_plugin("T.a", first) == 1; }, false},
        {"empty id", [] { return psx_mod_register_vblank_plugin("", first) == 1; }, false},
        {"null id", [] { return psx_mod_register_vblank_plugin(nullptr, first) == 1; }, false},
        {"null function", [] { return psx_mod_register_savestate_plugin("t.a", nullptr) == 1; }, false},
        {"marker only", [] { return mod_register_function_override_marker("t.marker"); }, true},
        {"marker twice", [] { return mod_register_function_override_marker("t.marker"); }, false},
    };
    for (const auto& s : steps) EXPECT_EQ(s.reg(), s.ok) << s.name;
    s_calls = 0;
    mod_invoke_activation_plugin("t.a");
    EXPECT_EQ(s_calls, 1) << "the first activation is kept";
    EXPECT_EQ(mod_guest_functions("t.a").at(0).address, 0x0F000000u);
    EXPECT_EQ(mod_instruction_hooks("t.a").size(), 3u);
    EXPECT_TRUE(mod_plugin_registered("t.marker"));
    bool listed = false;
    for (const std::string& id : mod_registered_plugin_ids()) listed = listed || id == "t.marker";
    EXPECT_FALSE(listed) << "a marker alone is no registered code";
    EXPECT_TRUE(builtin_resolvers().empty()) << "the program registers no built-in resolver";
}

// The registry is read without a lock once main runs, so nothing may add
// to it then.
TEST(ModRegistryDeathTest, RegistrationAfterMainBeganIsRefused) {
    EXPECT_EXIT(
        {
            mod_plugin_registry_seal();
            const int r = psx_mod_register_activation_plugin("t.late", first);
            std::_Exit(r == 0 && !mod_plugin_registered("t.late") ? 0 : 1);
        },
#ifdef NDEBUG
        ::testing::ExitedWithCode(0), "");
#else
        ::testing::KilledBySignal(SIGABRT), "before main");
#endif
}
