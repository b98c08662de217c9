// The fixture title: a handful of guest functions translated by hand in the
// exact shape of generated code, with their dispatch tables.
#pragma once

#include <cstdint>

#include "psx_game_tables.h"

enum : uint32_t {
    FT_ENTRY = 0x80010000u,
    FT_FIB = 0x80010100u,
    FT_JT_SUM = 0x80010200u,
    FT_FT_A = 0x80010300u,
    FT_FT_B = 0x80010308u,
    FT_GRP_F = 0x80010400u,
    FT_GRP_E = 0x80010404u,
    FT_RESULTS = 0x80020000u,
    FT_TEXT_PHYS = 0x10000u,
    FT_TEXT_SIZE = 0x800u,
};

// Descriptor of the fixture's tables (title set only; no BIOS set).
extern const PsxGeneratedTables k_fixture_title_tables;

// How often each translated function was entered (native runs).
struct FixtureEntryCounts {
    uint64_t entry, fib, jt_sum, ft_a, ft_b, grp_f, grp_e, body;
};
extern FixtureEntryCounts g_fixture_entries;

// The results the computation leaves at FT_RESULTS, computed on the host.
void fixture_title_expected(uint32_t out[6]);
