// A console brought up once per benchmark process on a blank 512 KiB boot
// ROM (written to a temporary file and removed again), for benchmarks that
// need the machine's state but run no guest code.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "psx_console.h"

inline CPUState* bench_blank_console() {
    static CPUState* cpu = [] {
        char path[] = "/tmp/kv_bench_rom_XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0) return static_cast<CPUState*>(nullptr);
        FILE* f = fdopen(fd, "wb");
        const std::vector<uint8_t> rom(512u << 10, 0);
        std::fwrite(rom.data(), 1, rom.size(), f);
        std::fclose(f);
        const PsxConsoleConfig config = {.bios_path = path, .disc_path = nullptr};
        const bool ok = psx_console_init(&config, nullptr, 0);
        std::remove(path);
        return ok ? psx_console_cpu() : nullptr;
    }();
    return cpu;
}
