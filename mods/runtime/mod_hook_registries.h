// Test-only resets of the hook registries that live for the process (the
// title's netplay hooks, the registered function overrides): a test that
// registers into them leaves them as it found them.
#pragma once

namespace PSXMorvekV4 {

void mod_clear_game_netplay_hooks_for_tests();
void mod_clear_function_overrides_for_tests();

}  // namespace PSXMorvekV4
