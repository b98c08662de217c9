// The mod plan's part of a session start: the plug-ins' host settings go
// back to the session's values, the plan's plug-ins activate, and what they
// chose is put in force once the console is up.
#pragma once

// Before console bring-up (a plug-in's RAM size is for this boot). Non-zero
// when activation failed; its line is printed.
int mod_session_activate();
// After the console and its drive are up.
void mod_session_apply_host_settings();
// The players' pad types with a plug-in's controller-mode override (analog
// or digital) put over them.
void mod_session_pad_modes(int pad_kind[2]);
// The plan's save-state content scope handed to the save states; non-zero
// (with its line) when it cannot be established: the session does not start.
int mod_session_savestate_scope();
