// The window icon "psxmorvek.png" shared by the game window and the launcher,
// and the program-set lock that lets only one program of a set run from one
// memory-card folder at a time.
#pragma once

#include <string>

struct SDL_Window;

// The icon's path as UTF-8, or "" when none was found. Searched once per
// process from the executable's folder: assets/psxmorvek.png, psxmorvek.png,
// ../assets/psxmorvek.png. `argv0` may be null.
const std::string& psx_window_icon_path(const char* argv0);

// Sets the icon on `window` when the file loads and decodes; otherwise the
// window keeps its default icon. A null window does nothing.
void psx_apply_window_icon(SDL_Window* window, const char* argv0);

// Takes ".program-set.lock" in `folder` for the life of the process.
// 1 held by this process (also on every later call), 0 another process holds
// it, -1 an error (null, empty or too long folder, a folder that does not
// exist, no permission).
int psx_program_set_lock_acquire(const char* folder);
