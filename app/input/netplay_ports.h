// The console ports during a netplay match: this side's pad goes to the
// match, and the admitted tick's two pads come back onto ports 1 and 2.
#pragma once

// Before each tick, after the local pads were sampled onto the ports. 1 when
// no match runs or the tick was admitted; 0 when the match ended (its
// reason's tag in *tag, its text already printed).
int netplay_ports_step(const char** tag);
