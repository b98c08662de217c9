// The title's host simulation catalog as host qualification reads it. The
// mods cannot see the netplay area, so the records are spelled out here in
// the same layout as its rule and catalog; a test holds the two together.
#pragma once

#include <cstdint>

struct KestravoHostTarget {
    int32_t backend;
    uint32_t arch_mask;
    uint64_t features;
};

struct KestravoHostRule {
    char name[32];
    uint32_t revision;
    uint32_t priority;
    uint32_t flags;  // 2: loopback only
    int32_t target_count;
    uint8_t digest[32];
    KestravoHostTarget targets[4];
};

struct KestravoHostCatalog {
    const KestravoHostRule* rules;
    uint32_t count;
};

// The catalog callback the title's profile names: 0 for a null pointer,
// else 1 with `out` (a catalog) set to the one placeholder record.
int kestravo_host_profiles(const void* query, void* out);
