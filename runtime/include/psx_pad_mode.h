// Pad modes as the title configuration names them: 1 analog, 2 digital.
#pragma once

#include <string>

namespace PSXMorvekV4 {

// "analog" 1, "digital" 2 (ASCII case ignored); "hybrid" throws a
// std::runtime_error (a mod policy, not a title default); anything else,
// the empty text included, gives `fallback`.
int pad_mode_from_string(const std::string& text, int fallback);

}  // namespace PSXMorvekV4
