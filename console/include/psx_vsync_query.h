// VSync-query fast path: the title's short routine that reports vertical-
// blank progress (it reads GPUSTAT through one pointer and root counter 1
// through another, caches the counter and returns the vertical-blank count)
// can be answered at its dispatch. Only mode -1 is answered, and only when the
// code at the configured address is that routine: it is then stepped natively
// with each instruction's fetch, clock step and load timing, so its registers,
// memory and cycles are those the routine's own code gives. While a CD-ROM
// load is in progress and the routine is polled from a known waiting loop (an
// event horizon site), the clock first jumps to the next device event, so the
// loop's wait costs no host time.
//
// Off until psx_vsync_query_hle_configure names a routine; start-up names the
// title's ([load_accel.vsync_query]) and adds its horizon sites. Asked by the
// compiled dispatcher and by the interpreter's dispatch of a call target.
// Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct CPUState;

enum : uint32_t { PSX_VSYNC_QUERY_MAX_SITES = 48 };

void psx_vsync_query_hle_configure(uint32_t func, uint32_t gpustat_ptr, uint32_t timer1_ptr, uint32_t timer1_cache,
                                   uint32_t counter);
// The configured routine's address (0: none), for the interpreter's test
// of the transfers it follows: a call to it ends the block so that
// psx_vsync_query_hle_try is asked.
extern uint32_t g_psx_vsync_query_func;
// 0 unless target is the configured routine; 1 when the routine was stepped
// (ctx->pc is then its return address), 0 when its own code must run.
int psx_vsync_query_hle_try(CPUState* ctx, uint32_t target);
int psx_vsync_query_hle_enter(CPUState* ctx, uint32_t func, uint32_t gpustat_ptr, uint32_t timer1_ptr,
                              uint32_t timer1_cache, uint32_t counter);
// Switches; each returns the value now in force.
int psx_vsync_query_hle_set_enabled(int on);
int psx_vsync_query_hle_set_horizon_enabled(int on);
int psx_vsync_query_hle_set_extra_horizon_enabled(int on);
int psx_vsync_query_hle_set_horizon_any(int on);
// Caller (return) addresses at which the event horizon applies; 0 and
// duplicates are ignored, and a full list ignores further addresses.
void psx_vsync_query_hle_add_event_horizon_site(uint32_t ra);
void psx_vsync_query_hle_add_extra_event_horizon_site(uint32_t ra);
// The statistics as JSON members without braces; the length written.
int psx_vsync_query_hle_stats_json(char* buf, size_t size);
void psx_vsync_query_hle_horizon_totals(uint64_t* hits, uint64_t* cycles);
// Test support: configuration, sites, switches and counters to their start.
void psx_vsync_query_hle_reset_for_tests();
