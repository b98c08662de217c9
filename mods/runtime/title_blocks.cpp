// What a title plug-in may forbid while it runs. Every mod start clears the
// blocks before the plug-ins are activated again, so one session's block
// never outlives it.
#include "mod_builtin_plugins.h"
#include "psx_mod_runtime.h"
#include "psx_rewind.h"
#include "psx_savestate.h"

int psx_mod_set_rewind_blocked(int blocked) { return psx_rewind_set_title_blocked(blocked); }
void psx_mod_set_savestate_blocked(int blocked) { savestate_set_title_blocked(blocked); }

namespace PSXMorvekV4 {

void mod_title_blocks_reset() {
    psx_rewind_set_title_blocked(0);
    savestate_set_title_blocked(0);
}

}  // namespace PSXMorvekV4
