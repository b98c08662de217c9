// The window icon "psxmorvek.png" shared by the game window and the launcher,
// and the program-set lock that lets only one program of a set run from one
// memory-card folder at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct SDL_Window;

// The icon's path as UTF-8, or "" when none was found. Searched once per
// process from the executable's folder: assets/psxmorvek.png, psxmorvek.png,
// ../assets/psxmorvek.png. `argv0` may be null.
const std::string& psx_window_icon_path(const char* argv0);

// The largest icon side taken; window managers show 256 at most.
constexpr int kWindowIconMaxSide = 1024;
// Decodes an icon file's bytes (PNG only) into RGBA; its size is checked
// from the header before anything is decoded. False for anything else.
bool psx_window_icon_decode(const uint8_t* data, size_t size, std::vector<uint8_t>* rgba, int* width, int* height);

// Sets the icon on `window` when the file loads and decodes; otherwise the
// window keeps its default icon. A null window does nothing.
void psx_apply_window_icon(SDL_Window* window, const char* argv0);

// Takes ".program-set.lock" in `folder` for the life of the process.
// 1 held by this process (also on every later call), 0 another process holds
// it, -1 an error (null, empty or too long folder, a folder that does not
// exist, no permission).
int psx_program_set_lock_acquire(const char* folder);
