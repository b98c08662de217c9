// The HUD plug-in's entries, for the tests that drive its filter over
// synthetic ordering tables; the program reaches them through the plug-in's
// registrations (its filter and command).
#pragma once

#include <cstdint>

struct CPUState;

namespace kestravo_hud {

int kick(CPUState* cpu, uint32_t pc);  // filter at 0x800FB048
int command(const char* args, char* reply, int capacity);
// The layout an option value selects: 0 original, 1 screen edges, 2 hidden.
int32_t layout_of(const char* value);
// Tests: a layout in place of the option's (below 0: the option's) and a
// tag call in place of the present's (null: the present's); counters cleared.
void set_for_tests(int32_t layout, int (*tag)(uint32_t packet, int32_t anchor));

}  // namespace kestravo_hud
