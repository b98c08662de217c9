// The title configuration's pad-mode names.
#include <stdexcept>

#include "psx_config_values.h"
#include "psx_pad_mode.h"

namespace PSXMorvekV4 {

// Maps a title's pad-mode text to 1 for analog or 2 for digital. Unknown text gives the caller's
// fallback, but "hybrid" throws, so the title's author sees why it is refused.
int pad_mode_from_string(const std::string& text, int fallback) {
    const std::string t = config_lower(text);
    if (t == "analog") return 1;
    if (t == "digital") return 2;
    if (t == "hybrid")
        throw std::runtime_error(
            "[controller] pad mode \"hybrid\" is not selectable. Hybrid is a game-owned mod policy, not a game.toml "
            "value. Use \"analog\" or \"digital\" here.");
    return fallback;
}

}  // namespace PSXMorvekV4
