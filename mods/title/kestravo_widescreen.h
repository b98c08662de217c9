// The widescreen plug-in's entries, for the tests that drive them over
// synthetic guest RAM; the program reaches them through the plug-in's
// registrations (its filters, activation and command).
#pragma once

#include <cstdint>

struct CPUState;

namespace kestravo_ws {

int add_prims(CPUState* cpu, uint32_t pc);  // filter at 0x800F8860
int dma_kick(CPUState* cpu, uint32_t pc);  // filter at 0x800FB048
void activate();
int command(const char* args, char* reply, int capacity);
uint32_t arena();  // 0 until activated
// Tests: a view margin in place of the widescreen engine's (below 0: the
// engine's), and a clean arena, saved heads and counters between cases.
void set_margin_for_tests(int32_t margin);
void reset_for_tests();

}  // namespace kestravo_ws
