// The title's text translation: tables of replacements dropped as TOML
// files into "translations" under the install root. Text records the title
// passes to its functions are swapped for full-width Shift-JIS copies at
// function entry; fixed RAM places and VRAM rectangles are patched once
// their original bytes show up. The "xlate" debug command reports it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CPUState;

// Once at start-up: `root` the install root (translations/ below it),
// `language` the configured game language. PSX_LANG, when set and not
// empty, wins over both this and later calls.
void text_xlate_init(const char* root, const char* language);
// After the mod commit, with the language then in force; reloads when it
// changed. An empty language turns translation off.
void text_xlate_set_language(const char* language);
// At each dispatch while attached (the function-trace hook).
void text_xlate_on_dispatch(CPUState* ctx, uint32_t pc);
// After each completed CPU-to-VRAM upload while VRAM patches are loaded.
void text_xlate_vram_upload(int x, int y, int w, int h);
// The JSON reply to the debug sub-command `sub` in `buf`; its full length.
int text_xlate_debug_json(const char* sub, char* buf, uint64_t size);

// What one table file gives for `language` (a file that fails its checks or
// does not parse: ok false and nothing counted).
struct TextXlateFileCounts {
    bool ok = false;
    size_t entries = 0, labels = 0, patches = 0, separators = 0, inplace = 0;
    // Native text: a usable "[native]" layout, the message places, a usable
    // "[native_font]" and the letters to compose into it.
    bool native_layout = false, native_font = false;
    size_t native_places = 0, native_glyphs = 0;
};
TextXlateFileCounts text_xlate_parse_file_text(const std::string& bytes, const std::string& language);
// The full-width conversion of UTF-8 text (line feed, form feed and carriage
// return stay single bytes); high byte first unless PSX_XLATE_LE=1.
void text_xlate_transcode(const std::string& utf8, std::vector<uint8_t>& out);
// Forgets tables, captures and counters, and reads the switches again (tests).
void text_xlate_reset_for_tests();
