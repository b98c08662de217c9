// Emoji in launcher text travel as sprites, one private-use code point each
// (U+E000 + index; ImGui here keeps 16-bit characters), kept by the chat
// (launcher_netplay.h). This build has no colour emoji renderer, so the
// sprites keep no pixels and the glyphs fall back to the font.
#pragma once

// The renderer's name and whether a bundled flag sheet exists; the first
// call of launcher_emoji_log prints them once ("[mui] color emoji backend").
const char* launcher_emoji_backend_name();
bool launcher_emoji_flags_available();
void launcher_emoji_log();
