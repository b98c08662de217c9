// Small text and sector tests shared by disc identity, the roster and the
// required-disc checks.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace PSXMorvekV4 {

inline char disc_ascii_upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
inline bool disc_is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool disc_is_digit(char c) { return c >= '0' && c <= '9'; }

inline std::string disc_upper(std::string s) {
    for (char& c : s) c = disc_ascii_upper(c);
    return s;
}

// The catalogue form ABCD-12345 of a cleaned token (letters and digits only)
// that starts with four letters and five digits; later characters are
// dropped. False when the token has no such form.
inline bool disc_catalogue_form(const std::string& k, std::string* out) {
    if (k.size() < 9) return false;
    for (int i = 0; i < 4; ++i)
        if (!disc_is_letter(k[size_t(i)])) return false;
    for (int i = 4; i < 9; ++i)
        if (!disc_is_digit(k[size_t(i)])) return false;
    *out = k.substr(0, 4) + "-" + k.substr(4, 5);
    return true;
}

// An ISO 9660 primary volume descriptor: type 1, "CD001", version 1.
inline bool disc_is_primary_volume_descriptor(const uint8_t* s) {
    return s[0] == 1 && std::memcmp(s + 1, "CD001", 5) == 0 && s[6] == 1;
}

}  // namespace PSXMorvekV4
