// Emoji in peers' names and chat: finding the sequences in UTF-8 text and
// drawing one as an RGBA bitmap. Country flags come from a sprite sheet
// (assets/img/flags.png, a 26 x 26 grid) when one is loaded; other emoji need
// a colour-font renderer, which this build has not ("none"), so they stay text.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Rows top to bottom, R G B A with straight alpha; freed by morvek_emoji_free.
typedef struct MorvekEmojiBitmap {
    int32_t width;
    int32_t height;
    uint8_t* pixels;
} MorvekEmojiBitmap;

// 1 with the byte offset and length of the first sequence at or after `from`.
int morvek_emoji_scan(const char* text, size_t length, size_t from, size_t* out_start, size_t* out_length);
int morvek_emoji_render(const char* text, size_t length, int pixel_size, MorvekEmojiBitmap* bitmap);
void morvek_emoji_free(MorvekEmojiBitmap* bitmap);
const char* morvek_emoji_backend_name(void);
int morvek_emoji_backend_available(void);
// The colour-font backend of a build without one: draws nothing.
int morvek_emoji_render_freetype(const char* text, size_t length, int pixel_size, MorvekEmojiBitmap* bitmap);
const char* morvek_emoji_freetype_name(void);
// A premultiplied BGRA picture to straight RGBA, in place (a colour-font
// renderer's output).
void morvek_emoji_bgra_to_straight(uint8_t* pixels, size_t count);

int morvek_emoji_flags_load(const char* path);
// The same from decoded RGBA pixels (the sheet is copied).
int morvek_emoji_flags_load_rgba(const uint8_t* rgba, int width, int height);
int morvek_emoji_flags_available(void);
int morvek_emoji_flags_has(char letter1, char letter2);
int morvek_emoji_flags_code(const char* text, size_t length, char* letter1, char* letter2);
int morvek_emoji_flags_render(char letter1, char letter2, int pixel_size, MorvekEmojiBitmap* bitmap);

}  // extern "C"
