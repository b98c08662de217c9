// What the console core needs of the netplay session. Until a session layer
// exists no session ever runs: active is 0 and pumping does nothing.
#pragma once

#include <cstdint>

struct CPUState;

// Non-zero while a netplay session runs and has started; no side effects.
int psx_netplay_active(void);
// Pumps a running session; does nothing when none runs.
void psx_netplay_pump(void);
// Rollback snapshot poll and flush of a pending resume; nothing without a session.
void psx_netplay_poll_snap(CPUState* ctx, uint32_t pc);
