// The input.ini and keybinds.ini readers: any bytes give a full 24-row
// mapping with a dead zone in range and bindings the file can hold, and the
// keybinds writer's text reads back to the same text.
#include <string>

#include "fuzz_support.h"
#include "input/keybinds.h"
#include "input/pad_mapping.h"
#include "input/player_seats.h"

namespace {

// Gives the same text to the pad mapping reader and then to the keybinds reader, trapping when
// either leaves a value out of bounds. Both readers store their results in shared state, which is
// examined after each parse. The keybinds are also rendered, parsed again after a reset and
// rendered once more, and the two texts must match.
void check_map(const PsxPadMapping& m) {
    if (m.size() != PAD_MAP_ROWS) __builtin_trap();
    for (const PsxButtonMap& row : m)
        for (const PadBindingSource& s : row.sources) {
            // Buttons run from 0 to 31 and axes, kinds 2 and 3, from 0 to 5; a source of another
            // kind traps.
            const bool button = s.kind == 1 && s.index >= 0 && s.index < 32;
            const bool axis = (s.kind == 2 || s.kind == 3) && s.index >= 0 && s.index < 6;
            if (!button && !axis) __builtin_trap();
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    input_config_parse_text(text);
    check_map(g_pad_maps.fallback);
    for (const auto& [guid, map] : g_pad_maps.by_guid) check_map(map);
    if (g_seats.deadzone < 0 || g_seats.deadzone > 32767) __builtin_trap();

    // Drops bindings left by the previous input, which would otherwise make a result depend on run
    // order.
    psx_keybinds_reset_all();
    psx_keybinds_parse_text(text.data(), text.size());
    for (int p = 1; p <= 5; ++p)
        for (int r = 0; r < 24; ++r)
            if (psx_keybinds_get_button(p, r) > 517 || psx_keybinds_get_button_alt(p, r) > 517) __builtin_trap();
    const std::string once = psx_keybinds_render();
    // Without this reset, a binding that the rendered text failed to carry would survive from the
    // first parse and hide the loss.
    psx_keybinds_reset_all();
    psx_keybinds_parse_text(once.data(), once.size());
    if (psx_keybinds_render() != once) __builtin_trap();
    return 0;
}

void kv_fuzz_seeds(std::vector<KvFuzzSeed>& out) {
    auto add = [&](const std::string& name, const std::string& t) { out.push_back({name, {t.begin(), t.end()}}); };
    add("input_ini_default", input_config_default_text());
    add("input_ini_devices",
        input_config_default_text() + "[mapping.030000005e0400008e02000010010000]\ncross = b, lefttrigger-\n");
    // The render shows the current bindings, so they are reset to make this seed the defaults.
    psx_keybinds_reset_all();
    add("keybinds_default", psx_keybinds_render());
}
