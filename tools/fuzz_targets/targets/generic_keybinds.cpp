// The generic key-bindings file: any bytes read into rows whose written text
// reads back to the same text.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "morvekui_keybinds.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int32_t rows[MORVEKUI_KEYBINDS_PLAYERS][MORVEKUI_KEYBINDS_BUTTONS] = {};
    unsigned seen = 0;
    morvekui_keybinds_parse_text(std::string(reinterpret_cast<const char*>(data), size), rows, &seen);
    if (seen >> 6) __builtin_trap();  // only players 3..8 are counted
    const std::string text = morvekui_keybinds_text(rows, seen);
    int32_t again[MORVEKUI_KEYBINDS_PLAYERS][MORVEKUI_KEYBINDS_BUTTONS] = {};
    unsigned seen_again = 0;
    morvekui_keybinds_parse_text(text, again, &seen_again);
    if (morvekui_keybinds_text(again, seen_again) != text) __builtin_trap();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    const char* texts[] = {
        "[player1]\na = X\nstart = Mouse2\n[player5]\na = None\n",
        "[Player1]\na=Q\n[player10]\nb = lmb\n; c = Z\n[player2]\nselect = Right Shift\nup = esc\n",
    };
    for (const char* t : texts) out.push_back({"keybinds", std::vector<uint8_t>(t, t + std::strlen(t))});
}
