// What the execution core needs of save states, rewind and the rollback
// engine: the safe-point polls and the null-PC recovery of a top-level resume.
// With no save, rewind or self-check request pending the polls do nothing.
#pragma once

#include <cstdint>

struct CPUState;

void savestate_poll(CPUState* ctx, uint32_t resume_pc_hint);
int savestate_request_pending();
void psx_rewind_poll(CPUState* ctx, uint32_t resume_pc);
bool psx_selfcheck_enabled();
void psx_selfcheck_poll(CPUState* ctx, uint32_t pc);
int psx_netplay_rb_recover_null_pc(CPUState* ctx, uint32_t* out_pc);
