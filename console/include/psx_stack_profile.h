// The emulation thread's host stack use, as the frame pass measures it once
// a pass: the current and largest use and a ring of samples taken every
// 128th frame. The debug server's stack_profile reads it.
#pragma once

#include <cstdint>

// One pass: the frame number and the KiB the thread's stack holds now.
void stack_profile_note(uint32_t frame, uint32_t used_kb);
// {"now":{"f","kb"},"max_kb","stride":128,"count","samples":[{"f","kb"}...]},
// the samples oldest first; stops adding samples when fewer than 48 bytes
// remain. Returns the length written.
int stack_profile_json(char* buf, int size);
void stack_profile_reset();  // tests: the process's profile starts again
