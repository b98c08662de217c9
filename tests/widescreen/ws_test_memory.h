// The widescreen tests' console memory: RAM with a blank boot ROM, written
// to a file of its own for each fixture and removed once read.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "psx_memory.h"

namespace wstest {

// memory_init_checked's answer (0 when the memory is up).
inline int blank_memory(const char* tag) {
    const auto rom = std::filesystem::path(::testing::TempDir()) /
                     (std::string(tag) + "_rom_" + std::to_string(std::random_device{}()) + ".bin");
    FILE* f = std::fopen(rom.string().c_str(), "wb");
    if (!f) return -1;
    const std::vector<uint8_t> z(512 * 1024, 0);
    std::fwrite(z.data(), 1, z.size(), f);
    std::fclose(f);
    const int rc = memory_init_checked(rom.string().c_str(), nullptr, 0);
    std::filesystem::remove(rom);
    return rc;
}

}  // namespace wstest
