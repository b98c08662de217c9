// A small console for dispatcher tests: zeroed BIOS ROM, fresh memory, clock
// and interrupt state, a processor context on the default bus slots, and a
// plain back end whose dispatch entries are the dispatcher's own.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture_title.h"
#include "psx_bios.h"
#include "psx_clock.h"
#include "psx_code_tracking.h"
#include "psx_dispatch.h"
#include "psx_exceptions.h"
#include "psx_func_override.h"
#include "psx_game_tables.h"
#include "psx_irq.h"
#include "psx_irq_delivery.h"
#include "psx_irq_events.h"
#include "psx_memory.h"
#include "psx_scheduler.h"

// Loads a zeroed BIOS ROM. The image goes through a file in the temporary
// folder that is removed at once, so no run leaves anything behind.
inline int dispatch_test_memory_init(char* err, size_t err_size) {
    const std::string p =
        (std::filesystem::temp_directory_path() / ("kv_dispatch_rom_" + std::to_string((long)getpid()) + ".bin"))
            .string();
    std::vector<uint8_t> rom(PSX_BIOS_ROM_BYTES, 0);
    if (FILE* f = std::fopen(p.c_str(), "wb")) {
        std::fwrite(rom.data(), 1, rom.size(), f);
        std::fclose(f);
    }
    int rc = memory_init_checked(p.c_str(), err, err_size);
    std::remove(p.c_str());
    return rc;
}

inline PsxBiosImage g_test_bios_image = {0, 0, 0, 0, 0, PSX_BIOS_ROM_BYTES, 0, 0, "", "TEST", 0};
inline PsxBiosBackend g_test_backend = {
    &g_test_bios_image, OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call, nullptr, 0, nullptr, 0};

// Stand-in for the interpreter's dirty-RAM dispatch: compiled title code
// where allowed, nothing else. Counts what it was asked.
inline uint64_t g_compiled_only_calls = 0;
inline uint64_t g_compiled_only_refused = 0;
inline int compiled_only_dispatch(CPUState* ctx, uint32_t pc, uint32_t) {
    ++g_compiled_only_calls;
    if (psx_dispatch_game_compiled(ctx, pc)) return 1;
    ++g_compiled_only_refused;
    return 0;
}

inline void cpu_on_default_bus(CPUState* c) {
    psx_cpu_reset(c);
    psx_cpu_install_default_bus(c);
    c->cop0[PSX_COP0_SR] = 0;  // kernel mode, interrupts off, RAM vector
    c->pc = 0;
}

class DispatchEnv : public ::testing::Test {
  protected:
    CPUState ctx;

    void SetUp() override {
        char err[256];
        ASSERT_EQ(dispatch_test_memory_init(err, sizeof err), 0) << err;
        psx_clock_clear_devices();
        psx_cycles_reset_for_boot();
        interrupts_init();
        interrupts_events_init();
        cpu_on_default_bus(&ctx);
        memory_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
        psx_irq_set_cause_ptr(&ctx.cop0[PSX_COP0_CAUSE]);
        psx_bios_registry_reset_for_tests();
        ASSERT_EQ(psx_bios_register(&g_test_backend), 1);
        ASSERT_EQ(psx_bios_activate(&g_test_backend), 1);
        func_override_reset_for_tests();
        psx_exceptions_reset_for_tests();
        psx_scheduler_reset_for_tests();
        psx_generated_tables_install(nullptr);
        psx_dispatch_attach_interp(nullptr);
        g_psx_dispatch_depth = 0;
        g_psx_call_bail = 0;
        g_compiled_only_calls = g_compiled_only_refused = 0;
    }

    void TearDown() override {
        psx_generated_tables_install(nullptr);
        psx_dispatch_attach_interp(nullptr);
        memory_set_sr_ptr(nullptr);
        psx_irq_set_cause_ptr(nullptr);
    }

    void poke(uint32_t addr, uint32_t w) { psx_host_write_word(addr, w); }
    uint32_t peek(uint32_t addr) { return psx_read_word(addr); }
};

// The fixture title loaded into RAM with its tables installed.
class FixtureTitleEnv : public DispatchEnv {
  protected:
    std::vector<uint8_t> text;

    void SetUp() override {
        DispatchEnv::SetUp();
        FILE* f = std::fopen(KV_DISPATCH_TITLE_EXE, "rb");
        ASSERT_NE(f, nullptr) << KV_DISPATCH_TITLE_EXE;
        std::vector<uint8_t> exe;
        uint8_t buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) exe.insert(exe.end(), buf, buf + n);
        std::fclose(f);
        ASSERT_GT(exe.size(), 2048u);
        ASSERT_EQ(std::memcmp(exe.data(), "PS-X EXE", 8), 0);
        uint32_t load, size;
        std::memcpy(&load, &exe[0x18], 4);
        std::memcpy(&size, &exe[0x1C], 4);
        ASSERT_EQ(load, FT_ENTRY);
        ASSERT_LE(size, (uint32_t)FT_TEXT_SIZE);
        text.assign(FT_TEXT_SIZE, 0);
        std::memcpy(text.data(), &exe[2048], std::min<size_t>(size, exe.size() - 2048));
        std::memcpy(memory_get_ram_ptr() + FT_TEXT_PHYS, text.data(), text.size());
        dirty_ram_register_text_image(FT_TEXT_PHYS, text.data(), (uint32_t)text.size());
        psx_generated_tables_install(&k_fixture_title_tables);
        static const PsxDispatchInterpOps kCompiledOnly = {.dirty_ram_dispatch = compiled_only_dispatch,
                                                           .icache_fetch = [](CPUState*, uint32_t) {}};
        psx_dispatch_attach_interp(&kCompiledOnly);
        g_fixture_entries = {};
    }

    // Calls guest code at pc as a subroutine returning to a host sentinel.
    void guest_call(uint32_t pc, uint32_t a0 = 0) {
        const uint32_t ret = 0x80000F00u;
        ctx.r[4] = a0;
        ctx.r[29] = 0x801FFF00u;
        ctx.r[31] = ret;
        psx_dispatch_call(&ctx, pc, ret);
    }
};
