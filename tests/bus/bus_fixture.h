// Shared set-up for the bus tests: a generated 512 KiB pattern ROM, a fresh
// memory_init, and recording doubles attached to every device port.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "clock_test_device.h"
#include "psx_bus_diag.h"
#include "psx_bus_hooks.h"
#include "psx_code_tracking.h"
#include "psx_dma.h"
#include "psx_io.h"
#include "psx_irq.h"
#include "psx_kernel_bless.h"
#include "psx_memory.h"
#include "psx_mod_memory.h"
#include "psx_timers.h"

// The product wraps at 32 bits, and as the multiplier is odd, no two words of the ROM are equal; a
// read from a wrong address therefore shows. Word 0 is 0xA5A5F00D and word 1 is 0x3B9289BC.
inline uint32_t rom_pattern_word(uint32_t i) { return i * 0x9E3779B1u ^ 0xA5A5F00Du; }

// Test processes run in parallel: every process writes its own files.
inline std::string write_temp_file(const char* name, const std::vector<uint8_t>& bytes) {
    std::string path =
        (std::filesystem::temp_directory_path() / ("kv_" + std::to_string((long)getpid()) + "_" + name)).string();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
        // An empty vector may have a null data pointer, so the write is skipped and an empty file
        // remains.
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

inline const std::string& pattern_rom_path() {
    // The initialiser runs once per process, so all tests in it share one ROM file.
    static std::string path = [] {
        std::vector<uint8_t> rom(PSX_BIOS_ROM_BYTES);
        for (uint32_t i = 0; i < PSX_BIOS_ROM_BYTES / 4; i++) {
            uint32_t w = rom_pattern_word(i);
            std::memcpy(&rom[i * 4], &w, 4);
        }
        std::string p = write_temp_file("bus_pattern_rom.bin", rom);
        // atexit takes a plain function, so the handler cannot capture and has to reach the path
        // and the owner through statics. s_keep is constructed before the handler is registered,
        // so it is destroyed only after the handler has run.
        static std::string s_keep;
        static pid_t s_owner;
        s_keep = p;
        s_owner = getpid();
        // Death-test children exit too; only the process that made the file removes it.
        std::atexit([] {
            if (getpid() == s_owner) std::remove(s_keep.c_str());
        });
        return p;
    }();
    return path;
}

// Every device call the doubles receive, as text ("cd.r 1F801801" ...).
struct DeviceLog {
    std::vector<std::string> calls;
    uint32_t answer = 0x11223344;  // value device reads return
    // Puts the calls in one line, split by semicolons, so that a test can compare a whole
    // sequence, order included, with a single string.
    std::string joined() const {
        std::string s;
        for (auto& c : calls) s += (s.empty() ? "" : ";") + c;
        return s;
    }
};
DeviceLog& device_log();
// SetUp only detaches the doubles, so a test that wants device calls recorded has to attach them
// itself.
void attach_device_doubles();
void detach_device_doubles();

class BusTest : public ::testing::Test {
  protected:
    uint32_t sr = 0;
    uint32_t cause = 0;
    void SetUp() override {
        clock_test_reset();
        detach_device_doubles();
        // The size request and the observers are cleared before memory_init_checked so that
        // nothing from an earlier test reaches it.
        psx_ram_reset_size_request();
        g_psx_bus_observers = PsxBusObservers{};
        memory_set_title_profile(nullptr);
        psx_kernel_bless_set_source(nullptr);
        dirty_ram_clear_text_image();
        // If this fails, SetUp returns here and the test body is not run, but TearDown still is.
        ASSERT_EQ(memory_init_checked(pattern_rom_path().c_str(), nullptr, 0), 0);
        interrupts_init();
        dma_init();
        timers_init();
        PsxMemoryControl mc{};
        memory_control_set(&mc);
        sr = 0;
        cause = 0;
        // The memory and interrupt code now hold pointers into this fixture object, so TearDown
        // has to take them back before the object is destroyed.
        memory_set_sr_ptr(&sr);
        psx_irq_set_cause_ptr(&cause);
        psx_mod_memory_begin_session(1);
        g_text_image_lo = 0x10000;
        g_overlay_region_floor = 0x98000;
        // Done last, so that calls logged during set-up are dropped and the answer is back at its
        // default.
        device_log() = DeviceLog{};
    }
    void TearDown() override {
        memory_set_sr_ptr(nullptr);
        psx_irq_set_cause_ptr(nullptr);
        detach_device_doubles();
        memory_set_title_profile(nullptr);
        psx_kernel_bless_set_source(nullptr);
        dirty_ram_clear_text_image();
        g_psx_bus_observers = PsxBusObservers{};
        psx_ram_reset_size_request();
    }
};
