// What the lockstep match (netplay_match.cpp) shares with the program's one
// match (netplay_program_match.cpp): ending a match and the lines its waits
// say.
#pragma once

#include <cstdint>

#include "psx_netplay_match.h"

// Ends the match with `why` (the first end stands; a peer that leaves while
// the boots disagree left for that reason).
void netplay_match_end(NetplayMatch* m, NetplayEnd why);
// A wait's line every two seconds says what the tick waits for; with the
// link down, also the link's state.
void netplay_match_wait_line(NetplayMatch* m, uint64_t now, uint64_t since, bool linking);
// The line a wait that ran out says before the match ends with `why`.
void netplay_match_timeout_line(NetplayMatch* m, const char* what);
