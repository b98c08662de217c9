// The launcher's own readers of outside text: theme_game.ini (any bytes
// give a parse whose masks stay inside their keys and whose words are
// upper-case letters) and the launcher-window.ini size lines (any bytes
// give 1100 x 880 or two sizes of 200..16384).
#include <cctype>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "launcher_theme.h"
#include "shell/launcher_shell.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    static LauncherThemeOverrides o;
    launcher_theme_overrides_parse(text.c_str(), &o);
    if (o.colour_mask >> 17 || o.style_mask >> 5 || o.room_word_count > 256 || o.room_word_count < -1) __builtin_trap();
    for (int i = 0; i < o.room_word_count; ++i)
        for (const char* c = o.room_words[i]; *c; ++c)
            if (*c < 'A' || *c > 'Z') __builtin_trap();
    if (std::strlen(o.featured) > 159) __builtin_trap();
    kv_fuzz::clear_scratch();
    const std::string path = kv_fuzz::put_file("launcher-window.ini", data, size);
    int w = 0, h = 0;
    launcher_window_file_read(path, &w, &h);
    const bool defaults = w == 1100 && h == 880;
    if (!defaults && (w < 200 || w > 16384 || h < 200 || h > 16384)) __builtin_trap();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    auto seed = [&](const char* name, const std::string& s) { out.push_back({name, {s.begin(), s.end()}}); };
    seed("colours", "[colors]\naccent = #FF8000\npanel = #ff8000 # note\ncontrol = #ff8000#x\n");
    seed("style", "[style]\ncover = hidden#x\nfeatured = pkg/feature\n");
    seed("words", "[room_words]\nalpha, beta\tgamma ; comment\n");
    seed("window", "# Launcher dimensions in logical UI units.\nlogical_width=1500\nlogical_height=900\n");
}
