// The [guncon] section of keybinds.ini: its rows and their defaults, and the
// section as text. The game's keybinds reader and the launcher's writer both
// use this one table, so a file either of them writes carries the section.
#pragma once

#include <cstdint>
#include <string>

enum : int { PSX_GUNCON_BIND_ROWS = 5 };

struct PsxGunconBindRow {
    const char* name;
    uint32_t primary, alternate;  // key codes (launcher_key_codes.h): 513.. are mouse buttons
};

// trigger: left mouse; a / b: the right and middle mouse buttons, or A / D;
// no_light: the fourth mouse button; offscreen_shot: W.
inline constexpr PsxGunconBindRow kPsxGunconBinds[PSX_GUNCON_BIND_ROWS] = {
    {"trigger", 513, 0}, {"a", 515, 4}, {"b", 514, 7}, {"no_light", 516, 0}, {"offscreen_shot", 26, 0}};

// The section with its comment, one row a line, for the given codes (null:
// the defaults), ended by an empty line.
std::string psx_guncon_section_text(const uint32_t* primary = nullptr, const uint32_t* alternate = nullptr);
