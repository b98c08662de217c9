// The widescreen tests' console memory: RAM with a blank boot ROM, written
// to a file of its own for each fixture and removed once read, and the
// linked lists they send the GPU.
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

// The nodes written as one linked list from `base` (each node's words after
// its header, the next node 8 bytes past them); their addresses in order.
inline std::vector<uint32_t> write_chain(uint32_t base, const std::vector<std::vector<uint32_t>>& nodes) {
    std::vector<uint32_t> at;
    uint32_t a = base;
    for (const auto& n : nodes) {
        at.push_back(a);
        a += 4 * uint32_t(n.size() + 1) + 8;
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
        const uint32_t next = i + 1 < nodes.size() ? at[i + 1] : 0xFFFFFFu;
        psx_write_word(at[i], uint32_t(nodes[i].size()) << 24 | next);
        for (size_t k = 0; k < nodes[i].size(); ++k) psx_write_word(at[i] + 4 + 4 * uint32_t(k), nodes[i][k]);
    }
    return at;
}

}  // namespace wstest
