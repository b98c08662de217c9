// Emoji in launcher text: each emoji met in shown text becomes a sprite
// standing for one private-use code point, U+E000 + its index (ImGui here
// keeps 16-bit characters), and is turned back into its own UTF-8 when the
// text leaves the launcher. This build has no colour emoji renderer, so the
// sprites keep no pixels and the glyphs fall back to the font.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kLauncherEmojiBase = 0xE000;
constexpr int32_t kLauncherEmojiMax = 1023;

// The code point standing for `utf8` (len bytes), adding a sprite for a new
// one; 0 when the table is full or the text is empty.
uint32_t launcher_emoji_sprite_for(const char* utf8, size_t len);
int32_t launcher_emoji_sprite_count();
// Whether a sprite was added since the atlas was last rebuilt; clears it.
bool launcher_emoji_take_dirty();
// Copies `text` into out (always terminated), each sprite's code point
// replaced by its emoji; a unit that would not fit ends the copy.
void launcher_emoji_restore(const char* text, char* out, size_t out_size);
// The renderer's name and whether a bundled flag sheet exists; the first
// call of launcher_emoji_log prints them once ("[mui] color emoji backend").
const char* launcher_emoji_backend_name();
bool launcher_emoji_flags_available();
void launcher_emoji_log();
