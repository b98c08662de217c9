// Emoji in launcher text travel as sprites, one private-use code point each
// (U+E000 + index; ImGui here keeps 16-bit characters), kept by the chat
// (launcher_netplay.h) and merged into the font atlas. This build has no
// colour emoji renderer: only flags from the sheet (assets/img/flags.png)
// become sprites; other emoji stay text.
#pragma once

// The renderer's name and whether the flag sheet is loaded; the first call
// of launcher_emoji_log loads the sheet and prints them once ("[mui] color
// emoji backend").
const char* launcher_emoji_backend_name();
bool launcher_emoji_flags_available();
void launcher_emoji_log();
