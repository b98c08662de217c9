// A plug-in's rumble and digital pad reads reach the host's seats.
#pragma once

#include <cstdint>

// Session start, before plug-ins activate: installs the host's side and
// silences the last session's plug-in rumble.
void mod_pad_host_begin_session();

// The rumble seat a plug-in's rumble on `port` reaches, or -1 for none.
// Offline the port's own seat; in a match only this side's port rumbles
// (never while resimulating), on seat 1 when the session's input player is
// 1, else on seat 0.
int mod_pad_host_rumble_seat(uint32_t port, bool netplay, bool resimulating, int local_port, int input_player);
// The match's input player (PsxNetplayConfig::input_player), set when a
// match starts.
void mod_pad_host_set_netplay_input_player(int input_player);
