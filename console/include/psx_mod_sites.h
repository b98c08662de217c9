// Address-keyed code patches a title's configuration declares and mods switch
// on: draw-distance clamps (a register clamped to a maximum just before the
// instruction at an address runs) and immediate sites (the 16-bit immediate of
// the instruction at an address swapped for one of up to 15 values chosen by
// a selector group). Each site names the instruction word it expects and
// applies only while that exact word is at its address; a site whose word
// does not match is simply not applied.
//
// Both tables are installed once at start-up, sorted by physical address,
// and asked by the interpreter for every instruction while their live flag
// is set (psx_interp.h, site hooks). Emulation thread only.
#pragma once

#include <cstdint>

struct PsxDrawDistanceClampSite {
    uint32_t address;  // physical once installed
    uint32_t expected;  // instruction word the site applies to
    uint32_t reg;  // 1..31
    int32_t max;
};

struct PsxModImmediateSite {
    uint32_t address;  // physical once installed
    uint32_t expected;
    uint32_t group;  // selector, 0..63
    uint32_t value_count;  // 1..15
    uint16_t values[15];
};

constexpr int PSX_DRAW_DISTANCE_CLAMP_MAX_SITES = 256;
constexpr int PSX_MOD_IMMEDIATE_MAX_SITES = 4096;
constexpr uint32_t PSX_MOD_IMMEDIATE_GROUPS = 64;

// Switched on and at least one site installed; the interpreter tests only this.
extern uint32_t g_psx_draw_distance_clamp_live;
// Some selector non-zero and at least one site installed.
extern uint32_t g_psx_mod_immediate_live;

// Start-up: installs the first 256 sites (more are cut with a message),
// addresses masked to their physical form, sorted. Returns the count.
int psx_draw_distance_set_clamp_sites(const PsxDrawDistanceClampSite* sites, int count);
// The site at `address` expecting `word`, or null.
const PsxDrawDistanceClampSite* psx_draw_distance_clamp_find(uint32_t address, uint32_t word);
// Session begin switches it off; returns whether sites are installed.
int psx_mod_set_draw_distance_clamp(int on);
uint32_t psx_mod_draw_distance_clamp_enabled();
uint32_t psx_draw_distance_clamp_site_count();

// Start-up: installs the first 4,096 given sites, keeping only those with a
// group below 64 and 1..15 values, sorted by (address, expected word).
// Returns the number kept.
int psx_mod_immediate_set_sites(const PsxModImmediateSite* sites, int count);
// The word with its immediate swapped when a site at `address` expects `word`
// and its group's selector picks one of its values; `word` otherwise.
uint32_t psx_mod_immediate_patch(uint32_t address, uint32_t word);
// A group's selector (0 = the instruction's own immediate; 0 for group >= 64).
uint32_t psx_mod_immediate_select(uint32_t group);
uint32_t psx_mod_immediate_selector(uint32_t group);
uint32_t psx_mod_immediate_site_count();
// Clears the session flags, the live flag and every selector.
void psx_mod_immediate_reset();
// Session begin: as reset, then remembers whether it is a netplay session
// (only zero selectors may be set then). Returns that.
int psx_mod_immediate_begin_session(int netplay);
// Selectors may be set only between these two (plug-in activation).
void psx_mod_immediate_begin_activation();
void psx_mod_immediate_end_activation();
// 0 once a non-zero selector was refused during a netplay session.
int psx_mod_immediate_session_valid();
// Sets a selector: refused (0) for group >= 64, value > 15, outside an
// activation, or non-zero during netplay (which also invalidates the
// session). Returns 1 when sites are installed, else 0.
int psx_mod_set_immediate_selector(uint32_t group, uint32_t value);
