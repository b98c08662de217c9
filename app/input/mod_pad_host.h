// A plug-in's rumble and digital pad reads reach the host's seats.
#pragma once

// Session start, before plug-ins activate: installs the host's side and
// silences the last session's plug-in rumble.
void mod_pad_host_begin_session();
