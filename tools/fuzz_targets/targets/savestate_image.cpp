// The boot-state image reader: header check, section parse, inflation caps,
// validators and the rolled-back apply, on a console powered on once.
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "psx_boot_state.h"
#include "psx_console.h"
#include "psx_memory.h"

namespace {

// The console is built on the first call only and shared by the fuzz entry and the seed maker. A
// failed start is remembered as null, so both callers test the pointer each time.
CPUState* console() {
    static CPUState* cpu = [] {
        const std::vector<uint8_t> rom(512u << 10, 0);
        const std::string path = kv_fuzz::put_file("rom.bin", rom.data(), rom.size());
        const PsxConsoleConfig config = {.bios_path = path.c_str(), .disc_path = nullptr};
        return psx_console_init(&config, nullptr, 0) ? psx_console_cpu() : nullptr;
    }();
    return cpu;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CPUState* cpu = console();
    if (!cpu) return 0;
    char reason[256];
    boot_state_check_buffer(data, size, memory_get_bios_checksum(), 0x80010000u, reason, sizeof reason);
    // The load runs even when the check before it refused the bytes, so each path meets bad input
    // by itself. Both take the same BIOS checksum and entry address as the seeds, which would
    // otherwise not match.
    boot_state_load_ex(data, size, memory_get_bios_checksum(), 0x80010000u, cpu, nullptr, false, reason, sizeof reason);
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    CPUState* cpu = console();
    if (!cpu) return;
    for (int raw = 0; raw < 2; ++raw) {
        uint8_t* buf = nullptr;
        size_t len = 0;
        const bool ok = raw ? boot_state_save_buffer_raw(cpu, memory_get_bios_checksum(), 0x80010000u, &buf, &len)
                            : boot_state_save_buffer(cpu, memory_get_bios_checksum(), 0x80010000u, &buf, &len);
        if (ok) out.push_back({raw ? "image_raw" : "image_compressed", {buf, buf + len}});
        // buf starts as null, so this free is harmless if a failed save left it untouched; the
        // seed above holds its own copy.
        std::free(buf);
    }
}
